#include "widgets/DataGrid.h"

#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QScopeGuard>
#include <QScreen>
#include <QScrollBar>
#include <QStaticText>
#include <QStyledItemDelegate>
#include <QTextDocument>
#include <QTextLayout>
#include <QTimer>
#include <QToolTip>
#include <QVBoxLayout>

#include "common/Messages.h"
#include "db/DataSet.h"
#include "widgets/ErrorDisplay.h"

namespace osvika::widgets {

namespace {

constexpr int kButtonWidth = 17;
constexpr int kNarrowButtonWidth = 11;  // the least a cell button shrinks to for its text
constexpr int kTextMargin = 3;
constexpr int kSearchPauseMs = 1500;

// Breaks text into the lines it takes at `width`; stops after maxLines and
// then ends the last line in an ellipsis when text is left over.
QStringList wrapLines(QString text, const QFont& font, int width, int maxLines) {
    QStringList out;
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"))
        .replace(u'\r', u'\n')
        .replace(u'\n', QChar::LineSeparator);
    if (text.isEmpty() || width <= 0) return out;
    QTextLayout layout(text, font);
    layout.beginLayout();
    while (true) {
        QTextLine line = layout.createLine();
        if (!line.isValid()) break;
        line.setLineWidth(width);
        if (out.size() + 1 == maxLines) {
            const QString rest = text.mid(line.textStart());
            const QFontMetrics fm(font);
            QString first = rest.section(QChar::LineSeparator, 0, 0);
            const bool more = first.size() < rest.size() || fm.horizontalAdvance(first) > width;
            if (more && fm.horizontalAdvance(first + QStringLiteral("…")) > width)
                first = fm.elidedText(first, Qt::ElideRight, width);
            else if (more)
                first += QStringLiteral("…");
            out << first;
            break;
        }
        out << text.mid(line.textStart(), line.textLength()).remove(QChar::LineSeparator);
    }
    layout.endLayout();
    return out;
}

}  // namespace

// An editable drop-down whose list is as wide as its longest entry, kept
// inside the screen: long diagnoses are read whole, not cut to the column.
class PickListBox : public QComboBox {
public:
    using QComboBox::QComboBox;

    void showPopup() override {
        QComboBox::showPopup();
        QWidget* popup = view()->window();
        if (!popup || popup == window()) return;
        const QScreen* screen = popup->screen();
        if (!screen) return;
        const QRect area = screen->availableGeometry();
        // What the pop-up needs besides its entries: frames, margins, a scroll bar.
        const int chrome = popup->width() - view()->viewport()->width();
        const int wanted = view()->sizeHintForColumn(0) + chrome + 2 * kTextMargin;
        QRect g = popup->geometry();
        g.setWidth(std::min(std::max(g.width(), wanted), area.width()));
        if (g.right() > area.right()) g.moveRight(area.right());
        if (g.left() < area.left()) g.moveLeft(area.left());
        if (g != popup->geometry()) popup->setGeometry(g);
    }
};

// Edits cells: a pick-list column gets an editable drop-down; Enter and Tab
// commit and go on to the next cell; Up and Down commit and move to another
// row. A value the row refuses (letters in a number) keeps the editor open
// with what was typed.
class GridDelegate : public QStyledItemDelegate {
public:
    GridDelegate(DataGrid* grid, DataSetModel* model)
        : QStyledItemDelegate(grid), m_grid(grid), m_model(model) {}

    // Writes the editor's text into the row; false when the row refused it.
    bool commit(QWidget* editor) {
        m_refused = false;
        emit commitData(editor);
        return !m_refused;
    }

    void paint(QPainter* p, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override {
        const GridColumn& c = m_model->column(index.column());
        const bool current = option.state & QStyle::State_Selected;
        if (!c.multiLine && !c.checkBox) {
            paintPlain(p, option, index, c, current);
        } else {
            QStyleOptionViewItem opt = option;
            initStyleOption(&opt, index);
            opt.state &= ~QStyle::State_Selected;
            if (const QColor bg = background(option, index, current); bg.isValid())
                opt.backgroundBrush = bg;
            if (c.multiLine) {
                paintLines(p, opt, index, c);
            } else {
                const QWidget* w = opt.widget;
                (w ? w->style() : QApplication::style())
                    ->drawControl(QStyle::CE_ItemViewItem, &opt, p, w);
            }
        }
        if (current) paintCurrentFrame(p, option, index);
        if (const QRect button = m_grid->cellButtonRect(index, option.rect); !button.isEmpty())
            paintButton(p, option, button, c.button);
    }

    // A cell whose text is cut shows it whole as a tool tip.
    bool helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                   const QModelIndex& index) override {
        if (event->type() != QEvent::ToolTip || !index.isValid())
            return QStyledItemDelegate::helpEvent(event, view, option, index);
        const QString text = m_model->displayText(index.row(), index.column());
        if (!text.isEmpty() && isCut(text, option, index)) {
            QToolTip::showText(event->globalPos(), toolTipText(text, view), view, option.rect);
        } else {
            QToolTip::hideText();
        }
        return true;
    }

    QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option,
                          const QModelIndex& index) const override {
        const GridColumn& c = m_model->column(index.column());
        if (!c.pickList.isEmpty()) {
            auto* box = new PickListBox(parent);
            box->setEditable(true);
            box->setInsertPolicy(QComboBox::NoInsert);
            box->addItems(c.pickList);
            box->setMaxVisibleItems(std::max(1, c.dropDownRows));
            box->setFrame(false);
            if (box->lineEdit())
                box->lineEdit()->installEventFilter(const_cast<GridDelegate*>(this));
            return box;
        }
        QWidget* editor = QStyledItemDelegate::createEditor(parent, option, index);
        if (auto* line = qobject_cast<QLineEdit*>(editor)) line->setFrame(false);
        return editor;
    }

