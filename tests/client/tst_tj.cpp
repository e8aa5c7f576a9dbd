/*
 * Runs the statistics window on a few djmnl rows and checks its four tabs: grids, footers, pie
 * charts, date ranges, error display and printed pages. initTestCase seeds the rows and logs in
 * one client context, which the tests share except for mainWindowOpensIt, where a main window is
 * logged in separately. form() builds a fresh window; pressing a tab's count button fills its grid
 * and chart from the statistics result, and changing tabs clears them again. kNames maps a tab's
 * index to its widgets, so the data-driven tests reach the tabs in the same way.
 */
#include <QDateEdit>
#include <QDialog>
#include <QLabel>
#include <QPrinter>
#include <QProcess>
#include <QPushButton>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include "ClientFixture.h"
#include "client/tj.h"
#include "client/tsserv.h"
#include "db/DataSet.h"
#include "support/RecordingPresenter.h"
#include "support/TestServer.h"
#include "widgets/GridPrinter.h"
#include "widgets/PieChart.h"
#include "widgets/grid/DataGrid.h"

using namespace osvika;
using client::TtjForm;
using test::exec;
using test::kDept;
using test::RecordingPresenter;
using test::TestServer;

namespace {

// A fixed clock. The default range is the 30 days before it, 26 November to 26 December 2025, and
// decides which seed rows are counted.
const QDateTime kNow(QDate(2025, 12, 26), QTime(9, 30));

struct TabNames {
    const char* count;
    const char* print;
    const char* grid;
    const char* chart;
    const char* start;
    const char* end;
};
// Indexed by the tab's position, which printed() also casts to TtjForm::Tab, so the order here
// must match both the pages and the enumeration. In each row the start picker has the higher
// number of the two.
const TabNames kNames[] = {
    {"Button1", "Button2", "DBGridEh2", "DBChart3", "DateTimePicker6", "DateTimePicker5"},
    {"Button5", "Button6", "DBGridEh1", "DBChart1", "DateTimePicker2", "DateTimePicker1"},
    {"Button7", "Button8", "DBGridEh7", "DBChart2", "DateTimePicker4", "DateTimePicker3"},
    {"Button13", "Button14", "DBGridEh10", "DBChart4", "DateTimePicker10", "DateTimePicker9"}};

// findChild() searches the whole subtree, so passing a tab's sheet also checks where a widget
// sits, while passing the form finds it on any tab. A missing child gives null; the warning puts
// its name in the log before a caller dereferences it.
template <class W>
W* child(QWidget& w, const char* name) {
    auto* c = w.findChild<W*>(QLatin1String(name));
    if (!c) qWarning("no child %s", name);
    return c;
}

// The rows a grid shows, cells joined by "|".
QStringList shownRows(const widgets::DataGrid& g) {
    QStringList out;
    const auto* m = g.dataModel();
    for (int r = 0; r < m->rowCount(); ++r) {
        QStringList cells;
        for (int c = 0; c < m->columnCount(); ++c) cells << m->displayText(r, c);
        out << cells.join(u'|');
    }
    return out;
}

QStringList footer(const widgets::DataGrid& g) {
    QStringList out;
    for (int c = 0; c < g.dataModel()->columnCount(); ++c) out << g.footerText(c);
    return out;
}

// The text of a PDF, as a tool we did not write reads it.
QString pdfText(const QString& path) {
    // Needs pdftotext on the path. The last argument sends the text to standard output. If the
    // tool cannot start or runs past 30 seconds the result is empty, and the checks for expected
    // text then fail.
    QProcess p;
    p.start(QStringLiteral("pdftotext"), {QStringLiteral("-layout"), path, QStringLiteral("-")});
    if (!p.waitForFinished(30000)) return {};
    return QString::fromUtf8(p.readAllStandardOutput());
}

}  // namespace

class TestTj : public QObject {
    Q_OBJECT
    std::unique_ptr<test::TestDatabases> m_dbs;
    std::unique_ptr<db::Connection> m_kv;
    std::unique_ptr<client::ClientContext> m_context;
    QTemporaryDir m_dir;

