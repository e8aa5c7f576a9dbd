/*
 * Drives the settings window TszForm against test databases and checks what the user sees, what
 * the tables hold and what use.ini remembers. init() empties and refills the tables before every
 * test and data row, so a case may change them freely. Some cases build the form directly on a
 * logged-in context; those about the item in use open it through the main window's btn2, because
 * caption, lists and buttons there must follow the choice. A RecordingPresenter made before the
 * form collects its messages, and modal windows are operated from callbacks registered before the
 * click that opens them.
 */
#include <QAction>
#include <QComboBox>
#include <QFile>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include "ClientFixture.h"
#include "client/RecordListColumns.h"
#include "client/addxm.h"
#include "client/sz.h"
#include "common/Platform.h"
#include "common/UseIni.h"
#include "support/RecordingPresenter.h"
#include "support/TestServer.h"
#include "widgets/Styles.h"
#include "widgets/grid/DataGrid.h"

using namespace osvika;
using client::TszForm;
using test::exec;
using test::kDept;
using test::RecordingPresenter;
using test::TestServer;

namespace {
// A fixed clock handed to every login, so no result depends on the day the test runs.
const QDateTime kNow(QDate(2026, 3, 10), QTime(9, 0));

// Searches the whole widget tree by object name and gives null when nothing matches. Callers use
// the result unchecked, so renaming a button in the form breaks them at the click.
QPushButton* button(QWidget& w, const char* name) {
    return w.findChild<QPushButton*>(QLatin1String(name));
}
widgets::DataGrid* grid(QWidget& w, const char* name) {
    return w.findChild<widgets::DataGrid*>(QLatin1String(name));
}
// Reads one field of every record in data set order, so a comparison checks the order as well as
// the values. An empty data set gives an empty list.
QStringList column(const db::DataSet& ds, const char* field) {
    QStringList out;
    for (int r = 0; r < ds.recordCount(); ++r)
        out << ds.value(r, ds.fieldIndex(QLatin1String(field))).toString();
    return out;
}
}  // namespace

// Qt Test runs the private slots in order of declaration, initTestCase() once and init() before
// each test and each data row. Members are destroyed in reverse order, so the connection m_kv goes
// before the databases it talks to.
class TestSz : public QObject {
    Q_OBJECT
    std::unique_ptr<test::TestDatabases> m_dbs;
    std::unique_ptr<db::Connection> m_kv;
    QTemporaryDir m_dir;

