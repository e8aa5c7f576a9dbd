/*
 * Shows a data set to Qt's item views as a table whose columns are GridColumn settings, each tied
 * by name to a field. Signals of the data set come in pairs around each change and become the
 * matching begin and end calls of the model, so views follow inserts, removals, moves and
 * reorders. Reading a cell goes through a cache of formatted text keyed by row and column, which
 * must be emptied whenever row numbers or values shift. Writing goes the other way: the typed text
 * is checked, the data set is moved to the row, then the value is set.
 */
#include "widgets/grid/DataSetModel.h"

#include "common/Formats.h"
#include "db/DataSet.h"
#include "db/DbError.h"
#include "widgets/ErrorDisplay.h"

namespace osvika::widgets {

namespace {
// Enough for many screens of a wide grid; cleared whole when it fills.
constexpr qsizetype kCacheLimit = 64 * 1024;

bool isTimeKind(db::FieldKind k) {
    return k == db::FieldKind::DateTime || k == db::FieldKind::Date || k == db::FieldKind::Time;
}

// What a typed text must be for a field that holds no text; empty when
// the text fits (an empty text is NULL and always fits).
QString refusalOf(db::FieldKind kind, const QString& typed) {
    const QString t = typed.trimmed();
    // Emptiness is judged before trimming, so spaces alone typed into an integer field reach the
    // number check and are refused, while a really empty text passes.
    if (typed.isEmpty()) return {};
    bool ok = true;
    switch (kind) {
        case db::FieldKind::Integer:
            // The whole text must be a decimal integer in range: "12" passes, "12.0" and "1,000"
            // do not.
            t.toLongLong(&ok);
            return ok ? QString() : QStringLiteral("整数");
        case db::FieldKind::Float:
            t.toDouble(&ok);
            return ok ? QString() : QStringLiteral("数值");
        case db::FieldKind::Boolean:
            ok = t.compare(u"true", Qt::CaseInsensitive) == 0 ||
                 t.compare(u"false", Qt::CaseInsensitive) == 0 || t == u"1" || t == u"0";
            return ok ? QString() : QStringLiteral("逻辑值");
        case db::FieldKind::DateTime:
        case db::FieldKind::Date:
        case db::FieldKind::Time:
            return common::parseTypedDateTime(t).isValid() ? QString() : QStringLiteral("日期");
        case db::FieldKind::Text:
        case db::FieldKind::Blob:
            break;
    }
    return {};
}
}  // namespace

// Turns a display format whose months are m and minutes n, in either case, into Qt's letters,
// where months are M and minutes m. "YYYY-MM-DD hh:nn" becomes "yyyy-MM-dd hh:mm". Each pass of
// the loop consumes one run of a format letter or one other character.
QString qtDateTimeFormat(const QString& f) {
    QString out;
    for (qsizetype i = 0; i < f.size();) {
        const auto run = [&](QChar c) {
            qsizetype n = 0;
            while (i + n < f.size() && f[i + n].toLower() == c) ++n;
            return n;
        };
        const QChar c = f[i].toLower();
        qsizetype n = 1;
        if (c == u'y') {
            n = run(c);
            // Qt knows only two and four digit years, so a run of one or two gives yy and a longer
            // one yyyy.
            out += n >= 3 ? QStringLiteral("yyyy") : QStringLiteral("yy");
        } else if (c == u'm') {
            n = run(c);
            // An m means month wherever it stands, even straight after the hours; minutes come
            // from n alone.
            out += QString(n, u'M');
        } else if (c == u'd' || c == u'h' || c == u's') {
            n = run(c);
            out += QString(n, c);
        } else if (c == u'n') {
            n = run(c);
            out += QString(n, u'm');
        } else if (c.isLetter()) {
            // Letters with no meaning here are quoted, since Qt would read some of them as fields,
            // such as z for milliseconds or t for the time zone.
            out += u'\'' + QString(f[i]) + u'\'';
        } else {
            out += f[i];
        }
        i += n;
    }
    return out;
}

DataSetModel::DataSetModel(QObject* parent) : QAbstractTableModel(parent) {}

void DataSetModel::setDataSet(db::DataSet* ds) {
    beginResetModel();
    // Without this the previous data set would go on driving begin and end calls on a model that
    // no longer shows it.
    if (m_ds) disconnect(m_ds, nullptr, this, nullptr);
    m_ds = ds;
    if (m_ds) {
        // While the data set changes its rows, a view's current row may follow
        // them (a removed current row, a reset); it must not move the data set.
        connect(m_ds, &db::DataSet::aboutToReset, this, [this] {
            m_changing = true;
            beginResetModel();
        });
        connect(m_ds, &db::DataSet::wasReset, this, [this] {
            // Fields may sit at other positions after a reset. Both the positions and the cached
            // texts must be renewed before endResetModel, because views read cells again from
            // within that call.
            resolveFields();
            invalidate();
            endResetModel();
            // Cleared after the end call, not before: views adjust their current row while that
            // call runs, and the flag must still be up then.
            m_changing = false;
        });
        connect(m_ds, &db::DataSet::aboutToInsertRow, this, [this](int r) {
            // Cache keys hold row numbers, and every row from r on is about to get a new one.
            invalidate();
            m_changing = true;
            beginInsertRows({}, r, r);
        });
        connect(m_ds, &db::DataSet::rowInserted, this, [this](int) {
            endInsertRows();
            m_changing = false;
        });
        // Rows of an open still arriving: the view grows, nothing else moves.
        connect(m_ds, &db::DataSet::aboutToAppendRows, this, [this](int first, int last) {
            // The cache is kept here: earlier rows keep their numbers, and displayText stores
            // nothing for a row beyond rowCount.
            m_changing = true;
            beginInsertRows({}, first, last);
        });
        connect(m_ds, &db::DataSet::rowsAppended, this, [this](int, int) {
            endInsertRows();
            m_changing = false;
        });
        connect(m_ds, &db::DataSet::aboutToRemoveRow, this, [this](int r) {
            invalidate();
            m_changing = true;
            beginRemoveRows({}, r, r);
        });
        connect(m_ds, &db::DataSet::rowRemoved, this, [this](int) {
            endRemoveRows();
            m_changing = false;
        });
        connect(m_ds, &db::DataSet::aboutToMoveRow, this, [this](int from, int to) {
            invalidate();
            m_changing = true;
            // Qt counts the destination in the rows as they stand before the move, so a move down
            // needs one more: from 2 to 5 passes 6, while from 5 to 2 passes 2. beginMoveRows
            // returns false for a move it rejects, and m_moving keeps that answer so that
            // endMoveRows is called only after a begun move.
            m_moving = from != to && beginMoveRows({}, from, from, {}, to > from ? to + 1 : to);
        });
        connect(m_ds, &db::DataSet::rowMoved, this, [this](int, int) {
            if (m_moving) endMoveRows();
            m_moving = false;
            m_changing = false;
        });
        connect(m_ds, &db::DataSet::aboutToReorder, this, [this] {
            m_changing = true;
            // This must go out before the list is taken, as views may create persistent indexes in
            // answer to it, and those have to be moved too.
            emit layoutAboutToBeChanged({}, VerticalSortHint);
            m_reordered = persistentIndexList();
            // Row ids are noted while the row numbers still mean the old order; afterwards they
            // are the one way back to the same records.
            m_reorderedIds.clear();
            m_reorderedIds.reserve(size_t(m_reordered.size()));
            for (const QModelIndex& i : std::as_const(m_reordered))
                m_reorderedIds.push_back(m_ds->rowId(i.row()));
        });
        connect(m_ds, &db::DataSet::reordered, this, [this] { followReorder(); });
        connect(m_ds, &db::DataSet::rowChanged, this, [this](int r) {
            invalidate();
            // A row outside the present range is not announced, as no valid index could be made
            // for it.
            if (r >= 0 && r < rowCount())
                emit dataChanged(index(r, 0), index(r, columnCount() - 1));
        });
    }
    resolveFields();
    invalidate();
    endResetModel();
}

// The views keep their current row, selection and the heights of their
// rows on the same records: only the indexes they hold move, found in one
// pass over the rows.
void DataSetModel::followReorder() {
    invalidate();
    // The positions answer m_reorderedIds entry by entry, so rows[i] belongs to m_reordered[i]. An
    // index at row 3, column 2 whose record now stands first becomes row 0, column 2; a negative
    // position makes it invalid.
    const std::vector<int> rows = m_ds->positionsOf(m_reorderedIds);
    QModelIndexList to;
    to.reserve(m_reordered.size());
    for (qsizetype i = 0; i < m_reordered.size(); ++i) {
        const int r = rows[size_t(i)];
        to.push_back(r < 0 ? QModelIndex() : index(r, m_reordered[i].column()));
    }
    changePersistentIndexList(m_reordered, to);
    m_reordered.clear();
    m_reorderedIds.clear();
    // Sent after the persistent indexes are changed, since views look up their current row and
    // selection again on this signal.
    emit layoutChanged({}, VerticalSortHint);
    m_changing = false;
}

void DataSetModel::setColumns(std::vector<GridColumn> columns) {
    beginResetModel();
    m_columns = std::move(columns);
    // Rules, translated formats and field positions run parallel to m_columns and are rebuilt with
    // it. Column colour rules are dropped here, so they have to be set after the columns.
    m_columnRules.assign(m_columns.size(), {});
    m_qtFormats.clear();
    for (const GridColumn& c : m_columns) m_qtFormats.push_back(qtDateTimeFormat(c.displayFormat));
    resolveFields();
    invalidate();
    endResetModel();
}

int DataSetModel::fieldIndexOf(const QString& name) const {
    // Nothing is remembered while the data set is inactive; otherwise a name asked for too early
    // would stay unknown until the next resolveFields.
    if (!m_ds || !m_ds->isActive()) return -1;
    if (const auto it = m_namedFields.constFind(name); it != m_namedFields.cend()) return *it;
    return *m_namedFields.insert(name, m_ds->fieldIndex(name));
}

void DataSetModel::resolveFields() {
    m_namedFields.clear();
    // With no active data set every column stays at -1, which makes its cells read as empty and
    // refuse edits.
    m_fieldIndex.assign(m_columns.size(), -1);
    if (!m_ds || !m_ds->isActive()) return;
    for (size_t i = 0; i < m_columns.size(); ++i)
        m_fieldIndex[i] = m_ds->fieldIndex(m_columns[i].field);
}

int DataSetModel::fieldOf(int column) const {
    return column >= 0 && size_t(column) < m_fieldIndex.size() ? m_fieldIndex[size_t(column)] : -1;
}

void DataSetModel::setReadOnly(bool on) {
    m_readOnly = on;
}

void DataSetModel::setRowColorRule(ColorRule rule) {
    m_rowRule = std::move(rule);
    if (rowCount() > 0)
        emit dataChanged(index(0, 0), index(rowCount() - 1, columnCount() - 1),
                         {Qt::BackgroundRole});
}

// The column must already exist: the index is not checked. No repaint is announced either, unlike
// with the row rule.
void DataSetModel::setColumnColorRule(int column, ColorRule rule) {
    m_columnRules[size_t(column)] = std::move(rule);
}

void DataSetModel::setSortMarkers(std::vector<std::pair<int, bool>> markers) {
    m_sortMarkers = std::move(markers);
    emit headerDataChanged(Qt::Horizontal, 0, columnCount() - 1);
}

int DataSetModel::rowCount(const QModelIndex& parent) const {
    // A table has no rows below a cell, so a valid parent gives 0.
    if (parent.isValid() || !m_ds || !m_ds->isActive()) return 0;
    return m_ds->recordCount();
}

int DataSetModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : int(m_columns.size());
}

