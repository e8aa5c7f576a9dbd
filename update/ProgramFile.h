#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QtGlobal>
#include <optional>

namespace osvika::update {

// A program file in table sj is signed together with its version, so that
// no one who can write the table passes a file off as newer than it is or
// puts an older signed file back. The signature column holds "OSV1", the
// version (4 bytes, big-endian) and the Ed25519 signature of those 8 bytes
// followed by the file.
inline constexpr qsizetype kProgramSignatureSize = 8 + 64;

// Signs a file as the given version; the secret key is libsodium's 64 bytes.
// Throws std::invalid_argument on a key of another size.
QByteArray signProgramFile(const QByteArray& file, quint32 version, const QByteArray& secretKey);

// The version the file was signed as, when the signature verifies against
// the 32-byte public key; nothing for any other signature or key.
std::optional<quint32> verifiedVersion(const QByteArray& file, const QByteArray& signature,
                                       const QByteArray& publicKey);

// A public key written as 64 hex digits (surrounding blanks allowed).
std::optional<QByteArray> publicKeyFromHex(QByteArrayView hex);

}  // namespace osvika::update
