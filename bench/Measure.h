#pragma once

#include <QString>
#include <QStringList>
#include <QtGlobal>
#include <vector>

class QElapsedTimer;

#include "db/Connection.h"
#include "db/MainData.h"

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

// The private server a benchmark measures against, from its command line:
// --option-file F --port P, the databases by --prefix X (X_dolq, X_jb,
// X_kvom) or one by --database D, and --runs N.
struct ServerOptions {
    QString optionFile;
    quint16 port = 0;
    QString prefix;
    QString database;
    int runs = 0;

    ServerOptions(const QStringList& args, int defaultRuns);
    // The same options for a child process of the benchmark.
    QStringList arguments() const;
    // The databases under the prefix.
    db::DatabaseNames databases() const;
    // A connection to `database` on 127.0.0.1.
    db::ConnectionSettings settings() const;
};

db::DatabaseNames databaseNames(const QString& prefix);

// Milliseconds the stock mariadb client takes to fetch the rows of `sql`
// from `database` (--batch --quick) into `out`: the statement goes as GBK
// bytes through latin1, as the data layer sends it.
double stockClientMs(const ServerOptions& server, const QString& database, const QString& sql,
                     const QString& out);

}  // namespace osvika::bench
