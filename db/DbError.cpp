/*
 * Builds the exception for a failed call and judges from its code alone whether the connection is
 * gone; the same test decides whether the message gets the extra first line.
 */
#include "db/DbError.h"

#include <errmsg.h>

namespace osvika::db {

namespace {

QString withLostLine(unsigned code, QString message) {
    if (!DbError::isConnectionLostCode(code)) return message;
    // Keeps the line from appearing twice when the text of an earlier DbError is wrapped in a new
    // one.
    if (message.startsWith(DbError::connectionLostLine())) return message;
    return DbError::connectionLostLine() + u'\n' + message;
}

}  // namespace

DbError::DbError(unsigned code, QString sqlState, QString message)
    : common::Error(withLostLine(code, std::move(message))),
      m_code(code),
      m_sqlState(std::move(sqlState)) {}

QString DbError::connectionLostLine() {
    return QStringLiteral("与服务器的连接已断开，下一步操作将重新连接。");
}

bool DbError::isConnectionLost() const {
    return isConnectionLostCode(m_code);
}

bool DbError::isConnectionLostCode(unsigned code) {
    switch (code) {
        case CR_SERVER_GONE_ERROR:
        case CR_SERVER_LOST:
        case CR_CONNECTION_ERROR:
        case CR_CONN_HOST_ERROR:
        case CR_SERVER_LOST_EXTENDED:
        case 1927:  // ER_CONNECTION_KILLED
        case 4031:  // ER_NET_READ_INTERRUPTED after wait_timeout on newer servers
            return true;
        // Code 0 ends here, so an error raised by this layer is not taken for a lost connection.
        default:
            return false;
    }
}

}  // namespace osvika::db
