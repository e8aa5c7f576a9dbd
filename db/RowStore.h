#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QVariant>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "db/Field.h"

namespace osvika::db {

class Statement;

// The rows of a data set in compact form, for one row layout (its fields).
//
// A row is a bitmap of NULL cells followed by the non-NULL cells in column
// order: integers, flags and dates as zigzag/plain varints, floats as 8 raw
// bytes, texts and BLOBs as a varint header (length << 1) and their bytes
// (texts as the GBK bytes the server sent). A text or BLOB larger than
// kInlineLimit lives out of line in an implicitly shared buffer (header bit 0
// set, followed by its id), so a big value is never copied by an edit or a
// read. Rows live in an arena freed as a whole by reset(); a row pointer
// stays valid until then.
class RowStore {
public:
    using Row = const char*;
    // Cells of a row being written; nullopt = taken from the base row.
    using Changes = std::vector<std::optional<QVariant>>;

    static constexpr qsizetype kInlineLimit = 4096;

    RowStore();
    ~RowStore();
    RowStore(const RowStore&) = delete;
    RowStore& operator=(const RowStore&) = delete;
    // Exchanges layouts and rows; row pointers stay valid in their new owner.
    void swap(RowStore& other) noexcept;

    // Drops every row and takes a new layout.
    void reset(std::vector<Field> fields);
    const std::vector<Field>& fields() const { return m_fields; }
    int fieldCount() const { return int(m_fields.size()); }
    const Field& field(int column) const { return m_fields[size_t(column)]; }

    // The statement's current row, whose columns are this store's fields.
    Row append(Statement& st);
    // A new row: `changes` where set (values as coerce() gives them), the
    // cells of `base` elsewhere (NULL without a base). Big values of `base`
    // that the new row does not keep are released; `base` is superseded.
    Row encodeRow(Row base, const Changes& changes);
    // Releases the big values of a row that leaves the store.
    void release(Row row);

    // A null row (one being inserted) has only NULL cells.
    bool isNull(Row row, int column) const;
    QVariant value(Row row, int column) const;
    // A date, time or date-and-time cell as unpackWallClock gives it;
    // invalid for NULL.
    QDateTime wallClock(Row row, int column) const;
    // A text or BLOB cell's bytes as stored; empty for NULL and other kinds.
    QByteArray rawBytes(Row row, int column) const;

    // Where every cell of a row starts, found in one pass over the row:
    // cells[c] for column c (fieldCount() entries), nullptr for a NULL cell
    // and for every cell of a null row. For passes that read many cells of
    // each row, which the per-cell reads above find one walk each.
    void cellStarts(Row row, const char** cells) const;
    // The value of a non-NULL cell found so, for its column's kind.
    static qint64 integerAt(const char* cell);  // Integer, Boolean
    static double floatAt(const char* cell);
    static QDateTime wallClockAt(const char* cell);  // the kinds with a date or time

    // Orders two cells of a column: NULL first, numbers and dates by value,
    // texts and BLOBs by their bytes. Returns -1, 0 or 1.
    int compare(Row a, Row b, int column) const;
    // Integers, flags and dates order as one integer key, extracted once per
    // row so a sort by such a column never decodes rows while comparing.
    bool hasIntegerKey(int column) const;
    // The cell's key (see hasIntegerKey); nullopt for NULL.
    std::optional<qint64> integerKey(Row row, int column) const;
    // A text or BLOB cell's bytes where they are stored, valid while the row
    // is; empty for NULL and other kinds. Nothing is copied.
    QByteArrayView bytesView(Row row, int column) const;
    // The same in two steps, for passes over one column of many rows: where
    // the cell is in its row (nullptr for NULL and other kinds), and the
    // bytes of a cell found so.
    const char* textCell(Row row, int column) const;
    QByteArrayView textAt(const char* cell) const {
        return cell ? textBytes(cell) : QByteArrayView();
    }
    // A number, date or flag cell as an unsigned key that orders as the
    // values do (-0.0 as 0.0); 0 for NULL, texts and BLOBs.
    quint64 orderKey(Row row, int column) const;
    // The same for many rows of one column: keys[i] for rows[i], and the
    // positions of the NULL cells (whose keys are 0) in `nulls`, ascending.
    void orderKeys(const Row* rows, size_t count, int column, quint64* keys,
                   std::vector<quint32>& nulls) const;

    // Out-of-line values held (for tests of their release).
    size_t bigValueCount() const { return m_big.size(); }

private:
    struct Arena;
    const char* cellPtr(Row row, int column) const;
    QByteArrayView textBytes(const char* cell) const;
    QByteArray bytesAt(const char* cell) const;
    void putBytes(std::string& row, QByteArray bytes);
    Row store(const std::string& row);

    std::vector<Field> m_fields;
    int m_nullBytes = 0;
    std::unique_ptr<Arena> m_arena;
    std::unordered_map<quint32, QByteArray> m_big;
    quint32 m_nextBig = 1;
    std::string m_scratch;
};

}  // namespace osvika::db
