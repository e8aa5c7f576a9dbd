#include "db/DataSet.h"

#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QFile>
#include <QIODevice>
#include <QThread>
#include <algorithm>
#include <cstring>
#include <string>

#include "common/Formats.h"
#include "common/Gbk.h"
#include "db/Connection.h"
#include "db/DbError.h"
#include "db/Statement.h"

namespace osvika::db {

namespace {

constexpr size_t kBlockSize = 1 << 20;

void putVarint(std::string& out, quint64 v) {
    while (v >= 0x80) {
        out.push_back(char(v | 0x80));
        v >>= 7;
    }
    out.push_back(char(v));
}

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

quint64 zigzag(qint64 v) {
    return (quint64(v) << 1) ^ quint64(v >> 63);
}
qint64 unzigzag(quint64 v) {
    return qint64(v >> 1) ^ -qint64(v & 1);
}

bool isTextual(FieldKind k) {
    return k == FieldKind::Text || k == FieldKind::Blob;
}

QString kindName(FieldKind k) {
    switch (k) {
        case FieldKind::Integer:
            return QStringLiteral("整数");
        case FieldKind::Boolean:
            return QStringLiteral("逻辑值");
        case FieldKind::Float:
            return QStringLiteral("数值");
        case FieldKind::DateTime:
        case FieldKind::Date:
        case FieldKind::Time:
            return QStringLiteral("日期");
        default:
            return QStringLiteral("文本");
    }
}

[[noreturn]] void badValue(const Field& f, const QVariant& v) {
    throw DbError(QStringLiteral("\"%1\"不是有效的%2（字段 %3）")
                      .arg(v.toString(), kindName(f.kind), f.name));
}

// The value as the field's kind holds it; an empty text is NULL.
QVariant coerce(const Field& f, const QVariant& v) {
    if (!v.isValid() || v.isNull()) return {};
    const bool isString = v.metaType().id() == QMetaType::QString;
    if (isString && v.toString().isEmpty()) return {};
    switch (f.kind) {
        case FieldKind::Integer: {
            bool ok = false;
            const qlonglong i =
                isString ? v.toString().trimmed().toLongLong(&ok) : v.toLongLong(&ok);
            if (!ok) badValue(f, v);
            return i;
        }
        case FieldKind::Boolean: {
            if (!isString) return v.toBool();
            const QString s = v.toString().trimmed().toLower();
            if (s == u"true" || s == u"1") return true;
            if (s == u"false" || s == u"0") return false;
            badValue(f, v);
        }
        case FieldKind::Float: {
            bool ok = false;
            const double d = isString ? v.toString().trimmed().toDouble(&ok) : v.toDouble(&ok);
            if (!ok) badValue(f, v);
            return d;
        }
        case FieldKind::DateTime:
        case FieldKind::Date:
        case FieldKind::Time: {
            QDateTime dt;
            if (v.metaType().id() == QMetaType::QDateTime)
                dt = v.toDateTime();
            else if (v.metaType().id() == QMetaType::QDate)
                dt = QDateTime(v.toDate(), QTime(0, 0));
            else
                dt = common::parseDateTime(v.toString());
            if (!dt.isValid()) badValue(f, v);
            return dt;
        }
        case FieldKind::Blob:
            if (v.metaType() == QMetaType::fromType<BlobFile>()) return v;
            if (v.metaType().id() == QMetaType::QByteArray)
                return v.toByteArray().isEmpty() ? QVariant() : v;
            return common::toGbk(v.toString());
        case FieldKind::Text:
            if (v.metaType().id() == QMetaType::QByteArray) {
                const QString s = common::fromGbk(v.toByteArray());
                return s.isEmpty() ? QVariant() : QVariant(s);
            }
            return v.toString();
    }
    return v;
}

}  // namespace

struct DataSet::Condition {
    int column = -1;
    QString op;
    QVariant literal;  // null for "null"
};

struct DataSet::Arena {
    std::vector<std::unique_ptr<char[]>> blocks;
    char* cur = nullptr;
    size_t left = 0;