    void setEditorData(QWidget* editor, const QModelIndex& index) const override {
        if (auto* box = qobject_cast<QComboBox*>(editor)) {
            box->setEditText(index.data(Qt::EditRole).toString());
            // As in a plain cell, the first key typed replaces the text.
            if (box->lineEdit()) box->lineEdit()->selectAll();
            return;
        }
        QStyledItemDelegate::setEditorData(editor, index);
    }

    void setModelData(QWidget* editor, QAbstractItemModel* model,
                      const QModelIndex& index) const override {
        m_refused = false;
        m_committing = true;
        const auto done = qScopeGuard([this] { m_committing = false; });
        QString text;
        if (auto* box = qobject_cast<QComboBox*>(editor)) {
            text = box->currentText();
        } else if (auto* line = qobject_cast<QLineEdit*>(editor)) {
            text = line->text();
        } else {
            QStyledItemDelegate::setModelData(editor, model, index);
            return;
        }
        // Unchanged text leaves the row as it was (no edit started).
        if (text != index.data(Qt::EditRole).toString()) m_refused = !model->setData(index, text);
    }

    void updateEditorGeometry(QWidget* editor, const QStyleOptionViewItem& option,
                              const QModelIndex& index) const override {
        QRect r = option.rect;
        if (m_model->column(index.column()).button != GridColumn::Button::None) {
            const QRect button = m_grid->cellButtonRect(index, option.rect);
            r.setRight(r.right() - (button.isEmpty() ? kButtonWidth : button.width()));
        }
        editor->setGeometry(r);
    }

protected:
    bool eventFilter(QObject* object, QEvent* event) override {
        QWidget* editor = qobject_cast<QWidget*>(object);
        const bool inBox = editor && qobject_cast<QComboBox*>(editor->parentWidget()) &&
                           qobject_cast<QLineEdit*>(editor);
        if (inBox) editor = editor->parentWidget();
        if (!editor) return false;
        if (event->type() == QEvent::KeyPress)
            return keyPress(editor, static_cast<QKeyEvent*>(event)) ||
                   (!inBox && QStyledItemDelegate::eventFilter(object, event));
        if (event->type() == QEvent::FocusOut) {
            focusOut(editor, static_cast<QFocusEvent*>(event));
            return false;
        }
        // The line edit of a drop-down: its other events are the drop-down's.
        return !inBox && QStyledItemDelegate::eventFilter(object, event);
    }

private:
    // Enter, Tab and the row keys commit first; a refused value stays.
    bool keyPress(QWidget* editor, QKeyEvent* k) {
        auto* box = qobject_cast<QComboBox*>(editor);
        if (box && box->view()->isVisible()) return false;
        const int key = k->key();
        QAbstractItemDelegate::EndEditHint hint = QAbstractItemDelegate::NoHint;
        if (key == Qt::Key_Return || key == Qt::Key_Enter ||
            (key == Qt::Key_Tab && !(k->modifiers() & Qt::ShiftModifier))) {
            hint = QAbstractItemDelegate::EditNextItem;
        } else if (key == Qt::Key_Backtab || key == Qt::Key_Tab) {
            hint = QAbstractItemDelegate::EditPreviousItem;
        } else if ((key != Qt::Key_Up && key != Qt::Key_Down) ||
                   (k->modifiers() & Qt::AltModifier)) {
            return false;
        }
        if (!commit(editor)) return true;
        emit closeEditor(editor, hint);
        if (hint == QAbstractItemDelegate::NoHint)
            QCoreApplication::postEvent(m_grid,
                                        new QKeyEvent(QEvent::KeyPress, key, k->modifiers()));
        return true;
    }

    // Focus gone to the grid itself: its click or key commits (and may
    // refuse), so the editor waits and takes the focus back if it is still
    // open. Focus gone elsewhere: commit, and close unless refused.
    void focusOut(QWidget* editor, QFocusEvent* e) {
        if (m_committing || e->reason() == Qt::PopupFocusReason || !editor->isVisible()) return;
        QWidget* to = QApplication::focusWidget();
        for (QWidget* w = to; w; w = w->parentWidget()) {
            if (w == editor) return;  // its own drop-down
        }
        if (to && (to == m_grid || m_grid->isAncestorOf(to))) {
            QTimer::singleShot(0, editor, [editor, grid = QPointer<DataGrid>(m_grid)] {
                if (editor->isVisible() && grid && grid->hasFocus()) editor->setFocus();
            });
            return;
        }
        if (commit(editor)) emit closeEditor(editor, QAbstractItemDelegate::NoHint);
    }

    // The cell's own background; for the current row tinted with the
    // highlight, so that row colours (submitted, marked) still show in it.
    // Invalid when the view's base colour is left as it is.
    static QColor background(const QStyleOptionViewItem& option, const QModelIndex& index,
                             bool current) {
        const QPalette::ColorGroup group = colorGroup(option);
        QColor bg;
        if (const QVariant v = index.data(Qt::BackgroundRole); v.isValid())
            bg = v.value<QColor>();
        else if (option.features & QStyleOptionViewItem::Alternate)
            bg = option.palette.color(group, QPalette::AlternateBase);
        if (!current) return bg;
        if (!bg.isValid()) bg = option.palette.color(group, QPalette::Base);
        const QColor h = option.palette.color(group, QPalette::Highlight);
        constexpr double tint = 0.3;
        return QColor::fromRgbF(float(bg.redF() * (1 - tint) + h.redF() * tint),
                                float(bg.greenF() * (1 - tint) + h.greenF() * tint),
                                float(bg.blueF() * (1 - tint) + h.blueF() * tint));
    }

