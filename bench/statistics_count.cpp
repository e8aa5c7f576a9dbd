// The workload count of the statistics window over generated records,
// side by side in the same run with
//  - the in-memory reference: the same walk over the fetched rows into a
//    plain SQLite work table (no index) and GROUP BY over it, once for the
//    operators alone and once for operators and managing doctors;
//  - the server doing the count: GROUP BY on djmnl.
//
//   bench_statistics_count --option-file F --port P --prefix X [--records 200000]
//                          [--names 300] [--runs 5]
//
// The databases X_dolq, X_jb, X_kvom must hold the schema; the records are
// generated into X_kvom.djmnl under a department of their own when missing.
#include <sqlite3.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <cstdio>
#include <vector>

#include "bench/Measure.h"
#include "common/Gbk.h"
#include "db/Connection.h"
#include "db/DataSet.h"
#include "db/MainData.h"
#include "db/Statement.h"
#include "records/Statistics.h"

using namespace osvika;
using bench::median;

namespace {

// Everything generate() deletes or inserts carries this department, so records of other
// departments in the same djmnl stay as they are.
const QString kDept = QStringLiteral("统计测速科");
const QString kItem = QStringLiteral("100000");

// Gives the first value of the result as a number; text that is no number reads as 0.
qint64 scalar(db::Connection& c, const QString& sql, const db::Params& params = {}) {
    db::Statement st(c, sql);
    st.execute(params);
    return st.fetchScalar().toLongLong();
}

// `records` records of the department in 2025, operators from `names`
// doctors, managing doctors from a tenth more (some never operate).
void generate(db::Connection& c, int records, int names) {
    // The row count alone decides whether the generated data is used again. Any other count, such
    // as after a change of --records, leads to the delete and a new insert below.
    const db::Params scope{{QStringLiteral("d"), kDept}};
    if (scalar(c, QStringLiteral("select count(*) from djmnl where ksmpy = :d"), scope) == records)
        return;
    // Removing the old rows first makes the department hold exactly `records` rows afterwards,
    // which the check above relies on in the next start.
    db::Statement(c, QStringLiteral("delete from djmnl where ksmpy = :d")).execute(scope);
    // Every value follows from seq, so equal arguments give equal rows. With 300 names, seq 1000
    // falls 280 days and 400 minutes after the start, on 2025-10-08 at 14:40, with operator 1000 %
    // 300 = 100 and managing doctor 7000 % 330 = 70. Managing doctors 300 to 329 never operate.
    // The row count is part of the name of MariaDB's sequence table, so it goes in as text and not
    // as a bound parameter.
    db::Statement(c, QStringLiteral("insert into djmnl (sssj, zdys, zs_1, blzd, xb, ksmpy, ksmid) "
                                    "select timestamp'2025-01-01 08:00:00' + interval (seq % 360) "
                                    "day + interval (seq % 600) minute, "
                                    "concat('医生', seq % :n), concat('医生', (seq * 7) % (:n + :n "
                                    "div 10)), concat('诊断', seq % 50), if(seq % 2, '男', '女'), "
                                    ":d, :i from seq_1_to_%1")
                         .arg(records))
        .execute({{QStringLiteral("n"), names},
                  {QStringLiteral("d"), kDept},
                  {QStringLiteral("i"), kItem}});
}

// Times in seconds. groupBoth already contains groupOperators, so the two must not be added;
// groups is the larger of the two group counts, not their sum.
struct Reference {
    double fill = 0;
    double groupOperators = 0;
    double groupBoth = 0;
    qint64 groups = 0;
};

// The walk of the fetched rows into a plain work table, then GROUP BY.
Reference inMemory(const db::DataSet& rows) {
    Reference r;
    sqlite3* h = nullptr;
    sqlite3_open(":memory:", &h);
    sqlite3_exec(h, "CREATE TABLE w (zdz VARCHAR(256), zsz VARCHAR(30))", nullptr, nullptr,
                 nullptr);
    // Looked up once and before the timer starts, so that fill measures the walk over the rows and
    // not the search for the columns.
    const int zdys = rows.fieldIndex(QStringLiteral("zdys"));
    const int zs1 = rows.fieldIndex(QStringLiteral("zs_1"));
    QElapsedTimer t;
    t.start();
    sqlite3_stmt* ins = nullptr;
    sqlite3_prepare_v2(h, "INSERT INTO w VALUES (?1, ?2)", -1, &ins, nullptr);
    // One transaction around the whole walk; without it SQLite would commit after each insert and
    // the reference would look slower than it is.
    sqlite3_exec(h, "BEGIN", nullptr, nullptr, nullptr);
    for (int i = 0; i < rows.recordCount(); ++i) {
        const QByteArray a = rows.rawBytes(i, zdys);
        const QByteArray b = rows.rawBytes(i, zs1);
        // SQLITE_STATIC makes SQLite read the bytes in place without a copy. That holds because a
        // and b live until the end of the pass, after the step and the reset.
        sqlite3_bind_text(ins, 1, a.constData(), int(a.size()), SQLITE_STATIC);
        sqlite3_bind_text(ins, 2, b.constData(), int(b.size()), SQLITE_STATIC);
        sqlite3_step(ins);
        sqlite3_reset(ins);
    }
    sqlite3_exec(h, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_finalize(ins);
    r.fill = double(t.nsecsElapsed()) / 1e9;
    // Times one query from its preparation to its last row. Rows are stepped through without
    // reading a column, since only their number is kept.
    const auto group = [&](const char* sql) {
        QElapsedTimer g;
        g.start();
        sqlite3_stmt* st = nullptr;
        sqlite3_prepare_v2(h, sql, -1, &st, nullptr);
        qint64 n = 0;
        while (sqlite3_step(st) == SQLITE_ROW) ++n;
        sqlite3_finalize(st);
        // With 300 names and enough records, 300 operators and 330 managing doctors leave 330
        // here.
        r.groups = std::max(r.groups, n);
        return double(g.nsecsElapsed()) / 1e9;
    };
    r.groupOperators = group("SELECT zdz, COUNT(zdz) FROM w GROUP BY zdz");
    r.groupBoth = r.groupOperators + group("SELECT zsz, COUNT(zsz) FROM w GROUP BY zsz");
    sqlite3_close(h);
    return r;
}

}  // namespace

int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    const bench::ServerOptions options(args, 5);
    const int records =
        bench::option(args, QStringLiteral("--records"), QStringLiteral("200000")).toInt();
    const int names = bench::option(args, QStringLiteral("--names"), QStringLiteral("300")).toInt();
    const int runs = options.runs;

