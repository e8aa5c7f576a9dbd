/*
 * Counts records over a date range and shows the figures as a grid and a pie chart, one tab for
 * each kind of count. The constructor builds the four pages from kTabs, then creates the
 * statistics engine, and only then listens for tab changes. Showing a tab leads to resetTab, a
 * count button to countTab and a print button to printerFor, whose printer opens a preview. The
 * pages share one engine with one result table, so at most one tab holds figures at a time, and
 * the grids must be detached from that table before it is emptied or destroyed.
 */
#include "client/tj.h"

#include <QApplication>
#include <QDateEdit>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScopeGuard>
#include <QScreen>
#include <QTabWidget>
#include <QVBoxLayout>

#include "client/ClientContext.h"
#include "widgets/DatePicker.h"
#include "widgets/ErrorDisplay.h"
#include "widgets/GridPrinter.h"
#include "widgets/PieChart.h"
#include "widgets/grid/DataGrid.h"

namespace osvika::client {

namespace {

using records::Statistic;
using widgets::GridColumn;

// The result grid's columns (fields of ABSQuery2).
enum StatisticColumn { Name, Operations, Managed, Total };

const QColor kAqua(0x00, 0xff, 0xff);
constexpr double kPrintedChartWidth = 760;  // the chart's text sizes are for this width
// Close to the shape printerFor tests the layout with: 760 units across 180 mm make 125 mm about
// 528 units high, against the 520 used there.
const QSizeF kPrintedChartMm(180, 125);

// The fixed differences between the tabs. The const char* members up to chart become Qt object
// names; the char16_t ones are shown to the user and go through text(), since a constexpr table
// cannot hold a QString.
struct TabDef {
    const char* sheet;
    const char16_t* caption;
    const char* start;
    const char* end;
    const char* count;
    const char* print;
    const char* grid;
    const char* chart;
    const char16_t* chartTitle;
    const char16_t* printTitle;
    const char16_t* nameTitle;  // of column xm
    Statistic which;
    bool legend;
};

// Indexed by TtjForm::Tab, so the entries must stay in the order Workload, Pathology, Clinical,
// Sex. A swapped pair would put one tab's captions and query behind another tab's buttons.
constexpr TabDef kTabs[] = {
    {.sheet = "TabSheet1",
     .caption = u"工作量统计",
     .start = "DateTimePicker6",
     .end = "DateTimePicker5",
     .count = "Button1",
     .print = "Button2",
     .grid = "DBGridEh2",
     .chart = "DBChart3",
     .chartTitle = u"工作量统计（操作次数）",
     .printTitle = u"工作量操作统计单",
     .nameTitle = u"姓名",
     .which = Statistic::Workload,
     .legend = true},
    {.sheet = "TabSheet3",
     .caption = u"病理诊断分类统计",
     .start = "DateTimePicker2",
     .end = "DateTimePicker1",
     .count = "Button5",
     .print = "Button6",
     .grid = "DBGridEh1",
     .chart = "DBChart1",
     .chartTitle = u"病理诊断分类",
     .printTitle = u"病理诊断分类统计单",
     .nameTitle = u"病理诊断名称",
     .which = Statistic::Pathology,
     .legend = false},
    {.sheet = "TabSheet4",
     .caption = u"临床诊断统计",
     .start = "DateTimePicker4",
     .end = "DateTimePicker3",
     .count = "Button7",
     .print = "Button8",
     .grid = "DBGridEh7",
     .chart = "DBChart2",
     .chartTitle = u"临床诊断诊断分类",
     .printTitle = u"临床诊断统计单",
     .nameTitle = u"临床诊断",
     .which = Statistic::Clinical,
     .legend = false},
    {.sheet = "TabSheet7",
     .caption = u"患者性别分类",
     .start = "DateTimePicker10",
     .end = "DateTimePicker9",
     .count = "Button13",
     .print = "Button14",
     .grid = "DBGridEh10",
     .chart = "DBChart4",
     .chartTitle = u"患者性别分类",
     .printTitle = u"患者性别统计单",
     .nameTitle = u"患者性别",
     .which = Statistic::Sex,
     .legend = true},
};

QString text(const char16_t* s) {
    return QString::fromUtf16(s);
}

// Each tab gets xm and zd, in the order of StatisticColumn; the workload tab gets zs and hj after
// them. In the footer the word 合计 stands under xm and the sum of the column under zd.
std::vector<GridColumn> columnsOf(const TabDef& def) {
    const auto centred = Qt::AlignCenter;
    std::vector<GridColumn> cols{
        {.field = "xm",
         .title = text(def.nameTitle),
         .alignment = centred,
         .width = 90,
         .fixedWidth = false,
         .readOnly = true,
         .footer = GridColumn::Footer::Text,
         .footerText = QStringLiteral("合计"),
         .footerAlignment = centred},
        {.field = "zd",
         .title =
             def.which == Statistic::Workload ? QStringLiteral("操作数") : QStringLiteral("合计"),
         .alignment = centred,
         .width = 48,
         .fixedWidth = false,
         .readOnly = true,
         .footer = GridColumn::Footer::Sum,
         .footerAlignment = centred}};
    if (def.which == Statistic::Workload) {
        // Found by position, so xm has to remain the first column. The name column shrinks from 90
        // to 64 to leave room for the two columns added below.
        cols[Name].width = 64;
        cols.push_back({.field = "zs",
                        .title = QStringLiteral("经管数"),
                        .alignment = centred,
                        .width = 48,
                        .fixedWidth = false,
                        .readOnly = true,
                        .footer = GridColumn::Footer::Text,
                        .footerText = QStringLiteral("台"),
                        .footerAlignment = centred});
        // This column sets no footer, unlike the other three.
        cols.push_back({.field = "hj",
                        .title = QStringLiteral("合计"),
                        .alignment = centred,
                        .width = 48,
                        .fixedWidth = false,
                        .readOnly = true});
    }
    return cols;
}

}  // namespace

TtjForm::TtjForm(ClientContext& context, QWidget* parent)
    : FormDialog(parent, Placement::OverOwner), m_context(context) {
    setObjectName(QStringLiteral("tjForm"));
    setWindowTitle(QStringLiteral("统计"));
    // Replaces the whole set of flags: the title bar keeps its system menu and close button but
    // gets no minimize or maximize button, in keeping with the fixed size set below.
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint);
    setModal(true);
    m_tabs = new QTabWidget(this);
    m_tabs->setObjectName(QStringLiteral("PageControl1"));
    // Runs over the whole enum. A further tab needs an entry in Tab, kTabs, kCount and kPrint, a
    // larger m_pages, a case in tabChanged, and the new last value as the end of this loop.
    for (int t = Workload; t <= Sex; ++t) buildPage(Tab(t));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(4, 4, 4, 4);
    layout->addWidget(m_tabs);
    // A fixed size, smaller where the screen is (a small or scaled one).
    QSize size(940, 640);
    // The 16 and 48 leave room around the window. An available area of 1024 x 600 gives 1008 x
    // 552, so the window becomes 940 x 552; without a screen it stays 940 x 640.
    if (const QScreen* screen = parent ? parent->screen() : QGuiApplication::primaryScreen())
        size = size.boundedTo(screen->availableGeometry().size() - QSize(16, 48));
    setFixedSize(size);
    FormCreate();
    // Connected last on purpose: adding the first tab already makes QTabWidget emit
    // currentChanged, and resetTab would then use m_stats before FormCreate has set it.
    widgets::connectGuarded(m_tabs, &QTabWidget::currentChanged, this,
                            [this](int index) { tabChanged(index); });
}

