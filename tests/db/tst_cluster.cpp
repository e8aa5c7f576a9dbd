// The data layer against a three-node Galera cluster on loopback (the
// db_cluster fixture: scripts/dbserver cluster-start, haproxy in front when
// installed). OSVIKA_TEST_DB_DIR names the cluster's folder, so the test
// support's option file and SQL runner go through haproxy (or node 1).

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLocalSocket>
#include <QProcess>
#include <QSet>
#include <QTest>
#include <algorithm>
#include <atomic>
#include <map>
#include <mutex>
#include <thread>

#include "common/Error.h"
#include "db/Connection.h"
#include "db/DataSet.h"
#include "db/DbError.h"
#include "db/Statement.h"
#include "db/Transaction.h"
#include "support/TestServer.h"
#include "tools/demodata/DemoData.h"

using namespace osvika;
using namespace osvika::db;
using test::TestServer;

namespace {

QString clusterDir() {
    return TestServer::dir();
}

QString readFile(const QString& name) {
    QFile f(clusterDir() + u'/' + name);
    return f.open(QIODevice::ReadOnly) ? QString::fromLatin1(f.readAll()) : QString();
}

// Client port of node n (1..3), 0 when there is no cluster.
quint16 nodePort(int n) {
    for (const QString& line : readFile(QStringLiteral("nodes")).split(u'\n')) {
        const QStringList parts = line.split(u' ');
        if (parts.size() == 2 && parts[0].toInt() == n) return quint16(parts[1].toUInt());
    }
    return 0;
}

quint16 proxyPort() {
    return quint16(readFile(QStringLiteral("haproxy.port")).trimmed().toUInt());
}

bool nodeAction(int n, const QString& action) {
    QProcess p;
    p.start(QStringLiteral(OSVIKA_SOURCE_DIR "/scripts/dbserver"),
            {QStringLiteral("cluster-node"), clusterDir(), QString::number(n), action});
    if (!p.waitForFinished(180000) || p.exitCode() != 0) {
        qWarning("cluster-node %d %s: %s", n, qPrintable(action),
                 p.readAllStandardError().constData());
        return false;
    }
    // What it noticed on the way (a pid file that names another process).
    const QByteArray said = p.readAllStandardError().trimmed();
    if (!said.isEmpty()) qInfo("cluster-node %d %s: %s", n, qPrintable(action), said.constData());
    return true;
}

// Name, parent and state of a process, for a failure message.
QString describeProcess(const QString& pid) {
    QFile f(QStringLiteral("/proc/%1/status").arg(pid));
    if (pid.isEmpty()) return QStringLiteral("none");
    if (!f.open(QIODevice::ReadOnly)) return pid + QStringLiteral(" (gone)");
    QStringList parts;
    for (const QString& line : QString::fromLatin1(f.readAll()).split(u'\n')) {
        if (line.startsWith(QLatin1String("Name:")) || line.startsWith(QLatin1String("PPid:")) ||
            line.startsWith(QLatin1String("State:")))
            parts << line.simplified();
    }
    return pid + QStringLiteral(" (") + parts.join(QStringLiteral(", ")) + u')';
}

// The processes behind node n: the one its pid file names, the one pause
// stopped, and the one listening on its port.
QString nodeProcesses(int n) {
    QProcess ss;
    ss.start(QStringLiteral("ss"),
             {QStringLiteral("-Hltnp"), QStringLiteral("sport = :%1").arg(nodePort(n))});
    ss.waitForFinished(30000);
    const QString listening = QString::fromLatin1(ss.readAllStandardOutput()).simplified();
    const QString owner = listening.section(QStringLiteral("pid="), 1).section(u',', 0, 0);
    return QStringLiteral("pid file %1; paused %2; port %3 served by %4; pause log: %5")
        .arg(describeProcess(readFile(QStringLiteral("node%1/mysqld.pid").arg(n)).trimmed()),
             describeProcess(readFile(QStringLiteral("node%1/paused.pid").arg(n)).trimmed()))
        .arg(nodePort(n))
        .arg(describeProcess(owner),
             readFile(QStringLiteral("node%1/pause.log").arg(n)).trimmed().right(2000));
}

// The state haproxy sees each node in ("UP", "DOWN", "UP 1/2" on its way
// down, ...), read from its stats socket; empty when it cannot be asked.
std::map<int, QString> proxyView() {
    std::map<int, QString> view;
    const QString path = readFile(QStringLiteral("haproxy.stats")).trimmed();
    if (path.isEmpty()) return view;
    QLocalSocket socket;
    socket.connectToServer(path);
    if (!socket.waitForConnected(10000)) return view;
    socket.write("show stat\n");
    QByteArray reply;
    // haproxy closes the connection after its answer.
    while (socket.state() == QLocalSocket::ConnectedState && socket.waitForReadyRead(10000))
        reply += socket.readAll();
    reply += socket.readAll();
    const QStringList lines = QString::fromLatin1(reply).split(u'\n');
    if (lines.isEmpty() || !lines[0].startsWith(QLatin1String("# "))) return view;
    const QStringList header = lines[0].mid(2).split(u',');
    const qsizetype name = header.indexOf(QStringLiteral("svname"));
    const qsizetype state = header.indexOf(QStringLiteral("status"));
    if (name < 0 || state < 0) return view;
    for (const QString& line : lines) {
        const QStringList f = line.split(u',');
        if (f.size() <= std::max(name, state) || !f[name].startsWith(QLatin1String("node")))
            continue;
        view[f[name].mid(4).toInt()] = f[state];
    }
    return view;
}

// haproxy takes every node as up, so that it sends clients where a whole
// cluster has them (node 1). Without haproxy there is nothing to wait for.
bool proxySeesAllUp() {
    if (proxyPort() == 0) return true;
    QElapsedTimer t;
    t.start();
    std::map<int, QString> view;
    while (!t.hasExpired(120000)) {
        view = proxyView();
        if (view.size() == 3 && std::all_of(view.begin(), view.end(), [](const auto& v) {
                return v.second == QLatin1String("UP");
            }))
            return true;
        QThread::msleep(250);
    }
    for (const auto& [n, state] : view) qWarning("haproxy sees node %d %s", n, qPrintable(state));
    return false;
}

ConnectionSettings onNode(int n, const QString& database) {
    ConnectionSettings s = TestServer::settings(database);
    s.port = nodePort(n);
    return s;
}

// Node `first`, then the other two as further servers.
ConnectionSettings onNodes(int first, const QString& database) {
    ConnectionSettings s = onNode(first, database);
    for (int n = 1; n <= 3; ++n) {
        if (n != first) s.moreServers.append({QStringLiteral("127.0.0.1"), nodePort(n)});
    }
    return s;
}

bool proxyAction(const QString& action) {
    QProcess p;
    p.start(QStringLiteral(OSVIKA_SOURCE_DIR "/scripts/dbserver"),
            {QStringLiteral("cluster-proxy"), clusterDir(), action});
    if (!p.waitForFinished(60000) || p.exitCode() != 0) {
        qWarning("cluster-proxy %s: %s", qPrintable(action), p.readAllStandardError().constData());
        return false;
    }
    return true;
}

// haproxy killed by a test runs again when the test ends, however it ends.
struct ProxyBack {
    ProxyBack() = default;
    ProxyBack(const ProxyBack&) = delete;
    ProxyBack& operator=(const ProxyBack&) = delete;
    ~ProxyBack() {
        if (killed) proxyAction(QStringLiteral("start"));
    }
    bool kill() {
        killed = true;
        return proxyAction(QStringLiteral("kill"));
    }
    bool killed = false;
};

// Polls `sql` (a count) on node n until it gives `expected`; false after 30 s.
bool awaitCount(int n, const QString& sql, qlonglong expected) {
    Connection c(onNode(n, {}));
    c.open();
    QElapsedTimer t;
    t.start();
    while (!t.hasExpired(30000)) {
        if (c.scalar({sql, {}}).toLongLong() == expected) return true;
        QThread::msleep(20);
    }
    return false;
}

// A statement of another session waits for a row lock on node n.
bool awaitLockWait(int n) {
    return awaitCount(
        n,
        QStringLiteral(
            "select count(*) > 0 from information_schema.innodb_trx where trx_state = 'LOCK WAIT'"),
        1);
}

QString nodeName(Connection& c) {
    return c.scalar({QStringLiteral("select @@wsrep_node_name"), {}}).toString();
}

int nodeNumber(Connection& c) {
    return nodeName(c).mid(4).toInt();  // "node2"
}

qlonglong status(int n, const char* name) {
    Connection c(onNode(n, {}));
    c.open();
    Statement st(c, QStringLiteral("show global status like '%1'").arg(QLatin1String(name)));
    st.execute({});
    return st.fetch() ? QString::fromLatin1(st.bytes(1).toByteArray()).toLongLong() : -1;
}

// Conflicts the cluster resolved by rolling a transaction back, on all nodes.
qlonglong conflicts() {
    qlonglong sum = 0;
    for (int n = 1; n <= 3; ++n)
        sum += status(n, "wsrep_local_cert_failures") + status(n, "wsrep_local_bf_aborts");
    return sum;
}

// Every node up and synced, the cluster whole again.
bool allSynced() {
    QElapsedTimer t;
    t.start();
    while (!t.hasExpired(120000)) {
        bool ok = true;
        for (int n = 1; n <= 3 && ok; ++n) {
            try {
                ok = status(n, "wsrep_local_state") == 4 && status(n, "wsrep_cluster_size") == 3;
            } catch (const DbError&) {
                ok = false;
            }
        }
        if (ok) return true;
        QThread::msleep(250);
    }
    return false;
}

// Every node has applied what the cluster committed before the call: a
// causal read (wsrep_sync_wait) on a node waits for that node to catch up,
// so a test's set-up on one node never runs ahead of a clean-up made on
// another.
bool allApplied(const QString& database) {
    for (int n = 1; n <= 3; ++n) {
        try {
            Connection c(onNode(n, database));
            c.open();
            c.execute({QStringLiteral("set session wsrep_sync_wait = 15"), {}});
            c.scalar({QStringLiteral("select count(*) from djmnl"), {}});
        } catch (const DbError& e) {
            qWarning("node %d: %s", n, qPrintable(e.message()));
            return false;
        }
    }
    return true;
}

// One headless client: its own connection and record list.
struct Client {
    Client(const ConnectionSettings& s, const QString& name) : conn(s), list(conn, "ctsb") {
        conn.open();
        list.setSql(QStringLiteral("select * from djmnl where zdys = :me or id = :shared"));
        list.setUpdateTable(QStringLiteral("djmnl"));
        list.setKeyField(QStringLiteral("id"));
        list.setParam(QStringLiteral("me"), name);
        list.setParam(QStringLiteral("shared"), 0);
        list.open();
        // Many write the same field of the shared row: one who meets
        // another's newer value there writes theirs again, knowing.
        list.setConflictResolver(
            [](const WriteConflict&) { return DataSet::ConflictAnswer::KeepMine; });
    }
    Connection conn;
    DataSet list;
};

// Posts the pending row, saving again after a failure as a user would;
// false when five saves failed. Each failure that reached the caller is counted.
bool postAgain(DataSet& list, int& errors, QStringList& texts) {
    for (int attempt = 0; attempt < 5; ++attempt) {
        try {
            list.post();
            return true;
        } catch (const DbError& e) {
            ++errors;
            texts << QStringLiteral("post ") + QString::number(e.code()) + u' ' + e.message();
            QThread::msleep(300);
        }
    }
    return false;
}

}  // namespace

