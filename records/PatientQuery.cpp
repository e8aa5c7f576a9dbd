#include "records/PatientQuery.h"

#include "common/Gbk.h"
#include "db/AppState.h"
#include "db/DataSet.h"
#include "db/MainData.h"
#include "records/RecordList.h"

namespace osvika::records {

QByteArray containingPattern(const QString& text) {
    // Escaped byte by byte: a GBK character's second byte may be "_" (or
    // "\", the server's default escape), which must match itself too. "!"
    // is never part of a GBK character.
    const QByteArray bytes = common::toGbk(text);
    QByteArray pattern("%");
    pattern.reserve(bytes.size() * 2 + 2);
    for (const char b : bytes) {
        if (b == '%' || b == '_' || b == '!') pattern += '!';
        pattern += b;
    }
    pattern += '%';
    return pattern;
}

db::Query patientNameQuery(const QString& text) {
    // Bound as bytes, the pattern compares byte for byte, as the text
    // columns do.
    db::Query q{
        QStringLiteral("select * from djmnl where hzxm like :hzxm escape '!' order by hzxm"), {}};
    q.params.insert(QStringLiteral("hzxm"), containingPattern(text));
    return q;
}

db::Query hospitalNumberQuery(const QString& text) {
    // The server pads text with blanks when it compares; the lengths keep
    // "A123 " from finding "A123".
    db::Query q{QStringLiteral("select * from djmnl where ") +
                    db::sameText(QStringLiteral("hzzyh"), QStringLiteral("hzzyh")) +
                    QStringLiteral(" and length(hzzyh) = length(:hzzyh) order by hzxm"),
                {}};
    q.params.insert(QStringLiteral("hzzyh"), text);
    return q;
}

void PatientQuery::begin() {
    m_found = false;
    db::DataSet& list = m_list.dataSet();
    // What was typed into the current record is written before the list goes.
    if (list.isEditing()) list.post();
    list.close();
}

bool PatientQuery::byName(const QString& text) {
    return search(patientNameQuery(text));
}

bool PatientQuery::byHospitalNumber(const QString& text) {
    return search(hospitalNumberQuery(text));
}

bool PatientQuery::search(const db::Query& query) {
    m_list.open(query, false);
    if (m_list.dataSet().isEmpty()) return false;
    m_found = true;
    return true;
}

void PatientQuery::end() {
    if (m_found) return;
    m_list.open(m_state.listQuery, false);
}

}  // namespace osvika::records
