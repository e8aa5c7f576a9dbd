#pragma once

#include <QHeaderView>
#include <QTableView>

namespace osvika::widgets {

class RowHeights;

// A table view that lays its rows out from a RowHeights store instead of
// its vertical header. The view scrolls by whole rows and its scroll value
// is the row at the top, so every position is counted from that row over
// the rows on the screen: no lookup passes over the rows of a long list,
// and the grid and its frozen columns, sharing one store, place each row at
// the same pixel. The vertical header keeps the row count (every section at
// the default height); it is never asked where a row lies.
class RowsView : public QTableView {
    Q_OBJECT
public:
    explicit RowsView(QWidget* parent = nullptr);

    void setRowStore(const RowHeights* heights) { m_heights = heights; }
    // Takes its top row from another view's scroll bar (the grid's, for
    // its frozen columns), so the two can never disagree.
    void followTopRowOf(QScrollBar* leader) { m_leader = leader; }

    // The row shown at the top (the scroll value).
    int topRow() const;
    // These take the place of QTableView's, which ask the header.
    int rowHeight(int row) const;
    // Rows far out of view are placed at the default height beyond the
    // last one counted; they are never drawn there.
    int rowViewportPosition(int row) const;
    int rowAt(int y) const;

    void setModel(QAbstractItemModel* model) override;

    QModelIndex indexAt(const QPoint& pos) const override;
    QRect visualRect(const QModelIndex& index) const override;
    void scrollTo(const QModelIndex& index, ScrollHint hint = EnsureVisible) override;

protected slots:
    void dataChanged(const QModelIndex& topLeft, const QModelIndex& bottomRight,
                     const QList<int>& roles = QList<int>()) override;

protected:
    void paintEvent(QPaintEvent* e) override;
    int verticalOffset() const override;
    void scrollContentsBy(int dx, int dy) override;
    void updateGeometries() override;
    QRegion visualRegionForSelection(const QItemSelection& selection) const override;
    QModelIndex moveCursor(CursorAction action, Qt::KeyboardModifiers modifiers) override;
    bool viewportEvent(QEvent* e) override;

    // The top row that shows `row` as `hint` asks.
    int topRowFor(int row, ScrollHint hint) const;
    // Heights for a screen of rows above and below `row`, before a page
    // move is worked out from them (the store's owner measures).
    virtual void measureRowsNear(int row) { Q_UNUSED(row); }

private:
    void drawCell(QPainter* painter, QStyleOptionViewItem option, const QModelIndex& index) const;
    // Rows from the end that fit the viewport whole (at least one).
    int rowsFittingAtEnd() const;
    // Rows from `top` on that fit the viewport whole (at least one).
    int rowsWholeFrom(int top) const;
    int defaultRowHeight() const;

    const RowHeights* m_heights = nullptr;
    QScrollBar* m_leader = nullptr;
    QPersistentModelIndex m_hover;
};

// The row indicator beside a RowsView: each row's section painted where the
// view shows that row, a press selecting it.
class RowIndicator : public QHeaderView {
public:
    explicit RowIndicator(RowsView* view);

protected:
    void paintEvent(QPaintEvent* e) override;
    void mousePressEvent(QMouseEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
    void mouseDoubleClickEvent(QMouseEvent* e) override;

private:
    RowsView* m_view;
};

}  // namespace osvika::widgets