    static QPalette::ColorGroup colorGroup(const QStyleOptionViewItem& option) {
        return !(option.state & QStyle::State_Enabled) ? QPalette::Disabled
               : (option.state & QStyle::State_Active) ? QPalette::Active
                                                       : QPalette::Inactive;
    }

    // A frame in the highlight colour round the whole current row.
    void paintCurrentFrame(QPainter* p, const QStyleOptionViewItem& option,
                           const QModelIndex& index) const {
        const QColor h = option.palette.color(colorGroup(option), QPalette::Highlight);
        const QRect r = option.rect;
        p->fillRect(QRect(r.left(), r.top(), r.width(), 2), h);
        p->fillRect(QRect(r.left(), r.bottom() - 1, r.width(), 2), h);
        if (index.column() == m_grid->edgeColumn(false))
            p->fillRect(QRect(r.left(), r.top(), 2, r.height()), h);
        if (index.column() == m_grid->edgeColumn(true))
            p->fillRect(QRect(r.right() - 1, r.top(), 2, r.height()), h);
    }

    // Plain text as the tool tip shows it: each line on one line, unless a
    // line is too long for that (or the text would read as markup), when
    // it goes as escaped text that the tip wraps.
    static QString toolTipText(QString text, const QWidget* view) {
        text.replace(QStringLiteral("\r\n"), QStringLiteral("\n")).replace(u'\r', u'\n');
        const QFontMetrics fm(QToolTip::font());
        int widest = 0;
        for (const QString& line : text.split(u'\n'))
            widest = std::max(widest, fm.horizontalAdvance(line));
        const QScreen* screen = view->screen();
        const int room = screen ? screen->availableGeometry().width() / 2 : 600;
        if (widest <= room && !Qt::mightBeRichText(text)) return text;
        return Qt::convertFromPlainText(text, Qt::WhiteSpaceNormal);
    }

    QRect textRect(const QStyleOptionViewItem& option, const QModelIndex& index) const {
        QRect r = option.rect.adjusted(kTextMargin, 0, -kTextMargin, 0);
        if (m_model->column(index.column()).button == GridColumn::Button::None) return r;
        const QRect button = m_grid->cellButtonRect(index, option.rect);
        if (button.isEmpty()) return r;
        // A button narrowed for the text leaves it the whole rest, edge to edge.
        if (button.width() < kButtonWidth)
            return {QPoint(option.rect.left() + 1, r.top()), QPoint(button.left() - 1, r.bottom())};
        r.setRight(r.right() - kButtonWidth);
        return r;
    }

    bool isCut(const QString& text, const QStyleOptionViewItem& option,
               const QModelIndex& index) const {
        const GridColumn& c = m_model->column(index.column());
        const QRect r = textRect(option, index);
        if (!c.multiLine) {
            return text.contains(u'\n') || text.contains(u'\r') ||
                   option.fontMetrics.horizontalAdvance(text) > r.width();
        }
        const int lines = std::max(1, (r.height() - 2) / option.fontMetrics.lineSpacing());
        return wrapLines(text, option.font, r.width(), lines + 1).size() > lines;
    }

    void paintLines(QPainter* p, QStyleOptionViewItem& opt, const QModelIndex& index,
                    const GridColumn& c) const {
        // The model's own text: the item view's has its line breaks turned
        // into separators already, which would double a CR LF.
        const QString text = m_model->displayText(index.row(), index.column());
        opt.text.clear();
        const QWidget* w = opt.widget;
        QStyle* style = w ? w->style() : QApplication::style();
        style->drawControl(QStyle::CE_ItemViewItem, &opt, p, w);
        QRect r = opt.rect.adjusted(kTextMargin, 1, -kTextMargin, -1);
        if (const QRect b = m_grid->cellButtonRect(index, opt.rect); !b.isEmpty())
            r.setRight(r.right() - b.width());
        const QFontMetrics fm(opt.font);
        const int lines = std::max(1, r.height() / fm.lineSpacing());
        p->save();
        p->setPen(opt.palette.color(colorGroup(opt), QPalette::Text));
        p->setFont(opt.font);
        int y = r.top();
        for (const QString& line : wrapLines(text, opt.font, r.width(), lines)) {
            p->drawText(QRect(r.left(), y, r.width(), fm.lineSpacing()),
                        int(c.alignment & Qt::AlignHorizontal_Mask) | Qt::AlignVCenter, line);
            y += fm.lineSpacing();
        }
        p->restore();
    }

    // The common cell, drawn directly: one look-up of the cached text and
    // the background, no style layout per cell (a page of a large list is
    // repainted at every scroll).
    void paintPlain(QPainter* p, const QStyleOptionViewItem& option, const QModelIndex& index,
                    const GridColumn& c, bool current) const {
        const QPalette::ColorGroup group = colorGroup(option);
        if (const QColor bg = background(option, index, current); bg.isValid())
            p->fillRect(option.rect, bg);
        const QRect r = textRect(option, index);
        const QString text = m_model->displayText(index.row(), index.column());
        if (!text.isEmpty()) {
            const QStaticText& st = laidOut(text, option.fontMetrics, option.font, r.width());
            const QSizeF size = st.size();
            qreal x = r.left();
            if (c.alignment & Qt::AlignHCenter) x = r.left() + (r.width() - size.width()) / 2;
            if (c.alignment & Qt::AlignRight) x = r.right() + 1 - size.width();
            const qreal y = r.top() + (r.height() - size.height()) / 2;
            p->setPen(option.palette.color(group, QPalette::Text));
            p->setFont(option.font);
            p->save();
            p->setClipRect(r, Qt::IntersectClip);
            p->drawStaticText(QPointF(x, y), st);
            p->restore();
        }
        if (option.state & QStyle::State_HasFocus) {
            p->setPen(QPen(option.palette.color(group, QPalette::Text), 1, Qt::DotLine));
            p->drawRect(option.rect.adjusted(2, 2, -3, -3));
        }
    }

