#pragma once

#include <QByteArrayView>
#include <QString>

namespace osvika::common {

// Search code of a GBK name: the capital initial (flag 1: the whole
// syllable) of each Chinese character, letters and digits in capitals, the
// rest dropped (flag 4 keeps every character; flag 2 gives "?" for a code
// without a reading). Negative flags give "". Cut to maxLength characters.
QString PinyinInitials(QByteArrayView source, int flags, int maxLength);

// The reading table's syllable for a double-byte code, "" when it has none.
const char* pinyinReading(unsigned char lead, unsigned char trail);

}  // namespace osvika::common
