/*
 * Checks that a name can be locked by one holder at a time, between processes as well as between
 * objects of one process, and that an unsuitable lock folder or file is refused with an error. The
 * program plays two parts: started normally it runs the tests, and started with --hold it takes
 * the named lock, reports that on stdout and sleeps, which gives startHolder() a real second
 * process. The fallback tests redirect the environment through FallbackDir before they create a
 * lock.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <cstring>
#include <thread>

#include "common/InstanceLock.h"

using osvika::common::InstanceLock;
using State = InstanceLock::State;

namespace {

// Points the lock at the fallback folder in a temporary folder of its own
// for one test.
class FallbackDir {
public:
    // m_base is declared first, so its folder is created under the old TMPDIR before the variables
    // are saved and changed.
    FallbackDir() : m_runtime(qgetenv("XDG_RUNTIME_DIR")), m_tmp(qgetenv("TMPDIR")) {
        qunsetenv("XDG_RUNTIME_DIR");
        qputenv("TMPDIR", QFile::encodeName(m_base.path()));
    }
    ~FallbackDir() {
        qputenv("XDG_RUNTIME_DIR", m_runtime);
        if (m_tmp.isEmpty())
            qunsetenv("TMPDIR");
        else
            qputenv("TMPDIR", m_tmp);
    }
    QString base() const { return m_base.path(); }
    // Repeats the naming rule the lock is expected to follow: for user id 1000 the folder is
    // osvika-1000.
    QString dir() const { return m_base.path() + QStringLiteral("/osvika-%1").arg(::getuid()); }

private:
    QTemporaryDir m_base;
    QByteArray m_runtime;
    QByteArray m_tmp;
};

// lstat() looks at a link itself and not at its target. The mask also keeps the setuid, setgid and
// sticky bits, so a match with 0700 rules them out. If the call fails, the zeroed struct gives 0,
// which no test expects.
int modeOf(const QString& path) {
    struct stat st {};
    ::lstat(QFile::encodeName(path).constData(), &st);
    return int(st.st_mode & 07777);
}

}  // namespace

class TestInstanceLock : public QObject {
    Q_OBJECT
    QString m_name = QStringLiteral("OsvikaTest%1").arg(QCoreApplication::applicationPid());

    // Another process of this test holding the lock until killed.
    bool startHolder(QProcess& p) {
        // The name is passed on because the child has another process id and would build a
        // different one. Waiting for "locked" ensures the lock is held before the caller tries it;
        // a child that fails to lock exits silently, which gives false.
        p.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--hold"), m_name});
        return p.waitForReadyRead(10000) && p.readAll().startsWith("locked");
    }

private slots:
    void secondCopyIsRefusedWhileTheFirstRuns() {
        QProcess holder;
        QVERIFY(startHolder(holder));
        InstanceLock second(m_name);
        QVERIFY(!second.tryLock());
        QVERIFY(!second.isLocked());
        holder.kill();  // no clean shutdown: the kernel must still release the lock
        // kill() does not wait, and the lock is free only once the process is gone.
        QVERIFY(holder.waitForFinished(10000));
        QVERIFY(second.tryLock());
    }

    void releasedOnUnlockAndReentrant() {
        InstanceLock a(m_name);
        QVERIFY(a.tryLock());
        // Locking again while holding succeeds but is not counted: the single unlock() below frees
        // the name for b.
        QVERIFY(a.tryLock());
        InstanceLock b(m_name);
        QVERIFY(!b.tryLock());
        a.unlock();
        QVERIFY(b.tryLock());
    }

    void lockIsPerName() {
        InstanceLock a(m_name);
        InstanceLock other(m_name + QStringLiteral("X"));
        QVERIFY(a.tryLock());
        QVERIFY(other.tryLock());
    }

    void fallbackFolderIsMadePrivate() {
        FallbackDir f;
        InstanceLock a(m_name);
        QCOMPARE(QFileInfo(a.path()).path(), f.dir());
        QVERIFY(a.tryLock());
        QCOMPARE(a.state(), State::Locked);
        QCOMPARE(modeOf(f.dir()), 0700);
        QCOMPARE(modeOf(a.path()), 0600);
        InstanceLock b(m_name);
        QVERIFY(!b.tryLock());
        // Being held elsewhere is a normal answer and carries no error text, unlike State::Failed
        // in the next test.
        QCOMPARE(b.state(), State::HeldElsewhere);
        QVERIFY(b.errorString().isEmpty());
    }

    // What another user could have put in the shared temporary folder in our
    // folder's place: the lock is refused as a failure, never as "running",
    // and nothing is created through a link.
    void unsafeFallbackRefused_data() {
        QTest::addColumn<QString>("setup");
        QTest::newRow("folder open to others") << "mode 0777";
        QTest::newRow("folder open to the group") << "mode 0750";
        QTest::newRow("folder is a link") << "folder link";
        QTest::newRow("lock file is a link") << "file link";
        QTest::newRow("lock file is a dangling link") << "dangling link";
        QTest::newRow("lock file is a folder") << "file folder";
        QTest::newRow("folder is a file") << "folder file";
        QTest::newRow("folder of another user") << "foreign owner";
    }
    void unsafeFallbackRefused() {
        QFETCH(QString, setup);
        FallbackDir f;
        const QString dir = f.dir();
        const QString lockPath = dir + u'/' + m_name + QStringLiteral(".lock");
        const QString target = f.base() + QStringLiteral("/target");
        const QByteArray d = QFile::encodeName(dir);
        // This folder is private and belongs to the user, so in the "folder link" row the link
        // itself is the only thing wrong. It must stay empty in every row.
        QVERIFY(::mkdir(QFile::encodeName(f.base() + "/real").constData(), 0700) == 0);
        if (setup == "folder link" || setup == "folder file") {
            if (setup == "folder link")
                QVERIFY(QFile::link(f.base() + "/real", dir));
            else
                QVERIFY(QFile(dir).open(QIODevice::WriteOnly));
        } else {
            QVERIFY(::mkdir(d.constData(), 0700) == 0);
        }
        // chmod() is used because the umask trims the mode given to mkdir(): with umask 022, 0777
        // would end up as 0755. mid(5) cuts off "mode " and the rest is read as octal.
        if (setup.startsWith("mode"))
            QVERIFY(::chmod(d.constData(), setup.mid(5).toInt(nullptr, 8)) == 0);
        if (setup == "file link") {
            QFile t(target);
            QVERIFY(t.open(QIODevice::WriteOnly));
            QVERIFY(QFile::link(target, lockPath));
        }
        if (setup == "dangling link") QVERIFY(QFile::link(target, lockPath));
        if (setup == "file folder") QVERIFY(QDir().mkdir(lockPath));
        // The mode stays 0700, so the owner is the only difference from a good folder.
        if (setup == "foreign owner") {
            if (::geteuid() != 0) QSKIP("giving a folder to another user needs root");
            QVERIFY(::chown(d.constData(), 65534, 65534) == 0);
        }

        InstanceLock lock(m_name);
        QVERIFY(!lock.tryLock());
        QCOMPARE(lock.state(), State::Failed);
        QVERIFY2(!lock.errorString().isEmpty(), qPrintable(setup));
        QVERIFY(!lock.isLocked());
        // Creating a file through a dangling link would make its target, so the target must still
        // be absent.
        if (setup == "dangling link") QVERIFY(!QFile::exists(target));
        if (setup == "file link") QCOMPARE(QFileInfo(target).size(), 0);
        QVERIFY(QDir(f.base() + "/real").isEmpty());
    }
};

int main(int argc, char* argv[]) {
    if (argc == 3 && std::strcmp(argv[1], "--hold") == 0) {
        InstanceLock lock(QString::fromLocal8Bit(argv[2]));
        if (!lock.tryLock()) return 1;
        std::printf("locked\n");
        // stdout is a pipe here and therefore buffered; without the flush the parent would see
        // nothing and give up after 10 seconds.
        std::fflush(stdout);
        // The parent normally kills this process; the time limit ends a holder that was left
        // behind.
        std::this_thread::sleep_for(std::chrono::minutes(5));
        return 0;
    }
    QCoreApplication app(argc, argv);
    TestInstanceLock t;
    return QTest::qExec(&t, argc, argv);
}
#include "tst_instancelock.moc"
