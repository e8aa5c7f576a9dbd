// The record list read again after another client changed 10 of its rows
// (4 updated, 3 added, 3 deleted): DataSet::refresh(), which reads only what
// changed, against a full reopen of the same statement, round by round in
// the same run. The generated records are stamped a day earlier first, as a
// department's records were written long before the list is read again.
//
//   bench_list_refresh --option-file F --port P --database D [--runs 9]
#include <QCoreApplication>
#include <QElapsedTimer>
#include <cstdio>
#include <vector>

#include "bench/Measure.h"
#include "db/Connection.h"
#include "db/DataSet.h"
#include "db/Statement.h"

using namespace osvika;
using bench::median;
using bench::msSince;

namespace {

const QString kScope = QStringLiteral("ksmpy = :ksmpy and ksmid = :ksmid");

void configure(db::DataSet& ds) {
    ds.setQuery({QStringLiteral("select * from djmnl where ") + kScope,
                 {{QStringLiteral("ksmpy"), QStringLiteral("肾病内科")},
                  {QStringLiteral("ksmid"), QStringLiteral("100000")}}});
    ds.setUpdateTable(QStringLiteral("djmnl"));
    ds.setKeyField(QStringLiteral("id"));
    ds.setLocalOrder(QStringLiteral("sssj"));
    ds.setChangeTracking(QStringLiteral("xgsj"), QStringLiteral("djmnl_removed"), kScope);
}

// Another client's ten changes to the list, round `r`.
void changeTen(db::Connection& other, const db::DataSet& list, int r) {
    const int id = list.fieldIndex(QStringLiteral("id"));
    const auto idAt = [&](int row) { return list.value(row, id); };
    const int n = list.recordCount();
    for (int k = 0; k < 4; ++k)
        other.execute({QStringLiteral("update djmnl set hzxm = :v where id = :id"),
                       {{QStringLiteral("v"), QStringLiteral("round %1").arg(r)},
                        {QStringLiteral("id"), idAt((r * 7919 + k * 104729) % n)}}});
    for (int k = 0; k < 3; ++k)
        other.execute({QStringLiteral("insert into djmnl (hzxm, sssj, ksmpy, ksmid) select "
                                      "'new', now(), ksmpy, ksmid from djmnl where id = :id"),
                       {{QStringLiteral("id"), idAt(0)}}});
    for (int k = 0; k < 3; ++k)
        other.execute({QStringLiteral("delete from djmnl where id = :id"),
                       {{QStringLiteral("id"), idAt((r * 6007 + k * 3001 + n / 2) % n)}}});
}

}  // namespace

int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    const bench::ServerOptions server(app.arguments(), 9);
    db::ConnectionSettings s = server.settings();
    s.readTimeoutSec = 600;
    db::Connection mine(s);
    mine.open();
    db::Connection other(s);
    other.open();
    other.execute({QStringLiteral("update djmnl set xgsj = now(6) - interval 1 day"), {}});

    db::DataSet list(mine, QStringLiteral("ctsb"));
    configure(list);
    list.refresh();
    std::vector<double> changes, full, ratio;
    int changesOnly = 0;
    for (int r = 0; r < server.runs; ++r) {
        changeTen(other, list, r);
        QElapsedTimer t;
        t.start();
        changesOnly += list.refresh() == db::DataSet::RefreshRead::Changes;
        changes.push_back(msSince(t));

        changeTen(other, list, r + 1000);
        t.start();
        list.reopen();
        full.push_back(msSince(t));
        ratio.push_back(changes.back() / full.back());
    }
    std::printf(
        "rows %d | refresh after 10 changes %.2f ms | full reopen %.2f ms | ratio %.3f "
        "(median of per-round ratios, %d rounds, %d read only the changes)\n",
        list.recordCount(), median(changes), median(full), median(ratio), server.runs, changesOnly);
    return 0;
}
