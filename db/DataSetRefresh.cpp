// DataSet::refresh(): the list read again from the rows changed since its
// last read, merged into the rows it holds.
//
// What a refresh may miss, and why it cannot: rows are stamped by the server
// when a statement that writes them starts, but become visible when their
// transaction commits, so a row stamped before a read can appear after it.
// The next refresh therefore reads from the server's time of the previous
// read minus kChangeMarginMs, which covers the longest a write of ours waits
// for a lock (3 s) and the clocks of cluster nodes that disagree a little.
// The stamp is a value of the row, written by the node that ran the write
// and replicated with it, so every node compares the same stamps; a client
// that moved to another node reads causally there (it sees every commit
// that node had been told of). A write that takes longer than the margin
// (a session left open, a paused node) is seen at the next full read, at
// most kFullReadAfterMs later.

#include <QDateTime>
#include <algorithm>
#include <chrono>
#include <unordered_set>

#include "db/Connection.h"
#include "db/DataSet.h"
#include "db/DbError.h"
#include "db/Statement.h"

namespace osvika::db {

namespace {

// The server's answers for a column or a table the database lacks (an old
// database): such a list is read in full.
constexpr unsigned kNoSuchColumn = 1054;
constexpr unsigned kNoSuchTable = 1146;

bool isMissingTracking(const DbError& e) {
    return e.code() == kNoSuchColumn || e.code() == kNoSuchTable;
}

qint64 steadyMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// The stamps compare in UTC, whatever zone the session has: a local time
// that repeats an hour when summer time ends would make them go back.
const QString kUtc = QStringLiteral("SET STATEMENT time_zone = '+00:00' FOR ");

// The server's time, less the margin, as the text the next read binds.
QString sinceExpression() {
    return QStringLiteral("CAST(NOW(6) - INTERVAL %1 MICROSECOND AS CHAR)")
        .arg(DataSet::kChangeMarginMs * 1000);
}

}  // namespace

void DataSet::setChangeTracking(const QString& stampColumn, const QString& goneTable,
                                const QString& scope) {
    m_stampColumn = stampColumn;
    m_goneTable = goneTable;
    m_changeScope = scope;
    m_changesSince.clear();
}

QString DataSet::changeScope() const {
    return m_changeScope.isEmpty() ? QStringLiteral("1") : u'(' + m_changeScope + u')';
}

bool DataSet::canReadChanges() const {
    if (!isActive() || m_changesSince.isEmpty() || m_cachedUpdates || m_master) return false;
    if (m_stampColumn.isEmpty() || m_goneTable.isEmpty() || m_table.isEmpty()) return false;
    const int key = fieldIndex(m_keyName);
    if (key < 0 || field(key).kind != FieldKind::Integer) return false;
    if (steadyMs() - m_fullReadAt > kFullReadAfterMs) return false;
    // Each refresh leaves the replaced rows' bytes in the store until the
    // next full read, which frees them.
    if (m_changedSince > std::max<size_t>(m_rows.size(), 1000)) return false;
    return m_readSql == effectiveSql() && m_readParams == effectiveParams();
}

// Where the next refresh after a full read starts, taken before that read;
// empty when the database has no stamp column or no table of gone rows.
QString DataSet::changesSince(const Params& params) {
    // A statement without the scope's parameters is not known to be in it.
    for (const QString& name : parseNamedParams(m_changeScope).names) {
        if (!params.contains(name)) return {};
    }
    const QString sql =
        kUtc + QStringLiteral(
                   "SELECT %1 FROM DUAL WHERE NOT EXISTS (SELECT %2 FROM %3 WHERE %4 LIMIT 0) "
                   "AND NOT EXISTS (SELECT %5, %2 FROM %6 WHERE %4 LIMIT 0)")
                   .arg(sinceExpression(), quoteIdentifier(m_stampColumn), quoteIdentifier(m_table),
                        changeScope(), quoteIdentifier(m_keyName), quoteIdentifier(m_goneTable));
    try {
        Statement st(m_conn, sql);
        st.execute(params);
        if (!st.fetch()) return {};
        return QString::fromLatin1(st.bytes(0));
    } catch (const DbError& e) {
        // An old database: every refresh reads in full, as a reopen does.
        if (isMissingTracking(e)) return {};
        throw;
    }
}

QString DataSet::trackedSince(const Params& params) {
    const bool tracked = !m_stampColumn.isEmpty() && !m_goneTable.isEmpty() && !m_table.isEmpty() &&
                         !m_keyName.isEmpty();
    return tracked ? changesSince(params) : QString();
}

// The list now holds the whole result of its statement, read from `since`
// on (empty: the next refresh reads in full).
void DataSet::noteFullRead(QString since) {
    m_changesSince = std::move(since);
    m_readSql = effectiveSql();
    m_readParams = effectiveParams();
    m_fullReadAt = steadyMs();
    m_changedSince = 0;
}

DataSet::RefreshRead DataSet::readAllTracked(Query query) {
    const QString since = trackedSince(query.params);
    load(std::move(query));
    noteFullRead(since);
    return RefreshRead::Full;
}

DataSet::RefreshRead DataSet::refresh(Query query) {
    if (query == m_query) return refresh();
    return readAllTracked(std::move(query));
}

DataSet::RefreshRead DataSet::refresh() {
    if (!canReadChanges()) return readAllTracked(m_query);
    postDetails();
    // Every key of the scope stamped since the last read, of a row that is
    // there or of one gone, joined to the list's statement: a key without a
    // row of the statement has left the list. The first row, without a key,
    // only carries the server's time, so it is there when nothing changed.
    const QString key = quoteIdentifier(m_keyName);
    const QString stamp = quoteIdentifier(m_stampColumn);
    const QString sql =
        kUtc + QStringLiteral(
                   "SELECT osvika_r.*, osvika_c.k, %1 FROM (SELECT NULL AS k "
                   "UNION ALL SELECT %2 FROM %3 WHERE %4 AND %5 >= :osvika_since "
                   "UNION ALL SELECT %2 FROM %6 WHERE %4 AND %5 >= :osvika_since) AS osvika_c "
                   "LEFT JOIN (%7) AS osvika_r ON osvika_r.%2 = osvika_c.k")
                   .arg(sinceExpression(), key, quoteIdentifier(m_table), changeScope(), stamp,
                        quoteIdentifier(m_goneTable), effectiveSql());
    Params params = effectiveParams();
    params.insert(QStringLiteral("osvika_since"), m_changesSince);

    const int n = fieldCount();
    const int keyColumn = fieldIndex(m_keyName);
    std::vector<qint64> changed;
    std::vector<RowPtr> fresh;
    QString next;
    bool relayout = false;
    try {
        Statement st(m_conn, sql);
        st.execute(params);
        const std::vector<Field>& got = st.fields();
        bool sameLayout = got.size() == size_t(n) + 2;
        for (int c = 0; sameLayout && c < n; ++c)
            sameLayout =
                got[size_t(c)].name == field(c).name && got[size_t(c)].kind == field(c).kind;
        // The table changed under the list: its layout comes from a full
        // read, once this statement is done with.
        relayout = !sameLayout;
        std::unordered_set<qint64> seen;
        while (!relayout && st.fetch()) {
            next = QString::fromLatin1(st.bytes(n + 1));
            if (st.isNull(n)) continue;
            const qint64 k = st.intValue(n);
            // A key removed more than once, or removed and written again,
            // comes once for each, with the same row.
            if (!seen.insert(k).second) continue;
            changed.push_back(k);
            if (!st.isNull(keyColumn)) fresh.push_back(m_store.append(st));
        }
    } catch (const DbError& e) {
        for (RowPtr r : fresh) m_store.release(r);
        // The tracking went away, or the connection did (outside a
        // transaction nothing changed): a full read says what is there.
        if (isMissingTracking(e) || (e.isConnectionLost() && !m_conn.inTransaction()))
            return readAllTracked(m_query);
        throw;
    } catch (...) {
        for (RowPtr r : fresh) m_store.release(r);
        throw;
    }
    if (relayout || next.isEmpty()) return readAllTracked(m_query);
    adoptChanges(changed, std::move(fresh));
    m_changesSince = next;
    return RefreshRead::Changes;
}

// The rows of the keys in `changed` replaced by `fresh` (those still
// selected), in the local order as a full read leaves them: rows equal in
// it in key order, which is the order the server returns them in (its
// primary key, or an index ending in the local order's column, whose
// entries end in the key).
void DataSet::adoptChanges(const std::vector<qint64>& changed, std::vector<RowPtr> fresh) {
    m_pendingInsert.reset();
    emit aboutToReset();
    const int key = fieldIndex(m_keyName);
    const int order = fieldIndex(m_localOrder);
    std::vector<RowOrderKey> keys;
    if (order >= 0) keys.push_back({order, false});
    keys.push_back({key, false});
    const std::vector<SortKey> localOrder =
        order >= 0 ? std::vector<SortKey>{{order, false}} : std::vector<SortKey>{};

    const std::unordered_set<qint64> gone(changed.begin(), changed.end());
    std::vector<RowPtr> kept;
    kept.reserve(m_rows.size() + fresh.size());
    for (RowPtr r : m_rows) {
        // The row being inserted goes, as with a reopen.
        if (!r) continue;
        const std::optional<qint64> k = gone.empty() ? std::nullopt : m_store.integerKey(r, key);
        if (k && gone.count(*k)) {
            m_store.release(r);
            continue;
        }
        kept.push_back(r);
    }
    m_changedSince += fresh.size();
    db::sortRows(m_store, fresh, keys);
    if (m_sortKeys == localOrder) {
        // Still in the local order: the few changed rows are merged in.
        const auto less = [&](RowPtr a, RowPtr b) {
            for (const RowOrderKey& k : keys) {
                const int c = m_store.compare(a, b, k.column);
                if (c != 0) return c < 0;
            }
            return false;
        };
        std::vector<RowPtr> merged;
        merged.reserve(kept.size() + fresh.size());
        auto from = kept.cbegin();
        for (RowPtr f : fresh) {
            const auto at = std::upper_bound(from, kept.cend(), f, less);
            merged.insert(merged.end(), from, at);
            merged.push_back(f);
            from = at;
        }
        merged.insert(merged.end(), from, kept.cend());
        m_rows = std::move(merged);
    } else {
        kept.insert(kept.end(), fresh.begin(), fresh.end());
        db::sortRows(m_store, kept, keys);
        m_rows = std::move(kept);
    }
    clearBuffer();
    m_sortKeys = localOrder;
    rebuildView();
    m_state = State::Browse;
    m_current = recordCount() > 0 ? 0 : -1;
    m_bof = true;
    m_eof = recordCount() == 0;
    emit wasReset();
    emit stateChanged(m_state);
    emit afterOpen();
    emit afterScroll();
}

}  // namespace osvika::db
