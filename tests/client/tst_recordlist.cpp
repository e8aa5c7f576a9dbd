/*
 * Runs the main window on seeded test databases and checks what its record list, grid, pick lists,
 * title, status bar and settings file hold afterwards. initTestCase fills one database set that
 * the tests share and creates two others for exactScope, which clears and fills them itself. A
 * test logs a window in, calls FormShow() where it needs the item and the list loaded, and
 * compares the result with the seed rows, so changing a seed row moves expectations in several
 * tests. Where messages matter, a RecordingPresenter is created before the window and collects
 * them.
 */
#include <QAction>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include "ClientFixture.h"
#include "client/tsserv.h"
#include "common/Gbk.h"
#include "common/IniFile.h"
#include "common/Platform.h"
#include "db/Statement.h"
#include "support/RecordingPresenter.h"
#include "support/TestServer.h"
#include "widgets/grid/DataGrid.h"

using namespace osvika;
using client::StartupOutcome;
using client::Ttsserform;
using test::exec;
using test::kDept;
using test::RecordingPresenter;
using test::TestServer;

namespace {
QDateTime at(const char* text) {
    return QDateTime::fromString(QLatin1String(text), Qt::ISODate);
}

QStringList columnTexts(const db::DataSet& ds, const char* column) {
    QStringList out;
    for (int r = 0; r < ds.recordCount(); ++r)
        out << ds.value(r, ds.fieldIndex(QLatin1String(column))).toString();
    return out;
}
}  // namespace

// The databases are created in initTestCase and not in a constructor, so that a failed setup is
// reported by QVERIFY and stops the run before the first test.
class TestRecordList : public QObject {
    Q_OBJECT
    std::unique_ptr<test::TestDatabases> m_dbs;
    std::unique_ptr<test::TestDatabases> m_scope;     // schema as it stands
    std::unique_ptr<test::TestDatabases> m_oldScope;  // old default collation
    QTemporaryDir m_dir;

