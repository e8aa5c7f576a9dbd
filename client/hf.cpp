#include "client/hf.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

#include "client/RecordListColumns.h"
#include "common/Messages.h"
#include "records/RecordList.h"
#include "widgets/ErrorDisplay.h"

namespace osvika::client {

namespace {
// A field as the list's grid titles it; the rest (the new row's own values)
// by its name.
QString fieldTitle(const QString& field) {
    static const std::vector<widgets::GridColumn> columns = recordListColumns({}, {});
    for (const widgets::GridColumn& c : columns) {
        if (c.field == field) return c.title;
    }
    return field;
}

QString shown(const QVariant& value) {
    if (value.isNull()) return {};
    if (value.typeId() == QMetaType::QDateTime)
        return value.toDateTime().toString(QStringLiteral("yyyy-MM-dd hh:mm:ss"));
    if (value.typeId() == QMetaType::Bool)
        return value.toBool() ? QStringLiteral("是") : QStringLiteral("否");
    return value.toString();
}
}  // namespace

ThfForm::ThfForm(records::RecordList& records, QWidget* parent)
    : QDialog(parent), m_records(records) {
    setObjectName(QStringLiteral("hfForm"));
    setWindowTitle(QStringLiteral("恢复未保存的内容"));
    auto* caption =
        new QLabel(QStringLiteral("上次程序未正常结束，以下输入的内容尚未保存："), this);
    m_table = new QTableWidget(0, 4, this);
    m_table->setObjectName(QStringLiteral("StringGrid1"));
    m_table->setHorizontalHeaderLabels({QStringLiteral("病人"), QStringLiteral("项目"),
                                        QStringLiteral("内容"), QStringLiteral("时间")});
    m_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_table->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_table->verticalHeader()->hide();
    // Tab goes to the buttons, not from cell to cell of a list that is only read.
    m_table->setTabKeyNavigation(false);
    // The value typed takes the room left; the others are as wide as they need.
    m_table->horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    m_table->horizontalHeader()->setSectionResizeMode(2, QHeaderView::Stretch);
    caption->setBuddy(m_table);
    m_bitBtn1 = new QPushButton(QStringLiteral("恢复"), this);
    m_bitBtn1->setObjectName(QStringLiteral("BitBtn1"));
    m_bitBtn2 = new QPushButton(QStringLiteral("放弃"), this);
    m_bitBtn2->setObjectName(QStringLiteral("BitBtn2"));
    for (QPushButton* b : {m_bitBtn1, m_bitBtn2}) {
        b->setAutoDefault(false);
        b->setMinimumHeight(28);
    }
    auto* panel = new QHBoxLayout;
    panel->addStretch(1);
    panel->addWidget(m_bitBtn1);
    panel->addWidget(m_bitBtn2);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(caption);
    layout->addWidget(m_table, 1);
    layout->addLayout(panel);
    resize(620, 320);
    widgets::connectGuarded(m_bitBtn1, &QPushButton::clicked, this,
                            [this](bool) { BitBtn1Click(); });
    widgets::connectGuarded(m_bitBtn2, &QPushButton::clicked, this,
                            [this](bool) { BitBtn2Click(); });
    fill();
    m_bitBtn1->setFocus();
}

void ThfForm::fill() {
    m_table->setRowCount(0);
    for (const records::JournalRecord& r : m_records.unsaved()) {
        const QString patient =
            r.patient.isEmpty() && !r.inserted ? QStringLiteral("（新记录）") : r.patient;
        for (const records::JournalRecord::Value& v : r.values) {
            const int row = m_table->rowCount();
            m_table->insertRow(row);
            const QStringList cells{patient, fieldTitle(v.field), shown(v.value),
                                    v.at.toString(QStringLiteral("yyyy-MM-dd hh:mm:ss"))};
            for (int c = 0; c < cells.size(); ++c)
                m_table->setItem(row, c, new QTableWidgetItem(cells[c]));
        }
    }
}

void ThfForm::BitBtn1Click() {
    const std::vector<records::RecordList::RestoreFailure> failed = m_records.restoreUnsaved();
    if (failed.empty()) {
        accept();
        return;
    }
    // What the server refused stays, listed, until the user gives it up.
    QString text = QStringLiteral("以下记录未能保存，仍保留在本机：\r");
    for (const records::RecordList::RestoreFailure& f : failed)
        text += QStringLiteral("\r%1：%2").arg(f.patient, f.reason);
    common::showMessage(text, QStringLiteral("提  示"), common::MessageIcon::Warning);
    fill();
}

void ThfForm::BitBtn2Click() {
    m_records.discardUnsaved();
    accept();
}

}  // namespace osvika::client
