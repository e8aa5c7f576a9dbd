#pragma once

#include "records/IcdPicker.h"
#include "widgets/FormDialog.h"

class QLineEdit;
class QPushButton;

namespace osvika::db {
class DataSet;
}
namespace osvika::widgets {
class DataGrid;
}

namespace osvika::client {

class ClientContext;

// The ICD-10 diagnosis picker: lists the dictionary, narrows it by the
// initials typed, and copies the diagnoses chosen into `target` (the
// pathology or the clinical diagnosis list of the item).
class TaddxmForm : public widgets::FormDialog {
    Q_OBJECT
public:
    TaddxmForm(ClientContext& context, db::DataSet& target, QWidget* parent);

    void FormShow();
    void Edit1KeyUp();                        // search by initials
    void DBGridEh2TitleBtnClick(int column);  // "选择": tick or clear every row
    void DBGridEh2DblClick();                 // adds the current diagnosis
    void Button1Click();                      // "添加": adds the ticked ones, closes
    void Button6Click();                      // "关闭"

    widgets::DataGrid* grid() const { return m_grid; }
    QLineEdit* edit() const { return m_edit1; }
    bool allSelected() const { return m_allSelected; }

    // The grid's columns.
    enum Column { Selected = 0, Name = 1 };

protected:
    void firstShown() override { FormShow(); }
    bool eventFilter(QObject* watched, QEvent* e) override;

private:
    records::IcdPicker m_picker;
    widgets::DataGrid* m_grid;
    QPushButton* m_button1;
    QLineEdit* m_edit1;
    QPushButton* m_button6;
    bool m_allSelected = false;  // what the next click on "选择" does
};

}  // namespace osvika::client
