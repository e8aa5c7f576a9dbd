#pragma once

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

}  // namespace osvika::db