    char* alloc(size_t n) {
        if (n > kBlockSize / 4) {
            blocks.push_back(std::make_unique<char[]>(n));
            return blocks.back().get();
        }
        if (n > left) {
            blocks.push_back(std::make_unique<char[]>(kBlockSize));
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

DataSet::DataSet(Connection& connection, QString name, QObject* parent)
    : QObject(parent),
      m_conn(connection),
      m_name(std::move(name)),
      m_arena(std::make_unique<Arena>()) {
    setObjectName(m_name);
}

DataSet::~DataSet() {
    setMasterSource(nullptr, {}, {});
}

void DataSet::setQuery(Query query) {
    close();
    m_query = std::move(query);
}

void DataSet::setSql(const QString& sql) {
    setQuery(Query{sql, {}});
}

void DataSet::setParam(const QString& name, const QVariant& value) {
    m_query.params.insert(name, value);
}

void DataSet::setWriteCondition(const QString& condition, const QString& refusedMessage) {
    m_writeCondition = condition.trimmed();
    m_refusedMessage = refusedMessage;
}

void DataSet::checkWritable() const {
    if (m_readOnly) throw DbError(QStringLiteral("%1: 数据只读，不能修改").arg(m_name));
}

void DataSet::setLocalOrder(const QString& column) {
    m_localOrder = column;
}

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
    reopen();
}

// Before this data set moves, opens or closes: its details would follow and
// drop what is being typed into them, so post that first.
void DataSet::postDetails() {
    for (const QPointer<DataSet>& d : m_details) {
        if (!d || !d->isActive()) continue;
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

QString DataSet::effectiveSql(const QString& extraCondition) const {
    QStringList conds;
    if (!m_fixedCondition.isEmpty()) conds << u'(' + m_fixedCondition + u')';
    if (m_master) {
        const QString detail = quoteIdentifier(m_detailField);
        conds << QStringLiteral("osvika_q.%1 = :osvika_master").arg(detail);
        // A text matches byte for byte also on a case-insensitive collation,
        // which folds GBK bytes (内 = 溱); the plain equality keeps the index.
        if (masterValueIsText(*m_master, m_masterField))
            conds << QStringLiteral("osvika_q.%1 = :osvika_master COLLATE latin1_bin").arg(detail);
    }
    if (!extraCondition.isEmpty()) conds << extraCondition;
    const QString sql = stripTerminator(m_query.sql);
    if (conds.isEmpty()) return sql;
    return QStringLiteral("SELECT * FROM (%1) AS osvika_q WHERE %2")
        .arg(sql, conds.join(QStringLiteral(" AND ")));
}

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
    postDetails();
    Statement st(m_conn, effectiveSql());
    st.execute(effectiveParams());
    emit aboutToReset();
    clearRows();
    m_fields = st.fields();
    m_nullBytes = (fieldCount() + 7) / 8;
    try {
        fetchAll(st);
    } catch (...) {
        clearRows();
        m_fields.clear();
        emit wasReset();
        throw;
    }
    m_sortKeys.clear();
    const int order = fieldIndex(m_localOrder);
    if (order >= 0) m_sortKeys.push_back({order, false});
    sortRows();
    try {
        m_conditions = parseFilter(m_filterText);
    } catch (...) {
        // A filter naming a column this statement lacks filters nothing.
        m_conditions.clear();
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

void DataSet::fetchAll(Statement& st) {
    std::string row;
    while (st.fetch()) m_rows.push_back(encodeFetched(st, row));
}

// The statement's current row in the data set's own compact form.
DataSet::RowPtr DataSet::encodeFetched(Statement& st, std::string& row) {
    const int n = fieldCount();
    row.assign(size_t(m_nullBytes), '\0');
    for (int c = 0; c < n; ++c) {
        if (st.isNull(c)) {
            row[size_t(c / 8)] = char(row[size_t(c / 8)] | (1 << (c % 8)));
            continue;
        }
        switch (m_fields[size_t(c)].kind) {
            case FieldKind::Integer:
            case FieldKind::Boolean:
                putVarint(row, zigzag(st.intValue(c)));
                break;
            case FieldKind::Float: {
                const double d = st.floatValue(c);
                row.append(reinterpret_cast<const char*>(&d), sizeof d);
                break;
            }
            case FieldKind::DateTime:
            case FieldKind::Date:
            case FieldKind::Time:
                putVarint(row, quint64(st.packedTime(c)));
                break;
            case FieldKind::Text:
            case FieldKind::Blob: {
                const QByteArrayView b = st.bytes(c);
                if (b.size() <= kInlineLimit) {
                    putVarint(row, quint64(b.size()) << 1);
                    row.append(b.data(), size_t(b.size()));
                } else {
                    const quint32 id = m_nextBig++;
                    m_big.emplace(id, b.toByteArray());
                    putVarint(row, (quint64(b.size()) << 1) | 1);
                    putVarint(row, id);
                }
                break;
            }
        }
    }
    char* p = m_arena->alloc(row.size());
    std::memcpy(p, row.data(), row.size());
    return p;
}

void DataSet::close() {
    if (!isActive()) return;
    postDetails();
    m_pendingInsert.reset();
    emit aboutToReset();
    clearRows();
    m_fields.clear();
    m_buffer.clear();
    m_state = State::Inactive;
    emit wasReset();
    emit stateChanged(m_state);
    emit afterClose();
}

void DataSet::reopen() {
    close();
    open();
}

void DataSet::clearRows() {
    m_rows.clear();
    m_rows.shrink_to_fit();
    m_view.clear();
    m_view.shrink_to_fit();
    m_arena->clear();
    m_big.clear();
    m_current = -1;
    m_bof = m_eof = true;
}

int DataSet::fieldIndex(const QString& name) const {
    for (int i = 0; i < fieldCount(); ++i) {
        if (m_fields[size_t(i)].name.compare(name, Qt::CaseInsensitive) == 0) return i;
    }
    return -1;
}

int DataSet::requireField(const QString& name) const {
    const int i = fieldIndex(name);
    if (i < 0) throw DbError(QStringLiteral("%1: 字段\"%2\"不存在").arg(m_name, name));
    return i;
}

void DataSet::checkActive() const {
    if (!isActive()) throw DbError(QStringLiteral("%1: 数据集未打开").arg(m_name));
}

int DataSet::recordCount() const {
    return int(m_filtered && !m_conditions.empty() ? m_view.size() : m_rows.size());
}

int DataSet::rowIndex(int visible) const {
    return (m_filtered && !m_conditions.empty()) ? int(m_view[size_t(visible)]) : visible;
}

void DataSet::rebuildView() {
    m_view.clear();
    if (!m_filtered || m_conditions.empty()) return;
    for (size_t i = 0; i < m_rows.size(); ++i) {
        if (!m_rows[i] || matchesFilter(m_rows[i])) m_view.push_back(quint32(i));
    }
}

// --- cell access -----------------------------------------------------------

const char* DataSet::cellPtr(RowPtr row, int column) const {
    const char* p = row + m_nullBytes;
    for (int c = 0; c < column; ++c) {
        if (rowCellNull(row, c)) continue;
        switch (m_fields[size_t(c)].kind) {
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
    return p;
}

bool DataSet::rowCellNull(RowPtr row, int column) const {
    return (static_cast<unsigned char>(row[column / 8]) >> (column % 8)) & 1;
}

QVariant DataSet::decode(RowPtr row, int column) const {
    if (!row || rowCellNull(row, column)) return {};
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
            const quint64 h = getVarint(p);
            QByteArray bytes;
            if (h & 1)
                bytes = m_big.at(quint32(getVarint(p)));
            else
                bytes = QByteArray(p, qsizetype(h >> 1));
            if (k == FieldKind::Blob) return bytes;
            return common::fromGbk(bytes);
        }
    }
    return {};
}

QVariant DataSet::currentOrNew(int column) const {
    const auto& pending = m_buffer[size_t(column)];
    if (pending) {
        if (pending->metaType() == QMetaType::fromType<BlobFile>()) return {};
        return *pending;
    }
    return decode(m_rows[size_t(rowIndex(m_current))], column);
}

QVariant DataSet::value(int row, int column) const {
    checkActive();
    if (row < 0 || row >= recordCount() || column < 0 || column >= fieldCount()) return {};
    if (row == m_current && isEditing()) return currentOrNew(column);
    return decode(rowAt(row), column);
}

bool DataSet::isNull(int row, int column) const {
    return value(row, column).isNull();
}

QString DataSet::text(const QString& name) const {
    const QVariant v = value(name);
    if (v.metaType().id() == QMetaType::QDateTime) return common::dateTimeText(v.toDateTime());
    if (v.metaType().id() == QMetaType::QDate) return common::dateText(v.toDate());
    if (v.metaType().id() == QMetaType::QByteArray) return common::fromGbk(v.toByteArray());
    if (v.metaType().id() == QMetaType::Bool)
        return v.toBool() ? QStringLiteral("True") : QStringLiteral("False");
    return v.toString();
}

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

QByteArray DataSet::rawBytes(int row, int column) const {
    checkActive();
    if (row < 0 || row >= recordCount()) return {};
    if (row == m_current && isEditing() && m_buffer[size_t(column)]) {
        const QVariant& v = *m_buffer[size_t(column)];
        return v.metaType().id() == QMetaType::QByteArray ? v.toByteArray()
                                                          : common::toGbk(v.toString());
    }
    const RowPtr r = rowAt(row);
    if (!r || rowCellNull(r, column) || !isTextual(m_fields[size_t(column)].kind)) return {};
    const char* p = cellPtr(r, column);
    const quint64 h = getVarint(p);
    if (h & 1) return m_big.at(quint32(getVarint(p)));
    return QByteArray(p, qsizetype(h >> 1));
}

void DataSet::writeBlob(const QString& name, QIODevice& out) const {
    const QByteArray b = bytes(name);  // shares the stored buffer, no copy
    constexpr qsizetype chunk = 1 << 20;
    for (qsizetype off = 0; off < b.size(); off += chunk) {
        const qint64 n = qMin(chunk, b.size() - off);
        if (out.write(b.constData() + off, n) != n)
            throw DbError(QStringLiteral("写入文件失败: %1").arg(out.errorString()));
    }
}

// --- navigation -----------------------------------------------------------

void DataSet::doScrollTo(int row) {
    checkActive();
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

void DataSet::first() {
    doScrollTo(0);
    m_bof = true;
    m_eof = recordCount() == 0;
}

void DataSet::last() {
    doScrollTo(recordCount() - 1);
    m_eof = true;
    m_bof = recordCount() == 0;
}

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

void DataSet::prior() {
    if (m_current <= 0) {
        if (isEditing()) post();
        m_bof = true;
        return;
    }
    doScrollTo(m_current - 1);
    m_bof = m_eof = false;
}

void DataSet::moveTo(int row) {
    doScrollTo(row);
    m_bof = m_eof = recordCount() == 0;
}

// --- filter ---------------------------------------------------------------

std::vector<DataSet::Condition> DataSet::parseFilter(const QString& expression) const {
    const auto terms = parseFilterExpression(expression);
    if (!terms) throw DbError(QStringLiteral("%1: 无效的过滤条件 %2").arg(m_name, expression));
    std::vector<Condition> conds;
    for (const FilterTerm& t : *terms) conds.push_back({requireField(t.field), t.op, t.literal});
    return conds;
}

void DataSet::setFilter(const QString& expression) {
    if (!isActive()) {
        m_filterText = expression;  // parsed when the data set opens and its fields are known
        return;
    }
    std::vector<Condition> conds = parseFilter(expression);
    if (!m_filtered) {
        m_filterText = expression;
        m_conditions = std::move(conds);
        return;
    }
    // The pending edit belongs to a row of the old view.
    if (isEditing()) post();
    postDetails();
    m_filterText = expression;
    emit aboutToReset();
    m_conditions = std::move(conds);
    rebuildView();
    m_current = recordCount() > 0 ? 0 : -1;
    m_bof = true;
    m_eof = recordCount() == 0;
    emit wasReset();
    emit afterScroll();
}

void DataSet::setFiltered(bool on) {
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

bool DataSet::matchesFilter(RowPtr row) const {
    for (const Condition& c : m_conditions) {
        const QVariant v = decode(row, c.column);
        if (c.literal.isNull()) {
            const bool isNullValue = v.isNull();
            if ((c.op == u"=") != isNullValue) return false;
            continue;
        }
        if (v.isNull()) return false;
        const QVariant lit = coerce(m_fields[size_t(c.column)], c.literal);
        const QPartialOrdering ord = QVariant::compare(v, lit);
        int cmp = 0;
        if (ord == QPartialOrdering::Less)
            cmp = -1;
        else if (ord == QPartialOrdering::Greater)
            cmp = 1;
        else if (ord != QPartialOrdering::Equivalent)
            return false;
        const bool ok = (c.op == u"=" && cmp == 0) || (c.op == u"<>" && cmp != 0) ||
                        (c.op == u"<" && cmp < 0) || (c.op == u">" && cmp > 0) ||
                        (c.op == u"<=" && cmp <= 0) || (c.op == u">=" && cmp >= 0);
        if (!ok) return false;
    }
    return true;
}

// --- order ----------------------------------------------------------------

int DataSet::compareCells(RowPtr a, RowPtr b, int column) const {
    const bool an = !a || rowCellNull(a, column);
    const bool bn = !b || rowCellNull(b, column);
    if (an || bn) return an == bn ? 0 : (an ? -1 : 1);
    const char* pa = cellPtr(a, column);
    const char* pb = cellPtr(b, column);
    switch (m_fields[size_t(column)].kind) {
        case FieldKind::Integer:
        case FieldKind::Boolean: {
            const qint64 x = unzigzag(getVarint(pa));
            const qint64 y = unzigzag(getVarint(pb));
            return x < y ? -1 : (x > y ? 1 : 0);
        }
        case FieldKind::Float: {
            double x, y;
            std::memcpy(&x, pa, sizeof x);
            std::memcpy(&y, pb, sizeof y);
            return x < y ? -1 : (x > y ? 1 : 0);
        }
        case FieldKind::Text:
        case FieldKind::Blob: {
            const auto bytesOf = [this](const char* p) {
                const quint64 h = getVarint(p);
                if (h & 1) return QByteArrayView(m_big.at(quint32(getVarint(p))));
                return QByteArrayView(p, qsizetype(h >> 1));
            };
            const int c = bytesOf(pa).compare(bytesOf(pb));
            return c < 0 ? -1 : (c > 0 ? 1 : 0);
        }
        default: {
            const quint64 x = getVarint(pa);
            const quint64 y = getVarint(pb);
            return x < y ? -1 : (x > y ? 1 : 0);
        }
    }
}

int DataSet::compareRows(RowPtr a, RowPtr b) const {
    for (const SortKey& k : m_sortKeys) {
        const int c = compareCells(a, b, k.column);
        if (c != 0) return k.descending ? -c : c;
    }
    return 0;
}

void DataSet::sortBy(const std::vector<SortKey>& keys) {
    checkActive();
    if (isEditing()) post();
    postDetails();
    const RowPtr current = m_current >= 0 ? rowAt(m_current) : nullptr;
    emit aboutToReset();
    m_sortKeys = keys;
    if (m_sortKeys.empty()) {
        const int order = fieldIndex(m_localOrder);
        if (order >= 0) m_sortKeys.push_back({order, false});
    }
    sortRows();
    rebuildView();
    m_current = -1;
    for (int i = 0; i < recordCount(); ++i) {
        if (rowAt(i) == current) m_current = i;
    }
    if (m_current < 0 && recordCount() > 0) m_current = 0;
    emit wasReset();
    emit afterScroll();
}

// Stable sort of all rows by m_sortKeys. A single numeric or date key is
// extracted once per row so the sort never decodes rows in its comparisons.
void DataSet::sortRows() {
    if (m_sortKeys.empty() || m_rows.size() < 2) return;
    const SortKey k = m_sortKeys.front();
    const FieldKind kind = m_fields[size_t(k.column)].kind;
    const bool numeric =
        kind != FieldKind::Text && kind != FieldKind::Blob && kind != FieldKind::Float;
    if (m_sortKeys.size() != 1 || !numeric) {
        std::stable_sort(m_rows.begin(), m_rows.end(),
                         [this](RowPtr a, RowPtr b) { return compareRows(a, b) < 0; });
        return;
    }
    struct Entry {
        bool hasValue;  // NULL sorts before every value
        qint64 key;
        RowPtr row;
    };
    std::vector<Entry> entries;
    entries.reserve(m_rows.size());
    const bool isInt = kind == FieldKind::Integer || kind == FieldKind::Boolean;
    for (RowPtr r : m_rows) {
        if (!r || rowCellNull(r, k.column)) {
            entries.push_back({false, 0, r});
            continue;
        }
        const char* p = cellPtr(r, k.column);
        const quint64 raw = getVarint(p);
        entries.push_back({true, isInt ? unzigzag(raw) : qint64(raw), r});
    }
    const auto less = [desc = k.descending](const Entry& a, const Entry& b) {
        const auto ka = std::pair(a.hasValue, a.key);
        const auto kb = std::pair(b.hasValue, b.key);
        return desc ? kb < ka : ka < kb;
    };
    if (!std::is_sorted(entries.begin(), entries.end(), less))
        std::stable_sort(entries.begin(), entries.end(), less);
    for (size_t i = 0; i < entries.size(); ++i) m_rows[i] = entries[i].row;
}

// Moves the just-posted current row to where the order puts it.
void DataSet::placeCurrentInOrder() {
    if (m_sortKeys.empty() || m_current < 0) return;
    const size_t from = size_t(rowIndex(m_current));
    const RowPtr row = m_rows[from];
    m_rows.erase(m_rows.begin() + qsizetype(from));
    const auto it = std::upper_bound(m_rows.begin(), m_rows.end(), row,
                                     [this](RowPtr a, RowPtr b) { return compareRows(a, b) < 0; });
    const size_t to = size_t(it - m_rows.begin());
    m_rows.insert(it, row);
    if (to == from) return;
    // Report the move in visible positions.
    rebuildView();
    int visibleTo = int(to);
    if (m_filtered && !m_conditions.empty()) {
        visibleTo = int(std::find(m_view.begin(), m_view.end(), quint32(to)) - m_view.begin());
    }
    const int visibleFrom = m_current;
    emit aboutToMoveRow(visibleFrom, visibleTo);
    m_current = visibleTo;
    emit rowMoved(visibleFrom, visibleTo);
}

// --- editing --------------------------------------------------------------

void DataSet::setState(State s) {
    if (m_state == s) return;
    m_state = s;
    emit stateChanged(s);
}

void DataSet::edit() {
    checkActive();
    checkWritable();
    if (isEditing()) return;
    if (recordCount() == 0) {
        // Editing an empty data set inserts, as data-aware controls expect.
        append();
        return;
    }
    m_buffer.assign(size_t(fieldCount()), std::nullopt);
    setState(State::Edit);
}

void DataSet::startInsert(int visiblePos) {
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
    m_buffer.assign(size_t(fieldCount()), std::nullopt);
    m_bof = m_eof = false;
    setState(State::Insert);
    emit rowInserted(visiblePos);
    emit afterScroll();
}

void DataSet::append() {
    startInsert(recordCount());
}

void DataSet::insert() {
    startInsert(std::max(m_current, 0));
}

void DataSet::setValue(int column, const QVariant& value) {
    checkActive();
    if (column < 0 || column >= fieldCount())
        throw DbError(QStringLiteral("%1: 字段序号无效").arg(m_name));
    checkWritable();
    if (!isEditing()) edit();
    if (!isEditing()) return;  // the insert guard refused the row
    m_buffer[size_t(column)] = coerce(m_fields[size_t(column)], value);
    emit rowChanged(m_current);
}

void DataSet::setBlobFromFile(const QString& name, const QString& path) {
    setValue(name, QVariant::fromValue(BlobFile{path}));
}

bool DataSet::isModified(int column) const {
    return isEditing() && m_buffer[size_t(column)].has_value();
}

void DataSet::writeBack() {
    if (m_cachedUpdates) return;
    if (m_table.isEmpty() || m_keyName.isEmpty())
        throw DbError(QStringLiteral("%1: 没有关键字段，不能保存").arg(m_name));
    const int key = requireField(m_keyName);
    Params params;
    QStringList cols;
    QStringList values;
    for (int c = 0; c < fieldCount(); ++c) {
        if (!m_buffer[size_t(c)]) continue;
        if (m_state == State::Insert && c == key && m_buffer[size_t(c)]->isNull()) continue;
        const QString p = QStringLiteral("v%1").arg(c);
        cols << quoteIdentifier(m_fields[size_t(c)].name);
        values << u':' + p;
        params.insert(p, *m_buffer[size_t(c)]);
    }
    const QString table = quoteIdentifier(m_table);
    if (m_state == State::Insert) {
        if (m_pendingInsert && resolvePendingInsert()) return;
        const bool generatedKey = !m_buffer[size_t(key)] || m_buffer[size_t(key)]->isNull();
        // Outside a transaction, an insert whose reply is lost may have been
        // committed all the same. Note the largest key and the session, so
        // that the next save can find out (resolvePendingInsert).
        const bool guard = generatedKey && !m_conn.inTransaction();
        PendingInsert pending;
        if (guard) {
            pending.maxKeyBefore = m_conn.scalar(
                {QStringLiteral("SELECT MAX(%1) FROM %2").arg(quoteIdentifier(m_keyName), table),
                 {}});
            pending.sent = m_buffer;
        }
        Statement st(m_conn, QStringLiteral("INSERT INTO %1 (%2) VALUES (%3)")
                                 .arg(table, cols.join(u','), values.join(u',')));
        pending.sessionLock = m_conn.sessionLock();  // the session the insert goes to
        try {
            st.execute(params);
        } catch (const DbError& e) {
            if (guard && e.isConnectionLost() && st.executeSent())
                m_pendingInsert = std::move(pending);
            throw;
        }
        m_pendingInsert.reset();
        if (generatedKey) m_buffer[size_t(key)] = QVariant(qlonglong(st.insertId()));
        return;
    }
    if (cols.isEmpty()) return;
    QStringList sets;
    for (qsizetype i = 0; i < cols.size(); ++i) sets << cols[i] + u'=' + values[i];
    const QVariant keyValue = decode(m_rows[size_t(rowIndex(m_current))], key);
    params.insert(QStringLiteral("osvika_key"), keyValue);
    QString where = quoteIdentifier(m_keyName) + QStringLiteral(" = :osvika_key");
    if (!m_writeCondition.isEmpty()) where += QStringLiteral(" AND (%1)").arg(m_writeCondition);
    Statement st(m_conn,
                 QStringLiteral("UPDATE %1 SET %2 WHERE %3").arg(table, sets.join(u','), where));
    st.execute(params);
    if (st.affectedRows() > 0) return;
    if (!m_writeCondition.isEmpty()) refuseWrite(keyValue);
    throw DbError(QStringLiteral("记录已被其他用户删除，无法保存。"));
}

// After an insert whose reply was lost, before it is sent again: first the
// lost session must have ended, so that the insert's outcome is final. The
// session's own named lock tells whether it still lives (running the insert,
// or idle on a dead network, or with the insert still unread); if so it is
// killed and waited for. After a server restart the lock is gone with it.
// Then a row with a key above the largest key before the insert and with the
// values sent is looked for. Found: that row is taken as this insert, and
// what was typed since is written to it. Not found: returns false and the
// insert is repeated. So a save after a lost connection neither loses nor
// doubles the record.
bool DataSet::resolvePendingInsert() {
    PendingInsert& p = *m_pendingInsert;
    const int key = requireField(m_keyName);
    const QString table = quoteIdentifier(m_table);
    const QString keyColumn = quoteIdentifier(m_keyName);
    if (!p.foundKey.isValid()) {
        const Query running{QStringLiteral("SELECT IS_USED_LOCK(:lock)"),
                            {{QStringLiteral("lock"), p.sessionLock}}};
        QElapsedTimer waited;
        waited.start();
        bool killed = false;
        for (;;) {
            QVariant session;
            try {
                if (!p.sessionLock.isEmpty()) session = m_conn.scalar(running);
            } catch (const DbError& e) {
                // A server that cannot tell (no user locks): look for the row all the same.
                if (e.isConnectionLost()) throw;
            }
            if (session.isNull()) break;
            if (!killed) {
                try {
                    m_conn.execute(
                        {QStringLiteral("KILL CONNECTION :id"), {{QStringLiteral("id"), session}}});
                } catch (const DbError& e) {
                    if (e.code() != 1094) throw;  // unknown thread: it has just ended
                }
                killed = true;
            }
            if (waited.hasExpired(kPendingInsertWaitMs))
                throw DbError(QStringLiteral("上次保存的结果尚不能确定，请稍后再保存。"));
            QThread::msleep(50);
        }
        Params params{{QStringLiteral("osvika_max"), p.maxKeyBefore}};
        const QString arrived = arrivedCondition(params);
        const QVariant found = m_conn.scalar(
            {QStringLiteral("SELECT t.%1 FROM %2 AS t WHERE (:osvika_max IS NULL OR t.%1 > "
                            ":osvika_max)%3 ORDER BY t.%1 LIMIT 1")
                 .arg(keyColumn, table, arrived),
             params});
        if (found.isNull()) {
            m_pendingInsert.reset();
            return false;
        }
        p.foundKey = found;
    }
    QStringList sets;
    Params params{{QStringLiteral("osvika_key"), p.foundKey}};
    for (int c = 0; c < fieldCount(); ++c) {
        const auto& now = m_buffer[size_t(c)];
        if (c == key || !now || (p.sent[size_t(c)] && *p.sent[size_t(c)] == *now)) continue;
        const QString name = QStringLiteral("v%1").arg(c);
        sets << quoteIdentifier(m_fields[size_t(c)].name) + QStringLiteral(" = :") + name;
        params.insert(name, *now);
    }
    if (!sets.isEmpty())
        m_conn.execute({QStringLiteral("UPDATE %1 SET %2 WHERE %3 = :osvika_key")
                            .arg(table, sets.join(u','), keyColumn),
                        params});
    m_buffer[size_t(key)] = QVariant(p.foundKey.toLongLong());
    m_pendingInsert.reset();
    return true;
}

// " AND ..." matching a row that holds the values of the lost insert, as the
// server stores them (dates to the second, BLOBs by length and hash).
QString DataSet::arrivedCondition(Params& params) const {
    const PendingInsert& p = *m_pendingInsert;
    QString where;
    for (int c = 0; c < fieldCount(); ++c) {
        const auto& sent = p.sent[size_t(c)];
        if (!sent || m_fields[size_t(c)].name.compare(m_keyName, Qt::CaseInsensitive) == 0)
            continue;
        const QString col = QStringLiteral("t.") + quoteIdentifier(m_fields[size_t(c)].name);
        const QString ph = QStringLiteral("a%1").arg(c);
        if (sent->isNull()) {
            where += QStringLiteral(" AND %1 IS NULL").arg(col);
            continue;
        }
        switch (m_fields[size_t(c)].kind) {
            case FieldKind::DateTime:
                where += QStringLiteral(" AND ABS(TIMESTAMPDIFF(MICROSECOND, %1, :%2)) < 1000000")
                             .arg(col, ph);
                params.insert(ph, *sent);
                break;
            case FieldKind::Date:
                where += QStringLiteral(" AND %1 <=> DATE(:%2)").arg(col, ph);
                params.insert(ph, *sent);
                break;
            case FieldKind::Time:
                where += QStringLiteral(" AND %1 <=> TIME(:%2)").arg(col, ph);
                params.insert(ph, *sent);
                break;
            case FieldKind::Float:
                where += QStringLiteral(" AND ABS(%1 - :%2) <= 0.00001 * GREATEST(1, ABS(:%2))")
                             .arg(col, ph);
                params.insert(ph, *sent);
                break;
            case FieldKind::Blob: {
                QCryptographicHash hash(QCryptographicHash::Sha256);
                qint64 size = 0;
                if (sent->metaType() == QMetaType::fromType<BlobFile>()) {
                    QFile f(sent->value<BlobFile>().path);
                    if (f.open(QIODevice::ReadOnly)) {
                        hash.addData(&f);
                        size = f.size();
                    }
                } else {
                    const QByteArray b = sent->toByteArray();
                    hash.addData(b);
                    size = b.size();
                }
                where +=
                    QStringLiteral(" AND LENGTH(%1) = :%2l AND SHA2(%1, 256) = :%2h").arg(col, ph);
                params.insert(ph + u'l', size);
                params.insert(ph + u'h', QString::fromLatin1(hash.result().toHex()));
                break;
            }
            default:
                where += QStringLiteral(" AND %1 <=> :%2").arg(col, ph);
                params.insert(ph, *sent);
                break;
        }
    }
    return where;
}

void DataSet::refuseWrite(const QVariant& key) {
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
    bool same = st.fields().size() == m_fields.size();
    for (size_t i = 0; same && i < m_fields.size(); ++i)
        same = st.fields()[i].name == m_fields[i].name && st.fields()[i].kind == m_fields[i].kind;
    std::string scratch;
    const RowPtr fresh = same && st.fetch() ? encodeFetched(st, scratch) : nullptr;
    while (st.fetch()) {
    }
    if (!fresh) {
        dropCurrentRow();
        return;
    }
    const size_t idx = size_t(rowIndex(m_current));
    releaseBig(m_rows[idx]);
    m_rows[idx] = fresh;
    if (m_filtered && !m_conditions.empty() && !matchesFilter(fresh)) {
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
    releaseBig(r);
    m_rows.erase(m_rows.begin() + qsizetype(rowIndex(row)));
    rebuildView();
    m_current = std::min(row, recordCount() - 1);
    m_bof = m_eof = recordCount() == 0;
    emit rowRemoved(row);
    emit afterScroll();
}

void DataSet::post() {
    checkActive();
    if (!isEditing()) return;
    writeBack();
    const size_t idx = size_t(rowIndex(m_current));
    const RowPtr old = m_rows[idx];
    m_rows[idx] = encodeRow(old, true);
    m_buffer.clear();
    setState(State::Browse);
    emit rowChanged(m_current);
    if (m_filtered && !m_conditions.empty() && !matchesFilter(m_rows[idx]))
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
    rebuildView();
    m_current = std::min(row, recordCount() - 1);
    m_bof = m_eof = recordCount() == 0;
    emit rowRemoved(row);
    emit afterScroll();
}

DataSet::RowPtr DataSet::encodeRow(RowPtr base, bool freeOldBig) {
    std::string row(size_t(m_nullBytes), '\0');
    std::vector<quint32> kept;
    for (int c = 0; c < fieldCount(); ++c) {
        const auto& pending = m_buffer[size_t(c)];
        const Field& f = m_fields[size_t(c)];
        if (!pending) {
            if (!base || rowCellNull(base, c)) {
                row[size_t(c / 8)] = char(row[size_t(c / 8)] | (1 << (c % 8)));
                continue;
            }
            const char* p = cellPtr(base, c);
            const char* start = p;
            if (f.kind == FieldKind::Float)
                p += sizeof(double);
            else if (isTextual(f.kind)) {
                const quint64 h = getVarint(p);
                if (h & 1)
                    kept.push_back(quint32(getVarint(p)));
                else
                    p += h >> 1;
            } else {
                getVarint(p);
            }
            row.append(start, size_t(p - start));
            continue;
        }
        const QVariant& v = *pending;
        if (v.isNull()) {
            row[size_t(c / 8)] = char(row[size_t(c / 8)] | (1 << (c % 8)));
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
                    bytes = common::toGbk(v.toString());
                }
                if (bytes.size() <= kInlineLimit) {
                    putVarint(row, quint64(bytes.size()) << 1);
                    row.append(bytes.constData(), size_t(bytes.size()));
                } else {
                    const quint32 id = m_nextBig++;
                    putVarint(row, (quint64(bytes.size()) << 1) | 1);
                    putVarint(row, id);
                    m_big.emplace(id, std::move(bytes));
                }
                break;
            }
        }
    }
    if (freeOldBig && base) {
        for (int c = 0; c < fieldCount(); ++c) {
            if (!isTextual(m_fields[size_t(c)].kind) || rowCellNull(base, c)) continue;
            const char* p = cellPtr(base, c);
            const quint64 h = getVarint(p);
            if (!(h & 1)) continue;
            const quint32 id = quint32(getVarint(p));
            if (std::find(kept.begin(), kept.end(), id) == kept.end()) m_big.erase(id);
        }
    }
    char* p = m_arena->alloc(row.size());
    std::memcpy(p, row.data(), row.size());
    return p;
}

void DataSet::releaseBig(RowPtr row) {
    if (!row) return;
    for (int c = 0; c < fieldCount(); ++c) {
        if (!isTextual(m_fields[size_t(c)].kind) || rowCellNull(row, c)) continue;
        const char* p = cellPtr(row, c);
        const quint64 h = getVarint(p);
        if (h & 1) m_big.erase(quint32(getVarint(p)));
    }
}

void DataSet::cancel() {
    if (!isEditing()) return;
    const int row = m_current;
    if (m_state == State::Insert) {
        postDetails();
        m_pendingInsert.reset();
        emit aboutToRemoveRow(row);
        m_rows.erase(m_rows.begin() + qsizetype(rowIndex(row)));
        rebuildView();
        m_buffer.clear();
        setState(State::Browse);
        m_current = std::min(row, recordCount() - 1);
        m_bof = m_eof = recordCount() == 0;
        emit rowRemoved(row);
        emit afterScroll();
        return;
    }
    m_buffer.clear();
    setState(State::Browse);
    emit rowChanged(row);
}

void DataSet::remove() {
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
        const QVariant key = decode(rowAt(m_current), requireField(m_keyName));
        QString where = quoteIdentifier(m_keyName) + QStringLiteral(" = :osvika_key");
        if (!m_writeCondition.isEmpty()) where += QStringLiteral(" AND (%1)").arg(m_writeCondition);
        Statement st(
            m_conn, QStringLiteral("DELETE FROM %1 WHERE %2").arg(quoteIdentifier(m_table), where));
        st.execute({{QStringLiteral("osvika_key"), key}});
        if (st.affectedRows() == 0 && !m_writeCondition.isEmpty()) refuseWrite(key);
    }
    dropCurrentRow();
}

}  // namespace osvika::db
