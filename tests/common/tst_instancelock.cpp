#include <QCoreApplication>
#include <QProcess>
#include <QTest>
#include <cstring>
#include <thread>

#include "common/InstanceLock.h"

using osvika::common::InstanceLock;

class TestInstanceLock : public QObject {
    Q_OBJECT
    QString m_name = QStringLiteral("OsvikaTest%1").arg(QCoreApplication::applicationPid());

    // Another process of this test holding the lock until killed.
    bool startHolder(QProcess& p) {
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
        QVERIFY(holder.waitForFinished(10000));
        QVERIFY(second.tryLock());
    }

    void releasedOnUnlockAndReentrant() {
        InstanceLock a(m_name);
        QVERIFY(a.tryLock());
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
};

int main(int argc, char* argv[]) {
    if (argc == 3 && std::strcmp(argv[1], "--hold") == 0) {
        InstanceLock lock(QString::fromLocal8Bit(argv[2]));
        if (!lock.tryLock()) return 1;
        std::printf("locked\n");
        std::fflush(stdout);
        std::this_thread::sleep_for(std::chrono::minutes(5));
        return 0;
    }
    QCoreApplication app(argc, argv);
    TestInstanceLock t;
    return QTest::qExec(&t, argc, argv);
}
#include "tst_instancelock.moc"
