#pragma once

#include <QString>
#include <QStringList>
#include <QtGlobal>
#include <vector>

class QElapsedTimer;

namespace osvika::db {
class Connection;
}

namespace osvika::bench {

long rssKb();   // resident set now
long peakKb();  // peak resident set of this process
// Bytes the server has sent on this connection so far: the size of a result
// set is the difference around its fetch.
qint64 bytesSent(db::Connection& c);
double median(std::vector<double> v);
// Milliseconds since the timer started.
double msSince(const QElapsedTimer& t);
// The argument after `name` on the command line, or `dflt`.
QString option(const QStringList& args, const QString& name, const QString& dflt = {});

}  // namespace osvika::bench
