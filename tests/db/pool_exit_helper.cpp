// Opens a few connections, returns them to the pool and ends: normally
// ("exit") or without any clean-up ("abort"). The connection test watches the
// server to see whether the pooled sessions said goodbye.
#include <unistd.h>

#include <cstring>

#include "db/Connection.h"
#include "support/TestServer.h"

using namespace osvika;

int main(int argc, char** argv) {
    if (argc != 3) return 2;
    const db::ConnectionSettings s = test::TestServer::settings(QString::fromLocal8Bit(argv[2]));
    {
        db::Connection a(s), b(s), c(s);
        for (db::Connection* conn : {&a, &b, &c}) {
            conn->open();
            conn->scalar({QStringLiteral("select 1"), {}});
        }
    }
    if (db::Connection::pooledCount() != 3) return 3;
    if (std::strcmp(argv[1], "abort") == 0) _exit(0);
    return 0;
}
