/*
 * Tests the patient picker, which a cell button of the record list opens, and PlaceUnder, which
 * computes a popup rectangle from a host cell and a work area. One set of databases and beds
 * serves the whole run, while the two records are written afresh before each test function and
 * data row. The button's click handler blocks until the picker closes, so a test first queues its
 * step with whenOpen, then makes the call, then checks the lists or reads the record back over a
 * second connection. Two tests build the picker alone over a context and drive it directly.
 */
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include "ClientFixture.h"
#include "client/tsserv.h"
#include "client/xmsr.h"
#include "common/Gbk.h"
#include "common/Platform.h"
#include "db/Statement.h"
#include "support/RecordingPresenter.h"
#include "support/TestServer.h"
#include "widgets/grid/DataGrid.h"

using namespace osvika;
using client::PlaceUnder;
using client::Ttsserform;
using client::TxmsrForm;
using test::exec;
using test::kDept;
using test::RecordingPresenter;
using test::TestServer;

class TestXmsr : public QObject {
    Q_OBJECT
    std::unique_ptr<test::TestDatabases> m_dbs;
    // Serves as the program directory for the run and is deleted with the test object.
    QTemporaryDir m_dir;

    // FormShow is called by hand before show. The caller owns the window and with it the timers
    // that whenOpen hangs on it.
    std::unique_ptr<Ttsserform> window() {
        auto w = test::loggedInWindow(m_dbs->names(), kDept, QString(),
                                      QDateTime(QDate(2025, 12, 26), QTime(9, 0)));
        w->FormShow();
        w->show();
        return w;
    }
    // Runs `step` on the picker once it is open (the call below blocks until it closes).
    static void whenOpen(Ttsserform& w, const std::function<void(TxmsrForm&)>& step) {
        // Owned by the window, so a timer whose picker never opens goes away with the window.
        auto* timer = new QTimer(&w);
        QObject::connect(timer, &QTimer::timeout, &w, [timer, step, &w] {
            auto* picker = w.findChild<TxmsrForm*>();
            // The timer starts before the picker exists, so early ticks find nothing, or a picker
            // not yet visible, and wait for the next one.
            if (!picker || !picker->isVisible()) return;
            // Stopped before the step runs, because a step may process events itself and a further
            // tick would run it a second time.
            timer->stop();
            timer->deleteLater();
            step(*picker);
        });
        timer->start(10);
    }

private slots:
    void placeUnder_data() {
        QTest::addColumn<QRect>("host");
        QTest::addColumn<QRect>("work");
        QTest::addColumn<QRect>("expected");
        const QRect screen(0, 0, 1280, 760);
        // The popup starts one pixel below the host: 100 + 20 + 1 = 121, and 121 + 306 = 427 fits
        // within 760.
        QTest::newRow("room below")
            << QRect(100, 100, 64, 20) << screen << QRect(100, 121, 133, 306);
        // Below, only 760 - 621 = 139 pixels are left, against 600 above. The popup goes above and
        // ends where the host begins, without a gap: 600 - 306 = 294.
        QTest::newRow("bottom edge, more room above")
            << QRect(100, 600, 64, 20) << screen << QRect(100, 294, 133, 306);
        // Neither side holds 306: 500 - 321 = 179 below and 300 above. The larger side wins and
        // the height is cut to 300.
        QTest::newRow("above, cut at the top")
            << QRect(100, 300, 64, 20) << QRect(0, 0, 1280, 500) << QRect(100, 0, 133, 300);
        // Again neither side is enough, but 400 - 171 = 229 below beats 150 above, so the popup
        // stays below with height 229.
        QTest::newRow("bottom edge, more room below: shorter")
            << QRect(100, 150, 64, 20) << QRect(0, 0, 1280, 400) << QRect(100, 171, 133, 229);
        // Shifted left until its right edge meets the work area's: 1280 - 133 = 1147.
        QTest::newRow("right edge")
            << QRect(1200, 100, 64, 20) << screen << QRect(1147, 121, 133, 306);
        // The width shrinks to the 100 available, which moves x from 10 to 0.
        QTest::newRow("work area narrower than 133")
            << QRect(10, 100, 64, 20) << QRect(0, 0, 100, 760) << QRect(0, 121, 100, 306);
        // The host starts at 20, outside the work area, so x is raised to its left edge, 50.
        QTest::newRow("left of the work area")
            << QRect(20, 100, 64, 20) << QRect(50, 0, 1230, 760) << QRect(50, 121, 133, 306);
        // A work area starting at y = 40 does not shift the result, which stays in the host's
        // coordinates: 60 + 20 + 1 = 81.
        QTest::newRow("task bar on top")
            << QRect(100, 60, 64, 20) << QRect(0, 40, 1280, 720) << QRect(100, 81, 133, 306);
    }
    void placeUnder() {
        QFETCH(QRect, host);
        QFETCH(QRect, work);
        QFETCH(QRect, expected);
        QCOMPARE(PlaceUnder(host, QSize(133, 306), work), expected);
    }

