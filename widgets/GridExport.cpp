#include "widgets/GridExport.h"

#include <QHeaderView>
#include <algorithm>
#include <memory>
#include <optional>
#include <vector>

#include "db/DataSet.h"
#include "widgets/grid/DataGrid.h"

namespace osvika::widgets {

namespace {

// A column that no field types: the model's text, or "√" for a ticked box.
QString modelText(const QAbstractItemModel& model, int row, int column) {
    const QModelIndex i = model.index(row, column);
    QString t = model.data(i, Qt::DisplayRole).toString();
    if (t.isEmpty()) {
        const QVariant check = model.data(i, Qt::CheckStateRole);
        if (check.isValid() && check.toInt() == Qt::Checked) t = QStringLiteral("√");
    }
    return t;
}

// The cells of one stored row, found in one pass over it and kept while
// the columns of that row are read (an export reads row by row).
class RowCells {
public:
    explicit RowCells(const db::DataSet& ds) : m_ds(ds), m_layout(ds.rows().fields()) {
        m_cells.resize(m_layout.size());
        // Opened anew (or closed) while the table is read: its rows may
        // have another layout than the columns were made for.
        QObject::connect(&ds, &db::DataSet::aboutToReset, &m_watch, [this] {
            m_row = -1;
            m_stored = nullptr;
            m_reset = true;
        });
    }
    // Where the cells of `row` start, or nullptr for a row to read through
    // the data set (the one being edited, or any once the data set has
    // other fields). Checked against the data set on every call, so a row
    // that changed is found again.
    const char* const* of(int row) {
        if (m_reset && !sameLayout()) return nullptr;
        m_reset = false;
        const std::optional<db::RowStore::Row> stored = m_ds.storedRow(row);
        if (!stored) return nullptr;
        if (row != m_row || *stored != m_stored) {
            m_ds.rows().cellStarts(*stored, m_cells.data());
            m_row = row;
            m_stored = *stored;
        }
        return m_cells.data();
    }

private:
    bool sameLayout() const {
        const std::vector<db::Field>& now = m_ds.rows().fields();
        return std::equal(now.begin(), now.end(), m_layout.begin(), m_layout.end(),
                          [](const db::Field& a, const db::Field& b) { return a.kind == b.kind; });
    }

    const db::DataSet& m_ds;
    const std::vector<db::Field> m_layout;
    std::vector<const char*> m_cells;
    int m_row = -1;
    db::RowStore::Row m_stored = nullptr;
    bool m_reset = false;
    QObject m_watch;  // ends the connection with this object
};

}  // namespace

exports::Table exportTable(const DataGrid& grid) {
    using Kind = exports::Table::Kind;
    const QHeaderView* h = grid.horizontalHeader();
    const DataSetModel* model = grid.dataModel();
    const db::DataSet* ds = model->dataSet();
    exports::Table table;
    table.rows = model->rowCount();
    const auto cells = ds ? std::make_shared<RowCells>(*ds) : nullptr;
    for (int v = 0; v < h->count(); ++v) {
        const int logical = h->logicalIndex(v);
        if (h->isSectionHidden(logical)) continue;
        exports::Table::Column c;
        c.title = model->headerData(logical, Qt::Horizontal, Qt::DisplayRole).toString();
        const int f = model->fieldOf(logical);
        if (ds && f >= 0 && !model->columns()[size_t(logical)].checkBox) {
            const db::FieldKind kind = ds->field(f).kind;
            c.text = [model, logical](int row) { return model->formatCell(row, logical); };
            // A text field shows its stored text as it is.
            if (kind == db::FieldKind::Text) {
                c.gbk = [ds, f, cells,
                         held = std::make_shared<QByteArray>()](int row) -> QByteArrayView {
                    if (const char* const* at = cells->of(row)) return ds->rows().textAt(at[f]);
                    *held = ds->rawBytes(row, f);
                    return *held;
                };
            }
            const auto value = [ds, f](int row) { return ds->value(row, f); };
            if (kind == db::FieldKind::Integer) {
                c.kind = Kind::Number;
                c.value = value;
                c.text = [model, cells, logical, f](int row) {
                    const char* const* at = cells->of(row);
                    if (!at) return model->formatCell(row, logical);
                    return at[f] ? QString::number(db::RowStore::integerAt(at[f])) : QString();
                };
                c.typed = [cells, f](int row) -> std::optional<exports::Cell> {
                    using Type = exports::Cell::Type;
                    const char* const* at = cells->of(row);
                    if (!at) return std::nullopt;
                    if (!at[f]) return exports::Cell{};
                    const qint64 n = db::RowStore::integerAt(at[f]);
                    // Its text, all digits, is the number's below 10^15.
                    constexpr qint64 kExact = 1'000'000'000'000'000;
                    if (n > -kExact && n < kExact)
                        return exports::Cell{Type::Number, double(n), {}, 0};
                    return exports::Cell{Type::Text, 0, QString::number(n), 0};
                };
            } else if (kind == db::FieldKind::Float) {
                c.kind = Kind::Number;
                c.value = value;
            } else if (kind == db::FieldKind::DateTime || kind == db::FieldKind::Date) {
                // The fields without the local-time conversion: the same
                // text and serial day, at a fraction of the cost per row.
                c.kind = Kind::Date;
                const auto wallClock = [ds, cells, f](int row) {
                    const char* const* at = cells->of(row);
                    if (!at) return ds->wallClock(row, f);
                    return at[f] ? db::RowStore::wallClockAt(at[f]) : QDateTime();
                };
                c.text = [model, wallClock, logical](int row) {
                    const QDateTime dt = wallClock(row);
                    return dt.isValid() ? model->formatTime(logical, dt) : QString();
                };
                c.value = [wallClock](int row) { return QVariant(wallClock(row)); };
                c.typed = [wallClock](int row) -> std::optional<exports::Cell> {
                    const QDateTime dt = wallClock(row);
                    if (!dt.isValid()) return exports::Cell{};
                    return exports::Cell{exports::Cell::Type::Date, exports::serialDate(dt), {}, 0};
                };
                QString format = model->columns()[size_t(logical)].displayFormat;
                if (format.isEmpty())
                    format = kind == db::FieldKind::Date ? QStringLiteral("yyyy-mm-dd")
                                                         : QStringLiteral("yyyy-mm-dd hh:nn:ss");
                c.excelFormat = exports::excelFormatOf(format);
            }
        } else {
            c.text = [model, logical](int row) { return modelText(*model, row, logical); };
        }
        table.columns.append(std::move(c));
        table.footer << grid.footerText(logical);
    }
    if (grid.footerRows() == 0) table.footer.clear();
    return table;
}

}  // namespace osvika::widgets
