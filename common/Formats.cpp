/*
 * Turns dates and times into text and back in the program's short formats; an invalid value gives
 * empty text, and unreadable text an invalid value.
 */
#include "common/Formats.h"

#include <QLocale>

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
    // A date alone is accepted too and means midnight.
    const QDate d = parseDate(t);
    return d.isValid() ? QDateTime(d, QTime(0, 0)) : QDateTime();
}

void applyProcessFormats() {
    // Applies to QLocale objects default-constructed from now on.
    QLocale::setDefault(QLocale::c());
}

}  // namespace osvika::common