class TestCluster : public QObject {
    Q_OBJECT
    std::unique_ptr<test::TestDatabases> m_dbs;
    int m_down = 0;  // the node a test killed or paused

    QString kvom() const { return m_dbs->names().kvom; }

private slots:
    void initTestCase() {
        if (nodePort(1) == 0)
            QSKIP("no cluster: scripts/dbserver cluster-start did not run (needs galera-4)");
        m_dbs = std::make_unique<test::TestDatabases>(QStringLiteral("cl"));
        QVERIFY(m_dbs->ok());
        QVERIFY(allSynced());
    }
    void init() {
        QVERIFY(allSynced());
        QVERIFY(proxySeesAllUp());
        QVERIFY(m_dbs->clear());
        QVERIFY(allApplied(kvom()));
    }
    // A node a test took down runs again (a paused one is let go on, a
    // killed one started: it rejoins), so that the next test has all three.
    void cleanup() {
        if (m_down == 0) return;
        const int n = m_down;
        m_down = 0;
        // A node let go on after its eviction still reports its old state
        // for a moment: stopped and started, it rejoins in a known way.
        QVERIFY(nodeAction(n, QStringLiteral("resume")));
        // A paused node that something continued is written down by the
        // keeper that stopped it again: shown, for what continued it.
        const QString pauseLog = QStringLiteral("node%1/pause.log").arg(n);
        const QString found = readFile(pauseLog).trimmed();
        if (!found.isEmpty()) {
            qInfo("node %d was found running while paused: %s", n, qPrintable(found));
            QFile::remove(clusterDir() + u'/' + pauseLog);
        }
        QVERIFY(nodeAction(n, QStringLiteral("stop")));
        QVERIFY(nodeAction(n, QStringLiteral("start")));
        QVERIFY(allSynced());
    }
    void cleanupTestCase() { m_dbs.reset(); }

