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

// A settings file or entry the programs refuse to act on (an unsafe file
// beside the programs, a refused option, a port that is none); its message
// names the file or entry and is shown to the user as it stands.
class SettingsError : public Error {
public:
    using Error::Error;
};

// The user chose to stop (a question answered with cancel): the operation
// stops where it is and nothing more is shown.
class Declined : public Error {
public:
    Declined() : Error(QStringLiteral("已取消")) {}
};

}  // namespace osvika::common
