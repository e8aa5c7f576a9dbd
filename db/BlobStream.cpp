/*
 * Moves a single value between a Qt device and the server through a prepared statement, one piece
 * at a time. Writing prepares, binds, sends the pieces and only then executes; reading executes
 * first, learns the value's length from a fetch and then copies it out by offset. Both share one
 * binding step, which turns named parameters into positions and keeps their bytes alive until the
 * execute. Failures leave as exceptions, and a statement error that means the server has gone also
 * drops the connection's handle.
 */
#include "db/BlobStream.h"

#include <mysql.h>

#include <QByteArray>
#include <QIODevice>
#include <vector>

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

quint64 BlobStream::write(Connection& conn, const QString& sql, const Params& params,
                          const QString& blobParam, QIODevice& source, const Progress& progress) {
    RawStatement st(conn, sql);
    Binding b;
    bind(st, params, blobParam, b);
    if (b.blobIndex < 0) throw DbError(QStringLiteral("参数 :%1 不在语句中").arg(blobParam));
    // Counted from the current position: a 3 MiB file already read up to 1 MiB gives 2 MiB. A
    // sequential device has no known size, so progress gets -1 as the total.
    const qint64 total = source.isSequential() ? -1 : source.size() - source.pos();
    QByteArray piece(kPiece, Qt::Uninitialized);
    qint64 done = 0;
    bool sentAny = false;
    for (;;) {
        const qint64 got = source.read(piece.data(), kPiece);
        // Throwing here skips the execute, so the pieces already sent are discarded with the
        // statement and no row changes.
        if (got < 0) throw common::Error(deviceError(source, QStringLiteral("读取失败")));
        if (got == 0) break;
        if (mysql_stmt_send_long_data(st.get(), unsigned(b.blobIndex), piece.constData(),
                                      static_cast<unsigned long>(got)) != 0)
            st.fail();
        sentAny = true;
        done += got;
        if (progress) progress(done, total);
    }
    // An empty file is an empty value, not NULL.
    if (!sentAny && mysql_stmt_send_long_data(st.get(), unsigned(b.blobIndex), "", 0) != 0)
        st.fail();
    // The server does not reply to the single pieces; an error it met while taking them in, such
    // as a value that is too long, is reported by this call.
    if (mysql_stmt_execute(st.get()) != 0) st.fail();
    return mysql_stmt_insert_id(st.get());
}

bool BlobStream::read(Connection& conn, const QString& sql, const Params& params, QIODevice& out,
                      const Progress& progress) {
    RawStatement st(conn, sql);
    Binding b;
    bind(st, params, QString(), b);
    if (mysql_stmt_execute(st.get()) != 0) st.fail();
    // Only one result binding is supplied below, and the library expects one for each column.
    if (mysql_stmt_field_count(st.get()) != 1)
        throw DbError(QStringLiteral("语句必须正好返回一列"));
    // A zero-length buffer: the fetch reports the value's length, and the
    // value is then copied out of the received row piece by piece.
    unsigned long length = 0;
    my_bool isNull = 0;
    my_bool truncated = 0;
    MYSQL_BIND result{};
    result.buffer_type = MYSQL_TYPE_LONG_BLOB;
    result.length = &length;
    result.is_null = &isNull;
    result.error = &truncated;
    if (mysql_stmt_bind_result(st.get(), &result) != 0) st.fail();
    const int rc = mysql_stmt_fetch(st.get());
    // Only 1 is an error. A value that is not empty does not fit the zero-length buffer, so the
    // fetch reports truncation, which is the normal case here.
    if (rc == 1) st.fail();
    if (rc == MYSQL_NO_DATA) return false;
    // An empty value still counts as a value: the loop below does not run, nothing is written, and
    // the result is true, unlike for NULL.
    const bool value = !isNull;
    if (value) {
        QByteArray piece(kPiece, Qt::Uninitialized);
        const auto total = qint64(length);
        for (qint64 off = 0; off < total; off += kPiece) {
            // The last piece is cut to what remains: for 2621440 bytes the offsets are 0, 1048576
            // and 2097152, and the last n is 524288.
            const qint64 n = qMin(kPiece, total - off);
            MYSQL_BIND part{};
            unsigned long partLength = 0;
            part.buffer_type = MYSQL_TYPE_LONG_BLOB;
            part.buffer = piece.data();
            part.buffer_length = static_cast<unsigned long>(n);
            part.length = &partLength;
            if (mysql_stmt_fetch_column(st.get(), &part, 0, static_cast<unsigned long>(off)) != 0)
                st.fail();
            // A short write counts as a failure too; the pieces written before it stay in out.
            if (out.write(piece.constData(), n) != n)
                throw common::Error(deviceError(out, QStringLiteral("写入失败")));
            if (progress) progress(off + n, total);
        }
    }
    while (mysql_stmt_fetch(st.get()) == 0) {
    }
    return value;
}

}  // namespace osvika::db
