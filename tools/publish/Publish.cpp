#include "tools/publish/Publish.h"

#include <sodium.h>

#include <QFile>
#include <QSaveFile>
#include <stdexcept>

#include "db/Connection.h"
#include "db/DbError.h"
#include "db/Query.h"
#include "db/Statement.h"

namespace osvika::tools {

namespace {
void initSodium() {
    if (sodium_init() < 0) throw std::runtime_error("libsodium failed to start");
}
const unsigned char* bytes(const QByteArray& b) {
    return reinterpret_cast<const unsigned char*>(b.constData());
}
unsigned char* bytes(QByteArray& b) {
    return reinterpret_cast<unsigned char*>(b.data());
}

// Updates every row of sj (there is one), or adds the row when there is none.
void storeInSj(db::Connection& conn, const QString& database, const QString& assignments,
               const QString& columns, const QVariantList& values) {
    const QString table = db::quoteIdentifier(database) + QStringLiteral(".`sj`");
    db::Statement up(conn, QStringLiteral("update %1 set %2").arg(table, assignments));
    up.executePositional(values);
    if (up.affectedRows() > 0) return;
    QStringList marks;
    for (qsizetype i = 0; i < values.size(); ++i) marks << QStringLiteral(":v");
    db::Statement in(
        conn,
        QStringLiteral("insert into %1 (%2) values (%3)").arg(table, columns, marks.join(u',')));
    in.executePositional(values);
}
}  // namespace

KeyPair generateKeyPair() {
    initSodium();
    KeyPair k;
    k.publicKey.resize(crypto_sign_PUBLICKEYBYTES);
    k.secretKey.resize(crypto_sign_SECRETKEYBYTES);
    crypto_sign_keypair(bytes(k.publicKey), bytes(k.secretKey));
    return k;
}

bool writeKeyPair(const KeyPair& keys, const QString& dir, QString* error) {
    const auto write = [&](const QString& name, const QByteArray& content,
                           QFile::Permissions perms) {
        QSaveFile f(dir + u'/' + name);
        if (!f.open(QIODevice::WriteOnly) || !f.setPermissions(perms) ||
            f.write(content) != content.size() || !f.commit()) {
            if (error) *error = name + QStringLiteral(": ") + f.errorString();
            return false;
        }
        return true;
    };
    return write(QStringLiteral("update.key"), keys.secretKey.toHex() + '\n',
                 QFile::ReadOwner | QFile::WriteOwner) &&
           write(QStringLiteral("update.pub"), keys.publicKey.toHex() + '\n',
                 QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther);
}

QByteArray readSecretKey(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return {};
    const QByteArray key = QByteArray::fromHex(f.read(1024).trimmed());
    return key.size() == crypto_sign_SECRETKEYBYTES ? key : QByteArray();
}

QByteArray signDetached(const QByteArray& file, const QByteArray& secretKey) {
    initSodium();
    if (secretKey.size() != crypto_sign_SECRETKEYBYTES)
        throw std::invalid_argument("not an Ed25519 secret key");
    QByteArray sig(crypto_sign_BYTES, '\0');
    crypto_sign_detached(bytes(sig), nullptr, bytes(file),
                         static_cast<unsigned long long>(file.size()), bytes(secretKey));
    return sig;
}

void publishProgram(db::Connection& conn, const QString& database, const QString& column,
                    const QByteArray& file, const QByteArray& secretKey) {
    const QByteArray sig = signDetached(file, secretKey);
    const QString c = db::quoteIdentifier(column);
    const QString s = db::quoteIdentifier(column + QStringLiteral("_sig"));
    storeInSj(conn, database, QStringLiteral("%1 = :f, %2 = :s").arg(c, s), c + u',' + s,
              {file, sig});
}

void setVersion(db::Connection& conn, const QString& database, int version) {
    storeInSj(conn, database, QStringLiteral("bb_kvom = :v"), QStringLiteral("bb_kvom"), {version});
}

}  // namespace osvika::tools