// The grids let go of the result before it goes with the engine.
TtjForm::~TtjForm() {
    // m_stats is destroyed right after this body, but the grids are child widgets that live on
    // until the QWidget base destructor, so without this they would point at a destroyed result
    // for a while.
    for (Page& pg : m_pages) {
        if (pg.grid) pg.grid->setDataSet(nullptr);
    }
}

// Must run before any reset, count, close or call of statistics(), all of which dereference
// m_stats unchecked.
void TtjForm::FormCreate() {
    m_stats = std::make_unique<records::Statistics>(m_context.data());
}

// Pages are appended, so calling this in enum order is what makes a page's index in m_tabs equal
// its Tab value; tabChanged depends on that. The sheet starts without a parent and is owned by the
// tab widget from addTab on.
void TtjForm::buildPage(Tab tab) {
    const TabDef& def = kTabs[tab];
    Page& pg = m_pages[size_t(tab)];
    pg.sheet = new QWidget;
    pg.sheet->setObjectName(QLatin1String(def.sheet));

    pg.grid = new widgets::DataGrid(pg.sheet);
    pg.grid->setObjectName(QLatin1String(def.grid));
    pg.grid->setColumns(columnsOf(def));
    pg.grid->setReadOnly(true);
    pg.grid->setFooterRows(1);
    pg.grid->setFooterColor(kAqua);
    QWidget* gridBox = pg.grid->container();
    // Only the grid's side is fixed; the chart area has the stretch and takes the remaining width.
    // The workload grid is wider for its four columns.
    gridBox->setFixedWidth(def.which == Statistic::Workload ? 270 : 240);

    // The chart area: the chart, and the range pickers in its lower part.
    auto* chartArea = new QWidget(pg.sheet);
    // A plain child widget does not paint its own background by default; filled with the chart's
    // colour, the strip with the pickers looks like part of the chart.
    chartArea->setAutoFillBackground(true);
    QPalette pal = chartArea->palette();
    pal.setColor(QPalette::Window, widgets::PieChart::kBackground);
    chartArea->setPalette(pal);
    pg.chart = new widgets::PieChart(chartArea);
    pg.chart->setObjectName(QLatin1String(def.chart));
    pg.chart->setTitle(text(def.chartTitle));
    pg.chart->setLegendVisible(def.legend);
    const auto picker = [&](const char* name, const QString& hint) {
        auto* d = new QDateEdit(chartArea);
        d->setObjectName(QLatin1String(name));
        d->setDisplayFormat(QStringLiteral("yyyy-MM-dd"));
        d->setCalendarPopup(true);
        d->setToolTip(hint);
        d->setAccessibleName(hint);
        d->setMinimumWidth(130);
        widgets::selectPartOnClick(d);
        return d;
    };
    pg.start = picker(def.start, QStringLiteral("起始时间"));
    pg.end = picker(def.end, QStringLiteral("终止时间"));
    auto* arrow = new QLabel(QStringLiteral("→→→→→→"), chartArea);
    arrow->setToolTip(QStringLiteral("从起始到终止"));
    auto* range = new QHBoxLayout;
    range->addStretch(1);
    range->addWidget(pg.start);
    range->addWidget(arrow);
    range->addWidget(pg.end);
    range->addStretch(1);
    // The count stops at the end day's midnight: say so under the pickers.
    auto* note =
        new QLabel(QStringLiteral("统计至终止日零点，终止日当天的记录不计入。"), chartArea);
    note->setObjectName(QStringLiteral("RangeNote"));
    note->setAlignment(Qt::AlignCenter);
    auto* chartLayout = new QVBoxLayout(chartArea);
    chartLayout->setContentsMargins(0, 0, 0, 6);
    chartLayout->setSpacing(2);
    chartLayout->addWidget(pg.chart, 1);
    chartLayout->addLayout(range);
    chartLayout->addWidget(note);

    pg.count = new QPushButton(QStringLiteral("统  计"), pg.sheet);
    pg.count->setObjectName(QLatin1String(def.count));
    pg.print = new QPushButton(QStringLiteral("打  印"), pg.sheet);
    pg.print->setObjectName(QLatin1String(def.print));
    auto* buttons = new QHBoxLayout;
    for (QPushButton* b : {pg.count, pg.print}) {
        // Push buttons in a QDialog are auto-default, so Enter pressed in a date field could
        // otherwise start a count or a print.
        b->setAutoDefault(false);
        b->setMinimumHeight(30);
        buttons->addWidget(b, 1);
    }

    auto* top = new QHBoxLayout;
    top->setSpacing(4);
    top->addWidget(gridBox);
    top->addWidget(chartArea, 1);
    auto* sheetLayout = new QVBoxLayout(pg.sheet);
    sheetLayout->setContentsMargins(4, 4, 4, 4);
    sheetLayout->addLayout(top, 1);
    sheetLayout->addLayout(buttons);
    m_tabs->addTab(pg.sheet, text(def.caption));

    using Handler = void (TtjForm::*)();
    // Both tables follow the order of Tab, like kTabs. The chosen handler is copied into the
    // lambda, which outlives this call.
    static constexpr Handler kCount[] = {&TtjForm::Button1Click, &TtjForm::Button5Click,
                                         &TtjForm::Button7Click, &TtjForm::Button13Click};
    static constexpr Handler kPrint[] = {&TtjForm::Button2Click, &TtjForm::Button6Click,
                                         &TtjForm::Button8Click, &TtjForm::Button14Click};
    widgets::connectGuarded(pg.count, &QPushButton::clicked, this,
                            [this, h = kCount[tab]](bool) { (this->*h)(); });
    widgets::connectGuarded(pg.print, &QPushButton::clicked, this,
                            [this, h = kPrint[tab]](bool) { (this->*h)(); });
}

