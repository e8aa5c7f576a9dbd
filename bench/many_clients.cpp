// Many headless clients at once over the data layer: each has its own
// connection and record list and inserts records, edits rows that all share,
// deletes its own records and reads its list again, for a fixed time. Prints
// operations per second, p50/p99 per operation, the conflicts the servers
// resolved, the data layer's retries, the shared edits that met another
// client's newer value (answered: write again), the errors that reached the
// caller by kind, the longest stall of a client after an optional node kill,
// and checks that every saved record exists once and every deleted one is
// gone.
//
//   bench_many_clients --option-file F --database D --server H:P [--server H:P ...]
//                      --clients N --seconds S [--spread] [--kill-after-ms T --kill CMD]
//                      [--full-reopen] [--preload N]
//
// --spread puts client i on server i mod count (the others as its further
// servers); without it every client has the servers in the given order.
// A list is read again by DataSet::refresh() (only what changed since its
// last read); --full-reopen reads it in full every time, as reopen() does.
// --preload gives each client's list N records written a day before, as a
// department's list holds.

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QRandomGenerator>
#include <QSet>
#include <QThread>
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "db/Connection.h"
#include "db/DataSet.h"
#include "db/DbError.h"
#include "db/Statement.h"

using namespace osvika;
using namespace osvika::db;

namespace {

// Rows that every client sees and edits. The fewer there are, the more often two clients post to
// the same row.
constexpr int kSharedRows = 5;

// OpCount comes last so that it equals the number of operations and can size the arrays indexed by
// Op. A new operation goes before it.
enum Op { Insert, Edit, Delete, Reopen, OpCount };
// Indexed by Op, so the order here must follow the enum.
const char* const kOpNames[OpCount] = {"insert", "edit shared", "delete", "reopen"};

struct ClientResult {
    std::vector<double> ms[OpCount];
    QSet<QString> saved;
    QSet<QString> deleted;
    QSet<QString> uncertain;  // a delete whose reply was lost
    std::map<QString, int> errors;
    int overwrites = 0;       // shared edits that met another client's newer value
    qint64 lastOkMs = 0;      // since the start
    qint64 longestGapMs = 0;  // between two successful operations, around the kill
    bool listOpen = true;
};

// Groups errors for counting. A lost connection is tested first, so it forms one kind whatever its
// code. Errors without a server code use the first line of their message, and the rest go by code
// alone, so texts that differ only in detail fall together.
QString kindOf(const DbError& e) {
    if (e.isConnectionLost()) return QStringLiteral("connection lost");
    if (e.code() == 0) return e.message().split(u'\n').first();
    return QStringLiteral("server error %1").arg(e.code());
}

// Takes a copy because it sorts. With 10 values, p 0.5 gives index 5, the sixth smallest, and p
// 0.99 gives 9.9, cut to index 9, the largest. The min keeps p = 1 inside the vector, and an empty
// input gives 0.
double percentile(std::vector<double> v, double p) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, size_t(p * double(v.size())))];
}

// The sum of the status counters on each server that answers, by server.
std::map<int, qlonglong> statusSums(const QList<ServerAddress>& servers,
                                    const ConnectionSettings& base, const QStringList& names) {
    std::map<int, qlonglong> sums;
    for (int i = 0; i < servers.size(); ++i) {
        const ServerAddress& a = servers[i];
        qlonglong sum = 0;
        // The list of further servers is emptied so that the connection has only this server to go
        // to. Otherwise another node's counters could be booked under this index.
        ConnectionSettings s = base;
        s.host = a.host;
        s.port = a.port;
        s.moreServers.clear();
        try {
            Connection c(s);
            c.open();
            for (const QString& n : names) {
                Statement st(c, QStringLiteral("show global status like '%1'").arg(n));
                st.execute({});
                // The reply is a name and its value, so column 1 holds the number. A name the
                // server doesn't know gives no row and adds nothing.
                if (st.fetch()) sum += QString::fromLatin1(st.bytes(1).toByteArray()).toLongLong();
            }
            // Stored only once all names are read, so a server that fails halfway has no entry
            // rather than a partial sum.
            sums[i] = sum;
        } catch (const DbError&) {
            // A node that is down has nothing to tell.
        }
    }
    return sums;
}

