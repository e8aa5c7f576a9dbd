#include "db/BlobStream.h"

#include <mysql.h>
#include <mysqld_error.h>

#include <QByteArray>
#include <QElapsedTimer>
#include <QIODevice>
#include <QScopeGuard>
#include <array>
#include <vector>

#ifdef Q_OS_WIN
#include <winsock2.h>
#else
#include <poll.h>
#endif

#include "common/Gbk.h"
#include "db/Connection.h"
#include "db/DbError.h"

namespace osvika::db {

namespace {

// A prepared statement of its own on the connection's handle, registered as
// a running statement so that the connection lets a handle whose buffer the
// BLOB made grow go only once the statement is done.
class RawStatement {
public:
    RawStatement(Connection& conn, const QString& sql) : m_conn(conn) {
        const ParsedSql parsed = parseNamedParams(stripTerminator(sql));
        m_names = parsed.names;
        const QByteArray text = common::toGbk(parsed.sql);
        m_stmt = mysql_stmt_init(m_conn.handle());
        if (!m_stmt) m_conn.fail();
        m_conn.statementStarted();
        if (mysql_stmt_prepare(m_stmt, text.constData(), static_cast<unsigned long>(text.size())))
            fail();
    }
    // The statement is closed first because statementFinished may close the handle itself, when
    // this was the last running statement and the network buffer has grown past kLargeBuffer.
    ~RawStatement() {
        mysql_stmt_close(m_stmt);
        m_conn.statementFinished();
    }
    RawStatement(const RawStatement&) = delete;
    RawStatement& operator=(const RawStatement&) = delete;

    MYSQL_STMT* get() const { return m_stmt; }
    const QStringList& names() const { return m_names; }

