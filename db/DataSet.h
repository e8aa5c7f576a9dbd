#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariant>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "db/Field.h"
#include "db/FilterExpression.h"
#include "db/Query.h"
#include "db/RowSort.h"
#include "db/RowStore.h"
#include "db/TableWriter.h"

class QIODevice;

namespace osvika::db {

class Connection;

// The query data set: a statement with named parameters whose rows are held
// in memory, with a current row, editing, and write-back by key.
//
// Rows are stored compactly as the GBK bytes the server sent; text is
// converted when read. Values larger than kInlineLimit live out of line in
// implicitly shared buffers, so a big BLOB is never copied by an edit (see
// RowStore). Writes go through TableWriter, the client filter is a
// FilterExpression; this class holds the state, the order and the signals.
//
// Rows are addressed by their visible position 0..recordCount()-1 in the
// current order (local order or a sort), after the client filter.
class DataSet : public QObject {
    Q_OBJECT
public:
    enum class State { Inactive, Browse, Edit, Insert };
    struct SortKey {
        int column = 0;
        bool descending = false;
        bool operator==(const SortKey&) const = default;
    };
    // Returns false to abort an insertion silently.
    using BeforeInsert = std::function<bool(DataSet&)>;
    // What the user answers when another client changed fields they changed.
    enum class ConflictAnswer {
        KeepMine,    // write again over the other client's values
        TakeTheirs,  // those fields take the other client's values
        Cancel,      // nothing is written, the edit goes on
    };
    using ConflictResolver = std::function<ConflictAnswer(const WriteConflict&)>;

    static constexpr qsizetype kInlineLimit = RowStore::kInlineLimit;
    // How long a save waits for the session of a lost insert to end.
    static constexpr qint64 kPendingInsertWaitMs = TableWriter::kLostInsertWaitMs;

    DataSet(Connection& connection, QString name, QObject* parent = nullptr);
    ~DataSet() override;

    const QString& name() const { return m_name; }
    Connection& connection() const { return m_conn; }

    // Statement. Setting a statement closes the data set.
    void setQuery(Query query);
    void setSql(const QString& sql);
    void setParam(const QString& name, const QVariant& value);
    const Query& query() const { return m_query; }

    // Write-back: the table that inserts, updates and deletes go to, and its
    // key column. Without a key the data set cannot write.
    void setUpdateTable(const QString& table) { m_table = table; }
    const QString& updateTable() const { return m_table; }
    void setKeyField(const QString& key) { m_keyName = key; }
    const QString& keyField() const { return m_keyName; }

    // Client-side order kept by column name ascending, stable.
    void setLocalOrder(const QString& column);
    const QString& localOrder() const { return m_localOrder; }

    // Client-side filter: conditions "field op value" joined by "and", with
    // op one of = <> < > <= >= and value true, false, null, a number or a
    // quoted text, e.g. "sfxz=true" (see parseFilterExpression). Changing the
    // filter of a filtered data set, or switching filtering, posts a pending
    // edit against the old view first; a failed post changes nothing and throws.
    void setFilter(const QString& expression);
    const QString& filter() const { return m_filterText; }
    void setFiltered(bool on);
    bool isFiltered() const { return m_filtered; }

    // A fixed SQL condition (no values) ANDed to the key condition of every
    // update and delete this data set sends. When it keeps the statement from
    // matching its row, the edit is cancelled, the row is read again from the
    // server (and dropped when it is gone or no longer selected) and
    // RowRefused with `refusedMessage` is thrown.
    void setWriteCondition(const QString& condition, const QString& refusedMessage);
    const QString& writeCondition() const { return m_writeCondition; }

    // A read-only data set refuses edit, append, insert, setValue and remove
    // with a DbError and changes nothing.
    void setReadOnly(bool on) { m_readOnly = on; }
    bool isReadOnly() const { return m_readOnly; }

    // A condition the server always gets in addition to the statement.
    void setFixedCondition(const QString& condition) { m_fixedCondition = condition; }
    const QString& fixedCondition() const { return m_fixedCondition; }

