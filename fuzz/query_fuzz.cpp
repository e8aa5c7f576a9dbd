// libFuzzer target for the statement texts and client filters of the data
// layer, which need no server. The first byte chooses the parser, the rest is
// the text (UTF-8, so GBK-looking and broken sequences come through as well).
// Named parameters: the rewritten statement is a fixed point of the rewrite
// and holds a "?" for every name. Filters: what parses, written out again,
// parses to the same terms; compiled against a fixed row layout it either
// throws DbError or matches rows without failing.
#include <QDateTime>
#include <QString>
#include <cstdint>
#include <cstdlib>

#include "db/DbError.h"
#include "db/FilterExpression.h"
#include "db/Query.h"

using namespace osvika::db;

namespace {

QString literalText(const QVariant& v) {
    if (!v.isValid()) return QStringLiteral("null");
    if (v.metaType().id() == QMetaType::Bool)
        return v.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    QString t = v.toString();
    t.replace(u'\'', QStringLiteral("''"));
    return u'\'' + t + u'\'';
}

void checkNamedParams(const QString& sql) {
    const ParsedSql once = parseNamedParams(sql);
    if (once.sql.count(u'?') < once.names.size()) std::abort();
    for (const QString& name : once.names)
        if (name.isEmpty()) std::abort();
    const ParsedSql twice = parseNamedParams(once.sql);
    if (!twice.names.isEmpty() || twice.sql != once.sql) std::abort();
    const QString stripped = stripTerminator(sql);
    if (stripTerminator(stripped) != stripped || !sql.startsWith(stripped)) std::abort();
}

// One field of each kind, named by its first letter, and rows to match.
void checkMatch(const QString& text) {
    static const std::vector<Field> fields = {{"i", FieldKind::Integer},
                                              {"b", FieldKind::Boolean},
                                              {"f", FieldKind::Float},
                                              {"t", FieldKind::Text},
                                              {"d", FieldKind::DateTime}};
    static const std::vector<std::vector<QVariant>> rows = {
        {QVariant(), QVariant(), QVariant(), QVariant(), QVariant()},
        {qlonglong(-5), true, 2.5, QStringLiteral("内科"),
         QDateTime(QDate(2024, 2, 29), QTime(8, 30))},
        {qlonglong(0), false, -0.0, QString(), QDateTime(QDate(1900, 1, 1), QTime(0, 0))}};
    FilterExpression filter;
    try {
        filter = FilterExpression::compile(text, fields, QStringLiteral("fuzz"));
    } catch (const osvika::common::Error&) {  // a refused filter: a parse error or a bad literal
        return;
    }
    for (const auto& row : rows) filter.matches([&row](int c) { return row[size_t(c)]; });
}

void checkFilter(const QString& text) {
    const auto terms = parseFilterExpression(text);
    if (!terms) return;
    QStringList parts;
    for (const FilterTerm& t : *terms) {
        if (t.field.isEmpty() || t.op.isEmpty()) std::abort();
        parts << t.field + u' ' + t.op + u' ' + literalText(t.literal);
    }
    const auto again = parseFilterExpression(parts.join(QStringLiteral(" and ")));
    if (!again || again->size() != terms->size()) std::abort();
    for (size_t i = 0; i < terms->size(); ++i) {
        const FilterTerm& a = (*terms)[i];
        const FilterTerm& b = (*again)[i];
        if (a.field != b.field || a.op != b.op) std::abort();
        // Bare values come back quoted: compare them as texts.
        if (a.literal.isValid() != b.literal.isValid()) std::abort();
        if (a.literal.isValid() && a.literal.toString() != b.literal.toString()) std::abort();
    }
    checkMatch(text);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const QString text =
        QString::fromUtf8(reinterpret_cast<const char*>(data + 1), qsizetype(size - 1));
    if (data[0] & 1)
        checkFilter(text);
    else
        checkNamedParams(text);
    return 0;
}
