// Opens the record list `ctsb` with its all-view statement and measures wall
// time and memory, side by side with the stock mariadb client fetching the
// same rows (--batch --quick, to /dev/null), in the same run.
//
//   bench_dataset_open --option-file F --port P --database D [--runs 5]
//
// Each data-set open runs in a fresh child process so that its peak RSS
// belongs to that open alone. The client's CPU time of the open is set
// beside the floor of the binary protocol: the same statement fetched row
// by row into the statement's buffers and dropped (also a child of its own);
// the same for the list's own statement (its rows in its order) read as the
// list reads it, first rows then the rest, against that statement's floor.
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <algorithm>
#include <cstdio>
#include <ctime>
#include <vector>

#include "bench/Measure.h"
#include "db/Connection.h"
#include "db/DataSet.h"
#include "db/Statement.h"

using namespace osvika;
using bench::bytesSent;
using bench::median;
using bench::peakKb;
using bench::rssKb;

namespace {

const QString kDept = QStringLiteral("肾病内科");
const QString kItem = QStringLiteral("100000");

double cpuSeconds() {
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

// The list's own statement: its rows in its order, along its index.
const QString kOrdered = QStringLiteral(
    "select * from djmnl force index (djmnl_scope) where ksmpy = :dept and ksmid = :item "
    "order by sssj, id");

int child(const bench::ServerOptions& server, bool floor, bool ordered) {
    db::ConnectionSettings s = server.settings();
    s.readTimeoutSec = 600;
    db::Connection c(s);
    c.open();
    db::DataSet ctsb(c, QStringLiteral("ctsb"));
    ctsb.setQuery(
        {ordered ? kOrdered
                 : QStringLiteral("select * from djmnl where ksmpy = :dept and ksmid = :item"),
         {{QStringLiteral("dept"), kDept}, {QStringLiteral("item"), kItem}}});
    ctsb.setLocalOrder(QStringLiteral("sssj"));
    ctsb.setKeyField(QStringLiteral("id"));
    if (floor) {
        db::Statement st(c, ctsb.query().sql);
        const double cpu = cpuSeconds();
        st.execute(ctsb.query().params);
        long long n = 0;
        while (st.fetch()) ++n;
        std::printf("%lld %.6f\n", n, cpuSeconds() - cpu);
        return 0;
    }
    const qint64 before = bytesSent(c);
    const long rssBefore = rssKb();
    QElapsedTimer t;
    t.start();
    const double cpu = cpuSeconds();
    if (ordered) {
        // As the list opens: the first rows, then the rest (here at once,
        // with no events in between); rows in order need no sort.
        ctsb.reopenStreaming(ctsb.query(), 200);
        ctsb.finishStream();
    } else {
        ctsb.open();
    }
    const double cpuUsed = cpuSeconds() - cpu;
    const qint64 ns = t.nsecsElapsed();
    const qint64 sent = bytesSent(c) - before;
    std::printf("%d %lld %lld %ld %ld %.6f\n", ctsb.recordCount(), static_cast<long long>(ns),
                static_cast<long long>(sent), rssBefore, peakKb(), cpuUsed);
    return 0;
}

}  // namespace

int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    QStringList args = app.arguments();
    const bench::ServerOptions server(args, 5);
    const int runs = server.runs;
    if (args.contains(QStringLiteral("--child")))
        return child(server, args.contains(QStringLiteral("--floor")),
                     args.contains(QStringLiteral("--ordered")));

    const QString sql =
        QStringLiteral("select * from djmnl where ksmpy = '%1' and ksmid = '%2'").arg(kDept, kItem);
    std::vector<double> ours, stock, cpuOurs, cpuFloor, cpuRatio, cpuStreamed, cpuOrderedFloor,
        cpuStreamedRatio;
    double rows = 0, sent = 0, mem = 0;
    for (int r = 0; r < runs; ++r) {
        QProcess p;
        p.start(app.applicationFilePath(), args.mid(1) << QStringLiteral("--child"));
        p.waitForFinished(-1);
        const QList<QByteArray> f = p.readAllStandardOutput().trimmed().split(' ');
        if (f.size() < 6) {
            std::fprintf(stderr, "child failed: %s\n", p.readAllStandardError().constData());
            return 1;
        }
        rows = f[0].toDouble();
        ours.push_back(f[1].toDouble() / 1e9);
        sent = f[2].toDouble();
        mem = std::max(mem, (f[4].toDouble() - f[3].toDouble()) * 1024);
        cpuOurs.push_back(f[5].toDouble());

        QProcess fl;
        fl.start(app.applicationFilePath(),
                 args.mid(1) << QStringLiteral("--child") << QStringLiteral("--floor"));
        fl.waitForFinished(-1);
        const QList<QByteArray> g = fl.readAllStandardOutput().trimmed().split(' ');
        if (g.size() < 2 || g[0].toDouble() != rows) {
            std::fprintf(stderr, "floor child failed: %s\n", fl.readAllStandardError().constData());
            return 1;
        }
        cpuFloor.push_back(g[1].toDouble());
        cpuRatio.push_back(cpuOurs.back() / cpuFloor.back());

        const auto cpuOf = [&](const QStringList& extra) {
            QProcess c;
            c.start(app.applicationFilePath(), args.mid(1) << QStringLiteral("--child")
                                                           << QStringLiteral("--ordered") << extra);
            c.waitForFinished(-1);
            const QList<QByteArray> out = c.readAllStandardOutput().trimmed().split(' ');
            return out.isEmpty() ? 0.0 : out.back().toDouble();
        };
        cpuStreamed.push_back(cpuOf({}));
        cpuOrderedFloor.push_back(cpuOf({QStringLiteral("--floor")}));
        cpuStreamedRatio.push_back(cpuStreamed.back() / cpuOrderedFloor.back());

        // The stock client gets the same statement; its text is sent as GBK
        // bytes through latin1 like ours.
        stock.push_back(
            bench::stockClientMs(server, server.database, sql, QStringLiteral("/dev/null")) / 1e3);
    }
    const double o = median(ours), s = median(stock);
    std::printf(
        "rows %.0f | data set open %.3f s | stock client %.3f s | ratio %.2f | result set %.1f MB "
        "| "
        "peak memory growth %.1f MB | memory ratio %.2f\n",
        rows, o, s, o / s, sent / 1e6, mem / 1e6, mem / sent);
    std::printf(
        "client CPU: data set open %.3f s | binary-protocol fetch floor %.3f s | ratio %.2f "
        "(median of per-round ratios)\n",
        median(cpuOurs), median(cpuFloor), median(cpuRatio));
    std::printf(
        "client CPU, streamed in the list's order: %.3f s | its fetch floor %.3f s | ratio %.2f "
        "(median of per-round ratios)\n",
        median(cpuStreamed), median(cpuOrderedFloor), median(cpuStreamedRatio));
    return 0;
}
