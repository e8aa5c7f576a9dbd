#pragma once

#include <QString>
#include <memory>
#include <optional>
#include <vector>

#include "common/UseIni.h"
#include "db/Query.h"

struct st_mysql;
using MYSQL = st_mysql;
struct st_mysql_stmt;
using MYSQL_STMT = st_mysql_stmt;

namespace osvika::db {

class DbError;

struct ServerAddress {
    QString host;
    quint16 port = 3306;
    bool operator==(const ServerAddress&) const = default;
};

struct ConnectionSettings {
    // Always reached over TCP, "localhost" and an empty address included.
    QString host = QStringLiteral("localhost");
    quint16 port = 3306;
    // Further servers with the same databases (the other nodes of a
    // cluster), tried in turn after host:port when a server refuses the
    // connection, loses it or is not ready (1047).
    QList<ServerAddress> moreServers;
    QString database;
    // MySQL option file with `user` and `password` in [client]; a missing
    // file means user root without password.
    QString optionFile;
    int connectTimeoutSec = 5;
    // Short, so that a server that hangs (rather than closes the connection)
    // is noticed within seconds; longer than lockWaitTimeoutSec, so that a
    // lock wait ends in the server's error rather than in a lost connection.
    int readTimeoutSec = 10;
    int writeTimeoutSec = 10;
    // In force while a LongTransfer lives: a large value takes the server a
    // while to store (and a cluster to replicate) before it answers.
    int longReadTimeoutSec = 600;
    int longWriteTimeoutSec = 600;
    // innodb_lock_wait_timeout of the session: a statement waiting for a row
    // another session holds gives up after this (and may be tried again).
    int lockWaitTimeoutSec = 3;
};

// A decimal port text ("3306"); anything else, or 0 or above 65535, is no port.
std::optional<quint16> parsePort(const QString& text);
// The further servers of use.ini (ip2/port2 on); a port that is no port is a
// common::SettingsError naming its entry.
QList<ServerAddress> serverAddresses(const QList<common::UseIni::Server>& servers);

// One MariaDB connection over TCP with latin1 as its character set, so that
// text travels as the GBK bytes that existing data holds, and a strict
// sql_mode, so that the server refuses a value it would otherwise cut.
// Closed handles go to a small process-wide pool (at most kMaxPooled, closed
// at exit) and are validated before reuse; a handle whose network buffer grew
// past kLargeBuffer by a big transfer is closed instead of kept.
class Connection {
public:
    static constexpr int kMaxPooled = 4;
    static constexpr int kMaxIdleSec = 300;
    static constexpr unsigned long kLargeBuffer = 4UL * 1024UL * 1024UL;
    static constexpr const char* kSqlMode =
        "STRICT_ALL_TABLES,ERROR_FOR_DIVISION_BY_ZERO,NO_ENGINE_SUBSTITUTION";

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

    // host:port first, then moreServers.
    QList<ServerAddress> servers() const;
    // The server of the open handle, or the one the next open tries first.
    ServerAddress currentServer() const;
    // A failure after which the next statement should try the next server:
    // the connection refused or lost, or the node not ready (1047) or
    // shutting down (1053).
    static bool isFailoverCode(unsigned code);
    // Forgets the handle after the server answered that it is not ready:
    // the next statement goes to the next server.
    void serverNotReady();

    // The open handle; a connection lost earlier is opened again first,
    // except inside a transaction, which a lost connection has ended.
    MYSQL* handle();
    // The name of the lock that the current session holds while it lives
    // (IS_USED_LOCK tells which session that is, NULL once it has ended).
    QString sessionLock() const { return m_mysql ? m_sessionLock : QString(); }

    // Runs a statement without result set and returns the rows it matched.
    quint64 execute(const Query& query);
    // Runs a statement and returns the first column of its first row (invalid when none).
    QVariant scalar(const Query& query);

    // Called by statements when a call failed: turns the handle's error into a
    // DbError and forgets a handle whose server has gone.
    [[noreturn]] void fail();
    // The handle's last error; a failure the handle did not record counts as
    // a lost connection (`fallback` is the text then).
    DbError lastError(const char* fallback) const;
    void dropBroken();
    // Closes the handle in the middle of a statement that the user stopped
    // (a transfer): unlike a lost connection, the next statement goes to the
    // same server.
    void abandon();
    // The server's id of the open handle's session (KILL takes it); 0 when closed.
    unsigned long threadId() const;

    bool inTransaction() const { return m_transaction; }
    // The session runs each statement as its own transaction: autocommit on
    // and no transaction open (also none begun by a plain START TRANSACTION),
    // as the server reported with its last reply.
    bool autocommitIdle() const;