    // Every table of the schema replicates, the ones without a key included:
    // a row written on one node is there on the others, and so are its
    // update and its delete.
    void schemaReplicates_data() {
        QTest::addColumn<QString>("db");  // dolq, jb, kvom, mervane
        QTest::addColumn<QString>("table");
        QTest::addColumn<QString>("column");
        QTest::newRow("dolq.yhm") << "dolq"
                                  << "yhm"
                                  << "xm";
        QTest::newRow("jb.cwbh, no key") << "jb"
                                         << "cwbh"
                                         << "byxm";
        QTest::newRow("kvom.djmnl") << "kvom"
                                    << "djmnl"
                                    << "hzxm";
        QTest::newRow("kvom.grxp, a BLOB") << "kvom"
                                           << "grxp"
                                           << "gzz_1";
        QTest::newRow("kvom.sj, no key") << "kvom"
                                         << "sj"
                                         << "bb_kvom";
        QTest::newRow("mervane.sj, no key") << "mervane"
                                            << "sj"
                                            << "wj_kvom";
    }
    void schemaReplicates() {
        QFETCH(QString, db);
        QFETCH(QString, table);
        QFETCH(QString, column);
        const QString database =
            db == QLatin1String("mervane") ? m_dbs->updateDatabase() : QStringLiteral("cl_") + db;
        Connection writer(onNode(1, database));
        writer.open();
        const bool number = column == QLatin1String("bb_kvom");
        const bool blob = column == QLatin1String("gzz_1") || column == QLatin1String("wj_kvom");
        const auto value = [&](int v) -> QVariant {
            if (number) return 1600 + v;
            if (blob) return QByteArray(3 * 1024 * 1024, char('a' + v));
            return QStringLiteral("王%1").arg(v);
        };
        const auto count = [&](int n, int v) {
            Connection reader(onNode(n, database));
            reader.open();
            return reader
                .scalar({QStringLiteral("select count(*) from %1 where %2 = :v").arg(table, column),
                         {{QStringLiteral("v"), value(v)}}})
                .toLongLong();
        };
        writer.execute({QStringLiteral("insert into %1 (%2) values (:v)").arg(table, column),
                        {{QStringLiteral("v"), value(1)}}});
        for (int n = 1; n <= 3; ++n) QCOMPARE(count(n, 1), 1);
        writer.execute({QStringLiteral("update %1 set %2 = :w where %2 = :v").arg(table, column),
                        {{QStringLiteral("v"), value(1)}, {QStringLiteral("w"), value(2)}}});
        for (int n = 1; n <= 3; ++n) {
            QCOMPARE(count(n, 1), 0);
            QCOMPARE(count(n, 2), 1);
        }
        writer.execute({QStringLiteral("delete from %1 where %2 = :v").arg(table, column),
                        {{QStringLiteral("v"), value(2)}}});
        for (int n = 1; n <= 3; ++n) QCOMPARE(count(n, 2), 0);
    }

    // Two clients on two nodes save the same row over and over at the same
    // moment: the cluster rolls one of each colliding pair back (1213), the
    // retry saves it, and no error reaches either client. Both end saved.
    // A list on one node read again after another node's insert, update,
    // move to another item and delete: read from what changed (the stamps
    // and the triggers' rows replicate), the same rows as a full read.
    void refreshSeesAnotherNodesChanges() {
        Connection writer(onNode(1, kvom()));
        writer.open();
        writer.execute(
            {QStringLiteral("insert into djmnl (id, hzzyh, sssj, ksmpy, ksmid) values "
                            "(1, 'A', '2025-03-01', 'dept', '100000'), (2, 'B', '2025-03-02', "
                            "'dept', '100000'), (3, 'C', '2025-03-03', 'dept', '100000')"),
             {}});
        QVERIFY(allApplied(kvom()));
        const QString scope = QStringLiteral("ksmpy = :ksmpy and ksmid = :ksmid");
        const Query view{QStringLiteral("select * from djmnl where ") + scope,
                         {{"ksmpy", "dept"}, {"ksmid", "100000"}}};
        const auto texts = [](const DataSet& ds) {
            QStringList out;
            for (int r = 0; r < ds.recordCount(); ++r)
                out << ds.value(r, ds.fieldIndex("hzzyh")).toString() + u' ' +
                           ds.value(r, ds.fieldIndex("hzxm")).toString();
            return out;
        };
        Connection reader(onNode(2, kvom()));
        reader.open();
        DataSet list(reader, "ctsb");
        list.setQuery(view);
        list.setUpdateTable("djmnl");
        list.setKeyField("id");
        list.setLocalOrder("sssj");
        list.setChangeTracking("xgsj", "djmnl_removed", scope);
        QCOMPARE(list.refresh(), DataSet::RefreshRead::Full);
        writer.execute({QStringLiteral("update djmnl set hzxm = 'changed' where id = 1"), {}});
        writer.execute({QStringLiteral("update djmnl set ksmid = '100001' where id = 2"), {}});
        writer.execute({QStringLiteral("delete from djmnl where id = 3"), {}});
        writer.execute({QStringLiteral("insert into djmnl (hzzyh, sssj, ksmpy, ksmid) values "
                                       "('D', '2025-03-04', 'dept', '100000')"),
                        {}});
        QCOMPARE(list.refresh(), DataSet::RefreshRead::Changes);
        QCOMPARE(texts(list), (QStringList{"A changed", "D "}));
        Connection third(onNode(3, kvom()));
        third.open();
        DataSet full(third, "full");
        full.setQuery(view);
        full.setLocalOrder("sssj");
        full.open();
        QCOMPARE(texts(list), texts(full));
    }

