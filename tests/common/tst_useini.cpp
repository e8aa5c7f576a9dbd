/*
 * Exercises UseIni against real ini files in a temporary folder that lives as long as the test
 * object. Reading tests write raw bytes first and then compare what the getters return; writing
 * tests go through the setters and inspect the file afterwards, either parsed or byte for byte.
 * Each test that needs a file takes a fresh path, so no test depends on what another left behind
 * or on the order they run in.
 */
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include "common/IniFile.h"
#include "common/Platform.h"
#include "common/UseIni.h"

using namespace osvika::common;

// The keys are checked against the raw file through IniFile with their
// spelling written out here, so a misspelt key in UseIni fails.
class TestUseIni : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;
    int m_counter = 0;
    // Only makes a name, use1.ini, then use2.ini and so on; nothing is created on disk, which the
    // missing-file test relies on.
    QString newPath() { return m_dir.filePath(QStringLiteral("use%1.ini").arg(++m_counter)); }
    // Opened without the Text flag, so \r\n stays as stored and comparisons cover line endings
    // too.
    static QByteArray contents(const QString& path) {
        QFile f(path);
        f.open(QIODevice::ReadOnly);
        return f.readAll();
    }
    static void write(const QString& path, const QByteArray& bytes) {
        QFile f(path);
        // A failed QVERIFY records the failure and returns from this helper only; the calling test
        // still runs on.
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    }

