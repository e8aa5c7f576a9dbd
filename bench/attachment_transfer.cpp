// A large attachment stored and read back the way the attachment windows
// move it (db::BlobStream: pieces of 1 MiB up with send_long_data, down as
// the rows of one statement, each a piece, into a file) against the stock
// mariadb client loading the same file with LOAD_FILE and dumping it with
// --batch --raw. Time per round trip, and the peak memory of our process
// against the file's size. Then the value read into memory as a shown
// attachment is, each read in a process of its own: the time to the first
// piece and to the whole, and the peak memory against the file's size, for
// the pieces and for the whole row fetched at once (the reference).
//
//   bench_attachment_transfer --option-file F --port P --database D [--mb 60] [--runs 5]

#include <mysql.h>

#include <QBuffer>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <cstdio>

#include "bench/Measure.h"
#include "db/BlobStream.h"
#include "db/Connection.h"

using namespace osvika;

namespace {

// The argument after the first `name`, or `fallback` if the name is absent or stands last.
QString option(const QStringList& args, const QString& name, const QString& fallback) {
    const qsizetype i = args.indexOf(name);
    return i >= 0 && i + 1 < args.size() ? args[i + 1] : fallback;
}

// One timed round trip: the file `in` goes into a new row and that row's value comes back into
// `out`. Gives milliseconds, or -1 if either file cannot be opened.
double ours(db::Connection& conn, const QString& in, const QString& out) {
    QElapsedTimer t;
    t.start();
    QFile source(in);
    if (!source.open(QIODevice::ReadOnly)) return -1;
    // Held until the function returns, so it spans both the upload and the download.
    const db::LongTransfer longTransfer(conn);
    // The returned key is what the read below looks up in iid. These rows carry id 1, by which
    // main() later finds the newest of them.
    const quint64 key = db::BlobStream::write(
        conn, QStringLiteral("insert into grxp (id, xrnb, bt, gzz_1) values (1, 'pdf', 'b', :b)"),
        {}, QStringLiteral("b"), source, {});
    QFile target(out);
    if (!target.open(QIODevice::WriteOnly)) return -1;
    db::BlobStream::read(conn,
                         {.table = QStringLiteral("grxp"),
                          .column = QStringLiteral("gzz_1"),
                          .keyColumn = QStringLiteral("iid"),
                          .key = key,
                          .size = source.size()},
                         target, {});
    return double(t.nsecsElapsed()) / 1e6;
}

// The same round trip by two runs of the mariadb client, one to insert and one to dump, so the
// time includes two process starts and two connections. Gives -1 if either run fails.
double stock(const QStringList& base, const QString& in, const QString& out) {
    QElapsedTimer t;
    t.start();
    QProcess load;
    // LOAD_FILE is evaluated by the server, not the client, so the server itself must be able to
    // read the path `in`.
    load.start(QStringLiteral("mariadb"),
               base + QStringList{QStringLiteral("-e"),
                                  QStringLiteral("insert into grxp (id, xrnb, bt, gzz_1) values "
                                                 "(2, 'pdf', 'b', LOAD_FILE('%1'))")
                                      .arg(in)});
    // Waits up to ten minutes. A client that did not start, ran over the time or exited with an
    // error gives -1, which main() takes as a failure.
    if (!load.waitForFinished(600000) || load.exitCode() != 0) return -1;
    QProcess dump;
    // The client writes straight into the file, so the value does not pass through this process
    // and add to the peak measured for BlobStream.
    dump.setStandardOutputFile(out);
    // --raw keeps the client from escaping bytes of the value, and --skip-column-names leaves out
    // the heading line. The highest iid with id 2 is the row just inserted.
    dump.start(QStringLiteral("mariadb"),
               base + QStringList{QStringLiteral("--batch"), QStringLiteral("--raw"),
                                  QStringLiteral("--skip-column-names"), QStringLiteral("-e"),
                                  QStringLiteral("select gzz_1 from grxp where iid = "
                                                 "(select max(iid) from grxp where id = 2)")});
    if (!dump.waitForFinished(600000) || dump.exitCode() != 0) return -1;
    return double(t.nsecsElapsed()) / 1e6;
}

// The reference: the value fetched as one row, then copied out of the
// received row piece by piece (mysql_stmt_fetch_column), as BlobStream read
// before it streamed.
bool wholeRowRead(db::Connection& conn, quint64 key, QIODevice& out,
                  const db::BlobStream::Progress& progress) {
    MYSQL_STMT* st = mysql_stmt_init(conn.handle());
    // Closes the statement on every return below, the early ones included.
    const auto closeStatement = qScopeGuard([st] { mysql_stmt_close(st); });
    const QByteArray sql("select gzz_1 from grxp where iid = ?");
    if (mysql_stmt_prepare(st, sql.constData(), static_cast<unsigned long>(sql.size())) != 0)
        return false;
    // The binding keeps only the address of `k`, so the variable must still exist when the
    // statement is executed.
    auto k = static_cast<long long>(key);
    MYSQL_BIND param{};
    param.buffer_type = MYSQL_TYPE_LONGLONG;
    param.buffer = &k;
    if (mysql_stmt_bind_param(st, &param) != 0 || mysql_stmt_execute(st) != 0) return false;
    unsigned long length = 0;
    // No buffer is bound, only a length: the fetch then tells the size of the value, and the bytes
    // are copied out afterwards.
    MYSQL_BIND result{};
    result.buffer_type = MYSQL_TYPE_LONG_BLOB;
    result.length = &length;
    if (mysql_stmt_bind_result(st, &result) != 0) return false;
    const int rc = mysql_stmt_fetch(st);
    // Truncation is the expected answer for a value that met a buffer of length zero. Other
    // non-zero codes, the one for no row among them, end the read.
    if (rc != 0 && rc != MYSQL_DATA_TRUNCATED) return false;
    QByteArray piece(db::BlobStream::kPiece, Qt::Uninitialized);
    const auto total = qint64(length);
    // Steps through the value by offset; the last piece may be shorter. With pieces of 1 MiB, a
    // value of 2.5 MiB is copied as 1, 1 and 0.5 MiB.
    for (qint64 off = 0; off < total; off += db::BlobStream::kPiece) {
        const qint64 n = qMin(db::BlobStream::kPiece, total - off);
        MYSQL_BIND part{};
        unsigned long partLength = 0;
        part.buffer_type = MYSQL_TYPE_LONG_BLOB;
        part.buffer = piece.data();
        part.buffer_length = static_cast<unsigned long>(n);
        part.length = &partLength;
        if (mysql_stmt_fetch_column(st, &part, 0, static_cast<unsigned long>(off)) != 0)
            return false;
        out.write(piece.constData(), n);
        progress(off + n, total);
    }
    // Reads on to the end of the result, as the rows were not stored beforehand and the connection
    // cannot take another statement while some are pending.
    while (mysql_stmt_fetch(st) == 0) {
    }
    return true;
}

// One read of value `key` into memory (reserved at its size, as a shown
// attachment is): prints the ms to the first piece, the ms to the whole and
// the peak growth of the resident set in kB.
int readToMemory(db::Connection& conn, quint64 key, bool whole) {
    const qint64 size =
        conn.scalar({QStringLiteral("select octet_length(gzz_1) from grxp where iid = :k"),
                     {{QStringLiteral("k"), key}}})
            .toLongLong();
    // Taken before the buffer is reserved, so the memory of the value itself counts as growth: a
    // ratio near 1 means little beyond the value was held.
    const long before = bench::rssKb();
    QElapsedTimer t;
    t.start();
    double first = -1;
    QByteArray bytes;
    // Reserving the full size avoids growing the array on the way, when the old and the new block
    // could both exist and raise the peak.
    bytes.reserve(size);
    QBuffer out(&bytes);
    out.open(QIODevice::WriteOnly);
    // Called after each piece, but only the first call finds the negative start value and records
    // the time. For the whole row that comes after the entire value has been received.
    const auto firstPiece = [&](qint64, qint64) {
        if (first < 0) first = bench::msSince(t);
    };
    if (whole) {
        if (!wholeRowRead(conn, key, out, firstPiece)) return 1;
    } else {
        db::BlobStream::read(conn,
                             {.table = QStringLiteral("grxp"),
                              .column = QStringLiteral("gzz_1"),
                              .keyColumn = QStringLiteral("iid"),
                              .key = key,
                              .size = size},
                             out, firstPiece);
    }
    const double all = bench::msSince(t);
    // A short or overlong read exits with 1, which the parent process reports as a failed read.
    if (bytes.size() != size) return 1;
    // The parent splits this line at spaces and requires exactly three fields, so the format and
    // the parsing in main() must change together, and nothing else may go to standard output.
    std::printf("%.1f %.1f %ld\n", first, all, bench::peakKb() - before);
    return 0;
}

}  // namespace