    void conflictingSavesOnTwoNodes() {
        {
            Connection c(onNode(1, kvom()));
            c.open();
            c.execute(
                {QStringLiteral("insert into djmnl (id, hzxm, sm) values (1, 'x', 'y')"), {}});
        }
        Client a(onNode(1, kvom()), QStringLiteral("A"));
        Client b(onNode(2, kvom()), QStringLiteral("B"));
        a.list.setParam(QStringLiteral("shared"), 1);
        b.list.setParam(QStringLiteral("shared"), 1);
        a.list.reopen();
        b.list.reopen();
        QCOMPARE(a.list.recordCount(), 1);
        QCOMPARE(b.list.recordCount(), 1);
        const qlonglong before = conflicts();
        // Rounds in batches until the cluster has had to resolve a collision:
        // on a loaded machine the two saves of a round may not overlap for
        // a while. Only a cluster that never conflicts reaches the bound.
        constexpr int kBatch = 150;
        constexpr int kMostBatches = 40;
        QStringList errorsA;
        QStringList errorsB;
        qlonglong seen = 0;
        int rounds = 0;
        for (int batch = 0; batch < kMostBatches && seen == 0; ++batch) {
            std::atomic<int> done{0};
            std::atomic<int> ready{0};
            const int first = rounds;
            const auto run = [&](Client& c, const QString& column, QStringList& errors) {
                for (int r = 0; r < kBatch; ++r) {
                    // Both start each round together.
                    ++ready;
                    while (ready.load() < 2 * (r + 1)) std::this_thread::yield();
                    try {
                        c.list.edit();
                        c.list.setValue(column, QStringLiteral("%1-%2").arg(column).arg(first + r));
                        c.list.post();
                    } catch (const DbError& e) {
                        errors << e.message();
                        c.list.cancel();
                    }
                }
                ++done;
            };
            std::thread ta([&] { run(a, QStringLiteral("hzxm"), errorsA); });
            std::thread tb([&] { run(b, QStringLiteral("sm"), errorsB); });
            ta.join();
            tb.join();
            QCOMPARE(done.load(), 2);
            rounds += kBatch;
            seen = conflicts() - before;
        }
        QVERIFY2(errorsA.isEmpty(), qPrintable(errorsA.join(u'\n')));
        QVERIFY2(errorsB.isEmpty(), qPrintable(errorsB.join(u'\n')));
        qInfo("conflicts resolved by the cluster: %lld in %d rounds", seen, rounds);
        QVERIFY2(seen > 0, "no conflict arose: the test proved nothing");
        Connection check(onNode(3, kvom()));
        check.open();
        QCOMPARE(check.scalar({QStringLiteral("select concat(hzxm, ',', sm) from djmnl"), {}})
                     .toString(),
                 QStringLiteral("hzxm-%1,sm-%1").arg(rounds - 1));
    }

    // Two clients on two nodes change the same field of one record: the
    // second is asked, whether its node has applied the first one's write
    // yet or the cluster only finds the collision when it certifies the
    // second; each answer does what it says. Another field merges.
    void sameFieldOnTwoNodesIsAsked_data() {
        QTest::addColumn<int>("answer");      // a DataSet::ConflictAnswer
        QTest::addColumn<QString>("column");  // what the second client changes
        QTest::addColumn<int>("asked");
        QTest::addColumn<QString>("expected");  // hzxm,sm on node 3 afterwards
        using A = DataSet::ConflictAnswer;
        QTest::newRow("keep mine") << int(A::KeepMine) << "hzxm" << 1 << "B,y";
        QTest::newRow("take theirs") << int(A::TakeTheirs) << "hzxm" << 1 << "A,y";
        QTest::newRow("cancel") << int(A::Cancel) << "hzxm" << 1 << "A,y";
        QTest::newRow("another field merges") << int(A::Cancel) << "sm" << 0 << "A,B";
    }
    void sameFieldOnTwoNodesIsAsked() {
        QFETCH(int, answer);
        QFETCH(QString, column);
        QFETCH(int, asked);
        QFETCH(QString, expected);
        {
            Connection c(onNode(1, kvom()));
            c.open();
            c.execute(
                {QStringLiteral("insert into djmnl (id, hzxm, sm) values (1, 'x', 'y')"), {}});
        }
        QVERIFY(allApplied(kvom()));
        Client a(onNode(1, kvom()), QStringLiteral("A"));
        Client b(onNode(2, kvom()), QStringLiteral("B"));
        a.list.setParam(QStringLiteral("shared"), 1);
        b.list.setParam(QStringLiteral("shared"), 1);
        a.list.reopen();
        b.list.reopen();
        QCOMPARE(b.list.text(QStringLiteral("hzxm")), QStringLiteral("x"));
        int questions = 0;
        QStringList theirs;
        b.list.setConflictResolver([&](const WriteConflict& c) {
            ++questions;
            for (const FieldConflict& f : c.fields()) theirs << f.theirs.toString();
            return DataSet::ConflictAnswer(answer);
        });
        a.list.setValue(QStringLiteral("hzxm"), QStringLiteral("A"));
        a.list.post();
        // No wait for node 2 to apply it: B posts at once.
        b.list.setValue(column, QStringLiteral("B"));
        if (DataSet::ConflictAnswer(answer) == DataSet::ConflictAnswer::Cancel && asked > 0) {
            QVERIFY_THROWS_EXCEPTION(common::Declined, b.list.post());
            QVERIFY(b.list.isEditing());
        } else {
            b.list.post();
            QVERIFY(!b.list.isEditing());
        }
        QCOMPARE(questions, asked);
        if (asked > 0) QCOMPARE(theirs, QStringList{QStringLiteral("A")});
        QVERIFY(allApplied(kvom()));
        Connection check(onNode(3, kvom()));
        check.open();
        QCOMPARE(check.scalar({QStringLiteral("select concat(hzxm, ',', sm) from djmnl"), {}})
                     .toString(),
                 expected);
    }

