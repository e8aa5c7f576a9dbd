/*
 * Opens the diagnosis picker over test databases, works it with clicks and keys, and checks both
 * the data sets in memory and the tables behind them. The picker lists rows from source(), where
 * ticks are kept on the client only, and copies the chosen ones to target(), whose rows are stored
 * in lczdm. The databases are created once, while the context is built anew before each test,
 * after lczdm has been emptied. Row numbers in the clicks refer to the sorted list, not to the
 * order in which the rows were inserted.
 */
#include <QHeaderView>
#include <QLineEdit>
#include <QPushButton>
#include <QScopeGuard>
#include <QStyleOptionViewItem>
#include <QTemporaryDir>
#include <QTest>

#include "ClientFixture.h"
#include "client/addxm.h"
#include "common/Platform.h"
#include "support/RecordingPresenter.h"
#include "support/TestServer.h"
#include "widgets/grid/DataGrid.h"

using namespace osvika;
using client::TaddxmForm;
using test::exec;
using test::kDept;
using test::RecordingPresenter;
using test::TestServer;

namespace {
// Reads by row number, so the current record of the data set does not move. Only the rows the data
// set currently lists are seen, which is how the tests observe a search.
QStringList column(const db::DataSet& ds, const char* field) {
    QStringList out;
    for (int r = 0; r < ds.recordCount(); ++r)
        out << ds.value(r, ds.fieldIndex(QLatin1String(field))).toString();
    return out;
}
// Gives the names in list order whatever the order of the clicks, and reads the client's rows, not
// the server's.
QStringList ticked(const db::DataSet& ds) {
    QStringList out;
    for (int r = 0; r < ds.recordCount(); ++r) {
        if (ds.value(r, ds.fieldIndex("sfxz")).toBool())
            out << ds.value(r, ds.fieldIndex("zdm")).toString();
    }
    return out;
}
}  // namespace

// m_dbs is declared before the connections and the context, so it is destroyed after them.
class TestAddxm : public QObject {
    Q_OBJECT
    std::unique_ptr<test::TestDatabases> m_dbs;
    std::unique_ptr<db::Connection> m_tx;
    std::unique_ptr<db::Connection> m_kv;
    QTemporaryDir m_dir;
    // Replaced by init(), so a reference taken from source() or target() is good for one test
    // only.
    std::unique_ptr<client::ClientContext> m_context;

