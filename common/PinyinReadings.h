#pragma once

namespace osvika::common::pinyin {

// Syllables by slot, 1..405 ("" at 0 and 394), small letters, ü as v.
extern const char* const kSyllables[406];
// Slot of the reading of each double-byte GBK code, 0 for none, at
// (lead - 0x81) * 191 + (trail - 0x40).
extern const unsigned short kReadings[24066];

inline constexpr int kSyllableCount = 405;
inline constexpr int kTrailCount = 191;

}  // namespace osvika::common::pinyin
