#pragma once

#include <QDialog>

class QPushButton;
class QTableWidget;

namespace osvika::records {
class RecordList;
}

namespace osvika::client {

// What the journal kept from a run that ended without posting it: each
// record's patient, the field, the value typed and when, with "恢复"
// (post them through the ordinary post path) and "放弃" (drop them).
// Closing it decides nothing: the values are offered again next time.
class ThfForm : public QDialog {
    Q_OBJECT
public:
    ThfForm(records::RecordList& records, QWidget* parent);

    void BitBtn1Click();  // restore
    void BitBtn2Click();  // give up
    QTableWidget* table() const { return m_table; }

private:
    void fill();

    records::RecordList& m_records;
    QTableWidget* m_table;
    QPushButton* m_bitBtn1;
    QPushButton* m_bitBtn2;
};

}  // namespace osvika::client
