#pragma once

#include <QString>

namespace osvika::db {
class DataSet;
class MainData;
}  // namespace osvika::db

namespace osvika::records {

// What the ICD-10 diagnosis picker does: lists the dictionary (zdmicd10,
// whose ticks stay on the client), narrows it by initials and copies chosen
// diagnoses into a pick-list dictionary of the department and item (cblzd
// or clczd), each row stored at once.
class IcdPicker {
public:
    IcdPicker(db::MainData& data, db::DataSet& target);

    db::DataSet& source() { return m_source; }
    db::DataSet& target() { return m_target; }

    // Every diagnosis, unfiltered, on the first row; earlier ticks are gone.
    void showAll();
    // The diagnoses whose initials contain `text` (trimmed) anywhere. Rows
    // without initials are not among them.
    void search(const QString& text);
    // Ticks (or clears) every listed diagnosis; the cursor ends past the last.
    void setAllTicks(bool ticked);
    // Copies the current diagnosis into the target, ticked or not.
    void addCurrent();
    // Copies the ticked diagnoses of the current list in its order; the
    // source stays filtered to them. Returns how many were added.
    int addTicked();

    static const QString kTickedFilter;

private:
    void appendFromCurrent();

    db::DataSet& m_source;
    db::DataSet& m_target;
    const db::MainData& m_data;
};

}  // namespace osvika::records