    // Stands in for what the main window does after login: the data sets must be opened here, as
    // the form is built without FormShow() having run. The form keeps working on this context, so
    // tests declare the context first and the form after it, which destroys the form first.
    std::unique_ptr<client::ClientContext> context() {
        auto c = test::loggedInContext(m_dbs->names(), kDept, QString(), kNow);
        test::openShownData(*c);
        return c;
    }
    // Reads through the test's own connection, so it sees what has reached the database, not what
    // a data set of the form still holds in memory.
    QString ask(const QString& sql) { return test::firstValue(*m_kv, sql); }
    // The same directory is set as the program directory in initTestCase(), so this is the file
    // the client itself reads and writes.
    QString iniPath() const { return m_dir.filePath(QStringLiteral("use.ini")); }

private slots:
    // A failed check here makes Qt Test skip all the tests. The program directory has to be set
    // before a window is made, or the client would look for its ini file elsewhere. "Sky" is the
    // style that showsTheWindow() expects to find checked.
    void initTestCase() {
        QApplication::setApplicationName("Osvika");
        m_dbs = std::make_unique<test::TestDatabases>(QStringLiteral("sz"));
        QVERIFY(m_dbs->ok());
        common::setProgramDirForTesting(m_dir.path());
        m_kv = std::make_unique<db::Connection>(TestServer::settings(m_dbs->names().kvom));
        m_kv->open();
        QVERIFY(widgets::applyStyle(QStringLiteral("Sky")));
    }
    void init() {
        QVERIFY(m_dbs->clear());
        // An item remembered by an earlier test would otherwise be preselected in this one. The
        // result is ignored because the file need not exist.
        QFile::remove(iniPath());
        db::Connection tx(TestServer::settings(m_dbs->names().dolq));
        tx.open();
        exec(tx, "insert into ksm (ksmpy) values (:v)", {kDept});
        exec(tx, "insert into zdmicd10 (zdm, zdmbm, zdmpy) values ('肾炎', 'N05', 'SY')");
        // Three items of one department: 100000 is the one in use when nothing is remembered, and
        // 100002 has a NULL name, which makes it the unnamed item that confirm() reaches with an
        // empty box.
        exec(*m_kv,
             "insert into ccnb (id, ksmpy, xml) values (100000, :d, '肾脏穿刺'), (100001, :d, "
             "'肝穿刺'), (100002, :d, NULL)",
             {kDept, kDept, kDept});
        // One registration each for 100000 and 100001 and none for 100002. The patient numbers
        // differ, so a list showing A1 or B1 tells which item it was loaded for.
        exec(*m_kv,
             "insert into djmnl (hzzyh, sssj, ksmpy, ksmid) values ('A1', '2026-01-05', :d, "
             "'100000'), ('B1', '2026-02-01', :d, '100001')",
             {kDept, kDept});
        // The rows carry no xmpy on purpose of the check in addTypeAndSave(), which expects saving
        // to fill it in.
        exec(*m_kv,
             "insert into blzdm (ksmpy, ksmid, xml) values (:d, '100001', '肝硬化'), (:d, "
             "'100000', '膜性肾病')",
             {kDept, kDept});
    }

    void showsTheWindow_data() {
        QTest::addColumn<QString>("remembered");  // empty: no ccnbxm key
        QTest::addColumn<QString>("shown");
        QTest::newRow("no key") << ""
                                << "肾脏穿刺";
        QTest::newRow("remembered name") << "肝穿刺"
                                         << "肝穿刺";
    }
    void showsTheWindow() {
        QFETCH(QString, remembered);
        QFETCH(QString, shown);
        // Written before the context and the form exist, so the remembered name is in place
        // whichever of them reads it.
        if (!remembered.isEmpty())
            common::UseIni(iniPath()).setRememberedItem("100001", kDept, remembered);
        // It is not passed to anything: it receives the client's messages just by existing, so it
        // has to be alive before the code that may show one.
        RecordingPresenter rec;
        auto c = context();
        TszForm w(*c, nullptr);
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        QCOMPARE(w.windowTitle(), QStringLiteral("系统设置"));
        QCOMPARE(w.findChild<QTabWidget*>()->currentIndex(), 0);
        QCOMPARE(w.findChild<QLabel*>("StatusBar1Panel0")->text(),
                 QStringLiteral("当前用户: 王建国"));
        auto* combo = w.findChild<QComboBox*>("ComboBox1");
        QCOMPARE(combo->currentText(), shown);
        QStringList offered;
        for (int i = 0; i < combo->count(); ++i) offered << combo->itemText(i);
        // ccnb holds three rows for the department but only two are offered; the one with the NULL
        // name is left out.
        QCOMPARE(offered, (QStringList{"肾脏穿刺", "肝穿刺"}));  // no unnamed item
        // The style menu: every style in order, the one in use checked.
        auto* n1 = w.styleMenu()->findChild<QMenu*>("N1");
        QVERIFY(n1);
        QStringList names;
        QStringList checked;
        for (QAction* a : n1->actions()) {
            names << a->text();
            if (a->isChecked()) checked << a->text();
        }
        QCOMPARE(names, widgets::styleNames());
        // The list has exactly one entry, so this also fails if a second style is marked along
        // with the current one.
        QCOMPARE(checked, QStringList{"Sky"});
        QVERIFY(rec.shown().isEmpty());
    }

