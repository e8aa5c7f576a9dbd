#pragma once

#include <QString>
#include <QVariant>
#include <functional>
#include <optional>
#include <vector>

#include "db/Field.h"

namespace osvika::db {

// One condition of a client-side filter: "field op value" with op one of
// = <> < > <= >=; literal is a QString for a quoted text or a bare number,
// a bool for true/false, and null for null.
struct FilterTerm {
    QString field;
    QString op;
    QVariant literal;
    bool operator==(const FilterTerm&) const = default;
};
// Terms joined by "and" (any case); an empty text is no filter, anything
// else that does not parse gives nullopt.
std::optional<std::vector<FilterTerm>> parseFilterExpression(const QString& expression);

// A client filter bound to a row layout: each term with its column and its
// literal as the column's kind holds it. "= null" and "<> null" test for
// NULL; any other comparison with a NULL cell fails, and so does one whose
// values do not compare (a literal that is an empty text, say).
class FilterExpression {
public:
    // Matches every row.
    FilterExpression() = default;
    // Throws DbError, naming `owner`, when the text does not parse or names
    // a field `fields` lacks, and when a literal does not fit its field.
    static FilterExpression compile(const QString& text, const std::vector<Field>& fields,
                                    const QString& owner);

    bool isEmpty() const { return m_conditions.empty(); }
    // `valueOf(column)` is the row's cell as RowStore::value gives it.
    bool matches(const std::function<QVariant(int column)>& valueOf) const;

private:
    enum class Op { Equal, NotEqual, Less, Greater, LessEqual, GreaterEqual };
    struct Condition {
        int column = -1;
        Op op = Op::Equal;
        bool nullTest = false;  // the literal was null
        QVariant literal;
    };
    std::vector<Condition> m_conditions;
};

}  // namespace osvika::db
