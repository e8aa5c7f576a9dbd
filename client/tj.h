#pragma once

#include <QString>
#include <array>
#include <memory>

#include "records/Statistics.h"
#include "widgets/FormDialog.h"

class QDateEdit;
class QLabel;
class QPushButton;
class QTabWidget;

namespace osvika::widgets {
class DataGrid;
class GridPrinter;
class PieChart;
}  // namespace osvika::widgets

namespace osvika::client {

class ClientContext;

// The statistics window "统计": four tabs, each counting the records of the
// department and item in a date range into a grid and a pie chart, and
// printing the grid (with the chart under it) through a preview.
class TtjForm : public widgets::FormDialog {
    Q_OBJECT
public:
    enum Tab { Workload, Pathology, Clinical, Sex };

    TtjForm(ClientContext& context, QWidget* parent);
    ~TtjForm() override;

    void TabSheet1Show();  // resets the workload tab
    void TabSheet3Show();  // resets the pathology diagnosis tab
    void TabSheet4Show();  // resets the clinical diagnosis tab
    void TabSheet7Show();  // resets the sex tab
    void Button1Click();   // workload count
    void Button5Click();   // pathology diagnosis count
    void Button7Click();   // clinical diagnosis count
    void Button13Click();  // sex count
    void Button2Click();   // prints the workload grid
    void Button6Click();   // prints the pathology grid
    void Button8Click();   // prints the clinical grid
    void Button14Click();  // prints the sex grid

    // The page header and footer texts of a tab's print.
    QString printHeader(Tab tab) const;
    QString printFooter() const;
    // The grid printer a tab's print button previews.
    widgets::GridPrinter printerFor(Tab tab) const;
    records::Statistics& statistics() { return *m_stats; }

protected:
    void firstShown() override;
    void closing() override { FormClose(); }

private:
    struct Page {
        QWidget* sheet = nullptr;
        QDateEdit* start = nullptr;
        QDateEdit* end = nullptr;
        QPushButton* count = nullptr;
        QPushButton* print = nullptr;
        widgets::DataGrid* grid = nullptr;
        widgets::PieChart* chart = nullptr;
    };
    void FormCreate();
    void FormClose();
    void buildPage(Tab tab);
    void resetTab(Tab tab);
    void countTab(Tab tab);
    void printTab(Tab tab);
    void tabChanged(int index);

    ClientContext& m_context;
    std::unique_ptr<records::Statistics> m_stats;
    QTabWidget* m_tabs = nullptr;
    std::array<Page, 4> m_pages{};
};

}  // namespace osvika::client
