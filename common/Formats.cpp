/*
 * Converts dates and times to text and back in the fixed patterns of Formats, and reads the looser
 * forms a user types. An invalid value becomes an empty text, and a text that doesn't parse
 * becomes an invalid value, so callers test isValid().
 */
#include "common/Formats.h"

#include <QLocale>
#include <QRegularExpression>

namespace osvika::common {

QString dateText(const QDate& d) {
    return d.isValid() ? d.toString(Formats::shortDate) : QString();
}

QString timeText(const QTime& t) {
    return t.isValid() ? t.toString(Formats::shortTime) : QString();
}

QString dateTimeText(const QDateTime& dt) {
    if (!dt.isValid()) return {};
    return dateText(dt.date()) + u' ' + timeText(dt.time());
}

QDate parseDate(const QString& text) {
    return QDate::fromString(text.trimmed(), Formats::shortDate);
}

QDateTime parseDateTime(const QString& text) {
    const QString t = text.trimmed();
    QDateTime dt = QDateTime::fromString(t, Formats::shortDate + u' ' + Formats::shortTime);
    if (dt.isValid()) return dt;
    // A text without a time is taken as midnight of that day.
    const QDate d = parseDate(t);
    return d.isValid() ? QDateTime(d, QTime(0, 0)) : QDateTime();
}

QDateTime parseTypedDateTime(const QString& text) {
    static const QRegularExpression form(QStringLiteral(
        R"(^(?:(\d{4})-(\d{1,2})-(\d{1,2})|(\d{2})-(\d{1,2})-(\d{1,2})|(\d{2})(\d{2})(\d{2})))"
        R"((?:\s+(\d{1,2}):(\d{2})(?::(\d{2}))?)?$)"));
    // The groups of the two alternatives that didn't match stay uncaptured, which tells the forms
    // apart: "240305" fills 7 to 9, so first is 7 and the year 24 + 2000 = 2024.
    const QRegularExpressionMatch m = form.match(text.trimmed());
    if (!m.hasMatch()) return {};
    int first = 1;  // the capture holding the year of the form that matched
    if (m.hasCaptured(4)) first = 4;
    if (m.hasCaptured(7)) first = 7;
    int year = m.captured(first).toInt();
    if (first != 1) year += 2000;
    const QDate d(year, m.captured(first + 1).toInt(), m.captured(first + 2).toInt());
    QTime t(0, 0);
    // Without seconds, capture 12 is empty and toInt() gives 0.
    if (m.hasCaptured(10))
        t = QTime(m.captured(10).toInt(), m.captured(11).toInt(), m.captured(12).toInt());
    // The pattern checks digits only; a day such as 24-02-30 or an hour of 25 is refused here.
    if (!d.isValid() || !t.isValid()) return {};
    return {d, t};
}

void applyProcessFormats() {
    QLocale::setDefault(QLocale::c());
}

}  // namespace osvika::common
