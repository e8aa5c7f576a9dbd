#include "records/PatientQuery.h"

#include "common/Gbk.h"
#include "db/DataSet.h"
#include "db/MainData.h"
#include "records/RecordList.h"

namespace osvika::records {

QByteArray containingPattern(const QString& text) {
    // Escaped by character: the pattern is compared as GBK, where a second
    // byte "_" or "\" is part of its character and no wildcard or escape.
    QString pattern(QLatin1Char('%'));
    pattern.reserve(text.size() * 2 + 2);
    for (const QChar c : text) {
        if (c == u'%' || c == u'_' || c == u'!') pattern += u'!';
        pattern += c;
    }
    pattern += u'%';
    return common::toGbk(pattern);
}

db::Query patientNameQuery(const QString& text) {
    // The column holds GBK bytes as latin1; compared as latin1 a pattern
    // could match across a character boundary (BB C6 inside D0 BB C6 BD).
    // Read as GBK with its binary collation, matches fall on characters and
    // still compare byte for byte, case included.
    db::Query q{
        QStringLiteral("select * from djmnl where convert(cast(hzxm as binary) using gbk) collate "
                       "gbk_bin like convert(cast(:hzxm as binary) using gbk) collate gbk_bin "
                       "escape '!' order by hzxm"),
        {}};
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
    m_lease.showRemembered();
}

}  // namespace osvika::records