    void confirm_data() {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("itemId");
        QTest::addColumn<QStringList>("listed");
        QTest::addColumn<QString>("caption");
        QTest::newRow("another item") << "肝穿刺"
                                      << "100001" << QStringList{"B1"} << "肝穿刺Osvika";
        // No row of ccnb has this name, so the item in use stays 100000 with its list A1 and its
        // caption, although the window still closes.
        QTest::newRow("not in the list: nothing changes")
            << "胃镜"
            << "100000" << QStringList{"A1"} << "肾脏穿刺Osvika";
        // Clearing the box picks 100002. It has no name, no registrations and no pathology names,
        // so the caption shrinks to "Osvika" and both lists are empty.
        QTest::newRow("empty box: the unnamed item") << ""
                                                     << "100002" << QStringList{} << "Osvika";
    }
    // Through the main window's command: the window closes either way; the
    // caption and the pick lists follow the item afterwards.
    void confirm() {
        QFETCH(QString, typed);
        QFETCH(QString, itemId);
        QFETCH(QStringList, listed);
        QFETCH(QString, caption);
        RecordingPresenter rec;
        auto w = test::loggedInWindow(m_dbs->names(), kDept, QString(), kNow);
        w->FormShow();
        w->show();
        QCOMPARE(w->windowTitle(), QStringLiteral("肾脏穿刺Osvika"));
        bool closed = false;
        // Registered before the click on btn2, because that click returns only after the settings
        // window has closed. The callback runs meanwhile and passes its finding out through the
        // captured flag.
        test::whenModal<TszForm>(w.get(), [&](TszForm& sz) {
            auto* combo = sz.findChild<QComboBox*>("ComboBox1");
            combo->lineEdit()->clear();
            if (!typed.isEmpty()) {
                // The name goes in as committed input method text, the way Chinese characters
                // arrive from a real keyboard. For the empty case no event is sent; the cleared
                // box is itself the input.
                QInputMethodEvent commit;
                commit.setCommitString(typed);
                QApplication::sendEvent(combo->lineEdit(), &commit);
            }
            QTest::mouseClick(button(sz, "BitBtn4"), Qt::LeftButton);
            // The click is delivered synchronously, so the button's handler has finished and the
            // window is already hidden if it accepted the input.
            closed = !sz.isVisible();
        });
        w->button("btn2")->click();
        QVERIFY(closed);
        QCOMPARE(w->state().itemId, itemId);
        QCOMPARE(column(w->data().ctsb(), "hzzyh"), listed);
        QCOMPARE(w->windowTitle(), caption);
        const QStringList pathology = w->grid()->gridColumn(client::PathologyDiagnosis).pickList;
        // The pick list must hold the new item's names only: 100001 has the one row '肝硬化', 100000
        // has '膜性肾病', and 100002 has none.
        QCOMPARE(pathology, itemId == "100001"   ? QStringList{"肝硬化"}
                            : itemId == "100000" ? QStringList{"膜性肾病"}
                                                 : QStringList{});
        // init() removed the file, so the id found here was stored during this case and cannot be
        // left over from another.
        QCOMPARE(common::UseIni(iniPath()).rememberedItemId(), itemId);
        QVERIFY(rec.shown().isEmpty());
    }