    // Texts cut to a width and laid out once, remembered by text and width.
    const QStaticText& laidOut(const QString& text, const QFontMetrics& fm, const QFont& font,
                               int width) const {
        const auto key = std::make_pair(text, width);
        if (const auto it = m_laidOut.constFind(key); it != m_laidOut.cend()) return *it;
        if (m_laidOut.size() > 20000) m_laidOut.clear();
        QStaticText st(
            fm.horizontalAdvance(text) > width ? fm.elidedText(text, Qt::ElideRight, width) : text);
        st.setTextFormat(Qt::PlainText);
        st.setPerformanceHint(QStaticText::AggressiveCaching);
        st.prepare(QTransform(), font);
        return *m_laidOut.insert(key, st);
    }

    static void paintButton(QPainter* p, const QStyleOptionViewItem& opt, const QRect& r,
                            GridColumn::Button kind) {
        const QWidget* w = opt.widget;
        QStyle* style = w ? w->style() : QApplication::style();
        QStyleOptionButton b;
        b.rect = r.adjusted(0, 0, -1, -1);
        b.state = QStyle::State_Enabled | QStyle::State_Raised;
        b.palette = opt.palette;
        style->drawControl(QStyle::CE_PushButtonBevel, &b, p, w);
        if (kind == GridColumn::Button::DropDown) {
            QStyleOption a;
            a.rect = r.adjusted(4, r.height() / 2 - 4, -4, -(r.height() / 2 - 4));
            a.palette = opt.palette;
            a.state = QStyle::State_Enabled;
            style->drawPrimitive(QStyle::PE_IndicatorArrowDown, &a, p, w);
        } else {
            p->save();
            p->setPen(opt.palette.color(QPalette::ButtonText));
            p->drawText(r, Qt::AlignCenter, QStringLiteral("…"));
            p->restore();
        }
    }

    DataGrid* m_grid;
    DataSetModel* m_model;
    mutable bool m_refused = false;
    mutable bool m_committing = false;
    mutable QHash<std::pair<QString, int>, QStaticText> m_laidOut;
};

// The leading columns drawn over the grid's left edge, sharing its model,
// selection and delegate. It takes no focus: the grid keeps the keyboard.
class FrozenView : public QTableView {
public:
    explicit FrozenView(DataGrid* grid) : QTableView(grid), m_grid(grid) {}
    bool editFrom(const QModelIndex& index, EditTrigger trigger, QEvent* event) {
        return QTableView::edit(index, trigger, event);
    }
    // Follows the grid's vertical position, with a scroll range brought up
    // to date for row heights that just changed.
    void followRows(int value) {
        updateGeometries();
        verticalScrollBar()->setValue(value);
        followOffset();
    }
    // Its title height follows the grid's.
    void relayout() { updateGeometries(); }
    // Rows at the very same pixel offset as the grid's.
    void followOffset() {
        const int offset = m_grid->verticalHeader()->offset();
        if (verticalHeader()->offset() == offset) return;
        verticalHeader()->setOffset(offset);
        viewport()->update();
    }

protected:
    // Its own scrolling would align the last row with the bottom; it keeps
    // to the grid's rows instead.
    void updateGeometries() override {
        QTableView::updateGeometries();
        followOffset();
    }
    void scrollContentsBy(int dx, int dy) override {
        QTableView::scrollContentsBy(dx, dy);
        if (dy != 0) followOffset();
    }
    // A click here takes the grid's open editor first, as one there does;
    // a cell button of a column moved here works as it does there.
    void mousePressEvent(QMouseEvent* e) override {
        if (!m_grid->commitEditor()) return;
        const QModelIndex index = indexAt(e->position().toPoint());
        if (e->button() == Qt::LeftButton &&
            m_grid->pressCellButton(index, visualRect(index), e->position().toPoint()))
            return;
        QTableView::mousePressEvent(e);
    }
    void closeEditor(QWidget* editor, QAbstractItemDelegate::EndEditHint hint) override {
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

private:
    DataGrid* m_grid;
};

// Column titles. A title too long for its column loses its inner spaces,
// then goes on a second line (the titles are then two lines high), and only
// then ends in an ellipsis; the sort marker always stays, and a cut title
// shows whole as a tool tip (with its hint, when it has one).
class GridHeader : public QHeaderView {
public:
    // `leader`: the header whose height this one keeps (the frozen part's
    // follows the grid's).
    GridHeader(DataSetModel* model, QWidget* parent, const GridHeader* leader = nullptr)
        : QHeaderView(Qt::Horizontal, parent), m_model(model), m_leader(leader) {}

    QString shownTitle(int logical) const { return fitted(logical, sectionSize(logical)); }

