/*
 * Lays out, paints and scrolls a table whose rows differ in height, without telling the vertical
 * header of those heights. The scroll bar's value is the number of the top row; positions are
 * counted from there with rowHeight(), which reads the height store when there is one and the
 * default height otherwise. Hit testing, painting, selection regions, paging and the scroll range
 * all rest on these two, so they have to agree with each other. RowIndicator paints and picks rows
 * through the same methods, which keeps its marks level with the rows.
 */
#include "widgets/grid/RowsView.h"

#include <QHoverEvent>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QScrollBar>
#include <algorithm>

#include "widgets/grid/RowHeights.h"

namespace osvika::widgets {

namespace {

// How far from the top row positions are counted row by row, in viewport
// heights; beyond it rows are placed at the default height.
constexpr int kCountedScreens = 3;

}  // namespace

RowsView::RowsView(QWidget* parent) : QTableView(parent) {
    auto* indicator = new RowIndicator(this);
    indicator->setSectionsClickable(true);
    indicator->setHighlightSections(true);
    setVerticalHeader(indicator);
    // Everything below takes the bar's value as a row number, so scrolling by pixels would break
    // topRow() and all that is counted from it.
    setVerticalScrollMode(ScrollPerItem);
    // A page of the scroll bar is a screen of rows as tall as they are, not
    // as many rows as the screen held before.
    connect(verticalScrollBar(), &QAbstractSlider::actionTriggered, this, [this](int action) {
        QScrollBar* bar = verticalScrollBar();
        const int top = bar->value();
        // Comes before the jumps, because both are worked out from the heights of the rows around
        // the top one.
        if (action == QAbstractSlider::SliderPageStepAdd ||
            action == QAbstractSlider::SliderPageStepSub)
            measureRowsNear(std::max(0, top - 1));
        // The signal arrives after the bar has set its own page position but before its value
        // takes it, so the position set here replaces that one. With row 10 on top and three rows
        // wholly in view, the next top row is 13, the first not yet seen whole. Paging back puts
        // the row just above the old top at the bottom.
        if (action == QAbstractSlider::SliderPageStepAdd)
            bar->setSliderPosition(top + rowsWholeFrom(top));
        else if (action == QAbstractSlider::SliderPageStepSub && top > 0)
            bar->setSliderPosition(topRowFor(top - 1, PositionAtBottom));
    });
}

void RowsView::setModel(QAbstractItemModel* model) {
    QTableView::setModel(model);
    if (!model) return;
    // Rows are placed from the height store, and every section of the
    // vertical header stays at the default size: a sort leaves it nothing
    // to keep. Its own handling of a layout change walks every row's
    // section twice, the largest part of a title click at a million rows,
    // so it is left out; a change of the row count still resets it.
    QHeaderView* header = verticalHeader();
    // These slots are private to QHeaderView and can only be named as strings, which the compiler
    // does not check: a signature that matches nothing leaves the connection in place. The base
    // call above has to come first, as it gives the header the model and so makes the connections.
    disconnect(model,
               SIGNAL(layoutAboutToBeChanged(QList<QPersistentModelIndex>,
                                             QAbstractItemModel::LayoutChangeHint)),
               header,
               SLOT(_q_sectionsAboutToBeChanged(QList<QPersistentModelIndex>,
                                                QAbstractItemModel::LayoutChangeHint)));
    disconnect(
        model,
        SIGNAL(layoutChanged(QList<QPersistentModelIndex>, QAbstractItemModel::LayoutChangeHint)),
        header,
        SLOT(_q_sectionsChanged(QList<QPersistentModelIndex>,
                                QAbstractItemModel::LayoutChangeHint)));
    connect(model, &QAbstractItemModel::layoutChanged, header, [this, header] {
        if (this->model() && header->count() != this->model()->rowCount(rootIndex()))
            header->reset();
    });
}

// At least 1, because rowAt() divides by it.
int RowsView::defaultRowHeight() const {
    return std::max(1, verticalHeader()->defaultSectionSize());
}

// Clamped, because the bar may still hold a value past the end after rows have gone. It is 0 for
// an empty model too, so callers check the row count themselves. With a leader set, that bar
// decides and not the view's own.
int RowsView::topRow() const {
    const int rows = model() ? model()->rowCount(rootIndex()) : 0;
    const QScrollBar* bar = m_leader ? m_leader : verticalScrollBar();
    return std::clamp(bar->value(), 0, std::max(0, rows - 1));
}

// A row outside the model has no height, so adding it to a sum changes nothing.
int RowsView::rowHeight(int row) const {
    const int rows = model() ? model()->rowCount(rootIndex()) : 0;
    if (row < 0 || row >= rows) return 0;
    return m_heights ? m_heights->height(row) : defaultRowHeight();
}

// Adds up real heights only until the sum passes `far`, then takes the default for the rest, so a
// distant row costs a few screens of steps and not a walk to it. With a viewport of 600 and rows
// of 20, `far` is 1800: from top row 0 the count stops at row 91, y = 1820, and row 1000 lands at
// 1820 + 909 * 20 = 20000. Rows above the top get negative positions.
int RowsView::rowViewportPosition(int row) const {
    const int top = topRow();
    const int far = kCountedScreens * std::max(viewport()->height(), defaultRowHeight());
    int y = 0;
    int r = top;
    if (row >= top) {
        for (; r < row && y <= far; ++r) y += rowHeight(r);
        return y + (row - r) * defaultRowHeight();
    }
    while (r > row && -y <= far) y -= rowHeight(--r);
    return y - (r - row) * defaultRowHeight();
}

// The inverse of rowViewportPosition(): it has to keep the same limit and the same default height,
// or a click far off would hit another row than the one placed there. Gives -1 above the first row
// and below the last.
int RowsView::rowAt(int y) const {
    const int rows = model() ? model()->rowCount(rootIndex()) : 0;
    if (rows == 0) return -1;
    const int far = kCountedScreens * std::max(viewport()->height(), defaultRowHeight());
    const int def = defaultRowHeight();
    int r = topRow();
    int at = 0;  // where row r starts
    if (y >= 0) {
        for (; r < rows; ++r) {
            if (at > far) {
                // Wide arithmetic, since a large y could carry the row number past the range of
                // int before it is checked against the row count.
                const qint64 k = r + qint64(y - at) / def;
                return k < rows ? int(k) : -1;
            }
            const int h = rowHeight(r);
            if (y < at + h) return r;
            at += h;
        }
        return -1;
    }
    while (r > 0) {
        if (-at > far) {
            // Rounds up, because a row above reaches from its start down to `at`. With `at` =
            // -1820 and rows of 20, y from -1821 to -1840 gives one row up, and -1841 gives two.
            const qint64 k = r - (qint64(at) - y + def - 1) / def;
            return k >= 0 ? int(k) : -1;
        }
        at -= rowHeight(--r);
        if (y >= at) return r;
    }
    return -1;
}

QModelIndex RowsView::indexAt(const QPoint& pos) const {
    if (!model()) return {};
    const int r = rowAt(pos.y());
    const int c = columnAt(pos.x());
    if (r < 0 || c < 0) return {};
    return model()->index(r, c, rootIndex());
}

QRect RowsView::visualRect(const QModelIndex& index) const {
    if (!index.isValid() || index.model() != model() || index.parent() != rootIndex() ||
        isIndexHidden(index))
        return {};
    // The grid line takes the last pixel of a cell at the right and the bottom, as paintEvent()
    // draws it.
    const int grid = showGrid() ? 1 : 0;
    return {columnViewportPosition(index.column()), rowViewportPosition(index.row()),
            columnWidth(index.column()) - grid, rowHeight(index.row()) - grid};
}

void RowsView::dataChanged(const QModelIndex& topLeft, const QModelIndex& bottomRight,
                           const QList<int>& roles) {
    QTableView::dataChanged(topLeft, bottomRight, roles);
    // For a range the view finds the rows through its header: the rows are
    // drawn again here, where they are shown.
    const int rows = model() ? model()->rowCount(rootIndex()) : 0;
    if (!topLeft.isValid() || !bottomRight.isValid() || rows == 0) {
        viewport()->update();
        return;
    }
    // No row at the bottom edge means the rows end above it, so the last row of the model is the
    // last one in view. Cutting the range to the view keeps a change of all rows as cheap as one
    // of a screen.
    int last = rowAt(viewport()->height() - 1);
    if (last < 0) last = rows - 1;
    const int first = std::max(topLeft.row(), topRow());
    last = std::min(bottomRight.row(), last);
    if (first > last) return;
    const int y = rowViewportPosition(first);
    viewport()->update(
        QRect(0, y, viewport()->width(), rowViewportPosition(last) + rowHeight(last) - y));
}

int RowsView::verticalOffset() const {
    // Only differences of it are used (a press and the move after it).
    return topRow() * defaultRowHeight();
}

int RowsView::topRowFor(int row, ScrollHint hint) const {
    const int space = viewport()->height();
    // The first row from which `row` ends within `room` pixels.
    const auto endingAt = [this, row](int room) {
        // Starts with the row itself, so a row taller than the room becomes the top row. With a
        // room of 100 and rows of 30, row 9 gives 7: three rows take 90, a fourth would make 120.
        int t = row;
        int used = rowHeight(row);
        while (t > 0 && used + rowHeight(t - 1) <= room) used += rowHeight(--t);
        return t;
    };
    switch (hint) {
        case PositionAtTop:
            return row;
        case PositionAtBottom:
            return endingAt(space);
        case PositionAtCenter:
            // Half the space plus half the row puts the row's middle at the centre: in 100 pixels,
            // a row of 20 may end at 60 and so covers 40 to 60.
            return endingAt((space + rowHeight(row)) / 2);
        case EnsureVisible:
            break;
    }
    const int top = topRow();
    // The top row always starts at 0, so only rows above it need to move down into view. A row
    // below stays where it is when it ends inside the viewport, and otherwise is brought to the
    // bottom edge.
    if (row <= top) return row;
    int y = 0;
    for (int r = top; r <= row && y <= space; ++r) y += rowHeight(r);
    return y <= space ? top : endingAt(space);
}

void RowsView::scrollTo(const QModelIndex& index, ScrollHint hint) {
    if (!index.isValid() || index.model() != model()) return;
    // The bar limits the value to its range, so close to the end of the list the row may show
    // lower than the hint asks.
    verticalScrollBar()->setValue(topRowFor(index.row(), hint));
}

// Counts back from the last row and stops when the viewport is full. At least 1, even for a row
// taller than the viewport, so that the last row can still become the top one.
int RowsView::rowsFittingAtEnd() const {
    const int rows = model() ? model()->rowCount(rootIndex()) : 0;
    const int space = viewport()->height();
    int used = 0;
    int n = 0;
    for (int r = rows - 1; r >= 0; --r) {
        used += rowHeight(r);
        if (used > space) break;
        ++n;
    }
    return std::max(1, n);
}

// At least 1, so that a page down moves on even when the top row alone is taller than the
// viewport.
int RowsView::rowsWholeFrom(int top) const {
    const int rows = model() ? model()->rowCount(rootIndex()) : 0;
    int n = 0;
    for (int r = top, y = 0; r < rows; ++r, ++n) {
        y += rowHeight(r);
        if (y > viewport()->height()) break;
    }
    return std::max(1, n);
}

void RowsView::updateGeometries() {
    // The view's own range counts rows at the header's heights; the value
    // it would clamp to that is kept.
    QScrollBar* bar = verticalScrollBar();
    // Read before the base call, which may change it.
    const int value = bar->value();
    QTableView::updateGeometries();
    const int rows = model() ? model()->rowCount(rootIndex()) : 0;
    // The largest top row that still leaves the viewport filled: of 100 rows with 12 fitting at
    // the end, it is 88.
    const int last = std::max(0, rows - rowsFittingAtEnd());
    bar->setSingleStep(1);
    bar->setPageStep(rowsWholeFrom(std::min(value, last)));
    if (bar->minimum() != 0 || bar->maximum() != last) bar->setRange(0, last);
    if (bar->value() != std::min(value, last)) bar->setValue(std::min(value, last));
}

void RowsView::scrollContentsBy(int dx, int dy) {
    if (dx != 0) QTableView::scrollContentsBy(dx, 0);
    if (dy == 0) return;
    // Rows differ in height: what moves in is laid out anew, not shifted.
    viewport()->update();
    // Open editors are placed from visualRect(), which has changed with the top row.
    updateEditorGeometries();
    if (verticalHeader()->isVisible()) verticalHeader()->viewport()->update();
}

// Only the part of each range that is in view is turned into rectangles, so selecting all rows of
// a long list costs no more than a screen. One rectangle a column leaves out hidden columns and
// follows columns that were moved.
QRegion RowsView::visualRegionForSelection(const QItemSelection& selection) const {
    QRegion region;
    const int rows = model() ? model()->rowCount(rootIndex()) : 0;
    if (rows == 0) return region;
    const int top = topRow();
    int last = rowAt(viewport()->height() - 1);
    if (last < 0) last = rows - 1;
    for (const QItemSelectionRange& range : selection) {
        if (!range.isValid() || range.parent() != rootIndex()) continue;
        const int first = std::max(range.top(), top);
        const int end = std::min(range.bottom(), last);
        if (first > end) continue;
        const int y = rowViewportPosition(first);
        const int height = rowViewportPosition(end) + rowHeight(end) - y;
        for (int c = range.left(); c <= range.right(); ++c) {
            if (isColumnHidden(c)) continue;
            region += QRect(columnViewportPosition(c), y, columnWidth(c), height);
        }
    }
    return region;
}

QModelIndex RowsView::moveCursor(CursorAction action, Qt::KeyboardModifiers modifiers) {
    const QModelIndex current = currentIndex();
    const int rows = model() ? model()->rowCount(rootIndex()) : 0;
    if (current.isValid() && rows > 0 && (action == MovePageDown || action == MovePageUp)) {
        // Has to run before visualRect() and rowAt(), which read the heights.
        measureRowsNear(current.row());
        const QRect cell = visualRect(current);
        // Looks one viewport height away from the cell's edge: with the cell's top at 40 and a
        // viewport of 300, the row at 340 is taken. A result of -1 means past the end, and the
        // first or last row is used.
        int row = action == MovePageDown ? rowAt(cell.top() + viewport()->height())
                                         : rowAt(cell.bottom() - viewport()->height());
        if (row < 0) row = action == MovePageDown ? rows - 1 : 0;
        // A row taller than the screen holds both ends: move on by one at least.
        if (row == current.row())
            row = std::clamp(row + (action == MovePageDown ? 1 : -1), 0, rows - 1);
        return model()->index(row, current.column(), rootIndex());
    }
    return QTableView::moveCursor(action, modifiers);
}

bool RowsView::viewportEvent(QEvent* e) {
    switch (e->type()) {
        case QEvent::HoverEnter:
        case QEvent::HoverMove:
            // Remembered for drawCell(), which marks the cell under the mouse; the base class
            // keeps its own hover index private.
            m_hover = indexAt(static_cast<QHoverEvent*>(e)->position().toPoint());
            break;
        case QEvent::HoverLeave:
        case QEvent::Leave:
            m_hover = QPersistentModelIndex();
            break;
        default:
            break;
    }
    return QTableView::viewportEvent(e);
}

// The option comes by value, so the states set for one cell do not carry over to the next.
void RowsView::drawCell(QPainter* painter, QStyleOptionViewItem option,
                        const QModelIndex& index) const {
    if (selectionModel() && selectionModel()->isSelected(index))
        option.state |= QStyle::State_Selected;
    if (index == m_hover) option.state |= QStyle::State_MouseOver;
    if (option.state & QStyle::State_Enabled) {
        const bool enabled = model()->flags(index) & Qt::ItemIsEnabled;
        if (!enabled) option.state &= ~QStyle::State_Enabled;
        option.palette.setCurrentColorGroup(enabled ? QPalette::Normal : QPalette::Disabled);
    }
    if (index == currentIndex() && (hasFocus() || viewport()->hasFocus()))
        option.state |= QStyle::State_HasFocus;
    // The row panel goes first, as the delegate paints over it.
    style()->drawPrimitive(QStyle::PE_PanelItemViewRow, &option, painter, this);
    itemDelegateForIndex(index)->paint(painter, option, index);
}

void RowsView::paintEvent(QPaintEvent* e) {
    QStyleOptionViewItem option;
    initViewItemOption(&option);
    const int rows = model() ? model()->rowCount(rootIndex()) : 0;
    const QHeaderView* titles = horizontalHeader();
    QPainter painter(viewport());
    if (rows == 0 || titles->count() == 0 || !itemDelegate()) return;

    const int gridSize = showGrid() ? 1 : 0;
    QRect area = e->rect();
    // Nothing is drawn to the right of the last column; an exposed area that lies wholly there
    // becomes invalid and ends the paint.
    area.setRight(std::min(area.right(), titles->length() - titles->offset() - 1));
    if (!area.isValid()) return;
    // Visual positions, not logical ones, as the columns may have been moved. A miss at either
    // edge falls back to the first or last column.
    int left = titles->visualIndexAt(area.left());
    int right = titles->visualIndexAt(area.right());
    if (left < 0) left = 0;
    if (right < 0) right = titles->count() - 1;

    // The rows in the area, from the top row down.
    struct Placed {
        int row, y, height;
    };
    std::vector<Placed> placed;
    int y = 0;
    // Counting has to start at the top row even when only a strip lower down is exposed, because a
    // row's y is known only from the heights above it. Rows ending above the strip are counted but
    // not kept.
    for (int r = topRow(); r < rows && y <= area.bottom(); ++r) {
        const int h = rowHeight(r);
        if (y + h > area.top()) placed.push_back({r, y, h});
        y += h;
    }
    if (placed.empty()) return;

    for (const Placed& p : placed) {
        // Goes by the row's number and not its place on the screen, so a row keeps its shade while
        // scrolling.
        if (alternatingRowColors())
            option.features.setFlag(QStyleOptionViewItem::Alternate, p.row & 1);
        for (int v = left; v <= right; ++v) {
            const int col = titles->logicalIndex(v);
            if (titles->isSectionHidden(col)) continue;
            const QModelIndex index = model()->index(p.row, col, rootIndex());
            if (!index.isValid()) continue;
            option.rect = QRect(columnViewportPosition(col), p.y, columnWidth(col) - gridSize,
                                p.height - gridSize);
            drawCell(&painter, option, index);
        }
    }
    if (!showGrid()) return;

    const int gridHint = style()->styleHint(QStyle::SH_Table_GridLineColor, &option, this);
    painter.setPen(QPen(QColor::fromRgba(static_cast<QRgb>(gridHint)), 1, gridStyle()));
    // Column lines stop at the bottom of the last row and do not run on into the empty space under
    // a short list.
    const int bottom = std::min(area.bottom(), placed.back().y + placed.back().height - 1);
    for (const Placed& p : placed) {
        const int line = p.y + p.height - gridSize;
        painter.drawLine(QLineF(area.left(), line, area.right(), line).translated(0.5, 0.5));
    }
    for (int v = left; v <= right; ++v) {
        const int col = titles->logicalIndex(v);
        if (titles->isSectionHidden(col)) continue;
        const int x = columnViewportPosition(col) + columnWidth(col) - gridSize;
        painter.drawLine(QLineF(x, area.top(), x, bottom).translated(0.5, 0.5));
    }
    if (style()->styleHint(QStyle::SH_Table_AlwaysDrawLeftTopGridLines, &option, this)) {
        // Some styles want a closing line at the top and left, which is drawn only where no header
        // borders the cells.
        if (titles->isHidden() && placed.front().y == area.top())
            painter.drawLine(area.left(), area.top(), area.right(), area.top());
        if (verticalHeader()->isHidden()) {
            const int x = columnViewportPosition(titles->logicalIndex(left));
            if (x == area.left()) painter.drawLine(x, area.top(), x, bottom);
        }
    }
}

RowIndicator::RowIndicator(RowsView* view) : QHeaderView(Qt::Vertical, view), m_view(view) {}

// Replaces the header's own painting, which would space the sections at one height; here each
// section gets the height and place of its row.
void RowIndicator::paintEvent(QPaintEvent*) {
    QPainter painter(viewport());
    const int rows = count();
    const int width = viewport()->width();
    for (int r = m_view->topRow(), y = 0; r < rows && y < viewport()->height(); ++r) {
        const int h = m_view->rowHeight(r);
        // paintSection() may leave the painter with another pen, font or clip, which must not
        // reach the next row.
        painter.save();
        paintSection(&painter, QRect(0, y, width, h), r);
        painter.restore();
        y += h;
    }
}

// The base class is not called, so selecting the row is all a press does. A press below the last
// row gives -1 and is ignored.
void RowIndicator::mousePressEvent(QMouseEvent* e) {
    if (e->button() != Qt::LeftButton) return;
    const int row = m_view->rowAt(e->position().toPoint().y());
    if (row >= 0) m_view->selectRow(row);
}

// The header's own handling would find rows at its uniform heights.
void RowIndicator::mouseMoveEvent(QMouseEvent* e) {
    e->accept();
}

void RowIndicator::mouseReleaseEvent(QMouseEvent* e) {
    e->accept();
}

// The second press of a double click arrives here and not in mousePressEvent(); the first has
// already selected the row.
void RowIndicator::mouseDoubleClickEvent(QMouseEvent* e) {
    e->accept();
}

}  // namespace osvika::widgets