void TtjForm::firstShown() {
    // The window opens on the first tab, which is reset like any tab shown.
    tabChanged(m_tabs->currentIndex());
}

// The default case also takes the -1 that QTabWidget reports when it has no current tab.
void TtjForm::tabChanged(int index) {
    switch (index) {
        case Workload:
            TabSheet1Show();
            break;
        case Pathology:
            TabSheet3Show();
            break;
        case Clinical:
            TabSheet4Show();
            break;
        case Sex:
            TabSheet7Show();
            break;
        default:
            break;
    }
}

// The numbers in the sheet names are not tab positions: TabSheet3 is at index 1, TabSheet4 at 2
// and TabSheet7 at 3.
void TtjForm::TabSheet1Show() {
    resetTab(Workload);
}
void TtjForm::TabSheet3Show() {
    resetTab(Pathology);
}
void TtjForm::TabSheet4Show() {
    resetTab(Clinical);
}
void TtjForm::TabSheet7Show() {
    resetTab(Sex);
}
void TtjForm::Button1Click() {
    countTab(Workload);
}
void TtjForm::Button5Click() {
    countTab(Pathology);
}
void TtjForm::Button7Click() {
    countTab(Clinical);
}
void TtjForm::Button13Click() {
    countTab(Sex);
}
void TtjForm::Button2Click() {
    printTab(Workload);
}
void TtjForm::Button6Click() {
    printTab(Pathology);
}
void TtjForm::Button8Click() {
    printTab(Clinical);
}
void TtjForm::Button14Click() {
    printTab(Sex);
}

