#include "db/Connection.h"

#include <errmsg.h>
#include <mysql.h>
#include <mysqld_error.h>
// After mysql.h, which it builds on: the I/O layer of an open handle.
#include <ma_pvio.h>

#include <QElapsedTimer>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QThread>
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#ifdef Q_OS_WIN
#include <winsock2.h>
#else
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#endif

#include "common/Error.h"
#include "common/Gbk.h"
#include "db/DbError.h"
#include "db/OptionFile.h"
#include "db/Statement.h"

namespace osvika::db {

namespace {

DbError errorOf(MYSQL* m, const char* fallback) {
    const unsigned code = mysql_errno(m);
    // A failed call that left no error behind broke the connection all the same.
    if (code == 0)
        return DbError(CR_SERVER_LOST, QStringLiteral("HY000"), QString::fromLatin1(fallback));
    return DbError(code, QString::fromLatin1(mysql_sqlstate(m)), common::fromGbk(mysql_error(m)));
}

// Idle handles, closed (with a proper goodbye to the server) at exit.
class Pool {
public:
    struct Entry {
        QString key;
        MYSQL* mysql;
        QString sessionLock;
        QElapsedTimer idle;
    };
    ~Pool() { clear(); }
    std::vector<Entry>& entries() { return m_entries; }
    void clear() {
        for (auto& e : m_entries) mysql_close(e.mysql);
        m_entries.clear();
    }

private:
    std::vector<Entry> m_entries;
};

Pool& pool() {
    static Pool p;
    return p;
}

// Every setting takes part: a handle made with other timeouts is another handle.
QString poolKey(const ConnectionSettings& s) {
    QStringList parts{s.host,
                      QString::number(s.port),
                      s.database,
                      s.optionFile,
                      QString::number(s.connectTimeoutSec),
                      QString::number(s.readTimeoutSec),
                      QString::number(s.writeTimeoutSec),
                      QString::number(s.lockWaitTimeoutSec)};
    for (const ServerAddress& a : s.moreServers) parts << a.host + u':' + QString::number(a.port);
    return parts.join(u'\x1f');
}

void command(MYSQL* m, const char* sql) {
    if (mysql_real_query(m, sql, static_cast<unsigned long>(std::strlen(sql))) != 0)
        throw errorOf(m, "Lost connection to server during query");
}

// The client library reads its timeout options only when it connects; an
// open handle's timeouts live on its I/O layer.
void setLiveTimeouts(MYSQL* m, int readSec, int writeSec) {
    const auto r = static_cast<unsigned>(readSec);
    const auto w = static_cast<unsigned>(writeSec);
    mysql_optionsv(m, MYSQL_OPT_READ_TIMEOUT, &r);
    mysql_optionsv(m, MYSQL_OPT_WRITE_TIMEOUT, &w);
    MARIADB_PVIO* pvio = m->net.pvio;
    if (!pvio || !pvio->methods || !pvio->methods->set_timeout) return;
    pvio->methods->set_timeout(pvio, PVIO_READ_TIMEOUT, readSec);
    pvio->methods->set_timeout(pvio, PVIO_WRITE_TIMEOUT, writeSec);
}

int liveTimeoutSec(MYSQL* m, enum_pvio_timeout which) {
    if (!m || !m->net.pvio) return 0;
    return m->net.pvio->timeout[which] / 1000;
}

// Keep-alive probes after a few idle seconds: a server machine that vanished
// without closing its connections is found out instead of waited for. (No
// TCP_USER_TIMEOUT: it would also end a long transfer the server is slow to
// read.)
void keepAlive(MYSQL* m) {
    my_socket fd{};
    if (mariadb_get_infov(m, MARIADB_CONNECTION_SOCKET, &fd) != 0) return;
    const auto set = [fd](int level, int name, int value) {
        setsockopt(fd, level, name, reinterpret_cast<const char*>(&value), sizeof value);
    };
    set(SOL_SOCKET, SO_KEEPALIVE, 1);
#ifdef TCP_KEEPIDLE
    set(IPPROTO_TCP, TCP_KEEPIDLE, Connection::kKeepAliveIdleSec);
    set(IPPROTO_TCP, TCP_KEEPINTVL, Connection::kKeepAliveIntervalSec);
    set(IPPROTO_TCP, TCP_KEEPCNT, Connection::kKeepAliveCount);
#endif
}

MYSQL* connectNew(const ConnectionSettings& s, const ServerAddress& server, QString& sessionLock) {
    const DbOptions options = !s.optionFile.isEmpty() && QFileInfo::exists(s.optionFile)
                                  ? readOptionFile(s.optionFile)
                                  : DbOptions{};
    MYSQL* m = mysql_init(nullptr);
    if (!m)
        throw DbError(CR_OUT_OF_MEMORY, QStringLiteral("HY000"), QStringLiteral("out of memory"));
    const unsigned connectTimeout = static_cast<unsigned>(s.connectTimeoutSec);
    const unsigned readTimeout = static_cast<unsigned>(s.readTimeoutSec);
    const unsigned writeTimeout = static_cast<unsigned>(s.writeTimeoutSec);
    const unsigned long maxPacket = 1024UL * 1024UL * 1024UL;
    const my_bool reportTruncation = 1;
    // The address is always a TCP address: "localhost" must not mean the
    // local socket, which would ignore the port.
    const unsigned protocol = MYSQL_PROTOCOL_TCP;
    mysql_optionsv(m, MYSQL_OPT_CONNECT_TIMEOUT, &connectTimeout);
    mysql_optionsv(m, MYSQL_OPT_READ_TIMEOUT, &readTimeout);
    mysql_optionsv(m, MYSQL_OPT_WRITE_TIMEOUT, &writeTimeout);
    mysql_optionsv(m, MYSQL_OPT_MAX_ALLOWED_PACKET, &maxPacket);
    mysql_optionsv(m, MYSQL_REPORT_DATA_TRUNCATION, &reportTruncation);
    mysql_optionsv(m, MYSQL_OPT_PROTOCOL, &protocol);
    // The non-blocking calls let a long transfer wait for the server in
    // slices, keeping its window painted and able to stop it.
    mysql_optionsv(m, MYSQL_OPT_NONBLOCK, nullptr);
    mysql_optionsv(m, MARIADB_OPT_USER, options.user ? options.user->constData() : "root");
    if (options.password) mysql_optionsv(m, MARIADB_OPT_PASSWORD, options.password->constData());
    mysql_optionsv(m, MYSQL_SET_CHARSET_NAME, "latin1");
    const QString hostText =
        server.host.trimmed().isEmpty() ? QStringLiteral("localhost") : server.host;
    const QByteArray host = hostText.toUtf8();
    const QByteArray db = common::toGbk(s.database);
    if (!mysql_real_connect(m, host.constData(), nullptr, nullptr,
                            db.isEmpty() ? nullptr : db.constData(), server.port, nullptr,
                            CLIENT_FOUND_ROWS)) {
        DbError e = errorOf(m, "Can't connect to server");
        mysql_close(m);
        throw e;
    }
    try {
        keepAlive(m);
        // The server may propose another character set: set ours explicitly.
        if (mysql_set_character_set(m, "latin1") != 0)
            throw errorOf(m, "Lost connection to server during query");
        // The session holds a named lock of its own for its whole life, so
        // that another session can tell later whether it still runs.
        sessionLock = QStringLiteral("osvika-%1%2")
                          .arg(QRandomGenerator::system()->generate64(), 16, 16, QChar(u'0'))
                          .arg(QRandomGenerator::system()->generate64(), 16, 16, QChar(u'0'));
        // A short lock wait, so that a statement stuck behind another
        // session's row lock (and its retries) cannot hold the user for long.
        const std::string mode =
            std::string("SET SESSION sql_mode='") + Connection::kSqlMode +
            "', innodb_lock_wait_timeout=" + std::to_string(std::max(1, s.lockWaitTimeoutSec));
        const std::string withLock =
            mode + ", @osvika_lock = GET_LOCK('" + sessionLock.toStdString() + "', 0)";
        try {
            command(m, withLock.c_str());
        } catch (const DbError& e) {
            // A server without user locks (a Galera cluster) still gets its
            // sql_mode; a lost insert is then looked for without the wait.
            if (e.isConnectionLost()) throw;
            sessionLock.clear();
            command(m, mode.c_str());
        }
        // On a cluster node, reads wait until the node has applied what the
        // cluster committed before them: after a move to another node the
        // client still sees its own last writes. A server that is no cluster
        // node (or has no such variable) needs nothing.
        try {
            command(m, "SET SESSION wsrep_sync_wait = 1");
        } catch (const DbError& e) {
            if (e.isConnectionLost() || e.code() == ER_UNKNOWN_COM_ERROR) throw;
        }
    } catch (...) {
        mysql_close(m);
        throw;
    }
    return m;
}

DbError notOpen() {
    return DbError(QStringLiteral("连接未打开"));
}

DbError transactionLost() {
    return DbError(CR_SERVER_LOST, QStringLiteral("HY000"),
                   QStringLiteral("Lost connection to server during transaction"));
}

}  // namespace

std::optional<quint16> parsePort(const QString& text) {
    const QString t = text.trimmed();
    if (t.isEmpty() || t.size() > 5) return std::nullopt;
    for (const QChar c : t) {
        if (c < u'0' || c > u'9') return std::nullopt;
    }
    const int v = t.toInt();
    if (v <= 0 || v > 65535) return std::nullopt;
    return static_cast<quint16>(v);
}

QList<ServerAddress> serverAddresses(const QList<common::UseIni::Server>& servers) {
    QList<ServerAddress> addresses;
    for (const auto& s : servers) {
        const std::optional<quint16> port = parsePort(s.port);
        if (!port)
            throw common::SettingsError(
                QStringLiteral("use.ini 中 [servers] 的 port%1=%2（服务器 %3）不是端口号！\r\r"
                               "请重新设置后运行！！")
                    .arg(addresses.size() + 2)
                    .arg(s.port, s.address.trimmed()));
        addresses.append({s.address.trimmed(), *port});
    }
    return addresses;
}

Connection::Connection() = default;

Connection::Connection(ConnectionSettings settings) : m_settings(std::move(settings)) {}

Connection::~Connection() {
    close();
}

void Connection::setSettings(ConnectionSettings settings) {
    close();
    m_settings = std::move(settings);
    m_server = 0;
}

void Connection::open() {
    if (m_mysql) return;
    if (m_transaction) throw transactionLost();
    const QString key = poolKey(m_settings);
    auto& p = pool().entries();
    for (auto it = p.begin(); it != p.end();) {
        if (it->key != key) {
            ++it;
            continue;
        }
        MYSQL* m = it->mysql;
        const bool fresh = !it->idle.hasExpired(qint64(kMaxIdleSec) * 1000);
        const QString lock = it->sessionLock;
        it = p.erase(it);
        if (fresh && mysql_ping(m) == 0) {
            attach(m);
            m_sessionLock = lock;
            m_wanted = true;
            applyTimeouts();
            return;
        }
        mysql_close(m);
    }
    attach(connectAny());
    m_wanted = true;
    applyTimeouts();
}

void Connection::attach(MYSQL* handle) {
    m_mysql = handle;
    ++m_generation;
}

void Connection::close() {
    m_wanted = false;
    if (!m_mysql) return;
    if (m_transaction) {
        // Closing ends the transaction on the server (rolled back); never pool it.
        m_transactionLost = true;
        dropBroken();
        return;
    }
    // A handle a statement still uses, or one with a grown buffer, is not handed on.
    const bool reusable =
        m_statements == 0 && mysql_errno(m_mysql) == 0 && m_mysql->net.max_packet <= kLargeBuffer;
    if (!reusable) {
        dropBroken();
        return;
    }
    // A pooled handle has the timeouts its key says.
    if (m_longTransfers > 0)
        setLiveTimeouts(m_mysql, m_settings.readTimeoutSec, m_settings.writeTimeoutSec);
    auto& p = pool().entries();
    if (static_cast<int>(p.size()) >= kMaxPooled) {
        mysql_close(p.front().mysql);
        p.erase(p.begin());
    }
    forgetStatements();  // the handle's next owner prepares its own
    Pool::Entry e{poolKey(m_settings), m_mysql, m_sessionLock, {}};
    e.idle.start();
    p.push_back(std::move(e));
    m_mysql = nullptr;
}

MYSQL* Connection::handle() {
    if (!m_mysql) {
        if (m_transactionLost) throw transactionLost();
        if (!m_wanted) throw notOpen();
        attach(connectAny());
        applyTimeouts();
    }
    return m_mysql;
}

DbError Connection::lastError(const char* fallback) const {
    if (!m_mysql) return m_transactionLost ? transactionLost() : notOpen();
    return errorOf(m_mysql, fallback);
}

void Connection::fail() {
    DbError e = lastError("Lost connection to server during query");
    if (e.isConnectionLost()) dropBroken();
    throw e;
}

void Connection::dropBroken() {
    if (!m_mysql) return;
    mysql_close(m_mysql);
    m_mysql = nullptr;
    forgetStatements();
    if (m_transaction) m_transactionLost = true;
    // Whatever broke the connection may stay broken (a server killed, or
    // hanging): the next connect starts at the next server.
    nextServer();
}

void Connection::abandon() {
    if (!m_mysql) return;
    mysql_close(m_mysql);
    m_mysql = nullptr;
    forgetStatements();
    if (m_transaction) m_transactionLost = true;
}

unsigned long Connection::threadId() const {
    return m_mysql ? mysql_thread_id(m_mysql) : 0;
}

void Connection::serverNotReady() {
    dropBroken();
}

void Connection::nextServer() {
    const auto count = int(m_settings.moreServers.size()) + 1;
    m_server = (m_server + 1) % count;
}

QList<ServerAddress> Connection::servers() const {
    QList<ServerAddress> all{{m_settings.host, m_settings.port}};
    all += m_settings.moreServers;
    return all;
}

ServerAddress Connection::currentServer() const {
    if (m_server == 0) return {m_settings.host, m_settings.port};
    return m_settings.moreServers.value(m_server - 1);
}

bool Connection::isFailoverCode(unsigned code) {
    return DbError::isConnectionLostCode(code) || code == CR_UNKNOWN_HOST ||
           code == ER_UNKNOWN_COM_ERROR || code == ER_SERVER_SHUTDOWN;
}

MYSQL* Connection::connectAny() {
    const QList<ServerAddress> all = servers();
    std::optional<DbError> first;
    QElapsedTimer took;
    took.start();
    // Further rounds after a short pause while the rounds fail fast: a proxy
    // that has not yet seen its node go (its checks take a few seconds), or
    // a node a moment from ready. Nothing ran yet, so waiting is safe.
    for (int round = 0;; ++round) {
        if (round > 0) {
            if (took.elapsed() > kQuickFailureMs) break;
            QThread::msleep(kSecondRoundPauseMs);
        }
        for (int i = 0; i < all.size(); ++i) {
            const int at = (m_server + i) % int(all.size());
            try {
                MYSQL* m = connectNew(m_settings, all[at], m_sessionLock);
                m_server = at;
                return m;
            } catch (const DbError& e) {
                // Refused credentials or a missing database are the same on every server.
                if (!isFailoverCode(e.code())) throw;
                if (!first) first = e;
            }
        }
    }
    throw *first;
}

void Connection::statementFinished() {
    --m_statements;
    if (m_statements == 0) releaseLargeBuffer();
}

// The client library never shrinks a network buffer that a big value made
// grow; drop such a handle between statements, the next one reconnects.
void Connection::releaseLargeBuffer() {
    if (!m_mysql || m_transaction || m_mysql->net.max_packet <= kLargeBuffer) return;
    mysql_close(m_mysql);
    m_mysql = nullptr;
    forgetStatements();
}

MYSQL_STMT* Connection::takeStatement(const QByteArray& text) {
    if (!m_mysql) return nullptr;
    for (auto it = m_kept.begin(); it != m_kept.end(); ++it) {
        if (it->text != text) continue;
        MYSQL_STMT* stmt = it->stmt;
        m_kept.erase(it);
        return stmt;
    }
    return nullptr;
}

void Connection::keepStatement(const QByteArray& text, MYSQL_STMT* stmt, quint64 handleGeneration) {
    // Two alive with one text: the one given back last is kept.
    const auto same = std::find_if(m_kept.begin(), m_kept.end(),
                                   [&text](const KeptStatement& k) { return k.text == text; });
    if (!m_mysql || handleGeneration != m_generation || same != m_kept.end()) {
        mysql_stmt_close(stmt);
        return;
    }
    if (m_kept.size() >= kCachedStatements) {
        mysql_stmt_close(m_kept.front().stmt);
        m_kept.erase(m_kept.begin());
    }
    m_kept.push_back({text, stmt});
}

// After mysql_close the client library has detached the handle's statements,
// so closing them only frees them; before it, each close tells the server.
void Connection::forgetStatements() {
    for (const KeptStatement& k : m_kept) mysql_stmt_close(k.stmt);
    m_kept.clear();
}

bool Connection::closedByServer() const {
#ifdef Q_OS_WIN
    return false;
#else
    // Another statement may still be reading its rows off the connection.
    if (!m_mysql || m_statements > 0) return false;
    my_socket fd{};
    if (mariadb_get_infov(m_mysql, MARIADB_CONNECTION_SOCKET, &fd) != 0) return false;
    pollfd p{.fd = fd, .events = POLLIN, .revents = 0};
    // Between statements the server sends nothing: anything to read is the
    // end of the connection (or the error it sent before ending it).
    return ::poll(&p, 1, 0) > 0 && (p.revents & (POLLIN | POLLHUP | POLLERR)) != 0;
#endif
}

bool Connection::autocommitIdle() const {
    if (!m_mysql) return false;
    unsigned int status = 0;
    if (mariadb_get_infov(m_mysql, MARIADB_CONNECTION_SERVER_STATUS, &status) != 0) return false;
    return (status & SERVER_STATUS_AUTOCOMMIT) != 0 && (status & SERVER_STATUS_IN_TRANS) == 0;
}

quint64 Connection::execute(const Query& query) {
    Statement st(*this, query.sql);
    st.execute(query.params);
    return st.affectedRows();
}

QVariant Connection::scalar(const Query& query) {
    Statement st(*this, query.sql);
    st.execute(query.params);
    return st.fetchScalar();
}

void Connection::applyTimeouts() {
    if (!m_mysql) return;
    const bool longOnes = m_longTransfers > 0;
    setLiveTimeouts(m_mysql, longOnes ? m_settings.longReadTimeoutSec : m_settings.readTimeoutSec,
                    longOnes ? m_settings.longWriteTimeoutSec : m_settings.writeTimeoutSec);
}

int Connection::liveReadTimeoutSec() const {
    return liveTimeoutSec(m_mysql, PVIO_READ_TIMEOUT);
}

int Connection::liveWriteTimeoutSec() const {
    return liveTimeoutSec(m_mysql, PVIO_WRITE_TIMEOUT);
}

namespace {

std::atomic<quint64> g_cut{0};

// One per thread that waits for servers: what it waits for right now. The
// waiting thread and the watcher take turns under its lock (cheap when
// uncontended: a wait is begun and ended for every row fetched).
struct WaitSlot {
    std::mutex lock;
    const Connection* conn = nullptr;  // waiting on it now; null when not waiting
    my_socket fd{};
    quint64 generation = 0;  // one more for each wait
    // The watcher's own view, under the same lock.
    quint64 seen = 0;
    int ticks = 0;  // watcher rounds the current wait has lasted
};

// Looks at the threads' waits from its own thread every kTickMs (see ServerWait).
class Watcher {
public:
    static constexpr int kTickMs = 250;
    ~Watcher() {
        {
            const std::lock_guard<std::mutex> g(m_lock);
            m_stop = true;
        }
        m_wake.notify_all();
        if (m_thread.joinable()) m_thread.join();
    }
    void add(WaitSlot* slot) {
        const std::lock_guard<std::mutex> g(m_lock);
        if (!m_thread.joinable()) m_thread = std::thread([this] { run(); });
        m_slots.push_back(slot);
    }
    void remove(WaitSlot* slot) {
        const std::lock_guard<std::mutex> g(m_lock);
        std::erase(m_slots, slot);
    }

private:
    // Whether the server completes a connection of our own in time; a server
    // that refuses or rejects it is alive all the same (a dead one has
    // broken the waiting call's connection itself).
    static bool answers(const ConnectionSettings& s, const ServerAddress& server) {
        const DbOptions options = !s.optionFile.isEmpty() && QFileInfo::exists(s.optionFile)
                                      ? readOptionFile(s.optionFile)
                                      : DbOptions{};
        MYSQL* m = mysql_init(nullptr);
        if (!m) return true;
        const auto timeout = static_cast<unsigned>(ServerWait::kPingTimeoutSec);
        const unsigned protocol = MYSQL_PROTOCOL_TCP;
        mysql_optionsv(m, MYSQL_OPT_CONNECT_TIMEOUT, &timeout);
        mysql_optionsv(m, MYSQL_OPT_READ_TIMEOUT, &timeout);
        mysql_optionsv(m, MYSQL_OPT_WRITE_TIMEOUT, &timeout);
        mysql_optionsv(m, MYSQL_OPT_PROTOCOL, &protocol);
        mysql_optionsv(m, MARIADB_OPT_USER, options.user ? options.user->constData() : "root");
        if (options.password)
            mysql_optionsv(m, MARIADB_OPT_PASSWORD, options.password->constData());
        const QByteArray host =
            (server.host.trimmed().isEmpty() ? QStringLiteral("localhost") : server.host).toUtf8();
        bool alive = mysql_real_connect(m, host.constData(), nullptr, nullptr, nullptr, server.port,
                                        nullptr, 0) != nullptr;
        if (alive) {
            alive = mysql_ping(m) == 0;
        } else {
            const unsigned code = mysql_errno(m);
            // Only a silence means a hang; an answer of any kind is life.
            alive = code != CR_SERVER_LOST && code != CR_CONNECTION_ERROR &&
                    code != CR_CONN_HOST_ERROR && code != CR_SERVER_GONE_ERROR;
        }
        mysql_close(m);
        return alive;
    }