    db::DataSet& source() { return m_context->data().zdmicd10(); }
    db::DataSet& target() { return m_context->data().clczd(); }
    std::unique_ptr<TaddxmForm> picker() {
        auto p = std::make_unique<TaddxmForm>(*m_context, target(), nullptr);
        p->show();
        // QVERIFY contains a plain return, which cannot stand in a function that returns a value,
        // so it sits in a lambda. A failure is recorded but leaves only the lambda.
        [&] { QVERIFY(QTest::qWaitForWindowExposed(p.get())); }();
        return p;
    }
    // A click on a cell of the grid, on its check box where it has one.
    static void clickCell(TaddxmForm& p, int row, int col, bool twice = false) {
        widgets::DataGrid* g = p.grid();
        const QModelIndex index = g->model()->index(row, col);
        QPoint at = g->visualRect(index).center();
        // The centre of the cell need not be the centre of its check box. The style is asked for
        // the indicator's rectangle, with the check indicator flag set and centred alignment, and
        // the click goes there.
        if (col == TaddxmForm::Selected) {
            QStyleOptionViewItem opt;
            opt.initFrom(g);
            opt.rect = g->visualRect(index);
            opt.features |= QStyleOptionViewItem::HasCheckIndicator;
            opt.displayAlignment = Qt::AlignCenter;
            at =
                g->style()->subElementRect(QStyle::SE_ItemViewItemCheckIndicator, &opt, g).center();
        }
        QTest::mouseClick(g->viewport(), Qt::LeftButton, {}, at);
        // The double click follows the single one, yet one call with `twice` adds one row:
        // doubleClickAdds makes two such calls and expects two rows.
        if (twice) QTest::mouseDClick(g->viewport(), Qt::LeftButton, {}, at);
    }
    static void clickTitle(TaddxmForm& p, int col) {
        QHeaderView* h = p.grid()->horizontalHeader();
        // The viewport position takes horizontal scrolling into account, and the middle of the
        // section keeps the click away from the resize handles at its edges.
        const int x = h->sectionViewportPosition(col) + h->sectionSize(col) / 2;
        QTest::mouseClick(h->viewport(), Qt::LeftButton, {}, QPoint(x, h->height() / 2));
    }
    QString askKv(const QString& sql) { return test::firstValue(*m_kv, sql); }

private slots:
    void initTestCase() {
        QApplication::setApplicationName("Osvika");
        m_dbs = std::make_unique<test::TestDatabases>(QStringLiteral("axm"));
        QVERIFY(m_dbs->ok());
        common::setProgramDirForTesting(m_dir.path());
        m_tx = std::make_unique<db::Connection>(TestServer::settings(m_dbs->names().dolq));
        m_tx->open();
        m_kv = std::make_unique<db::Connection>(TestServer::settings(m_dbs->names().kvom));
        m_kv->open();
        exec(*m_tx, "insert into ksm (ksmpy) values (:v)", {kDept});
        // Kept by name (GBK bytes): 肝炎, 甲肝, 肾炎, 无词头, 乙肝.
        exec(*m_tx,
             "insert into zdmicd10 (zdm, zdmbm, zdmpy) values ('乙肝', 'B18', 'YG'), ('肝炎', "
             "'K75', 'GY'), ('甲肝', 'B15', 'JG'), ('肾炎', 'N05', 'SY'), ('无词头', 'X00', NULL)");
        // This id comes back as ksmid in the rows that doubleClickAdds reads from lczdm.
        exec(*m_kv, "insert into ccnb (id, ksmpy, xml) values (100000, :v, '肾脏穿刺')", {kDept});
    }
    void init() {
        // Emptied before the data is opened, so target() starts with no rows. zdmicd10 is not
        // reset here: a test that adds rows to it has to remove them itself.
        exec(*m_kv, "delete from lczdm");
        m_context = test::loggedInContext(m_dbs->names(), kDept, QString(),
                                          QDateTime(QDate(2026, 3, 10), QTime(9, 0)));
        test::openShownData(*m_context);
    }

    void shows() {
        RecordingPresenter rec;
        // Left filtered by an earlier "添加": the next show lists everything.
        source().open();
        source().setFilter("sfxz=true");
        source().setFiltered(true);
        auto p = picker();
        QCOMPARE(p->windowTitle(), QStringLiteral("诊断名选择"));
        QCOMPARE(p->edit()->text(), QStringLiteral("词头查询"));
        // 乙肝 was inserted first and is listed last, so the order comes from sorting. No row is
        // ticked, so the old filter, had it stayed on, would have left the list empty.
        QCOMPARE(column(source(), "zdm"), (QStringList{"肝炎", "甲肝", "肾炎", "无词头", "乙肝"}));
        QCOMPARE(source().recNo(), 0);
        QVERIFY(!p->allSelected());
        QCOMPARE(p->grid()->model()->headerData(0, Qt::Horizontal).toString(),
                 QStringLiteral("选择"));
    }

    void search_data() {
        QTest::addColumn<QString>("keys");  // typed into the edit box after clearing it
        QTest::addColumn<QStringList>("listed");
        QTest::newRow("lower case typed, searched as capitals")
            << "g" << QStringList{"肝炎", "甲肝", "乙肝"};
        // The initials are YG, GY, JG and SY: a Y stands somewhere in all but JG, so 甲肝 drops out.
        // For "gy" below only GY matches, since YG has the letters the other way round.
        QTest::newRow("anywhere in the initials") << "y" << QStringList{"肝炎", "肾炎", "乙肝"};
        QTest::newRow("two letters") << "gy" << QStringList{"肝炎"};
        // No key is typed after the Backspace, so that key alone runs this search. 无词头 has NULL
        // initials and is dropped, although the first show lists it.
        QTest::newRow("emptied: every row with initials")
            << "" << QStringList{"肝炎", "甲肝", "肾炎", "乙肝"};
    }
    void search() {
        QFETCH(QString, keys);
        QFETCH(QStringList, listed);
        RecordingPresenter rec;
        auto p = picker();
        p->edit()->setFocus();
        p->edit()->selectAll();
        QTest::keyClick(p->edit(), Qt::Key_Backspace);
        // The search runs on each key, so "gy" goes through the list for "G" before it reaches the
        // one for "GY".
        QTest::keyClicks(p->edit(), keys);
        QCOMPARE(p->edit()->text(), keys.toUpper());
        QCOMPARE(column(source(), "zdm"), listed);
        QVERIFY(rec.shown().isEmpty());
    }