// Every grid and chart shows the one result table, which a reset empties.
void TtjForm::resetTab(Tab tab) {
    // Covers all pages, not just the one shown, because whichever tab was counted last is still
    // attached to the table that reset() empties. Going back to a counted tab therefore shows it
    // blank.
    for (Page& pg : m_pages) {
        pg.grid->setDataSet(nullptr);
        pg.chart->clear();
    }
    m_stats->reset();
    const QDate today = m_context.now().date();
    Page& pg = m_pages[size_t(tab)];
    pg.end->setDate(today);
    // On the 31st of a month the range starts on the 1st of the same month.
    pg.start->setDate(today.addDays(-30));
}

// Empties every page, runs the count, then attaches the shared result to this page alone. If the
// count throws, the cursor and the progress callback are restored, and all grids and charts stay
// empty.
void TtjForm::countTab(Tab tab) {
    for (Page& p : m_pages) {
        p.grid->setDataSet(nullptr);
        p.chart->clear();
    }
    Page& pg = m_pages[size_t(tab)];
    // A large range takes a while: the progress dialog keeps the window
    // painted and takes the input meanwhile.
    // A count cannot be stopped, and its progress cannot be closed.
    widgets::FixedProgress progress(QStringLiteral("正在统计……"), 0, this);
    progress.setObjectName(QStringLiteral("StatisticsProgress"));
    progress.setWindowTitle(windowTitle());
    progress.setWindowModality(Qt::WindowModal);
    progress.setMinimumDuration(400);
    // With auto reset, reaching the maximum would reset the dialog while the count may still be
    // working.
    progress.setAutoReset(false);
    m_stats->setProgress([&progress](qint64 done, qint64 total) {
        // Counts are 64-bit but the bar takes int: a total of 3000000000 is capped at 2147483647
        // instead of wrapping to a negative number.
        progress.setMaximum(int(std::min<qint64>(total, INT_MAX)));
        progress.setValue(int(std::min<qint64>(done, INT_MAX)));
    });
    QApplication::setOverrideCursor(Qt::WaitCursor);
    // Declared after progress, so it runs first on the way out: the engine drops the callback,
    // which refers to progress, before the dialog is destroyed.
    const auto restore = qScopeGuard([this] {
        QApplication::restoreOverrideCursor();
        m_stats->setProgress({});
    });
    const auto& rows = m_stats->count(kTabs[tab].which, pg.start->date(), pg.end->date());
    pg.grid->setDataSet(&m_stats->result());
    QList<widgets::PieChart::Slice> slices;
    // The pie uses zd alone, so on the workload tab the slices show operations, not zs or hj.
    for (const records::StatisticRow& r : rows) slices.append({r.xm, double(r.zd)});
    pg.chart->setSlices(std::move(slices));
}

