#pragma once

#include <QString>
#include <memory>
#include <optional>

#include "db/Query.h"

struct st_mysql;
using MYSQL = st_mysql;

namespace osvika::db {

struct ConnectionSettings {
    QString host = QStringLiteral("localhost");
    quint16 port = 3306;
    QString database;
    // MySQL option file with `user` and `password` in [client]; a missing
    // file means user root without password.
    QString optionFile;
    int connectTimeoutSec = 5;
    int readTimeoutSec = 60;
    int writeTimeoutSec = 60;
};

// A decimal port text ("3306"); anything else, or 0 or above 65535, is no port.
std::optional<quint16> parsePort(const QString& text);

// One MariaDB connection with latin1 as its character set, so that text
// travels as the GBK bytes that existing data holds. Closed handles go to a
// process-wide pool (at most kMaxPooled) and are validated before reuse.
class Connection {
public:
    static constexpr int kMaxPooled = 500;

    Connection();
    explicit Connection(ConnectionSettings settings);
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    const ConnectionSettings& settings() const { return m_settings; }
    void setSettings(ConnectionSettings settings);

    void open();
    void close();
    bool isOpen() const { return m_mysql != nullptr; }

    // The open handle; a connection lost earlier is opened again first.
    MYSQL* handle();

    // Runs a statement without result set and returns the rows it matched.
    quint64 execute(const Query& query);
    // Runs a statement and returns the first column of its first row (invalid when none).
    QVariant scalar(const Query& query);

    // Called by statements when a call failed: turns the handle's error into a
    // DbError and forgets a handle whose server has gone.
    [[noreturn]] void fail();
    void dropBroken();

    static int pooledCount();
    static void clearPool();

private:
    ConnectionSettings m_settings;
    MYSQL* m_mysql = nullptr;
    bool m_wanted = false;  // opened by the owner and not closed since
};

}  // namespace osvika::db
