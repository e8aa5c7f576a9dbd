/*
 * Packs message bodies into length-prefixed frames, cuts them back out of a growing receive
 * buffer, and carries images as raw pixels whose size is checked before copying.
 */
#include "widgets/render/RenderProtocol.h"

#include <QDataStream>
#include <QtEndian>
#include <cstring>

#include "common/Error.h"

namespace osvika::widgets::render {

QByteArray frame(const QByteArray& body) {
    QByteArray out(4, '\0');
    qToBigEndian(quint32(body.size()), out.data());
    out += body;
    return out;
}

bool takeFrame(QByteArray& buffer, QByteArray& body) {
    if (buffer.size() < 4) return false;
    const quint32 length = qFromBigEndian<quint32>(buffer.constData());
    // Tested as soon as the prefix is in. The bad prefix stays in the buffer, so the caller must
    // drop the stream, as RenderProcess does.
    if (length > kMaxFrame) throw common::Error(QStringLiteral("显示程序的回答过长"));
    if (quint64(buffer.size()) < 4u + quint64(length)) return false;
    body = buffer.mid(4, qsizetype(length));
    // Later bytes stay for the next call: with 12 buffered and a length of 5, 9 go and 3 remain.
    buffer.remove(0, 4 + qsizetype(length));
    return true;
}

void writeImage(QDataStream& out, const QImage& image) {
    const QImage rgb = image.convertToFormat(QImage::Format_RGB32);
    out << qint32(rgb.width()) << qint32(rgb.height());
    QByteArray bits;
    bits.reserve(qsizetype(rgb.width()) * rgb.height() * 4);
    for (int y = 0; y < rgb.height(); ++y)
        bits.append(reinterpret_cast<const char*>(rgb.constScanLine(y)),
                    qsizetype(rgb.width()) * 4);
    out << bits;
}

QImage readImage(QDataStream& in) {
    qint32 w = 0;
    qint32 h = 0;
    QByteArray bits;
    in >> w >> h >> bits;
    // The exact match, 24 bytes for 2 x 3 pixels, keeps the memcpy below inside bits.
    if (in.status() != QDataStream::Ok || w <= 0 || h <= 0 ||
        qint64(w) * h * 4 > qint64(kMaxFrame) || bits.size() != qsizetype(w) * h * 4)
        return {};
    QImage image(w, h, QImage::Format_RGB32);
    if (image.isNull()) return {};
    for (int y = 0; y < h; ++y)
        std::memcpy(image.scanLine(y), bits.constData() + qsizetype(y) * w * 4, size_t(w) * 4);
    return image;
}

}  // namespace osvika::widgets::render
