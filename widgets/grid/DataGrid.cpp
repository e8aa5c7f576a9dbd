#include "widgets/grid/DataGrid.h"

#include <QHeaderView>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>

#include "db/DataSet.h"
#include "widgets/ErrorDisplay.h"
#include "widgets/ProgramSetup.h"
#include "widgets/grid/FrozenColumns.h"
#include "widgets/grid/GridDelegate.h"
#include "widgets/grid/GridFind.h"
#include "widgets/grid/GridFooter.h"
#include "widgets/grid/GridHeader.h"
#include "widgets/grid/GridMetrics.h"
#include "widgets/grid/RowHeights.h"

namespace osvika::widgets {

namespace {

bool isModifierKey(int key) {
    return (key >= Qt::Key_Shift && key <= Qt::Key_ScrollLock) || key == Qt::Key_AltGr ||
           key == Qt::Key_Super_L || key == Qt::Key_Super_R || key == Qt::Key_Hyper_L ||
           key == Qt::Key_Hyper_R || key == Qt::Key_Mode_switch;
}

}  // namespace

DataGrid::DataGrid(QWidget* parent) : RowsView(parent), m_model(new DataSetModel(this)) {
    setHorizontalHeader(new GridHeader(m_model, this));
    setModel(m_model);
    m_delegate = new GridDelegate(this, m_model);
    setItemDelegate(m_delegate);
    setSelectionBehavior(SelectRows);
    setSelectionMode(SingleSelection);
    // Sideways by whole columns (see alignColumns).
    setHorizontalScrollMode(ScrollPerItem);
    setVerticalScrollMode(ScrollPerItem);
    setEditTriggers(DoubleClicked | EditKeyPressed | AnyKeyPressed);
    setTabKeyNavigation(true);
    setWordWrap(false);
    setTextElideMode(Qt::ElideRight);
    verticalHeader()->hide();
    verticalHeader()->setSectionResizeMode(QHeaderView::Interactive);
    verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 6);
    horizontalHeader()->setSectionsMovable(true);
    horizontalHeader()->setHighlightSections(false);
    horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
    horizontalHeader()->setDefaultAlignment(Qt::AlignCenter);
    horizontalHeader()->setSortIndicatorShown(false);
    horizontalHeader()->setSectionsClickable(true);

    m_frozen = new FrozenColumns(this, m_model);
    m_rows = std::make_unique<RowHeights>(this, m_model, m_frozen);
    setRowStore(m_rows.get());
    m_frozen->setRowStore(m_rows.get());
    m_find = std::make_unique<GridFind>(this, m_model);

    m_footer = new GridFooter(this, m_frozen, m_model);
    m_footer->hide();
    m_footer->setFixedHeight(0);

