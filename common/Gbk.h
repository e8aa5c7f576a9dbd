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

inline constexpr char kGbkReplacement = '?';

// The first character of text that GBK cannot represent (toGbk would turn it
// into '?'), or an empty text when every one can.
QString firstCharacterOutsideGbk(QStringView text);

}  // namespace osvika::common
