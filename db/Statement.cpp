#include "db/Statement.h"

#include <errmsg.h>
#include <mysql.h>
#include <mysqld_error.h>

#include <QDateTime>
#include <QFile>
#include <QRandomGenerator>
#include <QThread>
#include <atomic>
#include <cstring>
#include <utility>

#include "common/Gbk.h"
#include "db/Connection.h"
#include "db/DbError.h"

namespace osvika::db {

namespace {

// TINYINT(1) is read as a flag, while a wider TINYINT stays an integer. Strings and BLOBs share
// type codes, so the character set decides: 63 is MySQL's binary set and gives Blob. Types not
// listed, DECIMAL among them, come as text, which keeps their digits exact.
FieldKind kindOf(const MYSQL_FIELD& f) {
    switch (f.type) {
        case MYSQL_TYPE_TINY:
            return f.length == 1 ? FieldKind::Boolean : FieldKind::Integer;
        case MYSQL_TYPE_SHORT:
        case MYSQL_TYPE_LONG:
        case MYSQL_TYPE_INT24:
        case MYSQL_TYPE_LONGLONG:
        case MYSQL_TYPE_YEAR:
            return FieldKind::Integer;
        case MYSQL_TYPE_FLOAT:
        case MYSQL_TYPE_DOUBLE:
            return FieldKind::Float;
        case MYSQL_TYPE_DATETIME:
        case MYSQL_TYPE_TIMESTAMP:
        case MYSQL_TYPE_DATETIME2:
        case MYSQL_TYPE_TIMESTAMP2:
            return FieldKind::DateTime;
        case MYSQL_TYPE_DATE:
        case MYSQL_TYPE_NEWDATE:
            return FieldKind::Date;
        case MYSQL_TYPE_TIME:
        case MYSQL_TYPE_TIME2:
            return FieldKind::Time;
        case MYSQL_TYPE_TINY_BLOB:
        case MYSQL_TYPE_MEDIUM_BLOB:
        case MYSQL_TYPE_LONG_BLOB:
        case MYSQL_TYPE_BLOB:
        case MYSQL_TYPE_STRING:
        case MYSQL_TYPE_VAR_STRING:
        case MYSQL_TYPE_VARCHAR:
            return f.charsetnr == 63 ? FieldKind::Blob : FieldKind::Text;
        default:
            return FieldKind::Text;
    }
}

bool isFixed(FieldKind k) {
    return k != FieldKind::Text && k != FieldKind::Blob;
}

constexpr qint64 kMsPerDay = 86400000;
constexpr qint64 kDaysPerMonth = 32;
constexpr qint64 kMonthsPerYear = 13;
constexpr qint64 kDaysPerYear = kDaysPerMonth * kMonthsPerYear;

// A date and time as milliseconds since the start of year 0 of a calendar
// whose months have 32 days and whose years 13 months (month 0 and day 0
// included, as the server's zero dates have them): one binary number that
// orders as the fields do, about 36 bits for the dates of two years, so that
// a sort packs key and row position into one 64-bit word.
qint64 packFields(int year, int month, int day, int hour, int minute, int second, int msec) {
    const qint64 days = (qint64(year) * kMonthsPerYear + month) * kDaysPerMonth + day;
    return days * kMsPerDay + ((qint64(hour) * 60 + minute) * 60 + second) * 1000 + msec;
}

qint64 packTime(const MYSQL_TIME& t) {
    return packFields(int(t.year), int(t.month), int(t.day), int(t.hour), int(t.minute),
                      int(t.second), int(t.second_part / 1000));
}

// The statement's error, or the connection's where the client library left
// the statement's empty (as it does when the server goes away mid-fetch).
DbError errorOf(MYSQL_STMT* st, const Connection& conn) {
    if (mysql_stmt_errno(st) != 0)
        return DbError(mysql_stmt_errno(st), QString::fromLatin1(mysql_stmt_sqlstate(st)),
                       common::fromGbk(mysql_stmt_error(st)));
    return conn.lastError("Lost connection to server during query");
}

}  // namespace

qint64 packDateTime(const QDateTime& dt) {
    const QDate d = dt.date();
    const QTime t = dt.time();
    return packFields(d.year(), d.month(), d.day(), t.hour(), t.minute(), t.second(), t.msec());
}

namespace {
std::pair<QDate, QTime> unpackFields(qint64 p) {
    qint64 day = p / kMsPerDay;
    qint64 ms = p % kMsPerDay;
    // Year 0 holds the times of day of a TIME column, whose hours may pass
    // 24 (a time of no valid day, as such a time is no valid time).
    if (day < kDaysPerYear) {
        ms = p;
        day = 0;
    }
    const int year = int(day / kDaysPerYear);
    const int month = int(day / kDaysPerMonth % kMonthsPerYear);
    const QDate d(year, month, int(day % kDaysPerMonth));
    const QTime t(int(ms / 3600000), int(ms / 60000 % 60), int(ms / 1000 % 60), int(ms % 1000));
    return {d.isValid() ? d : QDate(), t};
}
}  // namespace

QDateTime unpackDateTime(qint64 p) {
    const auto [d, t] = unpackFields(p);
    return QDateTime(d, t);
}

QDateTime unpackWallClock(qint64 p) {
    const auto [d, t] = unpackFields(p);
    return QDateTime(d, t, Qt::UTC);
}

// The memory the client library reads parameters from and writes cells to. Entries are indexed by
// parameter or column position, and the vectors get their full size before an address inside them
// is taken.
struct Statement::Impl {
    // Parameters
    std::vector<MYSQL_BIND> params;
    // Owns the encoded texts and BLOB bytes that the binds point to, so they outlive the caller's
    // values until the next execution.
    std::vector<QByteArray> paramBytes;
    std::vector<qint64> paramInts;
    std::vector<double> paramFloats;
    std::vector<MYSQL_TIME> paramTimes;
    std::vector<std::pair<unsigned, QVariant>> longData;  // parameter index, source
    // Results
    std::vector<MYSQL_BIND> result;
    std::vector<qint64> ints;
    std::vector<double> floats;
    std::vector<MYSQL_TIME> times;
    // One buffer per text or BLOB column, grown by fetch() when a value does not fit; the entries
    // of fixed-size columns stay empty.
    std::vector<std::vector<char>> buffers;
    // The full length of the value as the client library reports it, which can exceed the buffer
    // until fetch() has grown it.
    std::vector<unsigned long> lengths;
    // The binds need the address of each flag, which std::vector<bool> could not give.
    std::vector<my_bool> nulls;
    std::vector<my_bool> errors;
    // Set once the output buffers of a result set are bound; while it is false fetch() reports no
    // rows and does not call the client library.
    bool resultBound = false;
};

Statement::Statement(Connection& connection, const QString& sql)
    : m_conn(connection), m_impl(std::make_unique<Impl>()) {
    const ParsedSql parsed = parseNamedParams(stripTerminator(sql));
    m_names = parsed.names;
    m_text = common::toGbk(parsed.sql);
    prepare();
    m_conn.statementStarted();
    m_started = true;
}

void Statement::prepare(bool mayReuse) {
    // A session that died since its last use (a server restart, a killed
    // session) or a node that is no longer ready (1047) shows when the
    // statement is prepared, before anything ran: outside a transaction it
    // is safe to reconnect (to the next server, when there are more) and
    // prepare once more on each.
    const int tries = int(m_conn.servers().size()) + 1;
    // A statement kept from an earlier run is sent no prepare, so a session
    // that ended meanwhile is looked for first: the server has closed the
    // connection, which costs no round trip to see.
    if (MYSQL_STMT* kept = mayReuse ? m_conn.takeStatement(m_text) : nullptr) {
        if (!m_conn.closedByServer()) {
            m_stmt = kept;
            m_generation = m_conn.handleGeneration();
            return;
        }
        m_conn.dropBroken();
        mysql_stmt_close(kept);  // detached from the closed handle: only freed
    }
    for (int attempt = 0;; ++attempt) {
        const bool wasOpen = m_conn.isOpen();
        MYSQL* m = m_conn.handle();
        m_generation = m_conn.handleGeneration();
        m_stmt = mysql_stmt_init(m);
        if (!m_stmt) m_conn.fail();
        int failed = 0;
        {
            const ServerWait wait(m_conn);
            failed = mysql_stmt_prepare(m_stmt, m_text.constData(),
                                        static_cast<unsigned long>(m_text.size()));
        }
        if (failed == 0) return;
        const DbError e = errorOf(m_stmt, m_conn);
        mysql_stmt_close(m_stmt);
        m_stmt = nullptr;
        // Preparing runs nothing: a node that refuses it (1047, or 1205 from
        // the causal read of a node that is leaving) is simply left.
        const bool notReady = e.code() == ER_UNKNOWN_COM_ERROR || e.code() == ER_LOCK_WAIT_TIMEOUT;
        if (notReady) {
            m_conn.serverNotReady();
        } else {
            if (!e.isConnectionLost()) throw e;
            m_conn.dropBroken();
        }
        // A node that refused while it stops may be the one just connected to.
        if (attempt + 1 >= tries || (!wasOpen && !notReady) || m_conn.inTransaction()) throw e;
    }
}

Statement::~Statement() {
    // A statement moved to another server may have failed to prepare there.
    if (m_stmt) {
        if (reusable())
            m_conn.keepStatement(m_text, m_stmt, m_generation);
        else
            mysql_stmt_close(m_stmt);
    }
    if (m_started) m_conn.statementFinished();
}

// Kept only in a known state: its rows all read (what was left is read off
// the connection now), on the handle it was prepared on. Only statements
// without a result (the writes, where the round trip counts) are kept: the
// client library keeps a query's column names from its prepare, so after a
// table was altered (a column renamed or moved, the count unchanged) its
// values would be read under the old names.
bool Statement::reusable() {
    if (m_broken || !m_conn.isOpen() || m_generation != m_conn.handleGeneration()) return false;
    if (mysql_stmt_field_count(m_stmt) > 0) return false;
    if (m_impl->resultBound && !m_drained) {
        int rc = 0;
        do {
            rc = mysql_stmt_fetch(m_stmt);
        } while (rc == 0 || rc == MYSQL_DATA_TRUNCATED);
        if (rc != MYSQL_NO_DATA) return false;
    }
    return mysql_stmt_free_result(m_stmt) == 0;
}

namespace {

std::atomic<quint64> g_retries{0};

// The error is taken first, because dropping the connection may invalidate what the handle still
// says about it.
[[noreturn]] void failStmt(MYSQL_STMT* st, Connection& conn) {
    const DbError e = errorOf(st, conn);
    if (e.isConnectionLost()) conn.dropBroken();
    throw e;
}

}  // namespace

// Builds the positional list from the names. A name without an entry throws before anything is
// bound or sent, whereas an entry holding a null value is bound as NULL. Extra entries in `params`
// are ignored.
void Statement::execute(const Params& params) {
    QVariantList values;
    values.reserve(m_names.size());
    for (const QString& name : m_names) {
        const auto it = params.constFind(name);
        if (it == params.constEnd()) throw DbError(QStringLiteral("参数 :%1 没有值").arg(name));
        values.append(it.value());
    }
    executePositional(values);
}

void Statement::executePositional(const QVariantList& values) {
    Impl& d = *m_impl;
    m_executeSent = false;
    // Until it has run to the end: a failure on the way leaves it unknown.
    m_broken = true;
    m_drained = false;
    const auto n = static_cast<size_t>(m_names.size());
    if (size_t(values.size()) != n)
        throw DbError(QStringLiteral("参数个数不符: %1 / %2").arg(values.size()).arg(n));
    d.params.assign(n, MYSQL_BIND{});
    d.paramBytes.assign(n, {});
    d.paramInts.assign(n, 0);
    d.paramFloats.assign(n, 0);
    d.paramTimes.assign(n, MYSQL_TIME{});
    d.longData.clear();
    for (size_t i = 0; i < n; ++i) {
        const QVariant& v = values[qsizetype(i)];
        MYSQL_BIND& b = d.params[i];
        if (v.isNull() || !v.isValid()) {
            b.buffer_type = MYSQL_TYPE_NULL;
            continue;
        }
        switch (v.metaType().id()) {
            case QMetaType::Bool:
                d.paramInts[i] = v.toBool() ? 1 : 0;
                b.buffer_type = MYSQL_TYPE_LONGLONG;
                b.buffer = &d.paramInts[i];
                break;
            case QMetaType::Int:
            case QMetaType::UInt:
            case QMetaType::Long:
            case QMetaType::LongLong:
            case QMetaType::ULongLong:
            case QMetaType::Short:
            case QMetaType::UShort:
                d.paramInts[i] = v.toLongLong();
                b.buffer_type = MYSQL_TYPE_LONGLONG;
                b.buffer = &d.paramInts[i];
                break;
            case QMetaType::Double:
            case QMetaType::Float:
                d.paramFloats[i] = v.toDouble();
                b.buffer_type = MYSQL_TYPE_DOUBLE;
                b.buffer = &d.paramFloats[i];
                break;
            case QMetaType::QDate:
            case QMetaType::QDateTime: {
                const QDateTime dt = v.metaType().id() == QMetaType::QDate
                                         ? QDateTime(v.toDate(), QTime(0, 0))
                                         : v.toDateTime();
                MYSQL_TIME& t = d.paramTimes[i];
                t.year = unsigned(dt.date().year());
                t.month = unsigned(dt.date().month());
                t.day = unsigned(dt.date().day());
                t.hour = unsigned(dt.time().hour());
                t.minute = unsigned(dt.time().minute());
                t.second = unsigned(dt.time().second());
                t.second_part = static_cast<unsigned long>(dt.time().msec()) * 1000;
                t.time_type = MYSQL_TIMESTAMP_DATETIME;
                b.buffer_type = MYSQL_TYPE_DATETIME;
                b.buffer = &t;
                break;
            }
            case QMetaType::QByteArray:
                d.paramBytes[i] = v.toByteArray();
                b.buffer_type = MYSQL_TYPE_BLOB;
                if (d.paramBytes[i].size() > kLongDataChunk) {
                    d.longData.emplace_back(unsigned(i), v);
                } else {
                    b.buffer = d.paramBytes[i].data();
                    b.buffer_length = static_cast<unsigned long>(d.paramBytes[i].size());
                }
                break;
            default:
                if (v.metaType() == QMetaType::fromType<BlobFile>()) {
                    b.buffer_type = MYSQL_TYPE_BLOB;
                    d.longData.emplace_back(unsigned(i), v);
                    break;
                }
                d.paramBytes[i] = common::toGbk(v.toString());
                b.buffer_type = MYSQL_TYPE_STRING;
                b.buffer = d.paramBytes[i].data();
                b.buffer_length = static_cast<unsigned long>(d.paramBytes[i].size());
                break;
        }
    }
    if (n > 0 && mysql_stmt_bind_param(m_stmt, d.params.data()) != 0) failStmt(m_stmt, m_conn);
    // A deadlock, a certification conflict or a lock wait timeout rolled the
    // statement back; alone in autocommit it was its own transaction, so it
    // is run again after a short pause. Inside a transaction the rest of the
    // unit of work is gone or stale too: that failure goes to the caller.
    const bool retryable = !m_conn.inTransaction() && m_conn.autocommitIdle();
    // A node that is leaving the cluster (a clean stop) refuses a statement
    // before running it (1047), or fails its commit (1180), which rolls it
    // back. Such a statement is prepared and sent again on the next server,
    // once per server.
    const int moves = int(m_conn.servers().size());
    int moved = 0;
    // A query (it returns rows) changes nothing: one whose connection was
    // lost before its reply came (haproxy or the node died, or a hung node
    // was left) is run again on the next server, when there is another.
    const bool query = mysql_stmt_field_count(m_stmt) > 0 && moves > 1;
    bool reshaped = false;
    for (int attempt = 0;; ++attempt) {
        // Each try is a fresh one: an earlier try that failed left nothing.
        m_executeSent = false;
        sendLongData();
        m_executeSent = true;
        int failed = 0;
        {
            const ServerWait wait(m_conn);
            failed = mysql_stmt_execute(m_stmt);
        }
        if (failed == 0) break;
        const DbError e = errorOf(m_stmt, m_conn);
        // A kept statement whose result changed shape (a table altered since
        // it was prepared: the server prepared it again and sent other
        // columns) is prepared anew and run once more; only a query has a
        // result, so nothing ran twice that changes data.
        if (e.code() == CR_NEW_STMT_METADATA && !reshaped) {
            reshaped = true;
            m_executeSent = false;
            mysql_stmt_close(m_stmt);
            m_stmt = nullptr;
            prepare(false);
            if (n > 0 && mysql_stmt_bind_param(m_stmt, d.params.data()) != 0)
                failStmt(m_stmt, m_conn);
            continue;
        }
        if (e.isConnectionLost()) m_conn.dropBroken();
        // A commit that failed (1180: a node cut off from the cluster could not
        // replicate it) was rolled back, so the statement left nothing either.
        const bool refused = e.code() == ER_UNKNOWN_COM_ERROR || e.code() == ER_ERROR_DURING_COMMIT;
        // Not run on a node that is not ready: the next statement goes elsewhere.
        if (refused) m_conn.serverNotReady();
        if (retryable && (refused || (query && e.isConnectionLost())) && moved < moves) {
            ++moved;
            ++g_retries;
            m_executeSent = false;
            mysql_stmt_close(m_stmt);
            m_stmt = nullptr;
            prepare();
            if (n > 0 && mysql_stmt_bind_param(m_stmt, d.params.data()) != 0)
                failStmt(m_stmt, m_conn);
            continue;
        }
        if (!retryable || !isRetryableCode(e.code()) || size_t(attempt) >= retriesFor(e.code()))
            throw e;
        pauseBeforeRetry(e.code(), size_t(attempt));
    }
    m_impl->resultBound = false;
    prepareResult();
    m_broken = false;
}

bool Statement::isRetryableCode(unsigned code) {
    return code == ER_LOCK_DEADLOCK || code == ER_LOCK_WAIT_TIMEOUT;
}

quint64 Statement::retryCount() {
    return g_retries.load();
}

// The length of a delay list is also the number of retries it allows; deadlocks have a list of
// their own.
size_t Statement::retriesFor(unsigned code) {
    return code == ER_LOCK_DEADLOCK ? kConflictRetryDelaysMs.size() : kRetryDelaysMs.size();
}

// Blocks the calling thread. The pause runs from half the base delay to just under one and a half
// times it: a base of 100 gives 50 to 149 ms. The delays must be positive for bounded() to have a
// range. The index is clamped to the last delay, so a larger attempt number would still read
// inside the list.
void Statement::pauseBeforeRetry(unsigned code, size_t attempt) {
    ++g_retries;
    const int base =
        code == ER_LOCK_DEADLOCK
            ? kConflictRetryDelaysMs[std::min(attempt, kConflictRetryDelaysMs.size() - 1)]
            : kRetryDelaysMs[std::min(attempt, kRetryDelaysMs.size() - 1)];
    // Jitter, so that two clients that collided do not collide again.
    QThread::msleep(unsigned(base / 2 + QRandomGenerator::global()->bounded(base)));
}

// Streams the parameters that were bound without a buffer. An error throws out of here before the
// execute call, so the statement does not run with part of a value.
void Statement::sendLongData() {
    Impl& d = *m_impl;
    for (const auto& entry : d.longData) {
        // Plain names, not a structured binding: clang 14 cannot capture those.
        const unsigned index = entry.first;
        const QVariant& source = entry.second;
        const auto send = [&](const char* data, qsizetype len) {
            if (mysql_stmt_send_long_data(m_stmt, index, data, static_cast<unsigned long>(len)) !=
                0)
                failStmt(m_stmt, m_conn);
        };
        if (source.metaType() == QMetaType::fromType<QByteArray>()) {
            const QByteArray& bytes = d.paramBytes[index];
            // The last piece is what remains: a value of two and a half chunks goes as two full
            // pieces and a half one.
            for (qsizetype off = 0; off < bytes.size(); off += kLongDataChunk)
                send(bytes.constData() + off, qMin(kLongDataChunk, bytes.size() - off));
            continue;
        }
        // Opened anew on each call, so a retry sends the file from its beginning.
        QFile file(source.value<BlobFile>().path);
        if (!file.open(QIODevice::ReadOnly))
            throw DbError(QStringLiteral("无法读取文件 %1").arg(file.fileName()));
        QByteArray chunk(kLongDataChunk, Qt::Uninitialized);
        bool sentAny = false;
        for (;;) {
            // A read may return less than a chunk, so just the bytes read are sent; 0 means the
            // end of the file and a negative result an error.
            const qint64 got = file.read(chunk.data(), kLongDataChunk);
            if (got < 0) throw DbError(QStringLiteral("无法读取文件 %1").arg(file.fileName()));
            if (got == 0) break;
            send(chunk.constData(), got);
            sentAny = true;
        }
        if (!sentAny) send("", 0);  // an empty file is an empty value, not NULL
    }
}

void Statement::prepareResult() {
    m_fields.clear();
    MYSQL_RES* meta = mysql_stmt_result_metadata(m_stmt);
    if (!meta) return;
    const unsigned count = mysql_num_fields(meta);
    const MYSQL_FIELD* fs = mysql_fetch_fields(meta);
    Impl& d = *m_impl;
    d.result.assign(count, MYSQL_BIND{});
    d.ints.assign(count, 0);
    d.floats.assign(count, 0);
    d.times.assign(count, MYSQL_TIME{});
    d.buffers.assign(count, {});
    d.lengths.assign(count, 0);
    d.nulls.assign(count, 0);
    d.errors.assign(count, 0);
    m_fields.reserve(count);
    for (unsigned i = 0; i < count; ++i) {
        Field f;
        f.name = common::fromGbk(QByteArrayView(fs[i].name, fs[i].name_length));
        f.kind = kindOf(fs[i]);
        f.length = fs[i].length;
        f.primaryKey = (fs[i].flags & PRI_KEY_FLAG) != 0;
        f.autoIncrement = (fs[i].flags & AUTO_INCREMENT_FLAG) != 0;
        f.decimals = fs[i].decimals;
        m_fields.push_back(f);
        MYSQL_BIND& b = d.result[i];
        b.is_null = &d.nulls[i];
        b.length = &d.lengths[i];
        b.error = &d.errors[i];
        switch (f.kind) {
            case FieldKind::Integer:
            case FieldKind::Boolean:
                b.buffer_type = MYSQL_TYPE_LONGLONG;
                b.buffer = &d.ints[i];
                break;
            case FieldKind::Float:
                b.buffer_type = MYSQL_TYPE_DOUBLE;
                b.buffer = &d.floats[i];
                break;
            case FieldKind::DateTime:
            case FieldKind::Date:
            case FieldKind::Time:
                b.buffer_type =
                    fs[i].type == MYSQL_TYPE_DATE ? MYSQL_TYPE_DATE : MYSQL_TYPE_DATETIME;
                if (f.kind == FieldKind::Time) b.buffer_type = MYSQL_TYPE_TIME;
                b.buffer = &d.times[i];
                break;
            case FieldKind::Text:
            case FieldKind::Blob: {
                const unsigned long cap =
                    std::max<unsigned long>(16, std::min<unsigned long>(fs[i].length, 4096));
                d.buffers[i].resize(cap);
                b.buffer_type = f.kind == FieldKind::Text ? MYSQL_TYPE_STRING : MYSQL_TYPE_BLOB;
                b.buffer = d.buffers[i].data();
                b.buffer_length = cap;
                break;
            }
        }
    }
    mysql_free_result(meta);
    if (mysql_stmt_bind_result(m_stmt, d.result.data()) != 0) failStmt(m_stmt, m_conn);
    d.resultBound = true;
}

bool Statement::fetch() {
    Impl& d = *m_impl;
    if (!d.resultBound) return false;
    int rc = 0;
    {
        const ServerWait wait(m_conn);
        rc = mysql_stmt_fetch(m_stmt);
    }
    if (rc == MYSQL_NO_DATA) {
        m_drained = true;
        return false;
    }
    if (rc == 1) {
        // A result stream that broke off cannot be read on: the connection goes.
        m_broken = true;
        const DbError e = errorOf(m_stmt, m_conn);
        m_conn.dropBroken();
        throw e;
    }
    if (rc == MYSQL_DATA_TRUNCATED) {
        for (size_t i = 0; i < d.result.size(); ++i) {
            if (!d.errors[i] || isFixed(m_fields[i].kind)) continue;
            // The bound buffer was too small: grow it and fetch the column again.
            d.buffers[i].resize(d.lengths[i]);
            MYSQL_BIND& b = d.result[i];
            b.buffer = d.buffers[i].data();
            b.buffer_length = d.lengths[i];
            if (mysql_stmt_fetch_column(m_stmt, &b, unsigned(i), 0) != 0) {
                m_broken = true;
                failStmt(m_stmt, m_conn);
            }
            d.errors[i] = 0;
        }
        // Rebind so later rows use the grown buffers.
        if (mysql_stmt_bind_result(m_stmt, d.result.data()) != 0) {
            m_broken = true;
            failStmt(m_stmt, m_conn);
        }
    }
    return true;
}

// To be asked before the value accessors, which do not check for NULL and would return whatever
// the cell's storage holds.
bool Statement::isNull(int c) const {
    return m_impl->nulls[size_t(c)] != 0;
}

qint64 Statement::intValue(int c) const {
    return m_impl->ints[size_t(c)];
}

double Statement::floatValue(int c) const {
    return m_impl->floats[size_t(c)];
}

// A view into the column's buffer, valid until the next fetch() or execution. The length is capped
// at the buffer's size, so the view stays inside it; a fixed-size column gives an empty view.
QByteArrayView Statement::bytes(int c) const {
    const Impl& d = *m_impl;
    const size_t i = size_t(c);
    return QByteArrayView(d.buffers[i].data(),
                          qsizetype(std::min<unsigned long>(d.lengths[i], d.buffers[i].size())));
}

qint64 Statement::packedTime(int c) const {
    return packTime(m_impl->times[size_t(c)]);
}

quint64 Statement::affectedRows() const {
    return mysql_stmt_affected_rows(m_stmt);
}

quint64 Statement::insertId() const {
    return mysql_stmt_insert_id(m_stmt);
}

// Returns the first cell of the first row. No row and a NULL cell both give an invalid QVariant,
// so a caller cannot tell them apart.
QVariant Statement::fetchScalar() {
    if (m_fields.empty() || !fetch()) return {};
    QVariant v;
    if (!isNull(0)) {
        switch (m_fields[0].kind) {
            case FieldKind::Integer:
                v = intValue(0);
                break;
            case FieldKind::Boolean:
                v = intValue(0) != 0;
                break;
            case FieldKind::Float:
                v = floatValue(0);
                break;
            case FieldKind::Text:
                v = common::fromGbk(bytes(0));
                break;
            case FieldKind::Blob:
                // Copied, because the fetches below overwrite the buffer the view points to.
                v = bytes(0).toByteArray();
                break;
            case FieldKind::DateTime:
            case FieldKind::Date:
            case FieldKind::Time:
                // Dates and times also come back as a QDateTime.
                v = unpackDateTime(packedTime(0));
                break;
        }
    }
    // Reads the remaining rows away: they are unbuffered, and the connection cannot take another
    // command until the result has been read to its end.
    while (fetch()) {
    }
    return v;
}

}  // namespace osvika::db