    // show() returns at once although the window is modal, so the test can go on driving it. The
    // form is built on m_context, which has to outlive it.
    std::unique_ptr<TtjForm> form() {
        auto f = std::make_unique<TtjForm>(*m_context, nullptr);
        f->show();
        return f;
    }

private slots:
    void initTestCase() {
        m_dbs = std::make_unique<test::TestDatabases>(QStringLiteral("tj"));
        QVERIFY(m_dbs->ok());
        m_kv = std::make_unique<db::Connection>(TestServer::settings(m_dbs->names().kvom));
        m_kv->open();
        // The values are the time, zdys, zs_1, blzd, jbzd, xb and the item. With the default range
        // and item 100000 the first three rows count: 赵六 of 1 October is too early and 别项 belongs
        // to item 100001. 张三 is zdys twice and zs_1 once, hence 2, 1 and 3 in the workload table.
        const QList<QVariantList> rows{
            {"2025-12-01 08:00:00", "张三", "李四", "IgA肾病", "肾病综合征", "男", "100000"},
            {"2025-12-10 08:00:00", "李四", "张三", "膜性肾病", "狼疮", "女", "100000"},
            {"2025-12-20 08:00:00", "张三", "王五", "IgA肾病", "肾病综合征", "男", "100000"},
            {"2025-10-01 08:00:00", "赵六", "赵六", "早先", "早先", "女", "100000"},
            {"2025-12-10 08:00:00", "别项", "别项", "别项", "别项", "男", "100001"}};
        for (const QVariantList& r : rows) {
            exec(*m_kv,
                 "insert into djmnl (sssj, zdys, zs_1, blzd, jbzd, xb, ksmid, ksmpy) values (:v, "
                 ":v, :v, :v, :v, :v, :v, :v)",
                 r + QVariantList{kDept});
        }
        m_context = test::loggedInContext(m_dbs->names(), kDept, QString(), kNow);
        // A reference to the context's own state, so the assignments choose the item for the forms
        // built later; no main window has run on this context to choose one.
        db::AppState& s = m_context->state();
        s.itemId = QStringLiteral("100000");
        s.itemName = QStringLiteral("肾脏穿刺");
    }

    // The window as it opens: caption, tabs in order, the first tab reset.
    void opensOnFirstTab() {
        auto f = form();
        QCOMPARE(f->windowTitle(), QStringLiteral("统计"));
        QVERIFY(f->isModal());
        auto* tabs = child<QTabWidget>(*f, "PageControl1");
        QVERIFY(tabs);
        QCOMPARE(tabs->count(), 4);
        const QStringList captions{"工作量统计", "病理诊断分类统计", "临床诊断统计",
                                   "患者性别分类"};
        const QStringList sheets{"TabSheet1", "TabSheet3", "TabSheet4", "TabSheet7"};
        for (int t = 0; t < 4; ++t) {
            QCOMPARE(tabs->tabText(t), captions[t]);
            QCOMPARE(tabs->widget(t)->objectName(), sheets[t]);
            QWidget& sheet = *tabs->widget(t);
            QCOMPARE(child<QPushButton>(sheet, kNames[t].count)->text(), QStringLiteral("统  计"));
            QCOMPARE(child<QPushButton>(sheet, kNames[t].print)->text(), QStringLiteral("打  印"));
            QCOMPARE(child<QDateEdit>(sheet, kNames[t].start)->toolTip(),
                     QStringLiteral("起始时间"));
            QCOMPARE(child<QDateEdit>(sheet, kNames[t].end)->toolTip(), QStringLiteral("终止时间"));
            QVERIFY(child<widgets::DataGrid>(sheet, kNames[t].grid));
            QVERIFY(child<widgets::PieChart>(sheet, kNames[t].chart));
            bool arrow = false;
            for (auto* l : sheet.findChildren<QLabel*>())
                arrow |= l->text() == "→→→→→→" && l->toolTip() == "从起始到终止";
            QVERIFY(arrow);
            const auto* note = child<QLabel>(sheet, "RangeNote");
            QVERIFY(note);
            QCOMPARE(note->text(), QStringLiteral("统计至终止日零点，终止日当天的记录不计入。"));
        }
        QCOMPARE(tabs->currentIndex(), 0);
        QCOMPARE(child<QDateEdit>(*f, "DateTimePicker5")->date(), kNow.date());
        QCOMPARE(child<QDateEdit>(*f, "DateTimePicker6")->date(), kNow.date().addDays(-30));
        auto* grid = child<widgets::DataGrid>(*f, "DBGridEh2");
        QVERIFY(!grid->dataSet());
        QCOMPARE(grid->dataModel()->headerData(0, Qt::Horizontal, Qt::DisplayRole).toString(),
                 QStringLiteral("姓名"));
        QCOMPARE(footer(*grid), (QStringList{"合计", "0", "台", ""}));
    }