    // A department that starts without items gets its commands once an item
    // is chosen in the settings, without a restart; settings that leave it
    // without one keep them off.
    void commandsFollowTheFirstItem_data() {
        QTest::addColumn<bool>("addItem");
        QTest::newRow("item added and chosen") << true;
        QTest::newRow("still no item") << false;
    }
    void commandsFollowTheFirstItem() {
        QFETCH(bool, addItem);
        // Emptied before the login, so that the main window starts up in a department without
        // items.
        exec(*m_kv, "delete from djmnl");
        exec(*m_kv, "delete from blzdm");
        exec(*m_kv, "delete from ccnb");
        RecordingPresenter rec;
        auto w = test::loggedInWindow(m_dbs->names(), kDept, QString(), kNow);
        w->FormShow();
        w->show();
        // Opening the window already gave one message about the missing items. The commands are
        // off, but btn2 has to stay usable, since the settings are the way to choose a first item.
        QCOMPARE(rec.shown().size(), 1);  // no items yet
        QVERIFY(!w->button("BitBtn1")->isEnabled());
        QVERIFY(w->button("btn2")->isEnabled());
        // Another clerk, or this one in the item grid, adds the first item.
        if (addItem)
            exec(*m_kv, "insert into ccnb (id, ksmpy, xml) values (100010, :d, '肾脏穿刺')",
                 {kDept});
        // The row was inserted after the main window had loaded, so its id 100010 can reach the
        // state only through the settings window opened here.
        test::whenModal<TszForm>(w.get(), [&](TszForm& sz) {
            if (addItem) {
                auto* combo = sz.findChild<QComboBox*>("ComboBox1");
                combo->lineEdit()->clear();
                QInputMethodEvent commit;
                commit.setCommitString(QStringLiteral("肾脏穿刺"));
                QApplication::sendEvent(combo->lineEdit(), &commit);
                QTest::mouseClick(button(sz, "BitBtn4"), Qt::LeftButton);
            } else {
                sz.close();
            }
        });
        w->button("btn2")->click();
        QCOMPARE(w->state().itemId, addItem ? QStringLiteral("100010") : QString());
        // These nine buttons switch together: all on once an item is chosen, all off while there
        // is none. btn2 is checked apart because it is on in both cases.
        for (const char* name :
             {"BitBtn1", "btn1", "btn8", "btn7", "btn6", "btn5", "btn4", "btn3", "BitBtn2"})
            QCOMPARE(w->button(name)->isEnabled(), addItem);
        QVERIFY(w->button("btn2")->isEnabled());
    }

    // The page is the tab index that holds the button: 1 for the items, 2 for the three dictionary
    // lists.
    void deleteFromAnEmptyList_data() {
        QTest::addColumn<QString>("buttonName");
        QTest::addColumn<int>("page");
        QTest::newRow("pathology diagnoses") << "BitBtn8" << 2;
        QTest::newRow("complications") << "BitBtn13" << 2;
        QTest::newRow("clinical diagnoses") << "BitBtn14" << 2;
        QTest::newRow("items") << "BitBtn2" << 1;
    }
    void deleteFromAnEmptyList() {
        QFETCH(QString, buttonName);
        QFETCH(int, page);
        // Both tables are emptied before context() opens the data sets, so the form starts with no
        // current row in any of these lists.
        exec(*m_kv, "delete from blzdm");
        exec(*m_kv, "delete from ccnb");
        RecordingPresenter rec;
        auto c = context();
        TszForm w(*c, nullptr);
        w.show();
        // Only the current page of a tab widget is visible, so the button's page has to be brought
        // up before it can be clicked.
        w.findChild<QTabWidget*>()->setCurrentIndex(page);
        QTest::mouseClick(w.findChild<QPushButton*>(buttonName), Qt::LeftButton);
        QCOMPARE(rec.shown().size(), 1);
        QCOMPARE(rec.shown().first().text, QStringLiteral("没有选择\n\n不能删除!"));
        QCOMPARE(rec.shown().first().title, QStringLiteral("小错误"));
        QCOMPARE(rec.shown().first().icon, common::MessageIcon::Error);
    }

