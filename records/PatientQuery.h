#pragma once

#include <QByteArray>
#include <QString>
#include <vector>

#include "db/Query.h"

namespace osvika::db {
struct AppState;
}

namespace osvika::records {

class RecordList;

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
