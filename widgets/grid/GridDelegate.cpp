#include "widgets/grid/GridDelegate.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPainter>
#include <QPointer>
#include <QScopeGuard>
#include <QScreen>
#include <QStyleOption>
#include <QTextDocument>
#include <QTimer>
#include <QToolTip>

#include "common/Formats.h"
#include "db/DataSet.h"
#include "widgets/Styles.h"
#include "widgets/grid/DataGrid.h"
#include "widgets/grid/GridMetrics.h"
#include "widgets/grid/RowHeights.h"

namespace osvika::widgets {

namespace {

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

}  // namespace

GridDelegate::GridDelegate(DataGrid* grid, DataSetModel* model)
    : QStyledItemDelegate(grid), m_grid(grid), m_model(model) {}

bool GridDelegate::commit(QWidget* editor) {
    m_refused = false;
    emit commitData(editor);
    return !m_refused;
}

void GridDelegate::paint(QPainter* p, const QStyleOptionViewItem& option,
                         const QModelIndex& index) const {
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

bool GridDelegate::helpEvent(QHelpEvent* event, QAbstractItemView* view,
                             const QStyleOptionViewItem& option, const QModelIndex& index) {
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

QWidget* GridDelegate::createEditor(QWidget* parent, const QStyleOptionViewItem& option,
                                    const QModelIndex& index) const {
    const GridColumn& c = m_model->column(index.column());
    if (!c.pickList.isEmpty()) {
        auto* box = new PickListBox(parent);
        box->setEditable(true);
        box->setInsertPolicy(QComboBox::NoInsert);
        box->addItems(c.pickList);
        box->setMaxVisibleItems(std::max(1, c.dropDownRows));
        box->setFrame(false);
        if (box->lineEdit()) box->lineEdit()->installEventFilter(const_cast<GridDelegate*>(this));
        return box;
    }
    QWidget* editor = QStyledItemDelegate::createEditor(parent, option, index);
    if (qobject_cast<QLineEdit*>(editor)) {
        // The stock text editor widens itself with its text, over the cells
        // (and cell buttons) to its right; this one keeps to its cell.
        delete editor;
        auto* line = new QLineEdit(parent);
        line->setFrame(false);
        return line;
    }
    return editor;
}

void GridDelegate::setEditorData(QWidget* editor, const QModelIndex& index) const {
    if (auto* box = qobject_cast<QComboBox*>(editor)) {
        box->setEditText(index.data(Qt::EditRole).toString());
        // As in a plain cell, the first key typed replaces the text.
        if (box->lineEdit()) box->lineEdit()->selectAll();
        return;
    }
    QStyledItemDelegate::setEditorData(editor, index);
}

void GridDelegate::setModelData(QWidget* editor, QAbstractItemModel* model,
                                const QModelIndex& index) const {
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

void GridDelegate::updateEditorGeometry(QWidget* editor, const QStyleOptionViewItem& option,
                                        const QModelIndex& index) const {
    QRect r = option.rect;
    if (m_model->column(index.column()).button != GridColumn::Button::None) {
        const QRect button = m_grid->cellButtonRect(index, option.rect);
        r.setRight(r.right() - (button.isEmpty() ? kButtonWidth : button.width()));
    }
    // A drop-down's arrow takes its room from the text: in a narrow column
    // (性别, 40 px) it would leave too little for one entry. Such a box
    // reaches past its cell by what its widest entry needs, at most the
    // arrow's own width.
    if (auto* box = qobject_cast<QComboBox*>(editor); box && box->lineEdit()) {
        QStyleOptionComboBox opt;
        opt.initFrom(box);
        opt.editable = true;
        opt.frame = box->hasFrame();
        opt.rect = QRect(QPoint(), r.size());
        const QRect field = box->style()->subControlRect(QStyle::CC_ComboBox, &opt,
                                                         QStyle::SC_ComboBoxEditField, box);
        const int arrow = r.width() - field.width();
        const QFontMetrics fm(box->lineEdit()->font());
        int widest = fm.horizontalAdvance(box->currentText());
        for (int i = 0; i < box->count(); ++i)
            widest = std::max(widest, fm.horizontalAdvance(box->itemText(i)));
        // The line edit's own margin on each side of its text.
        constexpr int kLineEditMargin = 2;
        const int needed = widest + 2 * kLineEditMargin + 2 + arrow;
        if (needed > r.width()) r.setWidth(std::min(needed, r.width() + arrow));
    }
    // A date cell's editor holds the whole date and time, wider than the
    // column (时间, 64 px) shows: it reaches over the cells to its right by
    // what that text needs, inside the rows' area.
    if (auto* line = qobject_cast<QLineEdit*>(editor); line && holdsTime(index)) {
        constexpr int kLineEditMargin = 2;
        const QFontMetrics fm(line->font());
        const int text = std::max(fm.horizontalAdvance(index.data(Qt::EditRole).toString()),
                                  fm.horizontalAdvance(common::dateTimeText(
                                      QDateTime(QDate(2000, 12, 28), QTime(20, 28, 28)))));
        const int needed = text + 2 * kLineEditMargin + 2 * fm.horizontalAdvance(u'0');
        if (needed > r.width()) {
            const int room =
                editor->parentWidget() ? editor->parentWidget()->width() - r.left() : needed;
            r.setWidth(std::max(r.width(), std::min(needed, room)));
        }
    }
    editor->setGeometry(r);
}

bool GridDelegate::holdsTime(const QModelIndex& index) const {
    const int f = m_model->fieldOf(index.column());
    if (f < 0 || !m_model->dataSet()) return false;
    const db::FieldKind kind = m_model->dataSet()->field(f).kind;
    return kind == db::FieldKind::DateTime || kind == db::FieldKind::Date;
}

bool GridDelegate::eventFilter(QObject* object, QEvent* event) {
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

// Enter, Tab and the row keys commit first; a refused value stays.
bool GridDelegate::keyPress(QWidget* editor, QKeyEvent* k) {
    auto* box = qobject_cast<QComboBox*>(editor);
    if (box && box->view()->isVisible()) return false;
    const int key = k->key();
    QAbstractItemDelegate::EndEditHint hint = QAbstractItemDelegate::NoHint;
    if (key == Qt::Key_Return || key == Qt::Key_Enter ||
        (key == Qt::Key_Tab && !(k->modifiers() & Qt::ShiftModifier))) {
        hint = QAbstractItemDelegate::EditNextItem;
    } else if (key == Qt::Key_Backtab || key == Qt::Key_Tab) {
        hint = QAbstractItemDelegate::EditPreviousItem;
    } else if ((key != Qt::Key_Up && key != Qt::Key_Down) || (k->modifiers() & Qt::AltModifier)) {
        return false;
    }
    if (!commit(editor)) return true;
    emit closeEditor(editor, hint);
    if (hint == QAbstractItemDelegate::NoHint)
        QCoreApplication::postEvent(m_grid, new QKeyEvent(QEvent::KeyPress, key, k->modifiers()));
    return true;
}

// Focus gone to the grid itself: its click or key commits (and may
// refuse), so the editor waits and takes the focus back if it is still
// the open editor of its cell. Another window made active (a question, a
// message) leaves the editor as it is, to be typed on when the window is
// back. Focus gone elsewhere in the window: commit, and close unless refused.
void GridDelegate::focusOut(QWidget* editor, QFocusEvent* e) {
    if (m_committing || e->reason() == Qt::PopupFocusReason ||
        e->reason() == Qt::ActiveWindowFocusReason || !editor->isVisible())
        return;
    QWidget* to = QApplication::focusWidget();
    for (QWidget* w = to; w; w = w->parentWidget()) {
        if (w == editor) return;  // its own drop-down
    }
    if (to && (to == m_grid || m_grid->isAncestorOf(to))) {
        // Checked when it runs: a view closing the editor delivers what was
        // posted to it before hiding it, and an editor hidden with the focus
        // would hand it on as a Tab, moving the current cell.
        QTimer::singleShot(0, editor, [editor, grid = QPointer<DataGrid>(m_grid)] {
            const auto* view = qobject_cast<QAbstractItemView*>(
                editor->parentWidget() ? editor->parentWidget()->parentWidget() : nullptr);
            if (editor->isVisible() && grid && grid->hasFocus() && view &&
                view->indexWidget(view->currentIndex()) == editor)
                editor->setFocus();
        });
        return;
    }
    if (commit(editor)) emit closeEditor(editor, QAbstractItemDelegate::NoHint);
}

// The cell's own background; for the current row tinted with the
// highlight, so that row colours (submitted, marked) still show in it.
// Invalid when the view's base colour is left as it is.
QColor GridDelegate::background(const QStyleOptionViewItem& option, const QModelIndex& index,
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

QPalette::ColorGroup GridDelegate::colorGroup(const QStyleOptionViewItem& option) {
    return !(option.state & QStyle::State_Enabled) ? QPalette::Disabled
           : (option.state & QStyle::State_Active) ? QPalette::Active
                                                   : QPalette::Inactive;
}

// A frame in the highlight colour round the whole current row.
void GridDelegate::paintCurrentFrame(QPainter* p, const QStyleOptionViewItem& option,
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
QString GridDelegate::toolTipText(QString text, const QWidget* view) {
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

QRect GridDelegate::textRect(const QStyleOptionViewItem& option, const QModelIndex& index) const {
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

bool GridDelegate::isCut(const QString& text, const QStyleOptionViewItem& option,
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

void GridDelegate::paintLines(QPainter* p, QStyleOptionViewItem& opt, const QModelIndex& index,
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
    // Text on a colour of the program's own (a marker, a submitted row)
    // stays readable whatever the style's text colour.
    const QColor bg = opt.backgroundBrush.style() == Qt::NoBrush
                          ? opt.palette.color(colorGroup(opt), QPalette::Base)
                          : opt.backgroundBrush.color();
    p->setPen(readableTextOn(bg, opt.palette.color(colorGroup(opt), QPalette::Text)));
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
void GridDelegate::paintPlain(QPainter* p, const QStyleOptionViewItem& option,
                              const QModelIndex& index, const GridColumn& c, bool current) const {
    const QPalette::ColorGroup group = colorGroup(option);
    QColor bg = background(option, index, current);
    if (bg.isValid())
        p->fillRect(option.rect, bg);
    else
        bg = option.palette.color(group, QPalette::Base);
    const QColor textColor = readableTextOn(bg, option.palette.color(group, QPalette::Text));
    const QRect r = textRect(option, index);
    const QString text = m_model->displayText(index.row(), index.column());
    if (!text.isEmpty()) {
        const QStaticText& st = laidOut(text, option.fontMetrics, option.font, r.width());
        const QSizeF size = st.size();
        qreal x = r.left();
        if (c.alignment & Qt::AlignHCenter) x = r.left() + (r.width() - size.width()) / 2;
        if (c.alignment & Qt::AlignRight) x = r.right() + 1 - size.width();
        const qreal y = r.top() + (r.height() - size.height()) / 2;
        p->setPen(textColor);
        p->setFont(option.font);
        p->save();
        p->setClipRect(r, Qt::IntersectClip);
        p->drawStaticText(QPointF(x, y), st);
        p->restore();
    }
    if (option.state & QStyle::State_HasFocus) {
        p->setPen(QPen(textColor, 1, Qt::DotLine));
        p->drawRect(option.rect.adjusted(2, 2, -3, -3));
    }
}

// Texts cut to a width and laid out once, remembered by text and width.
const QStaticText& GridDelegate::laidOut(const QString& text, const QFontMetrics& fm,
                                         const QFont& font, int width) const {
    const auto key = std::make_pair(text, width);
    if (const auto it = m_laidOut.constFind(key); it != m_laidOut.cend()) return *it;
    if (m_laidOut.size() > 20000) m_laidOut.clear();
    QStaticText st(fm.horizontalAdvance(text) > width ? fm.elidedText(text, Qt::ElideRight, width)
                                                      : text);
    st.setTextFormat(Qt::PlainText);
    st.setPerformanceHint(QStaticText::AggressiveCaching);
    st.prepare(QTransform(), font);
    return *m_laidOut.insert(key, st);
}

void GridDelegate::paintButton(QPainter* p, const QStyleOptionViewItem& opt, const QRect& r,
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

}  // namespace osvika::widgets
