#pragma once

#include <QByteArray>
#include <QString>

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

QByteArray signDetached(const QByteArray& file, const QByteArray& secretKey);

// Stores the file and its signature in table sj of `database`, in `column`
// and `column`_sig of its first row (a row is added when sj has none).
void publishProgram(db::Connection& conn, const QString& database, const QString& column,
                    const QByteArray& file, const QByteArray& secretKey);
// Sets the version number that makes clients offer the upgrade.
void setVersion(db::Connection& conn, const QString& database, int version);

}  // namespace osvika::tools
