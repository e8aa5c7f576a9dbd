#pragma once

#include <functional>

namespace osvika::db {

class Connection;

// One server transaction on a connection: started by the constructor,
// committed by commit(), rolled back by the destructor otherwise. Statements
// and data sets on the connection run inside it; a connection lost meanwhile
// is not reopened behind its back, so nothing runs outside it by accident.
class Transaction {
public:
    explicit Transaction(Connection& connection);
    ~Transaction();
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;

    void commit();

private:
    void end();
    Connection& m_conn;
    bool m_open = false;
};

// Runs `work` in a Transaction and commits it. When the server rolls the
// transaction back for a deadlock, a cluster's certification conflict or a
// lock wait timeout (1213/1205, at any statement or at the commit), all of
// it is run again, `work` included, after the pauses of the autocommit
// retry (Statement::kRetryDelaysMs, kConflictRetryDelaysMs); the last such
// failure, and every other one at once, goes to the caller. `work` may have
// changed client state that a second run must not build on: `beforeRetry`
// puts it back before each further run, and returning false stops and
// reports the failure instead.
void runTransaction(Connection& connection, const std::function<void()>& work,
                    const std::function<bool()>& beforeRetry = {});

}  // namespace osvika::db
