#pragma once

#include <QHash>
#include <QStaticText>
#include <QStyledItemDelegate>
#include <utility>

#include "widgets/grid/GridColumn.h"

class QKeyEvent;
class QFocusEvent;

namespace osvika::widgets {

class DataGrid;
class DataSetModel;

// Draws and edits cells: a pick-list column gets an editable drop-down;
// Enter and Tab commit and go on to the next cell; Up and Down commit and
// move to another row. A value the row refuses (letters in a number) keeps
// the editor open with what was typed.
class GridDelegate : public QStyledItemDelegate {
public:
    GridDelegate(DataGrid* grid, DataSetModel* model);

    // Writes the editor's text into the row; false when the row refused it.
    bool commit(QWidget* editor);

    void paint(QPainter* p, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;
    // A cell whose text is cut shows it whole as a tool tip.
    bool helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                   const QModelIndex& index) override;
    QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option,
                          const QModelIndex& index) const override;
    void setEditorData(QWidget* editor, const QModelIndex& index) const override;
    void setModelData(QWidget* editor, QAbstractItemModel* model,
                      const QModelIndex& index) const override;
    void updateEditorGeometry(QWidget* editor, const QStyleOptionViewItem& option,
                              const QModelIndex& index) const override;

protected:
    bool eventFilter(QObject* object, QEvent* event) override;

private:
    // The column's field holds a date (with or without a time).
    bool holdsTime(const QModelIndex& index) const;
    bool keyPress(QWidget* editor, QKeyEvent* k);
    void focusOut(QWidget* editor, QFocusEvent* e);
    static QColor background(const QStyleOptionViewItem& option, const QModelIndex& index,
                             bool current);
    static QPalette::ColorGroup colorGroup(const QStyleOptionViewItem& option);
    void paintCurrentFrame(QPainter* p, const QStyleOptionViewItem& option,
                           const QModelIndex& index) const;
    static QString toolTipText(QString text, const QWidget* view);
    QRect textRect(const QStyleOptionViewItem& option, const QModelIndex& index) const;
    bool isCut(const QString& text, const QStyleOptionViewItem& option,
               const QModelIndex& index) const;
    void paintLines(QPainter* p, QStyleOptionViewItem& opt, const QModelIndex& index,
                    const GridColumn& c) const;
    void paintPlain(QPainter* p, const QStyleOptionViewItem& option, const QModelIndex& index,
                    const GridColumn& c, bool current) const;
    const QStaticText& laidOut(const QString& text, const QFontMetrics& fm, const QFont& font,
                               int width) const;
    static void paintButton(QPainter* p, const QStyleOptionViewItem& opt, const QRect& r,
                            GridColumn::Button kind);

    DataGrid* m_grid;
    DataSetModel* m_model;
    mutable bool m_refused = false;
    mutable bool m_committing = false;
    mutable QHash<std::pair<QString, int>, QStaticText> m_laidOut;
};

}  // namespace osvika::widgets
