// A large attachment stored and read back the way the attachment windows
// move it (db::BlobStream: pieces of 1 MiB up with send_long_data, down
// with fetch_column into a file) against the stock mariadb client loading
// the same file with LOAD_FILE and dumping it with --batch --raw. Time per
// round trip, and the peak memory of our process against the file's size.
//
//   bench_attachment_transfer --option-file F --port P --database D [--mb 60] [--runs 5]

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <cstdio>

#include "bench/Measure.h"
#include "db/BlobStream.h"
#include "db/Connection.h"

using namespace osvika;

namespace {

// The fallback also applies when the name is the last argument and has no value after it.
QString option(const QStringList& args, const QString& name, const QString& fallback) {
    const qsizetype i = args.indexOf(name);
    return i >= 0 && i + 1 < args.size() ? args[i + 1] : fallback;
}

// Times one round trip through BlobStream, including opening both local files. Returns
// milliseconds, or -1 when a local file can't be opened.
double ours(db::Connection& conn, const QString& in, const QString& out) {
    QElapsedTimer t;
    t.start();
    QFile source(in);
    if (!source.open(QIODevice::ReadOnly)) return -1;
    // Held until the function returns, so it spans both the write and the read.
    const db::LongTransfer longTransfer(conn);
    // The returned key is what the read below looks up as iid. The inserts of all runs share id 1,
    // so id alone would not pick out this run's row.
    const quint64 key = db::BlobStream::write(
        conn, QStringLiteral("insert into grxp (id, xrnb, bt, gzz_1) values (1, 'pdf', 'b', :b)"),
        {}, QStringLiteral("b"), source, {});
    QFile target(out);
    if (!target.open(QIODevice::WriteOnly)) return -1;
    db::BlobStream::read(conn, QStringLiteral("select gzz_1 from grxp where iid = :k"),
                         {{QStringLiteral("k"), key}}, target, {});
    return double(t.nsecsElapsed()) / 1e6;
}

// Does the same round trip with two runs of the mariadb client, so the time includes starting and
// connecting each process. Returns -1 if a process doesn't start, takes longer than ten minutes or
// exits with an error.
double stock(const QStringList& base, const QString& in, const QString& out) {
    QElapsedTimer t;
    t.start();
    QProcess load;
    load.start(QStringLiteral("mariadb"),
               base + QStringList{QStringLiteral("-e"),
                                  QStringLiteral("insert into grxp (id, xrnb, bt, gzz_1) values "
                                                 "(2, 'pdf', 'b', LOAD_FILE('%1'))")
                                      .arg(in)});
    if (!load.waitForFinished(600000) || load.exitCode() != 0) return -1;
    QProcess dump;
    // Has to be set before start(). The client then writes straight to the file, and the
    // attachment doesn't pass through this process, whose peak memory is being measured.
    dump.setStandardOutputFile(out);
    // --raw turns off the escaping that --batch would apply, and --skip-column-names keeps the
    // header line out. The row is the newest one with id 2, which keeps it apart from the rows
    // that ours() inserts.
    dump.start(QStringLiteral("mariadb"),
               base + QStringList{QStringLiteral("--batch"), QStringLiteral("--raw"),
                                  QStringLiteral("--skip-column-names"), QStringLiteral("-e"),
                                  QStringLiteral("select gzz_1 from grxp where iid = "
                                                 "(select max(iid) from grxp where id = 2)")});
    if (!dump.waitForFinished(600000) || dump.exitCode() != 0) return -1;
    return double(t.nsecsElapsed()) / 1e6;
}

}  // namespace

// Exits with 0 when both targets are met, 1 when a transfer fails or a target is missed, and 2
// when the input file can't be created.
int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QStringList args = QCoreApplication::arguments();
    const QString optionFile = option(args, "--option-file", QString());
    const auto port = quint16(option(args, "--port", "3306").toUInt());
    const QString database = option(args, "--database", QString());
    const qint64 size = option(args, "--mb", "60").toLongLong() * 1024 * 1024;
    const int runs = option(args, "--runs", "5").toInt();

    QTemporaryDir dir;
    const QString in = dir.filePath("attachment.bin");
    {
        // The enclosing block closes the file, and so flushes it, before the first transfer reads
        // it.
        QFile f(in);
        if (!f.open(QIODevice::WriteOnly)) return 2;
        QByteArray piece(1024 * 1024, Qt::Uninitialized);
        // The fixed seed produces the same contents on every start of the benchmark.
        QRandomGenerator gen(7);
        for (qint64 done = 0; done < size; done += piece.size()) {
            // fillRange counts 32-bit words, not bytes: 1048576 / 4 = 262144 per piece.
            gen.fillRange(reinterpret_cast<quint32*>(piece.data()), piece.size() / 4);
            f.write(piece);
        }
    }
    db::ConnectionSettings s;
    s.host = QStringLiteral("127.0.0.1");
    s.port = port;
    s.database = database;
    s.optionFile = optionFile;
    db::Connection conn(s);
    conn.open();
    // The mariadb client accepts --defaults-file only as its first argument, so it must stay at
    // the head of this list.
    const QStringList base{QStringLiteral("--defaults-file=") + optionFile,
                           QStringLiteral("--protocol=TCP"),
                           QStringLiteral("--host=127.0.0.1"),
                           QStringLiteral("--port=%1").arg(port),
                           QStringLiteral("--database=") + database,
                           QStringLiteral("--max-allowed-packet=1G")};
    // Taken once the connection is open, so that start-up and connecting stay out of the growth
    // reported below.
    const long before = bench::rssKb();
    std::vector<double> oursMs;
    std::vector<double> stockMs;
    for (int run = 0; run < runs; ++run) {
        const QString out = dir.filePath(QStringLiteral("out-%1").arg(run));
        oursMs.push_back(ours(conn, in, out));
        // This also catches a -1 from ours(): a missing file has size 0, which differs from the
        // expected size.
        if (QFileInfo(out).size() != size) {
            std::fprintf(stderr, "read back %lld bytes of %lld\n", qlonglong(QFileInfo(out).size()),
                         qlonglong(size));
            return 1;
        }
        QFile::remove(out);
        stockMs.push_back(stock(base, in, out));
        if (stockMs.back() < 0) {
            std::fprintf(stderr, "the stock client failed\n");
            return 1;
        }
        QFile::remove(out);
    }
    // The peak covers all runs together. The mariadb processes are not part of it, since peakKb()
    // asks for this process alone.
    const long peak = bench::peakKb() - before;
    const double o = bench::median(oursMs);
    const double r = bench::median(stockMs);
    // Growth is in kB and size in bytes: 30720 kB over a 60 MB file gives 0.50.
    const double memory = double(peak) * 1024.0 / double(size);
    std::printf("%lld MB stored and read back, %d runs\n", qlonglong(size / 1024 / 1024), runs);
    std::printf("BlobStream (pieces of 1 MiB):   %8.1f ms   peak +%ld kB (%.2f x the file)\n", o,
                peak, memory);
    std::printf("mariadb LOAD_FILE / --batch:    %8.1f ms\n", r);
    std::printf("time %.2f x (target <= 1.3), memory %.2f x the file (target <= 1.5)\n", o / r,
                memory);
    return o / r <= 1.3 && memory <= 1.5 ? 0 : 1;
}