    connect(horizontalHeader(), &QHeaderView::sectionResized, this,
            [this](int logical, int, int size) {
                if (isFrozenColumn(logical) && m_frozen->columnWidth(logical) != size)
                    m_frozen->setColumnWidth(logical, size);
                m_rows->reset();
                refreshTitleLines();
                updateFrozenGeometry();
                fitVisibleRows();
                m_footer->update();
            });
    // A column moved onto the frozen area becomes frozen, the one it pushes
    // out scrolls again: every column stays reachable.
    connect(horizontalHeader(), &QHeaderView::sectionMoved, this, [this] {
        syncFrozenColumns();
        viewport()->update();
        m_footer->update();
    });
    horizontalHeader()->viewport()->installEventFilter(this);
    m_frozen->horizontalHeader()->viewport()->installEventFilter(this);
    connect(horizontalHeader(), &QHeaderView::sectionClicked, this,
            [this](int s) { guarded([&] { titleClicked(s); }); });
    connect(m_frozen->horizontalHeader(), &QHeaderView::sectionClicked, this,
            [this](int s) { guarded([&] { titleClicked(s); }); });
    connect(m_model, &QAbstractItemModel::modelReset, this, [this] {
        m_rows->reset();
        footerChanged();
        if (m_frozenCount > 0) setFrozenColumns(m_frozenCount);
    });
    // After a sort the rows in view are measured again, and the current
    // record, now elsewhere, stays in view.
    connect(m_model, &QAbstractItemModel::layoutChanged, this, [this] {
        m_rows->reset();
        fitVisibleRows();
        if (currentIndex().isValid()) scrollTo(currentIndex());
    });
    connect(m_model, &QAbstractItemModel::rowsInserted, this,
            [this](const QModelIndex&, int first, int last) {
                for (int r = first; r <= last; ++r) m_rows->rowInserted(r);
                footerChanged();
            });
    connect(m_model, &QAbstractItemModel::rowsMoved, this,
            [this](const QModelIndex&, int from, int, const QModelIndex&, int to) {
                const int now = to > from ? to - 1 : to;
                m_rows->rowMoved(from, now);
                // A posted row goes where the order puts it; the view goes along.
                if (currentIndex().row() == now) scrollTo(currentIndex());
            });
    connect(m_model, &QAbstractItemModel::rowsRemoved, this,
            [this](const QModelIndex&, int first, int last) {
                for (int r = last; r >= first; --r) m_rows->rowRemoved(r);
                footerChanged();
            });
    connect(m_model, &QAbstractItemModel::dataChanged, this,
            [this](const QModelIndex& tl, const QModelIndex& br) {
                m_rows->rowChanged(tl.row());
                fitVisibleRows();
                footerChanged();
                // A current row on the screen that grew (a longer remark)
                // stays whole there, not partly under the footer.
                const int row = currentIndex().row();
                const int top = rowViewportPosition(row);
                if (row >= tl.row() && row <= br.row() && top >= 0 && top < viewport()->height() &&
                    !rowFullyVisible(row))
                    scrollTo(currentIndex());
            });
}

void DataGrid::footerChanged() {
    m_footer->rowsChanged();
}

DataGrid::~DataGrid() {
    // The footer lives beside the grid in its frame; it draws from the grid.
    if (m_footer->parent() != this) delete m_footer;
}

void DataGrid::setDataSet(db::DataSet* ds) {
    if (db::DataSet* old = m_model->dataSet()) disconnect(old, nullptr, this, nullptr);
    m_model->setDataSet(ds);
    m_sort.clear();
    if (!ds) return;
    connect(ds, &db::DataSet::afterScroll, this, [this] { syncFromDataSet(); });
    connect(ds, &db::DataSet::afterOpen, this, [this] {
        m_sort.clear();
        m_model->setSortMarkers({});
        refreshTitleLines();
        showStreaming();
    });
    connect(ds, &db::DataSet::streamEnded, this, [this] {
        showStreaming();
        footerChanged();
    });
    showStreaming();
    syncFromDataSet();
}

void DataGrid::setColumns(std::vector<GridColumn> columns) {
    // Widths are given for the classic 8-point dialog font; a larger font
    // widens every column alike so that titles and dates stay readable.
    const double scale = std::max(
        1.0,
        (fontMetrics().horizontalAdvance(QStringLiteral("00-00-00 ")) + 2.0 * kTextMargin + 4.0) /
            64.0);
    for (GridColumn& c : columns) c.width = int(c.width * scale + 0.5);
    m_model->setColumns(std::move(columns));
    for (int c = 0; c < m_model->columnCount(); ++c) {
        setColumnHidden(c, !m_model->column(c).visible);
        setColumnWidth(c, m_model->column(c).width);
    }
    distributeWidths();
    setFrozenColumns(m_frozenCount);
    refreshTitleLines();
    // New columns reset the model and with it the view's current cell; left
    // so, the view's first focus would make the first row current and move
    // the data set there (a picker opened on its bed jumped to bed 1).
    syncFromDataSet();
}

void DataGrid::setPickList(int column, const QStringList& items) {
    m_model->column(column).pickList = items;
}

void DataGrid::setColumnVisible(int column, bool visible) {
    m_model->column(column).visible = visible;
    setColumnHidden(column, !visible);
    distributeWidths();
    syncFrozenColumns();
    refreshTitleLines();
}

void DataGrid::setReadOnly(bool on) {
    if (on == m_model->isReadOnly()) return;
    m_model->setReadOnly(on);
    const EditTriggers t =
        on ? NoEditTriggers
           : (m_alwaysEditor ? AllEditTriggers : (DoubleClicked | EditKeyPressed | AnyKeyPressed));
    setEditTriggers(t);
    m_frozen->setEditTriggers(t);
}