    // A wait that lasted kWatchAfterMs gets its server checked (again each
    // kWatchAfterMs while it lasts); a silent server's wait is cut.
    void look(WaitSlot& slot) {
        std::unique_lock<std::mutex> s(slot.lock);
        if (!slot.conn) {
            slot.ticks = 0;
            return;
        }
        if (slot.generation != slot.seen) {
            slot.seen = slot.generation;
            slot.ticks = 0;
        }
        if (++slot.ticks * kTickMs < ServerWait::kWatchAfterMs) return;
        slot.ticks = 0;
        const quint64 generation = slot.generation;
        // Stable while the thread waits: it changes them only after the wait.
        const ConnectionSettings settings = slot.conn->settings();
        const ServerAddress server = slot.conn->currentServer();
        s.unlock();
        bool alive = true;
        try {
            alive = answers(settings, server);
        } catch (...) {
            // An option file that cannot be read tells nothing about the server.
        }
        s.lock();
        if (alive || !slot.conn || slot.generation != generation) return;
            // The waiting thread still owns the socket: shut, not closed.
#ifdef Q_OS_WIN
        ::shutdown(slot.fd, SD_BOTH);
#else
        ::shutdown(slot.fd, SHUT_RDWR);
#endif
        slot.conn = nullptr;
        ++g_cut;
    }

