// libFuzzer target: the first two bytes choose flags and maximum length,
// the rest is the source. The result is never longer than the maximum and
// holds only the characters the flags allow.
#include <cstdint>
#include <cstdlib>

#include "common/PinyinInitials.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    const int flags =
        static_cast<int8_t>(data[0]) % 9;  // -8..8: negative, and every flag combination
    const int maxLength = data[1] % 64;
    const QByteArrayView source(reinterpret_cast<const char*>(data + 2),
                                static_cast<qsizetype>(size - 2));
    const QString out = osvika::common::PinyinInitials(source, flags, maxLength);
    if (out.size() > maxLength) std::abort();
    if (flags < 0 && !out.isEmpty()) std::abort();
    if (flags < 0 || (flags & 4)) return 0;
    for (const QChar c : out) {
        const char16_t u = c.unicode();
        const bool alnum =
            (u >= u'0' && u <= u'9') || (u >= u'A' && u <= u'Z') || (u >= u'a' && u <= u'z');
        if (!alnum && !(u == u'?' && (flags & 2))) std::abort();
    }
    return 0;
}
