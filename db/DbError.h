#pragma once

#include <QString>
#include <QVariant>
#include <vector>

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

// A field the user changed that another client changed meanwhile.
struct FieldConflict {
    int column = -1;
    QString field;
    QVariant theirs;  // what the server holds now
    QVariant mine;    // what the user typed
    QVariant held;    // the server's value as the next check compares it
};

// A value of a conflict as the user reads it: NULL as （空）, a flag as 是/否,
// a date and time to the second, a long text cut after 80 characters.
QString conflictValueText(const QVariant& value);

// An update that nothing wrote because another client changed one or more
// of the same fields since the row was read. The edit is kept as it was.
class WriteConflict : public DbError {
public:
    explicit WriteConflict(std::vector<FieldConflict> fields);
    const std::vector<FieldConflict>& fields() const { return m_fields; }

private:
    std::vector<FieldConflict> m_fields;
};

}  // namespace osvika::db
