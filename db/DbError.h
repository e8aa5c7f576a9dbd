#pragma once

#include <QString>

#include "common/Error.h"

namespace osvika::db {

// A failed server or client call: the server's error code, SQLSTATE and its
// message text (decoded from the connection's GBK bytes). Code 0 marks an
// error raised by this layer itself (bad field value, missing parameter).
// The message of a lost connection starts with connectionLostLine(), the
// server's own text on the next line.
class DbError : public common::Error {
public:
    DbError(unsigned code, QString sqlState, QString message);
    explicit DbError(QString message) : DbError(0, QStringLiteral("HY000"), std::move(message)) {}

    unsigned code() const { return m_code; }
    const QString& sqlState() const { return m_sqlState; }

    // Lost or never reached the server: the connection must be opened anew.
    bool isConnectionLost() const;
    static bool isConnectionLostCode(unsigned code);
    static QString connectionLostLine();

private:
    unsigned m_code;
    QString m_sqlState;
};

// An update or delete that the data set's write condition kept from touching
// its row; the row has been read again from the server.
class RowRefused : public DbError {
public:
    explicit RowRefused(QString message) : DbError(std::move(message)) {}
};

}  // namespace osvika::db