// Runs in two roles. With --read-to-memory it is the child that does one read and prints its
// figures; otherwise it makes the file, times the round trips and starts those children. Exits
// with 0 if all targets are met, 1 on a failure or a missed target, and 2 if the test file cannot
// be created.
int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QStringList args = QCoreApplication::arguments();
    if (args.contains(QStringLiteral("--read-to-memory"))) {
        db::ConnectionSettings s;
        s.host = QStringLiteral("127.0.0.1");
        s.port = quint16(option(args, "--port", "3306").toUInt());
        s.database = option(args, "--database", QString());
        s.optionFile = option(args, "--option-file", QString());
        db::Connection conn(s);
        conn.open();
        const db::LongTransfer longTransfer(conn);
        return readToMemory(conn, option(args, "--key", "0").toULongLong(),
                            args.contains(QStringLiteral("--whole")));
    }
    const QString optionFile = option(args, "--option-file", QString());
    const auto port = quint16(option(args, "--port", "3306").toUInt());
    const QString database = option(args, "--database", QString());
    const qint64 size = option(args, "--mb", "60").toLongLong() * 1024 * 1024;
    const int runs = option(args, "--runs", "5").toInt();

    // The directory and what is left in it are removed when main() returns, also on the early
    // returns.
    QTemporaryDir dir;
    const QString in = dir.filePath("attachment.bin");
    {
        // The inner scope closes the file, so all its bytes are written out before the first
        // transfer reads it.
        QFile f(in);
        if (!f.open(QIODevice::WriteOnly)) return 2;
        QByteArray piece(1024 * 1024, Qt::Uninitialized);
        // The fixed seed gives the same bytes on every run of the benchmark.
        QRandomGenerator gen(7);
        for (qint64 done = 0; done < size; done += piece.size()) {
            // fillRange counts 32-bit words, hence a quarter of the byte count: 262144 words fill
            // 1 MiB. As `size` is a whole number of MiB, the loop ends exactly on it.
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
    // Common to both client runs in stock(). --defaults-file must stay first, and the raised
    // packet limit lets the client receive the attachment as one row.
    const QStringList base{QStringLiteral("--defaults-file=") + optionFile,
                           QStringLiteral("--protocol=TCP"),
                           QStringLiteral("--host=127.0.0.1"),
                           QStringLiteral("--port=%1").arg(port),
                           QStringLiteral("--database=") + database,
                           QStringLiteral("--max-allowed-packet=1G")};
    // Taken with the connection already open, so its cost is not counted as part of the transfers.
    const long before = bench::rssKb();
    std::vector<double> oursMs;
    std::vector<double> stockMs;
    for (int run = 0; run < runs; ++run) {
        const QString out = dir.filePath(QStringLiteral("out-%1").arg(run));
        oursMs.push_back(ours(conn, in, out));
        // This also catches a -1 from ours(), since the output file is then absent.
        if (QFileInfo(out).size() != size) {
            std::fprintf(stderr, "read back %lld bytes of %lld\n", qlonglong(QFileInfo(out).size()),
                         qlonglong(size));
            return 1;
        }
        // The stock client writes to the same name next, and removing each output keeps the copies
        // from piling up over the runs.
        QFile::remove(out);
        stockMs.push_back(stock(base, in, out));
        if (stockMs.back() < 0) {
            std::fprintf(stderr, "the stock client failed\n");
            return 1;
        }
        QFile::remove(out);
    }
    // One peak over all the runs. The stock clients are processes of their own and do not enter
    // it.
    const long peak = bench::peakKb() - before;
    const double o = bench::median(oursMs);
    const double r = bench::median(stockMs);
    // The peak is in kB and the size in bytes: 6144 kB against 60 MiB gives 0.10.
    const double memory = double(peak) * 1024.0 / double(size);
    std::printf("%lld MB stored and read back, %d runs\n", qlonglong(size / 1024 / 1024), runs);
    std::printf("BlobStream (pieces of 1 MiB):   %8.1f ms   peak +%ld kB (%.2f x the file)\n", o,
                peak, memory);
    std::printf("mariadb LOAD_FILE / --batch:    %8.1f ms\n", r);
    std::printf("time %.2f x (target <= 1.3), memory %.2f x the file (target <= 1.5)\n", o / r,
                memory);
    bool fits = o / r <= 1.3 && memory <= 1.5;

    // The value into memory, each read in a fresh process so that its peak is its own.
    const quint64 key =
        conn.scalar({QStringLiteral("select max(iid) from grxp where id = 1"), {}}).toULongLong();
    std::printf("read into memory (%lld MB):    first piece   whole      peak\n",
                qlonglong(size / 1024 / 1024));
    // First the pieces, then the whole row as the reference, each with `runs` child processes.
    for (const bool whole : {false, true}) {
        std::vector<double> first;
        std::vector<double> all;
        std::vector<double> peakKb;
        for (int run = 0; run < runs; ++run) {
            QProcess child;
            QStringList childArgs{QStringLiteral("--read-to-memory"),
                                  QStringLiteral("--option-file"),
                                  optionFile,
                                  QStringLiteral("--port"),
                                  QString::number(port),
                                  QStringLiteral("--database"),
                                  database,
                                  QStringLiteral("--key"),
                                  QString::number(key)};
            if (whole) childArgs << QStringLiteral("--whole");
            // Starts this same program again, which takes the --read-to-memory branch at the top
            // of main().
            child.start(QCoreApplication::applicationFilePath(), childArgs);
            if (!child.waitForFinished(600000) || child.exitCode() != 0) {
                std::fprintf(stderr, "the read failed\n");
                return 1;
            }
            const QList<QByteArray> f = child.readAllStandardOutput().trimmed().split(' ');
            if (f.size() != 3) return 1;
            first.push_back(f[0].toDouble());
            all.push_back(f[1].toDouble());
            peakKb.push_back(f[2].toDouble());
        }
        const double ratio = bench::median(peakKb) * 1024.0 / double(size);
        std::printf("%-30s %8.1f ms %8.1f ms   +%.0f kB (%.2f x the file)\n",
                    whole ? "the whole row, then copied out:" : "BlobStream pieces:",
                    bench::median(first), bench::median(all), bench::median(peakKb), ratio);
        // Only the pieces are held to the limit; the whole-row figures are printed for comparison
        // and do not affect the exit code. For 60 MiB the limit is 66 MiB.
        if (!whole) fits = fits && ratio <= 1.1;
    }
    std::printf("target: pieces peak <= 1.1 x the file\n");
    return fits ? 0 : 1;
}
