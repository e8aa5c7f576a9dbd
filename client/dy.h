#pragma once

#include "records/RecordList.h"
#include "widgets/FormDialog.h"
#include "widgets/GridExport.h"

class QDateEdit;
class QGroupBox;
class QPushButton;

namespace osvika::widgets {
class DataGrid;
}

namespace osvika::client {

class ClientContext;

// "时间选择": narrows the record list to the submitted records of a date
// range and prints them through a preview, or exports them to a file, as
// its purpose says. The range is the list's lease: when the dialog goes,
// the list is back on its remembered view and on the user's record.
class Tdyform : public widgets::FormDialog {
    Q_OBJECT
public:
    enum class Purpose { Print, Export };  // "dy", "dc"
    Tdyform(ClientContext& context, widgets::DataGrid& grid, Purpose purpose, QWidget* parent);

    Purpose purpose() const { return m_purpose; }

    void Button1Click();  // runs the print or the export
    void Button2Click();  // close

    // The export's file types, in the order the save dialog offers them.
    static const QStringList kFileTypes;

protected:
    void firstShown() override { FormShow(); }

private:
    void FormShow();
    void openRange();
    void print();
    void exportRange();
    // Writes the grid to `path` as file type `type` under a progress
    // dialog; returns the message that tells the outcome (empty when the
    // user cancelled).
    QString write(const QString& path, int type);

    ClientContext& m_context;
    widgets::DataGrid& m_grid;
    Purpose m_purpose;
    records::ViewLease m_lease;  // the range shown, once 确  定 opened it
    QGroupBox* m_groupBox1;
    QDateEdit* m_picker1;  // start date
    QGroupBox* m_groupBox2;
    QDateEdit* m_picker2;  // end date
    QPushButton* m_button1;
    QPushButton* m_button2;
};

}  // namespace osvika::client
