/*
 * Checks which folder each settings file comes from in the two layouts. A marker file beside the
 * programs decides: without it everything is read and written in the program folder; with it reads
 * prefer the user's folder and fall back to the site's, while writes go to the user's alone.
 * initTestCase points all the folders into one temporary folder and collects message texts, and
 * init empties the folders before each row. The marker is not reset by init, so each test has to
 * set the layout first.
 */
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include "common/IniFile.h"
#include "common/Messages.h"
#include "common/Platform.h"
#include "common/ProgramFolder.h"
#include "common/SettingsPlace.h"
#include "common/UseIni.h"

using namespace osvika::common;

// Where the settings are read and written, in a program folder and in a
// package install (the marker beside the programs), with the user's config
// folder and the site folder in a temporary folder of the test.
class TestSettingsPlace : public QObject {
    Q_OBJECT

    QTemporaryDir m_root;
    QString m_programs;
    QString m_site;
    QString m_user;
    // Texts of the messages shown since the last init; the presenter adds to it.
    QStringList m_shown;

    // Makes the folder too, as init removes the user's and the site's folder completely.
    static void write(const QString& path, const QByteArray& bytes) {
        QVERIFY(QDir().mkpath(QFileInfo(path).path()));
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    }
    // A file that cannot be opened counts as empty.
    static QByteArray contents(const QString& path) {
        QFile f(path);
        if (!f.open(QIODevice::ReadOnly)) return {};
        return f.readAll();
    }
    // The layout stays as set until the next call, also across tests. Removing a marker that is
    // not there does no harm, so the call can be repeated.
    void makePackageInstall(bool package) {
        const QString marker = m_programs + u'/' + QLatin1String(kPackageMarkerFileName);
        if (package)
            write(marker, "package\n");
        else
            QFile::remove(marker);
    }

private slots:
    void initTestCase() {
        QVERIFY(m_root.isValid());
        // The user's config folder follows XDG_CONFIG_HOME.
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(m_root.filePath(QStringLiteral("config"))));
        // Must be the folder the programs derive from XDG_CONFIG_HOME: that path with osvika
        // added. The variable is therefore set before any settings path is asked for.
        m_user = m_root.filePath(QStringLiteral("config/osvika"));
        m_programs = m_root.filePath(QStringLiteral("programs"));
        m_site = m_root.filePath(QStringLiteral("etc-osvika"));
        QVERIFY(QDir().mkpath(m_programs));
        setProgramDirForTesting(m_programs);
        setSiteSettingsDirForTesting(m_site);
        // Answers every box with Ok at once, so that a refusal cannot stop the run to wait for a
        // user.
        setMessagePresenter([this](const Message& r) {
            m_shown.append(r.text);
            return MessageAnswer::Ok;
        });
    }

    // Qt Test calls this before each data row as well as before each plain test, so a row starts
    // without the files of the row before.
    void init() {
        QDir(m_user).removeRecursively();
        QDir(m_site).removeRecursively();
        QFile::remove(m_programs + QStringLiteral("/use.ini"));
        QFile::remove(m_programs + QStringLiteral("/osvika.cnf"));
        m_shown.clear();
    }

    void cleanupTestCase() {
        // The folder overrides belong to the whole process and would otherwise point into a folder
        // that is about to be deleted.
        setProgramDirForTesting({});
        setSiteSettingsDirForTesting({});
    }

    void folderLayoutKeepsEverythingBesideThePrograms() {
        makePackageInstall(false);
        // A decoy: with no marker this address must not be found, although the file is there.
        write(m_site + QStringLiteral("/use.ini"), "[servers]\r\nip=10.9.9.9\r\n");
        write(m_programs + QStringLiteral("/use.ini"), "[servers]\r\nip=10.1.1.1\r\n");
        QVERIFY(!isPackageInstall());
        QCOMPARE(UseIni().serverAddress(QStringLiteral("localhost")), QStringLiteral("10.1.1.1"));
        // The file does not exist here, and the path is given all the same; whether it can be
        // opened is for the caller to find out.
        QCOMPARE(settingsReadPath(QStringLiteral("osvika.cnf")),
                 m_programs + QStringLiteral("/osvika.cnf"));
        QCOMPARE(settingsWritePath(QStringLiteral("yh.ini")),
                 m_programs + QStringLiteral("/yh.ini"));
        // The site's folder must be missing from this list even though it exists on disk.
        QCOMPARE(settingsFolders(), QStringList{m_programs});
    }

    // Each key of the user's copy wins; a key it lacks comes from the site.
    void packageReadsTheUsersCopyOverTheSiteDefault_data() {
        QTest::addColumn<QByteArray>("site");
        QTest::addColumn<QByteArray>("user");  // empty: no user copy
        QTest::addColumn<QString>("address");
        QTest::addColumn<QString>("port");
        QTest::newRow("site only")
            << QByteArray("[servers]\r\nip=10.9.9.9\r\nport=3310\r\n") << QByteArray() << "10.9.9.9"
            << "3310";
        // The port is in neither file, so the built-in 3306 is used.
        QTest::newRow("user only")
            << QByteArray() << QByteArray("[servers]\r\nip=10.2.2.2\r\n") << "10.2.2.2"
            << "3306";
        // The two files are merged key by key: ip is in both and comes from the user, port only in
        // the site's and comes from there.
        QTest::newRow("user's key wins, the site's fills in")
            << QByteArray("[servers]\r\nip=10.9.9.9\r\nport=3310\r\n")
            << QByteArray("[servers]\r\nip=10.2.2.2\r\n") << "10.2.2.2"
            << "3310";
        // The address falls back to the text the caller passes, the port to a default of its own.
        QTest::newRow("neither") << QByteArray() << QByteArray() << "localhost"
                                 << "3306";
    }
    void packageReadsTheUsersCopyOverTheSiteDefault() {
        QFETCH(QByteArray, site);
        QFETCH(QByteArray, user);
        QFETCH(QString, address);
        QFETCH(QString, port);
        makePackageInstall(true);
        // What lies beside the programs does not count in a package install.
        write(m_programs + QStringLiteral("/use.ini"), "[servers]\r\nip=10.1.1.1\r\nport=1\r\n");
        // An empty array stands for no file at all, not for an empty file.
        if (!site.isEmpty()) write(m_site + QStringLiteral("/use.ini"), site);
        if (!user.isEmpty()) write(m_user + QStringLiteral("/use.ini"), user);
        const UseIni ini;
        QCOMPARE(ini.serverAddress(QStringLiteral("localhost")), address);
        QCOMPARE(ini.serverPort(), port);
    }

    void packageWritesOnlyTheUsersCopy() {
        makePackageInstall(true);
        const QByteArray site = "[servers]\r\nip=10.9.9.9\r\nport=3310\r\n";
        write(m_site + QStringLiteral("/use.ini"), site);
        // The user's folder must not exist yet, as the write below has to create it; init removed
        // it.
        QVERIFY(!QFileInfo::exists(m_user));
        UseIni ini;
        QVERIFY(ini.setServerAddress(QStringLiteral("10.3.3.3")));
        // The site's file is compared byte by byte, so even a rewrite with the same values in
        // another form would fail.
        QCOMPARE(contents(m_site + QStringLiteral("/use.ini")), site);
        QCOMPARE(IniFile(m_user + QStringLiteral("/use.ini"))
                     .readString(QStringLiteral("servers"), QStringLiteral("ip")),
                 QStringLiteral("10.3.3.3"));
        // Qt reports the rights of the current user in the User bits besides those of the owner.
        // They are masked out, and what remains must be the owner's three rights alone, which is
        // mode 0700.
        QCOMPARE(
            QFile::permissions(m_user) & ~(QFile::ReadUser | QFile::WriteUser | QFile::ExeUser),
            QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        // The user's copy now holds only ip. The port still comes from the site, 3310 and not
        // 3306, so a later change by the site reaches this user.
        QCOMPARE(UseIni().serverPort(), QStringLiteral("3310"));
        QCOMPARE(settingsWritePath(QStringLiteral("yh.ini")), m_user + QStringLiteral("/yh.ini"));
    }

    // The credentials: the user's own file, else the site's.
    void packageOptionFileFromTheUserElseTheSite() {
        makePackageInstall(true);
        write(m_site + QStringLiteral("/osvika.cnf"), "[client]\nuser=site\n");
        QCOMPARE(settingsReadPath(QStringLiteral("osvika.cnf")),
                 m_site + QStringLiteral("/osvika.cnf"));
        // The choice is made at each call: once the user's file exists, the same question gets the
        // other answer.
        write(m_user + QStringLiteral("/osvika.cnf"), "[client]\nuser=me\n");
        QCOMPARE(settingsReadPath(QStringLiteral("osvika.cnf")),
                 m_user + QStringLiteral("/osvika.cnf"));
    }

    // A settings folder or file that others may change is refused, whichever
    // of the folders of the install it is in.
    void packageChecksEveryFolderItReads_data() {
        QTest::addColumn<bool>("package");
        QTest::addColumn<QString>("where");  // "user" or "site"
        QTest::addColumn<bool>("refused");
        QTest::newRow("package, user's file") << true << "user" << true;
        QTest::newRow("package, site's file") << true << "site" << true;
        // Without the marker the site's folder is not read, so loose rights on a file there must
        // not stop the program.
        QTest::newRow("program folder, site's file unused") << false << "site" << false;
    }
    void packageChecksEveryFolderItReads() {
        QFETCH(bool, package);
        QFETCH(QString, where);
        QFETCH(bool, refused);
        makePackageInstall(package);
        const QString file = (where == u"user" ? m_user : m_site) + QStringLiteral("/osvika.cnf");
        write(file, "[client]\nuser=u\n");
        // Sets mode 0660 explicitly, so that the group can write whatever the umask is.
        QVERIFY(QFile::setPermissions(
            file, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::WriteGroup));
        QCOMPARE(settingsFoldersAreSafe(), !refused);
        // A refusal shows exactly one box and a pass shows none; init cleared the list before this
        // row.
        QCOMPARE(m_shown.size(), refused ? 1 : 0);
        // The text must name the file, so that the reader knows which rights to change.
        if (refused) QVERIFY2(m_shown.front().contains(file), qPrintable(m_shown.front()));
    }
};

QTEST_GUILESS_MAIN(TestSettingsPlace)
#include "tst_settingsplace.moc"