QString DataSetModel::displayText(int row, int column) const {
    if (fieldOf(column) < 0 || row < 0 || row >= rowCount()) return {};
    // The column takes the low 16 bits and the row the bits above: row 2, column 3 gives 2 * 65536
    // + 3 = 131075. Column numbers must stay below 65536 for keys to be unique.
    const quint64 key = quint64(row) << 16 | quint64(column);
    if (const auto it = m_cache.constFind(key); it != m_cache.cend()) return *it;
    QString text = formatCell(row, column);
    // Emptied before the insert, so the cache never holds more than kCacheLimit texts.
    if (m_cache.size() >= kCacheLimit) m_cache.clear();
    m_cache.insert(key, text);
    return text;
}

QString DataSetModel::formatCell(int row, int column) const {
    const int f = fieldOf(column);
    if (f < 0 || row < 0 || row >= rowCount()) return {};
    const QVariant v = m_ds->value(row, f);
    if (v.isNull()) return {};
    const db::FieldKind kind = m_ds->field(f).kind;
    if (!isTimeKind(kind)) return v.toString();
    return formatTime(column, v.toDateTime());
}

QString DataSetModel::formatTime(int column, const QDateTime& dt) const {
    const QString& fmt = m_qtFormats[size_t(column)];
    // The column's own format wins over the field's kind; the kind decides only when that format
    // is empty.
    if (!fmt.isEmpty()) return dt.toString(fmt);
    const db::FieldKind kind = m_ds->field(fieldOf(column)).kind;
    if (kind == db::FieldKind::Date) return common::dateText(dt.date());
    if (kind == db::FieldKind::Time) return common::timeText(dt.time());
    return common::dateTimeText(dt);
}

