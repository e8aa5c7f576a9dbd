#include "db/DataSet.h"

#include <QElapsedTimer>
#include <QIODevice>
#include <QTimer>
#include <algorithm>
#include <bit>

#include "common/Error.h"
#include "common/Formats.h"
#include "common/Gbk.h"
#include "db/Connection.h"
#include "db/DbError.h"
#include "db/FieldValue.h"
#include "db/Statement.h"

namespace osvika::db {

namespace {

// Setting bit 0x20 folds upper case onto lower: 'A' is 0x41 and becomes 0x61. Bytes from 0x80 up
// stay above 'z' and fail the test.
bool isAsciiLetter(unsigned char c) {
    return (c | 0x20) >= 'a' && (c | 0x20) <= 'z';
}

// Bytes that start a double-byte GBK character.
bool isLeadByte(unsigned char c) {
    return c >= 0x81 && c <= 0xFE;
}

// A searched GBK text with, per byte, whether it is a single ASCII letter
// (which matches either case); the bytes of double-byte characters match
// exactly, even where they look like letters.
struct Needle {
    // A view, not a copy: the searched buffer must outlive the needle.
    QByteArrayView bytes;
    std::vector<bool> letter;

    explicit Needle(QByteArrayView b) : bytes(b), letter(size_t(b.size()), false) {
        for (qsizetype i = 0; i < b.size(); ++i) {
            const auto c = static_cast<unsigned char>(b[i]);
            if (isLeadByte(c)) {
                // Steps over the second byte, whose flag stays false. In 0x81 0x41 0x41 the first
                // 0x41 belongs to the double-byte character and must match exactly; the last one
                // is a letter 'A'.
                ++i;
                continue;
            }
            letter[size_t(i)] = isAsciiLetter(c);
        }
    }

    // The needle at `at` of `text`, where a character of `text` starts.
    bool at(QByteArrayView text, qsizetype at) const {
        if (text.size() - at < bytes.size()) return false;
        for (qsizetype i = 0; i < bytes.size(); ++i) {
            const auto a = static_cast<unsigned char>(text[at + i]);
            const auto b = static_cast<unsigned char>(bytes[i]);
            if (a == b) continue;
            // The flag is needed besides the folded compare: '[' (0x5B) and '{' (0x7B) also differ
            // by just 0x20, yet are different characters.
            if (!letter[size_t(i)] || (a | 0x20) != (b | 0x20)) return false;
        }
        return true;
    }

    // The first 8 bytes of a text as one number, zero-padded (the needle
    // holds no zero byte, so a shorter text never matches by its padding).
    static quint64 head(QByteArrayView text) {
        // Byte i lands in bits 8*i and up, whatever the byte order of the machine: "AB" gives
        // 0x4241.
        quint64 h = 0;
        for (qsizetype i = 0; i < std::min<qsizetype>(text.size(), 8); ++i)
            h |= quint64(static_cast<unsigned char>(text[i])) << (8 * i);
        return h;
    }
    // The case bit of every single ASCII letter among the first 8 bytes.
    quint64 foldMask() const {
        // For "1a" this is 0x2000: the digit gets no bit, the letter in byte 1 gets its 0x20.
        quint64 m = 0;
        for (qsizetype i = 0; i < std::min<qsizetype>(bytes.size(), 8); ++i) {
            if (letter[size_t(i)]) m |= quint64(0x20) << (8 * i);
        }
        return m;
    }