    void run() {
        mysql_thread_init();
        std::unique_lock<std::mutex> g(m_lock);
        while (!m_stop) {
            m_wake.wait_for(g, std::chrono::milliseconds(kTickMs));
            if (m_stop) break;
            // Slots leave only under m_lock, so each one looked at stays.
            for (WaitSlot* slot : m_slots) look(*slot);
        }
        g.unlock();
        mysql_thread_end();
    }

    std::mutex m_lock;
    std::condition_variable m_wake;
    std::vector<WaitSlot*> m_slots;
    bool m_stop = false;
    std::thread m_thread;
};

Watcher& watcher() {
    static Watcher w;
    return w;
}

// The calling thread's slot, known to the watcher while the thread lives.
struct ThreadSlot {
    ThreadSlot() { watcher().add(&slot); }
    ~ThreadSlot() { watcher().remove(&slot); }
    ThreadSlot(const ThreadSlot&) = delete;
    ThreadSlot& operator=(const ThreadSlot&) = delete;
    WaitSlot slot;
};

WaitSlot& threadSlot() {
    thread_local ThreadSlot t;
    return t.slot;
}

}  // namespace

ServerWait::ServerWait(Connection& connection) {
    MYSQL* m = connection.m_mysql;
    if (!m) return;
    my_socket fd{};
    if (mariadb_get_infov(m, MARIADB_CONNECTION_SOCKET, &fd) != 0) return;
    WaitSlot& slot = threadSlot();
    const std::lock_guard<std::mutex> g(slot.lock);
    slot.conn = &connection;
    slot.fd = fd;
    ++slot.generation;
    m_active = true;
}

ServerWait::~ServerWait() {
    if (!m_active) return;
    WaitSlot& slot = threadSlot();
    const std::lock_guard<std::mutex> g(slot.lock);
    slot.conn = nullptr;
}

quint64 ServerWait::cutCount() {
    return g_cut.load();
}

LongTransfer::LongTransfer(Connection& connection) : m_conn(connection) {
    ++m_conn.m_longTransfers;
    m_conn.applyTimeouts();
}

LongTransfer::~LongTransfer() {
    --m_conn.m_longTransfers;
    m_conn.applyTimeouts();
}

int Connection::pooledCount() {
    return static_cast<int>(pool().entries().size());
}

void Connection::clearPool() {
    pool().clear();
}

}  // namespace osvika::db