    // An item with registrations stays, with a short message; one without
    // goes at once, unasked.
    void deleteItem() {
        // A fourth item without registrations, the only one this test can delete. With it the
        // table holds four rows, which is the count expected after the refused deletion.
        exec(*m_kv, "insert into ccnb (id, ksmpy, xml) values (100003, :d, '空项目')", {kDept});
        RecordingPresenter rec;
        auto c = context();
        TszForm w(*c, nullptr);
        w.show();
        w.findChild<QTabWidget*>()->setCurrentIndex(1);
        // A reference to the context's own data set, not a copy: moving its current row is what
        // selects the item the button acts on.
        db::DataSet& items = c->data().cccnb();
        items.moveTo(1);  // 肝穿刺, with a registration
        QTest::mouseClick(button(w, "BitBtn2"), Qt::LeftButton);
        QCOMPARE(rec.shown().size(), 1);
        QCOMPARE(rec.shown().first().text, QStringLiteral("该病理项目已有登记记录\n\n不能删除!"));
        QCOMPARE(ask("select count(*) from ccnb"), "4");
        // Rows count from 0 and the refused deletion removed nothing, so row 3 is still 100003.
        // The message count staying at 1 below shows that no question was asked.
        items.moveTo(3);
        QTest::mouseClick(button(w, "BitBtn2"), Qt::LeftButton);
        QCOMPARE(rec.shown().size(), 1);
        QCOMPARE(ask("select count(*) from ccnb where id = 100003"), "0");
        QCOMPARE(column(items, "id"), (QStringList{"100000", "100001", "100002"}));
    }

    void deleteTypedInTheGrid_data() {
        QTest::addColumn<bool>("yes");
        QTest::newRow("是: deleted") << true;
        QTest::newRow("否: kept") << false;
    }
    // Ctrl+Del in a dictionary grid, in its open cell editor too, asks the
    // grid's question first.
    void deleteTypedInTheGrid() {
        QFETCH(bool, yes);
        RecordingPresenter rec;
        // The answer has to be set before the key press, because the question is asked and
        // answered while the key is being handled.
        rec.answer(yes ? common::MessageAnswer::Yes : common::MessageAnswer::No);
        auto c = context();
        TszForm w(*c, nullptr);
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        w.findChild<QTabWidget*>()->setCurrentIndex(2);
        widgets::DataGrid* g = grid(w, "DBGridEh5");
        g->setFocus();
        g->setCurrentIndex(g->model()->index(0, 0));
        // Setting the current cell may open an editor that takes the focus from the grid. The key
        // goes to whichever has it, as it would for a user, and the check makes sure it is the
        // grid or something inside it.
        QWidget* target = QApplication::focusWidget();
        QVERIFY(target && (target == g || g->isAncestorOf(target)));
        QTest::keyClick(target, Qt::Key_Delete, Qt::ControlModifier);
        QCOMPARE(rec.shown().size(), 1);
        QCOMPARE(rec.shown().first().text, QStringLiteral("删除记录吗?"));
        QCOMPARE(rec.shown().first().buttons, common::MessageButtons::YesNo);
        // Checked twice: in the table, to see that the deletion was stored or held back, and in
        // the data set, to see that the grid's rows agree with it.
        QCOMPARE(ask("select count(*) from blzdm where ksmid = '100000'"), yes ? "0" : "1");
        QCOMPARE(c->data().cblzd().recordCount(), yes ? 0 : 1);
    }

    // What the user types into a new row's always open editor is saved with
    // its initials by "保存".
    void addTypeAndSave() {
        RecordingPresenter rec;
        auto c = context();
        TszForm w(*c, nullptr);
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        w.findChild<QTabWidget*>()->setCurrentIndex(2);
        widgets::DataGrid* g = grid(w, "DBGridEh5");
        QVERIFY(!g->horizontalHeader()->isVisible());
        QTest::mouseClick(button(w, "BitBtn7"), Qt::LeftButton);
        // The seeded row '膜性肾病' plus the one just added make two, and the added row becomes the
        // current one.
        db::DataSet& blzd = c->data().cblzd();
        QCOMPARE(blzd.recordCount(), 2);
        QCOMPARE(blzd.recNo(), 1);
        // The new row's cell editor has the focus: typing goes into it.
        QWidget* editor = QApplication::focusWidget();
        QVERIFY(editor && g->isAncestorOf(editor));
        QTest::keyClicks(editor, "IgA");
        QTest::mouseClick(button(w, "BitBtn9"), Qt::LeftButton);
        // The highest id is the row added last. Latin letters become their own capitals, so "IgA"
        // is stored with the initials "IGA".
        QCOMPARE(ask("select concat(xml, '=', xmpy) from blzdm order by id desc limit 1"),
                 "IgA=IGA");
        // The seeded row was never edited, yet saving gives it initials too, one letter for each
        // character: 膜 M, 性 X, 肾 S, 病 B.
        QCOMPARE(ask("select xmpy from blzdm where xml = '膜性肾病'"), "MXSB");
        QVERIFY(rec.shown().isEmpty());
    }