    // Walks the text by characters, so a match cannot begin on the second byte of a double-byte
    // one: searching "A" in the bytes 0x81 0x41 finds nothing. A prefix match tries offset 0
    // alone.
    bool in(QByteArrayView text, DataSet::TextMatch match) const {
        if (match == DataSet::TextMatch::Prefix) return at(text, 0);
        for (qsizetype i = 0; i + bytes.size() <= text.size();) {
            if (at(text, i)) return true;
            i += isLeadByte(static_cast<unsigned char>(text[i])) ? 2 : 1;
        }
        return false;
    }
};

}  // namespace

// One statement of a streamed open: its rows, read ahead of the ones shown
// while parts before it are still arriving.
struct StreamPart {
    Query query;
    std::vector<RowStore::Row> rows;
    bool done = false;
};

// A connection of the stream's own, reading one part at a time. The
// statement goes before its connection; a stream stopped early has its
// connection closed first, so the statement reads nothing more.
struct StreamReader {
    std::unique_ptr<Connection> conn;
    std::unique_ptr<Statement> st;
    int part = -1;  // the part it reads, -1 when idle
};

// The rows still arriving, and how the next slice goes on.
struct DataSet::Stream {
    std::vector<StreamPart> parts;
    std::vector<StreamReader> readers;
    size_t head = 0;          // the first part not yet wholly in the list
    size_t nextPart = 0;      // the first part no reader has started
    bool moreReaders = true;  // a further connection may be opened
    int slices = 0;           // read between events so far
    QTimer timer;
    int orderColumn = -1;  // the local order's column, -1 without one
    quint64 lastKey = 0;   // its key in the last row shown
    bool lastNull = true;  // that cell was NULL (or no row shown yet)
    bool inOrder = true;   // every row so far came in the local order
    QString changesSince;  // where a refresh after the whole read starts
};

DataSet::DataSet(Connection& connection, QString name, QObject* parent)
    : QObject(parent), m_conn(connection), m_name(std::move(name)) {
    setObjectName(m_name);
    // The ties of the last sort describe its rows only as they were.
    const auto forgetTies = [this] {
        m_sortTies.clear();
        m_sortKeyCache.clear();
        m_findCells.clear();
    };
    connect(this, &DataSet::aboutToReset, this, forgetTies);
    connect(this, &DataSet::aboutToInsertRow, this, forgetTies);
    connect(this, &DataSet::aboutToRemoveRow, this, forgetTies);
    connect(this, &DataSet::aboutToMoveRow, this, forgetTies);
    connect(this, &DataSet::rowChanged, this, forgetTies);
    connect(this, &DataSet::aboutToAppendRows, this, forgetTies);
}

DataSet::~DataSet() {
    stopStream(false);
    setMasterSource(nullptr, {}, {});
}

// Closing drops an unposted edit of this set, while edits in its details are posted.
void DataSet::setQuery(Query query) {
    close();
    m_query = std::move(query);
}

void DataSet::setSql(const QString& sql) {
    setQuery(Query{sql, {}});
}

// Takes effect with the next open or reopen; rows already loaded stay as they are.
void DataSet::setParam(const QString& name, const QVariant& value) {
    m_query.params.insert(name, value);
}

void DataSet::setWriteCondition(const QString& condition, const QString& refusedMessage) {
    // Trimmed, because an empty condition is what tells writeBack and remove that a write matching
    // no row was not refused by a condition.
    m_writeCondition = condition.trimmed();
    m_refusedMessage = refusedMessage;
}

void DataSet::checkWritable() const {
    if (m_readOnly) throw DbError(QStringLiteral("%1: 数据只读，不能修改").arg(m_name));
}

// Used when rows are next adopted, or by sortBy without keys. A name that is not among the fields
// leaves the rows in the order they came.
void DataSet::setLocalOrder(const QString& column) {
    m_localOrder = column;
}

// Leaves the old master before joining the new one, so that one master at a time drives this set.
// A null master just detaches. The rows are not reloaded here; that happens when the new master
// next signals.
void DataSet::setMasterSource(DataSet* master, const QString& masterField,
                              const QString& detailField) {
    if (m_master) {
        disconnect(m_master, nullptr, this, nullptr);
        auto& d = m_master->m_details;
        d.erase(std::remove(d.begin(), d.end(), QPointer<DataSet>(this)), d.end());
    }
    m_master = master;
    m_masterField = masterField;
    m_detailField = detailField;
    if (!m_master) return;
    m_master->m_details.push_back(this);
    connect(m_master, &DataSet::afterScroll, this, &DataSet::masterMoved);
    connect(m_master, &DataSet::afterOpen, this, &DataSet::masterMoved);
    connect(m_master, &DataSet::afterClose, this, &DataSet::masterMoved);
}

// A closed detail stays closed; an open one follows the master, with its own edit written first
// because the reload replaces the rows and the buffer.
void DataSet::masterMoved() {
    if (!isActive()) return;
    if (isEditing()) {
        // Every move of the master posts this edit first; should one slip
        // through and fail, keep the edit rather than drop it with the rows.
        try {
            post();
        } catch (const DbError&) {
            return;
        }
    }
    // With the master closed or empty, effectiveParams binds a null value. In SQL nothing equals
    // NULL, so this set stays open but without rows.
    reopen();
}

// Before this data set moves, opens or closes: its details would follow and
// drop what is being typed into them, so post that first.
void DataSet::postDetails() {
    for (const QPointer<DataSet>& d : m_details) {
        if (!d || !d->isActive()) continue;
        // Goes down to the deepest level first, so the details of a detail are written before its
        // own post can move or hide the row they hang on. An error from any post goes up and stops
        // the caller before it has changed anything of its own.
        d->postDetails();
        if (d->isEditing()) d->post();
    }
}

// The master's current value of `field` is a text, not NULL.
static bool masterValueIsText(const DataSet& master, const QString& field) {
    if (!master.isActive() || master.isEmpty()) return false;
    const int f = master.fieldIndex(field);
    return f >= 0 && master.field(f).kind == FieldKind::Text && !master.isNull(master.recNo(), f);
}

// Wraps the statement as a derived table, so that added conditions cannot mix with its own WHERE
// or ORDER BY. Without conditions it runs unwrapped.
QString DataSet::effectiveSql(const QString& extraCondition) const {
    QStringList conds;
    // The brackets keep an OR inside: a = 1 OR b = 2 joined bare with AND would let rows with a =
    // 1 escape the master condition.
    if (!m_fixedCondition.isEmpty()) conds << u'(' + m_fixedCondition + u')';
    if (m_master) {
        const QString detail = quoteIdentifier(m_detailField);
        conds << QStringLiteral("osvika_q.%1 = :osvika_master").arg(detail);
        // A text matches byte for byte also on a case-insensitive collation,
        // which folds GBK bytes (内 = 溱); the plain equality keeps the index.
        if (masterValueIsText(*m_master, m_masterField))
            conds << QStringLiteral("osvika_q.%1 = :osvika_master COLLATE latin1_bin").arg(detail);
    }
    // Added without brackets, so a caller passing an OR has to bracket it.
    if (!extraCondition.isEmpty()) conds << extraCondition;
    const QString sql = stripTerminator(m_query.sql);
    if (conds.isEmpty()) return sql;
    return QStringLiteral("SELECT * FROM (%1) AS osvika_q WHERE %2")
        .arg(sql, conds.join(QStringLiteral(" AND ")));
}

// Works on a copy, so the master's value does not stick in m_query. It replaces a parameter of the
// same name set by the caller.
Params DataSet::effectiveParams() const {
    Params params = m_query.params;
    if (m_master) {
        const bool has = m_master->isActive() && !m_master->isEmpty() &&
                         m_master->fieldIndex(m_masterField) >= 0;
        params.insert(QStringLiteral("osvika_master"),
                      has ? m_master->value(m_masterField) : QVariant());
    }
    return params;
}

void DataSet::open() {
    if (isActive()) return;
    load(m_query);
}

void DataSet::reopen() {
    load(m_query);
}

void DataSet::reopen(Query query) {
    load(std::move(query));
}

// Opens or reopens with `query`: every row is fetched into a store of its
// own first, so a failure leaves this data set (and its model) untouched;
// only a complete result is swapped in.
void DataSet::load(Query query) {
    postDetails();
    RowStore store;
    std::vector<RowPtr> rows;
    std::swap(m_query, query);
    // A read that lost its connection outside a transaction changed nothing:
    // it is read once more (on the next server, when there are more).
    for (int attempt = 0;; ++attempt) {
        try {
            Statement st(m_conn, effectiveSql());
            st.execute(effectiveParams());
            store.reset(st.fields());
            rows.clear();
            while (st.fetch()) rows.push_back(store.append(st));
            break;
        } catch (const DbError& e) {
            if (attempt == 0 && e.isConnectionLost() && !m_conn.inTransaction()) continue;
            std::swap(m_query, query);
            throw;
        } catch (...) {
            std::swap(m_query, query);
            throw;
        }
    }
    stopStream();
    adopt(store, std::move(rows));
}

void DataSet::reopenStreaming(const Query& query, int firstRows) {
    reopenStreaming(query, {query}, firstRows);
}

void DataSet::reopenStreaming(Query query, std::vector<Query> parts, int firstRows) {
    if (m_master || viewFiltered() || !m_fixedCondition.isEmpty()) {
        load(std::move(query));
        return;
    }
    postDetails();
    if (parts.empty()) parts.push_back(query);
    // Taken before the first row is read, as for a whole read.
    const QString since = trackedSince(query.params);
    std::unique_ptr<Stream> stream;
    RowStore store;
    bool more = false;
    bool whole = false;
    // As in load(): a read that lost its connection is read once more.
    for (int attempt = 0;; ++attempt) {
        stream = std::make_unique<Stream>();
        for (Query& q : parts) stream->parts.push_back({q, {}, false});
        try {
            // A connection of its own, so the rows can arrive while this data
            // set's connection runs other statements; from the pool when one
            // is idle. The old stream, if any, goes on until this one runs.
            stream->readers.emplace_back();
            stream->readers.back().conn = std::make_unique<Connection>(m_conn.settings());
            try {
                stream->readers.back().conn->open();
            } catch (const DbError&) {
                // No further connection (the server's limit, or it is gone):
                // read whole on this data set's own, which says why if it fails.
                whole = true;
                break;
            }
            store.reset({});
            stream->orderColumn = -1;
            more = readParts(*stream, store, -1, size_t(std::max(firstRows, 1)));
            break;
        } catch (const DbError& e) {
            dropStream(*stream);
            if (attempt == 0 && e.isConnectionLost()) continue;
            throw;
        } catch (...) {
            dropStream(*stream);
            throw;
        }
    }
    if (whole) {
        load(std::move(query));
        return;
    }
    std::vector<RowPtr> rows = takeArrived(*stream, store);
    stopStream();
    m_query = std::move(query);
    if (!more) {
        // Everything arrived with the first rows: an ordinary open.
        dropStream(*stream);
        adopt(store, std::move(rows));
        noteFullRead(since);
        return;
    }
    // Until the last row is in, a refresh cannot read only what changed.
    noteFullRead({});
    stream->changesSince = since;
    m_stream = std::move(stream);
    adopt(store, std::move(rows));
    m_stream->timer.setSingleShot(true);
    m_stream->timer.setInterval(0);
    connect(&m_stream->timer, &QTimer::timeout, this, &DataSet::readSlice);
    m_stream->timer.start();
}

// A stream that failed or stopped: its connections go, never to the pool.
void DataSet::dropStream(Stream& s) {
    for (StreamReader& r : s.readers) {
        if (r.conn && r.st) r.conn->abandon();
        r.st.reset();
        r.conn.reset();
    }
    s.readers.clear();
}

// Reads the parts into `store`, each idle reader taking the next part not
// yet started, until `budgetMs` has passed (no limit when negative) and at
// least `wanted` rows could be shown; false when every row has been read.
bool DataSet::readParts(Stream& s, RowStore& store, qint64 budgetMs, size_t wanted) {
    QElapsedTimer t;
    t.start();
    for (;;) {
        bool reading = false;
        for (StreamReader& r : s.readers) {
            if (r.part < 0 && s.nextPart < s.parts.size()) {
                const StreamPart& part = s.parts[s.nextPart];
                r.st = std::make_unique<Statement>(*r.conn, part.query.sql);
                r.st->execute(part.query.params);
                if (store.fieldCount() == 0) {
                    store.reset(r.st->fields());
                    s.orderColumn = findField(store.fields(), m_localOrder);
                } else if (r.st->fields().size() != size_t(store.fieldCount())) {
                    throw DbError(QStringLiteral("%1: 各部分的字段不一致").arg(m_name));
                }
                r.part = int(s.nextPart++);
            }
            if (r.part < 0) continue;
            reading = true;
            StreamPart& part = s.parts[size_t(r.part)];
            for (int i = 0; i < 256; ++i) {
                if (!r.st->fetch()) {
                    part.done = true;
                    r.st.reset();
                    r.part = -1;
                    break;
                }
                part.rows.push_back(store.append(*r.st));
            }
        }
        if (!reading && s.nextPart >= s.parts.size()) return false;
        if (budgetMs >= 0) {
            if (t.elapsed() >= budgetMs) return true;
            continue;
        }
        size_t ready = 0;
        for (size_t p = s.head; p < s.parts.size(); ++p) {
            ready += s.parts[p].rows.size();
            if (!s.parts[p].done) break;
        }
        if (ready >= wanted) return true;
    }
}

// The rows that can be shown now, in order: those of the first part not yet
// wholly shown and of each part after it whose parts before are all in.
std::vector<DataSet::RowPtr> DataSet::takeArrived(Stream& s, const RowStore& store) {
    std::vector<RowPtr> out;
    for (; s.head < s.parts.size(); ++s.head) {
        StreamPart& part = s.parts[s.head];
        if (out.empty())
            out.swap(part.rows);
        else
            out.insert(out.end(), part.rows.begin(), part.rows.end());
        part.rows.clear();
        part.rows.shrink_to_fit();
        if (!part.done) break;
    }
    const int order = s.orderColumn;
    for (size_t i = 0; order >= 0 && s.inOrder && i < out.size(); ++i) {
        if (store.isNull(out[i], order)) {
            // NULL comes first in the local order, as on the server.
            if (!s.lastNull) s.inOrder = false;
            continue;
        }
        const quint64 key = store.orderKey(out[i], order);
        if (!s.lastNull && key < s.lastKey) s.inOrder = false;
        s.lastKey = key;
        s.lastNull = false;
    }
    return out;
}

// A further connection for the parts not yet started, while the server
// takes one: the parts are read side by side, the server's work on each
// (its index walk) in parallel. One it refuses (its connection limit) is no
// failure: the parts are then read one after the other.
void DataSet::addReader(Stream& s) {
    if (!s.moreReaders || s.nextPart >= s.parts.size() ||
        s.readers.size() >= size_t(kStreamReaders))
        return;
    auto conn = std::make_unique<Connection>(m_conn.settings());
    try {
        conn->open();
    } catch (const DbError&) {
        s.moreReaders = false;
        return;
    }
    s.readers.emplace_back();
    s.readers.back().conn = std::move(conn);
}

// The rows read since the last slice go to the end of the list.
void DataSet::appendStreamed() {
    std::vector<RowPtr> rows = takeArrived(*m_stream, m_store);
    if (rows.empty()) return;
    const int first = int(m_rows.size());
    const int last = first + int(rows.size()) - 1;
    emit aboutToAppendRows(first, last);
    m_rows.insert(m_rows.end(), rows.begin(), rows.end());
    if (m_current < 0) {
        m_current = 0;
        m_bof = true;
    }
    m_eof = false;
    emit rowsAppended(first, last);
}

void DataSet::readSlice() {
    if (!m_stream) return;
    bool more = false;
    try {
        // A list whose rows are all in after a few slices is not worth the
        // further connections.
        if (++m_stream->slices > kReaderAfterSlices) addReader(*m_stream);
        more = readParts(*m_stream, m_store, kStreamSliceMs, 0);
    } catch (...) {
        // Between events no caller is there to catch: the rows so far are
        // not the whole result, so they go, and the error is told.
        const std::exception_ptr error = std::current_exception();
        stopStream();
        close();
        emit streamFailed(error);
        return;
    }
    appendStreamed();
    if (more) {
        m_stream->timer.start();
        return;
    }
    endStream();
}

void DataSet::finishStream() {
    if (!m_stream) return;
    m_stream->timer.stop();
    try {
        while (m_stream->readers.size() < size_t(kStreamReaders) && m_stream->moreReaders &&
               m_stream->nextPart < m_stream->parts.size())
            addReader(*m_stream);
        readParts(*m_stream, m_store, -1, ~size_t(0));
    } catch (...) {
        stopStream();
        close();
        throw;
    }
    appendStreamed();
    endStream();
}

// The last row is in: the statements and their connections go, and rows
// that did not come in the local order are put in it. The connections are
// closed, not pooled: a client holds its three for long, these only while
// a list arrives.
void DataSet::endStream() {
    const bool inOrder = m_stream->inOrder;
    const QString since = std::move(m_stream->changesSince);
    for (StreamReader& r : m_stream->readers) {
        r.st.reset();
        r.conn->abandon();
        r.conn.reset();
    }
    m_stream.reset();
    if (!inOrder) sortBy({});
    noteFullRead(since);
    emit streamEnded();
}

// Stops a stream before its end.
void DataSet::stopStream(bool tell) {
    if (!m_stream) return;
    m_stream->timer.stop();
    dropStream(*m_stream);
    m_stream.reset();
    if (tell) emit streamEnded();
}

void DataSet::openRows(std::vector<Field> fields, const std::vector<QVariantList>& values) {
    postDetails();
    stopStream();
    RowStore store;
    store.reset(std::move(fields));
    std::vector<RowPtr> rows;
    rows.reserve(values.size());
    RowStore::Changes cells(size_t(store.fieldCount()));
    for (const QVariantList& v : values) {
        for (int c = 0; c < store.fieldCount(); ++c)
            cells[size_t(c)] = c < v.size() ? coerce(store.field(c), v[c]) : QVariant();
        rows.push_back(store.encodeRow(nullptr, cells));
    }
    m_query = {};
    adopt(store, std::move(rows));
}

void DataSet::adopt(RowStore& store, std::vector<RowPtr> rows) {
    m_pendingInsert.reset();
    emit aboutToReset();
    clearRows();
    m_store.swap(store);
    m_rows = std::move(rows);
    clearBuffer();
    m_sortKeys.clear();
    const int order = fieldIndex(m_localOrder);
    if (order >= 0) m_sortKeys.push_back({order, false});
    sortRows();
    try {
        m_filter = parseFilter(m_filterText);
    } catch (...) {
        // A filter naming a column this statement lacks filters nothing.
        m_filter = {};
    }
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

void DataSet::close() {
    stopStream();
    if (!isActive()) return;
    postDetails();
    m_pendingInsert.reset();
    emit aboutToReset();
    clearRows();
    m_store.reset({});
    clearBuffer();
    m_state = State::Inactive;
    emit wasReset();
    emit stateChanged(m_state);
    emit afterClose();
}

void DataSet::clearRows() {
    m_rows.clear();
    // clear alone would keep the capacity, which after a large result can be a lot of memory.
    m_rows.shrink_to_fit();
    m_view.clear();
    m_view.shrink_to_fit();
    m_current = -1;
    m_bof = m_eof = true;
}

int DataSet::fieldIndex(const QString& name) const {
    return findField(m_store.fields(), name);
}

int DataSet::requireField(const QString& name) const {
    const int i = fieldIndex(name);
    if (i < 0) noSuchField(m_name, name);
    return i;
}

void DataSet::checkActive() const {
    if (!isActive()) throw DbError(QStringLiteral("%1: 数据集未打开").arg(m_name));
}

// Includes the row being inserted, which stands in m_rows as a null pointer until it is posted.
int DataSet::recordCount() const {
    return int(viewFiltered() ? m_view.size() : m_rows.size());
}

// Turns a visible position into an index of m_rows: with m_view holding 2, 5 and 9, position 1 is
// row 5. The position must be in range.
int DataSet::rowIndex(int visible) const {
    return viewFiltered() ? int(m_view[size_t(visible)]) : visible;
}

// Must run after each change to m_rows, as the view holds plain indexes. They come out ascending,
// which positionsOf needs for its binary search.
void DataSet::rebuildView() {
    m_view.clear();
    if (!viewFiltered()) return;
    for (size_t i = 0; i < m_rows.size(); ++i) {
        // A null row is the one being inserted; it has no values to test yet and stays visible
        // while it is typed.
        if (!m_rows[i] || matchesFilter(m_rows[i])) m_view.push_back(quint32(i));
    }
}

// Call it just for the current row while editing, when m_buffer has an entry per column. An empty
// entry means untouched and falls through to the stored value.
QVariant DataSet::currentOrNew(int column) const {
    const auto& pending = m_buffer[size_t(column)];
    if (pending) {
        // The entry names a file whose contents are not held here, so there is no value to show.
        if (pending->metaType() == QMetaType::fromType<BlobFile>()) return {};
        return *pending;
    }
    return m_store.value(m_rows[size_t(rowIndex(m_current))], column);
}

// A position or column out of range gives an empty value instead of an error, so the -1 of a
// failed field lookup may be passed in. A closed set does throw.
QVariant DataSet::value(int row, int column) const {
    checkActive();
    if (row < 0 || row >= recordCount() || column < 0 || column >= fieldCount()) return {};
    if (row == m_current && isEditing()) return currentOrNew(column);
    return m_store.value(rowAt(row), column);
}

// True as well for a position or column out of range.
bool DataSet::isNull(int row, int column) const {
    return value(row, column).isNull();
}

QString DataSet::text(const QString& name) const {
    const QVariant v = value(name);
    if (v.metaType().id() == QMetaType::QDateTime) return common::dateTimeText(v.toDateTime());
    if (v.metaType().id() == QMetaType::QDate) return common::dateText(v.toDate());
    if (v.metaType().id() == QMetaType::QByteArray) return common::fromGbk(v.toByteArray());
    // Spelled out, since QVariant would write true and false in lower case.
    if (v.metaType().id() == QMetaType::Bool)
        return v.toBool() ? QStringLiteral("True") : QStringLiteral("False");
    return v.toString();
}

// A null or unreadable value gives 0, so a caller who must tell that from a real zero has to ask
// isNull.
qint64 DataSet::intValue(const QString& name) const {
    const QVariant v = value(name);
    bool ok = false;
    const qint64 i = v.toLongLong(&ok);
    return ok ? i : 0;
}

bool DataSet::boolValue(const QString& name) const {
    return value(name).toBool();
}

QDateTime DataSet::dateTimeValue(const QString& name) const {
    return value(name).toDateTime();
}

QByteArray DataSet::bytes(const QString& name) const {
    const QVariant v = value(name);
    if (v.metaType().id() == QMetaType::QByteArray) return v.toByteArray();
    return common::toGbk(v.toString());
}

QDateTime DataSet::wallClock(int row, int column) const {
    checkActive();
    if (row < 0 || row >= recordCount() || column < 0 || column >= fieldCount()) return {};
    if (row == m_current && isEditing()) {
        const QDateTime dt = currentOrNew(column).toDateTime();
        return dt.isValid() ? QDateTime(dt.date(), dt.time(), Qt::UTC) : QDateTime();
    }
    return m_store.wallClock(rowAt(row), column);
}

std::optional<RowStore::Row> DataSet::storedRow(int row) const {
    checkActive();
    if (row < 0 || row >= recordCount() || (row == m_current && isEditing())) return std::nullopt;
    return rowAt(row);
}

// Unlike value, this does not check the column, which must be valid. A typed text is encoded to
// GBK, so findText can compare it like a stored cell.
QByteArray DataSet::rawBytes(int row, int column) const {
    checkActive();
    if (row < 0 || row >= recordCount()) return {};
    if (row == m_current && isEditing() && m_buffer[size_t(column)]) {
        const QVariant& v = *m_buffer[size_t(column)];
        return v.metaType().id() == QMetaType::QByteArray ? v.toByteArray()
                                                          : common::toGbk(v.toString());
    }
    return m_store.rawBytes(rowAt(row), column);
}

void DataSet::writeBlob(const QString& name, QIODevice& out) const {
    const QByteArray b = bytes(name);  // shares the stored buffer, no copy
    // Writes in pieces of 1 MiB: 2.5 MiB takes three writes, the last of half a MiB. A short write
    // counts as failure, and empty data writes nothing.
    constexpr qsizetype chunk = 1 << 20;
    for (qsizetype off = 0; off < b.size(); off += chunk) {
        const qint64 n = qMin(chunk, b.size() - off);
        if (out.write(b.constData() + off, n) != n)
            throw DbError(QStringLiteral("写入文件失败: %1").arg(out.errorString()));
    }
}

// The common path of all cursor moves. Out-of-range positions are clamped: of 10 rows, 99 means
// row 9. afterScroll goes out just for a real change, so details do not reload when the cursor
// stays put.
void DataSet::doScrollTo(int row) {
    checkActive();
    // Comes before the count is read, because posting can hide the row or move it. If the post
    // fails, the error leaves the cursor where it was.
    if (isEditing()) post();
    const int count = recordCount();
    if (count > 0 && std::clamp(row, 0, count - 1) != m_current) postDetails();
    if (count == 0) {
        m_current = -1;
        m_bof = m_eof = true;
        return;
    }
    const int target = std::clamp(row, 0, count - 1);
    const bool moved = target != m_current;
    m_current = target;
    if (moved) emit afterScroll();
}

// m_bof is set even when the cursor was already on the first row.
void DataSet::first() {
    doScrollTo(0);
    m_bof = true;
    m_eof = recordCount() == 0;
}

void DataSet::last() {
    finishStream();  // the last record, not the last one in so far
    doScrollTo(recordCount() - 1);
    m_eof = true;
    m_bof = recordCount() == 0;
}

// On the last row the cursor stays and m_eof rises, which ends a loop until m_eof: with three
// rows, two calls reach row 2 and the third sets the flag. An empty set lands here too, as -1 >=
// -1.
void DataSet::next() {
    const int count = recordCount();
    if (m_current >= count - 1) {
        if (isEditing()) post();
        m_eof = true;
        return;
    }
    doScrollTo(m_current + 1);
    m_bof = m_eof = false;
}

// The mirror of next: on the first row the cursor stays and m_bof rises.
void DataSet::prior() {
    if (m_current <= 0) {
        if (isEditing()) post();
        m_bof = true;
        return;
    }
    doScrollTo(m_current - 1);
    m_bof = m_eof = false;
}

// Clears both flags unless the set is empty, even when the target is the first or last row.
void DataSet::moveTo(int row) {
    doScrollTo(row);
    m_bof = m_eof = recordCount() == 0;
}

FilterExpression DataSet::parseFilter(const QString& expression) const {
    return FilterExpression::compile(expression, m_store.fields(), m_name);
}

void DataSet::setFilter(const QString& expression) {
    finishStream();  // the rows change only once they are all in
    if (!isActive()) {
        m_filterText = expression;  // parsed when the data set opens and its fields are known
        return;
    }
    FilterExpression filter = parseFilter(expression);
    if (!m_filtered) {
        m_filterText = expression;
        m_filter = std::move(filter);
        return;
    }
    // The pending edit belongs to a row of the old view.
    if (isEditing()) post();
    postDetails();
    m_filterText = expression;
    emit aboutToReset();
    m_filter = std::move(filter);
    rebuildView();
    m_current = recordCount() > 0 ? 0 : -1;
    m_bof = true;
    m_eof = recordCount() == 0;
    emit wasReset();
    emit afterScroll();
}

void DataSet::setFiltered(bool on) {
    finishStream();  // the rows change only once they are all in
    if (m_filtered == on) return;
    if (!isActive()) {
        m_filtered = on;
        return;
    }
    if (isEditing()) post();
    postDetails();
    emit aboutToReset();
    m_filtered = on;
    rebuildView();
    m_current = recordCount() > 0 ? 0 : -1;
    m_bof = true;
    m_eof = recordCount() == 0;
    emit wasReset();
    emit afterScroll();
}

// Reads stored cells, not m_buffer, so an edit has no effect on the filter until it is posted.
bool DataSet::matchesFilter(RowPtr row) const {
    return m_filter.matches([this, row](int column) { return m_store.value(row, column); });
}

// The first key that differs decides; 0 means equal in all keys. With a column descending, 30
// against 40 compares negative and is turned positive, so 40 comes first.
int DataSet::compareRows(RowPtr a, RowPtr b) const {
    for (const SortKey& k : m_sortKeys) {
        const int c = m_store.compare(a, b, k.column);
        if (c != 0) return k.descending ? -c : c;
    }
    return 0;
}

void DataSet::sortBy(const std::vector<SortKey>& keys) {
    finishStream();  // the rows change only once they are all in
    checkActive();
    if (isEditing()) post();
    postDetails();
    const RowPtr current = m_current >= 0 ? rowAt(m_current) : nullptr;
    std::vector<SortKey> wanted = keys;
    if (wanted.empty()) {
        const int order = fieldIndex(m_localOrder);
        if (order >= 0) wanted.push_back({order, false});
    }
    bool turned =
        !wanted.empty() && wanted.size() == m_sortKeys.size() && m_sortTies.size() == m_rows.size();
    for (size_t i = 0; turned && i < wanted.size(); ++i)
        turned = wanted[i].column == m_sortKeys[i].column &&
                 wanted[i].descending != m_sortKeys[i].descending;
    emit aboutToReorder();
    m_sortKeys = wanted;
    // The search's cells of all rows follow the rows to where they go, so
    // the next keystroke finds them kept.
    const bool follow = !viewFiltered() && m_findCells.size() == m_rows.size();
    std::vector<quint32> from;
    if (turned)
        reverseSortedRows(m_rows, m_sortTies, &from);
    else
        sortRows(&from);
    m_sortKeyCache.follow(from);
    if (follow) {
        // In place, one cycle of the reorder at a time: a fresh pair of
        // arrays would cost more in new pages than the moves themselves.
        // A position done is marked in `from`, which is not needed after.
        constexpr quint32 kDone = ~quint32(0);
        for (size_t i = 0; i < from.size(); ++i) {
            if (from[i] == kDone) continue;
            const char* const cell = m_findCells[i];
            const quint64 head = m_findHeads[i];
            size_t j = i;
            for (size_t k = from[j]; k != i; k = from[j]) {
                m_findCells[j] = m_findCells[k];
                m_findHeads[j] = m_findHeads[k];
                from[j] = kDone;
                j = k;
            }
            m_findCells[j] = cell;
            m_findHeads[j] = head;
            from[j] = kDone;
        }
    } else {
        m_findCells.clear();
    }
    rebuildView();
    m_current = -1;
    if (current) {
        const std::vector<int> at = positionsOf({current});
        m_current = at.front();
    }
    if (m_current < 0 && recordCount() > 0) m_current = 0;
    emit reordered();
    emit afterScroll();
}

int DataSet::findText(int column, QByteArrayView gbk, TextMatch match, int from) const {
    checkActive();
    const int rows = recordCount();
    if (rows == 0 || gbk.isEmpty() || column < 0 || column >= fieldCount() ||
        !isTextual(field(column).kind))
        return -1;
    const Needle needle(gbk);
    if (m_findColumn != column || m_findCells.size() != size_t(rows)) {
        m_findColumn = column;
        m_findCells.resize(size_t(rows));
        m_findHeads.resize(size_t(rows));
        for (int r = 0; r < rows; ++r) {
            const char* cell = m_store.textCell(rowAt(r), column);
            m_findCells[size_t(r)] = cell;
            m_findHeads[size_t(r)] = needle.head(m_store.textAt(cell));
        }
    }
    // A short text sought at the start needs only each row's first 8 bytes,
    // held side by side: one masked compare a row.
    const bool byHeads = match == TextMatch::Prefix && gbk.size() <= 8;
    const quint64 fold = needle.foldMask();
    const quint64 wanted = needle.head(gbk) | fold;
    // The bytes of the head the text fills (a longer text is not compared by heads).
    const quint64 used = gbk.size() >= 8 ? ~quint64(0) : (quint64(1) << (8 * gbk.size())) - 1;
    const int start = std::clamp(from, 0, rows - 1);
    for (int i = 0; i < rows; ++i) {
        const int r = start + i < rows ? start + i : start + i - rows;
        if (r == m_current && isEditing()) {
            if (needle.in(rawBytes(r, column), match)) return r;
            continue;
        }
        if (byHeads) {
            if (((m_findHeads[size_t(r)] | fold) & used) == wanted) return r;
        } else if (needle.in(m_store.textAt(m_findCells[size_t(r)]), match)) {
            return r;
        }
    }
    return -1;
}

// The row pointer serves as identity, which survives sorting and filtering. It is null for a
// position out of range and for a row being inserted. Posting or rereading puts a new pointer into
// m_rows, so an id taken before need not find the row after.
DataSet::RowId DataSet::rowId(int row) const {
    return row >= 0 && row < recordCount() ? rowAt(row) : nullptr;
}

// The result runs parallel to `ids`, with -1 for a null id, a row no longer held or one the filter
// hides. Repeated ids all get their answer.
std::vector<int> DataSet::positionsOf(const std::vector<RowId>& ids) const {
    std::vector<int> out(ids.size(), -1);
    std::vector<std::pair<RowId, size_t>> wanted;
    for (size_t i = 0; i < ids.size(); ++i) {
        if (ids[i]) wanted.emplace_back(ids[i], i);
    }
    if (wanted.empty()) return out;
    // Brings equal ids together as runs: {B, A, B} becomes A from 1, B from 0, B from 2, if A is
    // the lower pointer. One lookup then answers a whole run.
    std::sort(wanted.begin(), wanted.end());
    const bool filtered = viewFiltered();
    const auto visibleAt = [&](size_t i) {
        // Rows are in m_rows; a filtered list shows some of them.
        if (!filtered) return int(i);
        // With m_view holding 2, 5 and 9, row 5 is found at position 1, while row 6 finds 9 and
        // gives -1.
        const auto it = std::lower_bound(m_view.begin(), m_view.end(), quint32(i));
        return it != m_view.end() && *it == i ? int(it - m_view.begin()) : -1;
    };
    if (wanted.front().first == wanted.back().first) {
        // One record (the current one after a sort): a plain scan.
        const auto it = std::find(m_rows.begin(), m_rows.end(), wanted.front().first);
        if (it == m_rows.end()) return out;
        const int visible = visibleAt(size_t(it - m_rows.begin()));
        for (const auto& w : wanted) out[w.second] = visible;
        return out;
    }
    // Each id once in an open-addressed table at most a quarter full, so a
    // row that is none of them costs one look; it holds where the id's run
    // in `wanted` starts.
    const size_t size = std::max<size_t>(2, std::bit_ceil(wanted.size() * 4));
    const int shift = 64 - std::countr_zero(size);
    const size_t mask = size - 1;
    constexpr quint32 kFree = ~quint32(0);
    std::vector<quint32> table(size, kFree);
    const auto slotOf = [shift](RowId id) {
        // The multiplication carries differences between pointers into the top bits, which are the
        // ones kept; low pointer bits are often alike through alignment.
        return size_t((quint64(quintptr(id)) * 0x9e3779b97f4a7c15ULL) >> shift);
    };
    for (size_t w = 0; w < wanted.size(); ++w) {
        if (w > 0 && wanted[w].first == wanted[w - 1].first) continue;
        size_t s = slotOf(wanted[w].first);
        while (table[s] != kFree) s = (s + 1) & mask;
        table[s] = quint32(w);
    }
    for (size_t i = 0; i < m_rows.size(); ++i) {
        const RowId id = m_rows[i];
        // Probing ends at the first free slot, and the low fill guarantees there is one.
        for (size_t s = slotOf(id); table[s] != kFree; s = (s + 1) & mask) {
            size_t w = table[s];
            if (wanted[w].first != id) continue;
            const int visible = visibleAt(i);
            for (; w < wanted.size() && wanted[w].first == id; ++w) out[wanted[w].second] = visible;
            break;
        }
    }
    return out;
}

// Stable sort of all rows by m_sortKeys, each row's keys read once.
void DataSet::sortRows(std::vector<quint32>* from) {
    std::vector<RowOrderKey> keys;
    keys.reserve(m_sortKeys.size());
    for (const SortKey& k : m_sortKeys) keys.push_back({k.column, k.descending});
    // Keys kept by position are only of use while every reorder is followed.
    if (!from) m_sortKeyCache.clear();
    db::sortRows(m_store, m_rows, keys, &m_sortTies, from, from ? &m_sortKeyCache : nullptr);
}

// Moves the just-posted current row to where a stable sort of the rows as
// they stand would put it: among the rows equal to it in the order it keeps
// its place relative to them, so a row whose keys did not change stays where
// it is and one that did goes after the equal rows that were before it.
void DataSet::placeCurrentInOrder() {
    if (m_sortKeys.empty() || m_current < 0) return;
    const size_t from = size_t(rowIndex(m_current));
    const RowPtr row = m_rows[from];
    m_rows.erase(m_rows.begin() + qsizetype(from));
    const auto less = [this](RowPtr a, RowPtr b) { return compareRows(a, b) < 0; };
    const auto [lo, hi] = std::equal_range(m_rows.begin(), m_rows.end(), row, less);
    const size_t to = std::clamp(from, size_t(lo - m_rows.begin()), size_t(hi - m_rows.begin()));
    m_rows.insert(m_rows.begin() + qsizetype(to), row);
    if (to == from) return;
    // Report the move in visible positions.
    rebuildView();
    int visibleTo = int(to);
    if (viewFiltered()) {
        visibleTo = int(std::find(m_view.begin(), m_view.end(), quint32(to)) - m_view.begin());
    }
    const int visibleFrom = m_current;
    emit aboutToMoveRow(visibleFrom, visibleTo);
    m_current = visibleTo;
    emit rowMoved(visibleFrom, visibleTo);
}

// Silent when nothing changes. adopt and close set m_state themselves, because they announce it
// even if it was the same.
void DataSet::setState(State s) {
    if (m_state == s) return;
    m_state = s;
    emit stateChanged(s);
}

void DataSet::edit() {
    finishStream();  // the rows change only once they are all in
    checkActive();
    checkWritable();
    if (isEditing()) return;
    if (recordCount() == 0) {
        // Editing an empty data set inserts, as data-aware controls expect.
        append();
        return;
    }
    clearBuffer();
    m_buffer.assign(size_t(fieldCount()), std::nullopt);
    setState(State::Edit);
}

void DataSet::startInsert(int visiblePos) {
    finishStream();  // the rows change only once they are all in
    checkActive();
    checkWritable();
    if (isEditing()) post();
    if (m_beforeInsert && !m_beforeInsert(*this)) return;
    postDetails();
    const int count = recordCount();
    visiblePos = std::clamp(visiblePos, 0, count);
    const size_t at = visiblePos < count ? size_t(rowIndex(visiblePos)) : m_rows.size();
    emit aboutToInsertRow(visiblePos);
    m_rows.insert(m_rows.begin() + qsizetype(at), nullptr);
    rebuildView();
    m_current = visiblePos;
    clearBuffer();
    m_buffer.assign(size_t(fieldCount()), std::nullopt);
    m_bof = m_eof = false;
    setState(State::Insert);
    emit rowInserted(visiblePos);
    emit afterScroll();
}

void DataSet::append() {
    finishStream();  // the new row goes after every row, not the ones in so far
    startInsert(recordCount());
}

void DataSet::insert() {
    // An empty set has m_current at -1, which becomes position 0.
    startInsert(std::max(m_current, 0));
}

void DataSet::setValue(int column, const QVariant& value) {
    finishStream();  // the rows change only once they are all in
    checkActive();
    if (column < 0 || column >= fieldCount())
        throw DbError(QStringLiteral("%1: 字段序号无效").arg(m_name));
    checkWritable();
    if (!isEditing()) edit();
    if (!isEditing()) return;  // the insert guard refused the row
    m_buffer[size_t(column)] = coerce(field(column), value);
    emit rowChanged(m_current);
}

void DataSet::overwrite(const QString& name, const QVariant& value) {
    const int column = requireField(name);
    setValue(column, value);
    if (!isEditing()) return;
    m_unchecked.resize(size_t(fieldCount()), false);
    m_unchecked[size_t(column)] = true;
}

void DataSet::setBlobFromFile(const QString& name, const QString& path) {
    finishStream();  // the rows change only once they are all in
    setValue(name, QVariant::fromValue(BlobFile{path}));
}

// True once a value was set, even one equal to the stored value.
bool DataSet::isModified(int column) const {
    return isEditing() && m_buffer[size_t(column)].has_value();
}

TableWriter DataSet::writer() const {
    return TableWriter(m_conn, m_store.fields(), m_table, m_keyName, m_writeCondition);
}

void DataSet::writeBack() {
    if (m_cachedUpdates) return;
    if (m_table.isEmpty() || m_keyName.isEmpty())
        throw DbError(QStringLiteral("%1: 没有关键字段，不能保存").arg(m_name));
    const int key = requireField(m_keyName);
    if (m_state == State::Insert) {
        // After a lost reply the writer first finds out whether the row arrived.
        const QVariant generated = writer().insert(m_buffer, m_pendingInsert);
        if (generated.isValid()) m_buffer[size_t(key)] = generated;
        return;
    }
    const RowPtr base = m_rows[size_t(rowIndex(m_current))];
    const QVariant keyValue = m_store.value(base, key);
    // Each changed cell is written only where it still holds what the user
    // saw; a row that matches again after a miss (changed back meanwhile)
    // is tried once more.
    for (int attempt = 0; attempt < 3; ++attempt) {
        const RowStore::Changes read = readValues(base);
        TableWriter w = writer();
        if (w.update(keyValue, m_buffer, read)) return;
        TableWriter::MissReason miss = w.whyMissed(keyValue, m_buffer, read);
        switch (miss.why) {
            case TableWriter::Miss::Gone:
                if (!m_writeCondition.isEmpty()) refuseWrite(keyValue);
                throw DbError(QStringLiteral("记录已被其他用户删除，无法保存。"));
            case TableWriter::Miss::Refused:
                refuseWrite(keyValue);
            case TableWriter::Miss::Changed:
            case TableWriter::Miss::Matches:
                break;
        }
        // A field the other client set to the value written is no conflict.
        if (!miss.agreed.empty()) m_overwrites.resize(size_t(fieldCount()));
        for (const FieldConflict& f : miss.agreed) m_overwrites[size_t(f.column)] = f.held;
        if (!miss.changed.empty()) throw WriteConflict(std::move(miss.changed));
    }
    throw DbError(QStringLiteral("记录正被其他用户修改，请稍后再保存。"));
}

// What each changed cell held when the row was read, or the other client's
// value the user chose to write over; none for a cell set by overwrite().
RowStore::Changes DataSet::readValues(RowPtr base) const {
    RowStore::Changes read(m_buffer.size());
    for (int c = 0; c < fieldCount(); ++c) {
        if (!m_buffer[size_t(c)]) continue;
        if (size_t(c) < m_unchecked.size() && m_unchecked[size_t(c)]) continue;
        if (size_t(c) < m_overwrites.size() && m_overwrites[size_t(c)])
            read[size_t(c)] = m_overwrites[size_t(c)];
        else
            read[size_t(c)] = heldValue(m_store, base, c);
    }
    return read;
}

void DataSet::clearBuffer() {
    m_buffer.clear();
    m_overwrites.clear();
    m_unchecked.clear();
}

// Applies the user's answer to a conflict; true when the post goes on.
bool DataSet::resolveConflict(const WriteConflict& conflict) {
    switch (m_resolveConflict(conflict)) {
        case ConflictAnswer::KeepMine:
            m_overwrites.resize(size_t(fieldCount()));
            for (const FieldConflict& f : conflict.fields())
                m_overwrites[size_t(f.column)] = f.held;
            return true;
        case ConflictAnswer::TakeTheirs: {
            const size_t idx = size_t(rowIndex(m_current));
            RowStore::Changes theirs(static_cast<size_t>(fieldCount()));
            for (const FieldConflict& f : conflict.fields()) {
                theirs[size_t(f.column)] = f.held;
                m_buffer[size_t(f.column)].reset();
                if (size_t(f.column) < m_overwrites.size()) m_overwrites[size_t(f.column)].reset();
            }
            m_rows[idx] = m_store.encodeRow(m_rows[idx], theirs);
            emit rowChanged(m_current);
            const bool rest = std::any_of(m_buffer.begin(), m_buffer.end(),
                                          [](const auto& cell) { return cell.has_value(); });
            if (rest) return true;
            const QVariant key = m_store.value(m_rows[idx], requireField(m_keyName));
            cancel();
            rereadCurrent(key);
            return false;
        }
        case ConflictAnswer::Cancel:
            break;
    }
    throw common::Declined();
}

void DataSet::refuseWrite(const QVariant& key) {
    // The edit goes first, so that the reread row replaces a stored one with no typed values over
    // it.
    cancel();
    try {
        rereadCurrent(key);
    } catch (const DbError&) {
        // The refusal is what the user must learn; the row shows as it was
        // until the next open.
    }
    throw RowRefused(m_refusedMessage);
}

// Reads the current row again by key with the data set's own statement, so
// that it shows what the server holds; a row that is gone or no longer
// selected leaves the data set.
void DataSet::rereadCurrent(const QVariant& key) {
    if (m_current < 0) return;
    Params params = effectiveParams();
    params.insert(QStringLiteral("osvika_reread"), key);
    Statement st(
        m_conn,
        effectiveSql(
            QStringLiteral("osvika_q.%1 = :osvika_reread").arg(quoteIdentifier(m_keyName))));
    st.execute(params);
    const std::vector<Field>& fields = m_store.fields();
    // The fresh row goes into the existing store, so names and kinds must agree column by column.
    // If they do not, the row is treated as gone.
    bool same = st.fields().size() == fields.size();
    for (size_t i = 0; same && i < fields.size(); ++i)
        same = st.fields()[i].name == fields[i].name && st.fields()[i].kind == fields[i].kind;
    const RowPtr fresh = same && st.fetch() ? m_store.append(st) : nullptr;
    while (st.fetch()) {
    }
    if (!fresh) {
        dropCurrentRow();
        return;
    }
    const size_t idx = size_t(rowIndex(m_current));
    // The old row is released before its slot takes the fresh one; its pointer must not be used
    // afterwards.
    m_store.release(m_rows[idx]);
    m_rows[idx] = fresh;
    if (viewFiltered() && !matchesFilter(fresh)) {
        dropCurrentRow();
        return;
    }
    emit rowChanged(m_current);
    placeCurrentInOrder();
}

// Takes the current row out of the rows (not from the server).
void DataSet::dropCurrentRow() {
    postDetails();
    const int row = m_current;
    const RowPtr r = m_rows[size_t(rowIndex(row))];
    emit aboutToRemoveRow(row);
    m_store.release(r);
    m_rows.erase(m_rows.begin() + qsizetype(rowIndex(row)));
    rebuildView();
    // The row after the removed one takes its position; behind the last, the cursor steps back.
    // Removing row 2 of three gives min(2, 1) = 1, and removing the only row gives -1.
    m_current = std::min(row, recordCount() - 1);
    m_bof = m_eof = recordCount() == 0;
    emit rowRemoved(row);
    emit afterScroll();
}

void DataSet::post() {
    checkActive();
    if (!isEditing()) return;
    for (;;) {
        try {
            writeBack();
            break;
        } catch (const WriteConflict& conflict) {
            if (!m_resolveConflict) throw;
            if (!resolveConflict(conflict)) return;
        }
    }
    const size_t idx = size_t(rowIndex(m_current));
    const RowPtr old = m_rows[idx];
    m_rows[idx] = m_store.encodeRow(old, m_buffer);
    clearBuffer();
    setState(State::Browse);
    emit rowChanged(m_current);
    if (viewFiltered() && !matchesFilter(m_rows[idx]))
        hideCurrentRow();
    else
        placeCurrentInOrder();
    emit afterPost();
}

// The posted row no longer passes the client filter: it leaves the view
// (not the rows), and the next row becomes current.
void DataSet::hideCurrentRow() {
    postDetails();
    const int row = m_current;
    emit aboutToRemoveRow(row);
    // The row now fails the filter, so rebuilding the view is what takes it out.
    rebuildView();
    m_current = std::min(row, recordCount() - 1);
    m_bof = m_eof = recordCount() == 0;
    emit rowRemoved(row);
    emit afterScroll();
}

void DataSet::setLostInsert(std::optional<LostInsert> lost) {
    if (m_state != State::Insert) return;
    m_pendingInsert = std::move(lost);
}

void DataSet::cancel() {
    if (!isEditing()) return;
    emit editCancelled();
    const int row = m_current;
    if (m_state == State::Insert) {
        postDetails();
        m_pendingInsert.reset();
        emit aboutToRemoveRow(row);
        m_rows.erase(m_rows.begin() + qsizetype(rowIndex(row)));
        rebuildView();
        clearBuffer();
        setState(State::Browse);
        m_current = std::min(row, recordCount() - 1);
        m_bof = m_eof = recordCount() == 0;
        emit rowRemoved(row);
        emit afterScroll();
        return;
    }
    clearBuffer();
    setState(State::Browse);
    emit rowChanged(row);
}

void DataSet::remove() {
    removeWith({}, {});
}

void DataSet::removeWith(const QString& table, const QString& column) {
    finishStream();  // the rows change only once they are all in
    checkActive();
    checkWritable();
    if (m_state == State::Insert) {
        cancel();
        return;
    }
    if (recordCount() == 0) return;
    postDetails();
    if (m_state == State::Edit) cancel();
    if (!m_cachedUpdates) {
        if (m_table.isEmpty() || m_keyName.isEmpty())
            throw DbError(QStringLiteral("%1: 没有关键字段，不能删除").arg(m_name));
        const QVariant key = m_store.value(rowAt(m_current), requireField(m_keyName));
        if (!writer().remove(key, table, column) && !m_writeCondition.isEmpty()) refuseWrite(key);
    }
    dropCurrentRow();
}

}  // namespace osvika::db
