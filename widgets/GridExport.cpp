#include "widgets/GridExport.h"

#include <QHeaderView>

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

}  // namespace

exports::Table exportTable(const DataGrid& grid) {
    using Kind = exports::Table::Kind;
    const QHeaderView* h = grid.horizontalHeader();
    const DataSetModel* model = grid.dataModel();
    const db::DataSet* ds = model->dataSet();
    exports::Table table;
    table.rows = model->rowCount();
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
            if (kind == db::FieldKind::Text)
                c.gbk = [ds, f](int row) { return ds->rawBytes(row, f); };
            const auto value = [ds, f](int row) { return ds->value(row, f); };
            if (kind == db::FieldKind::Integer || kind == db::FieldKind::Float) {
                c.kind = Kind::Number;
                c.value = value;
            } else if (kind == db::FieldKind::DateTime || kind == db::FieldKind::Date) {
                // The fields without the local-time conversion: the same
                // text and serial day, at a fraction of the cost per row.
                c.kind = Kind::Date;
                c.text = [model, ds, logical, f](int row) {
                    const QDateTime dt = ds->wallClock(row, f);
                    return dt.isValid() ? model->formatTime(logical, dt) : QString();
                };
                c.value = [ds, f](int row) { return QVariant(ds->wallClock(row, f)); };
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