    int lines() const { return m_leader ? m_leader->lines() : m_lines; }
    // Works out whether any title shown needs a second line; true when
    // that changed.
    bool refreshLines() {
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

    QSize sizeHint() const override {
        QSize s = QHeaderView::sizeHint();
        if (lines() > 1) s.setHeight(s.height() + QFontMetrics(font()).lineSpacing());
        return s;
    }

protected:
    void paintSection(QPainter* p, const QRect& rect, int logical) const override {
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

    bool viewportEvent(QEvent* e) override {
        if (e->type() != QEvent::ToolTip) return QHeaderView::viewportEvent(e);
        const auto* help = static_cast<QHelpEvent*>(e);
        const int logical = logicalIndexAt(help->pos());
        if (logical < 0 || logical >= m_model->columnCount() || !isCut(logical))
            return QHeaderView::viewportEvent(e);
        const GridColumn& c = m_model->column(logical);
        QString tip = c.title.simplified();
        if (!c.hint.isEmpty() && c.hint.simplified() != tip) tip += u'\n' + c.hint;
        const QRect section(sectionViewportPosition(logical), 0, sectionSize(logical), height());
        QToolTip::showText(help->globalPos(), tip, viewport(), section);
        return true;
    }

private:
    static constexpr int kTitleMargin = 1;

    // Cut: characters are lost (spaces taken out or a line break do not count).
    bool isCut(int logical) const {
        const QString shown = fitted(logical, sectionSize(logical)).remove(u'\n');
        const QString full = fullTitle(logical);
        const QString& title = m_model->column(logical).title;
        return shown != full && shown != compact(title) + full.mid(title.size()).trimmed();
    }

    static QString compact(const QString& title) { return title.simplified().remove(u' '); }

    QString fullTitle(int logical) const {
        return m_model->headerData(logical, Qt::Horizontal, Qt::DisplayRole).toString();
    }

    // The longest start of `text` that fits `room` (n characters).
    static int fittingStart(const QString& text, const QFontMetrics& fm, int room,
                            const QString& after = {}) {
        int n = 0;
        for (int i = 1; i <= text.size(); ++i) {
            if (i < text.size() && text.at(i).isLowSurrogate()) continue;
            if (fm.horizontalAdvance(text.left(i) + after) > room) break;
            n = i;
        }
        return n;
    }

    // `text` cut to `room` with an ellipsis, then the marker; the marker
    // alone where not even an ellipsis fits.
    static QString elided(const QString& text, const QString& marker, const QFontMetrics& fm,
                          int room) {
        if (fm.horizontalAdvance(text + marker) <= room) return text + marker;
        const QString ellipsis = QStringLiteral("…");
        const int left = room - (marker.isEmpty() ? 0 : fm.horizontalAdvance(marker));
        if (left < fm.horizontalAdvance(ellipsis)) return marker.isEmpty() ? ellipsis : marker;
        // Measured here: elidedText gives up a character early for some fonts.
        return text.left(fittingStart(text, fm, left, ellipsis)) + ellipsis + marker;
    }

    QString fitted(int logical, int width) const {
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
        const int first = std::max(1, fittingStart(tight, fm, room));
        return tight.left(first) + u'\n' + elided(tight.mid(first), marker, fm, room);
    }

    DataSetModel* m_model;
    const GridHeader* m_leader;
    int m_lines = 1;
};

// Footer rows under the grid, drawn cell by cell under the grid's columns.
class FooterBar : public QWidget {
public:
    FooterBar(DataGrid* grid, QTableView* frozen) : QWidget(grid), m_grid(grid), m_frozen(frozen) {
        m_color = QColor(0x00, 0xff, 0xff);
    }
    void setColor(const QColor& c) {
        m_color = c;
        update();
    }
    int rowHeight() const { return m_grid->verticalHeader()->defaultSectionSize(); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.fillRect(rect(), m_color);
        // Cells line up with the grid's viewport.
        const int dx = m_grid->viewport()->mapTo(parentWidget(), QPoint(0, 0)).x() - x();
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
            p.setPen(palette().color(QPalette::WindowText));
            p.drawText(r.adjusted(kTextMargin, 0, -kTextMargin, 0),
                       int(m_grid->gridColumn(logical).footerAlignment),
                       m_grid->footerText(logical));
        };
        p.save();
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
                if (m_grid->isFrozenColumn(logical) && !h->isSectionHidden(logical))
                    cell(logical, m_frozen->horizontalHeader()->sectionViewportPosition(logical));
            }
        }
        p.setPen(line);
        p.drawLine(0, 0, width(), 0);
    }

private:
    DataGrid* m_grid;
    QTableView* m_frozen;
    QColor m_color;
};