    // A main window as the login leaves it, for the user of `code`.
    std::unique_ptr<Ttsserform> window(const QString& dept = kDept,
                                       const QString& rights = QStringLiteral("gly"),
                                       const QDateTime& now = at("2025-12-26T10:00:00")) {
        // The default time matters: 26 December 2025 is the last day on which the default view
        // still starts at 2024, so tests that take it expect R4, R5 and R7.
        return test::loggedInWindow(m_dbs->names(), dept, rights, now);
    }
    QStringList listed(Ttsserform& w) {
        QStringList out;
        db::DataSet& list = w.data().ctsb();
        for (int r = 0; r < list.recordCount(); ++r)
            out << list.value(r, list.fieldIndex("hzzyh")).toString();
        return out;
    }

private slots:
    void initTestCase() {
        m_dbs = std::make_unique<test::TestDatabases>(QStringLiteral("rl"));
        QVERIFY(m_dbs->ok());
        m_scope = std::make_unique<test::TestDatabases>(QStringLiteral("rlscope"));
        QVERIFY(m_scope->ok());
        m_oldScope = std::make_unique<test::TestDatabases>(QStringLiteral("rlold"));
        QVERIFY(m_oldScope->ok());
        QVERIFY(m_oldScope->toOldCollation());
        common::setProgramDirForTesting(m_dir.path());
        db::Connection tx(TestServer::settings(m_dbs->names().dolq));
        tx.open();
        exec(tx, "insert into ksm (ksmpy) values (:v)", {kDept});
        exec(tx, "insert into ksm (ksmpy) values ('EMPTYDEPT')");
        // For kDept the staff list must come out as 王建国, an empty name and 李慧敏. The user marked n
        // and the one of 外科 are there to be left out, the empty name to be kept.
        for (const QVariantList& u : QList<QVariantList>{{"王建国", "y", kDept},
                                                         {"", "y", kDept},
                                                         {"李慧敏", "y", kDept},
                                                         {"离职者", "n", kDept},
                                                         {"外科", "y", "外科"}})
            exec(tx, "insert into yhm (xm, gzrynb, ksmpy_1) values (:v, :v, :v)", u);
        db::Connection kv(TestServer::settings(m_dbs->names().kvom));
        kv.open();
        exec(kv,
             "insert into ccnb (id, ksmpy, xml) values (100000, :v, '肾脏穿刺'), (100001, :v, "
             "'移植肾穿刺')",
             {kDept, kDept});
        exec(kv, "insert into ccnb (id, ksmpy, xml) values (100002, 'OTHER', '别的')");
        // For item 100000 this gives IgA肾病 and an empty entry, from the NULL. 排斥 belongs to item
        // 100001 and must not appear. lczdm gets no rows, so its pick list stays empty.
        exec(kv,
             "insert into blzdm (ksmpy, ksmid, xml) values (:v, '100000', 'IgA肾病'), (:v, "
             "'100000', NULL), "
             "(:v, '100001', '排斥')",
             {kDept, kDept, kDept});
        exec(kv, "insert into shcz (ksmpy, ksmid, xml) values (:v, '100000', '无')", {kDept});
        // The values are hzzyh, sssj, ksmid and sftj. R1 and R2 lie one second apart across New
        // Year 2020, R3 and R4 across New Year 2024, where a view may start. R6 belongs to item
        // 100001 and so stays out of the lists for 100000.
        const QList<QVariantList> records{
            {"R1", "2019-12-31 23:59:59", "100000", 0}, {"R2", "2020-01-01 00:00:00", "100000", 0},
            {"R3", "2023-12-31 23:59:59", "100000", 1}, {"R4", "2024-01-01 00:00:00", "100000", 1},
            {"R5", "2025-01-01 00:00:00", "100000", 0}, {"R6", "2025-06-01 12:00:00", "100001", 0},
            {"R7", "2025-11-30 08:00:00", "100000", 0}};
        for (const QVariantList& r : records)
            exec(kv,
                 "insert into djmnl (hzzyh, sssj, ksmid, sftj, ksmpy) values (:v, :v, :v, :v, :v)",
                 r + QVariantList{kDept});
    }
    // Runs before each test and each data row. FormShow() writes the chosen item into this file,
    // so without the removal one test's item would become the next one's remembered item.
    void init() { QFile::remove(Ttsserform::settingsPath()); }

