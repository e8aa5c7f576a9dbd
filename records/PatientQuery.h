#pragma once

#include <QByteArray>
#include <QString>
#include <vector>

#include "db/Query.h"

namespace osvika::records {

class RecordList;
class ViewLease;

// The statements of the patient query, over every registration (every
// department, item, date and flag), ordered by name. Latin letters compare
// without regard to case, one letter as one character of the text as GBK;
// every other character, a double-byte one whose second byte has a letter's
// code included, compares exactly.
// Names that contain `text` (trimmed by the caller); "%" and "_" typed
// match themselves.
db::Query patientNameQuery(const QString& text);
// Hospital numbers equal to `text`, blanks and length included.
db::Query hospitalNumberQuery(const QString& text);
// The LIKE pattern (GBK bytes, escape "!") of names containing `text`.
QByteArray containingPattern(const QString& text);
// A regular expression (GBK, for the server's regexp over text read as GBK)
// of texts containing `text`, or equal to it when `whole`, each Latin letter
// in either case.
QByteArray letterCaseExpression(const QString& text, bool whole);
// `text` as GBK with its Latin letters in every mix of cases, in all
// 2^letters ways; none when it has more than `maxLetters` letters.
std::vector<QByteArray> letterCaseSpellings(const QString& text, int maxLetters);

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
