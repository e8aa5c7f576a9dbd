// libFuzzer target for the statement texts and client filters of the data
// layer, which need no server. The first byte chooses the parser, the rest is
// the text (UTF-8, so GBK-looking and broken sequences come through as well).
// Named parameters: the rewritten statement is a fixed point of the rewrite
// and holds a "?" for every name. Filters: what parses, written out again,
// parses to the same terms.
#include <QString>
#include <cstdint>
#include <cstdlib>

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
