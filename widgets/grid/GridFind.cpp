#include "widgets/grid/GridFind.h"

#include <QApplication>
#include <QDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScopedValueRollback>
#include <QVBoxLayout>
#include <functional>

#include "common/Gbk.h"
#include "common/Messages.h"
#include "db/DataSet.h"
#include "widgets/ErrorDisplay.h"
#include "widgets/grid/DataGrid.h"

namespace osvika::widgets {

namespace {

// A pause this long between keys ends the search.
constexpr int kSearchPauseMs = 1500;

// Asks for a text and finds it, row after row, in one column of the grid.
class FindDialog : public QDialog {
public:
    FindDialog(QWidget* parent, const QString& columnTitle,
               std::function<bool(const QString&)> findNextOf)
        : QDialog(parent), m_findNext(std::move(findNextOf)) {
        setWindowTitle(QStringLiteral("查找"));
        auto* label = new QLabel(QStringLiteral("查找“%1”：").arg(columnTitle), this);
        m_edit = new QLineEdit(this);
        label->setBuddy(m_edit);
        auto* find = new QPushButton(QStringLiteral("查找下一个"), this);
        auto* close = new QPushButton(QStringLiteral("关  闭"), this);
        find->setDefault(true);
        auto* row = new QHBoxLayout;
        row->addStretch();
        row->addWidget(find);
        row->addWidget(close);
        auto* layout = new QVBoxLayout(this);
        layout->addWidget(label);
        layout->addWidget(m_edit);
        layout->addLayout(row);
        m_edit->setMinimumWidth(260);
        connect(close, &QPushButton::clicked, this, &QDialog::reject);
        connect(find, &QPushButton::clicked, this, [this] { guarded([this] { findNext(); }); });
    }

private:
    void findNext() {
        if (!m_findNext(m_edit->text()))
            common::showMessage(QStringLiteral("没有找到“%1”。").arg(m_edit->text()),
                                QStringLiteral("查找"), common::MessageIcon::Information);
    }

    std::function<bool(const QString&)> m_findNext;
    QLineEdit* m_edit;
};

}  // namespace

GridFind::GridFind(DataGrid* grid, DataSetModel* model) : m_grid(grid), m_model(model) {}

bool GridFind::searching() const {
    return m_clock.isValid() && m_clock.elapsed() <= kSearchPauseMs;
}

void GridFind::end() {
    m_search.clear();
    m_clock.invalidate();
}

void GridFind::moved() {
    if (!m_moving) end();
}

void GridFind::typed(const QString& text) {
    if (!searching()) m_search.clear();
    m_clock.restart();
    const int column = m_grid->currentIndex().column();
    if (column < 0 || m_model->rowCount() == 0) return;
    const QString wanted = m_search + text;
    // The current row may still start with the longer text.
    const int row = find(column, wanted, db::DataSet::TextMatch::Prefix,
                         std::max(0, m_grid->currentIndex().row()));
    if (row < 0) {
        QApplication::beep();
        return;
    }
    m_search = wanted;
    const QScopedValueRollback moving(m_moving, true);
    m_grid->setCurrentIndex(m_model->index(row, column));
}

bool GridFind::eraseLast() {
    if (m_search.isEmpty()) return false;
    m_search.chop(1);
    m_clock.restart();
    return true;
}

bool GridFind::findNext(int column, const QString& text) {
    const int rows = m_model->rowCount();
    if (column < 0 || rows == 0 || text.isEmpty()) return false;
    const int r = find(column, text, db::DataSet::TextMatch::Contains,
                       (m_grid->currentIndex().row() + 1) % rows);
    if (r < 0) return false;
    m_grid->setCurrentIndex(m_model->index(r, column));
    return m_grid->currentIndex().row() == r;
}

// A text column is searched in its stored bytes, with the text converted to
// GBK once; other columns (dates shown in a format, numbers), and a text
// with letters whose case GBK bytes cannot fold, compare the shown text.
int GridFind::find(int column, const QString& text, db::DataSet::TextMatch match, int from) const {
    const int rows = m_model->rowCount();
    const int f = m_model->fieldOf(column);
    db::DataSet* ds = m_model->dataSet();
    if (f < 0 || !ds || rows == 0) return -1;
    if (ds->field(f).kind == db::FieldKind::Text && foldsAsBytes(text)) {
        const QByteArray gbk = common::toGbk(text);
        // A character GBK lacks is in no stored text.
        if (common::fromGbk(gbk) != text) return -1;
        return ds->findText(f, gbk, match, from);
    }
    const bool prefix = match == db::DataSet::TextMatch::Prefix;
    for (int i = 0; i < rows; ++i) {
        const int r = (from + i) % rows;
        const QString shown = m_model->formatCell(r, column);
        if (prefix ? shown.startsWith(text, Qt::CaseInsensitive)
                   : shown.contains(text, Qt::CaseInsensitive))
            return r;
    }
    return -1;
}

// Only ASCII letters have their case folded in the bytes; a text with any
// other letter that has cases (fullwidth, Greek, Cyrillic) is compared as text.
bool GridFind::foldsAsBytes(const QString& text) {
    for (const QChar c : text) {
        if (c.unicode() < 0x80) continue;
        if (c.toLower() != c || c.toUpper() != c || c.toCaseFolded() != c) return false;
    }
    return true;
}

void GridFind::openDialog() {
    const int column = m_grid->currentIndex().column();
    if (column < 0) return;
    FindDialog d(m_grid, m_model->column(column).title.simplified(),
                 [this, column](const QString& text) { return findNext(column, text); });
    d.exec();
}

}  // namespace osvika::widgets