    // Changes stay on the client and are never sent.
    void setCachedUpdates(bool on) { m_cachedUpdates = on; }
    bool cachedUpdates() const { return m_cachedUpdates; }

    // This data set shows only rows whose `detailField` equals the master's
    // current `masterField`, and follows the master when it opens or moves.
    // The master posts a pending edit of this data set before it moves; a
    // failed post keeps the master where it is and throws.
    void setMasterSource(DataSet* master, const QString& masterField, const QString& detailField);

    void setBeforeInsert(BeforeInsert hook) { m_beforeInsert = std::move(hook); }

    // Asked when a post finds that another client changed one of the fields
    // being written since the row was read (nothing has been written). Unset,
    // post() throws the WriteConflict and the edit goes on. KeepMine writes
    // again against the values the user was shown; TakeTheirs puts those
    // values in the row and writes the user's other fields, if any; Cancel
    // keeps the edit and throws common::Declined.
    void setConflictResolver(ConflictResolver resolver) { m_resolveConflict = std::move(resolver); }
    const BeforeInsert& beforeInsert() const { return m_beforeInsert; }

    void open();
    void close();
    // Reads the statement again. The new rows are read in full before they
    // replace the old: on any failure (server gone, bad statement) the rows,
    // state, current row and statement stay as they were and the error is
    // thrown, so the next call simply tries again. An edit in progress is
    // dropped on success, as by close().
    void reopen();
    // The same with another statement, which is kept only once it has run.
    void reopen(Query query);
    // Opens on `query` as soon as its first `firstRows` rows have arrived
    // and reads the rest between events, in slices of about kStreamSliceMs
    // (isStreaming() until the last row is in, then streamEnded()). The
    // statement must send its rows in the local order. They are read on a
    // connection of this data set's own, so the data set's connection stays
    // free for other statements. While rows arrive, the rows read so far can
    // be read and moved over; whatever would change the rows or their order
    // (an edit, an insert, a sort, a filter, a delete) first reads the rest
    // (finishStream). Another open, close() and the data set's end stop the
    // read and let that connection go. A failure before the first rows are
    // in leaves the data set as reopen() does. A detail or a filtered data
    // set is read whole, by reopen().
    void reopenStreaming(const Query& query, int firstRows);
    // The same, `query` read as `parts`: statements whose rows one after the
    // other are its rows, each in the local order (ranges of it). Up to
    // kStreamReaders of them are read side by side, each on a connection of
    // its own, the later ones ahead of the rows shown; query() is `query`.
    void reopenStreaming(Query query, std::vector<Query> parts, int firstRows);
    bool isStreaming() const { return m_stream != nullptr; }
    // Reads the rest of the streamed rows now; nothing while none stream.
    // A failure of the read closes the data set and is thrown.
    void finishStream();
    static constexpr int kStreamSliceMs = 8;
    static constexpr int kStreamReaders = 3;
    // Slices read on one connection before a further one is opened.
    static constexpr int kReaderAfterSlices = 3;
    // Reading again only what changed. `stampColumn` of the update table
    // holds the server's time of each row's last insert or update, and
    // `goneTable` has the key (named as the key field) and stampColumn of
    // each row deleted from `scope` or moved out of it, both maintained by
    // the server (db/schema.sql). `scope`, a condition over the columns the
    // two tables share, bound from the statement's parameters, holds for
    // every row of the statement (empty: the whole table). Only for a
    // statement over the update table alone. Empty names turn it off.
    void setChangeTracking(const QString& stampColumn, const QString& goneTable,
                           const QString& scope = {});
    // How far before the previous read's server time the next refresh looks:
    // the longest a write may take from its stamp to its commit (the time
    // it waits for locks), plus the difference between the cluster nodes'
    // clocks, which stamp the rows they write.
    static constexpr qint64 kChangeMarginMs = 10000;
    // A refresh reads in full again when the last full read is older, so a
    // write that took longer than the margin is missed for at most this long.
    static constexpr qint64 kFullReadAfterMs = 10 * 60 * 1000;
    enum class RefreshRead { Changes, Full };
    // reopen() for the same statement, leaving the same rows in the same
    // order, state and current row as reopen() does (an edit in progress is
    // dropped, the order is the local one, the first row current), but read
    // from the rows changed since the last read: the rows inserted or
    // updated since then and still selected replace the list's copies, the
    // rows deleted or no longer selected leave it. Reads in full when it
    // cannot tell: no tracking, a database without the stamp or the table
    // of gone rows, another statement or parameters than the last read, a master,
    // cached updates, a list not yet read in full, the last full read older
    // than kFullReadAfterMs, or more changed rows read since than the list
    // holds. On failure the list stays as it was and the error is thrown.
    RefreshRead refresh();
    // The same for `query`: another statement than the last is read in full
    // (as by reopen(query)), from where its next refresh can read changes.
    RefreshRead refresh(Query query);
    // refresh(query) would read only what changed: the same statement as the
    // last read, which was whole, recent and tracked. A streamed read counts
    // once its last row is in.
    bool canRefresh(const Query& query) const { return query == m_query && canReadChanges(); }
    // Opens on rows that only the client holds (a result worked out here):
    // `fields` as the layout, one value per field in each row (null for
    // NULL). No statement runs; the statement is emptied.
    void openRows(std::vector<Field> fields, const std::vector<QVariantList>& rows);
    bool isActive() const { return m_state != State::Inactive; }
    State state() const { return m_state; }
    bool isEditing() const { return m_state == State::Edit || m_state == State::Insert; }