void DataGrid::setFrozenColumns(int count) {
    m_frozenCount = std::max(0, count);
    syncFrozenColumns();
}

void DataGrid::setMaxTextLines(int lines) {
    m_rows->setMaxLines(lines);
}

void DataGrid::refreshTitleLines() {
    if (!static_cast<GridHeader*>(horizontalHeader())->refreshLines()) return;
    m_frozen->relayout();
    updateGeometries();
}

QString DataGrid::shownTitle(int column) const {
    return static_cast<const GridHeader*>(horizontalHeader())->shownTitle(column);
}

bool DataGrid::isFrozenColumn(int logical) const {
    const int place = horizontalHeader()->visualIndex(logical);
    return place >= 0 && place < m_frozenCount;
}

int DataGrid::edgeColumn(bool last) const {
    const QHeaderView* h = horizontalHeader();
    const int n = h->count();
    for (int i = 0; i < n; ++i) {
        const int logical = h->logicalIndex(last ? n - 1 - i : i);
        if (!h->isSectionHidden(logical)) return logical;
    }
    return -1;
}

// The frozen view shows the columns in the grid's first places, in the
// grid's order and widths.
void DataGrid::syncFrozenColumns() {
    m_frozen->syncColumns();
    m_frozen->setVisible(m_frozenCount > 0);
    updateFrozenGeometry();
}

void DataGrid::setFooterRows(int rows) {
    m_footerRows = std::max(0, rows);
    m_footer->setFixedHeight(m_footerRows * m_footer->rowHeight());
    if (m_container) m_footer->setVisible(m_footerRows > 0);
}

void DataGrid::setFooterColor(const QColor& c) {
    m_footer->setColor(c);
}

QColor DataGrid::footerColor() const {
    return m_footer->color();
}

void DataGrid::setTitleVisible(bool on) {
    horizontalHeader()->setVisible(on);
    m_frozen->horizontalHeader()->setVisible(on);
    updateFrozenGeometry();
}

void DataGrid::setRowIndicator(bool on) {
    m_model->setRowIndicator(on);
    verticalHeader()->setVisible(on);
    verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    verticalHeader()->setFixedWidth(on ? 14 : 0);
    QFont f = verticalHeader()->font();
    f.setPointSizeF(f.pointSizeF() * 0.7);
    verticalHeader()->setFont(f);
}

void DataGrid::setAlwaysShowEditor(bool on) {
    m_alwaysEditor = on;
    if (!isReadOnly()) {
        setEditTriggers(on ? AllEditTriggers : (DoubleClicked | EditKeyPressed | AnyKeyPressed));
        m_frozen->setEditTriggers(editTriggers());
    }
}

void DataGrid::setOddRowColor(const QColor& c) {
    QPalette p = palette();
    p.setColor(QPalette::AlternateBase, c);
    setPalette(p);
    m_frozen->setPalette(p);
    setAlternatingRowColors(true);
    m_frozen->setAlternatingRowColors(true);
}

void DataGrid::setRowColorRule(DataSetModel::ColorRule rule) {
    m_model->setRowColorRule(std::move(rule));
    viewport()->update();
    m_frozen->viewport()->update();
}

void DataGrid::setColumnColorRule(int column, DataSetModel::ColorRule rule) {
    m_model->setColumnColorRule(column, std::move(rule));
}

void DataGrid::waitForRows() {
    db::DataSet* ds = m_model->dataSet();
    if (!ds || !ds->isStreaming()) return;
    const BusyCursor busy;
    ds->finishStream();
}

// While rows arrive the grid shows the busy-in-the-background cursor: what
// is there can be read and scrolled; the rest of what the user does waits.
void DataGrid::showStreaming() {
    const db::DataSet* ds = m_model->dataSet();
    const bool streaming = ds && ds->isStreaming();
    for (QWidget* w : {viewport(), static_cast<QWidget*>(horizontalHeader()), m_frozen->viewport(),
                       static_cast<QWidget*>(m_frozen->horizontalHeader())}) {
        if (streaming)
            w->setCursor(Qt::BusyCursor);
        else
            w->unsetCursor();
    }
}