    // A key that changes nothing still searches, with the box's text as it is.
    void anyKeySearches() {
        auto p = picker();
        p->edit()->setFocus();
        QTest::keyClick(p->edit(), Qt::Key_Right);
        QVERIFY(source().isEmpty());  // nothing's initials hold "词头查询"
        // setText sends no key event. The Shift press supplies it, and the list goes from empty to
        // the one row whose initials are JG.
        p->edit()->setText(QStringLiteral("JG"));
        QTest::keyClick(p->edit(), Qt::Key_Shift);
        QCOMPARE(column(source(), "zdm"), QStringList{"甲肝"});
    }

    // Ticks by click, lost by a search; the title ticks and clears all, a
    // search between leaves the state; the name's title does nothing.
    void ticksAndSelectAll() {
        auto p = picker();
        clickCell(*p, 1, TaddxmForm::Selected);
        clickCell(*p, 2, TaddxmForm::Selected);
        // The last tick may still be held by the cell editor. It is committed to the row first,
        // and first() then leaves the edited row.
        p->grid()->commitEditor();
        source().first();
        QCOMPARE(ticked(source()), (QStringList{"甲肝", "肾炎"}));
        p->edit()->setFocus();
        // clear() is not a key press either; the End key runs the search with an empty box. That
        // reads the list again without the ticks and without 无词头, which is why the title ticks
        // four rows below and not five.
        p->edit()->clear();
        QTest::keyClick(p->edit(), Qt::Key_End);
        QVERIFY(ticked(source()).isEmpty());

        clickTitle(*p, TaddxmForm::Name);
        QVERIFY(ticked(source()).isEmpty());
        QVERIFY(!p->allSelected());
        clickTitle(*p, TaddxmForm::Selected);
        QCOMPARE(ticked(source()), (QStringList{"肝炎", "甲肝", "肾炎", "乙肝"}));
        QVERIFY(p->allSelected());
        // The search drops the ticks but allSelected() stays true. The next title click therefore
        // turns it to false and clears, and only the click after that ticks the three rows now
        // listed.
        QTest::keyClicks(p->edit(), "g");
        QVERIFY(ticked(source()).isEmpty());
        clickTitle(*p, TaddxmForm::Selected);  // clears, though nothing is ticked now
        QVERIFY(ticked(source()).isEmpty());
        QVERIFY(!p->allSelected());
        clickTitle(*p, TaddxmForm::Selected);
        QCOMPARE(ticked(source()), (QStringList{"肝炎", "甲肝", "乙肝"}));
        // Ticks stay on the client.
        QCOMPARE(test::firstValue(*m_tx, "select count(*) from zdmicd10 where sfxz"), "0");
    }

    // The title ticks every row of a list with repeated names, and "添加"
    // stores every one of them.
    void tickAllOverRepeatedNames() {
        exec(*m_tx,
             "insert into zdmicd10 (zdm, zdmbm, zdmpy) values ('肾病', 'N04', 'SB'), ('肾炎', "
             "'N05.1', 'SY'), ('肾病', 'N04.1', 'SB'), ('肾炎', 'N05.2', 'SY')");
        // Runs even when a failed check returns early. Rows left behind would change the five-row
        // list that the other tests count on.
        const auto removeThem = qScopeGuard([this] {
            exec(*m_tx, "delete from zdmicd10 where zdmbm in ('N04', 'N04.1', 'N05.1', 'N05.2')");
        });
        RecordingPresenter rec;
        auto p = picker();
        p->edit()->setFocus();
        p->edit()->selectAll();
        QTest::keyClicks(p->edit(), "s");
        // Two new 肾病 rows, and two new 肾炎 rows beside the 肾炎 from initTestCase(), make five.
        const QStringList names{"肾病", "肾病", "肾炎", "肾炎", "肾炎"};
        QCOMPARE(column(source(), "zdm"), names);
        clickTitle(*p, TaddxmForm::Selected);
        QCOMPARE(ticked(source()), names);
        QTest::mouseClick(p->findChild<QPushButton*>("Button1"), Qt::LeftButton);
        QVERIFY(!p->isVisible());
        QCOMPARE(column(target(), "xml"), names);
        // Equal names cannot show which rows were stored, but the codes can: five different codes
        // mean that no row was skipped or stored twice in place of another.
        QCOMPARE(askKv("select group_concat(xms order by xms) from lczdm"),
                 QStringLiteral("N04,N04.1,N05,N05.1,N05.2"));
        QVERIFY(rec.shown().isEmpty());
    }