    int fieldCount() const { return m_store.fieldCount(); }
    const Field& field(int column) const { return m_store.field(column); }
    int fieldIndex(const QString& name) const;    // -1 when missing
    int requireField(const QString& name) const;  // throws DbError when missing

    int recordCount() const;
    bool isEmpty() const { return recordCount() == 0; }
    int recNo() const { return m_current; }  // -1 when empty
    bool bof() const { return m_bof; }
    bool eof() const { return m_eof; }

    // Moving posts a pending edit first; a failed post keeps the row and throws.
    // last() goes to the last row once every streamed row is in.
    void first();
    void last();
    void next();
    void prior();
    void moveTo(int row);

    QVariant value(int row, int column) const;
    QVariant value(int column) const { return value(m_current, column); }
    QVariant value(const QString& name) const { return value(m_current, requireField(name)); }
    bool isNull(int row, int column) const;
    QString text(const QString& name) const;
    qint64 intValue(const QString& name) const;
    bool boolValue(const QString& name) const;
    QDateTime dateTimeValue(const QString& name) const;
    QByteArray bytes(const QString& name) const;
    // A text cell's bytes as stored (GBK), without conversion.
    QByteArray rawBytes(int row, int column) const;
    // A date or date-and-time cell's date and time as value() has them, in
    // a QDateTime of Qt::UTC: without the local-time conversion, a system
    // call per cell, for callers that only show or write the fields
    // (exports). Invalid for NULL.
    QDateTime wallClock(int row, int column) const;
    // The stored row behind a row, for passes that read many of its cells
    // at once through rows() (RowStore::cellStarts); nullopt for a row out
    // of range and for the row being edited, whose cells value() reads.
    std::optional<RowStore::Row> storedRow(int row) const;
    const RowStore& rows() const { return m_store; }
    // Writes a BLOB or text cell of the current row to `out` in pieces.
    void writeBlob(const QString& name, QIODevice& out) const;

    // Sets a field of the current row; in browse state this starts an edit.
    // An empty text becomes NULL.
    void setValue(int column, const QVariant& value);
    void setValue(const QString& name, const QVariant& value) {
        setValue(requireField(name), value);
    }
    // Sets a field that the post writes whatever the server holds by then,
    // without the check against the value read: a flag a command sets
    // regardless of what it was.
    void overwrite(const QString& name, const QVariant& value);
    void setBlobFromFile(const QString& name, const QString& path);
    bool isModified(int column) const;

