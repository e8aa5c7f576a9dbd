#pragma once

#include <QAbstractTableModel>
#include <QColor>
#include <QHash>
#include <functional>
#include <optional>
#include <vector>

#include "widgets/grid/GridColumn.h"

namespace osvika::db {
class DataSet;
}

namespace osvika::widgets {

// A table model over a data set that holds no data of its own: rows are the
// data set's visible rows, columns the grid's configured columns. Text is
// converted from the data set's bytes when a cell is first shown and cached.
class DataSetModel : public QAbstractTableModel {
    Q_OBJECT
public:
    // Background of a cell, or nothing to leave it to the next rule.
    using ColorRule = std::function<std::optional<QColor>(int row, int column)>;

    explicit DataSetModel(QObject* parent = nullptr);

    void setDataSet(db::DataSet* ds);
    db::DataSet* dataSet() const { return m_ds; }
    void setColumns(std::vector<GridColumn> columns);
    const std::vector<GridColumn>& columns() const { return m_columns; }
    GridColumn& column(int c) { return m_columns[size_t(c)]; }
    // Field index in the data set of a grid column, -1 when it has none.
    int fieldOf(int column) const;
    // A data set field's index, looked up once per open.
    int fieldIndexOf(const QString& name) const;

    // Row titles show a marker at the data set's current row.
    void setRowIndicator(bool on) { m_indicator = on; }
    void setReadOnly(bool on);
    bool isReadOnly() const { return m_readOnly; }

    // The rule for whole rows (unbound with an empty function) and the rules
    // of single columns, which win over it.
    void setRowColorRule(ColorRule rule);
    void setColumnColorRule(int column, ColorRule rule);

    // Sort markers on the titles: column and direction per sort key.
    void setSortMarkers(std::vector<std::pair<int, bool>> markers);

    // True while the data set is changing its rows (the model's signals are
    // being sent); views then follow the data set, never the other way.
    bool isChanging() const { return m_changing; }

    // The text a cell shows.
    QString displayText(int row, int column) const;
    // The same, worked out anew and not kept: for passes over many rows,
    // which would only push the shown rows out of the cache.
    QString formatCell(int row, int column) const;
    // The text formatCell gives a date or date-and-time cell of `column`
    // that holds `dt` (empty for an invalid one).
    QString formatTime(int column, const QDateTime& dt) const;

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role) override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

private:
    void resolveFields();
    void invalidate() { m_cache.clear(); }
    void followReorder();

    db::DataSet* m_ds = nullptr;
    std::vector<GridColumn> m_columns;
    std::vector<int> m_fieldIndex;
    std::vector<QString> m_qtFormats;
    bool m_readOnly = false;
    bool m_indicator = false;
    bool m_moving = false;
    bool m_changing = false;
    ColorRule m_rowRule;
    std::vector<ColorRule> m_columnRules;
    std::vector<std::pair<int, bool>> m_sortMarkers;
    mutable QHash<quint64, QString> m_cache;
    mutable QHash<QString, int> m_namedFields;
    QModelIndexList m_reordered;  // persistent indexes while the rows are reordered
    std::vector<const void*> m_reorderedIds;
};

}  // namespace osvika::widgets
