#include "widgets/grid/GridFind.h"

#include <QApplication>
#include <QDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>
#include <functional>

#include "common/Messages.h"
#include "widgets/ErrorDisplay.h"
#include "widgets/grid/DataGrid.h"

namespace osvika::widgets {

namespace {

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

void GridFind::typed(const QString& text) {
    if (!m_clock.isValid() || m_clock.elapsed() > kSearchPauseMs) m_search.clear();
    m_clock.restart();
    const int column = m_grid->currentIndex().column();
    const int rows = m_model->rowCount();
    if (column < 0 || rows == 0) return;
    const QString wanted = m_search + text;
    const int start = std::max(0, m_grid->currentIndex().row());
    for (int i = 0; i < rows; ++i) {
        const int r = (start + i) % rows;
        if (m_model->displayText(r, column).startsWith(wanted, Qt::CaseInsensitive)) {
            m_search = wanted;
            m_grid->setCurrentIndex(m_model->index(r, column));
            return;
        }
    }
    QApplication::beep();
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
    const int start = m_grid->currentIndex().row() + 1;
    for (int i = 0; i < rows; ++i) {
        const int r = (start + i) % rows;
        if (m_model->displayText(r, column).contains(text, Qt::CaseInsensitive)) {
            m_grid->setCurrentIndex(m_model->index(r, column));
            return m_grid->currentIndex().row() == r;
        }
    }
    return false;
}

void GridFind::openDialog() {
    const int column = m_grid->currentIndex().column();
    if (column < 0) return;
    FindDialog d(m_grid, m_model->column(column).title.simplified(),
                 [this, column](const QString& text) { return findNext(column, text); });
    d.exec();
}

}  // namespace osvika::widgets