    // The error is copied into e before dropBroken closes the handle it came from. When the
    // statement recorded no error, the connection's own is used, and a code of 0 there counts as a
    // lost connection.
    [[noreturn]] void fail() {
        DbError e = mysql_stmt_errno(m_stmt) != 0
                        ? DbError(mysql_stmt_errno(m_stmt),
                                  QString::fromLatin1(mysql_stmt_sqlstate(m_stmt)),
                                  common::fromGbk(mysql_stmt_error(m_stmt)))
                        : m_conn.lastError("Lost connection to server during query");
        if (e.isConnectionLost()) m_conn.dropBroken();
        throw e;
    }

private:
    Connection& m_conn;
    MYSQL_STMT* m_stmt = nullptr;
    QStringList m_names;
};

// The parameters bound by name; `blobParam` (when given) is left for
// mysql_stmt_send_long_data. Returns the position of the BLOB parameter.
struct Binding {
    std::vector<MYSQL_BIND> binds;
    // Owns the converted text and binary values that the entries of binds point to, so it must
    // live, unchanged, until the statement has executed.
    std::vector<QByteArray> bytes;
    std::vector<long long> ints;
    int blobIndex = -1;
};

// Walks the statement's placeholders rather than params: a value the statement does not name is
// ignored, while a name without a value throws. A name used twice gets a copy of its value at each
// position.
void bind(RawStatement& st, const Params& params, const QString& blobParam, Binding& b) {
    const QStringList& names = st.names();
    const auto n = size_t(names.size());
    // All three vectors get their final size before any address is taken, since growing one later
    // would move its elements and leave m.buffer dangling.
    b.binds.assign(n, MYSQL_BIND{});
    b.bytes.assign(n, {});
    b.ints.assign(n, 0);
    for (size_t i = 0; i < n; ++i) {
        const QString& name = names[qsizetype(i)];
        MYSQL_BIND& m = b.binds[i];
        if (name == blobParam) {
            // The pieces go to one position only, so a second placeholder of the same name would
            // stay without data. With the names a, data and blobParam data, blobIndex becomes 1.
            if (b.blobIndex >= 0) throw DbError(QStringLiteral("参数 :%1 重复").arg(name));
            b.blobIndex = int(i);
            m.buffer_type = MYSQL_TYPE_LONG_BLOB;
            continue;
        }
        const auto it = params.constFind(name);
        if (it == params.constEnd()) throw DbError(QStringLiteral("参数 :%1 没有值").arg(name));
        const QVariant& v = it.value();
        if (v.isNull() || !v.isValid()) {
            m.buffer_type = MYSQL_TYPE_NULL;
            continue;
        }
        switch (v.metaType().id()) {
            case QMetaType::Int:
            case QMetaType::UInt:
            case QMetaType::Long:
            case QMetaType::LongLong:
            case QMetaType::ULongLong:
            case QMetaType::Bool:
                // Integers of each listed width share one 64-bit slot, and a Bool arrives as 0 or
                // 1.
                b.ints[i] = v.toLongLong();
                m.buffer_type = MYSQL_TYPE_LONGLONG;
                m.buffer = &b.ints[i];
                break;
            case QMetaType::QByteArray:
                // Binary values go out byte for byte; the default branch below converts to GBK,
                // which would damage them.
                b.bytes[i] = v.toByteArray();
                m.buffer_type = MYSQL_TYPE_BLOB;
                m.buffer = b.bytes[i].data();
                m.buffer_length = static_cast<unsigned long>(b.bytes[i].size());
                break;
            default:
                // Other types travel as their text, so a double of 1.5 is sent as "1.5".
                b.bytes[i] = common::toGbk(v.toString());
                m.buffer_type = MYSQL_TYPE_STRING;
                m.buffer = b.bytes[i].data();
                m.buffer_length = static_cast<unsigned long>(b.bytes[i].size());
                break;
        }
    }
    if (n > 0 && mysql_stmt_bind_param(st.get(), b.binds.data()) != 0) st.fail();
}

QString deviceError(const QIODevice& device, const QString& what) {
    return QStringLiteral("%1: %2").arg(what, device.errorString());
}

int pollSocket(my_socket fd, short events, int timeoutMs) {
#ifdef Q_OS_WIN
    WSAPOLLFD p{fd, events, 0};
    const int rc = WSAPoll(&p, 1, timeoutMs);
#else
    pollfd p{fd, events, 0};
    const int rc = poll(&p, 1, timeoutMs);
#endif
    return rc > 0 ? p.revents : rc;
}

// Drives one non-blocking call of the client library, started with
// `status`, to its end: waits on the socket for what it asks, in slices of
// kWaitSliceMs, within the call's own timeout. Between the slices `giveUp`
// is asked; once it says yes the call is resumed as timed out, so that it
// ends with a lost connection.
template <typename Cont>
void drive(MYSQL* m, int status, Cont cont, const std::function<bool()>& giveUp) {
    bool givenUp = false;
    while (status != 0) {
        int ready = 0;
        QElapsedTimer waited;
        waited.start();
        const qint64 limitMs =
            (status & MYSQL_WAIT_TIMEOUT) != 0 ? qint64(mysql_get_timeout_value_ms(m)) : -1;
        short events = 0;
        if ((status & MYSQL_WAIT_READ) != 0) events |= POLLIN;
        if ((status & MYSQL_WAIT_WRITE) != 0) events |= POLLOUT;
        if ((status & MYSQL_WAIT_EXCEPT) != 0) events |= POLLPRI;
        while (ready == 0) {
            if (givenUp || (limitMs >= 0 && waited.elapsed() >= limitMs)) {
                ready = MYSQL_WAIT_TIMEOUT;
                break;
            }
            qint64 slice = BlobStream::kWaitSliceMs;
            if (limitMs >= 0) slice = qBound<qint64>(0, limitMs - waited.elapsed(), slice);
            const int revents = pollSocket(mysql_get_socket(m), events, int(slice));
            if (revents > 0) {
                // A closed or failed socket wakes the call, which then finds the error.
                if ((revents & (POLLIN | POLLHUP | POLLERR)) != 0) ready |= MYSQL_WAIT_READ;
                if ((revents & (POLLOUT | POLLHUP | POLLERR)) != 0) ready |= MYSQL_WAIT_WRITE;
                if ((revents & POLLPRI) != 0) ready |= MYSQL_WAIT_EXCEPT;
                ready &= status | MYSQL_WAIT_EXCEPT;
                if (ready == 0) ready = status & (MYSQL_WAIT_READ | MYSQL_WAIT_WRITE);
                break;
            }
            if (giveUp && giveUp()) givenUp = true;
        }
        status = cont(ready);
    }
}

// KILL QUERY for the session of `conn` from a connection of its own to the
// same server, with short timeouts: the session itself is busy with the
// statement. false when that failed (the server does not answer).
bool killQueryAside(Connection& conn, unsigned long threadId) {
    ConnectionSettings s = conn.settings();
    const ServerAddress at = conn.currentServer();
    s.host = at.host;
    s.port = at.port;
    s.moreServers.clear();
    s.readTimeoutSec = 5;
    s.writeTimeoutSec = 5;
    try {
        Connection aside(s);
        aside.open();
        aside.execute(
            {QStringLiteral("KILL QUERY :id"), {{QStringLiteral("id"), qulonglong(threadId)}}});
        return true;
    } catch (const DbError& e) {
        // Unknown thread: the statement and its session have just ended.
        // Otherwise the server cannot be reached: the caller stops waiting.
        return e.code() == ER_NO_SUCH_THREAD;
    }
}

TransferCancelled stopped() {
    return TransferCancelled(QStringLiteral("已取消，文件没有保存。"), true);
}

// One statement's execute and fetches driven without blocking, where a stop
// asked while the server works gives the connection up (it still owes the
// rest of the answer) and throws `cancelled`.
class StoppableRun {
public:
    StoppableRun(Connection& conn, RawStatement& st, const BlobStream::Stop& stop,
                 TransferCancelled cancelled)
        : m_conn(conn), m_st(st), m_stop(stop), m_cancelled(std::move(cancelled)) {}

