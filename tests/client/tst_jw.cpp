/*
 * Tests searching patients by name or hospital number, first through the dialog alone and then
 * through the main window's switch into query mode. The server holds five records, two of the
 * logged-in department and three of another, so a search across departments can be told from the
 * ordinary list. Starting a query closes the list; a hit fills it with the records found, and
 * giving up brings back the remembered rows. The dialog tests therefore take a context with its
 * list open, begin the query on it, and only then type and click.
 */
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include "ClientFixture.h"
#include "client/RecordListColumns.h"
#include "client/dbedit.h"
#include "client/jw.h"
#include "client/tsserv.h"
#include "client/xmsr.h"
#include "common/Platform.h"
#include "db/DataSet.h"
#include "support/RecordingPresenter.h"
#include "support/TestServer.h"
#include "widgets/grid/DataGrid.h"

using namespace osvika;
using client::TjwForm;
using client::Ttsserform;
using test::exec;
using test::kDept;
using test::RecordingPresenter;
using test::TestServer;

namespace {
// Told before any search, when the box holds nothing or only blanks. The text below it is told
// after a search that found no record.
const QString kEmpty = QStringLiteral("输入内容不能为空\n\n请重新输入!");
const QString kNotFound = QStringLiteral("没有找到输入内容\n\n请重新输入!");

// The dialog shown over a context of its own, the list closed for the query
// while it is up.
struct Query {
    // The order of these members matters. They are built from top to bottom: the lease is taken
    // from the context and the dialog needs both. They are destroyed in reverse, so the dialog
    // goes first and the context last.
    std::unique_ptr<client::ClientContext> c;
    records::ViewLease lease;
    TjwForm d;

    // The parameter is empty once moved from, so the lease and the dialog are built from the
    // member c.
    explicit Query(std::unique_ptr<client::ClientContext> context)
        : c(std::move(context)), lease(c->records().beginQuery()), d(*c, lease, nullptr) {
        d.show();
    }
};

// The hospital numbers in the list, sorted so that the order the server returns them in does not
// matter. Expected lists must be written in sorted order too.
QStringList listed(const db::DataSet& list) {
    QStringList out;
    // A marker of its own keeps a closed list apart from an open one without records, which gives
    // an empty result.
    if (!list.isActive()) return {QStringLiteral("<closed>")};
    for (int r = 0; r < list.recordCount(); ++r)
        out << list.value(r, list.fieldIndex("hzzyh")).toString();
    out.sort();
    return out;
}

}  // namespace

// The patient query dialog and the main window's query mode over records
// of two departments on the server.
class TestJw : public QObject {
    Q_OBJECT
    std::unique_ptr<test::TestDatabases> m_dbs;
    // Stays open after initTestCase because refusedText adds and removes a record of its own.
    std::unique_ptr<db::Connection> m_kv;
    QTemporaryDir m_dir;
    const QDateTime m_now{QDate(2025, 12, 26), QTime(9, 30)};

    // Opens the department's list as well, so a query has something to close and closeAfterMiss
    // has rows to get back.
    std::unique_ptr<client::ClientContext> context() {
        auto c = test::loggedInContext(m_dbs->names(), kDept, QString(), m_now);
        test::openShownData(*c);
        return c;
    }
    static QLineEdit* box(TjwForm& d, const QString& name) { return d.findChild<QLineEdit*>(name); }
    static QPushButton* button(QWidget& d, const QString& name) {
        return d.findChild<QPushButton*>(name);
    }
    // A click on the cell button of `column` in the current row.
    static void clickCellButton(Ttsserform& w, int column) {
        // The row is the list's current record, so callers move the list to the record they want
        // first. The cell is scrolled into view because the click is given in viewport
        // coordinates.
        widgets::DataGrid* grid = w.grid();
        const QModelIndex cell = grid->model()->index(w.data().ctsb().recNo(), column);
        grid->scrollTo(cell);
        const QRect r = grid->cellButtonRect(cell);
        // A failed check returns from this helper only; the calling test goes on, without the
        // click.
        QVERIFY(!r.isEmpty());
        QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, r.center());
    }
    // Must be called before the click that opens the remark editor, since that click does not
    // return while the editor is up. The timer fires inside the editor's own event loop, runs the
    // step and rejects the editor, which lets the click return. The step is moved into the lambda
    // because it runs after this function has ended.
    static void onRemark(QObject* context, std::function<void(client::TdbeditForm&)> step) {
        QTimer::singleShot(50, context, [step = std::move(step)] {
            auto* e = qobject_cast<client::TdbeditForm*>(QApplication::activeModalWidget());
            QVERIFY(e);
            step(*e);
            e->reject();
        });
    }
    static QString searchButtonOf(const QString& box) {
        return box == u"Edit1" ? QStringLiteral("SpeedButton2") : QStringLiteral("SpeedButton3");
    }

