#pragma once

#include <QByteArray>
#include <QString>

#include "db/Query.h"

namespace osvika::records {

class RecordList;
class ViewLease;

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

// One use of the patient query, under the query's lease of the list (which
// closed the list): the records found put into the list, the remembered
// view back when it ends without a hit. The lease, and with it the query
// mode, goes on until its holder ends it.
class PatientQuery {
public:
    PatientQuery(RecordList& list, ViewLease& lease) : m_list(list), m_lease(lease) {}

    // Nothing is found yet.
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
    ViewLease& m_lease;
    bool m_found = false;
};

}  // namespace osvika::records