DataGrid::DataGrid(QWidget* parent) : QTableView(parent), m_model(new DataSetModel(this)) {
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

    auto* frozen = new FrozenView(this);
    m_frozen = frozen;
    m_frozen->setHorizontalHeader(
        new GridHeader(m_model, m_frozen, static_cast<const GridHeader*>(horizontalHeader())));
    m_frozen->setModel(m_model);
    m_frozen->setSelectionModel(selectionModel());
    // A delegate of its own: a delegate's end-of-edit hints go to every view using it.
    m_frozen->setItemDelegate(new GridDelegate(this, m_model));
    m_frozen->setFocusPolicy(Qt::NoFocus);
    m_frozen->verticalHeader()->hide();
    m_frozen->verticalHeader()->setDefaultSectionSize(verticalHeader()->defaultSectionSize());
    // Frozen columns are resized and moved like the others; the grid's own
    // header follows (and leads) every change.
    m_frozen->horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
    m_frozen->horizontalHeader()->setSectionsMovable(true);
    m_frozen->horizontalHeader()->setDefaultAlignment(Qt::AlignCenter);
    m_frozen->horizontalHeader()->setHighlightSections(false);
    m_frozen->setFrameShape(QFrame::NoFrame);
    m_frozen->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_frozen->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_frozen->setSelectionBehavior(SelectRows);
    m_frozen->setSelectionMode(SingleSelection);
    m_frozen->setVerticalScrollMode(ScrollPerItem);
    m_frozen->setEditTriggers(editTriggers());
    m_frozen->setWordWrap(false);
    m_frozen->hide();
    viewport()->stackUnder(m_frozen);

    m_footer = new FooterBar(this, m_frozen);
    m_footer->hide();
    m_footer->setFixedHeight(0);

    connect(horizontalHeader(), &QHeaderView::sectionResized, this,
            [this](int logical, int, int size) {
                if (isFrozenColumn(logical) && m_frozen->columnWidth(logical) != size)
                    m_frozen->setColumnWidth(logical, size);
                resetMeasured();
                refreshTitleLines();
                updateFrozenGeometry();
                fitVisibleRows();
                m_footer->update();
            });
    connect(m_frozen->horizontalHeader(), &QHeaderView::sectionResized, this,
            [this](int logical, int, int size) {
                if (!m_syncingHeaders && columnWidth(logical) != size)
                    setColumnWidth(logical, size);
            });
    // A column moved onto the frozen area becomes frozen, the one it pushes
    // out scrolls again: every column stays reachable.
    connect(horizontalHeader(), &QHeaderView::sectionMoved, this, [this] {
        syncFrozenColumns();
        viewport()->update();
        m_footer->update();
    });
    connect(m_frozen->horizontalHeader(), &QHeaderView::sectionMoved, this,
            [this](int, int from, int to) {
                if (!m_syncingHeaders) horizontalHeader()->moveSection(from, to);
            });
    horizontalHeader()->viewport()->installEventFilter(this);
    m_frozen->horizontalHeader()->viewport()->installEventFilter(this);
    connect(verticalHeader(), &QHeaderView::sectionResized, this,
            [this](int logical, int, int size) { m_frozen->setRowHeight(logical, size); });
    connect(verticalScrollBar(), &QScrollBar::valueChanged, m_frozen->verticalScrollBar(),
            &QScrollBar::setValue);
    connect(m_frozen->verticalScrollBar(), &QScrollBar::valueChanged, verticalScrollBar(),
            &QScrollBar::setValue);
    connect(horizontalHeader(), &QHeaderView::sectionClicked, this,
            [this](int s) { guarded([&] { titleClicked(s); }); });
    connect(m_frozen->horizontalHeader(), &QHeaderView::sectionClicked, this,
            [this](int s) { guarded([&] { titleClicked(s); }); });
    connect(m_model, &QAbstractItemModel::modelReset, this, [this] {
        resetMeasured();
        footerChanged();
        if (m_frozenCount > 0) setFrozenColumns(m_frozenCount);
    });
    connect(m_model, &QAbstractItemModel::rowsInserted, this,
            [this](const QModelIndex&, int first, int) {
                if (m_measured.size() >= size_t(first))
                    m_measured.insert(m_measured.begin() + first, false);
                footerChanged();
            });
    connect(m_model, &QAbstractItemModel::rowsRemoved, this,
            [this](const QModelIndex&, int first, int) {
                if (size_t(first) < m_measured.size()) m_measured.erase(m_measured.begin() + first);
                footerChanged();
            });
    connect(m_model, &QAbstractItemModel::dataChanged, this,
            [this](const QModelIndex& tl, const QModelIndex&) {
                if (size_t(tl.row()) < m_measured.size()) m_measured[size_t(tl.row())] = false;
                fitVisibleRows();
                footerChanged();
            });
}

void DataGrid::footerChanged() {
    m_sums.clear();
    m_footer->update();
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
    });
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
    for (int r = 0; r < m_model->rowCount() && r < int(m_measured.size()); ++r) {
        if (m_measured[size_t(r)]) m_frozen->setRowHeight(r, rowHeight(r));
    }
}

