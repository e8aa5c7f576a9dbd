#include "bench/Measure.h"

#include <sys/resource.h>

#include <QFile>
#include <algorithm>

#include "db/Connection.h"
#include "db/Statement.h"

namespace osvika::bench {

long rssKb() {
    QFile f(QStringLiteral("/proc/self/statm"));
    if (!f.open(QIODevice::ReadOnly)) return 0;
    const QList<QByteArray> parts = f.readAll().split(' ');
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
    return v.empty() ? 0 : v[v.size() / 2];
}

}  // namespace osvika::bench
