#pragma once

#include <QtGlobal>
#include <vector>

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

}  // namespace osvika::bench
