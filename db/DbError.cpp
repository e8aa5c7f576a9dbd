#include "db/DbError.h"

#include <errmsg.h>

namespace osvika::db {

DbError::DbError(unsigned code, QString sqlState, QString message)
    : std::runtime_error(message.toStdString()),
      m_code(code),
      m_sqlState(std::move(sqlState)),
      m_message(std::move(message)) {}

bool DbError::isConnectionLost() const {
    switch (m_code) {
        case CR_SERVER_GONE_ERROR:
        case CR_SERVER_LOST:
        case CR_CONNECTION_ERROR:
        case CR_CONN_HOST_ERROR:
        case CR_SERVER_LOST_EXTENDED:
        case 1927:  // ER_CONNECTION_KILLED
        case 4031:  // ER_NET_READ_INTERRUPTED after wait_timeout on newer servers
            return true;
        default:
            return false;
    }
}

}  // namespace osvika::db