    void initTestCase() {
        QApplication::setApplicationName("Osvika");
        m_dbs = std::make_unique<test::TestDatabases>(QStringLiteral("xm"));
        QVERIFY(m_dbs->ok());
        common::setProgramDirForTesting(m_dir.path());
        db::Connection tx(TestServer::settings(m_dbs->names().dolq));
        tx.open();
        exec(tx, "insert into ksm (ksmpy) values (:v)", {kDept});
        db::Connection kv(TestServer::settings(m_dbs->names().kvom));
        kv.open();
        // The records written by init refer to this id in ksmid, as text.
        exec(kv, "insert into ccnb (id, ksmpy, xml) values (100000, :v, '肾脏穿刺')", {kDept});
        db::Connection jb(TestServer::settings(m_dbs->names().jb));
        jb.open();
        // The second bed holds the patient named in record 1 and the first bed another, so a test
        // can tell a kept patient from a changed one.
        const QList<QVariantList> beds{{1, "01", "赵六", "男", "45", "肾病综合征", "Z100", "a1"},
                                       {1, "02", "钱七", "女", "38", "蛋白尿", "Q200", "a2"},
                                       {0, "03", "出院者", "女", "70", "x", "X", "a3"}};
        // Each row gives eight values in the order of the insert's columns; the department is
        // appended as the ninth.
        for (const QVariantList& b : beds) {
            exec(jb,
                 "insert into cwbh (id, mc, byxm, byxb, byln, ryzd, myid, mmyid, ksmpy) values "
                 "(:v,:v,:v,:v,:v,:v,:v,:v,:v)",
                 b + QVariantList{kDept});
        }
    }
    void init() {
        db::Connection kv(TestServer::settings(m_dbs->names().kvom));
        kv.open();
        // Picks are written to the database, so the records of the previous test must go first.
        exec(kv, "delete from djmnl");
        exec(kv,
             "insert into djmnl (id, hzzyh, hzxm, sftj, sssj, ksmpy, ksmid) values "
             "(1, 'H1', '钱七', 0, '2025-05-01', :v, '100000'), (2, 'H2', '', 1, '2025-06-01', :v, "
             "'100000')",
             {kDept, kDept});
    }

    // Enter in the picker copies the bed's patient into the record and writes it at once.
    void pickWritesTheRecord() {
        RecordingPresenter rec;
        auto w = window();
        QCOMPARE(w->data().chlbg().recordCount(), 2);  // beds with id 0 are left out
        w->data().ctsb().moveTo(0);
        int rowWhenOpen = -1;
        whenOpen(*w, [&](TxmsrForm& picker) {
            // Read before the next line moves the list; the initial -1 would remain if the step
            // never ran.
            rowWhenOpen = w->data().chlbg().recNo();  // found by name
            // Moves to the other patient's bed, so that Enter has to change the record.
            w->data().chlbg().moveTo(0);
            QTest::keyClick(picker.grid(), Qt::Key_Return);
        });
        w->DBGridEh1Columns2EditButtons0Click();
        QCOMPARE(rowWhenOpen, 1);
        QVERIFY(!w->findChild<TxmsrForm*>());  // destroyed after Execute
        // The mode is still Patient after the picker has gone; closing does not reset it.
        QCOMPARE(w->state().pickerMode, db::AppState::PickerMode::Patient);
        db::DataSet& list = w->data().ctsb();
        QVERIFY(!list.isEditing());
        // A connection of its own shows what the server stores, not what the window's data set
        // holds in memory.
        db::Connection kv(TestServer::settings(m_dbs->names().kvom));
        kv.open();
        db::Statement st(kv, "select hzxm, xb, hzln, tddx, hzidh, hzzyh from djmnl where id = 1");
        st.execute({});
        QVERIFY(st.fetch());
        QStringList got;
        // Column 2, hzln, is read as a number; the others are GBK bytes that need converting.
        for (int c = 0; c < 6; ++c)
            got << (c == 2 ? QString::number(st.intValue(c)) : common::fromGbk(st.bytes(c)));
        // The first five values come from the bed row. H1 is the record's own hzzyh, which the
        // pick leaves alone.
        QCOMPARE(got, (QStringList{"赵六", "男", "45", "肾病综合征", "Z100", "H1"}));
        QVERIFY(rec.shown().isEmpty());
    }

