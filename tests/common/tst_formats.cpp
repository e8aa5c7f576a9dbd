/*
 * Turns dates and times into text and back, and reads the looser forms a user may type. Each data
 * function fills a table whose columns the test of the same name fetches by name and type, once
 * per row. The last test changes the default locale of the whole process and leaves it changed, so
 * a test added below it would run under that locale.
 */
#include <QLocale>
#include <QTest>

#include "common/Formats.h"

using namespace osvika::common;

class TestFormats : public QObject {
    Q_OBJECT
private slots:
    void texts_data() {
        QTest::addColumn<QDateTime>("dt");
        QTest::addColumn<QString>("date");
        QTest::addColumn<QString>("time");
        QTest::addColumn<QString>("both");
        QTest::newRow("morning") << QDateTime(QDate(2025, 3, 1), QTime(7, 5, 9)) << "2025-03-01"
                                 << "07:05:09"
                                 << "2025-03-01 07:05:09";
        QTest::newRow("afternoon is 24h")
            << QDateTime(QDate(2024, 12, 31), QTime(23, 59, 59)) << "2024-12-31"
            << "23:59:59"
            << "2024-12-31 23:59:59";
        // A null QDateTime has a null date and a null time; each of the three texts must then be
        // empty.
        QTest::newRow("invalid") << QDateTime() << ""
                                 << ""
                                 << "";
    }
    void texts() {
        QFETCH(QDateTime, dt);
        QFETCH(QString, date);
        QFETCH(QString, time);
        QFETCH(QString, both);
        QCOMPARE(dateText(dt.date()), date);
        QCOMPARE(timeText(dt.time()), time);
        QCOMPARE(dateTimeText(dt), both);
        // Only a valid value makes the way back; the invalid row has nothing but empty texts to
        // parse.
        if (dt.isValid()) {
            QCOMPARE(parseDateTime(both), dt);
            QCOMPARE(parseDate(date), dt.date());
        }
    }

    // What a user types into a date cell; a two-digit year is of 2000 to 2099.
    void typedDates_data() {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QDateTime>("wanted");  // invalid: refused
        const QDateTime christmas(QDate(2026, 12, 25), QTime(0, 0));
        QTest::newRow("yy-mm-dd") << "26-12-25" << christmas;
        // Month and day may have one digit when dashes part them; without dashes, as in 261225,
        // each part takes two.
        QTest::newRow("yy-m-d") << "26-1-5" << QDateTime(QDate(2026, 1, 5), QTime(0, 0));
        QTest::newRow("yymmdd") << "261225" << christmas;
        QTest::newRow("yyyy-mm-dd") << "2026-12-25" << christmas;
        QTest::newRow("blanks around") << " 26-12-25 " << christmas;
        // 29 February also proves the century: 2000 was a leap year and 1900 was not.
        QTest::newRow("00 is 2000") << "000229" << QDateTime(QDate(2000, 2, 29), QTime(0, 0));
        QTest::newRow("99 is 2099") << "99-01-01" << QDateTime(QDate(2099, 1, 1), QTime(0, 0));
        QTest::newRow("with hh:mm")
            << "26-12-25 08:30" << QDateTime(QDate(2026, 12, 25), QTime(8, 30));
        QTest::newRow("with hh:mm:ss")
            << "2026-12-25 23:59:59" << QDateTime(QDate(2026, 12, 25), QTime(23, 59, 59));
        // From here on each text must give an invalid value, not a nearby date: 30 February may
        // not roll over to 2 March.
        QTest::newRow("no such day") << "26-02-30" << QDateTime();
        QTest::newRow("no such month") << "261325" << QDateTime();
        // Hours end at 23, so 24:00 is not taken as midnight of the next day.
        QTest::newRow("no such hour") << "26-12-25 24:00" << QDateTime();
        QTest::newRow("slashes") << "26/12/25" << QDateTime();
        QTest::newRow("five digits") << "26122" << QDateTime();
        QTest::newRow("three-digit year") << "026-12-25" << QDateTime();
        QTest::newRow("a word") << "tomorrow" << QDateTime();
        QTest::newRow("empty") << "" << QDateTime();
    }
    void typedDates() {
        QFETCH(QString, typed);
        QFETCH(QDateTime, wanted);
        // Two invalid QDateTime values compare equal, so the refused rows need no branch of their
        // own.
        QCOMPARE(parseTypedDateTime(typed), wanted);
    }

    void regionalSettingsDoNotLeakIn() {
        // German writes a decimal comma and dates as dd.mm.yyyy. It is set first, so that the next
        // call has something to override.
        QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
        applyProcessFormats();
        QCOMPARE(QLocale().toString(1234.5, 'f', 1), QStringLiteral("1234.5"));
        QCOMPARE(dateText(QDate(2026, 1, 2)), QStringLiteral("2026-01-02"));
        QVERIFY(!parseDate(QStringLiteral("02.01.2026")).isValid());
    }
};

QTEST_APPLESS_MAIN(TestFormats)
#include "tst_formats.moc"