    // Department and item scoping compares the codes byte for byte, on the
    // schema's collation and on a database left in the old default one,
    // where a plain equality takes each pair below as equal.
    void exactScope_data() {
        QTest::addColumn<bool>("oldCollation");
        QTest::addColumn<QString>("dept");
        QTest::addColumn<QString>("twin");
        const std::pair<const char*, const char*> pairs[] = {
            {"内科", "溱科"}, {"肾科", "轹科"}, {"王科", "眭科"}, {"a123", "A123"}};
        for (const bool old : {false, true}) {
            for (const auto& [dept, twin] : pairs)
                QTest::addRow("%s: %s, not %s", old ? "existing database" : "schema", dept, twin)
                    << old << QString::fromUtf8(dept) << QString::fromUtf8(twin);
        }
    }
    // Stores the same kinds of row for both codes, marked 本 for the department and 别 for its twin,
    // then opens a window for the department. A query that confuses the codes brings in a 别 entry,
    // which the exact comparisons of the lists reveal. The database set is shared by four data
    // rows, hence the clear() first.
    void exactScope() {
        QFETCH(bool, oldCollation);
        QFETCH(QString, dept);
        QFETCH(QString, twin);
        test::TestDatabases& dbs = oldCollation ? *m_oldScope : *m_scope;
        QVERIFY(dbs.clear());
        db::Connection tx(TestServer::settings(dbs.names().dolq));
        tx.open();
        db::Connection kv(TestServer::settings(dbs.names().kvom));
        kv.open();
        db::Connection jb(TestServer::settings(dbs.names().jb));
        jb.open();
        for (const auto& [code, mark] : {std::pair{dept, QStringLiteral("本")}, {twin, "别"}}) {
            exec(tx, "insert into ksm (ksmpy) values (:v)", {code});
            exec(tx, "insert into yhm (xm, gzrynb, ksmpy_1) values (:v, 'y', :v)",
                 {mark + "医生", code});
            exec(kv, "insert into ccnb (ksmpy, xml) values (:v, :v)", {code, mark + "项目"});
            // Both records carry item id 100000, so the item cannot tell them apart and the
            // department code has to.
            exec(kv, "insert into djmnl (hzzyh, sssj, ksmpy, ksmid) values (:v, :v, :v, '100000')",
                 {mark + "号", at("2025-11-01T08:00:00"), code});
            for (const char* table : {"blzdm", "lczdm", "shcz"})
                exec(kv,
                     QStringLiteral("insert into %1 (ksmpy, ksmid, xml) values (:v, '100000', :v)")
                         .arg(QLatin1String(table)),
                     {code, mark + "条目"});
            exec(jb, "insert into cwbh (id, byxm, ksmpy, mmyid) values (1, :v, :v, '1')",
                 {mark + "床", code});
        }
        // The inserts left the item ids to the database, while the records and terms already refer
        // to 100000. The comparison in latin1_bin confines the update to the department's own
        // item; under the old collation the plain one alone would match the twin's as well.
        exec(kv, "update ccnb set id = 100000 where ksmpy = :v and ksmpy = :v collate latin1_bin",
             {dept, dept});
        RecordingPresenter rec;
        auto w = test::loggedInWindow(dbs.names(), dept, "gly", at("2025-12-26T10:00:00"));
        w->FormShow();
        QVERIFY(rec.shown().isEmpty());
        QCOMPARE(columnTexts(w->data().cccnb(), "xml"), QStringList{"本项目"});
        QCOMPARE(w->state().itemId, QStringLiteral("100000"));
        QCOMPARE(listed(*w), QStringList{"本号"});
        QCOMPARE(w->grid()->gridColumn(5).pickList, QStringList{"本医生"});
        QCOMPARE(w->grid()->gridColumn(6).pickList, QStringList{"本条目"});
        QCOMPARE(w->grid()->gridColumn(7).pickList, QStringList{"本条目"});
        QCOMPARE(w->grid()->gridColumn(10).pickList, QStringList{"本条目"});
        QCOMPARE(columnTexts(w->data().chlbg(), "byxm"), QStringList{"本床"});
        w->N1Click();
        QCOMPARE(listed(*w), QStringList{"本号"});

        // Only the twin's department row is left: the department is missing.
        exec(tx, "delete from ksm where ksmpy = :v and ksmpy = :v collate latin1_bin",
             {dept, dept});
        auto again = test::loggedInWindow(dbs.names(), dept, "gly", at("2025-12-26T10:00:00"));
        again->FormShow();
        QCOMPARE(rec.shown().size(), 1);
        QCOMPARE(rec.shown()[0].text, QStringLiteral("科室不存在！\n\n请重新设置后运行！！"));
    }

