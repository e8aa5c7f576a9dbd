#pragma once

#include <vector>

#include "db/RowStore.h"

namespace osvika::db {

struct RowOrderKey {
    int column = 0;
    bool descending = false;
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
void sortRows(const RowStore& store, std::vector<RowStore::Row>& rows,
              const std::vector<RowOrderKey>& keys, std::vector<bool>* ties = nullptr,
              std::vector<quint32>* from = nullptr);

// The order of sortRows with every key's direction turned, from rows it
// sorted and its `ties`, without comparing: the runs of equal rows are put in
// the opposite order and each keeps its own. `ties` is updated to match;
// `from` as for sortRows.
void reverseSortedRows(std::vector<RowStore::Row>& rows, std::vector<bool>& ties,
                       std::vector<quint32>* from = nullptr);

}  // namespace osvika::db
