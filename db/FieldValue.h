#pragma once

#include <QString>
#include <QVariant>
#include <vector>

#include "db/Field.h"

namespace osvika::db {

// The value as the field's kind holds it: texts parsed for numbers, flags
// and dates, text converted to GBK for a BLOB; an empty text is NULL. A value
// the kind cannot hold throws DbError (badValue).
QVariant coerce(const Field& field, const QVariant& value);

// The kind as the user reads it in a message ("整数", "日期", ...).
QString kindName(FieldKind kind);

// Throws the DbError that says `value` is no valid value of `field`.
[[noreturn]] void badValue(const Field& field, const QVariant& value);

// Text and BLOB cells are byte strings.
inline bool isTextual(FieldKind kind) {
    return kind == FieldKind::Text || kind == FieldKind::Blob;
}

// The column named `name` (any case), -1 when missing.
int findField(const std::vector<Field>& fields, const QString& name);

// Throws the DbError that says `owner` has no field `name`.
[[noreturn]] void noSuchField(const QString& owner, const QString& name);

}  // namespace osvika::db
