/*
 * Filters rows on the client in two stages. parseFilterExpression scans the text into terms
 * without knowing any columns; compile then binds each term to a column and converts its literal
 * once. matches runs those conditions for a row through a callback that supplies the cells, and
 * stops at the first one that fails. Column indices are fixed at compile time, so an expression
 * fits only the field layout it was compiled for.
 */
#include "db/FilterExpression.h"

#include "db/DbError.h"
#include "db/FieldValue.h"

namespace osvika::db {

// A hand-written scanner rather than splitting on " and ": a quoted text may
// itself hold " and ".
std::optional<std::vector<FilterTerm>> parseFilterExpression(const QString& e) {
    std::vector<FilterTerm> terms;
    // An empty list, not nullopt: compile makes an expression without conditions from it, while
    // nullopt makes it throw.
    if (e.trimmed().isEmpty()) return terms;
    const qsizetype n = e.size();
    qsizetype i = 0;
    const auto skipSpace = [&] {
        while (i < n && e[i].isSpace()) ++i;
    };
    const auto isAsciiLetter = [](QChar c) {
        return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || c == u'_';
    };
    for (;;) {
        FilterTerm t;
        skipSpace();
        if (i >= n || !isAsciiLetter(e[i])) return std::nullopt;
        const qsizetype nameStart = i;
        while (i < n && (isAsciiLetter(e[i]) || (e[i] >= u'0' && e[i] <= u'9'))) ++i;
        t.field = e.mid(nameStart, i - nameStart);
        skipSpace();
        // The two-character operators come first. Were "<" tried before "<=", "a<=5" would be read
        // as "<" with the literal "=5".
        for (const char* op : {"<>", "<=", ">=", "=", "<", ">"}) {
            const QLatin1StringView o(op);
            if (QStringView(e).mid(i).startsWith(o)) {
                t.op = o;
                i += o.size();
                break;
            }
        }
        if (t.op.isEmpty()) return std::nullopt;
        skipSpace();
        if (i >= n) return std::nullopt;
        if (e[i] == u'\'') {
            QString text;
            for (++i;; ++i) {
                if (i >= n) return std::nullopt;
                if (e[i] != u'\'') {
                    // A doubled quote stands for one quote, so 'it''s' yields it's; a single one
                    // ends the text. Running out of input before that makes the whole expression
                    // invalid.
                    text += e[i];
                } else if (i + 1 < n && e[i + 1] == u'\'') {
                    text += u'\'';
                    ++i;
                } else {
                    ++i;
                    break;
                }
            }
            t.literal = text;
        } else {
            // A bare literal ends only at a blank or a quote, so "a=1and" has the literal "1and".
            // Numbers stay text here because the field's kind is not known yet; compile converts
            // them.
            const qsizetype start = i;
            while (i < n && !e[i].isSpace() && e[i] != u'\'') ++i;
            const QString bare = e.mid(start, i - start);
            if (bare.isEmpty()) return std::nullopt;
            if (bare.compare(u"true", Qt::CaseInsensitive) == 0)
                t.literal = true;
            else if (bare.compare(u"false", Qt::CaseInsensitive) == 0)
                t.literal = false;
            else if (bare.compare(u"null", Qt::CaseInsensitive) == 0)
                t.literal = QVariant();
            else
                t.literal = bare;
        }
        terms.push_back(std::move(t));
        // Remembered to tell whether a blank followed the literal: "a='x'and b=1" is refused,
        // while blanks at the very end are fine. The length test below also keeps e[i + 3] within
        // the text.
        const qsizetype afterLiteral = i;
        skipSpace();
        if (i >= n) return terms;
        // "and" between blanks, nothing else.
        if (i == afterLiteral || n - i < 4 ||
            QStringView(e).mid(i, 3).compare(u"and", Qt::CaseInsensitive) != 0 ||
            !e[i + 3].isSpace())
            return std::nullopt;
        // The blank after "and" is left to the next round, which then demands a field name, so a
        // text ending in "and " is refused.
        i += 3;
    }
}

FilterExpression FilterExpression::compile(const QString& text, const std::vector<Field>& fields,
                                           const QString& owner) {
    const auto terms = parseFilterExpression(text);
    if (!terms) throw DbError(QStringLiteral("%1: 无效的过滤条件 %2").arg(owner, text));
    FilterExpression filter;
    for (const FilterTerm& t : *terms) {
        Condition c;
        c.column = findField(fields, t.field);
        if (c.column < 0) noSuchField(owner, t.field);
        static const std::pair<const char16_t*, Op> ops[] = {
            {u"=", Op::Equal},   {u"<>", Op::NotEqual},  {u"<", Op::Less},
            {u">", Op::Greater}, {u"<=", Op::LessEqual}, {u">=", Op::GreaterEqual}};
        for (const auto& [name, op] : ops) {
            if (t.op == QStringView(name)) c.op = op;
        }
        // Only the word null leaves the variant without a value; a quoted empty text still holds a
        // string and is not a null test.
        c.nullTest = t.literal.isNull();
        // Once here rather than per row; a literal the field cannot hold throws.
        if (!c.nullTest) c.literal = coerce(fields[size_t(c.column)], t.literal);
        filter.m_conditions.push_back(std::move(c));
    }
    return filter;
}

bool FilterExpression::matches(const std::function<QVariant(int column)>& valueOf) const {
    for (const Condition& c : m_conditions) {
        const QVariant v = valueOf(c.column);
        if (c.nullTest) {
            // With "=" a cell that has a value fails. Every other operator takes the opposite
            // branch and fails on NULL, so "< null" acts like "<> null".
            if ((c.op == Op::Equal) != v.isNull()) return false;
            continue;
        }
        // This holds for "<>" as well: "a<>1" drops a row whose a is NULL, as SQL would.
        if (v.isNull()) return false;
        // Less, equal and greater become -1, 0 and 1 for the switch below. Values without an order
        // between them fail under every operator, even "<>".
        const QPartialOrdering ord = QVariant::compare(v, c.literal);
        int cmp = 0;
        if (ord == QPartialOrdering::Less)
            cmp = -1;
        else if (ord == QPartialOrdering::Greater)
            cmp = 1;
        else if (ord != QPartialOrdering::Equivalent)
            return false;
        bool ok = false;
        switch (c.op) {
            case Op::Equal:
                ok = cmp == 0;
                break;
            case Op::NotEqual:
                ok = cmp != 0;
                break;
            case Op::Less:
                ok = cmp < 0;
                break;
            case Op::Greater:
                ok = cmp > 0;
                break;
            case Op::LessEqual:
                ok = cmp <= 0;
                break;
            case Op::GreaterEqual:
                ok = cmp >= 0;
                break;
        }
        if (!ok) return false;
    }
    return true;
}

}  // namespace osvika::db
