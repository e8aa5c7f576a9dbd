/*
 * Converts a value to the form a field of its kind holds, or refuses it with a message naming the
 * field. coerce() picks the conversion by kind; empty input becomes a null value there, and what
 * cannot be converted ends in badValue(), which throws. Times are also cut to the column's
 * precision. Looking up a field by name is separate: findField() reports a miss by its result,
 * noSuchField() by throwing.
 */
#include "db/FieldValue.h"

#include "common/Error.h"
#include "common/Formats.h"
#include "common/Gbk.h"
#include "db/DbError.h"
#include "db/Query.h"

namespace osvika::db {

QString kindName(FieldKind k) {
    switch (k) {
        case FieldKind::Integer:
            return QStringLiteral("整数");
        case FieldKind::Boolean:
            return QStringLiteral("逻辑值");
        case FieldKind::Float:
            return QStringLiteral("数值");
        case FieldKind::DateTime:
        case FieldKind::Date:
        case FieldKind::Time:
            return QStringLiteral("日期");
        default:
            return QStringLiteral("文本");
    }
}

// Throws the common error, not a DbError, so a handler for DbError alone lets it through.
void badValue(const Field& f, const QVariant& v) {
    throw common::Error(QStringLiteral("\"%1\"不是有效的%2（字段 %3）")
                            .arg(v.toString(), kindName(f.kind), f.name));
}

namespace {
// The time as the column stores it, so that the row held after a write equals
// the server's and a later write's check of the old value matches: fewer
// than three fractional digits drop the milliseconds beyond them (the server
// truncates, it does not round). A date's row keeps the day alone anyway.
QDateTime toColumnPrecision(const Field& f, const QDateTime& dt) {
    // With 987 ms, no fractional digits give unit 1000 and leave 0, one digit gives unit 100 and
    // leaves 900, two leave 980. From three digits on there is nothing to cut, as QTime ends at
    // milliseconds.
    if (f.decimals >= 3) return dt;
    int unit = 1000;
    for (unsigned d = 0; d < f.decimals; ++d) unit /= 10;
    const QTime t = dt.time();
    QDateTime stored = dt;
    stored.setTime(QTime(t.hour(), t.minute(), t.second(), t.msec() - t.msec() % unit));
    return stored;
}
}  // namespace

QVariant coerce(const Field& f, const QVariant& v) {
    if (!v.isValid() || v.isNull()) return {};
    const bool isString = v.metaType().id() == QMetaType::QString;
    // Holds for text fields too, so an empty string is never kept as such. A string of blanks
    // passes: a number field then refuses it, a text field keeps it.
    if (isString && v.toString().isEmpty()) return {};
    switch (f.kind) {
        case FieldKind::Integer: {
            bool ok = false;
            // " 42 " gives 42; "12.5" or a number beyond 64 bits leaves ok false and is refused.
            const qlonglong i =
                isString ? v.toString().trimmed().toLongLong(&ok) : v.toLongLong(&ok);
            if (!ok) badValue(f, v);
            return i;
        }
        case FieldKind::Boolean: {
            if (!isString) return v.toBool();
            // The accepted words are spelled out because QVariant's own conversion would take a
            // string like "no" as true.
            const QString s = v.toString().trimmed().toLower();
            if (s == u"true" || s == u"1") return true;
            if (s == u"false" || s == u"0") return false;
            badValue(f, v);
        }
        case FieldKind::Float: {
            bool ok = false;
            const double d = isString ? v.toString().trimmed().toDouble(&ok) : v.toDouble(&ok);
            if (!ok) badValue(f, v);
            return d;
        }
        case FieldKind::DateTime:
        case FieldKind::Date:
        case FieldKind::Time: {
            QDateTime dt;
            // A plain date becomes midnight of that day, so the three kinds all yield a QDateTime.
            if (v.metaType().id() == QMetaType::QDateTime)
                dt = v.toDateTime();
            else if (v.metaType().id() == QMetaType::QDate)
                dt = QDateTime(v.toDate(), QTime(0, 0));
            else
                dt = common::parseDateTime(v.toString());
            if (!dt.isValid()) badValue(f, v);
            return toColumnPrecision(f, dt);
        }
        case FieldKind::Blob:
            // A BlobFile passes through unchanged and must be caught before the last line, which
            // would treat it as text.
            if (v.metaType() == QMetaType::fromType<BlobFile>()) return v;
            if (v.metaType().id() == QMetaType::QByteArray)
                return v.toByteArray().isEmpty() ? QVariant() : v;
            return common::toGbk(v.toString());
        case FieldKind::Text:
            if (v.metaType().id() == QMetaType::QByteArray) {
                const QString s = common::fromGbk(v.toByteArray());
                // Null again when empty, to match the rule for strings above.
                return s.isEmpty() ? QVariant() : QVariant(s);
            }
            return v.toString();
    }
    return v;
}

int findField(const std::vector<Field>& fields, const QString& name) {
    for (size_t i = 0; i < fields.size(); ++i) {
        // Case is ignored, and of two names that differ in case alone the first wins.
        if (fields[i].name.compare(name, Qt::CaseInsensitive) == 0) return int(i);
    }
    return -1;
}

void noSuchField(const QString& owner, const QString& name) {
    throw DbError(QStringLiteral("%1: 字段\"%2\"不存在").arg(owner, name));
}

}  // namespace osvika::db