void DataGrid::titleClicked(int section) {
    if (section < 0 || section >= m_model->columnCount() || !m_model->column(section).titleButton)
        return;
    if (m_model->fieldOf(section) < 0) return;
    waitForRows();
    // The rows are about to move: what is typed goes into the row and the
    // row to the server first. A refused value or a failed post keeps both
    // (editor and row) as they are, unsorted.
    if (!commitEditor()) return;
    db::DataSet* ds = m_model->dataSet();
    if (ds && ds->isActive() && ds->isEditing()) ds->post();
    closeOpenEditor();
    std::vector<std::pair<int, bool>> keys = m_sort;
    const bool ctrl = m_titleModifiers & Qt::ControlModifier;
    const auto it =
        std::find_if(keys.begin(), keys.end(), [&](const auto& k) { return k.first == section; });
    if (ctrl) {
        if (it != keys.end())
            it->second = !it->second;
        else
            keys.emplace_back(section, false);
    } else if (keys.size() == 1 && it != keys.end()) {
        it->second = !it->second;
    } else {
        keys = {{section, false}};
    }
    sortByColumns(keys);
}

void DataGrid::sortByColumns(const std::vector<std::pair<int, bool>>& keys) {
    db::DataSet* ds = m_model->dataSet();
    if (!ds || !ds->isActive()) return;
    std::vector<db::DataSet::SortKey> fieldKeys;
    for (const auto& [column, descending] : keys) {
        const int f = m_model->fieldOf(column);
        if (f >= 0) fieldKeys.push_back({f, descending});
    }
    ds->sortBy(fieldKeys);
    m_sort = keys;
    m_model->setSortMarkers(keys);
    refreshTitleLines();
}

QString DataGrid::footerText(int column) const {
    return m_footer->text(column);
}