    db::MainData data(options.databases());
    data.connectAll(QStringLiteral("127.0.0.1"), options.port, options.optionFile);
    generate(data.djml(), records, names);
    // count() below is passed only the kind and the dates; department and item are put in the
    // shared state beforehand, with the same values the server query binds.
    data.state().deptCode = kDept;
    data.state().itemId = kItem;

    records::Statistics stats(data);
    QElapsedTimer clock;
    // -1 stands for "rows not fetched yet". The first progress call with a known total sets the
    // time, and later calls of the same run leave it alone; each run therefore has to reset it
    // before it starts the clock.
    double fetchedAt = -1;
    stats.setProgress([&](qint64, qint64 total) {
        if (total > 0 && fetchedAt < 0) fetchedAt = double(clock.nsecsElapsed()) / 1e9;
    });
    const QDate from(2025, 1, 1);
    // The generated times end at 2025-12-26 17:59, so this range takes in all of them.
    const QDate to(2026, 1, 1);
    std::vector<double> whole, fetch, engine, fill, groupOne, groupBoth, server;
    size_t rows = 0;
    qint64 groups = 0;
    for (int r = 0; r < runs; ++r) {
        fetchedAt = -1;
        clock.start();
        rows = stats.count(records::Statistic::Workload, from, to).size();
        const double all = double(clock.nsecsElapsed()) / 1e9;
        whole.push_back(all);
        fetch.push_back(fetchedAt);
        // What remains after the fetch: the walk over the rows, the names and the counts. This is
        // the part compared with the SQLite reference.
        engine.push_back(all - fetchedAt);

        // Has to follow count(), which fetched the rows into ctsa; the reference walks those same
        // rows and needs no fetch of its own.
        const Reference ref = inMemory(data.ctsa());
        fill.push_back(ref.fill);
        groupOne.push_back(ref.groupOperators);
        groupBoth.push_back(ref.groupBoth);
        groups = ref.groups;

        QElapsedTimer s;
        s.start();
        // A column name cannot be a bound parameter, so it is set into the text, where arg()
        // replaces both places of %1. The values are bound.
        for (const char* column : {"zdys", "zs_1"}) {
            db::Statement st(data.djml(),
                             QStringLiteral("select %1, count(*) from djmnl where ksmpy = :d and "
                                            "ksmid = :i and sssj >= :a and sssj <= :b group by %1")
                                 .arg(QLatin1String(column)));
            st.execute({{QStringLiteral("d"), kDept},
                        {QStringLiteral("i"), kItem},
                        {QStringLiteral("a"), from.toString(Qt::ISODate)},
                        {QStringLiteral("b"), to.toString(Qt::ISODate)}});
            // Reads every group, so that the time includes bringing the result over and not just
            // the execution.
            while (st.fetch()) {
            }
        }
        server.push_back(double(s.nsecsElapsed()) / 1e9);
    }
    // Each median is taken on its own, so the printed parts need not add up exactly to the whole.
    // As an example of the ratio, an engine time of 0.6 s against a fill of 0.2 s and a GROUP BY
    // of 0.1 s prints 2.00.
    const double e = median(engine);
    const double f = median(fill);
    std::printf(
        "records %d | names %zu (GROUP BY groups %lld)\n"
        "count in the window: %.3f s = fetch into ctsa %.3f s + walk, names and counts %.3f s\n"
        "in-memory reference: walk into a plain table %.3f s + GROUP BY operators %.3f s "
        "(+ managing doctors: %.3f s)\n"
        "ratio, walk and counts against walk and GROUP BY: %.2f (operators only) / %.2f (both)\n"
        "server GROUP BY on djmnl (operators and managing doctors): %.3f s\n",
        records, rows, static_cast<long long>(groups), median(whole), median(fetch), e, f,
        median(groupOne), median(groupBoth), e / (f + median(groupOne)),
        e / (f + median(groupBoth)), median(server));
    return 0;
}
