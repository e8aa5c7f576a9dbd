/*
 * Stores table rows as packed byte strings in large arena blocks: a NULL bitmap, then the non-NULL
 * cells in column order with no offsets between them. Long texts and BLOBs go into the map m_big,
 * and the row holds only their id. Rows come in from a Statement through append, or from an
 * existing row plus changes through encodeRow; readers walk the cells to the wanted column and
 * decode it there. Field kinds are not stored in the rows, so the fields given to reset must
 * describe every row read until the next reset, which invalidates all earlier Row pointers.
 */
#include "db/RowStore.h"

#include <QDateTime>
#include <QFile>
#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <utility>

#include "common/Gbk.h"
#include "db/FieldValue.h"
#include "db/Query.h"
#include "db/Statement.h"

namespace osvika::db {

namespace {

constexpr size_t kBlockSize = 1 << 20;

// Writes seven bits per byte, lowest first, with the top bit set on every byte but the last. 300
// becomes 0xAC 0x02: its low seven bits 0x2C with the top bit added, then 300 >> 7 = 2.
void putVarint(std::string& out, quint64 v) {
    while (v >= 0x80) {
        out.push_back(char(v | 0x80));
        v >>= 7;
    }
    out.push_back(char(v));
}

// The same into a buffer with room for it (at most 10 bytes).
char* writeVarint(char* p, quint64 v) {
    while (v >= 0x80) {
        *p++ = char(v | 0x80);
        v >>= 7;
    }
    *p++ = char(v);
    return p;
}

// A 64-bit value at seven bits per byte fills nine bytes with 63 bits and needs a tenth for the
// last one.
constexpr size_t kMaxVarint = 10;

// Leaves `p` just past the number, which is how callers step from a header to what follows it.
// There is no length check: `p` must stand at the start of a written varint.
quint64 getVarint(const char*& p) {
    quint64 v = 0;
    int shift = 0;
    for (;;) {
        const auto b = static_cast<unsigned char>(*p++);
        v |= quint64(b & 0x7f) << shift;
        if (b < 0x80) return v;
        shift += 7;
    }
}

// Interleaves negative and positive values so that small magnitudes make short varints: 0, -1, 1,
// -2 become 0, 1, 2, 3. Without it -1 would take all ten bytes.
quint64 zigzag(qint64 v) {
    return (quint64(v) << 1) ^ quint64(v >> 63);
}
qint64 unzigzag(quint64 v) {
    return qint64(v >> 1) ^ -qint64(v & 1);
}

// The NULL flag of a stored row's cell (isNull also takes a null row).
bool nullBit(const char* row, int c) {
    // Bits are counted from the lowest of each byte: column 10 is bit 2 of byte 1. The row must
    // not be null here.
    return (static_cast<unsigned char>(row[c / 8]) >> (c % 8)) & 1;
}

void setNull(std::string& row, int c) {
    row[size_t(c / 8)] = char(row[size_t(c / 8)] | (1 << (c % 8)));
}

// A float's bits turned so that they order as unsigned numbers as the
// values do.
quint64 floatKey(const char* p) {
    double d;
    std::memcpy(&d, p, sizeof d);
    if (d == 0) d = 0;  // -0.0 equals 0.0
    quint64 bits;
    std::memcpy(&bits, &d, sizeof bits);
    // Negative values have all bits flipped, so that larger magnitudes come first; the others only
    // get the sign bit set, which puts them above every negative. The top bytes of -2.0, -1.0 and
    // 1.0 become 0x3F, 0x40 and 0xBF.
    return (bits >> 63) ? ~bits : bits | (quint64(1) << 63);
}

// The order key of a non-NULL number, date or flag cell found at `p`.
quint64 cellKey(FieldKind kind, const char* p) {
    switch (kind) {
        case FieldKind::Integer:
        case FieldKind::Boolean:
            // Turning the sign bit makes signed order match unsigned order: -1 becomes 0x7FFF...FF
            // and 0 becomes 0x8000...00.
            return quint64(unzigzag(getVarint(p))) ^ (quint64(1) << 63);
        case FieldKind::Float:
            return floatKey(p);
        default:
            // Dates and times are stored as plain varints without zigzag, and the packed number is
            // itself the key.
            return getVarint(p);
    }
}

template <typename T>
int order(T x, T y) {
    return x < y ? -1 : (x > y ? 1 : 0);
}

}  // namespace

// Hands out row memory by moving a pointer through 1 MiB blocks. Single rows are never given back;
// their bytes stay until clear() or destruction. Blocks do not move when the vector grows, so row
// pointers stay valid. Nothing is aligned, which is why doubles are copied with memcpy throughout.
struct RowStore::Arena {
    std::vector<std::unique_ptr<char[]>> blocks;
    char* cur = nullptr;
    size_t left = 0;