QVariant DataSetModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid()) return {};
    const int row = index.row();
    const int col = index.column();
    const GridColumn& c = m_columns[size_t(col)];
    switch (role) {
        case Qt::DisplayRole:
            // A check box column gives no text, so its state is not also written out beside the
            // box.
            return c.checkBox ? QVariant() : QVariant(displayText(row, col));
        case Qt::EditRole: {
            const int f = fieldOf(col);
            if (f < 0) return {};
            const QVariant v = m_ds->value(row, f);
            if (v.isNull()) return QString();
            // The editor gets the full date and time even when the column's format shows less, so
            // opening and committing a shortened cell does not start from the cut text.
            if (isTimeKind(m_ds->field(f).kind)) return common::dateTimeText(v.toDateTime());
            return v.toString();
        }
        case Qt::CheckStateRole: {
            if (!c.checkBox) return {};
            const int f = fieldOf(col);
            // A null value, like a column without a field, shows as unchecked.
            return f >= 0 && m_ds->value(row, f).toBool() ? Qt::Checked : Qt::Unchecked;
        }
        case Qt::TextAlignmentRole:
            return QVariant::fromValue(c.alignment);
        case Qt::BackgroundRole: {
            // The column's rule is asked first. When it gives no colour the row rule has its turn,
            // and with neither the view paints its usual background.
            if (const ColorRule& r = m_columnRules[size_t(col)]) {
                if (const auto color = r(row, col)) return *color;
            }
            if (m_rowRule) {
                if (const auto color = m_rowRule(row, col)) return *color;
            }
            return {};
        }
        default:
            return {};
    }
}

