#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringView>

namespace osvika::common {

// Code page 936 as the target systems' ANSI code page. A character that GBK
// cannot represent (a character outside GBK, an emoji) is written as one '?'
// (0x3F), as the Windows ANSI routines do. Undecodable bytes never abort a read;
// an incomplete double-byte code at the very end is dropped.
QByteArray toGbk(QStringView text);
QString fromGbk(QByteArrayView bytes);
// The same into `out`, which keeps its room from one call to the next.
void fromGbk(QByteArrayView bytes, QString& out);
// The text of `bytes` (as fromGbk decodes them) as UTF-8 in `out`, which
// keeps its room from one call to the next.
void gbkToUtf8(QByteArrayView bytes, QByteArray& out);

inline constexpr char kGbkReplacement = '?';

// The decoding goes through a table of the converter's own results, taken
// from it once (about 1 ms) after the first kGbkTableAfter bytes, which the
// converter decodes itself; the results are the converter's either way.
inline constexpr qint64 kGbkTableAfter = 64 * 1024;

// The first character of text that GBK cannot represent (toGbk would turn it
// into '?'), or an empty text when every one can.
QString firstCharacterOutsideGbk(QStringView text);

}  // namespace osvika::common
