#include "widgets/DataGrid.h"

#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QScrollBar>
#include <QStaticText>
#include <QStyledItemDelegate>
#include <QTextLayout>
#include <QTimer>
#include <QVBoxLayout>

#include "common/Messages.h"
#include "db/DataSet.h"
#include "widgets/ErrorDisplay.h"

namespace osvika::widgets {

namespace {

constexpr int kButtonWidth = 17;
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

// Edits cells: a pick-list column gets an editable drop-down; Enter commits
// and goes on to the next cell; Up and Down commit and move to another row.
class GridDelegate : public QStyledItemDelegate {
public:
    GridDelegate(DataGrid* grid, DataSetModel* model)
        : QStyledItemDelegate(grid), m_grid(grid), m_model(model) {}

    void paint(QPainter* p, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override {
        const GridColumn& c = m_model->column(index.column());
        if (!c.multiLine && !c.checkBox) {
            paintPlain(p, option, index, c);
            if (const QRect button = m_grid->cellButtonRect(index); !button.isEmpty())
                paintButton(p, option, button, c.button);
            return;
        }
        QStyleOptionViewItem opt = option;
        initStyleOption(&opt, index);
        if (c.multiLine) {
            const QString text = opt.text;
            opt.text.clear();
            const QWidget* w = opt.widget;
            QStyle* style = w ? w->style() : QApplication::style();
            style->drawControl(QStyle::CE_ItemViewItem, &opt, p, w);
            QRect r = opt.rect.adjusted(kTextMargin, 1, -kTextMargin, -1);
            if (!m_grid->cellButtonRect(index).isEmpty()) r.setRight(r.right() - kButtonWidth);
            const QFontMetrics fm(opt.font);
            const int lines = std::max(1, r.height() / fm.lineSpacing());
            const bool selected = opt.state & QStyle::State_Selected;
            p->save();
            p->setPen(opt.palette.color(selected ? QPalette::HighlightedText : QPalette::Text));
            p->setFont(opt.font);
            int y = r.top();
            for (const QString& line : wrapLines(text, opt.font, r.width(), lines)) {
                p->drawText(QRect(r.left(), y, r.width(), fm.lineSpacing()),
                            int(c.alignment & Qt::AlignHorizontal_Mask) | Qt::AlignVCenter, line);
                y += fm.lineSpacing();
            }
            p->restore();
        } else {
            QStyledItemDelegate::paint(p, opt, index);
        }
        const QRect button = m_grid->cellButtonRect(index);
        if (!button.isEmpty()) paintButton(p, opt, button, c.button);
    }

    QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option,
                          const QModelIndex& index) const override {
        const GridColumn& c = m_model->column(index.column());
        if (!c.pickList.isEmpty()) {
            auto* box = new QComboBox(parent);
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
            return;
        }
        QStyledItemDelegate::setEditorData(editor, index);
    }

    void setModelData(QWidget* editor, QAbstractItemModel* model,
                      const QModelIndex& index) const override {
        if (auto* box = qobject_cast<QComboBox*>(editor)) {
            if (box->currentText() != index.data(Qt::EditRole).toString())
                model->setData(index, box->currentText());
            return;
        }
        if (auto* line = qobject_cast<QLineEdit*>(editor)) {
            // Unchanged text leaves the row as it was (no edit started).
            if (line->text() != index.data(Qt::EditRole).toString())
                model->setData(index, line->text());
            return;
        }
        QStyledItemDelegate::setModelData(editor, model, index);
    }