bool DataSetModel::setData(const QModelIndex& index, const QVariant& value, int role) {
    if (!index.isValid() || !m_ds || (role != Qt::EditRole && role != Qt::CheckStateRole))
        return false;
    const int f = fieldOf(index.column());
    // Text cells carry the editable flag and check boxes the checkable one, so either lets the
    // write through. A read-only grid, column or data set sets neither.
    if (f < 0 || !(flags(index) & (Qt::ItemIsEditable | Qt::ItemIsUserCheckable))) return false;
    // An error here (a value the column cannot take, a failed post while
    // moving) is shown; what the user typed in other cells stays. A value
    // the field cannot take is named by the column's title, as the user
    // reads it, and changes nothing.
    return guarded([&] {
        QVariant stored = value;
        if (role == Qt::EditRole && value.metaType().id() == QMetaType::QString) {
            const QString typed = value.toString();
            const db::FieldKind kind = m_ds->field(f).kind;
            // Checked before the data set is moved, so a refused text leaves the current row where
            // it was.
            if (const QString wanted = refusalOf(kind, typed); !wanted.isEmpty()) {
                QString text =
                    QStringLiteral("“%1”不是有效的%2（%3）")
                        .arg(typed, wanted, m_columns[size_t(index.column())].title.trimmed());
                if (isTimeKind(kind)) text += QStringLiteral("，请输入 ") + common::typedDateForms;
                throw db::DbError(text);
            }
            // A date typed the short way the cell shows it is stored as the
            // date it names.
            if (isTimeKind(kind) && !typed.trimmed().isEmpty())
                stored = common::parseTypedDateTime(typed);
        }
        // setValue writes into the data set's current row, so the move has to come first. If the
        // move throws, the value is not written.
        if (m_ds->recNo() != index.row()) m_ds->moveTo(index.row());
        if (role == Qt::CheckStateRole) {
            // Anything but Qt::Checked, a partial check included, stores false.
            m_ds->setValue(f, value.toInt() == Qt::Checked);
        } else {
            m_ds->setValue(f, stored);
        }
    });
}