    // The default start moves between 26 and 27 December 2025, days 360 and 361 of the year: R4 of
    // 1 January 2024 is listed on the first and gone on the second. The March rows also list R7 of
    // November 2025, so a view has a lower limit but does not stop at the present moment. R6 is
    // missing from all rows because it belongs to the other item.
    void views_data() {
        QTest::addColumn<QDateTime>("now");
        QTest::addColumn<QString>("view");
        QTest::addColumn<QStringList>("records");
        QTest::newRow("26 Dec 2025: from 2024")
            << at("2025-12-26T10:00:00") << "default" << QStringList{"R4", "R5", "R7"};
        QTest::newRow("27 Dec 2025: from 2025")
            << at("2025-12-27T00:00:01") << "default" << QStringList{"R5", "R7"};
        QTest::newRow("1 Mar 2025: from 2024")
            << at("2025-03-01T09:00:00") << "default" << QStringList{"R4", "R5", "R7"};
        // The range starts exactly at midnight: R2 at 00:00:00 on 1 January 2020 is in, R1 one
        // second earlier is out.
        QTest::newRow("1 Mar 2025, five years: from 2020")
            << at("2025-03-01T09:00:00") << "five" << QStringList{"R2", "R3", "R4", "R5", "R7"};
        QTest::newRow("all") << at("2025-03-01T09:00:00") << "all"
                             << QStringList{"R1", "R2", "R3", "R4", "R5", "R7"};
    }
    void views() {
        QFETCH(QDateTime, now);
        QFETCH(QString, view);
        QFETCH(QStringList, records);
        RecordingPresenter rec;
        auto w = window(kDept, "gly", now);
        w->FormShow();
        if (view == QLatin1String("five")) w->N51Click();
        if (view == QLatin1String("all")) w->N1Click();
        QCOMPARE(listed(*w), records);
        QCOMPARE(w->context().records().rememberedView().sql,
                 w->data().ctsb().query().sql);  // the view is remembered
        QCOMPARE(w->context().records().rememberedView().params, w->data().ctsb().query().params);
        QVERIFY(rec.shown().isEmpty());
        // recNo counts from zero, so with three records the newest is at 2. The cursor is checked
        // for the view that FormShow() itself opened.
        if (view == QLatin1String("default"))
            QCOMPARE(w->data().ctsb().recNo(), records.size() - 1);  // the newest
    }

    // A view switch while the server is down shows the error and keeps the
    // list and the grid on the old rows; the next switch works.
    void viewSwitchWhileTheServerIsDownKeepsTheList() {
        RecordingPresenter rec;
        auto w = window();
        w->FormShow();
        const QStringList before = listed(*w);
        QCOMPARE(before, (QStringList{"R4", "R5", "R7"}));
        auto* all = w->findChild<QAction*>(QStringLiteral("N1"));
        QVERIFY(all);
        QVERIFY(TestServer::stop());
        // A failing check returns from the function at once; the guard then restarts the server so
        // that later tests still have one. It is dismissed below once the explicit start has
        // succeeded.
        auto restart = qScopeGuard([] { TestServer::start(); });
        all->trigger();
        QCOMPARE(rec.shown().size(), 1);
        QVERIFY(w->data().ctsb().isActive());
        QCOMPARE(listed(*w), before);
        QCOMPARE(w->grid()->dataModel()->rowCount(), before.size());
        // The failed view must not be remembered: the remembered parameters still belong to the
        // rows on show.
        QCOMPARE(w->context().records().rememberedView().params, w->data().ctsb().query().params);
        QVERIFY(TestServer::start());
        restart.dismiss();
        all->trigger();
        QCOMPARE(rec.shown().size(), 1);
        QCOMPARE(listed(*w), (QStringList{"R1", "R2", "R3", "R4", "R5", "R7"}));
        QCOMPARE(w->grid()->dataModel()->rowCount(), 6);
    }

