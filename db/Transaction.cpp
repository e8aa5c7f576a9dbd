#include "db/Transaction.h"

#include <mysql.h>

#include <cstring>

#include "db/Connection.h"
#include "db/DbError.h"
#include "db/Statement.h"

namespace osvika::db {

namespace {

bool run(MYSQL* m, const char* sql) {
    return mysql_real_query(m, sql, static_cast<unsigned long>(std::strlen(sql))) == 0;
}

}  // namespace

Transaction::Transaction(Connection& connection) : m_conn(connection) {
    if (m_conn.m_transaction) throw DbError(QStringLiteral("事务已在进行中"));
    const bool wasOpen = m_conn.isOpen();
    if (!run(m_conn.handle(), "START TRANSACTION")) {
        // An idle session found dead: nothing has run yet, start on a new one.
        const DbError e = m_conn.lastError("Lost connection to server during query");
        if (!e.isConnectionLost() || !wasOpen) m_conn.fail();
        m_conn.dropBroken();
        if (!run(m_conn.handle(), "START TRANSACTION")) m_conn.fail();
    }
    m_conn.m_transaction = true;
    m_conn.m_transactionLost = false;
    m_open = true;
}

Transaction::~Transaction() {
    if (!m_open) return;
    if (!m_conn.m_transactionLost && m_conn.isOpen() && !run(m_conn.handle(), "ROLLBACK")) {
        // The server ends an unfinished transaction with the session.
        m_conn.dropBroken();
    }
    end();
}

void Transaction::commit() {
    if (!m_open) throw DbError(QStringLiteral("事务已结束"));
    if (m_conn.m_transactionLost || !m_conn.isOpen()) {
        const DbError e = m_conn.lastError("Lost connection to server during transaction");
        end();
        throw e;
    }
    if (!run(m_conn.handle(), "COMMIT")) {
        const DbError e = m_conn.lastError("Lost connection to server during query");
        // Lost: nothing to roll back on this side. Otherwise the destructor rolls back.
        if (e.isConnectionLost()) {
            m_conn.dropBroken();
            end();
        }
        throw e;
    }
    end();
}

void Transaction::end() {
    m_open = false;
    m_conn.m_transaction = false;
    m_conn.m_transactionLost = false;
    if (m_conn.m_statements == 0) m_conn.releaseLargeBuffer();
}

void runTransaction(Connection& connection, const std::function<void()>& work,
                    const std::function<bool()>& beforeRetry) {
    for (size_t attempt = 0;; ++attempt) {
        try {
            Transaction transaction(connection);
            work();
            transaction.commit();
            return;
        } catch (const DbError& e) {
            // Rolled back by now (the server did, the destructor made sure).
            if (!Statement::isRetryableCode(e.code()) || attempt >= Statement::retriesFor(e.code()))
                throw;
            Statement::pauseBeforeRetry(e.code(), attempt);
            if (beforeRetry && !beforeRetry()) throw;
        }
    }
}

}  // namespace osvika::db
