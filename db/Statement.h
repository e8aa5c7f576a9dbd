#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QVariant>
#include <array>
#include <memory>
#include <vector>

#include "db/Field.h"
#include "db/Query.h"

struct st_mysql_stmt;
struct st_mysql_bind;
using MYSQL_STMT = st_mysql_stmt;

namespace osvika::db {

class Connection;

// One prepared statement with named parameters, bound by value. Results are
// fetched row by row from the server (no client-side copy of the whole set).
// The server's prepared statement is kept by the connection when this one
// ends (see Connection::takeStatement), so the next with the same text is
// only executed.
class Statement {
public:
    // Size of each piece of a BLOB parameter sent ahead of execution.
    static constexpr qsizetype kLongDataChunk = 1024 * 1024;
    // Pauses before the further tries of an autocommit statement that a
    // lock wait timeout rolled back (each between half and one and a half
    // times the value); each try has waited the session's lock wait already.
    static constexpr std::array<int, 3> kRetryDelaysMs{20, 60, 150};
    // The same after a deadlock or a cluster's certification conflict, which
    // fail at once: more tries, for rows many clients write on several nodes.
    // Doubling up to 1 s: at most 20 further tries and about 15.3 s of pauses
    // (22.9 s with the jitter) before the conflict reaches the caller; with
    // ten, fifty clients on five rows of a cluster on two busy cores had a few
    // statements lose every try.
    static constexpr std::array<int, 20> kConflictRetryDelaysMs{
        20,   40,   80,   160,  320,  640,  1000, 1000, 1000, 1000,
        1000, 1000, 1000, 1000, 1000, 1000, 1000, 1000, 1000, 1000};
    // 1213 (deadlock, or a cluster's certification conflict) and 1205 (lock wait timeout).
    static bool isRetryableCode(unsigned code);
    // How many further tries a retryable failure gets.
    static size_t retriesFor(unsigned code);
    // Sleeps before try `attempt` + 2 after a failure with `code`, with jitter.
    static void pauseBeforeRetry(unsigned code, size_t attempt);
    // Further tries made so far in this process (statements and whole
    // transactions), for benchmarks and diagnostics.
    static quint64 retryCount();

    Statement(Connection& connection, const QString& sql);
    ~Statement();
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    const QStringList& paramNames() const { return m_names; }

    // Binds `params` by name and executes. A name without value is an error.
    // Outside a transaction, a run that a deadlock or lock wait timeout rolled
    // back is tried again (kRetryDelaysMs, kConflictRetryDelaysMs) before the
    // error is reported.
    void execute(const Params& params);
    // Binds values by position, one per "?" or ":name" in order.
    void executePositional(const QVariantList& values);

    // The last execute() reached the point of asking the server to run the
    // statement: after a lost connection its outcome is unknown.
    bool executeSent() const { return m_executeSent; }

    quint64 affectedRows() const;
    quint64 insertId() const;

    // Result set access after execute().
    const std::vector<Field>& fields() const { return m_fields; }
    bool fetch();  // false past the last row
    bool isNull(int column) const;
    qint64 intValue(int column) const;
    double floatValue(int column) const;
    QByteArrayView bytes(int column) const;
    // Date and time as one number that orders as they do (packDateTime).
    qint64 packedTime(int column) const;

    QVariant fetchScalar();

private:
    struct Impl;
    // Prepares the text on the connection, moving to the next server while
    // one refuses before anything ran.
    // `mayReuse`: a statement kept by the connection for this text may serve.
    void prepare(bool mayReuse = true);
    void prepareResult();
    void sendLongData();
    // Drains what is left of its rows and tells whether it can be kept for
    // the next statement with its text (Connection::keepStatement).
    bool reusable();
    Connection& m_conn;
    MYSQL_STMT* m_stmt = nullptr;
    quint64 m_generation = 0;  // of the handle it was prepared on
    bool m_broken = false;     // a call failed: not kept
    bool m_drained = false;    // its rows have all been read
    QByteArray m_text;         // as sent to the server
    QStringList m_names;
    std::vector<Field> m_fields;
    std::unique_ptr<Impl> m_impl;
    bool m_executeSent = false;
    bool m_started = false;  // registered with the connection
};

// Packed date-time helpers shared by the statement and the data set.
qint64 packDateTime(const QDateTime& dt);
QDateTime unpackDateTime(qint64 packed);
// The same fields in a QDateTime of Qt::UTC: no local-time conversion,
// which costs a look at the system's time zone on every call.
QDateTime unpackWallClock(qint64 packed);

}  // namespace osvika::db