    // Several clients work (inserts, edits of a shared row, deletes, reopens)
    // while the node they use is killed with -9: the ones through haproxy and
    // the ones with the nodes as further servers go on on another node, their
    // lists stay open, and every saved record exists once, every deleted one
    // is gone. Run with each way of reaching the cluster.
    void clientsGoOnAfterANodeIsKilled_data() {
        QTest::addColumn<bool>("proxied");
        QTest::newRow("through haproxy") << true;
        QTest::newRow("further servers") << false;
    }
    void clientsGoOnAfterANodeIsKilled() {
        QFETCH(bool, proxied);
        try {
            killANodeUnderClients(proxied);
        } catch (const DbError& e) {
            const QString pid = readFile(QStringLiteral("haproxy.pid")).trimmed();
            const bool alive = !pid.isEmpty() && QFile::exists(QStringLiteral("/proc/") + pid);
            QFAIL(qPrintable(QStringLiteral("%1: %2 (haproxy %3)")
                                 .arg(m_step, e.message().split(u'\n').join(u' '),
                                      alive ? QStringLiteral("runs") : QStringLiteral("gone"))));
        }
    }

    // A planned stop of the node the clients use (a clean shutdown, as for
    // maintenance): statements the stopping node refused before running
    // them go to the next node, so no error at all reaches a user.
    void clientsSeeNoErrorWhenTheirNodeStops_data() {
        QTest::addColumn<bool>("proxied");
        QTest::newRow("through haproxy") << true;
        QTest::newRow("further servers") << false;
    }
    void clientsSeeNoErrorWhenTheirNodeStops() {
        QFETCH(bool, proxied);
        try {
            killANodeUnderClients(proxied, QStringLiteral("stop"));
        } catch (const DbError& e) {
            QFAIL(qPrintable(m_step + QStringLiteral(": ") + e.message()));
        }
        if (QTest::currentTestFailed()) return;
        QVERIFY2(m_errorsShown == 0, qPrintable(m_errorTexts.join(QStringLiteral(" | "))));
    }

private:
    QString m_step;  // what the test of the killed node was doing
    int m_errorsShown = 0;
    QStringList m_errorTexts;

