/*
 * Paints a strip of footer cells under the grid's columns and works out what each one says. A
 * repaint walks the columns, takes their widths and places from the grid's headers and asks text()
 * for the words. Sums are the costly part, so text() keeps them by logical column, and
 * rowsChanged() has to be called after a change of the rows or their values, or an old sum stays
 * on show.
 */
#include "widgets/grid/GridFooter.h"

#include <QHeaderView>
#include <QPainter>
#include <QTableView>

#include "db/DataSet.h"
#include "widgets/Styles.h"
#include "widgets/grid/DataGrid.h"
#include "widgets/grid/GridMetrics.h"

namespace osvika::widgets {

GridFooter::GridFooter(DataGrid* grid, QTableView* frozen, DataSetModel* model)
    : QWidget(grid), m_grid(grid), m_frozen(frozen), m_model(model) {
    m_color = QColor(0x00, 0xff, 0xff);
}

void GridFooter::setColor(const QColor& c) {
    m_color = c;
    update();
}

int GridFooter::rowHeight() const {
    return m_grid->verticalHeader()->defaultSectionSize();
}

QString GridFooter::text(int column) const {
    const GridColumn& c = m_model->column(column);
    switch (c.footer) {
        case GridColumn::Footer::Text:
            return c.footerText;
        case GridColumn::Footer::Count: {
            // So far, while the rows of an open still arrive.
            const db::DataSet* ds = m_model->dataSet();
            const bool more = ds && ds->isStreaming();
            return QString::number(m_model->rowCount()) + (more ? QStringLiteral("…") : QString());
        }
        case GridColumn::Footer::Sum: {
            // Worked out once per change of the rows, not at every repaint.
            if (const auto it = m_sums.constFind(column); it != m_sums.cend()) return *it;
            // A column without a field (below 0) skips the loop and shows 0.
            const int f = m_model->fieldOf(column);
            double sum = 0;
            for (int r = 0; f >= 0 && r < m_model->rowCount(); ++r)
                sum += m_model->dataSet()->value(r, f).toDouble();
            // Fifteen digits hide the rounding of binary fractions: 0.1 + 0.2 shows 0.3, not
            // 0.30000000000000004.
            return *m_sums.insert(column, QString::number(sum, 'g', 15));
        }
        case GridColumn::Footer::None:
            break;
    }
    return {};
}

void GridFooter::rowsChanged() {
    m_sums.clear();
    update();
}

void GridFooter::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), m_color);
    // Cells line up with the grid's viewport.
    const int dx = m_grid->viewport()->mapTo(parentWidget(), QPoint(0, 0)).x() - x();
    // If the viewport starts 20 pixels right of this widget's left edge, dx is 20, and the
    // positions the headers give can be used below as they are.
    p.translate(dx, 0);
    const QHeaderView* h = m_grid->horizontalHeader();
    const int frozenWidth =
        m_grid->frozenColumns() > 0 && m_frozen->isVisible() ? m_frozen->width() : 0;
    const QColor line = palette().color(QPalette::Mid);
    const auto cell = [&](int logical, int x) {
        const int w = h->sectionSize(logical);
        const QRect r(x, 0, w, height());
        p.fillRect(r, m_color);
        p.setPen(line);
        p.drawLine(r.topRight(), r.bottomRight());
        // The footer's colour is the program's own: its text reads in every style.
        p.setPen(readableTextOn(m_color, palette().color(QPalette::WindowText)));
        p.drawText(r.adjusted(kTextMargin, 0, -kTextMargin, 0),
                   int(m_model->column(logical).footerAlignment), text(logical));
    };
    p.save();
    // A column scrolled partly under the frozen part would otherwise paint over its cells.
    p.setClipRect(QRect(frozenWidth, 0, m_grid->viewport()->width() - frozenWidth, height()));
    for (int v = 0; v < h->count(); ++v) {
        const int logical = h->logicalIndex(v);
        if (h->isSectionHidden(logical) || (frozenWidth > 0 && m_grid->isFrozenColumn(logical)))
            continue;
        cell(logical, h->sectionViewportPosition(logical));
    }
    p.restore();
    if (frozenWidth > 0) {
        for (int logical = 0; logical < h->count(); ++logical) {
            // Frozen columns take their place from the frozen view's header, as the grid's own
            // moves with horizontal scrolling.
            if (m_grid->isFrozenColumn(logical) && !h->isSectionHidden(logical))
                cell(logical, m_frozen->horizontalHeader()->sectionViewportPosition(logical));
        }
    }
    // Drawn last, since every cell fills its full height from 0 and would cover the line.
    p.setPen(line);
    p.drawLine(0, 0, width(), 0);
}

}  // namespace osvika::widgets
