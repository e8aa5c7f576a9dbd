/*
 * Builds the texts of database errors and tells from an error's code whether the connection is
 * gone. The code goes through withLostLine() before the base error gets its message, so a lost
 * connection is announced in the text itself. A write conflict has code 0 and lists its fields,
 * one line each.
 */
#include "db/DbError.h"

#include <errmsg.h>

#include <QDateTime>

namespace osvika::db {

namespace {

QString withLostLine(unsigned code, QString message) {
    if (!DbError::isConnectionLostCode(code)) return message;
    // A message that already opens with the line, such as one taken from an earlier error, would
    // otherwise carry it twice.
    if (message.startsWith(DbError::connectionLostLine())) return message;
    return DbError::connectionLostLine() + u'\n' + message;
}

QString shown(const QVariant& v) {
    // Tested before the type: a null date still has the date type and would be shown as empty
    // text.
    if (v.isNull()) return QStringLiteral("（空）");
    switch (v.metaType().id()) {
        case QMetaType::Bool:
            return v.toBool() ? QStringLiteral("是") : QStringLiteral("否");
        case QMetaType::QDateTime:
            return v.toDateTime().toString(QStringLiteral("yyyy-MM-dd hh:mm:ss"));
        case QMetaType::QDate:
            return v.toDate().toString(QStringLiteral("yyyy-MM-dd"));
        case QMetaType::QByteArray:
            return QStringLiteral("（%1 字节）").arg(v.toByteArray().size());
        default:
            break;
    }
    // A long remark would push the question's buttons off the screen.
    constexpr qsizetype kShownLength = 80;
    const QString text = v.toString();
    return text.size() > kShownLength ? text.left(kShownLength) + QStringLiteral("…") : text;
}

QString conflictText(const std::vector<FieldConflict>& fields) {
    QString text = QStringLiteral("您修改的内容已被其他用户更改：");
    for (const FieldConflict& f : fields)
        text += QStringLiteral("\n%1：其他用户为“%2”，您为“%3”")
                    .arg(f.field, conflictValueText(f.theirs), conflictValueText(f.mine));
    return text;
}

}  // namespace

QString conflictValueText(const QVariant& value) {
    return shown(value);
}

// The base is built before the member, so the text is made from the list before the list is moved
// away.
WriteConflict::WriteConflict(std::vector<FieldConflict> fields)
    : DbError(conflictText(fields)), m_fields(std::move(fields)) {}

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

// Static, because the constructor has to ask about a code before m_code is set.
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
        default:
            return false;
    }
}

}  // namespace osvika::db
