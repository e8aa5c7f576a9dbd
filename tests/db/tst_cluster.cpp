// The data layer against a three-node Galera cluster on loopback (the
// db_cluster fixture: scripts/dbserver cluster-start, haproxy in front when
// installed). OSVIKA_TEST_DB_DIR names the cluster's folder, so the test
// support's option file and SQL runner go through haproxy (or node 1).

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QSet>
#include <QTest>
#include <atomic>
#include <map>
#include <mutex>
#include <thread>

#include "common/Error.h"
#include "db/Connection.h"
#include "db/DataSet.h"
#include "db/DbError.h"
#include "db/Statement.h"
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
    return true;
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
            // What the process recorded for the hung node is doing, for
            // whoever reads the failure.
            const QString pid = readFile(QStringLiteral("node%1/mysqld.pid").arg(hung)).trimmed();
            QFile status(QStringLiteral("/proc/%1/status").arg(pid));
            const QString state = status.open(QIODevice::ReadOnly)
                                      ? QString::fromLatin1(status.readAll()).section(u'\n', 2, 2)
                                      : QStringLiteral("no such process");
            QFAIL(qPrintable(QStringLiteral("saved on the hung node %1 after %2 ms, %3 errors; "
                                            "its pid %4: %5")
                                 .arg(hung)
                                 .arg(took)
                                 .arg(failures)
                                 .arg(pid, state)));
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
