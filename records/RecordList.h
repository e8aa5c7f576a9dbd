#pragma once

#include <QDateTime>
#include <QString>
#include <QVariant>
#include <QVariantMap>
#include <exception>
#include <functional>
#include <optional>

#include "db/Query.h"

namespace osvika::common {
class UseIni;
}
namespace osvika::db {
class DataSet;
class MainData;
struct AppState;
}  // namespace osvika::db

namespace osvika::records {

// The department's record list (ctsb) and what may be done to its records:
// the views, the commands, the read-only rule of a submitted record, the
// item of the run and the show step's dictionaries. Every change to a record
// goes through here; windows show, ask and forward. Failures throw (a
// db::RowRefused when another client has submitted the record meanwhile).
class RecordList {
public:
    using Clock = std::function<QDateTime()>;
    using ErrorReporter = std::function<void(std::exception_ptr)>;

    RecordList(db::MainData& data, Clock clock);

    db::DataSet& dataSet();
    const db::DataSet& dataSet() const;

    // An error met while recovering from another (the list read again after
    // a failed delete) goes here; the first error is still thrown. Unset,
    // such errors are dropped.
    void setErrorReporter(ErrorReporter reporter) { m_reportError = std::move(reporter); }

    // The views for the moment `now`: from Jan 1 of the year 360 (1825)
    // days ago, or every record, of the department and item of the run.
    db::Query defaultView(const QDateTime& now) const;
    db::Query fiveYearView(const QDateTime& now) const;
    // From 1 January of `now`'s own year: the list after another item is chosen.
    db::Query currentYearView(const QDateTime& now) const;
    db::Query allView() const;
    QDateTime now() const { return m_clock(); }

    // Posts a pending edit, then reopens the list with `view`; with
    // `remember` the view becomes AppState::listQuery, the list's statement
    // that the coming windows restore. The administrator's F12 look at
    // every record passes false.
    void open(const db::Query& view, bool remember);
    // The list's current statement becomes AppState::listQuery.
    void rememberCurrentView();

    // A new record of the current user, department and item at the clock's time.
    void add();
    // What a re-add copies, taken before the user is asked.
    struct RepeatSource {
        QVariant previousId;  // id_pr of the new record
        QVariantMap copied;   // hzxm, hzzyh, hzln, xb, jbzd
        QString patientName() const { return copied.value(QStringLiteral("hzxm")).toString(); }
    };
    RepeatSource repeatSource() const;
    // Another examination of the same patient, inserted at the current position.
    void reAdd(const RepeatSource& source);
    void save();
    // sftj: a submitted record is read-only from then on.
    void submit();
    // The administrator's F8: sftj and sfsc cleared, past the submitted guard.
    void withdrawSubmission();
    // The record's pictures and reports, then the record, in one
    // transaction: a record that cannot be deleted keeps its attachments.
    // A transaction that a deadlock, a cluster's conflict or a lock wait
    // rolled back is run again (db::runTransaction).
    void remove();
    // What the patient picker copies from the current bed (chlbg) into the
    // current record, posted. Nothing without a record to edit.
    void takePatientFromBed();

    // Posts the current record, with `remark` as its sm when given. On an
    // empty list the insert guard refuses the row and nothing is written.
    void saveRemark(const std::optional<QString>& remark);
    QString remark() const;  // sm of the current record

    bool hasCurrent() const;   // the list is open and has a current record
    bool isSubmitted() const;  // the current record is submitted: read-only
    QString patientName() const;

    // The show step: the user's department (false when it does not exist),
    // the items (false when there are none), the item of the run, the
    // dictionaries of the pick lists and the bed list.
    bool openDepartment();
    bool openItems();
    // The remembered item when it belongs to the user's department and
    // still exists, else the first item; remembered again in `ini`.
    void chooseItem(common::UseIni& ini);
    void openDictionaries();
    // The pick-list text of a field of a data set (by data source name):
    // each row's value followed by a carriage return.
    QString pickListText(const QString& source, const QString& field);

private:
    db::AppState& state();
    const db::AppState& state() const;
    db::Query listSince(const QDate& from) const;
    void addRecord(bool repeat, const QVariant& previousId, const QVariantMap& copied);

    db::MainData& m_data;
    Clock m_clock;
    ErrorReporter m_reportError;
};

// Each line of a pick-list text is one entry; the carriage return after the
// last value ends it and adds none.
QStringList pickEntries(const QString& text);

}  // namespace osvika::records