    // Each tab's count button fills its grid, footer and chart.
    void count_data() {
        QTest::addColumn<int>("tab");
        QTest::addColumn<QStringList>("rows");
        QTest::addColumn<QStringList>("footerRow");
        QTest::addColumn<int>("slices");
        // The footer's 3 is the number of operations, not the sum of the last column, which would
        // be 6. Three rows give two slices because the chart takes the first number column, where
        // 王五 has 0.
        QTest::newRow("workload") << 0 << QStringList{"张三|2|1|3", "李四|1|1|2", "王五|0|1|1"}
                                  << QStringList{"合计", "3", "台", ""} << 2;
        QTest::newRow("pathology")
            << 1 << QStringList{"IgA肾病|2", "膜性肾病|1"} << QStringList{"合计", "3"} << 2;
        QTest::newRow("clinical") << 2 << QStringList{"肾病综合征|2", "狼疮|1"}
                                  << QStringList{"合计", "3"} << 2;
        QTest::newRow("sex") << 3 << QStringList{"男性|2", "女性|1"} << QStringList{"合计", "3"}
                             << 2;
    }
    // Looks at the chart in two ways: slices() holds one entry per row, zeros included, while
    // layoutFor() returns the parts to be drawn. The legend is expected on the first and last tabs
    // and not on the two between.
    void count() {
        QFETCH(int, tab);
        QFETCH(QStringList, rows);
        QFETCH(QStringList, footerRow);
        QFETCH(int, slices);
        auto f = form();
        child<QTabWidget>(*f, "PageControl1")->setCurrentIndex(tab);
        QTest::mouseClick(child<QPushButton>(*f, kNames[tab].count), Qt::LeftButton);
        auto* grid = child<widgets::DataGrid>(*f, kNames[tab].grid);
        QCOMPARE(grid->dataSet(), &f->statistics().result());
        QCOMPARE(shownRows(*grid), rows);
        QCOMPARE(footer(*grid), footerRow);
        auto* chart = child<widgets::PieChart>(*f, kNames[tab].chart);
        QCOMPARE(chart->slices().size(), rows.size());
        QCOMPARE(chart->slices().first().label, rows.first().section(u'|', 0, 0));
        QCOMPARE(chart->layoutFor(QRectF(0, 0, 600, 450)).parts.size(), slices);
        QCOMPARE(chart->legendVisible(), tab == 0 || tab == 3);
        // Counting again gives the same.
        QTest::mouseClick(child<QPushButton>(*f, kNames[tab].count), Qt::LeftButton);
        QCOMPARE(shownRows(*grid), rows);
    }

    // Another tab, and back: blank grid, empty chart, default range.
    void tabSwitchResets() {
        auto f = form();
        auto* tabs = child<QTabWidget>(*f, "PageControl1");
        // Moving the start back to 1 September takes in the row of 1 October, so 赵六 appears as a
        // fourth person. This proves that the picked date was in force, which gives the later
        // check for the default date its meaning.
        child<QDateEdit>(*f, "DateTimePicker6")->setDate(QDate(2025, 9, 1));
        QTest::mouseClick(child<QPushButton>(*f, "Button1"), Qt::LeftButton);
        auto* grid = child<widgets::DataGrid>(*f, "DBGridEh2");
        QCOMPARE(shownRows(*grid).size(), 4);
        tabs->setCurrentIndex(3);
        QVERIFY(!grid->dataSet());
        QVERIFY(child<widgets::PieChart>(*f, "DBChart3")->slices().isEmpty());
        QVERIFY(f->statistics().tableRows(QStringLiteral("ABSQuery3")).isEmpty());
        tabs->setCurrentIndex(0);
        QCOMPARE(child<QDateEdit>(*f, "DateTimePicker6")->date(), kNow.date().addDays(-30));
        QCOMPARE(child<QDateEdit>(*f, "DateTimePicker5")->date(), kNow.date());
        QVERIFY(!grid->dataSet());
        QCOMPARE(grid->dataModel()->rowCount(), 0);
        QCOMPARE(footer(*grid), (QStringList{"合计", "0", "台", ""}));
    }