    void edit();
    void append();
    void insert();
    // Writes the pending edit. After an insert whose reply was lost it first
    // finds out whether the row arrived, so a repeated save neither loses nor
    // doubles it.
    void post();
    void cancel();
    // The insert of the row being inserted whose reply was lost, if any;
    // given back (to a row inserted anew after a restart), the next post
    // first finds out whether it arrived.
    const std::optional<LostInsert>& lostInsert() const { return m_pendingInsert; }
    void setLostInsert(std::optional<LostInsert> lost);
    void remove();
    // remove(), deleting in the same statement the rows of `table` whose
    // `column` holds the row's key (a record's attachments): all or nothing,
    // in one round trip.
    void removeWith(const QString& table, const QString& column);

    // Orders the rows on the client; an empty list restores the local order.
    // The current row stays current. The same keys with every direction
    // turned reverse the last order without sorting again. Sends
    // aboutToReorder and reordered around the change (no reset).
    void sortBy(const std::vector<SortKey>& keys);
    const std::vector<SortKey>& sortKeys() const { return m_sortKeys; }

    // Searching a text column as it is stored: `gbk` is the searched text
    // in GBK, compared byte by byte with ASCII letters in either case. The
    // first visible row from `from` on, wrapping round to the one before
    // it, whose cell starts with (or contains) it; -1 when none. Nothing is
    // decoded; the row being edited is compared with its pending value.
    enum class TextMatch { Prefix, Contains };
    int findText(int column, QByteArrayView gbk, TextMatch match, int from) const;

    // Who a row is, across a reorder: a visible row's identity, and the
    // visible positions of identities in one pass (-1 for one gone or
    // filtered out).
    using RowId = const void*;
    RowId rowId(int row) const;
    std::vector<int> positionsOf(const std::vector<RowId>& ids) const;

signals:
    void aboutToReset();
    void wasReset();
    void aboutToInsertRow(int row);
    void rowInserted(int row);
    void aboutToRemoveRow(int row);
    void rowRemoved(int row);
    void aboutToMoveRow(int from, int to);
    void rowMoved(int from, int to);
    // Streamed rows first..last (visible positions) are being added at the end.
    void aboutToAppendRows(int first, int last);
    void rowsAppended(int first, int last);
    // The last streamed row is in (or the stream stopped, when the data set
    // closed or opened again): everything behaves as after a whole read.
    void streamEnded();
    // A slice of the stream failed between events: the data set is closed and
    // the error goes here (nothing else would see it).
    void streamFailed(std::exception_ptr error);
    // The same rows in another order (a sort): positions change, nothing else.
    void aboutToReorder();
    void reordered();
    void rowChanged(int row);
    void stateChanged(osvika::db::DataSet::State state);
    void afterScroll();
    void afterOpen();
    void afterClose();
    void afterPost();
    // An edit or insert is being dropped by cancel(), before its values go:
    // the user's Escape, or a write the server refused.
    void editCancelled();

private:
    using RowPtr = RowStore::Row;

    QString effectiveSql(const QString& extraCondition = {}) const;
    Params effectiveParams() const;
    void checkWritable() const;
    [[noreturn]] void refuseWrite(const QVariant& key);
    void rereadCurrent(const QVariant& key);
    void dropCurrentRow();
    void setState(State s);
    void clearRows();
    void rebuildView();
    bool viewFiltered() const { return m_filtered && !m_filter.isEmpty(); }
    int rowIndex(int visible) const;
    void load(Query query);
    struct Stream;
    void readSlice();
    bool readParts(Stream& stream, RowStore& store, qint64 budgetMs, size_t wanted);
    std::vector<RowPtr> takeArrived(Stream& stream, const RowStore& store);
    void addReader(Stream& stream);
    void endStream();
    void stopStream(bool tell = true);
    static void dropStream(Stream& stream);
    void appendStreamed();
    void adopt(RowStore& store, std::vector<RowPtr> rows);
    bool canReadChanges() const;
    QString changeScope() const;
    QString changesSince(const Params& params);
    RefreshRead readAllTracked(Query query);
    QString trackedSince(const Params& params);
    void noteFullRead(QString since);
    void adoptChanges(const std::vector<qint64>& changed, std::vector<RowPtr> fresh);
    RowPtr rowAt(int visible) const { return m_rows[size_t(rowIndex(visible))]; }
    int compareRows(RowPtr a, RowPtr b) const;
    void sortRows(std::vector<quint32>* from = nullptr);
    void placeCurrentInOrder();
    void doScrollTo(int row);
    void masterMoved();
    void postDetails();
    void hideCurrentRow();
    FilterExpression parseFilter(const QString& expression) const;
    bool matchesFilter(RowPtr row) const;
    void checkActive() const;
    void startInsert(int visiblePos);
    TableWriter writer() const;
    void writeBack();
    RowStore::Changes readValues(RowPtr base) const;
    bool resolveConflict(const WriteConflict& conflict);
    void clearBuffer();
    QVariant currentOrNew(int column) const;