    // Item 100000 is the fallback whenever the file names no usable item. Id 100001 stored under
    // another department's code is refused although the item exists, 100077 has no row in ccnb,
    // and 100002 belongs to OTHER.
    void rememberedItem_data() {
        QTest::addColumn<QString>("ini");  // empty: no use.ini
        QTest::addColumn<QString>("itemId");
        QTest::addColumn<QString>("itemName");
        QTest::newRow("no use.ini: the defaults fit") << ""
                                                      << "100000"
                                                      << "肾脏穿刺";
        QTest::newRow("remembered item of this department")
            << "ccnbksm=肾病内科\r\nccnbid=100001\r\n"
            << "100001"
            << "移植肾穿刺";
        QTest::newRow("remembered for another department") << "ccnbksm=外科\r\nccnbid=100001\r\n"
                                                           << "100000"
                                                           << "肾脏穿刺";
        QTest::newRow("remembered item gone") << "ccnbksm=肾病内科\r\nccnbid=100077\r\n"
                                              << "100000"
                                              << "肾脏穿刺";
        QTest::newRow("item of another department") << "ccnbksm=肾病内科\r\nccnbid=100002\r\n"
                                                    << "100000"
                                                    << "肾脏穿刺";
    }
    void rememberedItem() {
        QFETCH(QString, ini);
        QFETCH(QString, itemId);
        QFETCH(QString, itemName);
        if (!ini.isEmpty()) {
            QFile f(Ttsserform::settingsPath());
            QVERIFY(f.open(QIODevice::WriteOnly));
            // The file is written in GBK. The stored name 旧 matches no item, so reading the item's
            // name back below shows that FormShow() rewrote the key.
            f.write(common::toGbk(QStringLiteral("[ccnb]\r\n") + ini +
                                  QStringLiteral("ccnbxm=旧\r\n")));
        }
        RecordingPresenter rec;
        auto w = window();
        w->FormShow();
        QCOMPARE(w->state().itemId, itemId);
        QCOMPARE(w->state().itemName, itemName);
        QCOMPARE(w->windowTitle(), itemName + QStringLiteral("Osvika"));
        // FormShow() saves the item it settled on, also after falling back. The default "-" equals
        // no expected value, so a missing key fails the comparison.
        const common::IniFile f(Ttsserform::settingsPath());
        QCOMPARE(f.readString("ccnb", "ccnbid", "-"), itemId);
        QCOMPARE(f.readString("ccnb", "ccnbksm", "-"), kDept);
        QCOMPARE(f.readString("ccnb", "ccnbxm", "-"), itemName);
    }

    // The window is shown before FormShow() so that its being hidden afterwards proves that
    // FormShow() closed it. A code that is not in ksm stops the opening before the list is loaded,
    // so ctsb stays inactive.
    void missingDepartmentCloses() {
        RecordingPresenter rec;
        auto w = window(QStringLiteral("无此科"));
        w->show();
        w->FormShow();
        QCOMPARE(rec.shown().size(), 1);  // and no exit question
        QCOMPARE(rec.shown()[0].text, QStringLiteral("科室不存在！\n\n请重新设置后运行！！"));
        QCOMPARE(rec.shown()[0].title, QStringLiteral("严重错误"));
        QVERIFY(!w->isVisible());
        QVERIFY(!w->data().ctsb().isActive());
    }

    // EMPTYDEPT has a row in ksm but none in ccnb. Unlike a missing department, it still gets its
    // list opened, with no rows, and one command stays enabled, in keeping with the message that
    // asks for items to be set up.
    void noItemsDisablesTheCommands() {
        RecordingPresenter rec;
        auto w = window(QStringLiteral("EMPTYDEPT"));
        w->FormShow();
        QCOMPARE(rec.shown().size(), 1);
        QCOMPARE(rec.shown()[0].text, QStringLiteral("尚未设置病理管理项目！\n\n请设置后运行！！"));
        QCOMPARE(rec.shown()[0].title, QStringLiteral("错误"));
        QStringList enabled;
        for (QPushButton* b : w->commandButtons()) {
            if (b->isEnabled()) enabled << b->text();
        }
        QCOMPARE(enabled, QStringList{"设  置"});
        QVERIFY(w->state().itemId.isEmpty());
        QVERIFY(w->data().ctsb().isActive());
        QCOMPARE(w->grid()->footerText(2), QStringLiteral("0"));  // an empty list still counts
        QCOMPARE(w->grid()->footerText(1), QStringLiteral("合计："));
    }