    // Statements register while they live, so that a connection whose buffer
    // grew is let go only when no statement uses it.
    void statementStarted() { ++m_statements; }
    void statementFinished();

    // Statements prepared on the open handle, kept by their text for the
    // next statement with the same text (the most recently used
    // kCachedStatements), so that a repeated statement costs one round trip
    // instead of two. They go with the handle: a reconnect prepares anew.
    static constexpr size_t kCachedStatements = 16;
    // One kept for `text` on the open handle (taken out of the cache), or null.
    MYSQL_STMT* takeStatement(const QByteArray& text);
    // Gives a statement back after use; one of an earlier handle is closed.
    void keepStatement(const QByteArray& text, MYSQL_STMT* stmt, quint64 handleGeneration);
    // Changes whenever another handle is opened.
    quint64 handleGeneration() const { return m_generation; }
    // The server has closed the open handle's connection (or sent what no
    // statement asked for) while no statement used it: nothing sent on it
    // could run. False while a statement lives, which may have rows unread.
    bool closedByServer() const;

    // TCP keep-alive of every connection: an idle connection whose server
    // machine died is found dead after about kKeepAliveIdleSec +
    // kKeepAliveCount * kKeepAliveIntervalSec instead of hours later.
    static constexpr int kKeepAliveIdleSec = 5;
    static constexpr int kKeepAliveIntervalSec = 2;
    static constexpr int kKeepAliveCount = 3;
    // While every server failed within kQuickFailureMs in all, they are all
    // tried again after kSecondRoundPauseMs each time (longer than a proxy
    // takes to mark a stopped node down).
    static constexpr int kQuickFailureMs = 4000;
    static constexpr int kSecondRoundPauseMs = 500;

    // The read and write timeouts of the open handle, as the client library
    // applies them now (0 when closed).
    int liveReadTimeoutSec() const;
    int liveWriteTimeoutSec() const;

    static int pooledCount();
    static void clearPool();

private:
    friend class Transaction;
    friend class LongTransfer;
    friend class ServerWait;
    void releaseLargeBuffer();
    // Sets the handle's timeouts to the long ones while a LongTransfer lives,
    // else to the settings' normal ones.
    void applyTimeouts();
    // Connects to the current server or, failing that, to each further one in turn.
    MYSQL* connectAny();
    void nextServer();

    // Closes the kept statements: before the handle is handed on (sending
    // their close), or after it was closed (freeing them only).
    void forgetStatements();
    void attach(MYSQL* handle);

    struct KeptStatement {
        QByteArray text;
        MYSQL_STMT* stmt;
    };
    ConnectionSettings m_settings;
    MYSQL* m_mysql = nullptr;
    std::vector<KeptStatement> m_kept;  // least recently used first
    quint64 m_generation = 0;
    QString m_sessionLock;
    bool m_wanted = false;  // opened by the owner and not closed since
    bool m_transaction = false;
    bool m_transactionLost = false;  // the session of the running transaction has gone
    int m_statements = 0;
    int m_longTransfers = 0;
    int m_server = 0;  // index into servers()
};

// While one lives, the calling thread waits for the connection's server in
// a blocking call (a statement prepared, run or fetched). A call that has
// waited kWatchAfterMs makes a watcher thread open a connection of its own
// to the same server: a server that does not complete that within
// kPingTimeoutSec is taken as hung (stopped, not dead: its socket stays
// open) and the waiting call's socket is shut, so that the call ends as a
// lost connection within seconds instead of at the read timeout. A server
// that answers leaves a long statement alone, however long it runs.
class ServerWait {
public:
    static constexpr int kWatchAfterMs = 1000;
    static constexpr int kPingTimeoutSec = 2;
    explicit ServerWait(Connection& connection);
    ~ServerWait();
    ServerWait(const ServerWait&) = delete;
    ServerWait& operator=(const ServerWait&) = delete;
    // Calls the watcher has cut off in this process so far (diagnostics).
    static quint64 cutCount();

private:
    bool m_active = false;
};

// While one lives, the connection's read and write timeouts are the long
// ones of its settings (a BLOB sent or fetched in pieces); the normal ones
// come back when the last one ends. A handle opened again meanwhile (after a
// lost connection) gets the long ones too.
class LongTransfer {
public:
    explicit LongTransfer(Connection& connection);
    ~LongTransfer();
    LongTransfer(const LongTransfer&) = delete;
    LongTransfer& operator=(const LongTransfer&) = delete;

private:
    Connection& m_conn;
};

}  // namespace osvika::db
