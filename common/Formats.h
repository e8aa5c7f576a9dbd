#pragma once

#include <QDate>
#include <QDateTime>
#include <QString>
#include <QTime>

namespace osvika::common {

// The main client's process-wide formats, fixed at start-up so that regional
// settings never change how a date turns into text.
struct Formats {
    static constexpr QChar dateSeparator = u'-';
    static constexpr QChar timeSeparator = u':';
    static inline const QString shortDate = QStringLiteral("yyyy-MM-dd");
    static inline const QString longDate = QStringLiteral("yyyy-MM-dd");
    static inline const QString shortTime = QStringLiteral("hh:mm:ss");
    static inline const QString longTime = QStringLiteral("hh:mm:ss");
    static inline const QString amText = QStringLiteral("AM");
    static inline const QString pmText = QStringLiteral("PM");
};

QString dateText(const QDate& d);           // yyyy-MM-dd
QString timeText(const QTime& t);           // hh:mm:ss
QString dateTimeText(const QDateTime& dt);  // yyyy-MM-dd hh:mm:ss

// Parses text in the process-wide formats; an invalid text gives an invalid value.
QDate parseDate(const QString& text);
QDateTime parseDateTime(const QString& text);

// Parses a date as a user types it into a cell: yy-mm-dd, yymmdd or
// yyyy-mm-dd, each optionally followed by a blank and hh:mm or hh:mm:ss.
// A two-digit year is one of 2000 to 2099. Anything else gives an invalid value.
QDateTime parseTypedDateTime(const QString& text);

// The forms parseTypedDateTime takes, as a refusal names them.
inline const QString typedDateForms =
    QStringLiteral("yy-mm-dd、yymmdd 或 yyyy-mm-dd，其后可加时间 hh:mm:ss");

// Makes the C locale the default so that QLocale-based conversions in the
// program don't follow the machine's regional settings.
void applyProcessFormats();

}  // namespace osvika::common