Qt::ItemFlags DataSetModel::flags(const QModelIndex& index) const {
    if (!index.isValid()) return Qt::NoItemFlags;
    Qt::ItemFlags f = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
    const GridColumn& c = m_columns[size_t(index.column())];
    const bool writable =
        !m_readOnly && !c.readOnly && fieldOf(index.column()) >= 0 && !(m_ds && m_ds->isReadOnly());
    if (c.checkBox) {
        if (writable) f |= Qt::ItemIsUserCheckable;
    } else if (writable) {
        // A check box column never becomes editable, so no text editor opens over the box.
        f |= Qt::ItemIsEditable;
    }
    return f;
}

QVariant DataSetModel::headerData(int section, Qt::Orientation orientation, int role) const {
    // With the indicator on, the vertical header shows a mark at the data set's current record and
    // an empty text elsewhere, in place of Qt's row numbers.
    if (orientation == Qt::Vertical && m_indicator) {
        if (role == Qt::DisplayRole)
            return m_ds && m_ds->isActive() && m_ds->recNo() == section ? QStringLiteral("▶")
                                                                        : QString();
        if (role == Qt::TextAlignmentRole)
            return QVariant::fromValue(Qt::Alignment(Qt::AlignCenter));
        return {};
    }
    if (orientation != Qt::Horizontal || section < 0 || size_t(section) >= m_columns.size()) {
        return QAbstractTableModel::headerData(section, orientation, role);
    }
    const GridColumn& c = m_columns[size_t(section)];
    switch (role) {
        case Qt::DisplayRole: {
            QString title = c.title;
            for (size_t i = 0; i < m_sortMarkers.size(); ++i) {
                if (m_sortMarkers[i].first != section) continue;
                title += m_sortMarkers[i].second ? QStringLiteral(" ▼") : QStringLiteral(" ▲");
                // The number tells the rank of the key when there are several. Sorting by column 3
                // ascending, then column 1 descending, ends their titles in " ▲1" and " ▼2"; a
                // single key gets the arrow alone.
                if (m_sortMarkers.size() > 1) title += QString::number(i + 1);
            }
            return title;
        }
        case Qt::ToolTipRole:
            return c.hint.isEmpty() ? QVariant() : QVariant(c.hint);
        case Qt::TextAlignmentRole:
            return QVariant::fromValue(Qt::Alignment(Qt::AlignCenter));
        default:
            return {};
    }
}

}  // namespace osvika::widgets
