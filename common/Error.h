#pragma once

#include <QString>
#include <stdexcept>

namespace osvika::common {

// A failure that stops an operation, with the text the user is shown. The
// base of every error the programs throw: db::DbError for the database's
// failures, Error itself for the rest (files, signatures, arguments).
// what() holds the same text in UTF-8.
class Error : public std::runtime_error {
public:
    explicit Error(QString message);

    const QString& message() const { return m_message; }

private:
    QString m_message;
};

}  // namespace osvika::common