    // A failing statement goes to the general error display; the grid stays
    // blank and the window usable.
    void failingCount() {
        auto f = form();
        RecordingPresenter presenter;
        // The table gets its name back before the checks, since a failing check returns at once
        // and would leave later tests without djmnl.
        exec(*m_kv, "rename table djmnl to djmnl_gone");
        QTest::mouseClick(child<QPushButton>(*f, "Button5"), Qt::LeftButton);
        exec(*m_kv, "rename table djmnl_gone to djmnl");
        QCOMPARE(presenter.shown().size(), 1);
        QVERIFY2(presenter.shown().first().text.contains("djmnl"),
                 qPrintable(presenter.shown().first().text));
        QCOMPARE(presenter.shown().first().icon, common::MessageIcon::Error);
        QVERIFY(f->isVisible());
        QVERIFY(!child<widgets::DataGrid>(*f, "DBGridEh2")->dataSet());
        // The same window counts normally once the table is back, and the number of messages stays
        // at one.
        QTest::mouseClick(child<QPushButton>(*f, "Button1"), Qt::LeftButton);
        QCOMPARE(shownRows(*child<widgets::DataGrid>(*f, "DBGridEh2")).size(), 3);
        QCOMPARE(presenter.shown().size(), 1);
    }

    // Page header and footer texts, the rows, and the chart under the table
    // once counted; an uncounted tab prints titles and footer only.
    void printed_data() {
        // The texts in absent must not be printed. For the sex tab that is the department and item
        // followed by 患者; the page footer has both too but goes on with 管理系统, so it cannot match
        // by accident. For the uncounted tab, IgA肾病 would be a data row.
        QTest::addColumn<int>("tab");
        QTest::addColumn<bool>("counted");
        QTest::addColumn<QString>("header");
        QTest::addColumn<QStringList>("shown");
        QTest::addColumn<QStringList>("absent");
        QTest::newRow("workload") << 0 << true
                                  << "2025-11-26～2025-12-26肾内科肾脏穿刺工作量操作统计单"
                                  << QStringList{"张三", "王五", "经管数", "台",
                                                 "工作量统计（操作次数）"}
                                  << QStringList{};
        QTest::newRow("sex leaves the department out")
            << 3 << true << "2025-11-26～2025-12-26肾脏穿刺患者性别统计单"
            << QStringList{"男性", "女性", "患者性别分类"} << QStringList{"肾内科肾脏穿刺患者"};
        QTest::newRow("not counted")
            << 1 << false << "2025-11-26～2025-12-26肾内科肾脏穿刺病理诊断分类统计单"
            << QStringList{"病理诊断名称", "合计"} << QStringList{"IgA肾病"};
    }
    void printed() {
        QFETCH(int, tab);
        QFETCH(bool, counted);
        QFETCH(QString, header);
        QFETCH(QStringList, shown);
        QFETCH(QStringList, absent);
        auto f = form();
        child<QTabWidget>(*f, "PageControl1")->setCurrentIndex(tab);
        if (counted) QTest::mouseClick(child<QPushButton>(*f, kNames[tab].count), Qt::LeftButton);
        const auto which = TtjForm::Tab(tab);
        QCOMPARE(f->printHeader(which), header);
        QCOMPARE(f->printFooter(), QStringLiteral("第一医院肾内科肾脏穿刺管理系统"));
        const QString path = m_dir.filePath(QStringLiteral("tab%1.pdf").arg(tab));
        QPrinter printer(QPrinter::HighResolution);
        printer.setOutputFormat(QPrinter::PdfFormat);
        printer.setOutputFileName(path);
        widgets::GridPrinter gp = f->printerFor(which);
        // layout() runs before paint() on the same printer. Its result is the number of pages, and
        // 1 agrees with the 第1页 共1页 looked for below.
        QCOMPARE(gp.layout(printer), 1);
        gp.paint(printer);
        const QString text = pdfText(path);
        QVERIFY2(text.contains(header), qPrintable(text));
        QVERIFY(text.contains(QStringLiteral("第一医院肾内科肾脏穿刺管理系统")));
        QVERIFY(text.contains(QStringLiteral("第1页 共1页")));
        for (const QString& s : shown) QVERIFY2(text.contains(s), qPrintable(s));
        for (const QString& s : absent) QVERIFY2(!text.contains(s), qPrintable(s));
    }

