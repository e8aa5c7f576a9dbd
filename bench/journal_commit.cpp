// What the journal of unposted values costs the user, on the record list's
// all view of the department and item:
//   - a cell commit (one value into the current row) without a journal and
//     with one, whose write ends in a sync of the journal's file;
//   - the plain cost of that sync: 4 KiB appended to a file in the same
//     folder and fdatasync, which is the floor of a durable write there;
//   - the post that ends the edit (its entries leave the journal);
//   - the list's open, with and without a journal.
//
//   bench_journal_commit --option-file F --port P --prefix B [--runs 5]
//       [--commits 200] [--dir FOLDER]   (the journal's folder; default: the
//       current folder, which should be on the disk the users' data is on)
//
// Prints the median of each, in ms.
#include <fcntl.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <cstdio>
#include <vector>

#include "bench/Measure.h"
#include "db/DataSet.h"
#include "db/MainData.h"
#include "records/Journal.h"
#include "records/RecordList.h"

using namespace osvika;
using bench::median;
using bench::msSince;

namespace {

// `commits` values typed into the current row, each timed; the edit is
// posted afterwards and that post timed apart.
void typeAndPost(records::RecordList& list, int commits, std::vector<double>& commitMs,
                 std::vector<double>& postMs) {
    db::DataSet& ds = list.dataSet();
    for (int i = 0; i < commits; ++i) {
        QElapsedTimer t;
        t.start();
        ds.setValue(QStringLiteral("jbzd"), QStringLiteral("基准诊断%1").arg(i));
        commitMs.push_back(msSince(t));
    }
    QElapsedTimer t;
    t.start();
    ds.post();
    postMs.push_back(msSince(t));
}

// Onto the first record that is not submitted (a submitted one refuses the post).
bool toWritable(db::DataSet& ds) {
    const int submitted = ds.requireField(QStringLiteral("sftj"));
    for (int r = 0; r < ds.recordCount(); ++r) {
        if (ds.value(r, submitted).toBool()) continue;
        ds.moveTo(r);
        return true;
    }
    return false;
}

double syncMs(const QString& folder) {
    const QByteArray path = QFile::encodeName(folder + QStringLiteral("/sync-probe"));
    const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    if (fd < 0) return -1;
    const std::vector<char> page(4096, 'x');
    QElapsedTimer t;
    t.start();
    const bool ok =
        ::write(fd, page.data(), page.size()) == ssize_t(page.size()) && ::fdatasync(fd) == 0;
    const double ms = msSince(t);
    ::close(fd);
    return ok ? ms : -1;
}

}  // namespace

int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    const QStringList args = QCoreApplication::arguments();
    const auto opt = [&args](const QString& name, const QString& dflt = {}) {
        return bench::option(args, name, dflt);
    };
    const QString prefix = opt(QStringLiteral("--prefix"));
    const int runs = opt(QStringLiteral("--runs"), QStringLiteral("5")).toInt();
    const int commits = opt(QStringLiteral("--commits"), QStringLiteral("200")).toInt();
    QTemporaryDir folder(opt(QStringLiteral("--dir"), QDir::currentPath()) +
                         QStringLiteral("/journal-bench-XXXXXX"));
    if (!folder.isValid()) {
        std::fprintf(stderr, "no folder for the journal\n");
        return 1;
    }
    db::MainData data(db::DatabaseNames{prefix + QStringLiteral("_dolq"),
                                        prefix + QStringLiteral("_jb"),
                                        prefix + QStringLiteral("_kvom")});
    data.connectAll(QStringLiteral("127.0.0.1"), quint16(opt(QStringLiteral("--port")).toUInt()),
                    opt(QStringLiteral("--option-file")));
    db::AppState& s = data.state();
    s.deptCode = QStringLiteral("肾病内科");
    s.itemId = QStringLiteral("100000");
    s.userName = QStringLiteral("基准");
    records::RecordList list(data, [] { return QDateTime::currentDateTime(); });

    std::vector<double> openPlain, openJournal, commitPlain, commitJournal, postPlain, postJournal,
        sync;
    for (int r = 0; r < runs; ++r) {
        list.setJournal({});
        QElapsedTimer t;
        t.start();
        list.open(list.allView(), true);
        openPlain.push_back(msSince(t));
        if (!toWritable(list.dataSet())) {
            std::fprintf(stderr, "the list has no record that is not submitted\n");
            return 1;
        }
        typeAndPost(list, commits, commitPlain, postPlain);

        list.setJournal(std::make_unique<records::Journal>(
            folder.filePath(QStringLiteral("run%1.sqlite").arg(r))));
        t.restart();
        list.open(list.allView(), true);
        openJournal.push_back(msSince(t));
        toWritable(list.dataSet());
        typeAndPost(list, commits, commitJournal, postJournal);
        if (list.unsavedCount() != 0) {
            std::fprintf(stderr, "the post left entries in the journal\n");
            return 1;
        }
        for (int i = 0; i < commits; ++i) sync.push_back(syncMs(folder.path()));
    }
    std::printf("rows %d, %d commits x %d runs, journal in %s\n", list.dataSet().recordCount(),
                commits, runs, qPrintable(folder.path()));
    std::printf("%-36s %9.3f ms\n", "cell commit, no journal", median(commitPlain));
    std::printf("%-36s %9.3f ms\n", "cell commit, journal", median(commitJournal));
    std::printf("%-36s %9.3f ms\n", "4 KiB append + fdatasync", median(sync));
    std::printf("%-36s %9.3f ms\n", "post, no journal", median(postPlain));
    std::printf("%-36s %9.3f ms\n", "post, journal", median(postJournal));
    std::printf("%-36s %9.1f ms\n", "list open, no journal", median(openPlain));
    std::printf("%-36s %9.1f ms\n", "list open, journal", median(openJournal));
    return 0;
}