    // The picker opens on the bed of the record's patient, wherever the bed
    // list stood before (on that bed already, as after an earlier pick, or
    // elsewhere), and Enter there keeps that patient.
    void opensOnTheRecordsPatient_data() {
        QTest::addColumn<int>("bedBefore");
        QTest::newRow("bed list elsewhere") << 0;
        QTest::newRow("bed list on that bed already") << 1;
    }
    void opensOnTheRecordsPatient() {
        QFETCH(int, bedBefore);
        RecordingPresenter rec;
        auto w = window();
        w->data().ctsb().moveTo(0);  // 钱七, the second bed
        w->data().chlbg().moveTo(bedBefore);
        int shownRow = -1;
        int bedRow = -1;
        whenOpen(*w, [&](TxmsrForm& picker) {
            // As the user meets it: the grid has the keyboard and is drawn.
            QTRY_VERIFY(picker.grid()->hasFocus() || QApplication::focusWidget() == nullptr);
            // Lets pending events run first, since one of them could still move the current row.
            QApplication::processEvents();
            // The grid's current row and the data set's position are taken separately, as both
            // must be on the patient's bed.
            shownRow = picker.grid()->currentIndex().row();
            bedRow = w->data().chlbg().recNo();
            QTest::keyClick(picker.grid(), Qt::Key_Return);
        });
        w->DBGridEh1Columns2EditButtons0Click();
        QCOMPARE(shownRow, 1);
        QCOMPARE(bedRow, 1);
        db::Connection kv(TestServer::settings(m_dbs->names().kvom));
        kv.open();
        // The name was in the record already; hzidh is empty after init, so Q200 shows that the
        // bed was really copied.
        db::Statement st(kv, "select hzxm, hzidh from djmnl where id = 1");
        st.execute({});
        QVERIFY(st.fetch());
        QCOMPARE(common::fromGbk(st.bytes(0)), QStringLiteral("钱七"));
        QCOMPARE(common::fromGbk(st.bytes(1)), QStringLiteral("Q200"));
    }
    void closePaths_data() {
        QTest::addColumn<QString>("how");
        QTest::newRow("Esc") << "esc";
        QTest::newRow("focus to the main window") << "focus";
        QTest::newRow("double click without a bed list") << "empty";
    }
    void closePaths() {
        QFETCH(QString, how);
        RecordingPresenter rec;
        auto w = window();
        if (how == "empty") {
            // A query without hits leaves the bed list open but empty.
            w->data().chlbg().setSql("select * from cwbh where mc = 'none'");
            w->data().chlbg().open();
        }
        w->data().ctsb().moveTo(0);
        bool mainWorked = false;
        whenOpen(*w, [&](TxmsrForm& picker) {
            // The main window keeps working while the picker is open.
            mainWorked = w->data().ctsb().recordCount() == 2 && w->isEnabled();
            if (how == "esc") QTest::keyClick(picker.grid(), Qt::Key_Escape);
            if (how == "focus") {
                // Sent directly, so that closing on lost activation does not depend on the window
                // system reporting it.
                QEvent deactivate(QEvent::WindowDeactivate);
                QApplication::sendEvent(&picker, &deactivate);
                w->activateWindow();
                QTRY_VERIFY(!picker.isVisible());
            }
            if (how == "empty") {
                picker.DBGridEh1DblClick();  // nothing to pick
                QVERIFY(picker.isVisible());
                // The double click left the picker open, so Esc is needed for the blocked call
                // below to return.
                QTest::keyClick(picker.grid(), Qt::Key_Escape);
            }
        });
        w->DBGridEh1Columns2EditButtons0Click();
        // Also fails if the picker never opened, as only the step sets it.
        QVERIFY(mainWorked);
        QVERIFY(!w->data().ctsb().isEditing());
        QCOMPARE(w->data().ctsb().text("hzxm"), QStringLiteral("钱七"));
    }

