#include "widgets/grid/FrozenColumns.h"

#include <QCoreApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QScrollBar>

#include "widgets/grid/DataGrid.h"
#include "widgets/grid/GridDelegate.h"
#include "widgets/grid/GridHeader.h"

namespace osvika::widgets {

FrozenColumns::FrozenColumns(DataGrid* grid, DataSetModel* model)
    : RowsView(grid), m_grid(grid), m_model(model) {
    setHorizontalHeader(
        new GridHeader(model, this, static_cast<const GridHeader*>(grid->horizontalHeader())));
    setModel(model);
    setSelectionModel(grid->selectionModel());
    // A delegate of its own: a delegate's end-of-edit hints go to every view using it.
    setItemDelegate(new GridDelegate(grid, model));
    setFocusPolicy(Qt::NoFocus);
    verticalHeader()->hide();
    verticalHeader()->setDefaultSectionSize(grid->verticalHeader()->defaultSectionSize());
    // Frozen columns are resized and moved like the others; the grid's own
    // header follows (and leads) every change.
    horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
    horizontalHeader()->setSectionsMovable(true);
    horizontalHeader()->setDefaultAlignment(Qt::AlignCenter);
    horizontalHeader()->setHighlightSections(false);
    // Its titles sort like the grid's (the grid listens to their clicks).
    horizontalHeader()->setSectionsClickable(true);
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setSelectionBehavior(SelectRows);
    setSelectionMode(SingleSelection);
    setEditTriggers(grid->editTriggers());
    setWordWrap(false);
    hide();
    grid->viewport()->stackUnder(this);

    connect(horizontalHeader(), &QHeaderView::sectionResized, grid,
            [this](int logical, int, int size) {
                if (!m_syncing && m_grid->columnWidth(logical) != size)
                    m_grid->setColumnWidth(logical, size);
            });
    connect(horizontalHeader(), &QHeaderView::sectionMoved, grid, [this](int, int from, int to) {
        if (!m_syncing) m_grid->horizontalHeader()->moveSection(from, to);
    });
    followTopRowOf(grid->verticalScrollBar());
}

void FrozenColumns::syncColumns() {
    QHeaderView* main = m_grid->horizontalHeader();
    QHeaderView* frozen = horizontalHeader();
    m_syncing = true;
    for (int v = 0; v < main->count() && v < frozen->count(); ++v) {
        const int at = frozen->visualIndex(main->logicalIndex(v));
        if (at != v) frozen->moveSection(at, v);
    }
    for (int c = 0; c < m_model->columnCount(); ++c) {
        const bool frozenHere = m_grid->isFrozenColumn(c) && !m_grid->isColumnHidden(c);
        setColumnHidden(c, !frozenHere);
        if (frozenHere && columnWidth(c) != m_grid->columnWidth(c))
            setColumnWidth(c, m_grid->columnWidth(c));
    }
    m_syncing = false;
}

void FrozenColumns::place(int width) {
    const QHeaderView* titles = m_grid->horizontalHeader();
    const int header = titles->isVisible() ? titles->height() : 0;
    const int frame = m_grid->frameWidth();
    setGeometry(frame, frame, width, m_grid->viewport()->height() + header);
}

void FrozenColumns::followRows() {
    viewport()->update();
    updateEditorGeometries();
}

bool FrozenColumns::focusNextPrevChild(bool) {
    m_grid->setFocus();
    return true;
}

// The wheel scrolls the grid, whose top row this view shows.
void FrozenColumns::wheelEvent(QWheelEvent* e) {
    m_grid->wheelEvent(e);
}

// A click here takes the grid's open editor first, as one there does;
// a cell button of a column moved here works as it does there.
void FrozenColumns::mousePressEvent(QMouseEvent* e) {
    if (!m_grid->commitEditor()) return;
    const QModelIndex index = indexAt(e->position().toPoint());
    if (e->button() == Qt::LeftButton &&
        m_grid->pressCellButton(index, visualRect(index), e->position().toPoint()))
        return;
    QTableView::mousePressEvent(e);
}

void FrozenColumns::closeEditor(QWidget* editor, QAbstractItemDelegate::EndEditHint hint) {
    QTableView::closeEditor(editor, QAbstractItemDelegate::NoHint);
    if (hint != QAbstractItemDelegate::EditNextItem &&
        hint != QAbstractItemDelegate::EditPreviousItem)
        return;
    // The next cell is usually one of the grid's own columns: it moves there.
    m_grid->setFocus();
    QKeyEvent tab(QEvent::KeyPress,
                  hint == QAbstractItemDelegate::EditNextItem ? Qt::Key_Tab : Qt::Key_Backtab,
                  Qt::NoModifier);
    QCoreApplication::sendEvent(m_grid, &tab);
}

}  // namespace osvika::widgets
