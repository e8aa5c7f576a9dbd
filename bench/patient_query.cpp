// The patient query's statements over generated records: the record list
// `ctsb` opened on each search as the dialog opens it, median wall time of
// several runs, with the rows found.
//
//   bench_patient_query --option-file F --port P --database D [--runs 5]
//
// Searches: a name character (many hits), a Latin part of a name (none
// stored), a hospital number without letters and one with a letter (looked
// up through the index), and one with more letters than are spelled out
// (compared row by row). The reference of each is a byte-exact comparison
// with the letters as typed: a LIKE over the name read as GBK, the plain
// equality of the number through its index.
#include <QCoreApplication>
#include <QElapsedTimer>
#include <cstdio>
#include <utility>
#include <vector>

#include "bench/Measure.h"
#include "db/Connection.h"
#include "db/DataSet.h"
#include "records/PatientQuery.h"

using namespace osvika;

namespace {

struct Search {
    const char* what;
    db::Query query;
    db::Query reference;
};

db::Query exactName(const QString& text) {
    return {QStringLiteral("select * from djmnl where convert(cast(hzxm as binary) using gbk) "
                           "collate gbk_bin like convert(cast(:hzxm as binary) using gbk) collate "
                           "gbk_bin escape '!' order by hzxm"),
            {{QStringLiteral("hzxm"), records::containingPattern(text)}}};
}

db::Query exactNumber(const QString& text) {
    return {QStringLiteral("select * from djmnl where hzzyh = :hzzyh and length(hzzyh) = "
                           "length(:hzzyh) order by hzxm"),
            {{QStringLiteral("hzzyh"), text}}};
}

// Median milliseconds of opening the list on `query`, and the rows found.
std::pair<double, int> time(db::Connection& c, const db::Query& query, int runs) {
    std::vector<double> ms;
    int rows = 0;
    for (int r = 0; r < runs; ++r) {
        db::DataSet ctsb(c, QStringLiteral("ctsb"));
        ctsb.setQuery(query);
        ctsb.setLocalOrder(QStringLiteral("sssj"));
        ctsb.setKeyField(QStringLiteral("id"));
        QElapsedTimer t;
        t.start();
        ctsb.open();
        ms.push_back(bench::msSince(t));
        rows = ctsb.recordCount();
    }
    return {bench::median(ms), rows};
}

}  // namespace

int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    const bench::ServerOptions server(app.arguments(), 5);
    db::ConnectionSettings s = server.settings();
    s.readTimeoutSec = 600;
    const int runs = server.runs;
    db::Connection c(s);
    c.open();

    const auto name = [](const char* what, const QString& text) {
        return Search{what, records::patientNameQuery(text), exactName(text)};
    };
    const auto number = [](const char* what, const QString& text) {
        return Search{what, records::hospitalNumberQuery(text), exactNumber(text)};
    };
    const std::vector<Search> searches{
        name("name, one character", QStringLiteral("王")),
        name("name, Latin part", QStringLiteral("SMI")),
        number("number, digits", QStringLiteral("300123")),
        number("number, one letter", QStringLiteral("Z300123")),
        number("number, seven letters", QStringLiteral("ABCDEFG1")),
    };
    std::printf("%-24s %22s %22s\n", "", "either case", "byte-exact reference");
    for (const Search& search : searches) {
        const auto [ms, rows] = time(c, search.query, runs);
        const auto [refMs, refRows] = time(c, search.reference, runs);
        std::printf("%-24s %9.1f ms %6d rows %9.1f ms %6d rows\n", search.what, ms, rows, refMs,
                    refRows);
    }
    return 0;
}
