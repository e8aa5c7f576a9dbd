#pragma once

#include <vector>

#include "db/RowStore.h"

namespace osvika::db {

struct RowOrderKey {
    int column = 0;
    bool descending = false;
};

// Keys of number, date and flag columns as sortRows reads them from the
// rows, kept by position while the rows are only reordered, so that a sort
// by such a column again reads no row (the reads, scattered over the rows,
// are most of such a sort). The owner clears it whenever a row changes,
// comes or goes, and passes every reorder to follow(). The last few
// columns sorted by are kept.
class OrderKeyCache {
public:
    void clear();
    bool empty() const { return m_columns.empty(); }
    // Position i takes what position from[i] held.
    void follow(const std::vector<quint32>& from);

    // The column's keys and NULL positions for `count` rows, as
    // RowStore::orderKeys gives them; false when not kept for so many.
    bool read(int column, size_t count, quint64* keys, std::vector<quint32>& nulls) const;
    void keep(int column, const quint64* keys, size_t count, const std::vector<quint32>& nulls);

    // Arrays a sort reuses from one to the next: fresh ones cost more in
    // page faults and zeroing than the passes over them. Not cleared with
    // the keys.
    struct Scratch {
        std::vector<quint64> keys;
        std::vector<quint64> words;
        std::vector<RowStore::Row> rows;
    };
    Scratch& scratch() { return m_scratch; }

private:
    // A column's keys stay where they were read; only the map from
    // positions to where their keys are follows a reorder, one array for
    // all columns.
    struct Column {
        int column = -1;
        std::vector<quint64> keys;  // by slot
        std::vector<quint8> null;
    };
    static constexpr size_t kColumns = 2;
    std::vector<Column> m_columns;  // the most recently read last
    std::vector<quint32> m_slot;    // by position
    std::vector<quint32> m_spare;
    Scratch m_scratch;
};

// Sorts rows by one or more columns: NULL first, numbers and dates by value,
// texts and BLOBs by their bytes (the GBK bytes order the common characters
// by pinyin); a descending key reverses that, NULL then last. Rows that are
// equal in every key keep their order.
//
// Each row's key is read once: a number or date as one integer, a text as
// its first 16 bytes (read as two numbers) and its length, so that rows are
// compared without decoding them; only texts equal in their first 16 bytes
// look at the rest. `ties`, when given, gets for every position whether its
// row is equal to the one before it in every key, which is what
// reverseSortedRows needs. `from`, when given, gets for every position the
// position its row had before, so that what is kept by position can follow.
// `cache`, when given, is read and filled for a single number key; the
// caller makes it follow the reorder.
void sortRows(const RowStore& store, std::vector<RowStore::Row>& rows,
              const std::vector<RowOrderKey>& keys, std::vector<bool>* ties = nullptr,
              std::vector<quint32>* from = nullptr, OrderKeyCache* cache = nullptr);

// The order of sortRows with every key's direction turned, from rows it
// sorted and its `ties`, without comparing: the runs of equal rows are put in
// the opposite order and each keeps its own. `ties` is updated to match;
// `from` as for sortRows.
void reverseSortedRows(std::vector<RowStore::Row>& rows, std::vector<bool>& ties,
                       std::vector<quint32>* from = nullptr);

}  // namespace osvika::db
