/*
 * Helpers for the benchmark programs: readings of process memory, of the server's byte counter and
 * of a timer, a command-line parser and a timed run of the mariadb client. ServerOptions fills its
 * fields through option(); arguments() turns them back into a command line for a child process and
 * settings() into connection settings. stockClientMs() feeds one statement to the client's
 * standard input and times the whole run.
 */
#include "bench/Measure.h"

#include <sys/resource.h>

#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QStringEncoder>
#include <algorithm>

#include "db/Connection.h"
#include "db/Statement.h"

namespace osvika::bench {

// The second field of statm is the resident size in pages, taken here as 4 kB each: 2560 pages
// give 10240. An unreadable file gives 0.
long rssKb() {
    QFile f(QStringLiteral("/proc/self/statm"));
    if (!f.open(QIODevice::ReadOnly)) return 0;
    const QList<QByteArray> parts = f.readAll().split(' ');
    return parts.size() > 1 ? parts[1].toLong() * 4 : 0;
}

// Linux reports ru_maxrss in kB. It is a high-water mark that does not fall when memory is freed,
// so growth is this value less an earlier rssKb().
long peakKb() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_maxrss;
}

qint64 bytesSent(db::Connection& c) {
    db::Statement st(c, QStringLiteral("show session status like 'Bytes_sent'"));
    st.execute({});
    // Column 0 is the variable's name, column 1 its value; no row leaves 0.
    qint64 v = 0;
    while (st.fetch()) v = st.bytes(1).toByteArray().toLongLong();
    return v;
}

// Sorts its own copy. An even count takes the upper middle value: 1, 2, 3, 4 give 3. An empty
// vector gives 0.
double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

double msSince(const QElapsedTimer& t) {
    return double(t.nsecsElapsed()) / 1e6;
}

QString option(const QStringList& args, const QString& name, const QString& dflt) {
    const qsizetype i = args.indexOf(name);
    // A name that stands last, with no argument after it, also gives the default.
    return i >= 0 && i + 1 < args.size() ? args[i + 1] : dflt;
}

ServerOptions::ServerOptions(const QStringList& args, int defaultRuns)
    : optionFile(option(args, QStringLiteral("--option-file"))),
      port(quint16(option(args, QStringLiteral("--port")).toUInt())),
      prefix(option(args, QStringLiteral("--prefix"))),
      database(option(args, QStringLiteral("--database"))),
      runs(option(args, QStringLiteral("--runs"), QString::number(defaultRuns)).toInt()) {}

// The run count is not passed on; a child falls back to its own default.
QStringList ServerOptions::arguments() const {
    QStringList out{QStringLiteral("--option-file"), optionFile, QStringLiteral("--port"),
                    QString::number(port)};
    if (!prefix.isEmpty()) out << QStringLiteral("--prefix") << prefix;
    if (!database.isEmpty()) out << QStringLiteral("--database") << database;
    return out;
}

db::DatabaseNames ServerOptions::databases() const {
    return databaseNames(prefix);
}

db::ConnectionSettings ServerOptions::settings() const {
    db::ConnectionSettings s;
    s.host = QStringLiteral("127.0.0.1");
    s.port = port;
    s.database = database;
    s.optionFile = optionFile;
    return s;
}

db::DatabaseNames databaseNames(const QString& prefix) {
    return {prefix + QStringLiteral("_dolq"), prefix + QStringLiteral("_jb"),
            prefix + QStringLiteral("_kvom")};
}

double stockClientMs(const ServerOptions& server, const QString& database, const QString& sql,
                     const QString& out) {
    QProcess m;
    m.setStandardOutputFile(out);
    m.setProgram(QStringLiteral("mariadb"));
    // The client accepts --defaults-file only as its first option.
    m.setArguments({QStringLiteral("--defaults-file=") + server.optionFile,
                    QStringLiteral("--default-character-set=latin1"),
                    QStringLiteral("--port=%1").arg(server.port), QStringLiteral("--batch"),
                    QStringLiteral("--quick"), database});
    QElapsedTimer t;
    // Started before the process, so the client's startup and connecting count too.
    t.start();
    m.start();
    QStringEncoder enc("GBK");
    m.write(QByteArray(enc.encode(sql)) + ";\n");
    // End of input is what makes the client finish; without it the wait below would not return.
    m.closeWriteChannel();
    m.waitForFinished(-1);
    return msSince(t);
}

}  // namespace osvika::bench
