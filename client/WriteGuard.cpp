/*
 * Turns a db::RowRefused thrown by the write into a message and a false result, while any other
 * exception passes through to the caller.
 */
#include "client/WriteGuard.h"

#include "common/Messages.h"
#include "db/DbError.h"

namespace osvika::client {

bool writeUnlessSubmitted(const std::function<void()>& write, const QString& text) {
    try {
        write();
        return true;
    } catch (const db::RowRefused& e) {
        common::showMessage(text.isEmpty() ? e.message() : text, QStringLiteral("请检查"),
                            common::MessageIcon::Information);
        return false;
    }
}

}  // namespace osvika::client