    // The print button opens the preview over the window, modal, and returns
    // when it closes.
    void printButtonOpensPreview() {
        auto f = form();
        QTest::mouseClick(child<QPushButton>(*f, "Button1"), Qt::LeftButton);
        bool seen = false;
        // Looks until the preview is up (the click below returns when it closes).
        QTimer poll;
        poll.setInterval(50);
        // The click on Button2 does not return until the preview closes, so looking at the preview
        // and closing it have to happen in this timer. The statistics window is modal itself and
        // may be the active one until the preview is up, hence the comparison with f. Stopping the
        // timer before reject() keeps it to one run.
        QObject::connect(&poll, &QTimer::timeout, f.get(), [&] {
            auto* d = qobject_cast<QDialog*>(QApplication::activeModalWidget());
            if (!d || d == f.get()) return;
            poll.stop();
            seen = d->windowTitle() == QStringLiteral("打印预览");
            d->reject();
        });
        poll.start();
        QTest::mouseClick(child<QPushButton>(*f, "Button2"), Qt::LeftButton);
        QVERIFY(seen);
        QVERIFY(f->isVisible());
    }

    // Closing the window closes ctsa.
    void closeClosesSource() {
        // Button13 is the count button of the last tab. Counting leaves ctsa open, and checking
        // that first gives the check after close() its meaning.
        auto f = form();
        QTest::mouseClick(child<QPushButton>(*f, "Button13"), Qt::LeftButton);
        QVERIFY(m_context->data().ctsa().isActive());
        f->close();
        QVERIFY(!m_context->data().ctsa().isActive());
    }

    // The main window's "统   计" opens the window modally over itself.
    void mainWindowOpensIt() {
        auto w = test::loggedInWindow(m_dbs->names(), kDept, QString(), kNow);
        w->show();
        QPushButton* b = w->button(QStringLiteral("btn4"));
        QVERIFY(b);
        QCOMPARE(b->text(), QStringLiteral("统   计"));
        // These are filled inside the timer because the form no longer exists when the click on
        // btn4 returns.
        QString title;
        bool modal = false;
        QWidget* owner = nullptr;
        QTimer poll;
        poll.setInterval(50);
        // findChild() also finds a form that is not on screen yet, so the timer waits until it is
        // visible. Closing the form here is what lets the click below return.
        QObject::connect(&poll, &QTimer::timeout, w.get(), [&] {
            auto* f = w->findChild<TtjForm*>();
            if (!f || !f->isVisible()) return;
            poll.stop();
            title = f->windowTitle();
            modal = QApplication::activeModalWidget() == f;
            owner = f->parentWidget();
            f->close();
        });
        poll.start();
        QTest::mouseClick(b, Qt::LeftButton);
        QCOMPARE(title, QStringLiteral("统计"));
        QVERIFY(modal);
        QCOMPARE(owner, w.get());
        QVERIFY(!w->findChild<TtjForm*>());  // freed when it closed
    }

    // The context and the test's own connection go before the databases they work on.
    void cleanupTestCase() {
        m_context.reset();
        m_kv.reset();
        m_dbs.reset();
    }
};

QTEST_MAIN(TestTj)
#include "tst_tj.moc"
