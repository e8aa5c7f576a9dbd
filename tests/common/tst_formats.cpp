/*
 * Checks that dates and times turn into fixed year-first, 24-hour text and back, whatever the
 * default locale is. Qt Test calls texts_data() first and then runs texts() once per row. The last
 * test changes the process-wide default locale and leaves it changed, so a test added after it
 * would run under that setting.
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
        // A null QDateTime gives an invalid date and time, and the formatters must answer those
        // with empty text. texts() skips the parsing half for this row.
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
        if (dt.isValid()) {
            QCOMPARE(parseDateTime(both), dt);
            QCOMPARE(parseDate(date), dt.date());
        }
    }

    void regionalSettingsDoNotLeakIn() {
        // The German default is set first so that applyProcessFormats() has something to override:
        // under it the number below would print with a decimal comma.
        QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
        applyProcessFormats();
        QCOMPARE(QLocale().toString(1234.5, 'f', 1), QStringLiteral("1234.5"));
        QCOMPARE(dateText(QDate(2026, 1, 2)), QStringLiteral("2026-01-02"));
        QVERIFY(!parseDate(QStringLiteral("02.01.2026")).isValid());
    }
};

QTEST_APPLESS_MAIN(TestFormats)
#include "tst_formats.moc"