    // Throws the server's refusal as it is.
    void execute() {
        int failed = 0;
        MYSQL_STMT* stmt = m_st.get();
        drive(
            m_conn.handle(), mysql_stmt_execute_start(&failed, stmt),
            [&](int ready) { return mysql_stmt_execute_cont(&failed, stmt, ready); }, waiting());
        giveUpIfStopped();
        if (failed != 0) m_st.fail();
    }
    // One piece of the parameter `index`.
    void sendLongData(unsigned index, const char* data, unsigned long length) {
        my_bool failed = 0;
        MYSQL_STMT* stmt = m_st.get();
        drive(
            m_conn.handle(), mysql_stmt_send_long_data_start(&failed, stmt, index, data, length),
            [&](int ready) { return mysql_stmt_send_long_data_cont(&failed, stmt, ready); },
            waiting());
        giveUpIfStopped();
        if (failed != 0) m_st.fail();
    }
    // mysql_stmt_fetch's answer.
    int fetch() {
        int rc = 0;
        MYSQL_STMT* stmt = m_st.get();
        drive(
            m_conn.handle(), mysql_stmt_fetch_start(&rc, stmt),
            [&](int ready) { return mysql_stmt_fetch_cont(&rc, stmt, ready); }, waiting());
        giveUpIfStopped();
        return rc;
    }
    // A stop asked between two fetches.
    void stopIfAsked() {
        m_asked = m_stop && m_stop();
        giveUpIfStopped();
    }

private:
    std::function<bool()> waiting() {
        return [this] { return m_asked = m_stop && m_stop(); };
    }
    void giveUpIfStopped() {
        if (!m_asked) return;
        m_conn.abandon();
        throw m_cancelled;
    }

