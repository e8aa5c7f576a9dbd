#pragma once

#include <QString>

#include "db/Connection.h"
#include "db/MainData.h"

namespace osvika::test {

// The private server of the test run (started by the db_server fixture).
struct TestServer {
    static QString dir();
    static QString optionFile();
    static quint16 port();
    static db::ConnectionSettings settings(const QString& database = {});

    // Runs SQL text with the stock command-line client; fails the test on error.
    static bool runSql(const QString& sql, const QString& database = {});
    // Stops and starts the server process on the same data and port.
    static bool stop();
    static bool start();
};

// Runs one statement through our own connection (so text goes as GBK
// bytes), the values bound in order; throws DbError on failure.
void exec(db::Connection& c, const QString& sql, const QVariantList& values = {});
// The first column of the first row of `sql` as text: "NULL" for NULL,
// "<no row>" without a row, integers in decimal, text decoded from GBK.
QString firstValue(db::Connection& c, const QString& sql);

// A fresh copy of the schema's databases, named PREFIX_dolq and so on, for
// one test program; dropped again at the end.
class TestDatabases {
public:
    explicit TestDatabases(const QString& prefix);
    ~TestDatabases();
    TestDatabases(const TestDatabases&) = delete;
    TestDatabases& operator=(const TestDatabases&) = delete;

    bool ok() const { return m_ok; }
    const db::DatabaseNames& names() const { return m_names; }
    QString updateDatabase() const { return m_prefix + QStringLiteral("_mervane"); }
    // Empties every table.
    bool clear();
    // Leaves every table in the server's old default collation, as an
    // existing database that has not been migrated has them.
    bool toOldCollation() const;

private:
    QString m_prefix;
    db::DatabaseNames m_names;
    bool m_ok = false;
};

}  // namespace osvika::test
