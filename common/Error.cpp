/*
 * Copies the text into the base as UTF-8 before moving it into m_message.
 */
#include "common/Error.h"

namespace osvika::common {

Error::Error(QString message)
    : std::runtime_error(message.toStdString()), m_message(std::move(message)) {}

}  // namespace osvika::common