    void killANodeUnderClients(bool proxied, const QString& action = QStringLiteral("kill")) {
        m_step = QStringLiteral("set-up");
        if (proxied && proxyPort() == 0) QSKIP("haproxy is not installed");
        {
            Connection c(onNode(1, kvom()));
            c.open();
            c.execute({QStringLiteral("insert into djmnl (id, hzxm) values (1, 'shared')"), {}});
        }
        constexpr int kClients = 6;
        const ConnectionSettings settings =
            proxied ? TestServer::settings(kvom()) : onNodes(1, kvom());
        std::vector<std::unique_ptr<Client>> clients;
        for (int i = 0; i < kClients; ++i) {
            clients.push_back(std::make_unique<Client>(settings, QStringLiteral("c%1").arg(i)));
            clients.back()->list.setParam(QStringLiteral("shared"), 1);
            clients.back()->list.reopen();
        }
        m_step = QStringLiteral("clients started");
        const int victim = nodeNumber(clients.front()->conn);
        QElapsedTimer sinceKill;
        std::atomic<bool> killed{false};
        std::atomic<bool> stop{false};
        struct Outcome {
            QSet<QString> saved;
            QSet<QString> deleted;
            QSet<QString> uncertain;  // deletes whose outcome the client could not know
            int errors = 0;           // reached the caller, saved again afterwards
            int unsaved = 0;          // given up after five saves
            int afterKill = 0;        // operations that worked after the kill
            qint64 firstAfterKillMs = -1;
            bool listOpen = true;  // at the end
            QStringList texts;
        };
        std::vector<Outcome> outcome(kClients);
        const auto work = [&](int i) {
            Client& c = *clients[size_t(i)];
            Outcome& o = outcome[size_t(i)];
            for (int op = 0; !stop; ++op) {
                const QString tag = QStringLiteral("c%1-%2").arg(i).arg(op);
                try {
                    if (op % 10 == 9) {
                        c.list.reopen();
                    } else if (op % 5 == 4) {
                        // Edit the shared row, found by key in the list.
                        for (int r = 0; r < c.list.recordCount(); ++r) {
                            if (c.list.value(r, 0).toLongLong() != 1) continue;
                            c.list.moveTo(r);
                            c.list.edit();
                            c.list.setValue(QStringLiteral("sm"), tag);
                            if (!postAgain(c.list, o.errors, o.texts)) {
                                ++o.unsaved;
                                c.list.cancel();
                            }
                            break;
                        }
                    } else if (op % 7 == 6 && c.list.recordCount() > 2) {
                        // Delete the client's newest own record.
                        c.list.moveTo(c.list.recordCount() - 1);
                        const QString name = c.list.value(QStringLiteral("hzxm")).toString();
                        if (name.startsWith(u'c')) {
                            try {
                                c.list.remove();
                            } catch (const DbError& e) {
                                // Its reply lost, the delete may or may not have run.
                                if (e.isConnectionLost()) o.uncertain.insert(name);
                                throw;
                            }
                            o.deleted.insert(name);
                        }
                    } else {
                        c.list.append();
                        c.list.setValue(QStringLiteral("hzxm"), tag);
                        c.list.setValue(QStringLiteral("zdys"), QStringLiteral("c%1").arg(i));
                        if (postAgain(c.list, o.errors, o.texts)) {
                            o.saved.insert(tag);
                        } else {
                            ++o.unsaved;
                            c.list.cancel();
                        }
                    }
                    if (killed && o.afterKill++ == 0) o.firstAfterKillMs = sinceKill.elapsed();
                } catch (const DbError& e) {
                    // A reopen or a delete that failed: shown, and the next action goes on.
                    ++o.errors;
                    o.texts << QStringLiteral("other ") + QString::number(e.code()) + u' ' +
                                   e.message();
                    QThread::msleep(300);
                }
            }
            o.listOpen = c.list.isActive();
        };
        std::vector<std::thread> threads;
        threads.reserve(kClients);
        for (int i = 0; i < kClients; ++i) threads.emplace_back(work, i);
        QThread::msleep(3000);
        m_down = victim;
        const bool killOk = nodeAction(victim, action);
        sinceKill.start();
        killed = true;
        QThread::msleep(9000);
        stop = true;
        for (auto& t : threads) t.join();
        QVERIFY(killOk);
        m_step = QStringLiteral("check after the kill");

        Connection check(proxied ? TestServer::settings(kvom()) : onNodes(victim % 3 + 1, kvom()));
        check.open();
        QVERIFY(nodeNumber(check) != victim);
        std::map<QString, int> stored;
        const auto times = [&stored](const QString& tag) {
            const auto it = stored.find(tag);
            return it == stored.end() ? 0 : it->second;
        };
        {
            Statement st(check, QStringLiteral("select hzxm from djmnl where id <> 1"));
            st.execute({});
            while (st.fetch()) ++stored[QString::fromLatin1(st.bytes(0).toByteArray())];
        }
        int errors = 0;
        qint64 stall = 0;
        for (const Outcome& o : outcome) {
            errors += o.errors;
            stall = std::max(stall, o.firstAfterKillMs);
            for (const QString& t : o.texts) qInfo("  %s", qPrintable(t.split(u'\n').join(u' ')));
        }
        m_errorsShown = errors;
        m_errorTexts.clear();
        for (const Outcome& o : outcome) m_errorTexts += o.texts;
        qInfo(
            "%s: node %d %s; %d errors reached the callers (each saved again), %zu records, "
            "longest stall after the kill %lld ms",
            proxied ? "haproxy" : "further servers", victim, qPrintable(action), errors,
            stored.size(), stall);
        for (int i = 0; i < kClients; ++i) {
            const Outcome& o = outcome[size_t(i)];
            QVERIFY2(o.listOpen, qPrintable(QStringLiteral("client %1: list closed").arg(i)));
            QVERIFY2(o.afterKill > 0, qPrintable(QStringLiteral("client %1 stalled").arg(i)));
            QCOMPARE(o.unsaved, 0);
            for (const QString& tag : o.saved) {
                if (o.uncertain.contains(tag)) {
                    QVERIFY(times(tag) <= 1);
                    continue;
                }
                const int expected = o.deleted.contains(tag) ? 0 : 1;
                QVERIFY2(times(tag) == expected,
                         qPrintable(QStringLiteral("%1 stored %2 times").arg(tag).arg(times(tag))));
            }
        }
        for (const auto& [tag, n] : stored)
            QVERIFY2(n == 1, qPrintable(QStringLiteral("%1 stored %2 times").arg(tag).arg(n)));
    }

private slots:
    // A node that hangs (SIGSTOP) rather than dies: the client's next
    // statement gives up on it within seconds (read timeout, or haproxy
    // closing the session of a node whose checks fail) and runs on another
    // node.
    void hangingNodeIsNoticedWithinSeconds_data() {
        QTest::addColumn<bool>("proxied");
        QTest::newRow("through haproxy") << true;
        QTest::newRow("further servers") << false;
    }
    void hangingNodeIsNoticedWithinSeconds() {
        QFETCH(bool, proxied);
        if (proxied && proxyPort() == 0) QSKIP("haproxy is not installed");
        const ConnectionSettings settings =
            proxied ? TestServer::settings(kvom()) : onNodes(2, kvom());
        Client c(settings, QStringLiteral("h"));
        const int hung = nodeNumber(c.conn);
        m_down = hung;
        QVERIFY(nodeAction(hung, QStringLiteral("pause")));
        QElapsedTimer t;
        t.start();
        int failures = 0;
        bool saved = false;
        while (!saved && !t.hasExpired(60000)) {
            c.list.append();
            c.list.setValue(QStringLiteral("hzxm"), QStringLiteral("after the hang"));
            c.list.setValue(QStringLiteral("zdys"), QStringLiteral("h"));
            int errors = 0;
            QStringList texts;
            saved = postAgain(c.list, errors, texts);
            failures += errors;
            if (!saved) c.list.cancel();
        }
        const qint64 took = t.elapsed();
        const int now = nodeNumber(c.conn);
        QVERIFY(saved);
        if (now == hung) {
            // The processes behind the hung node, for whoever reads the failure.
            QFAIL(qPrintable(QStringLiteral("saved on the hung node %1 after %2 ms, %3 errors; %4")
                                 .arg(hung)
                                 .arg(took)
                                 .arg(failures)
                                 .arg(nodeProcesses(hung))));
        }
        qInfo("%s: saved on node %d %lld ms after node %d hung, %d errors shown",
              proxied ? "haproxy" : "further servers", now, took, hung, failures);
        // Within seconds: the read timeout (10 s) plus the cluster's own
        // reconfiguration, not the minute a default timeout would take.
        QVERIFY2(took < 30000, qPrintable(QString::number(took)));
        Connection check(onNode(now, kvom()));
        check.open();
        QCOMPARE(check
                     .scalar({QStringLiteral("select count(*) from djmnl where hzxm = "
                                             "'after the hang'"),
                              {}})
                     .toLongLong(),
                 1);
    }