    void submittedRecordOpensNothing() {
        RecordingPresenter rec;
        auto w = window();
        // Row 1 is record 2, written by init with sftj 1.
        w->data().ctsb().moveTo(1);
        bool opened = false;
        whenOpen(*w, [&](TxmsrForm& picker) {
            opened = true;
            // Were a picker to open, hiding it would let the call return, so the test would fail
            // instead of hanging.
            picker.hide();
        });
        w->DBGridEh1Columns2EditButtons0Click();
        // Gives the 10 ms timer several ticks to notice a picker that opened without blocking.
        QTest::qWait(50);
        QVERIFY(!opened);
        QCOMPARE(w->state().pickerMode, db::AppState::PickerMode::None);
    }
    // Built alone over a context: the picker copies the current bed only
    // while the picker mode says the patient picker is open.
    void pickerAloneCopiesInPatientModeOnly() {
        RecordingPresenter rec;
        auto c = test::loggedInContext(m_dbs->names(), kDept, QString(),
                                       QDateTime(QDate(2025, 12, 26), QTime(9, 0)));
        test::openShownData(*c);
        db::DataSet& list = c->data().ctsb();
        list.moveTo(0);
        c->data().chlbg().moveTo(0);
        TxmsrForm picker(*c, nullptr);
        // The mode has not been set to Patient yet, so the double click must leave the record as
        // it is.
        picker.DBGridEh1DblClick();
        QVERIFY(!list.isEditing());
        QCOMPARE(list.text("hzxm"), QStringLiteral("钱七"));
        c->state().pickerMode = db::AppState::PickerMode::Patient;
        picker.DBGridEh1DblClick();
        QVERIFY(!list.isEditing());
        QCOMPARE(list.text("hzxm"), QStringLiteral("赵六"));
        QVERIFY(rec.shown().isEmpty());
    }

    // The bed list is only read: Down at its last bed and Insert start no
    // row in it, so Enter then picks that bed, not a blank row of NULLs,
    // and the list is never left half inserted.
    void bedListTakesNoNewRow_data() {
        QTest::addColumn<int>("key");
        QTest::newRow("Down at the last bed") << int(Qt::Key_Down);
        QTest::newRow("Insert") << int(Qt::Key_Insert);
    }
    void bedListTakesNoNewRow() {
        QFETCH(int, key);
        RecordingPresenter rec;
        // Only the picker is built, over a context as the show step leaves it.
        auto c = test::loggedInContext(m_dbs->names(), kDept, QString(),
                                       QDateTime(QDate(2025, 12, 26), QTime(9, 0)));
        test::openShownData(*c);
        c->state().pickerMode = db::AppState::PickerMode::Patient;
        db::DataSet& beds = c->data().chlbg();
        QVERIFY(beds.isReadOnly());
        c->data().ctsb().moveTo(0);
        TxmsrForm picker(*c, nullptr);
        // Shown directly, this picker does not block, so the keys can be sent in sequence without
        // whenOpen.
        picker.show();
        QVERIFY(QTest::qWaitForWindowExposed(&picker));
        // The last bed is where Down would run past the end of the list.
        beds.moveTo(beds.recordCount() - 1);  // 02, 钱七
        QTest::keyClick(picker.grid(), Qt::Key(key));
        QCOMPARE(beds.recordCount(), 2);
        QVERIFY(!beds.isEditing());
        QTest::keyClick(picker.grid(), Qt::Key_Return);
        QVERIFY(!picker.isVisible());
        QVERIFY(!beds.isEditing());
        QVERIFY(rec.shown().isEmpty());
        db::Connection kv(TestServer::settings(m_dbs->names().kvom));
        kv.open();
        // The record carried this name before, so xb, hzln and hzidh, which init leaves unset, are
        // what prove that the bed's row was copied.
        db::Statement st(kv, "select hzxm, xb, hzln, hzidh from djmnl where id = 1");
        st.execute({});
        QVERIFY(st.fetch());
        QCOMPARE(common::fromGbk(st.bytes(0)), QStringLiteral("钱七"));
        QCOMPARE(common::fromGbk(st.bytes(1)), QStringLiteral("女"));
        QCOMPARE(st.intValue(2), 38);
        QCOMPARE(common::fromGbk(st.bytes(3)), QStringLiteral("Q200"));
    }
};

// The class with Q_OBJECT is defined in this source file, so its moc output has to be included
// after it.
QTEST_MAIN(TestXmsr)
#include "tst_xmsr.moc"
