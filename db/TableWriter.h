#pragma once

#include <QString>
#include <QVariant>
#include <optional>
#include <vector>

#include "db/DbError.h"
#include "db/Field.h"
#include "db/Query.h"
#include "db/RowStore.h"

namespace osvika::db {

class Connection;

// A column of that name (CHAR(32), unique) gets a new random token with
// every insert: after a lost reply the row is found by it on any server.
inline constexpr const char* kInsertTokenColumn = "osvika_token";
QString newInsertToken();

// An insert whose reply was lost: the server may or may not hold the row.
// Found again by its token when the table has one (in `sent`), else by the
// values sent above the largest key before, once the session has ended.
struct LostInsert {
    QString sessionLock;    // held by the session that sent it while it lives
    QVariant maxKeyBefore;  // the largest key before it was sent (no token)
    RowStore::Changes sent;
    QVariant foundKey;  // the row found to be it, once known
};

// Before an insert whose reply was lost is looked for or sent again: waits
// until the session that sent it (known by its named lock) has ended, killing
// it first, so that the insert's outcome is final. Throws when it has not
// ended after `waitMs`.
void awaitLostSession(Connection& conn, const QString& sessionLock, qint64 waitMs);

// A cell as an update compares it with what the server holds: NULL, the
// bytes of a text or BLOB (compared byte for byte), else the value.
QVariant heldValue(const RowStore& store, RowStore::Row row, int column);

// Builds and sends the statements that write one row of a data set back to
// its table: by key, from the changed cells only. The write condition (a
// fixed SQL condition without values) is ANDed to the key condition of every
// update and delete.
class TableWriter {
public:
    using Changes = RowStore::Changes;
    // How long a save waits for the session of a lost insert to end.
    static constexpr qint64 kLostInsertWaitMs = 10000;
    // How often an update or delete whose reply was lost is sent again
    // after the row showed it had not been applied.
    static constexpr int kLostReplyTries = 3;

    // `fields` is the row layout, `keyName` a field of it.
    TableWriter(Connection& conn, const std::vector<Field>& fields, const QString& table,
                const QString& keyName, const QString& writeCondition);

    // Inserts the set cells (a NULL key is left to the server) and returns
    // the key the server generated, or an invalid QVariant when the key was
    // given. When the reply of an insert outside a transaction is lost, the
    // outcome is noted in `lost`; the next insert of that row first finds out
    // whether it arrived (so it is neither lost nor doubled) and clears it.
    // A table with the token column has that done at once, on the server
    // the connection moves to; only when that fails too is `lost` left set.
    QVariant insert(const Changes& cells, std::optional<LostInsert>& lost);
    // Writes the set cells only where each still holds what `read` gives for
    // it: the value it had when the row was read (see heldValue). false when
    // no row matched: gone, kept by the write condition, or changed meanwhile.
    // Outside a transaction a lost reply is settled by reading the row back
    // (see lostUpdateOutcome), never reported or blindly sent again.
    bool update(const QVariant& key, const Changes& cells, const Changes& read);

    // Why an update matched no row, as the server holds the row now.
    enum class Miss { Gone, Refused, Changed, Matches };
    struct MissReason {
        Miss why = Miss::Matches;
        // The cells that no longer hold `read`: Changed for those the other
        // client set to something else than this write, `agreed` for those
        // it set to the very value written.
        std::vector<FieldConflict> changed;
        std::vector<FieldConflict> agreed;
    };
    MissReason whyMissed(const QVariant& key, const Changes& cells, const Changes& read);
    // Deletes the row, with the rows of `dependents` whose `column` holds its
    // key when given (one statement); false when no row matched. Outside a
    // transaction a lost reply is settled by looking for the row: gone is
    // deleted.
    bool remove(const QVariant& key, const QString& dependents = {}, const QString& column = {});

private:
    enum class LostOutcome { Applied, NotApplied, Neither };
    LostOutcome lostUpdateOutcome(const QVariant& key, const Changes& cells, const Changes& read);
    QString sentCondition(int column, const QVariant& sent, Params& params, const QString& prefix,
                          const QString& col) const;
    std::optional<QVariant> resolveLost(LostInsert& lost, const Changes& cells);
    QVariant sendInsert(const Changes& cells, const QString& resentToken,
                        std::optional<LostInsert>& lost);
    QString tokenOf(const LostInsert& lost) const;
    QString arrivedCondition(const LostInsert& lost, Params& params) const;
    QString keyCondition() const;
    // Named parameters `prefix` + column; "o" for the value as read.
    QString heldCondition(int column, const QVariant& read, Params& params,
                          const QString& prefix = QStringLiteral("o")) const;

    Connection& m_conn;
    const std::vector<Field>& m_fields;
    QString m_table;  // quoted
    QString m_keyName;
    QString m_keyColumn;  // quoted
    int m_key;
    int m_token;  // the insert token's column, -1 without
    QString m_writeCondition;
};

}  // namespace osvika::db