    void commandBar() {
        auto w = window();
        QStringList captions;
        for (QPushButton* b : w->commandButtons()) captions << b->objectName() + u'=' + b->text();
        QCOMPARE(captions, (QStringList{"BitBtn1=添  加", "btn1=再添加", "btn8=保  存",
                                        "btn7=删  除", "btn6=提  交", "btn5=打  印", "btn4=统   计",
                                        "btn3=导  出", "BitBtn2=查    询", "btn2=设  置"}));
        QCOMPARE(w->button("btn1")->toolTip(), QStringLiteral("患者再次手术添加 (Alt+R)"));
        // nextInFocusChain() also returns widgets that Tab would pass over, so those without a
        // focus policy and disabled ones are skipped. isEnabledTo() judges a widget up to the
        // window, whose own state does not count. Starting from the grid, the next stop must be
        // the next button in commandButtons().
        QWidget* next = w->grid();
        for (QPushButton* b : w->commandButtons()) {  // Tab follows the positions
            next = next->nextInFocusChain();
            while (next->focusPolicy() == Qt::NoFocus || !next->isEnabledTo(w.get()))
                next = next->nextInFocusChain();
            QCOMPARE(next, b);
        }
    }

    // Rows 0, 1 and 2 are R4, R5 and R7. FormShow() leaves the cursor on R7, which is not
    // submitted, so the grid starts out editable; moving to R4 locks it and moving on to R5
    // unlocks it.
    void readOnlyAndColours() {
        RecordingPresenter rec;
        auto w = window();
        w->FormShow();
        db::DataSet& list = w->data().ctsb();  // R4 submitted, R5 and R7 not
        QVERIFY(!w->grid()->isReadOnly());
        list.moveTo(0);
        QVERIFY(w->grid()->isReadOnly());
        list.moveTo(1);
        QVERIFY(!w->grid()->isReadOnly());
        const QAbstractItemModel* m = w->grid()->model();
        QCOMPARE(m->index(0, 3).data(Qt::BackgroundRole).value<QColor>(), QColor(0xc8, 0xc8, 0xc8));
        QCOMPARE(m->index(1, 3).data(Qt::BackgroundRole).value<QColor>(), QColor(Qt::white));
        // Column 12 shows xs, and the text 报告 turns its cell green while the edit is still
        // unsaved.
        list.setValue("xs", "报告");
        QCOMPARE(m->index(1, 12).data(Qt::BackgroundRole).value<QColor>(), QColor(0, 0xff, 0));
        list.setValue("sftj", true);  // the current record's flag changes: read-only at once
        QVERIFY(w->grid()->isReadOnly());
        // Cancelling drops the unsaved xs and sftj together, so the seed row stays as it was for
        // later tests.
        list.cancel();
        QVERIFY(!w->grid()->isReadOnly());
        // With false there is no colour at all, not white: even the submitted R4 returns an
        // invalid variant.
        w->DBGridEh1GetCellParams(false);  // unbound (print): no row colour
        QVERIFY(!m->index(0, 3).data(Qt::BackgroundRole).isValid());
        // The query's hits are read-only whatever they are.
        records::ViewLease query = w->context().records().beginQuery();
        query.showRemembered();
        QVERIFY(w->grid()->isReadOnly());
    }

