/*
 * Draws column titles fitted to their sections on one or two lines. refreshLines() decides on the
 * second line from the full titles and the section widths; sizeHint() and fitted() then follow
 * lines(), which in a header with a leader is the leader's count. Painting and the test for a cut
 * title both go through fitted(), so the tool tip goes by the text as drawn. The line count is
 * kept, not worked out at paint time, so refreshLines() has to run again after titles, widths or
 * the font change.
 */
#include "widgets/grid/GridHeader.h"

#include <QHelpEvent>
#include <QPainter>
#include <QToolTip>

#include "widgets/grid/DataSetModel.h"

namespace osvika::widgets {

GridHeader::GridHeader(DataSetModel* model, QWidget* parent, const GridHeader* leader)
    : QHeaderView(Qt::Horizontal, parent), m_model(model), m_leader(leader) {}

bool GridHeader::refreshLines() {
    // One title that is too wide is enough, so the loop ends there. The title is measured with its
    // inner spaces, and fitted() may still get it on one line without them.
    int lines = 1;
    for (int v = 0; v < count() && lines == 1; ++v) {
        const int logical = logicalIndex(v);
        if (isSectionHidden(logical) || logical >= m_model->columnCount()) continue;
        if (QFontMetrics(font()).horizontalAdvance(fullTitle(logical)) >
            sectionSize(logical) - 2 * kTitleMargin)
            lines = 2;
    }
    if (lines == m_lines) return false;
    m_lines = lines;
    updateGeometry();
    viewport()->update();
    return true;
}

QSize GridHeader::sizeHint() const {
    QSize s = QHeaderView::sizeHint();
    if (lines() > 1) s.setHeight(s.height() + QFontMetrics(font()).lineSpacing());
    return s;
}

void GridHeader::paintSection(QPainter* p, const QRect& rect, int logical) const {
    if (!rect.isValid()) return;
    QStyleOptionHeaderV2 opt;
    initStyleOption(&opt);
    initStyleOptionForIndex(&opt, logical);
    opt.rect = rect;
    opt.text.clear();  // drawn below, within the section's own margins
    style()->drawControl(QStyle::CE_Header, &opt, p, this);
    p->save();
    // The style puts back the clip it found, which may clip everything.
    p->setClipRect(rect);
    p->setPen(opt.palette.color(QPalette::ButtonText));
    p->setFont(font());
    p->drawText(rect.adjusted(kTitleMargin, 0, -kTitleMargin, 0), int(opt.textAlignment),
                fitted(logical, rect.width()));
    p->restore();
}

bool GridHeader::viewportEvent(QEvent* e) {
    if (e->type() != QEvent::ToolTip) return QHeaderView::viewportEvent(e);
    const auto* help = static_cast<QHelpEvent*>(e);
    const int logical = logicalIndexAt(help->pos());
    // A title shown whole is left to the base class, which shows the model's own tool tip if there
    // is one.
    if (logical < 0 || logical >= m_model->columnCount() || !isCut(logical))
        return QHeaderView::viewportEvent(e);
    const GridColumn& c = m_model->column(logical);
    QString tip = c.title.simplified();
    if (!c.hint.isEmpty() && c.hint.simplified() != tip) tip += u'\n' + c.hint;
    // Given to the tool tip as its area, so that it goes away when the mouse leaves this section.
    const QRect section(sectionViewportPosition(logical), 0, sectionSize(logical), height());
    QToolTip::showText(help->globalPos(), tip, viewport(), section);
    return true;
}

// Cut: characters are lost (spaces taken out or a line break do not count).
bool GridHeader::isCut(int logical) const {
    const QString shown = fitted(logical, sectionSize(logical)).remove(u'\n');
    const QString full = fullTitle(logical);
    const QString& title = m_model->column(logical).title;
    // The full title is taken to be the column's title followed by the sort marker. "Unit Price ▲"
    // shown as "UnitPrice▲" therefore counts as whole.
    return shown != full && shown != compact(title) + full.mid(title.size()).trimmed();
}

QString GridHeader::fullTitle(int logical) const {
    return m_model->headerData(logical, Qt::Horizontal, Qt::DisplayRole).toString();
}

// The longest start of `text` that fits `room` (n characters).
int GridHeader::fittingStart(const QString& text, const QFontMetrics& fm, int room,
                             const QString& after) {
    // Each start is measured as a whole with `after` behind it, as the widths of single characters
    // need not add up to that of the text. The result is 0 when not even the first character fits.
    int n = 0;
    for (int i = 1; i <= text.size(); ++i) {
        // Ending before a low surrogate would split a character stored in two units.
        if (i < text.size() && text.at(i).isLowSurrogate()) continue;
        if (fm.horizontalAdvance(text.left(i) + after) > room) break;
        n = i;
    }
    return n;
}

// `text` cut to `room` with an ellipsis, then the marker; the marker
// alone where not even an ellipsis fits.
QString GridHeader::elided(const QString& text, const QString& marker, const QFontMetrics& fm,
                           int room) {
    if (fm.horizontalAdvance(text + marker) <= room) return text + marker;
    const QString ellipsis = QStringLiteral("…");
    // The marker's width is set aside first: with a room of 50, a marker of 10 and an ellipsis of
    // 8, the text itself gets 32.
    const int left = room - (marker.isEmpty() ? 0 : fm.horizontalAdvance(marker));
    if (left < fm.horizontalAdvance(ellipsis)) return marker.isEmpty() ? ellipsis : marker;
    // Measured here: elidedText gives up a character early for some fonts.
    return text.left(fittingStart(text, fm, left, ellipsis)) + ellipsis + marker;
}

QString GridHeader::fitted(int logical, int width) const {
    const QString full = fullTitle(logical);
    if (logical < 0 || logical >= m_model->columnCount()) return full;
    const QFontMetrics fm(font());
    const int room = width - 2 * kTitleMargin;
    if (fm.horizontalAdvance(full) <= room) return full;
    const QString& title = m_model->column(logical).title;
    const QString marker = full.mid(title.size()).trimmed();  // "▲", "▼2"
    const QString tight = compact(title);
    if (lines() < 2 || fm.horizontalAdvance(tight + marker) <= room)
        return elided(tight, marker, fm, room);
    // At least one unit goes on the first line, however narrow the section. With a room of 58 and
    // seven characters 14 wide, four go here (56) and three share the second line with a marker of
    // 10 (52).
    const int first = std::max(1, fittingStart(tight, fm, room));
    return tight.left(first) + u'\n' + elided(tight.mid(first), marker, fm, room);
}

}  // namespace osvika::widgets
