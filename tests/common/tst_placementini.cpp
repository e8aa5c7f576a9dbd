/*
 * Stores a window's place in an ini file and reads it back. Each test takes a new path in a
 * temporary folder; reading tests lay down raw bytes first, and the writing test reads the result
 * with IniFile instead of PlacementIni, so that an error made the same way in both directions
 * cannot hide.
 */
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include "common/IniFile.h"
#include "common/PlacementIni.h"
#include "common/Platform.h"

using namespace osvika::common;

// The keys are checked against the raw file through IniFile with their
// spelling written out here, so a misspelt key fails.
class TestPlacementIni : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;
    int m_counter = 0;
    // Only makes up a name; the file does not exist until a test writes it.
    QString newPath() { return m_dir.filePath(QStringLiteral("placement%1.ini").arg(++m_counter)); }
    // The QFile closes when the function ends, so the bytes are on disk before the caller reads
    // them.
    static void write(const QString& path, const QByteArray& bytes) {
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    }

private slots:
    void pathIsBesideTheProgram() {
        // The program folder is a setting of the whole process, so it is cleared again below for
        // the tests that follow.
        setProgramDirForTesting(m_dir.path());
        QCOMPARE(PlacementIni().path(), m_dir.path() + QStringLiteral("/placement.ini"));
        setProgramDirForTesting({});
    }

    void missingFileGivesNoPlace() {
        const PlacementIni ini(newPath());
        const PlacementIni::WindowPlacement p = ini.windowPlacement();
        // An invalid rectangle is the sign that no place is stored, so a caller has to check it
        // before use.
        QVERIFY(!p.geometry.isValid());
        QVERIFY(!p.maximized);
        // Reading must not create the file.
        QVERIFY(!QFile::exists(ini.path()));
    }

    void readsTheGivenKeys_data() {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<QRect>("geometry");
        QTest::addColumn<bool>("maximized");
        QTest::newRow("all keys")
            << QByteArray(
                   "[tsserform]\r\nleft=10\r\ntop=20\r\nwidth=300\r\nheight=200\r\n"
                   "maximized=1\r\n")
            << QRect(10, 20, 300, 200) << true;
        // Missing numbers read as 0, and a rectangle of width 0 is invalid, so this file gives no
        // usable place either. Only the value 1 means maximized.
        QTest::newRow("maximized other than 1")
            << QByteArray("[tsserform]\r\nmaximized=2\r\n") << QRect(0, 0, 0, 0) << false;
    }
    void readsTheGivenKeys() {
        QFETCH(QByteArray, file);
        QFETCH(QRect, geometry);
        QFETCH(bool, maximized);
        const QString path = newPath();
        write(path, file);
        const PlacementIni::WindowPlacement p = PlacementIni(path).windowPlacement();
        QCOMPARE(p.geometry, geometry);
        QCOMPARE(p.maximized, maximized);
    }

    void writesLandUnderTheirKeys() {
        const QString path = newPath();
        // A window may stand partly off the left edge of the screen, so the minus sign has to
        // survive.
        QVERIFY(PlacementIni(path).setWindowPlacement({QRect(-5, 6, 700, 500), true}));
        const IniFile raw(path);
        const auto read = [&raw](const char* key) {
            return raw.readString(QStringLiteral("tsserform"), QLatin1String(key));
        };
        QCOMPARE(read("left"), QStringLiteral("-5"));
        QCOMPARE(read("top"), QStringLiteral("6"));
        QCOMPARE(read("width"), QStringLiteral("700"));
        QCOMPARE(read("height"), QStringLiteral("500"));
        QCOMPARE(read("maximized"), QStringLiteral("1"));
    }

    void unwritableFileReportsFailure() {
        // A folder in the file's place cannot be replaced by a file.
        const QString path = newPath();
        // mkpath makes a folder with the very name of the ini file.
        QVERIFY(QDir().mkpath(path));
        QVERIFY(!PlacementIni(path).setWindowPlacement({QRect(0, 0, 10, 10), false}));
    }
};

QTEST_GUILESS_MAIN(TestPlacementIni)
#include "tst_placementini.moc"