private slots:
    void initTestCase() {
        QApplication::setApplicationName("Osvika");
        m_dbs = std::make_unique<test::TestDatabases>(QStringLiteral("jw"));
        QVERIFY(m_dbs->ok());
        common::setProgramDirForTesting(m_dir.path());
        db::Connection tx(TestServer::settings(m_dbs->names().dolq));
        tx.open();
        exec(tx, "insert into ksm (ksmpy) values (:v)", {kDept});
        m_kv = std::make_unique<db::Connection>(TestServer::settings(m_dbs->names().kvom));
        m_kv->open();
        exec(*m_kv, "insert into ccnb (id, ksmpy, xml) values (100000, :v, '肾脏穿刺')", {kDept});
        // A1 and B2 are the logged-in department's own, so they form the ordinary list; the other
        // three can be reached only by a search. The fourth value is sftj: B2 and D4 are
        // submitted. C3 dates from 2019 and is still expected in the search results.
        const QList<QVariantList> rows{{11, "A1", "张三", 0, kDept, "2025-06-01 08:00:00"},
                                       {12, "B2", "王五", 1, kDept, "2025-07-01 08:00:00"},
                                       {13, "C3", "王小二", 0, "外科", "2019-08-01 08:00:00"},
                                       {14, "D4", "李四", 1, "外科", "2025-08-01 08:00:00"},
                                       {15, "z1001", "Smith", 0, "外科", "2024-08-01 08:00:00"}};
        for (const QVariantList& r : rows) {
            exec(*m_kv,
                 "insert into djmnl (id, hzzyh, hzxm, sftj, ksmpy, sssj, ksmid) values (:v, :v, "
                 ":v, :v, :v, :v, '100000')",
                 r);
        }
    }

    // Refused before anything is searched: an empty box (the other box's
    // text does not count), or a character GBK lacks, which would reach the
    // server as '?' and find the records that hold a '?'; the message names
    // the character.
    void refusedText_data() {
        QTest::addColumn<QString>("box");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("message");
        // %1 takes the refused character alone, not the whole text typed.
        const QString outside = QStringLiteral("输入内容中的“%1”不能用于查询\n\n请重新输入!");
        QTest::newRow("name, nothing") << "Edit1"
                                       << "" << kEmpty;
        QTest::newRow("name, blanks") << "Edit1"
                                      << "   " << kEmpty;
        QTest::newRow("number, nothing") << "Edit3"
                                         << "" << kEmpty;
        QTest::newRow("number, blanks") << "Edit3"
                                        << "  " << kEmpty;
        // 王 is fine in GBK and the emoji is not. It takes two QChars in a QString, so the message
        // has to name the pair as one character.
        QTest::newRow("name outside GBK") << "Edit1" << QStringLiteral("王\U0001F600")
                                          << outside.arg(QStringLiteral("\U0001F600"));
        QTest::newRow("hospital number outside GBK")
            << "Edit3" << QStringLiteral("E\u20A9") << outside.arg(QStringLiteral("\u20A9"));
    }
    void refusedText() {
        QFETCH(QString, box);
        QFETCH(QString, text);
        QFETCH(QString, message);
        // The record a lossy conversion would hit: with the refused character turned into '?', the
        // two texts become 王? and E?, exactly the name and number stored here.
        exec(*m_kv,
             "insert into djmnl (id, hzzyh, hzxm, sftj, ksmpy, sssj, ksmid) values (16, 'E?', "
             "'王?', 0, :v, '2025-06-02 08:00:00', '100000')",
             {kDept});
        // Runs on a failed check too. A leftover would break the insert of the next data row, show
        // up in the department's ordinary list and be found by the searches for 王.
        const auto removeRow =
            qScopeGuard([&] { exec(*m_kv, "delete from djmnl where id = 16", {}); });
        Query q(context());
        QVERIFY(!q.c->data().ctsb().isActive());  // closed while the dialog is up
        RecordingPresenter messages;
        // The other box's text does not count.
        this->box(q.d, box == u"Edit1" ? QStringLiteral("Edit3") : QStringLiteral("Edit1"))
            ->setText(QStringLiteral("王"));
        // The local variable from QFETCH hides the member function of the same name, hence this->.
        this->box(q.d, box)->setText(text);
        QTest::mouseClick(button(q.d, searchButtonOf(box)), Qt::LeftButton);
        QCOMPARE(messages.shown().size(), 1);
        QCOMPARE(messages.shown()[0].text, message);
        QCOMPARE(messages.shown()[0].title, QStringLiteral("小错误"));
        QCOMPARE(messages.shown()[0].icon, common::MessageIcon::Error);
        QVERIFY(q.d.isVisible());
        // The cursor is back in the box that was refused, so the user can type again at once.
        QCOMPARE(q.d.focusWidget(), this->box(q.d, box));
        QVERIFY(!q.d.found());
        QVERIFY(!q.c->data().ctsb().isActive());  // nothing searched
    }

    // A search by its button or by Enter in its box runs once with that box:
    // a miss says so once and keeps the dialog, a hit closes it with the
    // records found.
    void search_data() {
        QTest::addColumn<QString>("box");
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("byEnter");  // else the box's search button
        QTest::addColumn<QStringList>("found");
        // 王 stands at the start of 王五 and of 王小二, one from each department, so both B2 and C3 are
        // found.
        QTest::newRow("one character, every department")
            << "Edit1"
            << "王" << false << QStringList{"B2", "C3"};
        // The blanks are dropped and 王小 is matched as part of the name 王小二.
        QTest::newRow("blanks around a name") << "Edit1"
                                              << " 王小 " << false << QStringList{"C3"};
        QTest::newRow("hospital number") << "Edit3"
                                         << "D4" << false << QStringList{"D4"};
        // A number is taken as typed, blank included, so D4 followed by a blank finds nothing,
        // unlike a name with blanks around it.
        QTest::newRow("trailing blank in a number") << "Edit3"
                                                    << "D4 " << false << QStringList{};
        QTest::newRow("no such name") << "Edit1"
                                      << "赵" << false << QStringList{};
        QTest::newRow("Enter, name, miss") << "Edit1"
                                           << "ZZZ" << true << QStringList{};
        QTest::newRow("Enter, number, miss") << "Edit3"
                                             << "ZZZ" << true << QStringList{};
        QTest::newRow("Enter, name, hit") << "Edit1"
                                          << "王" << true << QStringList{"B2", "C3"};
        QTest::newRow("Enter, number, hit") << "Edit3"
                                            << "D4" << true << QStringList{"D4"};
    }
    void search() {
        QFETCH(QString, box);
        QFETCH(QString, text);
        QFETCH(bool, byEnter);
        QFETCH(QStringList, found);
        Query q(context());
        q.d.activateWindow();
        RecordingPresenter messages;
        QLineEdit* e = this->box(q.d, box);
        e->setFocus();
        QCOMPARE(q.d.focusWidget(), e);
        e->setText(text);
        // In a dialog, Enter can also press a default button, so one key might search twice. The
        // single message expected after a miss shows that it ran once.
        if (byEnter)
            QTest::keyClick(e, Qt::Key_Return);
        else
            QTest::mouseClick(button(q.d, searchButtonOf(box)), Qt::LeftButton);
        if (found.isEmpty()) {
            QCOMPARE(messages.shown().size(), 1);
            QCOMPARE(messages.shown()[0].text, kNotFound);
            QCOMPARE(messages.shown()[0].title, QStringLiteral("小错误"));
            QVERIFY(q.d.isVisible());
            QCOMPARE(q.d.focusWidget(), e);
            // Empty rather than <closed>: the search did run and opened the list, whereas text
            // refused in refusedText leaves it closed.
            QCOMPARE(listed(q.c->data().ctsb()), QStringList{});
            QVERIFY(!q.d.found());
        } else {
            QVERIFY(messages.shown().isEmpty());
            QVERIFY(!q.d.isVisible());
            QCOMPARE(q.d.result(), int(QDialog::Accepted));
            QCOMPARE(listed(q.c->data().ctsb()), found);
        }
    }

    // What is typed becomes capitals, and Latin letters are found in
    // whatever case they are stored.
    void typedLatinInAnyCase_data() {
        QTest::addColumn<QString>("box");
        QTest::addColumn<QString>("keys");
        QTest::newRow("number stored in lower case") << "Edit3"
                                                     << "z1001";
        // The box holds SMI, which must match the middle of nothing but the start of the stored
        // Smith, so the comparison has to ignore case.
        QTest::newRow("name, part of it") << "Edit1"
                                          << "smi";
        QTest::newRow("name, whole") << "Edit1"
                                     << "Smith";
    }
    void typedLatinInAnyCase() {
        QFETCH(QString, box);
        QFETCH(QString, keys);
        Query q(context());
        RecordingPresenter messages;
        // Sends key presses one by one, since the capitals are made from what is typed.
        QTest::keyClicks(this->box(q.d, box), keys);
        QCOMPARE(this->box(q.d, box)->text(), keys.toUpper());
        QTest::mouseClick(button(q.d, searchButtonOf(box)), Qt::LeftButton);
        QVERIFY(messages.shown().isEmpty());
        QVERIFY(!q.d.isVisible());
        // All three rows lead to the same single record, number z1001 and name Smith.
        QCOMPARE(listed(q.c->data().ctsb()), QStringList{"z1001"});
    }

    // Closed after a miss (any way), the list shows its remembered rows again.
    void closeAfterMiss_data() {
        QTest::addColumn<QString>("how");
        QTest::newRow("放  弃") << "button";
        QTest::newRow("Esc") << "esc";
        QTest::newRow("window frame") << "frame";
    }
    void closeAfterMiss() {
        QFETCH(QString, how);
        // Query is not used here because the rows and the remembered view have to be noted before
        // beginQuery closes the list.
        const auto c = context();
        const QStringList before = listed(c->data().ctsb());
        QCOMPARE(before, (QStringList{"A1", "B2"}));
        const db::Query remembered = c->records().rememberedView();
        records::ViewLease lease = c->records().beginQuery();
        TjwForm d(*c, lease, nullptr);
        d.show();
        RecordingPresenter messages;
        // No patient has this name. The miss leaves the list open and empty, so the rows seen
        // after closing must have been loaded again.
        box(d, "Edit1")->setText(QStringLiteral("赵"));
        QTest::mouseClick(button(d, "SpeedButton2"), Qt::LeftButton);
        QVERIFY(d.isVisible());
        if (how == u"button") {
            QCOMPARE(button(d, "Button4")->text(), QStringLiteral("放  弃"));
            QTest::mouseClick(button(d, "Button4"), Qt::LeftButton);
        } else if (how == u"esc") {
            QTest::keyClick(&d, Qt::Key_Escape);
        } else {
            d.close();
        }
        QVERIFY(!d.isVisible());
        QCOMPARE(listed(c->data().ctsb()), before);
        // The search that missed must not have taken the place of the department's view as the one
        // to return to.
        QCOMPARE(c->records().rememberedView(), remembered);
    }

    // Letters typed into either box become capitals.
    void upperCase() {
        Query q(context());
        for (const char* name : {"Edit1", "Edit3"}) {
            // The digit passes through unchanged: ab1c gives AB1C.
            QTest::keyClicks(box(q.d, name), "ab1c");
            QCOMPARE(box(q.d, name)->text(), QStringLiteral("AB1C"));
        }
        QCOMPARE(q.d.windowTitle(), QStringLiteral("患者查询"));
    }

    // The switch: into query mode with the dialog, the seven commands off and
    // the grid read-only on any record; back with the remembered list.
    void queryMode() {
        auto w = test::loggedInWindow(m_dbs->names(), kDept, QString(), m_now);
        w->FormShow();
        w->show();
        QPushButton* toggle = w->button("BitBtn2");
        // The caption names the mode a click leads to, not the current one: query while editing,
        // edit while in query mode.
        QCOMPARE(toggle->text(), QStringLiteral("查    询"));
        // The seven commands switched off in query mode. The three in the next list, the switch
        // itself among them, stay usable throughout.
        const QStringList off{"btn1", "btn3", "btn5", "btn8", "btn7", "btn6", "BitBtn1"};
        const QStringList on{"btn4", "btn2", "BitBtn2"};
        // Prepared before the click on the switch, because the dialog runs modally inside that
        // click. The step searches for 王 and the hit closes the dialog.
        test::whenModal<TjwForm>(w.get(), [](TjwForm& d) {
            d.findChild<QLineEdit*>("Edit1")->setText(QStringLiteral("王"));
            QTest::mouseClick(d.findChild<QPushButton*>("SpeedButton2"), Qt::LeftButton);
        });
        QTest::mouseClick(toggle, Qt::LeftButton);
        QCOMPARE(toggle->text(), QStringLiteral("编    辑"));
        for (const QString& b : off) QVERIFY2(!w->button(b)->isEnabled(), qPrintable(b));
        for (const QString& b : on) QVERIFY2(w->button(b)->isEnabled(), qPrintable(b));
        QCOMPARE(listed(w->data().ctsb()), (QStringList{"B2", "C3"}));
        // C3 is not submitted, yet it cannot be edited here.
        db::DataSet& list = w->data().ctsb();
        // Looks the record up by number, so the test does not depend on the order in which the
        // hits arrive.
        for (int r = 0; r < list.recordCount(); ++r) {
            if (list.value(r, list.fieldIndex("hzzyh")).toString() == u"C3") list.moveTo(r);
        }
        QVERIFY(w->grid()->isReadOnly());
        // Nor through the cell buttons: no bed is picked into it, its remark opens read-only.
        bool pickerOpened = false;
        // Looks every 10 ms for a visible bed picker, notes it and hides it, so that one opened by
        // mistake is recorded and does not stay in the way.
        auto* closer = new QTimer(w.get());
        QObject::connect(closer, &QTimer::timeout, w.get(), [&] {
            if (auto* picker = w->findChild<client::TxmsrForm*>(); picker && picker->isVisible()) {
                pickerOpened = true;
                picker->hide();
            }
        });
        closer->start(10);
        clickCellButton(*w, client::Patient);
        QVERIFY(!pickerOpened);
        // Polling ends here, as the remark editor opened next is handled by its own timer.
        delete closer;
        // Starts as false, so the check below also fails if the editor never opens.
        bool remarkReadOnly = false;
        onRemark(w.get(),
                 [&](client::TdbeditForm& e) { remarkReadOnly = e.editor()->isReadOnly(); });
        clickCellButton(*w, client::Remark);
        QVERIFY(remarkReadOnly);

        // No dialog is expected on the way back, so nothing is prepared to answer one.
        QTest::mouseClick(toggle, Qt::LeftButton);
        QCOMPARE(toggle->text(), QStringLiteral("查    询"));
        for (const QString& b : off + on) QVERIFY2(w->button(b)->isEnabled(), qPrintable(b));
        QCOMPARE(listed(w->data().ctsb()), (QStringList{"A1", "B2"}));
        // A1 is chosen because B2 is submitted: only on a record open to changes does a writable
        // grid show that query mode is over. The reference to the list is the one taken in query
        // mode, as the window keeps using the same data set.
        for (int r = 0; r < list.recordCount(); ++r) {
            if (list.value(r, list.fieldIndex("hzzyh")).toString() == u"A1") list.moveTo(r);
        }
        QVERIFY(!w->grid()->isReadOnly());  // A1 is not submitted
        w->close();
    }

    // Given up without a hit, the list is back but the window stays in query mode.
    void queryModeWithoutHit() {
        auto w = test::loggedInWindow(m_dbs->names(), kDept, QString(), m_now);
        w->FormShow();
        w->show();
        // Gives up at once, without any search, by the same button that closeAfterMiss uses after
        // a miss.
        test::whenModal<TjwForm>(w.get(), [](TjwForm& d) {
            QTest::mouseClick(d.findChild<QPushButton*>("Button4"), Qt::LeftButton);
        });
        QTest::mouseClick(w->button("BitBtn2"), Qt::LeftButton);
        QCOMPARE(w->button("BitBtn2")->text(), QStringLiteral("编    辑"));
        // These are the department's own rows, A1 not submitted among them, yet the grid is
        // read-only and BitBtn1 is off: the mode decides, not which records are listed.
        QCOMPARE(listed(w->data().ctsb()), (QStringList{"A1", "B2"}));
        QVERIFY(w->grid()->isReadOnly());
        QVERIFY(!w->button("BitBtn1")->isEnabled());
        w->close();
    }
};

QTEST_MAIN(TestJw)
#include "tst_jw.moc"