void DataGrid::refreshTitleLines() {
    if (!static_cast<GridHeader*>(horizontalHeader())->refreshLines()) return;
    static_cast<FrozenView*>(m_frozen)->relayout();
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
    QHeaderView* main = horizontalHeader();
    QHeaderView* frozen = m_frozen->horizontalHeader();
    m_syncingHeaders = true;
    for (int v = 0; v < main->count() && v < frozen->count(); ++v) {
        const int at = frozen->visualIndex(main->logicalIndex(v));
        if (at != v) frozen->moveSection(at, v);
    }
    for (int c = 0; c < m_model->columnCount(); ++c) {
        const bool frozenHere = isFrozenColumn(c) && !isColumnHidden(c);
        m_frozen->setColumnHidden(c, !frozenHere);
        if (frozenHere && m_frozen->columnWidth(c) != columnWidth(c))
            m_frozen->setColumnWidth(c, columnWidth(c));
    }
    m_syncingHeaders = false;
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

void DataGrid::titleClicked(int section) {
    if (section < 0 || section >= m_model->columnCount() || !m_model->column(section).titleButton)
        return;
    if (m_model->fieldOf(section) < 0) return;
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
    const GridColumn& c = m_model->column(column);
    switch (c.footer) {
        case GridColumn::Footer::Text:
            return c.footerText;
        case GridColumn::Footer::Count:
            return QString::number(m_model->rowCount());
        case GridColumn::Footer::Sum: {
            // Worked out once per change of the rows, not at every repaint.
            if (const auto it = m_sums.constFind(column); it != m_sums.cend()) return *it;
            const int f = m_model->fieldOf(column);
            double sum = 0;
            for (int r = 0; f >= 0 && r < m_model->rowCount(); ++r)
                sum += m_model->dataSet()->value(r, f).toDouble();
            return *m_sums.insert(column, QString::number(sum, 'g', 15));
        }
        case GridColumn::Footer::None:
            break;
    }
    return {};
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
    for (QTableView* view : {static_cast<QTableView*>(this), m_frozen}) {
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
    for (QTableView* view : {static_cast<QTableView*>(this), m_frozen}) {
        if (QWidget* editor = view->indexWidget(view->currentIndex()))
            emit view->itemDelegate()->closeEditor(editor, QAbstractItemDelegate::NoHint);
    }
}

QModelIndex DataGrid::moveCursor(CursorAction action, Qt::KeyboardModifiers modifiers) {
    const QModelIndex current = currentIndex();
    const QModelIndex next = QTableView::moveCursor(action, modifiers);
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
    // A frozen cell is covered by the frozen columns: its editor opens there.
    if (isFrozenColumn(index.column()) && index.isValid() && m_frozen->isVisible())
        return static_cast<FrozenView*>(m_frozen)->editFrom(index, trigger, event);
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
    // readable: the button gives up what the text needs, down to a least.
    if (!m_model->column(index.column()).multiLine) {
        const QString text = m_model->displayText(index.row(), index.column());
        const int needs = text.isEmpty() ? 0 : fontMetrics().horizontalAdvance(text);
        if (needs > 0 && needs + 2 * kTextMargin + kButtonWidth > cell.width()) {
            const int left = cell.width() - needs - 2;
            if (left >= kNarrowButtonWidth) width = std::min(left, kButtonWidth);
        }
    }
    return {cell.right() - width + 1, cell.top(), width, cell.height()};
}

void DataGrid::mousePressEvent(QMouseEvent* e) {
    // A click elsewhere takes the open editor's text first; a value the row
    // refuses keeps the editor, and the click goes nowhere.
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
        // what was typed taken.
        if (commitEditor()) QTableView::keyPressEvent(e);
        return;
    }
    db::DataSet* ds = m_model->dataSet();
    const bool active = ds && ds->isActive();
    const int key = e->key();
    if (key == Qt::Key_F && (e->modifiers() & Qt::ControlModifier)) {
        openFindDialog();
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
    const QString text = e->text();
    const bool typing = !text.isEmpty() && text.front().isPrint() &&
                        !(e->modifiers() & (Qt::ControlModifier | Qt::AltModifier));
    const bool editable =
        currentIndex().isValid() && (m_model->flags(currentIndex()) & Qt::ItemIsEditable);
    if (typing && !editable) {
        incrementalSearch(text);
        return;
    }
    if (key == Qt::Key_Backspace && !editable && !m_search.isEmpty()) {
        m_search.chop(1);
        m_searchClock.restart();
        return;
    }
    QTableView::keyPressEvent(e);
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

void DataGrid::incrementalSearch(const QString& typed) {
    if (!m_searchClock.isValid() || m_searchClock.elapsed() > kSearchPauseMs) m_search.clear();
    m_searchClock.restart();
    const int column = currentIndex().column();
    const int rows = m_model->rowCount();
    if (column < 0 || rows == 0) return;
    const QString wanted = m_search + typed;
    const int start = std::max(0, currentIndex().row());
    for (int i = 0; i < rows; ++i) {
        const int r = (start + i) % rows;
        if (m_model->displayText(r, column).startsWith(wanted, Qt::CaseInsensitive)) {
            m_search = wanted;
            setCurrentIndex(m_model->index(r, column));
            return;
        }
    }
    QApplication::beep();
}

bool DataGrid::findNext(int column, const QString& text) {
    const int rows = m_model->rowCount();
    if (column < 0 || rows == 0 || text.isEmpty()) return false;
    const int start = currentIndex().row() + 1;
    for (int i = 0; i < rows; ++i) {
        const int r = (start + i) % rows;
        if (m_model->displayText(r, column).contains(text, Qt::CaseInsensitive)) {
            setCurrentIndex(m_model->index(r, column));
            return currentIndex().row() == r;
        }
    }
    return false;
}

void DataGrid::openFindDialog() {
    const int column = currentIndex().column();
    if (column < 0) return;
    QDialog d(this);
    d.setWindowTitle(QStringLiteral("查找"));
    auto* label = new QLabel(
        QStringLiteral("查找“%1”：").arg(m_model->column(column).title.simplified()), &d);
    auto* edit = new QLineEdit(&d);
    label->setBuddy(edit);
    auto* find = new QPushButton(QStringLiteral("查找下一个"), &d);
    auto* close = new QPushButton(QStringLiteral("关  闭"), &d);
    find->setDefault(true);
    auto* row = new QHBoxLayout;
    row->addStretch();
    row->addWidget(find);
    row->addWidget(close);
    auto* layout = new QVBoxLayout(&d);
    layout->addWidget(label);
    layout->addWidget(edit);
    layout->addLayout(row);
    edit->setMinimumWidth(260);
    connect(close, &QPushButton::clicked, &d, &QDialog::reject);
    connect(find, &QPushButton::clicked, &d, [&] {
        guarded([&] {
            if (!findNext(column, edit->text()))
                common::showMessage(QStringLiteral("没有找到“%1”。").arg(edit->text()),
                                    QStringLiteral("查找"), common::MessageIcon::Information);
        });
    });
    d.exec();
}

void DataGrid::resetMeasured() {
    m_measured.assign(size_t(m_model->rowCount()), false);
}

int DataGrid::rowHeightFor(int row) const {
    const int base = verticalHeader()->defaultSectionSize();
    int height = base;
    const QFontMetrics fm(font());
    for (int c = 0; c < m_model->columnCount(); ++c) {
        const GridColumn& col = m_model->column(c);
        if (!col.multiLine || isColumnHidden(c)) continue;
        if (m_model->fieldOf(c) < 0 || m_model->dataSet()->isNull(row, m_model->fieldOf(c)))
            continue;
        const QString text = m_model->displayText(row, c);
        if (text.isEmpty()) continue;
        const int lines =
            int(wrapLines(text, font(), columnWidth(c) - 2 * kTextMargin, m_maxLines).size());
        height = std::max(height, lines * fm.lineSpacing() + 4);
    }
    return height;
}

bool DataGrid::hasMultiLineColumn() const {
    for (int c = 0; c < m_model->columnCount(); ++c) {
        if (m_model->column(c).multiLine && !isColumnHidden(c)) return true;
    }
    return false;
}

// Measures rows from `first` on in the direction `step` until they fill
// `height` pixels; rows already measured only count.
void DataGrid::measureRows(int first, int step, int height,
                           std::vector<std::pair<int, int>>& changes) {
    const int rows = m_model->rowCount();
    for (int r = first, y = 0; r >= 0 && r < rows && y < height; r += step) {
        int h = rowHeight(r);
        if (!m_measured[size_t(r)]) {
            m_measured[size_t(r)] = true;
            const int fitted = rowHeightFor(r);
            if (fitted != h) changes.emplace_back(r, fitted);
            h = fitted;
        }
        y += h;
    }
}

void DataGrid::applyRowHeights(const std::vector<std::pair<int, int>>& changes) {
    if (changes.empty()) return;
    // With updates off a header takes a new height without working out
    // where the row lies, which would cost a pass over every row.
    QHeaderView* headers[2] = {verticalHeader(), m_frozen->verticalHeader()};
    bool enabled[2];
    for (int i = 0; i < 2; ++i) {
        enabled[i] = headers[i]->updatesEnabled();
        headers[i]->setUpdatesEnabled(false);
    }
    for (const auto& [r, h] : changes) setRowHeight(r, h);
    for (int i = 0; i < 2; ++i) headers[i]->setUpdatesEnabled(enabled[i]);
    updateGeometries();
    viewport()->update();
    m_frozen->viewport()->update();
}

void DataGrid::fitVisibleRows() {
    const int rows = m_model->rowCount();
    if (rows == 0 || !hasMultiLineColumn()) return;
    if (m_measured.size() != size_t(rows)) resetMeasured();
    // Heights are worked out first and set afterwards: every change makes
    // the header recount its positions, which costs as much as it has rows.
    const int first = std::max(0, rowAt(0));
    std::vector<std::pair<int, int>> changes;
    measureRows(first, 1, viewport()->height() - std::min(0, rowViewportPosition(first)), changes);
    applyRowHeights(changes);
}

// The rows a scroll to `row` can bring into view, a screen above and below
// it, get their heights before the scroll is worked out.
void DataGrid::measureAround(int row) {
    const int rows = m_model->rowCount();
    if (rows == 0 || row < 0 || row >= rows || !hasMultiLineColumn()) return;
    if (m_measured.size() != size_t(rows)) resetMeasured();
    std::vector<std::pair<int, int>> changes;
    measureRows(row, -1, viewport()->height(), changes);
    measureRows(row, 1, viewport()->height(), changes);
    applyRowHeights(changes);
}

bool DataGrid::rowFullyVisible(int row) const {
    const int top = rowViewportPosition(row);
    if (top < 0) return false;
    return top + rowHeight(row) <= viewport()->height() || top == 0;
}

// Scrolling by whole rows, the grid shows the row of the scroll position
// at the top, never cut: at the end of the list too, where the view would
// otherwise align the last row with the bottom and cut the top one.
void DataGrid::alignRows() {
    if (verticalScrollMode() == ScrollPerItem) {
        QHeaderView* v = verticalHeader();
        const int value = verticalScrollBar()->value();
        if (value >= 0 && value < v->count()) {
            const int top = v->sectionPosition(v->logicalIndex(value));
            if (v->offset() != top) {
                v->setOffset(top);
                viewport()->update();
            }
        }
    }
    if (m_frozenCount > 0) static_cast<FrozenView*>(m_frozen)->followOffset();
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
    const int width = frozenWidth();
    const int header = horizontalHeader()->isVisible() ? horizontalHeader()->height() : 0;
    m_frozen->setGeometry(frameWidth(), frameWidth(), width, viewport()->height() + header);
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
    QTableView::updateGeometries();
    updateColumnRange(value);
    alignColumns();
    alignRows();
    updateFrozenGeometry();
}

void DataGrid::resizeEvent(QResizeEvent* e) {
    QTableView::resizeEvent(e);
    distributeWidths();
    updateFrozenGeometry();
    fitVisibleRows();
    // A smaller window keeps the current row in view.
    if (const QModelIndex current = currentIndex();
        current.isValid() && isVisible() && !rowFullyVisible(current.row()))
        scrollTo(current);
}

void DataGrid::showEvent(QShowEvent* e) {
    QTableView::showEvent(e);
    distributeWidths();
    fitVisibleRows();
}

void DataGrid::scrollContentsBy(int dx, int dy) {
    QTableView::scrollContentsBy(dx, dy);
    if (dy != 0) {
        fitVisibleRows();
        alignRows();
        if (m_frozenCount > 0)
            static_cast<FrozenView*>(m_frozen)->followRows(verticalScrollBar()->value());
    }
    if (dx != 0) {
        alignColumns();
        m_footer->update();
    }
}

void DataGrid::scrollTo(const QModelIndex& index, ScrollHint hint) {
    if (!index.isValid()) {
        QTableView::scrollTo(index, hint);
        return;
    }
    // The row's neighbours get their heights first, so that the scroll is
    // worked out with them; what then comes into view can still grow and
    // push the row out, so look again until it is whole.
    measureAround(index.row());
    scrollToCell(index, hint);
    for (int i = 0; i < 3 && !rowFullyVisible(index.row()); ++i) {
        fitVisibleRows();
        updateGeometries();
        scrollToCell(index, EnsureVisible);
    }
}

void DataGrid::scrollToCell(const QModelIndex& index, ScrollHint hint) {
    // The view scrolls to the row; sideways it would not know the frozen
    // columns (and a grid narrower than them, before the window is laid
    // out, used to leave the columns shifted), so the column is ours.
    QScrollBar* bar = horizontalScrollBar();
    const int value = bar->value();
    QTableView::scrollTo(index, hint);
    bar->setValue(columnValueFor(index.column(), value));
}

}  // namespace osvika::widgets