    // A style entry marks itself alone, restyles at once and is written as
    // "Skins"; the menu opens on a right click of "确定" too.
    void chooseStyle() {
        RecordingPresenter rec;
        auto c = context();
        TszForm w(*c, nullptr);
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        auto* n1 = w.styleMenu()->findChild<QMenu*>("N1");
        QAction* carbon = nullptr;
        for (QAction* a : n1->actions()) {
            if (a->text() == QLatin1String("Carbon")) carbon = a;
        }
        QVERIFY(carbon);
        carbon->trigger();
        QStringList checked;
        for (QAction* a : n1->actions()) {
            if (a->isChecked()) checked << a->text();
        }
        QCOMPARE(checked, QStringList{"Carbon"});
        QCOMPARE(widgets::currentStyle(), QStringLiteral("Carbon"));
        // Polled instead of compared once, because the new palette may reach the window only after
        // pending events have been processed.
        QTRY_COMPARE(w.palette().color(QPalette::Window),
                     widgets::stylePalette("Carbon")->color(QPalette::Window));
        QCOMPARE(common::UseIni(iniPath()).skin(), QStringLiteral("Carbon"));

        QPushButton* ok = button(w, "BitBtn4");
        // Armed before the signal is emitted, so the menu gets closed even if showing it blocks.
        // The capture by reference holds because the test does not go on until the menu is hidden.
        QTimer::singleShot(100, &w, [&] {
            QVERIFY(w.styleMenu()->isVisible());
            w.styleMenu()->hide();
        });
        emit ok->customContextMenuRequested(QPoint(5, 5));
        QTRY_VERIFY(!w.styleMenu()->isVisible());
        // The style belongs to the whole application, not to this window, so the one set in
        // initTestCase() is put back for the tests that follow.
        QVERIFY(widgets::applyStyle(QStringLiteral("Sky")));
    }

    // "导入" opens the picker over the pathology list; what it adds shows in
    // the settings window's grid at once.
    void importOpensThePicker() {
        RecordingPresenter rec;
        auto c = context();
        TszForm w(*c, nullptr);
        w.show();
        w.findChild<QTabWidget*>()->setCurrentIndex(2);
        bool opened = false;
        test::whenModal<client::TaddxmForm>(&w, [&](client::TaddxmForm& picker) {
            opened = picker.windowTitle() == QStringLiteral("诊断名选择");
            picker.grid()->setFocus();
            // init() put a single diagnosis, '肾炎', into zdmicd10, so the first record is the one
            // the double click takes over.
            c->data().zdmicd10().first();
            picker.DBGridEh2DblClick();
            // Escape closes the picker; until then the click on BitBtn6 below does not return.
            QTest::keyClick(&picker, Qt::Key_Escape);
        });
        QTest::mouseClick(button(w, "BitBtn6"), Qt::LeftButton);
        QVERIFY(opened);
        // The imported name is added after the one already there, and the grid's model has to
        // report the same two rows without being reloaded by the test.
        QCOMPARE(column(c->data().cblzd(), "xml"), (QStringList{"膜性肾病", "肾炎"}));
        QCOMPARE(grid(w, "DBGridEh5")->model()->rowCount(), 2);
    }
};

QTEST_MAIN(TestSz)
#include "tst_sz.moc"
