#pragma once

#include <QByteArray>
#include <QString>
#include <optional>

namespace osvika::db {

// What the programs take from the MySQL option file beside them: the
// database user and password of groups [client], [client-server] and
// [client-mariadb], as the connector reads them. The file is read here, not
// by the connector, because the connector obeys every option in it: one
// line could run SQL at each connect (init-command) or load a library of
// any folder (plugin-dir with default-auth).
struct DbOptions {
    std::optional<QByteArray> user;
    std::optional<QByteArray> password;
};

// The options a connection may take from the file. host, port, socket and
// default-character-set are allowed and left unused: the server comes from
// use.ini, always over TCP, and the character set is always latin1.
bool isAllowedOption(const QString& name);

// Reads the option file; any other option of those groups, or an !include,
// is a common::SettingsError naming the option and the file, as is a file
// that exists and cannot be read.
DbOptions readOptionFile(const QString& path);

}  // namespace osvika::db