    // Fifty clients spread over the three nodes save five shared rows as fast
    // as they can: the certification conflicts this makes are tried again
    // (with growing, jittered pauses) until they pass, none reaches a caller.
    void conflictsOnSharedRowsNeverReachTheCaller() {
        constexpr int kRows = 5;
        constexpr int kClients = 50;
        constexpr int kSaves = 300;  // per client
        {
            Connection c(onNode(1, kvom()));
            c.open();
            for (int r = 1; r <= kRows; ++r)
                c.execute({QStringLiteral("insert into djmnl (id, hzxm) values (:id, 'shared')"),
                           {{QStringLiteral("id"), r}}});
        }
        QVERIFY(allApplied(kvom()));
        const qlonglong conflictsBefore = conflicts();
        std::mutex lock;
        QStringList shown;
        std::atomic<int> saved{0};
        // Opened and closed here: the pool of closed handles is this thread's.
        std::vector<std::unique_ptr<Connection>> connections;
        for (int i = 0; i < kClients; ++i) {
            connections.push_back(std::make_unique<Connection>(onNodes(i % 3 + 1, kvom())));
            connections.back()->open();
        }
        const auto work = [&](int i) {
            try {
                Connection& c = *connections[size_t(i)];
                for (int k = 0; k < kSaves; ++k) {
                    try {
                        c.execute({QStringLiteral("update djmnl set sm = :sm where id = :id"),
                                   {{QStringLiteral("sm"), QStringLiteral("c%1-%2").arg(i).arg(k)},
                                    {QStringLiteral("id"), (i + k) % kRows + 1}}});
                        ++saved;
                    } catch (const DbError& e) {
                        const std::lock_guard<std::mutex> g(lock);
                        shown << QString::number(e.code()) + u' ' + e.message();
                    }
                }
            } catch (...) {
                const std::lock_guard<std::mutex> g(lock);
                shown << QStringLiteral("client %1 ended by an exception").arg(i);
            }
        };
        std::vector<std::thread> threads;
        threads.reserve(kClients);
        for (int i = 0; i < kClients; ++i) threads.emplace_back(work, i);
        for (auto& t : threads) t.join();
        connections.clear();
        const qlonglong resolved = conflicts() - conflictsBefore;
        qInfo("%d saves, %lld conflicts resolved by the cluster, %lld further tries, %lld shown",
              saved.load(), resolved, qlonglong(Statement::retryCount()), qlonglong(shown.size()));
        // The load made conflicts, or the test proves nothing.
        QVERIFY(resolved > 0);
        QVERIFY2(shown.isEmpty(), qPrintable(shown.mid(0, 5).join(QStringLiteral(" | "))));
        QCOMPARE(saved.load(), kClients * kSaves);
    }

    // With the nodes as further servers and a read timeout of a minute, a
    // client whose node hangs moves on long before that timeout, because a
    // second connection finds the node silent; a statement that runs long
    // on a node that answers is left to finish.
    void hungNodeIsLeftBeforeTheReadTimeout() {
        ConnectionSettings settings = onNodes(2, kvom());
        settings.readTimeoutSec = 60;
        settings.writeTimeoutSec = 60;
        Client c(settings, QStringLiteral("h"));
        const quint64 cutBefore = ServerWait::cutCount();
        QCOMPARE(c.conn.scalar({QStringLiteral("select sleep(4)"), {}}).toLongLong(), 0);
        QCOMPARE(ServerWait::cutCount(), cutBefore);
        const int hung = nodeNumber(c.conn);
        m_down = hung;
        QVERIFY(nodeAction(hung, QStringLiteral("pause")));
        QElapsedTimer t;
        t.start();
        bool saved = false;
        while (!saved && !t.hasExpired(120000)) {
            c.list.append();
            c.list.setValue(QStringLiteral("hzxm"), QStringLiteral("after the hang"));
            c.list.setValue(QStringLiteral("zdys"), QStringLiteral("h"));
            int errors = 0;
            QStringList texts;
            saved = postAgain(c.list, errors, texts);
            if (!saved) c.list.cancel();
        }
        const qint64 took = t.elapsed();
        QVERIFY(saved);
        const int now = nodeNumber(c.conn);
        QVERIFY(now != hung);
        qInfo("saved on node %d %lld ms after node %d hung", now, took, hung);
        // Far below the minute of the read timeout (a generous bound).
        QVERIFY2(took < 30000, qPrintable(QString::number(took)));
        QVERIFY(ServerWait::cutCount() > cutBefore);
    }

    // haproxy dies while a save or a delete waits for its row (another
    // session holds it), so that the statement commits after the client has
    // lost its reply. The client finds out on the server it moves to: no
    // error, and the change written once.
    void lostReplyOfASaveIsSettled_data() {
        QTest::addColumn<bool>("remove");
        QTest::newRow("save") << false;
        QTest::newRow("delete") << true;
    }
    void lostReplyOfASaveIsSettled() {
        QFETCH(bool, remove);
        if (proxyPort() == 0) QSKIP("haproxy is not installed");
        ProxyBack proxy;
        // As the README's deployment has it: haproxy, then the nodes.
        ConnectionSettings settings = TestServer::settings(kvom());
        settings.lockWaitTimeoutSec = 20;
        int behind = 0;
        {
            // The row is made on the node haproxy sends the client to.
            Connection probe(settings);
            probe.open();
            behind = nodeNumber(probe);
            probe.execute(
                {QStringLiteral("insert into djmnl (id, hzxm, sm) values (1, 'shared', 'before')"),
                 {}});
        }
        for (int n = 1; n <= 3; ++n)
            settings.moreServers.append({QStringLiteral("127.0.0.1"), nodePort(n)});
        Client c(settings, QStringLiteral("lr"));
        c.list.setParam(QStringLiteral("shared"), 1);
        c.list.reopen();
        QCOMPARE(c.list.recordCount(), 1);
        QCOMPARE(nodeNumber(c.conn), behind);
        Connection blocker(onNode(behind, kvom()));
        blocker.open();
        auto hold = std::make_unique<Transaction>(blocker);
        QCOMPARE(
            blocker.scalar({QStringLiteral("select id from djmnl where id = 1 for update"), {}})
                .toLongLong(),
            1);
        QString failure;
        std::thread t([&] {
            try {
                if (remove) {
                    c.list.remove();
                } else {
                    c.list.edit();
                    c.list.setValue(QStringLiteral("sm"), QStringLiteral("after"));
                    c.list.post();
                }
            } catch (const DbError& e) {
                failure = e.message();
            }
        });
        const bool waited = awaitLockWait(behind);
        const bool killed = proxy.kill();
        hold.reset();  // the waiting statement commits; its reply has nowhere to go
        t.join();
        QVERIFY(waited);
        QVERIFY(killed);
        QVERIFY2(failure.isEmpty(), qPrintable(failure));
        QVERIFY(allApplied(kvom()));
        Connection check(onNode(behind % 3 + 1, kvom()));
        check.open();
        if (remove) {
            QCOMPARE(check.scalar({QStringLiteral("select count(*) from djmnl"), {}}).toLongLong(),
                     0);
            QCOMPARE(c.list.recordCount(), 0);
        } else {
            QCOMPARE(
                check.scalar({QStringLiteral("select sm from djmnl where id = 1"), {}}).toString(),
                QStringLiteral("after"));
            QVERIFY(!c.list.isEditing());
        }
    }

