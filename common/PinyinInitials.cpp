/*
 * Turns GBK bytes into a short code for searching names. PinyinInitials() walks the bytes once,
 * telling single bytes from double-byte codes, and picks a rule by lead byte: numbering symbols,
 * full-width characters and Greek letters have rows of their own, and the remaining codes go to
 * the reading table through pinyinReading(). The flags decide whether a reading adds its initial
 * or all its letters, and what becomes of characters that would otherwise be dropped.
 */
#include "common/PinyinInitials.h"

#include <algorithm>

#include "common/PinyinReadings.h"

namespace osvika::common {

namespace {

constexpr int kWholeSyllables = 1;
constexpr int kMarkUnknown = 2;
constexpr int kKeepAll = 4;

bool isAlnum(char16_t c) {
    return (c >= u'0' && c <= u'9') || (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z');
}
char16_t upper(char16_t c) {
    return (c >= u'a' && c <= u'z') ? char16_t(c - 0x20) : c;
}

// Row A2: the number a numbering symbol stands for, 0 for no character.
int numberingValue(unsigned char n) {
    struct Run {
        unsigned char first, last;
    };
    // Each run counts from 1 again: 0xB1..0xC4 covers 1 to 20, so 0xBB gives 0xBB - 0xB1 + 1 = 11.
    static constexpr Run runs[] = {{0xA1, 0xAA}, {0xB1, 0xC4}, {0xC5, 0xD8},
                                   {0xD9, 0xE2}, {0xE5, 0xEE}, {0xF1, 0xFC}};
    for (const Run& r : runs) {
        if (n >= r.first && n <= r.last) return n - r.first + 1;
    }
    return 0;
}

// Row A6: capitals A1..B8 and small letters C1..D8 share one table.
const char* greek(unsigned char n) {
    static constexpr const char* names[24] = {"A", "B", "G", "D", "E",  "Z",  "E",  "TH",
                                              "I", "K", "L", "M", "N",  "X",  "O",  "P",
                                              "R", "S", "T", "U", "PH", "KH", "PS", "O"};
    if (n >= 0xA1 && n <= 0xB8) return names[n - 0xA1];
    if (n >= 0xC1 && n <= 0xD8) return names[n - 0xC1];
    return "";
}

void appendAscii(QString& out, const char* s) {
    for (; *s; ++s) out.append(QChar(upper(char16_t(static_cast<unsigned char>(*s)))));
}

// The character a lone high byte gives in the code page: 0x80 is the euro
// sign; a lead byte on its own stands for nothing, shown as '?'.
char16_t singleHighByte(unsigned char b) {
    return b == 0x80 ? u'\u20AC' : u'?';
}

}  // namespace

const char* pinyinReading(unsigned char lead, unsigned char trail) {
    // The range test keeps the index inside the table: the last code, FE FE, gives 125 * 191 + 190
    // = 24065. Slot 0 holds an empty text, so a code without a reading needs no special case.
    if (lead < 0x81 || lead > 0xFE || trail < 0x40 || trail > 0xFE) return "";
    return pinyin::kSyllables[pinyin::kReadings[(lead - 0x81) * pinyin::kTrailCount +
                                                (trail - 0x40)]];
}

QString PinyinInitials(QByteArrayView source, int flags, int maxLength) {
    QString out;
    if (flags < 0 || maxLength <= 0) return out;
    out.reserve(std::min<qsizetype>(maxLength, source.size()));
    const auto* p = reinterpret_cast<const unsigned char*>(source.data());
    const auto* const end = p + source.size();
    // Pieces after the cut would be dropped anyway, so the walk stops there.
    while (p < end && out.size() < maxLength) {
        const unsigned char b = *p;
        // Zero stands in at the end of the input, so a lead byte cut off there is handled as a
        // single byte.
        const unsigned char n = p + 1 < end ? p[1] : 0;
        if (b < 0x81 || n < 0x40) {
            const char16_t c = b < 0x80 ? char16_t(b) : singleHighByte(b);
            if ((flags & kKeepAll) || isAlnum(c)) out.append(QChar(upper(c)));
            // A lead byte without a valid trail uses up one byte only, so in B0 31 the digit 1
            // still counts.
            ++p;
            continue;
        }
        p += 2;
        if (b == 0xA2) {
            if (n > 0xA0) {
                if (const int v = numberingValue(n)) {
                    if (v >= 10) out.append(QChar(u'0' + v / 10));
                    out.append(QChar(u'0' + v % 10));
                }
            } else if (flags & kMarkUnknown) {
                out.append(u'?');
            }
        } else if (b == 0xA3) {
            // The trail less 0x80 is the ASCII code: 0xC1 gives 0x41, 'A'.
            const auto c = char16_t((n - 0x80) & 0xFFFF);
            if ((flags & kKeepAll) || isAlnum(c)) out.append(QChar(c));
        } else if (b == 0xA6) {
            appendAscii(out, greek(n));
        } else {
            const char* reading = pinyinReading(b, n);
            if (!*reading) {
                if (flags & kMarkUnknown) out.append(u'?');
            } else if (flags & kWholeSyllables) {
                appendAscii(out, reading);
            } else {
                out.append(QChar(upper(char16_t(*reading))));
            }
        }
    }
    // One code can add several characters, as "TH" or a whole syllable does, and overshoot the
    // limit.
    out.truncate(maxLength);
    return out;
}

}  // namespace osvika::common
