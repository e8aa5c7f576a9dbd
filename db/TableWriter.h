#pragma once

#include <QString>
#include <QVariant>
#include <optional>
#include <vector>

#include "db/Field.h"
#include "db/Query.h"
#include "db/RowStore.h"

namespace osvika::db {

class Connection;

// An insert whose reply was lost: the server may or may not hold the row.
struct LostInsert {
    QString sessionLock;    // held by the session that sent it while it lives
    QVariant maxKeyBefore;  // the largest key before it was sent
    RowStore::Changes sent;
    QVariant foundKey;  // the row found to be it, once known
};

// Before an insert whose reply was lost is looked for or sent again: waits
// until the session that sent it (known by its named lock) has ended, killing
// it first, so that the insert's outcome is final. Throws when it has not
// ended after `waitMs`.
void awaitLostSession(Connection& conn, const QString& sessionLock, qint64 waitMs);

// Builds and sends the statements that write one row of a data set back to
// its table: by key, from the changed cells only. The write condition (a
// fixed SQL condition without values) is ANDed to the key condition of every
// update and delete.
class TableWriter {
public:
    using Changes = RowStore::Changes;
    // How long a save waits for the session of a lost insert to end.
    static constexpr qint64 kLostInsertWaitMs = 10000;

    // `fields` is the row layout, `keyName` a field of it.
    TableWriter(Connection& conn, const std::vector<Field>& fields, const QString& table,
                const QString& keyName, const QString& writeCondition);

    // Inserts the set cells (a NULL key is left to the server) and returns
    // the key the server generated, or an invalid QVariant when the key was
    // given. When the reply of an insert outside a transaction is lost, the
    // outcome is noted in `lost`; the next insert of that row first finds out
    // whether it arrived (so it is neither lost nor doubled) and clears it.
    QVariant insert(const Changes& cells, std::optional<LostInsert>& lost);
    // false when no row matched: gone, or kept by the write condition.
    bool update(const QVariant& key, const Changes& cells);
    bool remove(const QVariant& key);

private:
    std::optional<QVariant> resolveLost(LostInsert& lost, const Changes& cells);
    QString arrivedCondition(const LostInsert& lost, Params& params) const;
    QString keyCondition() const;

    Connection& m_conn;
    const std::vector<Field>& m_fields;
    QString m_table;  // quoted
    QString m_keyName;
    QString m_keyColumn;  // quoted
    int m_key;
    QString m_writeCondition;
};

}  // namespace osvika::db