    // An insert waits on its node (another session holds the end of the
    // table) when haproxy dies; the client moves to another node and cannot
    // tell whether it will commit. Found again by the token it was sent
    // with, it is stored once, even though the old node lets it go on later.
    void lostInsertIsFoundByItsTokenOnAnotherNode() {
        if (proxyPort() == 0) QSKIP("haproxy is not installed");
        ProxyBack proxy;
        ConnectionSettings settings = TestServer::settings(kvom());
        settings.lockWaitTimeoutSec = 20;
        int behind = 0;
        {
            Connection probe(settings);
            probe.open();
            behind = nodeNumber(probe);
        }
        for (int n = 1; n <= 3; ++n) {
            if (n != behind)
                settings.moreServers.append({QStringLiteral("127.0.0.1"), nodePort(n)});
        }
        Client c(settings, QStringLiteral("ti"));
        QCOMPARE(nodeNumber(c.conn), behind);
        Connection blocker(onNode(behind, kvom()));
        blocker.open();
        auto hold = std::make_unique<Transaction>(blocker);
        blocker.scalar({QStringLiteral("select count(*) from djmnl for update"), {}});
        int errors = 0;
        QStringList texts;
        bool saved = false;
        std::thread t([&] {
            c.list.append();
            c.list.setValue(QStringLiteral("hzxm"), QStringLiteral("lost insert"));
            c.list.setValue(QStringLiteral("zdys"), QStringLiteral("ti"));
            saved = postAgain(c.list, errors, texts);
        });
        const bool waited = awaitLockWait(behind);
        const bool killed = proxy.kill();
        t.join();
        const int moved = nodeNumber(c.conn);
        hold.reset();  // the old node lets the lost insert go on now
        QVERIFY(waited);
        QVERIFY(killed);
        QVERIFY(saved);
        QVERIFY(moved != behind);
        // The lost insert has ended on the old node, one way or the other.
        QVERIFY(awaitCount(behind,
                           QStringLiteral("select count(*) from information_schema.processlist "
                                          "where info like 'INSERT INTO%djmnl%'"),
                           0));
        QVERIFY(allApplied(kvom()));
        for (int n = 1; n <= 3; ++n) {
            Connection check(onNode(n, kvom()));
            check.open();
            QCOMPARE(check
                         .scalar({QStringLiteral(
                                      "select count(*) from djmnl where hzxm = 'lost insert'"),
                                  {}})
                         .toLongLong(),
                     1);
        }
        QVERIFY2(errors == 0, qPrintable(texts.join(QStringLiteral(" | "))));
        QCOMPARE(
            c.list.value(QStringLiteral("id")),
            c.conn.scalar({QStringLiteral("select id from djmnl where hzxm = 'lost insert'"), {}}));
    }

    // A paused node answers no one: what is stopped is the server listening
    // on its port, also when its pid file names another process (a server
    // that ended without removing it leaves its pid to whatever comes next),
    // and that other process is left running.
    void pausedNodeAnswersNoOne_data() {
        QTest::addColumn<bool>("stalePidFile");
        QTest::newRow("pid file of the server") << false;
        QTest::newRow("pid file naming another process") << true;
    }
    void pausedNodeAnswersNoOne() {
        QFETCH(bool, stalePidFile);
        constexpr int kNode = 3;
        QProcess other;
        if (stalePidFile) {
            other.start(QStringLiteral("sleep"), {QStringLiteral("600")});
            QVERIFY(other.waitForStarted());
            QFile pidFile(clusterDir() + QStringLiteral("/node%1/mysqld.pid").arg(kNode));
            QVERIFY(pidFile.open(QIODevice::WriteOnly | QIODevice::Truncate));
            pidFile.write(QByteArray::number(other.processId()) + '\n');
        }
        m_down = kNode;
        QVERIFY(nodeAction(kNode, QStringLiteral("pause")));
        ConnectionSettings s = onNode(kNode, kvom());
        s.connectTimeoutSec = 3;
        s.readTimeoutSec = 3;
        s.writeTimeoutSec = 3;
        bool answered = false;
        try {
            Connection c(s);
            c.open();
            answered = c.scalar({QStringLiteral("select 1"), {}}).toInt() == 1;
        } catch (const DbError&) {
            answered = false;
        }
        QVERIFY2(!answered, qPrintable(nodeProcesses(kNode)));
        if (stalePidFile) {
            const QString state = describeProcess(QString::number(other.processId()));
            QVERIFY2(!state.contains(QLatin1String("State: T")), qPrintable(state));
            other.kill();
            QVERIFY(other.waitForFinished(30000));
        }
    }

    // The demo data on the cluster: ids step by the cluster's increment, and
    // every dictionary and record points at an item that exists.
    void demoDataOnTheCluster() {
        tools::DemoOptions o;
        o.names = m_dbs->names();
        o.updateDatabase = m_dbs->updateDatabase();
        o.port = TestServer::port();
        o.optionFile = TestServer::optionFile();
        o.records = 300;
        o.attachments = 2;
        tools::generateDemoData(o, [](const QString&) {});
        Connection c(onNode(3, kvom()));
        c.open();
        const auto count = [&c](const QString& sql) { return c.scalar({sql, {}}).toLongLong(); };
        QVERIFY(count(QStringLiteral("select @@auto_increment_increment")) == 3);
        QCOMPARE(count(QStringLiteral("select count(*) from ccnb")), 3);
        QCOMPARE(count(QStringLiteral("select count(*) from djmnl")), 300);
        for (const char* t : {"blzdm", "lczdm", "shcz", "djmnl"}) {
            const QString table = QString::fromLatin1(t);
            QVERIFY2(count(QStringLiteral("select count(*) from %1").arg(table)) > 0, t);
            QCOMPARE(count(QStringLiteral("select count(*) from %1 x where not exists (select 1 "
                                          "from ccnb i where i.id = x.ksmid and i.ksmpy = x.ksmpy)")
                               .arg(table)),
                     0);
        }
        QCOMPARE(count(QStringLiteral("select count(*) from djmnl d where sfdc and not exists "
                                      "(select 1 from djmnl p where p.id = d.id_pr)")),
                 0);
    }
};

QTEST_MAIN(TestCluster)
#include "tst_cluster.moc"