    Connection& m_conn;
    RawStatement& m_st;
    const BlobStream::Stop& m_stop;
    TransferCancelled m_cancelled;
    bool m_asked = false;
};

}  // namespace

qint64 BlobStream::maxAllowedPacket(Connection& conn) {
    const QVariant v = conn.scalar({QStringLiteral("select @@max_allowed_packet"), {}});
    bool ok = false;
    const qint64 limit = v.toLongLong(&ok);
    // A missing or unreadable answer must not pass as 0, because largestValue would then give 0 -
    // 65536, a negative limit.
    if (!ok || limit <= 0) throw DbError(QStringLiteral("服务器没有报告 max_allowed_packet"));
    return limit;
}

QVariant BlobStream::largestKey(Connection& conn, const QString& table, const QString& keyColumn,
                                const Stop& stop) {
    RawStatement st(conn, QStringLiteral("select max(%1) from %2")
                              .arg(quoteIdentifier(keyColumn), quoteIdentifier(table)));
    MYSQL_STMT* stmt = st.get();
    StoppableRun run(conn, st, stop, stopped());
    run.execute();
    long long value = 0;
    my_bool isNull = 0;
    MYSQL_BIND result{};
    result.buffer_type = MYSQL_TYPE_LONGLONG;
    result.buffer = &value;
    result.is_null = &isNull;
    if (mysql_stmt_bind_result(stmt, &result) != 0) st.fail();
    const int rc = run.fetch();
    if (rc == 1) st.fail();
    if (rc == MYSQL_NO_DATA || isNull != 0) return QVariant(QMetaType::fromType<qlonglong>());
    while (mysql_stmt_fetch(stmt) == 0) {
    }
    return QVariant(qlonglong(value));
}

quint64 BlobStream::write(Connection& conn, const QString& sql, const Params& params,
                          const QString& blobParam, QIODevice& source, const Progress& progress,
                          const Stop& stop, bool* outcomeUnknown) {
    if (outcomeUnknown) *outcomeUnknown = false;
    RawStatement st(conn, sql);
    Binding b;
    bind(st, params, blobParam, b);
    if (b.blobIndex < 0) throw DbError(QStringLiteral("参数 :%1 不在语句中").arg(blobParam));
    MYSQL_STMT* stmt = st.get();
    MYSQL* const m = conn.handle();
    const qint64 total = source.isSequential() ? -1 : source.size() - source.pos();
    QByteArray piece(kPiece, Qt::Uninitialized);
    qint64 done = 0;
    bool sentAny = false;
    // A stop while a piece waits to go out: the statement never ran, so
    // dropping the connection leaves nothing behind.
    StoppableRun sending(conn, st, stop, stopped());
    const auto send = [&](const char* data, unsigned long length) {
        sending.sendLongData(unsigned(b.blobIndex), data, length);
    };
    for (;;) {
        const qint64 got = source.read(piece.data(), kPiece);
        if (got < 0) throw common::Error(deviceError(source, QStringLiteral("读取失败")));
        if (got == 0) break;
        send(piece.constData(), static_cast<unsigned long>(got));
        sentAny = true;
        done += got;
        if (progress) progress(done, total);
        if (stop && stop()) throw stopped();
    }
    // An empty file is an empty value, not NULL.
    if (!sentAny) send("", 0);
    // A stop while the statement runs kills it from another connection;
    // its answer then tells whether it was carried out. Without an answer
    // in time the connection is given up, and the outcome is not known.
    const unsigned long session = conn.threadId();
    bool killed = false;
    bool killFailed = false;
    QElapsedTimer sinceKill;
    const auto giveUp = [&] {
        const bool asked = stop && stop();
        if (!killed) {
            if (!asked) return false;
            killed = true;
            sinceKill.start();
            killFailed = !killQueryAside(conn, session);
        }
        return killFailed || sinceKill.hasExpired(kCancelWaitMs);
    };
    int failed = 0;
    if (outcomeUnknown) *outcomeUnknown = true;
    drive(
        m, mysql_stmt_execute_start(&failed, stmt),
        [&](int ready) { return mysql_stmt_execute_cont(&failed, stmt, ready); }, giveUp);
    if (failed == 0) {
        if (outcomeUnknown) *outcomeUnknown = false;
        return mysql_stmt_insert_id(stmt);
    }
    const unsigned code = mysql_stmt_errno(stmt);
    if (killed) {
        if (code == ER_QUERY_INTERRUPTED) {
            if (outcomeUnknown) *outcomeUnknown = false;
            throw stopped();
        }
        if (DbError::isConnectionLostCode(code) || code == 0) {
            conn.abandon();
            throw TransferCancelled(
                QStringLiteral("已取消。服务器没有回答，不能确定文件是否已经保存。"), false);
        }
    }
    // The server refused it: not carried out. A lost connection keeps the
    // outcome open.
    if (outcomeUnknown) *outcomeUnknown = code == 0 || DbError::isConnectionLostCode(code);
    st.fail();
}

bool BlobStream::read(Connection& conn, const BlobCell& cell, QIODevice& out,
                      const Progress& progress, const Stop& stop) {
    const QString table = quoteIdentifier(cell.table);
    const QString column = quoteIdentifier(cell.column);
    const QString key = quoteIdentifier(cell.keyColumn);
    const qint64 total = cell.size;
    if (total == 0) return true;
    const qint64 pieceSize = qMax(kPiece, (total + kMaxPieces - 1) / kMaxPieces);
    // The row is read once (a constant row by its key) and each offset gives
    // one row of the result, which the server sends as it goes; the value's
    // length comes along, so that a value changed meanwhile is noticed.
    RawStatement st(
        conn,
        QStringLiteral("with recursive osvika_piece(o) as (select cast(0 as unsigned) union all "
                       "select o + :size from osvika_piece where o + :size < :total) "
                       "select p.o, substring(t.%1, p.o + 1, :size), octet_length(t.%1) "
                       "from %2 as t join osvika_piece as p "
                       "where t.%3 = :key and p.o < octet_length(t.%1)")
            .arg(column, table, key));
    Binding b;
    bind(st,
         {{QStringLiteral("size"), pieceSize},
          {QStringLiteral("total"), total},
          {QStringLiteral("key"), cell.key}},
         QString(), b);
    MYSQL_STMT* stmt = st.get();
    // Rows left unread when this ends early would be read to their end by
    // the statement's close: the connection goes instead.
    bool finished = false;
    const auto dropUnread = qScopeGuard([&] {
        if (!finished) conn.abandon();
    });
    StoppableRun run(conn, st, stop, TransferCancelled(QStringLiteral("已取消。"), true));
    run.execute();
    QByteArray piece(pieceSize, Qt::Uninitialized);
    long long offset = 0;
    long long length = 0;
    unsigned long partLength = 0;
    my_bool partNull = 0;
    my_bool truncated = 0;
    std::array<MYSQL_BIND, 3> result{};
    result[0].buffer_type = MYSQL_TYPE_LONGLONG;
    result[0].buffer = &offset;
    result[1].buffer_type = MYSQL_TYPE_LONG_BLOB;
    result[1].buffer = piece.data();
    result[1].buffer_length = static_cast<unsigned long>(pieceSize);
    result[1].length = &partLength;
    result[1].is_null = &partNull;
    result[1].error = &truncated;
    result[2].buffer_type = MYSQL_TYPE_LONGLONG;
    result[2].buffer = &length;
    if (mysql_stmt_bind_result(stmt, result.data()) != 0) st.fail();
    qint64 done = 0;
    for (;;) {
        const int rc = run.fetch();
        if (rc == MYSQL_NO_DATA) break;
        if (rc == 1) st.fail();
        const qint64 expected = qMin(pieceSize, total - done);
        // The value changed or went while it was read.
        if (offset != done || length != total || partNull != 0 || qint64(partLength) != expected)
            throw DbError(QStringLiteral("读取时附件被改变了，请重试。"));
        if (out.write(piece.constData(), expected) != expected)
            throw common::Error(deviceError(out, QStringLiteral("写入失败")));
        done += expected;
        if (progress) progress(done, total);
        run.stopIfAsked();
    }
    finished = true;
    // No row: gone, or NULL now.
    if (done == 0) return false;
    if (done != total) throw DbError(QStringLiteral("读取时附件被改变了，请重试。"));
    return true;
}

}  // namespace osvika::db
