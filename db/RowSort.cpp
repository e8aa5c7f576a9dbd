#include "db/RowSort.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <numeric>
#include <utility>

#include "db/FieldValue.h"

namespace osvika::db {

namespace {

// One row's key in one column.
struct Cell {
    quint64 head = 0;   // texts: bytes 0..7, big-endian, zero-padded; else orderKey
    quint64 head2 = 0;  // texts: bytes 8..15 the same way
    quint32 tail = 0;   // 0: NULL; texts: length + 1; else 1
    quint32 row = 0;    // position before the sort
};

// Bytes of a text that its heads hold; a text of at most so many bytes is
// wholly in them.
constexpr quint32 kHeadBytes = 16;

struct KeyColumn {
    bool text = false;
    bool descending = false;
    std::vector<Cell> cells;         // by position before the sort
    std::vector<const char*> bytes;  // texts: where each row's bytes start
};

quint64 wordAt(QByteArrayView b, qsizetype from) {
    quint64 h = 0;
    for (qsizetype i = from; i < from + 8; ++i)
        h = (h << 8) | (i < b.size() ? static_cast<unsigned char>(b[i]) : 0U);
    return h;
}

KeyColumn extract(const RowStore& store, const std::vector<RowStore::Row>& rows,
                  const RowOrderKey& key) {
    KeyColumn k;
    k.descending = key.descending;
    k.text = isTextual(store.field(key.column).kind);
    k.cells.resize(rows.size());
    if (k.text) k.bytes.resize(rows.size());
    for (size_t i = 0; i < rows.size(); ++i) {
        Cell& c = k.cells[i];
        c.row = quint32(i);
        if (store.isNull(rows[i], key.column)) continue;
        if (k.text) {
            const QByteArrayView b = store.bytesView(rows[i], key.column);
            c.head = wordAt(b, 0);
            c.head2 = wordAt(b, 8);
            c.tail = quint32(b.size()) + 1;
            k.bytes[i] = b.data();
        } else {
            c.head = store.orderKey(rows[i], key.column);
            c.tail = 1;
        }
    }
    return k;
}

int sign(bool less) {
    return less ? -1 : 1;
}

int compareValues(const Cell& a, const Cell& b) {
    if (a.tail != b.tail) return sign(a.tail < b.tail);  // NULL first
    return a.head == b.head ? 0 : sign(a.head < b.head);
}

// Texts by their bytes, NULL first. Equal heads (zero-padded) make a text
// of at most kHeadBytes a prefix of the other.
int compareTexts(const KeyColumn& k, const Cell& a, const Cell& b) {
    if (a.head != b.head) return sign(a.head < b.head);
    if (a.head2 != b.head2) return sign(a.head2 < b.head2);
    if (a.tail == b.tail && a.tail <= kHeadBytes + 1) return 0;
    if (a.tail == 0 || b.tail == 0) return sign(a.tail == 0);
    const quint32 la = a.tail - 1;
    const quint32 lb = b.tail - 1;
    const quint32 common = std::min(la, lb);
    if (common > kHeadBytes) {
        const int c = std::memcmp(k.bytes[a.row] + kHeadBytes, k.bytes[b.row] + kHeadBytes,
                                  common - kHeadBytes);
        if (c != 0) return sign(c < 0);
    }
    return la == lb ? 0 : sign(la < lb);
}

int compareCells(const KeyColumn& k, const Cell& a, const Cell& b) {
    return k.text ? compareTexts(k, a, b) : compareValues(a, b);
}

int compareKeys(const std::vector<KeyColumn>& keys, const Cell& a, const Cell& b) {
    int c = compareCells(keys[0], a, b);
    if (c != 0) return keys[0].descending ? -c : c;
    for (size_t i = 1; i < keys.size(); ++i) {
        const KeyColumn& k = keys[i];
        c = compareCells(k, k.cells[a.row], k.cells[b.row]);
        if (c != 0) return k.descending ? -c : c;
    }
    return 0;
}

template <typename Less>
void sortCells(std::vector<Cell>& cells, Less less) {
    if (!std::is_sorted(cells.begin(), cells.end(), less))
        std::sort(cells.begin(), cells.end(), less);
}

// Rows in key order, into `placed` from `first` on, from their keys packed
// with their positions, one 64-bit word a row: the key less the smallest,
// in units of `Step` and without the low bits all keys share, above; the
// position below. An LSD radix sort of the words by their key bits keeps
// equal keys in row order; each pass moves 8 bytes a row, the last one
// fetches the rows by position.
// Returns false (nothing done) when key and position do not fit in 64 bits.
// Digits of at most 9 bits: wider ones made a pass slower (more places to
// write at once) by more than they saved passes.
constexpr int kDigitBits = 9;

constexpr quint64 kMsPerSecond = 1000;
constexpr quint64 kMsPerDay = 86400000;

struct KeyRange {
    quint64 flip = 0;     // turns a descending key round
    quint64 lowest = 0;   // the smallest key, turned
    quint64 highest = 0;  // the largest
    int low = 0;          // low bits every key has alike (Step 1 only)
};

template <quint64 Step>
bool sortPacked(std::vector<quint64>& keys, std::vector<quint64>& other,
                const std::vector<quint32>& nullAt, const KeyRange& range,
                std::vector<RowStore::Row>& rows, std::vector<RowStore::Row>& placed, size_t first,
                std::vector<bool>* ties, std::vector<quint32>* from) {
    const size_t n = rows.size();
    const int posBits = int(std::bit_width(n - 1));
    const int low = Step == 1 ? range.low : 0;
    const quint64 flip = range.flip;
    const quint64 lowest = range.lowest;
    const int span = int(std::bit_width(((range.highest - lowest) / Step) >> low));
    if (span + posBits > 64) return false;
    const int digits = (span + kDigitBits - 1) / kDigitBits;
    const int digitBits = (span + digits - 1) / digits;
    const size_t buckets = size_t(1) << digitBits;
    const quint64 posMask = (quint64(1) << posBits) - 1;
    std::vector<quint32> counts(size_t(digits) * buckets);
    size_t m = 0;
    for (size_t i = 0, q = 0; i < n; ++i) {
        if (q < nullAt.size() && nullAt[q] == i) {
            ++q;
            continue;
        }
        const quint64 w = ((((keys[i] ^ flip) - lowest) / Step >> low) << posBits) | i;
        keys[m++] = w;
        for (int p = 0; p < digits; ++p)
            ++counts[size_t(p) * buckets + ((w >> (posBits + p * digitBits)) & (buckets - 1))];
    }
    keys.resize(m);
    // The digits all keys share move nothing; the last one left puts the
    // rows in place.
    std::vector<int> passes;
    for (int p = 0; p < digits; ++p) {
        const int shift = posBits + p * digitBits;
        if (counts[size_t(p) * buckets + ((keys[0] >> shift) & (buckets - 1))] != m)
            passes.push_back(p);
    }
    const auto startsOf = [&](int p) {
        quint32* start = counts.data() + size_t(p) * buckets;
        quint32 sum = 0;
        for (size_t d = 0; d < buckets; ++d) sum += std::exchange(start[d], sum);
        return start;
    };
    if (passes.size() > 1) other.resize(m);
    for (size_t i = 0; i + 1 < passes.size(); ++i) {
        quint32* start = startsOf(passes[i]);
        const int shift = posBits + passes[i] * digitBits;
        for (const quint64 w : keys) other[start[(w >> shift) & (buckets - 1)]++] = w;
        keys.swap(other);
    }
    // A bucket of the last pass gets its rows in the order of the lower
    // digits, so equal keys are next to each other in one bucket.
    quint32* start = startsOf(passes.back());
    const std::vector<quint32> begin(start, start + buckets);
    std::vector<quint64> lastKey(buckets);
    const int shift = posBits + passes.back() * digitBits;
    RowStore::Row* to = placed.data() + first;
    for (const quint64 w : keys) {
        const size_t digit = (w >> shift) & (buckets - 1);
        const quint32 at = start[digit]++;
        to[at] = rows[w & posMask];
        if (from) (*from)[first + at] = quint32(w & posMask);
        const quint64 k = w >> posBits;
        if (ties && at != begin[digit]) (*ties)[first + at] = lastKey[digit] == k;
        lastKey[digit] = k;
    }
    return true;
}

// Rows in key order by an LSD radix sort of (key, row) pairs, one pass per
// byte in which the keys differ: for keys too far apart to pack.
void sortPairs(std::vector<quint64>& keys, const std::vector<quint32>& nullAt, quint64 flip,
               quint64 varying, std::vector<RowStore::Row>& rows, size_t first,
               std::vector<bool>* ties, std::vector<quint32>* from) {
    const size_t n = rows.size();
    const size_t m = n - nullAt.size();
    std::vector<quint32> held(m);  // positions before the sort
    for (size_t i = 0, q = 0, j = 0; i < n; ++i) {
        if (q < nullAt.size() && nullAt[q] == i) {
            ++q;
            continue;
        }
        keys[j] = keys[i] ^ flip;
        held[j++] = quint32(i);
    }
    keys.resize(m);
    std::array<int, 8> shifts{};
    int passes = 0;
    for (int b = 0; b < 8; ++b) {
        if ((varying >> (8 * b)) & 0xff) shifts[size_t(passes++)] = 8 * b;
    }
    std::array<std::array<quint32, 256>, 8> counts{};
    for (const quint64 k : keys) {
        for (int p = 0; p < passes; ++p) ++counts[size_t(p)][(k >> shifts[size_t(p)]) & 0xff];
    }
    std::vector<quint64> keys2(passes > 1 ? m : 0);
    std::vector<quint32> held2(passes > 1 ? m : 0);
    for (int p = 0; p + 1 < passes; ++p) {
        std::array<quint32, 256>& start = counts[size_t(p)];
        quint32 sum = 0;
        for (quint32& c : start) sum += std::exchange(c, sum);
        const int shift = shifts[size_t(p)];
        for (size_t j = 0; j < m; ++j) {
            const quint64 k = keys[j];
            const quint32 at = start[(k >> shift) & 0xff]++;
            keys2[at] = k;
            held2[at] = held[j];
        }
        keys.swap(keys2);
        held.swap(held2);
    }
    // The last pass puts the rows where they end up. A bucket gets its rows
    // in the order of the lower bytes, so equal keys are next to each other
    // in one bucket.
    std::array<quint32, 256>& start = counts[size_t(passes - 1)];
    quint32 sum = 0;
    for (quint32& c : start) sum += std::exchange(c, sum);
    const std::array<quint32, 256> begin = start;
    std::array<quint64, 256> lastKey{};
    std::vector<RowStore::Row> placed(n);
    RowStore::Row* to = placed.data() + first;
    const int shift = shifts[size_t(passes - 1)];
    for (size_t j = 0; j < m; ++j) {
        const quint64 k = keys[j];
        const size_t digit = (k >> shift) & 0xff;
        const quint32 at = start[digit]++;
        to[at] = rows[held[j]];
        if (from) (*from)[first + at] = held[j];
        if (ties && at != begin[digit]) (*ties)[first + at] = lastKey[digit] == k;
        lastKey[digit] = k;
    }
    rows.swap(placed);
}

// One number, date or flag key: a stable LSD radix sort of the order keys.
// A descending key sorts the keys turned bitwise, so equal keys keep their
// order as they do ascending; NULLs go first ascending, last descending.
void sortByNumber(const RowStore& store, std::vector<RowStore::Row>& rows, const RowOrderKey& key,
                  std::vector<bool>* ties, std::vector<quint32>* from, OrderKeyCache* cache) {
    const size_t n = rows.size();
    OrderKeyCache::Scratch local;
    OrderKeyCache::Scratch& room = cache ? cache->scratch() : local;
    std::vector<quint64>& keys = room.keys;
    keys.resize(n);  // every place is written below
    std::vector<quint32> nullAt;
    if (!cache || !cache->read(key.column, n, keys.data(), nullAt)) {
        store.orderKeys(rows.data(), n, key.column, keys.data(), nullAt);
        if (cache) cache->keep(key.column, keys.data(), n, nullAt);
    }
    const quint64 flip = key.descending ? ~quint64(0) : 0;
    quint64 all = ~quint64(0);
    quint64 any = 0;
    quint64 lowest = ~quint64(0);
    quint64 highest = 0;
    bool ordered = true;
    quint64 last = 0;
    // Date and time keys count milliseconds; a column of whole seconds
    // (the usual kind) is sorted in seconds, in fewer passes. Keys that all
    // leave one remainder keep their order divided.
    const FieldKind kind = store.field(key.column).kind;
    bool seconds =
        kind == FieldKind::DateTime || kind == FieldKind::Date || kind == FieldKind::Time;
    quint64 remainder = 0;
    {
        size_t i = 0;
        while (i < nullAt.size() && nullAt[i] == i) ++i;
        if (i < n) remainder = (keys[i] ^ flip) % kMsPerSecond;
    }
    std::vector<RowStore::Row> nullRows(nullAt.size());
    for (size_t i = 0, q = 0; i < n; ++i) {
        if (q < nullAt.size() && nullAt[q] == i) {
            nullRows[q++] = rows[i];
            continue;
        }
        const quint64 k = keys[i] ^ flip;
        ordered = ordered && k >= last;
        last = k;
        all &= k;
        any |= k;
        lowest = std::min(lowest, k);
        highest = std::max(highest, k);
        if (seconds && k % kMsPerSecond != remainder) seconds = false;
    }
    const size_t nulls = nullRows.size();
    const size_t m = n - nulls;
    const size_t first = key.descending ? 0 : nulls;
    const size_t nullsAt = key.descending ? m : 0;
    if (ties) {
        for (size_t j = 1; j < nulls; ++j) (*ties)[nullsAt + j] = true;
    }
    const quint64 varying = all ^ any;
    if (ordered || varying == 0) {
        // Already in order: the rows keep it, the NULLs go to their end.
        if (nulls > 0) {
            std::vector<RowStore::Row> held(m);
            for (size_t i = 0, q = 0, j = 0; i < n; ++i) {
                if (q < nulls && nullAt[q] == i) {
                    ++q;
                    continue;
                }
                if (from) (*from)[first + j] = quint32(i);
                held[j++] = rows[i];
            }
            std::copy(held.begin(), held.end(), rows.begin() + qsizetype(first));
        }
        if (ties) {
            for (size_t i = 0, q = 0, j = 0; i < n; ++i) {
                if (q < nulls && nullAt[q] == i) {
                    ++q;
                    continue;
                }
                if (j > 0) (*ties)[first + j] = (keys[i] ^ flip) == last;
                last = keys[i] ^ flip;
                ++j;
            }
        }
    } else {
        // Every place gets a row: the others' here, the NULLs' below.
        std::vector<RowStore::Row>& placed = room.rows;
        placed.resize(n);
        const KeyRange range{flip, lowest, highest, std::countr_zero(varying)};
        // Whole days (a date column) go further: one or two passes.
        const bool days = seconds && [&] {
            const quint64 r = lowest % kMsPerDay;
            for (size_t i = 0, q = 0; i < n; ++i) {
                if (q < nullAt.size() && nullAt[q] == i) {
                    ++q;
                    continue;
                }
                if ((keys[i] ^ flip) % kMsPerDay != r) return false;
            }
            return true;
        }();
        std::vector<quint64>& other = room.words;
        const bool packed =
            days
                ? sortPacked<kMsPerDay>(keys, other, nullAt, range, rows, placed, first, ties, from)
            : seconds ? sortPacked<kMsPerSecond>(keys, other, nullAt, range, rows, placed, first,
                                                 ties, from)
                      : sortPacked<1>(keys, other, nullAt, range, rows, placed, first, ties, from);
        if (packed) {
            rows.swap(placed);
        } else {
            sortPairs(keys, nullAt, flip, varying, rows, first, ties, from);
        }
    }
    std::copy(nullRows.begin(), nullRows.end(), rows.begin() + qsizetype(nullsAt));
    if (from) {
        for (size_t q = 0; q < nulls; ++q) (*from)[nullsAt + q] = nullAt[q];
    }
}

}  // namespace

void OrderKeyCache::clear() {
    m_columns.clear();
    m_slot.clear();
}

void OrderKeyCache::follow(const std::vector<quint32>& from) {
    if (m_columns.empty()) return;
    if (m_slot.size() != from.size()) {
        clear();
        return;
    }
    m_spare.resize(from.size());
    for (size_t i = 0; i < from.size(); ++i) m_spare[i] = m_slot[from[i]];
    m_slot.swap(m_spare);
}

bool OrderKeyCache::read(int column, size_t count, quint64* keys,
                         std::vector<quint32>& nulls) const {
    if (m_slot.size() != count) return false;
    for (const Column& c : m_columns) {
        if (c.column != column) continue;
        for (size_t i = 0; i < count; ++i) {
            const quint32 at = m_slot[i];
            keys[i] = c.keys[at];
            if (c.null[at]) nulls.push_back(quint32(i));
        }
        return true;
    }
    return false;
}

void OrderKeyCache::keep(int column, const quint64* keys, size_t count,
                         const std::vector<quint32>& nulls) {
    if (m_slot.size() != count) {
        clear();
        m_slot.resize(count);
        std::iota(m_slot.begin(), m_slot.end(), quint32(0));
    }
    std::erase_if(m_columns, [column](const Column& c) { return c.column == column; });
    if (m_columns.size() >= kColumns) m_columns.erase(m_columns.begin());
    Column c;
    c.column = column;
    c.keys.resize(count);
    c.null.assign(count, 0);
    for (size_t i = 0; i < count; ++i) c.keys[m_slot[i]] = keys[i];
    for (const quint32 at : nulls) c.null[m_slot[at]] = 1;
    m_columns.push_back(std::move(c));
}

void sortRows(const RowStore& store, std::vector<RowStore::Row>& rows,
              const std::vector<RowOrderKey>& keys, std::vector<bool>* ties,
              std::vector<quint32>* from, OrderKeyCache* cache) {
    if (ties) ties->assign(rows.size(), false);
    if (from) {
        from->resize(rows.size());
        std::iota(from->begin(), from->end(), quint32(0));
    }
    if (keys.empty() || rows.size() < 2) return;
    if (keys.size() == 1 && !isTextual(store.field(keys[0].column).kind)) {
        sortByNumber(store, rows, keys[0], ties, from, cache);
        return;
    }
    std::vector<KeyColumn> columns;
    columns.reserve(keys.size());
    for (const RowOrderKey& k : keys) columns.push_back(extract(store, rows, k));
    // The first key's cells are sorted themselves; the others are looked up by row.
    std::vector<Cell> sorted;
    sorted.swap(columns[0].cells);
    if (columns.size() > 1) columns[0].cells = sorted;
    // Equal rows keep their order: the old position decides last. One key
    // (the usual title click) compares without looking at the others.
    const KeyColumn& first = columns[0];
    const bool down = first.descending;
    if (columns.size() == 1) {
        sortCells(sorted, [&first, down](const Cell& a, const Cell& b) {
            const int c = compareTexts(first, a, b);
            return c != 0 ? (down ? c > 0 : c < 0) : a.row < b.row;
        });
    } else {
        sortCells(sorted, [&columns](const Cell& a, const Cell& b) {
            const int c = compareKeys(columns, a, b);
            return c != 0 ? c < 0 : a.row < b.row;
        });
    }
    std::vector<RowStore::Row> placed(rows.size());
    for (size_t i = 0; i < sorted.size(); ++i) placed[i] = rows[sorted[i].row];
    rows.swap(placed);
    if (from) {
        for (size_t i = 0; i < sorted.size(); ++i) (*from)[i] = sorted[i].row;
    }
    if (!ties) return;
    for (size_t i = 1; i < sorted.size(); ++i)
        (*ties)[i] = compareKeys(columns, sorted[i - 1], sorted[i]) == 0;
}

void reverseSortedRows(std::vector<RowStore::Row>& rows, std::vector<bool>& ties,
                       std::vector<quint32>* from) {
    const size_t n = rows.size();
    if (ties.size() != n) {
        if (from) {
            from->resize(n);
            std::iota(from->begin(), from->end(), quint32(0));
        }
        return;
    }
    std::reverse(rows.begin(), rows.end());
    if (from) {
        from->resize(n);
        for (size_t i = 0; i < n; ++i) (*from)[i] = quint32(n - 1 - i);
    }
    // A run of equal rows [s, e) of the old order is now [n - e, n - s),
    // put back in its own order. Ties are set a run at a time (a fill of
    // whole words), not bit by bit.
    std::vector<bool> turned(n, false);
    for (size_t s = 0; s < n;) {
        size_t e = s + 1;
        while (e < n && ties[e]) ++e;
        if (e - s > 1) {
            const auto first = qsizetype(n - e);
            const auto last = qsizetype(n - s);
            std::reverse(rows.begin() + first, rows.begin() + last);
            if (from) std::reverse(from->begin() + first, from->begin() + last);
            std::fill(turned.begin() + first + 1, turned.begin() + last, true);
        }
        s = e;
    }
    ties.swap(turned);
}

}  // namespace osvika::db