    void updateEditorGeometry(QWidget* editor, const QStyleOptionViewItem& option,
                              const QModelIndex& index) const override {
        QRect r = option.rect;
        if (m_model->column(index.column()).button != GridColumn::Button::None)
            r.setRight(r.right() - kButtonWidth);
        editor->setGeometry(r);
    }

protected:
    bool eventFilter(QObject* object, QEvent* event) override {
        if (event->type() != QEvent::KeyPress)
            return QStyledItemDelegate::eventFilter(object, event);
        auto* k = static_cast<QKeyEvent*>(event);
        QWidget* editor = qobject_cast<QWidget*>(object);
        if (auto* line = qobject_cast<QLineEdit*>(editor);
            line && qobject_cast<QComboBox*>(line->parentWidget()))
            editor = line->parentWidget();
        auto* box = qobject_cast<QComboBox*>(editor);
        if (box && box->view()->isVisible()) return false;
        if (k->key() == Qt::Key_Return || k->key() == Qt::Key_Enter) {
            emit const_cast<GridDelegate*>(this)->commitData(editor);
            emit const_cast<GridDelegate*>(this)->closeEditor(editor,
                                                              QAbstractItemDelegate::EditNextItem);
            return true;
        }
        if ((k->key() == Qt::Key_Up || k->key() == Qt::Key_Down) &&
            !(k->modifiers() & Qt::AltModifier)) {
            emit const_cast<GridDelegate*>(this)->commitData(editor);
            emit const_cast<GridDelegate*>(this)->closeEditor(editor,
                                                              QAbstractItemDelegate::NoHint);
            QCoreApplication::postEvent(m_grid,
                                        new QKeyEvent(QEvent::KeyPress, k->key(), k->modifiers()));
            return true;
        }
        return QStyledItemDelegate::eventFilter(object, event);
    }

private:
    // The common cell, drawn directly: one look-up of the cached text and
    // the background, no style layout per cell (a page of a large list is
    // repainted at every scroll).
    void paintPlain(QPainter* p, const QStyleOptionViewItem& option, const QModelIndex& index,
                    const GridColumn& c) const {
        const bool selected = option.state & QStyle::State_Selected;
        const QPalette::ColorGroup group =
            !(option.state & QStyle::State_Enabled) ? QPalette::Disabled
            : (option.state & QStyle::State_Active) ? QPalette::Active
                                                    : QPalette::Inactive;
        if (selected) {
            p->fillRect(option.rect, option.palette.brush(group, QPalette::Highlight));
        } else if (const QVariant bg = index.data(Qt::BackgroundRole); bg.isValid()) {
            p->fillRect(option.rect, bg.value<QColor>());
        } else if (option.features & QStyleOptionViewItem::Alternate) {
            p->fillRect(option.rect, option.palette.brush(group, QPalette::AlternateBase));
        }
        QRect r = option.rect.adjusted(kTextMargin, 0, -kTextMargin, 0);
        if (c.button != GridColumn::Button::None && !m_grid->cellButtonRect(index).isEmpty())
            r.setRight(r.right() - kButtonWidth);
        const QString text = m_model->displayText(index.row(), index.column());
        if (!text.isEmpty()) {
            const QStaticText& st = laidOut(text, option.fontMetrics, option.font, r.width());
            const QSizeF size = st.size();
            qreal x = r.left();
            if (c.alignment & Qt::AlignHCenter) x = r.left() + (r.width() - size.width()) / 2;
            if (c.alignment & Qt::AlignRight) x = r.right() + 1 - size.width();
            const qreal y = r.top() + (r.height() - size.height()) / 2;
            p->setPen(
                option.palette.color(group, selected ? QPalette::HighlightedText : QPalette::Text));
            p->setFont(option.font);
            p->save();
            p->setClipRect(r, Qt::IntersectClip);
            p->drawStaticText(QPointF(x, y), st);
            p->restore();
        }
        if (option.state & QStyle::State_HasFocus) {
            p->setPen(QPen(
                option.palette.color(group, selected ? QPalette::HighlightedText : QPalette::Text),
                1, Qt::DotLine));
            p->drawRect(option.rect.adjusted(0, 0, -1, -1));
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
    }

protected:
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
            if (h->isSectionHidden(logical) ||
                (frozenWidth > 0 && logical < m_grid->frozenColumns()))
                continue;
            cell(logical, h->sectionViewportPosition(logical));
        }
        p.restore();
        if (frozenWidth > 0) {
            for (int logical = 0; logical < m_grid->frozenColumns(); ++logical) {
                if (!h->isSectionHidden(logical))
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
    setModel(m_model);
    m_delegate = new GridDelegate(this, m_model);
    setItemDelegate(m_delegate);
    setSelectionBehavior(SelectRows);
    setSelectionMode(SingleSelection);
    setHorizontalScrollMode(ScrollPerPixel);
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
    m_frozen->setModel(m_model);
    m_frozen->setSelectionModel(selectionModel());
    // A delegate of its own: a delegate's end-of-edit hints go to every view using it.
    m_frozen->setItemDelegate(new GridDelegate(this, m_model));
    m_frozen->setFocusPolicy(Qt::NoFocus);
    m_frozen->verticalHeader()->hide();
    m_frozen->verticalHeader()->setDefaultSectionSize(verticalHeader()->defaultSectionSize());
    m_frozen->horizontalHeader()->setSectionResizeMode(QHeaderView::Fixed);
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
                if (logical < m_frozenCount) m_frozen->setColumnWidth(logical, size);
                resetMeasured();
                updateFrozenGeometry();
                fitVisibleRows();
                m_footer->update();
            });
    connect(horizontalHeader(), &QHeaderView::sectionMoved, this, [this] { m_footer->update(); });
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
}

void DataGrid::setPickList(int column, const QStringList& items) {
    m_model->column(column).pickList = items;
}

void DataGrid::setColumnVisible(int column, bool visible) {
    m_model->column(column).visible = visible;
    setColumnHidden(column, !visible);
    if (column < m_frozenCount) m_frozen->setColumnHidden(column, !visible);
    distributeWidths();
    updateFrozenGeometry();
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
    for (int c = 0; c < m_model->columnCount(); ++c) {
        m_frozen->setColumnHidden(c, c >= m_frozenCount || isColumnHidden(c));
        if (c < m_frozenCount) m_frozen->setColumnWidth(c, columnWidth(c));
    }
    for (int r = 0; r < m_model->rowCount() && r < int(m_measured.size()); ++r) {
        if (m_measured[size_t(r)]) m_frozen->setRowHeight(r, rowHeight(r));
    }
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
    // Rows that came into view may have grown; look again with their heights
    // (and the scroll range they give).
    fitVisibleRows();
    updateGeometries();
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

bool DataGrid::edit(const QModelIndex& index, EditTrigger trigger, QEvent* event) {
    // A frozen cell is covered by the frozen columns: its editor opens there.
    if (m_frozenCount > 0 && index.isValid() && index.column() < m_frozenCount &&
        m_frozen->isVisible())
        return static_cast<FrozenView*>(m_frozen)->editFrom(index, trigger, event);
    return QTableView::edit(index, trigger, event);
}

QRect DataGrid::cellButtonRect(const QModelIndex& index) const {
    if (!index.isValid() || m_model->column(index.column()).button == GridColumn::Button::None)
        return {};
    if (index.row() != currentIndex().row()) return {};
    const QRect r = visualRect(index);
    return {r.right() - kButtonWidth + 1, r.top(), kButtonWidth, r.height()};
}

void DataGrid::mousePressEvent(QMouseEvent* e) {
    const QModelIndex index = indexAt(e->position().toPoint());
    if (e->button() == Qt::LeftButton && cellButtonRect(index).contains(e->position().toPoint())) {
        setCurrentIndex(index);
        if (currentIndex().row() != index.row()) return;  // could not leave the row
        if (const auto& handler = m_model->column(index.column()).onButton) guarded(handler);
        return;
    }
    QTableView::mousePressEvent(e);
}

void DataGrid::keyPressEvent(QKeyEvent* e) {
    if (state() == EditingState) {
        QTableView::keyPressEvent(e);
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
    if (key == Qt::Key_Escape && active && ds->isEditing()) {
        guarded([&] { ds->cancel(); });
        return;
    }
    if (key == Qt::Key_Insert && active && e->modifiers() == Qt::NoModifier) {
        guarded([&] { ds->insert(); });
        return;
    }
    if (key == Qt::Key_Down && active && e->modifiers() == Qt::NoModifier &&
        currentIndex().row() == m_model->rowCount() - 1) {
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

void DataGrid::fitVisibleRows() {
    const int rows = m_model->rowCount();
    if (rows == 0) return;
    bool any = false;
    for (int c = 0; c < m_model->columnCount(); ++c)
        any = any || (m_model->column(c).multiLine && !isColumnHidden(c));
    if (!any) return;
    if (m_measured.size() != size_t(rows)) resetMeasured();
    // Heights are worked out first and set afterwards: every change makes
    // the header recount its positions, which costs as much as it has rows.
    const int first = std::max(0, rowAt(0));
    const int bottom = viewport()->height();
    std::vector<std::pair<int, int>> changes;
    for (int r = first, y = rowViewportPosition(first); r < rows && y < bottom; ++r) {
        int h = rowHeight(r);
        if (!m_measured[size_t(r)]) {
            m_measured[size_t(r)] = true;
            const int fitted = rowHeightFor(r);
            if (fitted != h) changes.emplace_back(r, fitted);
            h = fitted;
        }
        y += h;
    }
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

void DataGrid::updateFrozenGeometry() {
    if (m_frozenCount <= 0) return;
    int width = 0;
    for (int c = 0; c < m_frozenCount && c < m_model->columnCount(); ++c) {
        if (!isColumnHidden(c)) width += columnWidth(c);
    }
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
    QTableView::updateGeometries();
    updateFrozenGeometry();
}

void DataGrid::resizeEvent(QResizeEvent* e) {
    QTableView::resizeEvent(e);
    distributeWidths();
    updateFrozenGeometry();
    fitVisibleRows();
}

void DataGrid::showEvent(QShowEvent* e) {
    QTableView::showEvent(e);
    distributeWidths();
    fitVisibleRows();
}

void DataGrid::scrollContentsBy(int dx, int dy) {
    QTableView::scrollContentsBy(dx, dy);
    if (dy != 0) fitVisibleRows();
    if (dy != 0 && m_frozenCount > 0)
        static_cast<FrozenView*>(m_frozen)->followRows(verticalScrollBar()->value());
    if (dx != 0) m_footer->update();
}

void DataGrid::scrollTo(const QModelIndex& index, ScrollHint hint) {
    if (m_frozenCount <= 0 || !index.isValid()) {
        QTableView::scrollTo(index, hint);
        return;
    }
    if (index.column() < m_frozenCount) {
        // Frozen cells are always in view sideways; only the row scrolls.
        const int shown = horizontalHeader()->logicalIndexAt(m_frozen->width() + 1);
        QTableView::scrollTo(m_model->index(index.row(), shown < 0 ? index.column() : shown), hint);
        return;
    }
    QTableView::scrollTo(index, hint);
    // Keep the cell clear of the frozen columns.
    const int covered = m_frozen->width() - columnViewportPosition(index.column());
    if (covered > 0) horizontalScrollBar()->setValue(horizontalScrollBar()->value() - covered);
}

}  // namespace osvika::widgets