    // 报告 and 图片 are marks the report and picture windows keep: a key
    // typed there opens no editor and nothing typed reaches the record,
    // while the cell's button stays.
    void markerColumnsTakeNoTyping_data() {
        QTest::addColumn<int>("column");
        QTest::addColumn<QString>("field");
        QTest::addColumn<QString>("typed");
        QTest::newRow("报告") << 12 << "xs"
                              << "报告";
        QTest::newRow("图片") << 13 << "xs_1"
                              << "图";
    }
    // Tries a key press, the item flags and a direct setData() in turn. The text typed for xs is
    // the one that turns the cell green in readOnlyAndColours, so the missing green also shows
    // that nothing arrived.
    void markerColumnsTakeNoTyping() {
        QFETCH(int, column);
        QFETCH(QString, field);
        QFETCH(QString, typed);
        RecordingPresenter rec;
        auto w = window();
        w->FormShow();
        db::DataSet& list = w->data().ctsb();
        list.moveTo(1);  // R5, not submitted
        widgets::DataGrid* grid = w->grid();
        QVERIFY(!grid->isReadOnly());
        QAbstractItemModel* m = grid->model();
        const QModelIndex cell = m->index(1, column);
        grid->setFocus();
        grid->setCurrentIndex(cell);
        QVERIFY(!grid->cellButtonRect(cell).isEmpty());
        QTest::keyClick(grid, Qt::Key_X);
        QVERIFY(!grid->indexWidget(grid->currentIndex()));
        QVERIFY(!(m->flags(cell) & Qt::ItemIsEditable));
        QVERIFY(!m->setData(cell, typed));
        QVERIFY(!list.isEditing());
        QVERIFY(list.value(1, list.fieldIndex(field)).isNull());
        QVERIFY(cell.data(Qt::BackgroundRole).value<QColor>() != QColor(0, 0xff, 0));
        // The other cells of the row still take what is typed.
        QVERIFY(m->setData(m->index(1, 1), QStringLiteral("R5X")));
        QVERIFY(list.isEditing());
        list.cancel();
    }

    void f12_data() {
        QTest::addColumn<QString>("rights");
        QTest::addColumn<int>("records");
        QTest::newRow("administrator") << "gly" << 6;
        QTest::newRow("other user") << "" << 3;
    }
    // With rights gly, F12 lists the item's six records, R1 to R5 and R7; for the other user the
    // default three remain. In both cases the remembered view stays the one FormShow() set.
    void f12() {
        QFETCH(QString, rights);
        QFETCH(int, records);
        RecordingPresenter rec;
        auto w = window(kDept, rights);
        w->FormShow();
        const db::Query remembered = w->context().records().rememberedView();
        w->grid()->setFocus();
        QTest::keyClick(w->grid(), Qt::Key_F12);
        QCOMPARE(w->data().ctsb().recordCount(), records);
        QCOMPARE(w->context().records().rememberedView().sql, remembered.sql);  // not remembered
    }

    // autolisttext() ends each of the three names with a carriage return, so the empty one shows
    // as two in a row. The pick list has the same entries, without a fourth, empty one after the
    // last return.
    void pickListsAndStatusBar() {
        RecordingPresenter rec;
        auto w = window();
        w->FormShow();
        QCOMPARE(w->autolisttext("yhm", "xm"), QStringLiteral("王建国\r\r李慧敏\r"));
        QVERIFY(w->data().cyhm().eof());  // left past its last row
        QCOMPARE(w->grid()->gridColumn(5).pickList, (QStringList{"王建国", "", "李慧敏"}));
        QCOMPARE(w->grid()->gridColumn(8).pickList, w->grid()->gridColumn(5).pickList);
        QCOMPARE(w->grid()->gridColumn(9).pickList, w->grid()->gridColumn(5).pickList);
        QCOMPARE(w->grid()->gridColumn(6).pickList, (QStringList{"IgA肾病", ""}));
        QCOMPARE(w->grid()->gridColumn(10).pickList, QStringList{"无"});
        QVERIFY(w->grid()->gridColumn(7).pickList.isEmpty());
        QCOMPARE(w->autolisttext("lczd", "xml"), QString());
        // Panels are found by object name, StatusBar1Panel0 to StatusBar1Panel2. The date in the
        // first follows the time passed to window(), not the machine's clock.
        const auto panel = [&](int i) {
            return w->findChild<QLabel*>(QStringLiteral("StatusBar1Panel%1").arg(i))->text();
        };
        QCOMPARE(panel(0), QStringLiteral("2025年12月26日"));
        QCOMPARE(panel(1), QStringLiteral("第一医院        肾内科"));
        QCOMPARE(panel(2), QStringLiteral("当前用户: 王建国"));
    }
};

QTEST_MAIN(TestRecordList)
#include "tst_recordlist.moc"