    // A double click adds the row under it, ticked or not, each time.
    void doubleClickAdds() {
        auto p = picker();
        clickCell(*p, 2, TaddxmForm::Name, true);
        clickCell(*p, 2, TaddxmForm::Name, true);
        QVERIFY(p->isVisible());
        QCOMPARE(column(target(), "xml"), (QStringList{"肾炎", "肾炎"}));
        // ksmid is the id of the ccnb row, while xms and xmpy come from the picked row's zdmbm and
        // zdmpy: N05 and SY for 肾炎.
        QCOMPARE(askKv("select group_concat(concat_ws('|', ksmpy, ksmid, xml, xms, xmpy)) from "
                       "lczdm"),
                 QString("%1|100000|肾炎|N05|SY,%1|100000|肾炎|N05|SY").arg(kDept));
        // The guard is back: the grid cannot add a row to the target.
        target().append();
        QCOMPARE(target().recordCount(), 2);
    }

    void addTicked_data() {
        QTest::addColumn<QList<int>>("rows");  // clicked in this order
        QTest::addColumn<QStringList>("added");
        // Rows 3, 0 and 2 are 无词头, 肝炎 and 肾炎. They are added as rows 0, 2 and 3, so the order of
        // clicking has no effect.
        QTest::newRow("in the list's order")
            << QList<int>{3, 0, 2} << QStringList{"肝炎", "肾炎", "无词头"};
        QTest::newRow("none ticked: nothing") << QList<int>{} << QStringList{};
        QTest::newRow("a tick still pending counts") << QList<int>{4} << QStringList{"乙肝"};
    }
    void addTicked() {
        QFETCH(QList<int>, rows);
        QFETCH(QStringList, added);
        RecordingPresenter rec;
        auto p = picker();
        // There is no commitEditor() here, unlike in ticksAndSelectAll: the button itself has to
        // take in the last tick.
        for (int r : rows) clickCell(*p, r, TaddxmForm::Selected);
        QTest::mouseClick(p->findChild<QPushButton*>("Button1"), Qt::LeftButton);
        QVERIFY(!p->isVisible());
        // The form closes as accepted even when nothing was ticked and nothing was added.
        QCOMPARE(p->result(), int(QDialog::Accepted));
        QCOMPARE(column(target(), "xml"), added);
        QCOMPARE(askKv("select count(*) from lczdm"), QString::number(added.size()));
        QCOMPARE(test::firstValue(*m_tx, "select count(*) from zdmicd10 where sfxz"), "0");
        QVERIFY(rec.shown().isEmpty());
    }

    void closes_data() {
        QTest::addColumn<bool>("escape");
        QTest::newRow("关闭") << false;
        QTest::newRow("Esc") << true;
    }
    void closes() {
        QFETCH(bool, escape);
        auto p = picker();
        // With a row ticked, an empty target afterwards shows that closing drops the choice.
        clickCell(*p, 0, TaddxmForm::Selected);
        if (escape) {
            p->grid()->commitEditor();
            QTest::keyClick(p->edit(), Qt::Key_Escape);
        } else {
            QTest::mouseClick(p->findChild<QPushButton*>("Button6"), Qt::LeftButton);
        }
        QVERIFY(!p->isVisible());
        QVERIFY(target().isEmpty());
        QCOMPARE(askKv("select count(*) from lczdm"), "0");
    }
};

QTEST_MAIN(TestAddxm)
#include "tst_addxm.moc"