    Connection& m_conn;
    QString m_name;
    Query m_query;
    QString m_table;
    QString m_keyName;
    QString m_localOrder;
    QString m_filterText;
    FilterExpression m_filter;
    bool m_filtered = false;
    QString m_fixedCondition;
    QString m_writeCondition;
    QString m_refusedMessage;
    bool m_readOnly = false;
    bool m_cachedUpdates = false;
    QPointer<DataSet> m_master;
    std::vector<QPointer<DataSet>> m_details;
    QString m_masterField;
    QString m_detailField;
    BeforeInsert m_beforeInsert;

    State m_state = State::Inactive;
    RowStore m_store;             // the fields and the rows' storage
    std::vector<RowPtr> m_rows;   // all rows in the current order; nullptr = row being inserted
    std::vector<quint32> m_view;  // indices into m_rows that pass the filter
    std::vector<SortKey> m_sortKeys;
    // Of the last sort, per position: equal to the row before in every key.
    // Cleared by any change of the rows, which makes the next reversal sort.
    std::vector<bool> m_sortTies;
    OrderKeyCache m_sortKeyCache;  // by position in m_rows, as m_sortTies
    // Where each visible row's cell of the column last searched starts, and
    // its first bytes side by side (8 + 8 bytes a row), kept
    // between keystrokes and across a sort; cleared with the ties.
    mutable std::vector<const char*> m_findCells;
    mutable std::vector<quint64> m_findHeads;  // the cells' first 8 bytes
    mutable int m_findColumn = -1;
    int m_current = -1;
    bool m_bof = true;
    bool m_eof = true;
    RowStore::Changes m_buffer;  // pending values of the edited row
    // Another client's values the user chose to write over: what the next
    // post expects in place of the row as read.
    RowStore::Changes m_overwrites;
    std::vector<bool> m_unchecked;  // cells set by overwrite()
    ConflictResolver m_resolveConflict;
    std::optional<LostInsert> m_pendingInsert;
    std::unique_ptr<Stream> m_stream;  // the rows still arriving, if any
    // Reading only what changed (refresh()).
    QString m_stampColumn;
    QString m_goneTable;
    QString m_changeScope;
    QString m_changesSince;  // the server time the next refresh reads from; empty: read in full
    QString m_readSql;       // what the last read ran, which a refresh must match
    Params m_readParams;
    qint64 m_fullReadAt = 0;    // a steady clock's ms at the last full read
    size_t m_changedSince = 0;  // rows read by refreshes since the last full read
};

// Lifts a data set's before-insert hook for one add and puts it back when it
// goes out of scope, whether or not the post succeeded.
class InsertGuardLift {
public:
    explicit InsertGuardLift(DataSet& ds) : m_ds(ds), m_saved(ds.beforeInsert()) {
        m_ds.setBeforeInsert({});
    }
    ~InsertGuardLift() { m_ds.setBeforeInsert(std::move(m_saved)); }
    InsertGuardLift(const InsertGuardLift&) = delete;
    InsertGuardLift& operator=(const InsertGuardLift&) = delete;

private:
    DataSet& m_ds;
    DataSet::BeforeInsert m_saved;
};

}  // namespace osvika::db