    char* alloc(size_t n) {
        // A request above 256 KiB gets a block of its own and leaves `cur` and `left` alone, so
        // the current block goes on being filled. For smaller ones, the tail given up when a new
        // block starts is at most 256 KiB.
        if (n > kBlockSize / 4) {
            blocks.push_back(std::unique_ptr<char[]>(new char[n]));
            return blocks.back().get();
        }
        if (n > left) {
            // Not zeroed: every byte handed out is written first.
            blocks.push_back(std::unique_ptr<char[]>(new char[kBlockSize]));
            cur = blocks.back().get();
            left = kBlockSize;
        }
        char* p = cur;
        cur += n;
        left -= n;
        return p;
    }
    void clear() {
        blocks.clear();
        cur = nullptr;
        left = 0;
    }
};

RowStore::RowStore() : m_arena(std::make_unique<Arena>()) {}

// Defined here because destroying m_arena needs the complete Arena type.
RowStore::~RowStore() = default;

// Rows do not move, but their pointers now belong to the other store. m_big and m_nextBig must go
// along with the arena, since the rows refer to their long values by id.
void RowStore::swap(RowStore& other) noexcept {
    std::swap(m_fields, other.m_fields);
    std::swap(m_nullBytes, other.m_nullBytes);
    std::swap(m_arena, other.m_arena);
    std::swap(m_big, other.m_big);
    std::swap(m_nextBig, other.m_nextBig);
    std::swap(m_scratch, other.m_scratch);
}

void RowStore::reset(std::vector<Field> fields) {
    m_arena->clear();
    m_big.clear();
    m_fields = std::move(fields);
    // Rounded up to whole bytes: 8 fields need one byte, 9 need two.
    m_nullBytes = (fieldCount() + 7) / 8;
}

RowStore::Row RowStore::store(const std::string& row) {
    char* p = m_arena->alloc(row.size());
    std::memcpy(p, row.data(), row.size());
    return p;
}

RowStore::Row RowStore::append(Statement& st) {
    // The row is written through a plain pointer into the scratch buffer,
    // grown before each cell to hold it at its largest.
    const int n = fieldCount();
    // `used` is the length of the row so far, kept as an offset because growing the scratch buffer
    // may move it.
    size_t used = size_t(m_nullBytes);
    if (m_scratch.size() < used + kMaxVarint) m_scratch.resize(used + 64 * kMaxVarint);
    // The buffer still holds the previous row, whose NULL bits would otherwise show through.
    std::memset(m_scratch.data(), 0, used);
    // Makes room for `need` more bytes and returns where they start. It does not advance `used`,
    // and the pointer is good only until the next call, which may move the buffer.
    const auto room = [this, &used](size_t need) {
        if (used + need > m_scratch.size()) m_scratch.resize(2 * (used + need));
        return m_scratch.data() + used;
    };
    for (int c = 0; c < n; ++c) {
        if (st.isNull(c)) {
            // A NULL cell sets its bit and takes no bytes, so readers must check the bit before
            // they step over a cell.
            m_scratch[size_t(c / 8)] = char(m_scratch[size_t(c / 8)] | (1 << (c % 8)));
            continue;
        }
        switch (m_fields[size_t(c)].kind) {
            case FieldKind::Integer:
            case FieldKind::Boolean:
                used = size_t(writeVarint(room(kMaxVarint), zigzag(st.intValue(c))) -
                              m_scratch.data());
                break;
            case FieldKind::Float: {
                const double d = st.floatValue(c);
                std::memcpy(room(sizeof d), &d, sizeof d);
                used += sizeof d;
                break;
            }
            case FieldKind::DateTime:
            case FieldKind::Date:
            case FieldKind::Time:
                used = size_t(writeVarint(room(kMaxVarint), quint64(st.packedTime(c))) -
                              m_scratch.data());
                break;
            case FieldKind::Text:
            case FieldKind::Blob: {
                const QByteArrayView b = st.bytes(c);
                // The header is the size doubled, with the lowest bit telling where the bytes are.
                // An inline text of 5 bytes has header 10 and then its bytes; a long one has an
                // odd header and then its id in m_big. An empty text is the single byte 0,
                // distinct from NULL.
                if (b.size() <= kInlineLimit) {
                    char* p =
                        writeVarint(room(kMaxVarint + size_t(b.size())), quint64(b.size()) << 1);
                    if (!b.isEmpty()) std::memcpy(p, b.data(), size_t(b.size()));
                    used = size_t(p - m_scratch.data()) + size_t(b.size());
                } else {
                    const quint32 id = m_nextBig++;
                    m_big.emplace(id, b.toByteArray());
                    char* p = writeVarint(room(2 * kMaxVarint), (quint64(b.size()) << 1) | 1);
                    used = size_t(writeVarint(p, id) - m_scratch.data());
                }
                break;
            }
        }
    }
    char* row = m_arena->alloc(used);
    std::memcpy(row, m_scratch.data(), used);
    return row;
}

// Writes the same cell layout as append, for rows built in a string. The bytes are moved into the
// map last, after their size has gone into the header.
void RowStore::putBytes(std::string& row, QByteArray bytes) {
    if (bytes.size() <= kInlineLimit) {
        putVarint(row, quint64(bytes.size()) << 1);
        row.append(bytes.constData(), size_t(bytes.size()));
        return;
    }
    const quint32 id = m_nextBig++;
    putVarint(row, (quint64(bytes.size()) << 1) | 1);
    putVarint(row, id);
    m_big.emplace(id, std::move(bytes));
}

// Builds a new row and leaves the bytes of `base` as they were. `changes` needs an entry for each
// column: an empty one takes the cell from `base`, or NULL when `base` is null; a null QVariant
// sets NULL. Afterwards the new row owns the long values it took over, so `base` must not be
// passed to release(), which would erase them.
RowStore::Row RowStore::encodeRow(Row base, const Changes& changes) {
    std::string row(size_t(m_nullBytes), '\0');
    std::vector<quint32> kept;
    for (int c = 0; c < fieldCount(); ++c) {
        const auto& pending = changes[size_t(c)];
        const Field& f = m_fields[size_t(c)];
        if (!pending) {
            if (isNull(base, c)) {
                setNull(row, c);
                continue;
            }
            const char* p = cellPtr(base, c);
            const char* start = p;
            if (f.kind == FieldKind::Float)
                p += sizeof(double);
            else if (isTextual(f.kind)) {
                // For a long value only the header and id are carried over, not the bytes. The id
                // is noted in `kept` so that the cleanup below spares its entry.
                const quint64 h = getVarint(p);
                if (h & 1)
                    kept.push_back(quint32(getVarint(p)));
                else
                    p += h >> 1;
            } else {
                getVarint(p);
            }
            // The encoded cell is copied as it stands, header included, without decoding.
            row.append(start, size_t(p - start));
            continue;
        }
        const QVariant& v = *pending;
        if (v.isNull()) {
            setNull(row, c);
            continue;
        }
        switch (f.kind) {
            case FieldKind::Integer:
            case FieldKind::Boolean:
                putVarint(row, zigzag(v.toLongLong()));
                break;
            case FieldKind::Float: {
                const double d = v.toDouble();
                row.append(reinterpret_cast<const char*>(&d), sizeof d);
                break;
            }
            case FieldKind::DateTime:
            case FieldKind::Date:
            case FieldKind::Time:
                putVarint(row, quint64(packDateTime(v.toDateTime())));
                break;
            case FieldKind::Text:
            case FieldKind::Blob: {
                QByteArray bytes;
                if (v.metaType() == QMetaType::fromType<BlobFile>()) {
                    QFile file(v.value<BlobFile>().path);
                    if (file.open(QIODevice::ReadOnly)) bytes = file.readAll();
                } else if (v.metaType().id() == QMetaType::QByteArray) {
                    bytes = v.toByteArray();
                } else {
                    // Text is held as GBK, the form in which compare() orders it and from which
                    // value() decodes it.
                    bytes = common::toGbk(v.toString());
                }
                putBytes(row, std::move(bytes));
                break;
            }
        }
    }
    // Drops the long values of `base` that were replaced. This waits until all columns are done,
    // when `kept` is complete.
    if (base) {
        for (int c = 0; c < fieldCount(); ++c) {
            if (!isTextual(m_fields[size_t(c)].kind) || nullBit(base, c)) continue;
            const char* p = cellPtr(base, c);
            const quint64 h = getVarint(p);
            if (!(h & 1)) continue;
            const quint32 id = quint32(getVarint(p));
            if (std::find(kept.begin(), kept.end(), id) == kept.end()) m_big.erase(id);
        }
    }
    return store(row);
}

// Frees the long values a row owns; its own bytes stay in the arena until reset. A null row is
// ignored.
void RowStore::release(Row row) {
    if (!row) return;
    for (int c = 0; c < fieldCount(); ++c) {
        if (!isTextual(m_fields[size_t(c)].kind) || nullBit(row, c)) continue;
        const char* p = cellPtr(row, c);
        const quint64 h = getVarint(p);
        if (h & 1) m_big.erase(quint32(getVarint(p)));
    }
}

namespace {
// Steps over one stored non-NULL cell of `kind`.
inline void skipCell(const char*& p, FieldKind kind) {
    // Must match the layout append and putBytes write: one wrong step would make every later cell
    // of the row misread.
    switch (kind) {
        case FieldKind::Float:
            p += sizeof(double);
            break;
        case FieldKind::Text:
        case FieldKind::Blob: {
            const quint64 h = getVarint(p);
            if (h & 1)
                getVarint(p);
            else
                p += h >> 1;
            break;
        }
        default:
            getVarint(p);
            break;
    }
}
}  // namespace

// Finds a cell by stepping over all non-NULL cells before it, so the cost grows with the column
// number. With one bitmap byte, an Integer 5 (one byte) and a NULL, column 2 starts at row + 2.
// The row must not be null, and for a NULL column the result is where the next stored cell would
// be, so callers check isNull first.
const char* RowStore::cellPtr(Row row, int column) const {
    const char* p = row + m_nullBytes;
    for (int c = 0; c < column; ++c) {
        if (nullBit(row, c)) continue;
        skipCell(p, m_fields[size_t(c)].kind);
    }
    return p;
}

bool RowStore::isNull(Row row, int column) const {
    return !row || nullBit(row, column);
}

QDateTime RowStore::wallClock(Row row, int column) const {
    if (isNull(row, column)) return {};
    const char* p = cellPtr(row, column);
    return unpackWallClock(qint64(getVarint(p)));
}

// Takes a pointer to the cell's header. The view points into the arena or into m_big, so it ends
// with a reset, or for a long value when its entry is erased.
QByteArrayView RowStore::textBytes(const char* p) const {
    const quint64 h = getVarint(p);
    if (h & 1) return QByteArrayView(m_big.at(quint32(getVarint(p))));
    return QByteArrayView(p, qsizetype(h >> 1));
}

// NULL and a null row give an invalid QVariant. Text is decoded from GBK, while a BLOB is returned
// as its raw bytes.
QVariant RowStore::value(Row row, int column) const {
    if (isNull(row, column)) return {};
    const char* p = cellPtr(row, column);
    const FieldKind k = m_fields[size_t(column)].kind;
    switch (k) {
        case FieldKind::Integer:
            return qlonglong(unzigzag(getVarint(p)));
        case FieldKind::Boolean:
            return unzigzag(getVarint(p)) != 0;
        case FieldKind::Float: {
            double d;
            std::memcpy(&d, p, sizeof d);
            return d;
        }
        case FieldKind::DateTime:
            return unpackDateTime(qint64(getVarint(p)));
        case FieldKind::Date:
            return unpackDateTime(qint64(getVarint(p))).date();
        case FieldKind::Time:
            return unpackDateTime(qint64(getVarint(p))).time();
        case FieldKind::Text:
        case FieldKind::Blob: {
            const QByteArray bytes = bytesAt(p);
            if (k == FieldKind::Blob) return bytes;
            return common::fromGbk(bytes);
        }
    }
    return {};
}

// The result is empty for NULL, for an empty value and for a column that is not textual; only
// isNull tells the first two apart.
QByteArray RowStore::rawBytes(Row row, int column) const {
    if (isNull(row, column) || !isTextual(m_fields[size_t(column)].kind)) return {};
    return bytesAt(cellPtr(row, column));
}

// Finds all cells in one pass, where cellPtr for each column would start again from the front
// every time. `cells` needs room for fieldCount() pointers; NULL cells get nullptr, which the
// ...At readers do not check for.
void RowStore::cellStarts(Row row, const char** cells) const {
    const int n = fieldCount();
    if (!row) {
        std::fill(cells, cells + n, nullptr);
        return;
    }
    const char* p = row + m_nullBytes;
    for (int c = 0; c < n; ++c) {
        if (nullBit(row, c)) {
            cells[c] = nullptr;
            continue;
        }
        cells[c] = p;
        skipCell(p, m_fields[size_t(c)].kind);
    }
}

// Undoes the zigzag, so it fits Integer and Boolean cells only, not packed dates.
qint64 RowStore::integerAt(const char* cell) {
    return unzigzag(getVarint(cell));
}

double RowStore::floatAt(const char* cell) {
    double d;
    std::memcpy(&d, cell, sizeof d);
    return d;
}

QDateTime RowStore::wallClockAt(const char* cell) {
    return unpackWallClock(qint64(getVarint(cell)));
}

QByteArray RowStore::bytesAt(const char* p) const {
    const quint64 h = getVarint(p);
    if (h & 1) return m_big.at(quint32(getVarint(p)));  // shared, not copied
    // This constructor copies the bytes, so the result outlives the row.
    return QByteArray(p, qsizetype(h >> 1));
}

// NULL comes before every value and equals another NULL. Dates compare by their packed numbers and
// texts by bytes, without decoding either.
int RowStore::compare(Row a, Row b, int column) const {
    const bool an = isNull(a, column);
    const bool bn = isNull(b, column);
    if (an || bn) return an == bn ? 0 : (an ? -1 : 1);
    const char* pa = cellPtr(a, column);
    const char* pb = cellPtr(b, column);
    switch (m_fields[size_t(column)].kind) {
        case FieldKind::Integer:
        case FieldKind::Boolean:
            return order(unzigzag(getVarint(pa)), unzigzag(getVarint(pb)));
        case FieldKind::Float: {
            double x, y;
            std::memcpy(&x, pa, sizeof x);
            std::memcpy(&y, pb, sizeof y);
            return order(x, y);
        }
        case FieldKind::Text:
        case FieldKind::Blob: {
            const int c = textBytes(pa).compare(textBytes(pb));
            return c < 0 ? -1 : (c > 0 ? 1 : 0);
        }
        default:
            return order(getVarint(pa), getVarint(pb));
    }
}

bool RowStore::hasIntegerKey(int column) const {
    const FieldKind kind = m_fields[size_t(column)].kind;
    return kind != FieldKind::Text && kind != FieldKind::Blob && kind != FieldKind::Float;
}

// Meant for columns where hasIntegerKey is true; for a text the number read would be its header.
// Dates give their packed number, not a count of any unit.
std::optional<qint64> RowStore::integerKey(Row row, int column) const {
    if (isNull(row, column)) return std::nullopt;
    const char* p = cellPtr(row, column);
    const quint64 raw = getVarint(p);
    const FieldKind kind = m_fields[size_t(column)].kind;
    const bool isInt = kind == FieldKind::Integer || kind == FieldKind::Boolean;
    return isInt ? unzigzag(raw) : qint64(raw);
}

QByteArrayView RowStore::bytesView(Row row, int column) const {
    if (isNull(row, column) || !isTextual(m_fields[size_t(column)].kind)) return {};
    return textBytes(cellPtr(row, column));
}

// Points at the header, not the first character, so the result goes to textBytes or bytesAt.
// Keeping it saves walking the row again.
const char* RowStore::textCell(Row row, int column) const {
    if (isNull(row, column) || !isTextual(m_fields[size_t(column)].kind)) return nullptr;
    return cellPtr(row, column);
}

// 0 stands for NULL and for textual columns, but it is also the key of the smallest 64-bit
// integer, so callers must test for NULL separately.
quint64 RowStore::orderKey(Row row, int column) const {
    const FieldKind kind = m_fields[size_t(column)].kind;
    if (isTextual(kind) || isNull(row, column)) return 0;
    return cellKey(kind, cellPtr(row, column));
}

void RowStore::orderKeys(const Row* rows, size_t count, int column, quint64* keys,
                         std::vector<quint32>& nulls) const {
    const FieldKind kind = m_fields[size_t(column)].kind;
    if (isTextual(kind)) {
        // Textual columns get only zeros, and `nulls` is left untouched even where cells are NULL.
        std::fill(keys, keys + count, 0);
        return;
    }
    // Rows in list order lie anywhere in the arena after a sort: the lines
    // of rows a few ahead are fetched while this one is read, as far into
    // the row as the last row's cell was (rows of a layout are alike), so
    // that the misses overlap.
    constexpr size_t kAhead = 16;
    constexpr size_t kLine = 64;
    constexpr size_t kMostLines = 4;
    // A first guess until a cell has been read; `reach` is then the last cell's offset plus 8.
    size_t reach = size_t(m_nullBytes) + 8;
    for (size_t i = 0; i < count; ++i) {
        if (i + kAhead < count && rows[i + kAhead]) {
            const char* next = rows[i + kAhead];
            // At most the first 256 bytes are fetched line by line. With a reach of 108 these are
            // the lines at 0 and 64.
            for (size_t at = 0; at < std::min(reach, kMostLines * kLine); at += kLine)
                __builtin_prefetch(next + at);
            // Fetches the cell itself when it lies beyond those lines, or when the row starts late
            // in a cache line and spills into one more. A prefetch does not fault, so an address
            // past the row's end does no harm.
            __builtin_prefetch(next + reach);
        }
        const Row row = rows[i];
        if (isNull(row, column)) {
            keys[i] = 0;
            // Positions are appended in rising order and the vector is not cleared first. They
            // tell NULLs from real keys of 0.
            nulls.push_back(quint32(i));
            continue;
        }
        const char* p = cellPtr(row, column);
        reach = size_t(p - row) + 8;
        keys[i] = cellKey(kind, p);
    }
}

}  // namespace osvika::db
