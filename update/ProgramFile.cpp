/*
 * Signs a program file together with its version and checks such signatures. signProgramFile signs
 * an 8-byte header followed by the file and returns header and signature; verifiedVersion rebuilds
 * that message from the stored header, so a change to version or file makes the check fail. Both
 * start libsodium themselves.
 */
#include "update/ProgramFile.h"

#include <sodium.h>

#include <QtEndian>
#include <stdexcept>

#include "common/Error.h"

namespace osvika::update {

namespace {
constexpr char kMagic[4] = {'O', 'S', 'V', '1'};

const unsigned char* bytes(const QByteArray& b) {
    return reinterpret_cast<const unsigned char*>(b.constData());
}

void initSodium() {
    if (sodium_init() < 0) throw common::Error(QStringLiteral("libsodium failed to start"));
}

// Version 258 gives the four magic characters, then the bytes 0, 0, 1, 2.
QByteArray header(quint32 version) {
    QByteArray h(kMagic, sizeof kMagic);
    h.resize(8);
    qToBigEndian(version, h.data() + 4);
    return h;
}
}  // namespace

QByteArray signProgramFile(const QByteArray& file, quint32 version, const QByteArray& secretKey) {
    initSodium();
    if (secretKey.size() != crypto_sign_SECRETKEYBYTES)
        throw std::invalid_argument("not an Ed25519 secret key");
    const QByteArray head = header(version);
    const QByteArray message = head + file;
    QByteArray sig(crypto_sign_BYTES, '\0');
    crypto_sign_detached(reinterpret_cast<unsigned char*>(sig.data()), nullptr, bytes(message),
                         static_cast<unsigned long long>(message.size()), bytes(secretKey));
    return head + sig;
}

std::optional<quint32> verifiedVersion(const QByteArray& file, const QByteArray& signature,
                                       const QByteArray& publicKey) {
    // The length test must come first: the raw reads at offsets 4 and 8 below rely on 72 bytes.
    if (signature.size() != kProgramSignatureSize ||
        !signature.startsWith(QByteArrayView(kMagic, 4)) ||
        publicKey.size() != crypto_sign_PUBLICKEYBYTES)
        return std::nullopt;
    initSodium();
    const QByteArray message = signature.left(8) + file;
    if (crypto_sign_verify_detached(bytes(signature) + 8, bytes(message),
                                    static_cast<unsigned long long>(message.size()),
                                    bytes(publicKey)) != 0)
        return std::nullopt;
    // Read only after the signature has verified, so the number is the one that was signed.
    return qFromBigEndian<quint32>(signature.constData() + 4);
}

std::optional<QByteArray> publicKeyFromHex(QByteArrayView hex) {
    const QByteArray text = hex.toByteArray().trimmed().toLower();
    const QByteArray key = QByteArray::fromHex(text);
    // fromHex() skips characters that are not hex digits; comparing the key written back as hex
    // rejects text that held any.
    if (key.size() != crypto_sign_PUBLICKEYBYTES || key.toHex() != text) return std::nullopt;
    return key;
}

}  // namespace osvika::update