// Growth of the counters on the servers that answered both times.
qlonglong growth(const std::map<int, qlonglong>& before, const std::map<int, qlonglong>& after) {
    qlonglong sum = 0;
    for (const auto& [i, v] : after) {
        const auto it = before.find(i);
        // With {0: 5, 1: 7} before and {0: 9} after, the result is 4. Server 1 went down in
        // between and is left out.
        if (it != before.end()) sum += v - it->second;
    }
    return sum;
}

}  // namespace

int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    QCommandLineParser p;
    p.addHelpOption();
    p.addOption({"option-file", "MySQL option file.", "file"});
    p.addOption({"database", "The kvom database.", "name"});
    p.addOption({"server", "host:port, repeatable.", "address"});
    p.addOption({"clients", "Number of clients.", "n", "10"});
    p.addOption({"seconds", "Run time.", "s", "10"});
    p.addOption({"spread", "Client i starts on server i mod count."});
    p.addOption({"kill-after-ms", "Run --kill after this time.", "ms", "0"});
    p.addOption({"kill", "Shell command that kills a node.", "cmd"});
    p.addOption({"label", "Printed with the results.", "text", "run"});
    p.addOption({"full-reopen", "Read the list in full every time."});
    p.addOption({"preload", "Records in each list before the start.", "n", "0"});
    p.process(app);

    QList<ServerAddress> servers;
    for (const QString& a : p.values("server")) {
        const auto port = parsePort(a.section(u':', 1));
        if (!port) {
            std::fprintf(stderr, "bad --server %s\n", qPrintable(a));
            return 2;
        }
        servers.append({a.section(u':', 0, 0), *port});
    }
    if (servers.isEmpty()) {
        std::fprintf(stderr, "no --server\n");
        return 2;
    }
    const int clients = p.value("clients").toInt();
    const int seconds = p.value("seconds").toInt();
    const int killAfter = p.value("kill-after-ms").toInt();
    ConnectionSettings base;
    base.optionFile = p.value("option-file");
    base.database = p.value("database");
    const auto settingsFor = [&](int i) {
        ConnectionSettings s = base;
        const int first = p.isSet("spread") ? i % int(servers.size()) : 0;
        s.host = servers[first].host;
        s.port = servers[first].port;
        for (int k = 1; k < servers.size(); ++k)
            s.moreServers.append(servers[(first + k) % int(servers.size())]);
        return s;
    };

    // A fresh table with the shared rows.
    {
        Connection c(settingsFor(0));
        c.open();
        c.execute({QStringLiteral("delete from djmnl"), {}});
        c.execute({QStringLiteral("delete from djmnl_removed"), {}});
        for (int r = 0; r < kSharedRows; ++r)
            c.execute(
                {QStringLiteral("insert into djmnl (hzxm, zdys, ksmpy, ksmid) values ('shared', "
                                "'all', 'all', '100000')"),
                 {}});
    }
    if (const int preload = p.value("preload").toInt(); preload > 0) {
        Connection c(settingsFor(0));
        c.open();
        for (int i = 0; i < clients; ++i)
            c.execute({QStringLiteral("insert into djmnl (hzxm, zdys, ksmpy, ksmid, sssj, xgsj) "
                                      "select concat('old-c%1-', seq), 'c%1', 'c%1', '100000', "
                                      "'2026-01-01' + interval seq minute, now(6) - interval 1 day "
                                      "from seq_1_to_%2")
                           .arg(i)
                           .arg(preload),
                       {}});
    }
    const QStringList conflictNames{"wsrep_local_cert_failures", "wsrep_local_bf_aborts",
                                    "Innodb_deadlocks"};
    const std::map<int, qlonglong> conflictsBefore = statusSums(servers, base, conflictNames);
    const quint64 retriesBefore = Statement::retryCount();

    struct Client {
        explicit Client(const ConnectionSettings& s) : conn(s), list(conn, "ctsb") {}
        Connection conn;
        DataSet list;
    };
    std::vector<std::unique_ptr<Client>> all;
    for (int i = 0; i < clients; ++i) {
        auto c = std::make_unique<Client>(settingsFor(i));
        c->conn.open();
        // Each client's own department and the shared rows, as the record
        // list scopes its records.
        const QString scope = QStringLiteral("ksmid = '100000' and (ksmpy = :me or ksmpy = 'all')");
        c->list.setSql(QStringLiteral("select * from djmnl where ") + scope);
        c->list.setUpdateTable(QStringLiteral("djmnl"));
        c->list.setKeyField(QStringLiteral("id"));
        c->list.setParam(QStringLiteral("me"), QStringLiteral("c%1").arg(i));
        c->list.setChangeTracking(QStringLiteral("xgsj"), QStringLiteral("djmnl_removed"), scope);
        c->list.open();
        all.push_back(std::move(c));
    }

    std::vector<ClientResult> results(static_cast<size_t>(clients));
    std::atomic<bool> stop{false};
    std::atomic<bool> killed{false};
    QElapsedTimer wall;
    const bool fullReopen = p.isSet("full-reopen");
    std::atomic<int> changesOnly{0};
    const auto work = [&](int i) {
        Client& c = *all[size_t(i)];
        ClientResult& r = results[size_t(i)];
        QRandomGenerator rng(quint32(1000 + i));
        // All write the same field of the shared rows: a user who meets
        // another's newer value writes theirs again, knowing.
        c.list.setConflictResolver([&r](const WriteConflict&) {
            ++r.overwrites;
            return DataSet::ConflictAnswer::KeepMine;
        });
        for (int n = 0; !stop; ++n) {
            const int roll = int(rng.bounded(100));
            const Op op = roll < 50 ? Insert : roll < 75 ? Edit : roll < 90 ? Delete : Reopen;
            QElapsedTimer t;
            t.start();
            try {
                switch (op) {
                    case Insert: {
                        const QString tag = QStringLiteral("c%1-%2").arg(i).arg(n);
                        c.list.append();
                        c.list.setValue(QStringLiteral("hzxm"), tag);
                        c.list.setValue(QStringLiteral("zdys"), QStringLiteral("c%1").arg(i));
                        c.list.setValue(QStringLiteral("ksmpy"), QStringLiteral("c%1").arg(i));
                        c.list.setValue(QStringLiteral("ksmid"), QStringLiteral("100000"));
                        try {
                            c.list.post();
                        } catch (const DbError&) {
                            c.list.cancel();
                            throw;
                        }
                        r.saved.insert(tag);
                        break;
                    }
                    case Edit: {
                        std::vector<int> shared;
                        for (int row = 0; row < c.list.recordCount(); ++row) {
                            if (c.list.value(row, c.list.fieldIndex(QStringLiteral("zdys")))
                                    .toString() == QLatin1String("all"))
                                shared.push_back(row);
                        }
                        if (shared.empty()) break;
                        c.list.moveTo(shared[rng.bounded(quint32(shared.size()))]);
                        c.list.edit();
                        c.list.setValue(QStringLiteral("sm"),
                                        QStringLiteral("c%1-%2").arg(i).arg(n));
                        try {
                            c.list.post();
                        } catch (const DbError&) {
                            c.list.cancel();
                            throw;
                        }
                        break;
                    }
                    case Delete: {
                        const int last = c.list.recordCount() - 1;
                        if (last < 0) break;
                        c.list.moveTo(last);
                        const QString name = c.list.value(QStringLiteral("hzxm")).toString();
                        if (name == QLatin1String("shared")) break;
                        try {
                            c.list.remove();
                        } catch (const DbError& e) {
                            if (e.isConnectionLost()) r.uncertain.insert(name);
                            throw;
                        }
                        r.deleted.insert(name);
                        break;
                    }
                    case Reopen:
                        if (fullReopen)
                            c.list.reopen();
                        else if (c.list.refresh() == DataSet::RefreshRead::Changes)
                            ++changesOnly;
                        break;
                    case OpCount:
                        break;
                }
                r.ms[op].push_back(double(t.nsecsElapsed()) / 1e6);
                const qint64 now = wall.elapsed();
                if (killed) r.longestGapMs = std::max(r.longestGapMs, now - r.lastOkMs);
                r.lastOkMs = now;
            } catch (const DbError& e) {
                ++r.errors[QString::fromLatin1(kOpNames[op]) + QStringLiteral(": ") + kindOf(e)];
            }
        }
        r.listOpen = c.list.isActive();
    };
    wall.start();
    std::vector<std::thread> threads;
    threads.reserve(size_t(clients));
    for (int i = 0; i < clients; ++i) threads.emplace_back(work, i);
    if (killAfter > 0 && p.isSet("kill")) {
        QThread::msleep(unsigned(killAfter));
        killed = true;
        QProcess::execute(QStringLiteral("sh"), {QStringLiteral("-c"), p.value("kill")});
    }
    while (!wall.hasExpired(qint64(seconds) * 1000)) QThread::msleep(50);
    stop = true;
    for (auto& t : threads) t.join();
    const double elapsed = double(wall.elapsed()) / 1000.0;

    // What the servers hold against what the clients were told.
    std::map<QString, int> stored;
    {
        Connection c(settingsFor(clients));
        c.open();
        Statement st(c, QStringLiteral("select hzxm from djmnl where zdys <> 'all'"));
        st.execute({});
        while (st.fetch()) ++stored[QString::fromLatin1(st.bytes(0).toByteArray())];
    }
    int lost = 0;
    int doubled = 0;
    int undeleted = 0;
    int listsClosed = 0;
    size_t total = 0;
    std::vector<double> byOp[OpCount];
    std::map<QString, int> errors;
    int overwrites = 0;
    qint64 stall = 0;
    for (const ClientResult& r : results) {
        for (const QString& tag : r.saved) {
            const auto it = stored.find(tag);
            const int times = it == stored.end() ? 0 : it->second;
            if (r.uncertain.contains(tag)) continue;
            if (r.deleted.contains(tag)) {
                undeleted += times > 0;
            } else {
                lost += times == 0;
            }
        }
        for (int op = 0; op < OpCount; ++op) {
            byOp[op].insert(byOp[op].end(), r.ms[op].begin(), r.ms[op].end());
            total += r.ms[op].size();
        }
        for (const auto& [kind, n] : r.errors) errors[kind] += n;
        stall = std::max(stall, r.longestGapMs);
        overwrites += r.overwrites;
        listsClosed += !r.listOpen;
    }
    for (const auto& [tag, n] : stored) doubled += n > 1;

    std::printf("%s, %d clients: %.0f operations/s (%zu in %.1f s)\n", qPrintable(p.value("label")),
                clients, double(total) / elapsed, total, elapsed);
    for (int op = 0; op < OpCount; ++op)
        std::printf("  %-12s %7zu  p50 %7.2f ms  p99 %8.2f ms\n", kOpNames[op], byOp[op].size(),
                    percentile(byOp[op], 0.5), percentile(byOp[op], 0.99));
    std::printf("  list read again %s; %d of the reads only what changed\n",
                fullReopen ? "in full (reopen)" : "by refresh", changesOnly.load());
    std::printf("  conflicts resolved by the servers %lld, retries by the data layer %llu\n",
                growth(conflictsBefore, statusSums(servers, base, conflictNames)),
                static_cast<unsigned long long>(Statement::retryCount() - retriesBefore));
    std::printf("  shared edits that met another client's newer value and wrote again: %d\n",
                overwrites);
    int errorCount = 0;
    for (const auto& [kind, n] : errors) {
        std::printf("  error reaching the caller: %-40s %d\n", qPrintable(kind), n);
        errorCount += n;
    }
    if (errorCount == 0) std::printf("  no error reached the caller\n");
    if (killed)
        std::printf("  longest pause of a client between two operations after the kill: %lld ms\n",
                    stall);
    std::printf(
        "  check: %d saved records missing, %d stored twice, %d deleted ones still there, "
        "%d lists closed\n",
        lost, doubled, undeleted, listsClosed);
    all.clear();
    return lost + doubled + undeleted + listsClosed == 0 ? 0 : 1;
}
