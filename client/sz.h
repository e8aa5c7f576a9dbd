#pragma once

#include <vector>

#include "records/Settings.h"
#include "widgets/FormDialog.h"

class QAction;
class QComboBox;
class QLabel;
class QMenu;
class QPushButton;
class QTabWidget;

namespace osvika::db {
class DataSet;
}
namespace osvika::widgets {
class DataGrid;
}

namespace osvika::client {

class ClientContext;

// The settings window: the pathology item the run works on, the
// department's items, the three pick-list dictionaries of the item and the
// visual style. Works on the main window's data sets, so changes show there
// at once; the caller refills the main grid's pick lists once it closes.
class TszForm : public widgets::FormDialog {
    Q_OBJECT
public:
    TszForm(ClientContext& context, QWidget* parent);
    ~TszForm() override;

    void FormShow();                  // department, status bar, remembered item, style menu
    void TabSheet3Show();             // the items into the drop-down and the item choice
    void BitBtn4Click();              // "确定": confirms the item, closes
    void BitBtn5Click();              // "取消"
    void BitBtn1Click();              // item: add
    void BitBtn2Click();              // item: delete
    void BitBtn3Click();              // item: save
    void BitBtn7Click();              // pathology diagnosis: add
    void BitBtn8Click();              // pathology diagnosis: delete
    void BitBtn9Click();              // pathology diagnosis: save with initials
    void BitBtn6Click();              // pathology diagnosis: import from ICD-10
    void BitBtn12Click();             // complication: add
    void BitBtn13Click();             // complication: delete
    void BitBtn16Click();             // complication: save
    void BitBtn10Click();             // clinical diagnosis: add
    void BitBtn14Click();             // clinical diagnosis: delete
    void BitBtn15Click();             // clinical diagnosis: save with initials
    void BitBtn11Click();             // clinical diagnosis: import from ICD-10
    void styleClick(QAction* entry);  // a style entry of N1

    QMenu* styleMenu() const { return m_popup; }
    static const QString kNothingChosen;
    static const QString kItemInUse;
    static const QString kDeleteQuestion;

    // Every way out of the window (确定, 取消, Esc, the frame's close) takes
    // what the open cell editors hold into their rows and stores the rows.
    void done(int result) override;

protected:
    void firstShown() override;
    // Ctrl+Del typed in a grid (its open cell editor included) deletes the
    // grid's current row after the grid's own question.
    bool eventFilter(QObject* watched, QEvent* e) override;

private:
    QWidget* buildChoicePage();
    QWidget* buildItemPage();
    QWidget* buildDictionaryPage();
    widgets::DataGrid* dictionaryGrid(const char* name, db::DataSet& ds);
    void buildStyleMenu();
    void addRow(widgets::DataGrid* grid, db::DataSet& ds);
    void removeRow(widgets::DataGrid* grid, db::DataSet& ds);
    void saveWithInitials(widgets::DataGrid* grid, db::DataSet& ds);
    void importInto(widgets::DataGrid* grid, db::DataSet& ds);
    void deleteTyped(widgets::DataGrid* grid);
    // Leaving a grid (another page, a button, the window): each open cell
    // editor's text goes into its row and each changed row is stored.
    // False when a row refuses a value; its editor keeps what was typed.
    bool keepTyped();
    void connectButton(QPushButton* button, void (TszForm::*handler)());

    ClientContext& m_context;
    records::Settings m_settings;
    std::vector<records::Settings::ItemChoice> m_choices;
    QTabWidget* m_pages;
    QComboBox* m_combo1;
    QMenu* m_popup;
    QMenu* m_n1;
    QLabel* m_status;
    widgets::DataGrid* m_items;  // DBGridEh2
    widgets::DataGrid* m_blzd;   // DBGridEh5
    widgets::DataGrid* m_shcz;   // DBGridEh1
    widgets::DataGrid* m_lczd;   // DBGridEh6
};

}  // namespace osvika::client