private slots:
    void pathIsBesideTheProgram() {
        // A default-constructed UseIni takes its path from the program folder, so that folder is
        // pointed at the temporary one first.
        setProgramDirForTesting(m_dir.path());
        QCOMPARE(UseIni().path(), m_dir.path() + QStringLiteral("/use.ini"));
        QCOMPARE(UseIni::defaultPath(), m_dir.path() + QStringLiteral("/use.ini"));
        setProgramDirForTesting({});
    }

    void missingFileGivesEveryReadersDefault() {
        const UseIni ini(newPath());
        QCOMPARE(ini.serverAddress(QStringLiteral("localhost")), QStringLiteral("localhost"));
        // A second, different fallback shows that the address default is the caller's argument and
        // not a fixed value like the port's 3306.
        QCOMPARE(ini.serverAddress(QStringLiteral("10.0.0.9")), QStringLiteral("10.0.0.9"));
        QCOMPARE(ini.serverPort(), QStringLiteral("3306"));
        QCOMPARE(ini.rememberedItemId(), QStringLiteral("100000"));
        QCOMPARE(ini.rememberedItemDept(), QStringLiteral("肾病内科"));
        QCOMPARE(ini.rememberedItemName(), QStringLiteral("肾脏穿刺"));
        QCOMPARE(ini.skin(), QStringLiteral("Luna"));
        // Reading must not create the file as a side effect.
        QVERIFY(!QFile::exists(ini.path()));
    }

    void readsTheGivenKeys() {
        const QString path = newPath();
        // Section and key case differ from the spelling used for writing (Servers, IP), and port
        // has blanks around its equals sign; both must still be found. The bytes c9 f6 are 肾 in
        // GBK.
        write(path,
              "[Servers]\r\nIP=192.168.1.5\r\nport = 3307\r\n"
              "[ccnb]\r\nccnbid=42\r\nccnbksm=xyz\r\nccnbxm=\xc9\xf6\r\n"
              "[configure]\r\nskins=Sky\r\n");
        const UseIni ini(path);
        QCOMPARE(ini.serverAddress(QStringLiteral("localhost")), QStringLiteral("192.168.1.5"));
        QCOMPARE(ini.serverPort(), QStringLiteral("3307"));
        QCOMPARE(ini.rememberedItemId(), QStringLiteral("42"));
        QCOMPARE(ini.rememberedItemDept(), QStringLiteral("xyz"));
        QCOMPARE(ini.rememberedItemName(), QStringLiteral("肾"));
        QCOMPARE(ini.skin(), QStringLiteral("Sky"));
    }

    // Further servers follow ip/port as ip2/port2 …; the first missing or
    // empty ipN ends the list, and ip/port read as before.
    void furtherServers_data() {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<QStringList>("servers");  // "address port" each
        QTest::newRow("none") << QByteArray("[servers]\r\nip=a\r\nport=1\r\n") << QStringList{};
        // ip3 stands before ip2 in the file, so the result must follow the numbers, not the file
        // order.
        QTest::newRow("two, in order") << QByteArray(
                                              "[servers]\r\nip=a\r\nport=1\r\nip3=c\r\nport3=3\r\n"
                                              "ip2=b\r\nport2=2\r\n")
                                       << QStringList{"b 2", "c 3"};
        QTest::newRow("missing port")
            << QByteArray("[servers]\r\nip=a\r\nip2=b\r\n") << QStringList{"b 3306"};
        // ip3 is absent, so the list stops after b and ip4 is never reached.
        QTest::newRow("gap ends the list")
            << QByteArray("[servers]\r\nip=a\r\nip2=b\r\nip4=d\r\n") << QStringList{"b 3306"};
        // A value of one blank counts as empty, and that hides ip3 as well.
        QTest::newRow("empty ends the list")
            << QByteArray("[servers]\r\nip2= \r\nip3=c\r\n") << QStringList{};
        QTest::newRow("other section") << QByteArray("[ccnb]\r\nip2=b\r\n") << QStringList{};
        // The list goes no further than ip9: ip2 to ip9 give eight entries and ip10 is left out.
        QTest::newRow("past the last")
            << QByteArray(
                   "[servers]\r\nip2=2\r\nip3=3\r\nip4=4\r\nip5=5\r\nip6=6\r\n"
                   "ip7=7\r\nip8=8\r\nip9=9\r\nip10=10\r\n")
            << QStringList{"2 3306", "3 3306", "4 3306", "5 3306",
                           "6 3306", "7 3306", "8 3306", "9 3306"};
    }
    void furtherServers() {
        QFETCH(QByteArray, file);
        QFETCH(QStringList, servers);
        const QString path = newPath();
        write(path, file);
        const UseIni ini(path);
        QStringList got;
        for (const UseIni::Server& s : ini.furtherServers()) got << s.address + u' ' + s.port;
        QCOMPARE(got, servers);
        // Rows that define ip=a also check that the numbered keys leave the first server's address
        // alone.
        if (file.contains("ip=a")) QCOMPARE(ini.serverAddress({}), QStringLiteral("a"));
    }

    void writesLandUnderTheirKeys() {
        const QString path = newPath();
        UseIni ini(path);
        QVERIFY(ini.setServerAddress(QStringLiteral("127.0.0.1")));
        QVERIFY(ini.setServerPort(QStringLiteral("3310")));
        QVERIFY(ini.setRememberedItem(QStringLiteral("7"), QStringLiteral("nk"),
                                      QStringLiteral("肾脏穿刺")));
        QVERIFY(ini.setSkin(QStringLiteral("Sky")));
        // Opened after the setters have run, so it reads what they put on disk.
        const IniFile raw(path);
        const auto read = [&raw](const char* section, const char* key) {
            return raw.readString(QLatin1String(section), QLatin1String(key));
        };
        QCOMPARE(read("servers", "ip"), QStringLiteral("127.0.0.1"));
        QCOMPARE(read("servers", "port"), QStringLiteral("3310"));
        QCOMPARE(read("ccnb", "ccnbid"), QStringLiteral("7"));
        QCOMPARE(read("ccnb", "ccnbksm"), QStringLiteral("nk"));
        QCOMPARE(read("ccnb", "ccnbxm"), QStringLiteral("肾脏穿刺"));
        QCOMPARE(read("Configure", "Skins"), QStringLiteral("Sky"));
        // A new file is GBK text.
        QVERIFY(contents(path).contains("ccnbxm=\xc9\xf6\xd4\xe0\xb4\xa9\xb4\xcc"));
    }

    void writeChangesOneKeyAndKeepsTheRest() {
        const QString path = newPath();
        // The comment line, the blanks around ip's value, the empty line and the unrelated section
        // would be lost or altered if the file were rebuilt from parsed values.
        const QByteArray before =
            "; kept\r\n[servers]\r\nip = 10.1.1.1 \r\nport=3306\r\n\r\n[other]\r\nx=1\r\n";
        write(path, before);
        // The UseIni is a temporary that is gone after this statement, so the change has to be on
        // disk by then.
        QVERIFY(UseIni(path).setServerPort(QStringLiteral("3399")));
        QByteArray expected = before;
        expected.replace("port=3306", "port=3399");
        QCOMPARE(contents(path), expected);
    }

    void unwritableFileReportsFailure() {
        // A folder in the file's place cannot be replaced by a file.
        const QString path = newPath();
        QVERIFY(QDir().mkpath(path));
        UseIni ini(path);
        QVERIFY(!ini.setSkin(QStringLiteral("Sky")));
        QVERIFY(
            !ini.setRememberedItem(QStringLiteral("1"), QStringLiteral("a"), QStringLiteral("b")));
    }
};

// Runs on QCoreApplication, so no display is needed.
QTEST_GUILESS_MAIN(TestUseIni)
#include "tst_useini.moc"
