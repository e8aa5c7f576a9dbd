/*
 * Makes signing keys, packs the Linux programs into one self-extracting script, and stores signed
 * program files and version numbers in table sj. An installer is plain bytes to the publishing
 * step, whether it was built here or read from a file. File and signature are stored by one
 * statement; the announced version is a separate write, which the caller makes last so that
 * clients do not hear of a file that is not there yet.
 */
#include "tools/publish/Publish.h"

#include <sodium.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSaveFile>
#include <stdexcept>

#include "common/Error.h"
#include "db/Connection.h"
#include "db/Query.h"
#include "db/Statement.h"
#include "update/ProgramFile.h"

namespace osvika::tools {

namespace {
// sodium_init() returns 1 when the library is already running, so repeated calls are fine; only a
// negative result is a failure.
void initSodium() {
    if (sodium_init() < 0) throw common::Error(QStringLiteral("libsodium failed to start"));
}
// The array must already have its final size, because libsodium writes through this pointer
// without knowing the length.
unsigned char* bytes(QByteArray& b) {
    return reinterpret_cast<unsigned char*>(b.data());
}

// Updates every row of sj (there is one), or adds the row when there is none.
void storeInSj(db::Connection& conn, const QString& database, const QString& assignments,
               const QString& columns, const QVariantList& values) {
    // Identifiers cannot be bound as parameters, so the database name is quoted into the text.
    const QString table = db::quoteIdentifier(database) + QStringLiteral(".`sj`");
    db::Statement up(conn, QStringLiteral("update %1 set %2").arg(table, assignments));
    up.executePositional(values);
    if (up.affectedRows() > 0) return;
    QStringList marks;
    // Values are bound by position, so the repeated name does no harm: two values give (:v,:v).
    // Their order must match both the assignments and the columns.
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
        // Until commit() the content lies in a temporary file, so a failed write leaves an
        // existing key file as it was.
        QSaveFile f(dir + u'/' + name);
        // The permissions are set before the content is written, so the secret key is at no moment
        // readable by others.
        if (!f.open(QIODevice::WriteOnly) || !f.setPermissions(perms) ||
            f.write(content) != content.size() || !f.commit()) {
            if (error) *error = name + QStringLiteral(": ") + f.errorString();
            return false;
        }
        return true;
    };
    // The public key is written only after the secret one succeeded. If the second write fails,
    // update.key has already been replaced.
    return write(QStringLiteral("update.key"), keys.secretKey.toHex() + '\n',
                 QFile::ReadOwner | QFile::WriteOwner) &&
           write(QStringLiteral("update.pub"), keys.publicKey.toHex() + '\n',
                 QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther);
}

QByteArray readSecretKey(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return {};
    // 64 bytes are 128 hex digits and a newline, well within the 1024 bytes read.
    const QByteArray key = QByteArray::fromHex(f.read(1024).trimmed());
    return key.size() == crypto_sign_SECRETKEYBYTES ? key : QByteArray();
}

// These names go unquoted into the shell script's loops, so they must contain no blanks or shell
// characters.
QStringList installedPrograms() {
    return {QStringLiteral("mervane"), QStringLiteral("update"), QStringLiteral("setup"),
            QStringLiteral("osvika-render")};
}

QByteArray buildLinuxInstaller(const QString& programDir, int version) {
    const QStringList programs = installedPrograms();
    for (const QString& p : programs) {
        const QFileInfo f(QDir(programDir).filePath(p));
        if (!f.isFile() || !f.isExecutable())
            throw common::Error(f.filePath() + QStringLiteral(" is not a program"));
    }
    QProcess tar;
    // Links are followed when packing, because the script refuses a program that unpacks as a
    // link.
    tar.start(QStringLiteral("tar"),
              QStringList{QStringLiteral("-czf"), QStringLiteral("-"), QStringLiteral("--owner=0"),
                          QStringLiteral("--group=0"), QStringLiteral("--numeric-owner"),
                          QStringLiteral("--dereference"), QStringLiteral("-C"), programDir,
                          QStringLiteral("--")} +
                  programs);
    if (!tar.waitForStarted()) throw common::Error(QStringLiteral("tar cannot be started"));
    // The wait has no time limit and returns false once tar has ended; what is still buffered then
    // is picked up below.
    QByteArray archive;
    while (tar.waitForReadyRead(-1)) archive += tar.readAllStandardOutput();
    tar.waitForFinished(-1);
    archive += tar.readAllStandardOutput();
    if (tar.exitStatus() != QProcess::NormalExit || tar.exitCode() != 0 || archive.isEmpty())
        throw common::Error(QStringLiteral("tar failed: ") +
                            QString::fromLocal8Bit(tar.readAllStandardError()));

    // The archive follows the script's last line; the script exits before
    // the shell could read it. Each program is unpacked beside its old file
    // and renamed over it, so a running program keeps its old file and no
    // half-written program is ever in place.
    QString script = QStringLiteral(R"sh(#!/bin/sh
# Osvika @VERSION@: installs @PROGRAMS@ into the folder OSVIKA_PROGRAM_DIR
# names (update runs this file from a private folder), else beside this file.
set -eu
dir=$(cd "${OSVIKA_PROGRAM_DIR:-$(dirname -- "$0")}" && pwd -P)
tmp=$(mktemp -d "$dir/.osvika-install.XXXXXX")
trap 'rm -rf "$tmp"' EXIT
tail -n +@LINE@ "$0" | tar -xzf - -C "$tmp" --no-same-owner
for f in @PROGRAMS@; do
  if [ -L "$tmp/$f" ] || [ ! -f "$tmp/$f" ]; then echo "up.exe: no $f" >&2; exit 1; fi
done
for f in @PROGRAMS@; do
  chmod 755 "$tmp/$f"
  mv -f "$tmp/$f" "$dir/$f"
done
exit 0
)sh");
    script.replace(QStringLiteral("@VERSION@"), QString::number(version))
        .replace(QStringLiteral("@PROGRAMS@"), programs.join(u' '));
    // The archive starts on the line after the script's last newline: 16 script lines give 17 for
    // tail. Replacing the marker adds no newline, so the count stays right.
    script.replace(QStringLiteral("@LINE@"), QString::number(script.count(u'\n') + 1));
    return script.toUtf8() + archive;
}

void publishProgram(db::Connection& conn, const QString& database, const QString& column,
                    const QByteArray& file, int version, const QByteArray& secretKey) {
    // This must come before the cast to quint32, which would turn -1 into 4294967295.
    if (version <= 0) throw std::invalid_argument("the version must be a positive number");
    const QByteArray sig = update::signProgramFile(file, quint32(version), secretKey);
    const QString c = db::quoteIdentifier(column);
    const QString s = db::quoteIdentifier(column + QStringLiteral("_sig"));
    // One statement sets both columns, so a reader does not meet a new file with an old signature.
    storeInSj(conn, database, QStringLiteral("%1 = :f, %2 = :s").arg(c, s), c + u',' + s,
              {file, sig});
}

void setVersion(db::Connection& conn, const QString& database, int version) {
    storeInSj(conn, database, QStringLiteral("bb_kvom = :v"), QStringLiteral("bb_kvom"), {version});
}

}  // namespace osvika::tools