// Joins range, department, item and title without separators; the sex tab leaves the department
// out. The range is read from the pickers when the header is built.
QString TtjForm::printHeader(Tab tab) const {
    const Page& pg = m_pages[size_t(tab)];
    const db::AppState& s = m_context.state();
    const QString format = QStringLiteral("yyyy-MM-dd");
    const QString range =
        pg.start->date().toString(format) + QStringLiteral("～") + pg.end->date().toString(format);
    if (tab == Sex) return range + s.itemName + text(kTabs[tab].printTitle);
    return range + s.deptName + s.itemName + text(kTabs[tab].printTitle);
}

QString TtjForm::printFooter() const {
    const db::AppState& s = m_context.state();
    return s.unitName + s.deptName + s.itemName + QStringLiteral("管理系统");
}

// Before a count the page has no data set, and a result may give the chart no parts; in both cases
// the table is printed alone. The trailer keeps a pointer to the page's chart, so the returned
// printer must not be used after the form is gone.
widgets::GridPrinter TtjForm::printerFor(Tab tab) const {
    const Page& pg = m_pages[size_t(tab)];
    widgets::GridPrinter printer = widgets::GridPrinter::forGrid(*pg.grid);
    printer.setHeaderCentre(printHeader(tab));
    printer.setFooterCentre(printFooter());
    printer.setFitToContent(true);
    printer.setColoured(true);
    // The chart goes under the table, as readers of the sheet expect it.
    if (pg.grid->dataSet() && !pg.chart->layoutFor(QRectF(0, 0, 760, 520)).parts.isEmpty()) {
        // A local copy of the pointer for the lambda, which is called later, when pg no longer
        // exists.
        const widgets::PieChart* chart = pg.chart;
        printer.setTrailer(
            [chart](QPainter& p, const QRectF& target) {
                // The fixed width scales the chart to the paper whatever its size in the window:
                // 760 units over 180 mm make one unit about 0.24 mm.
                chart->paintChart(p, target, kPrintedChartWidth);
            },
            kPrintedChartMm);
    }
    return printer;
}

// The printer is a temporary that lives until preview() returns.
void TtjForm::printTab(Tab tab) {
    printerFor(tab).preview(this);
}

// Called from closing(). Only the engine's source is closed; the engine itself lasts until the
// destructor, so a reference from statistics() stays valid until then.
void TtjForm::FormClose() {
    m_stats->closeSource();
}

}  // namespace osvika::client