void DataGrid::syncFromDataSet() {
    db::DataSet* ds = m_model->dataSet();
    if (!ds || !ds->isActive() || ds->recNo() < 0 || ds->recNo() >= m_model->rowCount()) return;
    int column = currentIndex().column();
    if (column < 0 || isColumnHidden(column)) {
        column = 0;
        while (column < m_model->columnCount() - 1 && isColumnHidden(column)) ++column;
    }
    const QModelIndex target = m_model->index(ds->recNo(), column);
    if (target == currentIndex()) return;
    m_syncing = true;
    selectionModel()->setCurrentIndex(
        target, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    m_syncing = false;
    scrollTo(target);
}

void DataGrid::currentChanged(const QModelIndex& current, const QModelIndex& previous) {
    QTableView::currentChanged(current, previous);
    if (current.row() != previous.row()) {
        viewport()->update();
        m_frozen->viewport()->update();
        verticalHeader()->viewport()->update();
    }
    if (m_find) m_find->moved();  // none yet while the grid is built
    if (m_syncing || m_model->isChanging() || !current.isValid() || current.row() == previous.row())
        return;
    db::DataSet* ds = m_model->dataSet();
    if (!ds || !ds->isActive() || ds->recNo() == current.row()) return;
    m_syncing = true;
    const bool moved = guarded([&] { ds->moveTo(current.row()); });
    m_syncing = false;
    // A post that failed keeps the data set on its row: the view follows it back.
    if (!moved) QTimer::singleShot(0, this, [this] { syncFromDataSet(); });
}

bool DataGrid::refusesChanges() const {
    const db::DataSet* ds = m_model->dataSet();
    return isReadOnly() || (ds && ds->isReadOnly());
}

bool DataGrid::commitEditor() {
    for (QTableView* view : {static_cast<QTableView*>(this), static_cast<QTableView*>(m_frozen)}) {
        QWidget* editor = view->indexWidget(view->currentIndex());
        if (!editor) continue;
        if (!static_cast<GridDelegate*>(view->itemDelegate())->commit(editor)) {
            editor->setFocus();
            return false;
        }
    }
    return true;
}

void DataGrid::closeOpenEditor() {
    for (QTableView* view : {static_cast<QTableView*>(this), static_cast<QTableView*>(m_frozen)}) {
        if (QWidget* editor = view->indexWidget(view->currentIndex()))
            emit view->itemDelegate()->closeEditor(editor, QAbstractItemDelegate::NoHint);
    }
}

QModelIndex DataGrid::moveCursor(CursorAction action, Qt::KeyboardModifiers modifiers) {
    const QModelIndex current = currentIndex();
    const QModelIndex next = RowsView::moveCursor(action, modifiers);
    if (!current.isValid() || !next.isValid() || (action != MoveNext && action != MovePrevious))
        return next;
    // Enter and Tab go from cell to cell, but never round from the last
    // cell to the first (or back): the cursor stays where it is.
    const QHeaderView* h = horizontalHeader();
    const auto place = [&](const QModelIndex& i) {
        return std::make_pair(verticalHeader()->visualIndex(i.row()), h->visualIndex(i.column()));
    };
    const bool wrapped =
        action == MoveNext ? place(next) <= place(current) : place(next) >= place(current);
    return wrapped ? current : next;
}

void DataGrid::closeEditor(QWidget* editor, QAbstractItemDelegate::EndEditHint hint) {
    // At the last cell there is no next one: the editor just closes.
    if ((hint == QAbstractItemDelegate::EditNextItem &&
         moveCursor(MoveNext, Qt::NoModifier) == currentIndex()) ||
        (hint == QAbstractItemDelegate::EditPreviousItem &&
         moveCursor(MovePrevious, Qt::NoModifier) == currentIndex()))
        hint = QAbstractItemDelegate::NoHint;
    QTableView::closeEditor(editor, hint);
}

bool DataGrid::edit(const QModelIndex& index, EditTrigger trigger, QEvent* event) {
    // A read-only grid starts no edit, whatever asks for it.
    if (refusesChanges()) return false;
    // What is typed goes into a list that is whole: the rest arrives first.
    if (trigger == AllEditTriggers || (editTriggers() & trigger)) waitForRows();
    // A frozen cell is covered by the frozen columns: its editor opens there.
    if (isFrozenColumn(index.column()) && index.isValid() && m_frozen->isVisible())
        return m_frozen->editFrom(index, trigger, event);
    return QTableView::edit(index, trigger, event);
}

QRect DataGrid::cellButtonRect(const QModelIndex& index) const {
    return cellButtonRect(index, visualRect(index));
}

QRect DataGrid::cellButtonRect(const QModelIndex& index, const QRect& cell) const {
    if (!index.isValid() || m_model->column(index.column()).button == GridColumn::Button::None)
        return {};
    if (index.row() != currentIndex().row()) return {};
    int width = kButtonWidth;
    // A short text beside it (a mark such as 报告 in a narrow column) stays
    // readable: the button gives up what the text needs, down to a least,
    // which it keeps when the text would not fit even so (the text is cut,
    // but as little as the button allows).
    if (!m_model->column(index.column()).multiLine) {
        const QString text = m_model->displayText(index.row(), index.column());
        const int needs = text.isEmpty() ? 0 : fontMetrics().horizontalAdvance(text);
        if (needs > 0 && needs + 2 * kTextMargin + kButtonWidth > cell.width()) {
            const int left = cell.width() - needs - 2;
            width = std::clamp(left, kNarrowButtonWidth, kButtonWidth);
        }
    }
    return {cell.right() - width + 1, cell.top(), width, cell.height()};
}

void DataGrid::mousePressEvent(QMouseEvent* e) {
    // A click elsewhere takes the open editor's text first; a value the row
    // refuses keeps the editor, and the click goes nowhere. A click ends a
    // search.
    m_find->end();
    if (!commitEditor()) return;
    const QModelIndex index = indexAt(e->position().toPoint());
    if (e->button() == Qt::LeftButton &&
        pressCellButton(index, visualRect(index), e->position().toPoint()))
        return;
    QTableView::mousePressEvent(e);
}

bool DataGrid::pressCellButton(const QModelIndex& index, const QRect& cell, const QPoint& at) {
    if (!cellButtonRect(index, cell).contains(at)) return false;
    setCurrentIndex(index);
    if (currentIndex().row() != index.row()) return true;  // could not leave the row
    if (const auto& handler = m_model->column(index.column()).onButton) guarded(handler);
    return true;
}

void DataGrid::keyPressEvent(QKeyEvent* e) {
    if (state() == EditingState) {
        // A key the editor left (Page Down, Ctrl+End) moves on only with
        // what was typed taken. A modifier pressed on its own (Shift before
        // a capital) is not such a key: it takes nothing, so Esc in the
        // cell still cancels all that was typed.
        if (isModifierKey(e->key())) return;
        if (commitEditor()) QTableView::keyPressEvent(e);
        return;
    }
    db::DataSet* ds = m_model->dataSet();
    const bool active = ds && ds->isActive();
    const int key = e->key();
    const QString text = e->text();
    const bool typing = !text.isEmpty() && text.front().isPrint() &&
                        !(e->modifiers() & (Qt::ControlModifier | Qt::AltModifier));
    // Keys that keep coming go on with a search, even on the row it found
    // that can be edited; any other key but Backspace ends it.
    const bool searching = m_find->searching();
    if (!typing && key != Qt::Key_Backspace && !isModifierKey(key)) m_find->end();
    // Moving over the rows that have arrived goes on while the rest arrive;
    // any other key (a search, an edit, a new row) waits for them.
    const bool moving = key == Qt::Key_Up || key == Qt::Key_Left || key == Qt::Key_Right ||
                        key == Qt::Key_PageUp || key == Qt::Key_PageDown || key == Qt::Key_Home ||
                        key == Qt::Key_End || key == Qt::Key_Tab || key == Qt::Key_Backtab ||
                        key == Qt::Key_Return || key == Qt::Key_Enter || isModifierKey(key) ||
                        (key == Qt::Key_Down && currentIndex().row() < m_model->rowCount() - 1);
    if (active && !moving && ds->isStreaming()) guarded([&] { waitForRows(); });
    if (key == Qt::Key_F && (e->modifiers() & Qt::ControlModifier)) {
        m_find->openDialog();
        return;
    }
    if (key == Qt::Key_Return || key == Qt::Key_Enter) {
        const QModelIndex next = moveCursor(MoveNext, Qt::NoModifier);
        if (next.isValid()) setCurrentIndex(next);
        return;
    }
    // Tab on the last cell keeps the focus in the grid, on that cell.
    if ((key == Qt::Key_Tab || key == Qt::Key_Backtab) &&
        !(e->modifiers() & (Qt::ControlModifier | Qt::AltModifier)) && currentIndex().isValid()) {
        const bool back = key == Qt::Key_Backtab || (e->modifiers() & Qt::ShiftModifier);
        if (moveCursor(back ? MovePrevious : MoveNext, Qt::NoModifier) == currentIndex()) {
            e->accept();
            return;
        }
    }
    if (key == Qt::Key_Escape && active && ds->isEditing()) {
        guarded([&] { ds->cancel(); });
        return;
    }
    // Insert and Down at the last row start a new row, never in a read-only grid.
    if (key == Qt::Key_Insert && active && e->modifiers() == Qt::NoModifier) {
        if (refusesChanges()) return;
        guarded([&] { ds->insert(); });
        return;
    }
    if (key == Qt::Key_Down && active && e->modifiers() == Qt::NoModifier &&
        currentIndex().row() == m_model->rowCount() - 1 && !refusesChanges()) {
        guarded([&] { ds->append(); });
        return;
    }
    const bool editable =
        currentIndex().isValid() && (m_model->flags(currentIndex()) & Qt::ItemIsEditable);
    if (typing && (!editable || searching)) {
        m_find->typed(text);
        return;
    }
    if (key == Qt::Key_Backspace && (!editable || searching) && m_find->eraseLast()) return;
    const QModelIndex before = currentIndex();
    QTableView::keyPressEvent(e);
    // A move that keeps the current row (Ctrl+Home on the first row after
    // scrolling away) still brings it into view, as every other move does.
    const bool moveKey = key == Qt::Key_Up || key == Qt::Key_Down || key == Qt::Key_PageUp ||
                         key == Qt::Key_PageDown || key == Qt::Key_Home || key == Qt::Key_End;
    if (moveKey && before.isValid() && currentIndex() == before && !rowFullyVisible(before.row()))
        scrollTo(before);
}

bool DataGrid::eventFilter(QObject* watched, QEvent* e) {
    // Ctrl on a title click adds the column to the sort.
    if (e->type() == QEvent::MouseButtonPress || e->type() == QEvent::MouseButtonRelease)
        m_titleModifiers = static_cast<QMouseEvent*>(e)->modifiers();
    return QTableView::eventFilter(watched, e);
}

void DataGrid::keyReleaseEvent(QKeyEvent* e) {
    QTableView::keyReleaseEvent(e);
    if (!e->isAutoRepeat()) emit keyReleased(e->key(), e->modifiers());
}

bool DataGrid::findNext(int column, const QString& text) {
    return m_find->findNext(column, text);
}

const QString& DataGrid::incrementalSearchText() const {
    return m_find->searchText();
}

void DataGrid::fitVisibleRows() {
    m_rows->fitVisible();
}

bool DataGrid::rowFullyVisible(int row) const {
    const int top = rowViewportPosition(row);
    if (top < 0) return false;
    return top + rowHeight(row) <= viewport()->height() || top == 0;
}

void DataGrid::distributeWidths() {
    const int available = viewport()->width();
    int fixed = 0;
    int weights = 0;
    for (int c = 0; c < m_model->columnCount(); ++c) {
        const GridColumn& col = m_model->column(c);
        if (isColumnHidden(c)) continue;
        if (col.fixedWidth)
            fixed += col.width;
        else
            weights += col.width;
    }
    if (weights == 0) return;
    const int rest = std::max(0, available - fixed);
    for (int c = 0; c < m_model->columnCount(); ++c) {
        const GridColumn& col = m_model->column(c);
        if (isColumnHidden(c) || col.fixedWidth) continue;
        setColumnWidth(c, std::max(24, rest * col.width / weights));
    }
}

int DataGrid::frozenWidth() const {
    int width = 0;
    for (int c = 0; m_frozenCount > 0 && c < m_model->columnCount(); ++c) {
        if (isFrozenColumn(c) && !isColumnHidden(c)) width += columnWidth(c);
    }
    return width;
}

std::vector<int> DataGrid::scrollingColumns() const {
    const QHeaderView* h = horizontalHeader();
    std::vector<int> out;
    for (int v = m_frozenCount; v < h->count(); ++v) {
        const int logical = h->logicalIndex(v);
        if (!h->isSectionHidden(logical)) out.push_back(logical);
    }
    return out;
}

// The scroll value is the number of scrolling columns passed; the last
// value shows the last column whole (with room to spare on the right).
void DataGrid::updateColumnRange(int value) {
    const std::vector<int> cols = scrollingColumns();
    const QHeaderView* h = horizontalHeader();
    const int room = viewport()->width() - frozenWidth();
    const auto right = [&](int k) {
        return h->sectionPosition(cols[size_t(k)]) + h->sectionSize(cols[size_t(k)]);
    };
    int last = std::max(0, int(cols.size()) - 1);
    while (last > 0 &&
           right(int(cols.size()) - 1) - h->sectionPosition(cols[size_t(last) - 1]) <= room)
        --last;
    int shown = 0;
    for (int k = std::min(value, last); k < int(cols.size()); ++k) {
        if (right(k) - h->sectionPosition(cols[size_t(std::min(value, last))]) > room) break;
        ++shown;
    }
    QScrollBar* bar = horizontalScrollBar();
    bar->setSingleStep(1);
    bar->setPageStep(std::max(1, shown));
    if (bar->minimum() != 0 || bar->maximum() != last) bar->setRange(0, last);
    if (bar->value() != std::min(value, last)) bar->setValue(std::min(value, last));
}

// Sideways the grid moves by whole columns: the first scrolling column
// shown starts right where the frozen ones end, at any width and font.
void DataGrid::alignColumns() {
    const std::vector<int> cols = scrollingColumns();
    const int value = horizontalScrollBar()->value();
    QHeaderView* h = horizontalHeader();
    const int offset = value > 0 && value < int(cols.size())
                           ? h->sectionPosition(cols[size_t(value)]) - frozenWidth()
                           : 0;
    if (h->offset() == offset) return;
    h->setOffset(offset);
    viewport()->update();
    m_footer->update();
}

// The scroll value that shows the column whole, from `value` on: a column
// on the left is brought to the first place, one on the right just into
// view; frozen columns are always in view.
int DataGrid::columnValueFor(int column, int value) const {
    if (isFrozenColumn(column)) return value;
    const std::vector<int> cols = scrollingColumns();
    const auto it = std::find(cols.begin(), cols.end(), column);
    if (it == cols.end()) return value;
    const int k = int(it - cols.begin());
    if (k < value) return k;
    const QHeaderView* h = horizontalHeader();
    const int room = viewport()->width() - frozenWidth();
    const int right = h->sectionPosition(column) + h->sectionSize(column);
    int v = value;
    while (v < k && right - h->sectionPosition(cols[size_t(v)]) > room) ++v;
    return std::min(v, horizontalScrollBar()->maximum());
}

void DataGrid::updateFrozenGeometry() {
    if (m_frozenCount <= 0) return;
    m_frozen->place(frozenWidth());
    m_footer->update();
}

QWidget* DataGrid::container() {
    if (m_container) return m_container;
    // The footer sits under the grid, in a frame that holds both.
    m_container = new QWidget(parentWidget());
    m_container->setObjectName(objectName() + QStringLiteral("Frame"));
    auto* layout = new QVBoxLayout(m_container);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(this, 1);
    m_footer->setParent(m_container);
    layout->addWidget(m_footer);
    m_footer->setVisible(m_footerRows > 0);
    return m_container;
}

void DataGrid::updateGeometries() {
    // The view's own range counts columns as if none were frozen; the
    // value it would clamp to that is kept.
    const int value = horizontalScrollBar()->value();
    RowsView::updateGeometries();
    updateColumnRange(value);
    alignColumns();
    updateFrozenGeometry();
}

void DataGrid::resizeEvent(QResizeEvent* e) {
    QTableView::resizeEvent(e);
    distributeWidths();
    updateFrozenGeometry();
    fitVisibleRows();
    // A smaller window keeps the current row in view; a current row the
    // user scrolled away from is left where it is.
    const QModelIndex current = currentIndex();
    if (!current.isValid() || !isVisible() || rowFullyVisible(current.row())) return;
    bool wasShown = true;
    if (e->oldSize().isValid()) {
        const int before = viewport()->height() - (e->size().height() - e->oldSize().height());
        const int top = rowViewportPosition(current.row());
        wasShown = top >= 0 && (top == 0 || top + rowHeight(current.row()) <= before);
    }
    if (wasShown) scrollTo(current);
}

void DataGrid::showEvent(QShowEvent* e) {
    QTableView::showEvent(e);
    distributeWidths();
    fitVisibleRows();
}

void DataGrid::scrollContentsBy(int dx, int dy) {
    RowsView::scrollContentsBy(dx, dy);
    if (dy != 0) {
        fitVisibleRows();
        if (m_frozenCount > 0) m_frozen->followRows();
    }
    if (dx != 0) {
        alignColumns();
        m_footer->update();
    }
}

void DataGrid::scrollTo(const QModelIndex& index, ScrollHint hint) {
    if (!index.isValid()) {
        RowsView::scrollTo(index, hint);
        return;
    }
    // The row's neighbours get their heights first, so that the scroll is
    // worked out with them; what then comes into view can still grow and
    // push the row out, so look again until it is whole.
    m_rows->measureAround(index.row());
    scrollToCell(index, hint);
    for (int i = 0; i < 3 && !rowFullyVisible(index.row()); ++i) {
        fitVisibleRows();
        updateGeometries();
        scrollToCell(index, EnsureVisible);
    }
}

void DataGrid::measureRowsNear(int row) {
    m_rows->measureAround(row);
}

void DataGrid::scrollToCell(const QModelIndex& index, ScrollHint hint) {
    // The view scrolls to the row; sideways it would not know the frozen
    // columns (and a grid narrower than them, before the window is laid
    // out, used to leave the columns shifted), so the column is ours.
    QScrollBar* bar = horizontalScrollBar();
    const int value = bar->value();
    RowsView::scrollTo(index, hint);
    bar->setValue(columnValueFor(index.column(), value));
}

}  // namespace osvika::widgets
