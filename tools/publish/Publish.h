#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

namespace osvika::db {
class Connection;
}

namespace osvika::tools {

// An Ed25519 key pair for signing program files.
struct KeyPair {
    QByteArray publicKey;  // 32 bytes
    QByteArray secretKey;  // 64 bytes
};

KeyPair generateKeyPair();
// Writes DIR/update.key (secret, owner-only) and DIR/update.pub (hex).
// Returns false with a reason when a file cannot be written.
bool writeKeyPair(const KeyPair& keys, const QString& dir, QString* error);
// Reads a secret key file written by writeKeyPair; empty when invalid.
QByteArray readSecretKey(const QString& path);

// The programs a Linux installer carries, as they lie in the program folder.
QStringList installedPrograms();

// A Linux installer of the programs in `programDir`: a shell script with a
// gzip'd tar of them that, started as up.exe, replaces the programs in the
// folder it lies in (each by a rename, so running copies keep their file)
// and exits with 0. Throws common::Error when a program is missing or
// tar fails.
QByteArray buildLinuxInstaller(const QString& programDir, int version);

// Stores the file, signed as `version`, with its signature in table sj of
// `database`, in `column` and `column`_sig of its first row (a row is added
// when sj has none).
void publishProgram(db::Connection& conn, const QString& database, const QString& column,
                    const QByteArray& file, int version, const QByteArray& secretKey);
// Sets the version number that makes clients offer the upgrade.
void setVersion(db::Connection& conn, const QString& database, int version);

}  // namespace osvika::tools
