/*
 * Small measuring helpers the benchmarks share: process memory, bytes sent by the server, elapsed
 * time, a median and command-line lookup. They keep no state, so callers get a growth or a size by
 * subtracting two readings.
 */
#include "bench/Measure.h"

#include <sys/resource.h>

#include <QElapsedTimer>
#include <QFile>
#include <algorithm>

#include "db/Connection.h"
#include "db/Statement.h"

namespace osvika::bench {

long rssKb() {
    QFile f(QStringLiteral("/proc/self/statm"));
    if (!f.open(QIODevice::ReadOnly)) return 0;
    const QList<QByteArray> parts = f.readAll().split(' ');
    // The second field counts resident pages, taken as 4 kB each: 2560 pages give 10240.
    return parts.size() > 1 ? parts[1].toLong() * 4 : 0;
}

long peakKb() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_maxrss;
}

qint64 bytesSent(db::Connection& c) {
    db::Statement st(c, QStringLiteral("show session status like 'Bytes_sent'"));
    st.execute({});
    qint64 v = 0;
    while (st.fetch()) v = st.bytes(1).toByteArray().toLongLong();
    return v;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    // With an even count this is the upper middle value: index 2 of 4.
    return v.empty() ? 0 : v[v.size() / 2];
}

double msSince(const QElapsedTimer& t) {
    return double(t.nsecsElapsed()) / 1e6;
}

QString option(const QStringList& args, const QString& name, const QString& dflt) {
    const qsizetype i = args.indexOf(name);
    return i >= 0 && i + 1 < args.size() ? args[i + 1] : dflt;
}

}  // namespace osvika::bench
