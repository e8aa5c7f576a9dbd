#pragma once

#include <QByteArray>
#include <QString>

#include "db/Query.h"

namespace osvika::db {
struct AppState;
}

namespace osvika::records {

class RecordList;

// The statements of the patient query, over every registration (every
// department, item, date and flag), ordered by name.
// Names that contain `text` (trimmed by the caller); "%" and "_" typed
// match themselves.
db::Query patientNameQuery(const QString& text);
// Hospital numbers equal to `text` byte for byte, blanks included.
db::Query hospitalNumberQuery(const QString& text);
// The LIKE pattern (GBK bytes, escape "!", compared as GBK) of names
// containing `text`.
QByteArray containingPattern(const QString& text);

// One use of the patient query: the list closed while it runs, the records
// found put into the list, the list's remembered statement back when it
// ends without a hit.
class PatientQuery {
public:
    PatientQuery(RecordList& list, const db::AppState& state) : m_list(list), m_state(state) {}

    // The list is closed and nothing is found yet.
    void begin();
    // Opens the list on the names containing `text`; true when it found any.
    bool byName(const QString& text);
    // Opens the list on the hospital number `text`; true when it found any.
    bool byHospitalNumber(const QString& text);
    bool found() const { return m_found; }
    // Without a hit the list gets its remembered statement back; with one
    // it keeps the records found.
    void end();

private:
    bool search(const db::Query& query);

    RecordList& m_list;
    const db::AppState& m_state;
    bool m_found = false;
};

}  // namespace osvika::records
