/*
 * Tests the window that lists values typed into records but never posted, read from a journal
 * file, and offers to store or discard them. The databases are made once, then init() rebuilds the
 * same state before each test: two records on the server and a journal left by two runs that ended
 * in mid-edit. Tests of the window alone read that journal directly. Tests of the main window use
 * the journal at the path its own scope gives, so they first copy, remove or spoil the file there
 * and only then run FormShow.
 */
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QPushButton>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>

#include "ClientFixture.h"
#include "client/RecordListColumns.h"
#include "client/hf.h"
#include "common/Platform.h"
#include "records/Journal.h"
#include "support/RecordingPresenter.h"
#include "support/TestServer.h"

using namespace osvika;
using client::ThfForm;
using test::exec;
using test::kDept;
using test::RecordingPresenter;
using test::TestServer;

namespace {
// The clock handed to every context and window, fixed so that the time shown beside each typed
// value can be compared exactly.
const QDateTime kNow(QDate(2025, 12, 26), QTime(9, 30));

// Uses the enum value as an index into the column list, so the enum and the list must keep the
// same order.
QString title(client::RecordColumn column) {
    return client::recordListColumns({}, {})[size_t(column)].title;
}
}  // namespace

class TestHf : public QObject {
    Q_OBJECT
    std::unique_ptr<test::TestDatabases> m_dbs;
    // Holds the program folder and the journal file that init() fills, both gone with the test
    // object.
    QTemporaryDir m_dir;
    QTemporaryDir m_dataHome;  // the user's data folder of the window tests
    QString m_journal;

    // Each call puts a new Journal object on the same file, so what one context leaves there is
    // found by the next. The journal is handed over to the context's records and goes with them.
    std::unique_ptr<client::ClientContext> context() {
        auto c = test::loggedInContext(m_dbs->names(), kDept, QString(), kNow);
        test::openShownData(*c);
        c->records().setJournal(std::make_unique<records::Journal>(m_journal));
        return c;
    }
    // Reads over a connection of its own, so the answer is what the server stores and not what a
    // client list still holds in memory.
    QString ask(const QString& sql) {
        db::Connection kv(TestServer::settings(m_dbs->names().kvom));
        kv.open();
        return test::firstValue(kv, sql);
    }
    // A run that typed into record `id` and ended without posting.
    void killedAfterTyping(int id, const QVariantMap& values) {
        // The context is local and is destroyed on return with nothing posted, which stands for
        // the killed run.
        auto c = context();
        db::DataSet& list = c->records().dataSet();
        // The id must be among the listed records: without a match the cursor stays where it was
        // and the values go into that record.
        for (int r = 0; r < list.recordCount(); ++r) {
            if (list.value(r, list.fieldIndex("id")).toInt() == id) list.moveTo(r);
        }
        // QVariantMap iterates in key order, so hzln is set before hzxm however the caller writes
        // them. The rows expected in listsWhatWasTyped have age before patient as well.
        for (auto it = values.cbegin(); it != values.cend(); ++it)
            list.setValue(it.key(), it.value());
    }
    // One string per row, cells joined with '|'. Every cell must have an item, since item()
    // returns null for a cell never filled.
    static QStringList rows(const QTableWidget& t) {
        QStringList out;
        for (int r = 0; r < t.rowCount(); ++r) {
            QStringList cells;
            for (int c = 0; c < t.columnCount(); ++c) cells << t.item(r, c)->text();
            out << cells.join(u'|');
        }
        return out;
    }

private slots:
    void initTestCase() {
        QApplication::setApplicationName("Osvika");
        // Must be set before a window works out its journal path, so that the path falls in the
        // temporary folder. showStepOffersThenStatusCounts checks that it does.
        qputenv("XDG_DATA_HOME", QFile::encodeName(m_dataHome.path()));
        m_dbs = std::make_unique<test::TestDatabases>(QStringLiteral("hf"));
        QVERIFY(m_dbs->ok());
        common::setProgramDirForTesting(m_dir.path());
        m_journal = m_dir.filePath(QStringLiteral("j.sqlite"));
        db::Connection tx(TestServer::settings(m_dbs->names().dolq));
        tx.open();
        exec(tx, "insert into ksm (ksmpy) values (:v)", {kDept});
        db::Connection kv(TestServer::settings(m_dbs->names().kvom));
        kv.open();
        // Item 100000 is the one both seeded records point to through ksmid, and the one the
        // window tests put into the journal scope.
        exec(kv, "insert into ccnb (id, ksmpy, xml) values (100000, :v, '肾脏穿刺')", {kDept});
    }
    // Runs before every test function and every data row, so a row may store, refuse or discard
    // without affecting the next.
    void init() {
        // The earlier row may have left entries, as a refused record does, and they would add to
        // the three made below.
        records::Journal(m_journal).clear();
        db::Connection kv(TestServer::settings(m_dbs->names().kvom));
        kv.open();
        exec(kv, "delete from djmnl");
        // Both start with sftj 0, not yet submitted, so the server still accepts changes. A test
        // that wants a refusal sets it to 1 itself.
        exec(kv,
             "insert into djmnl (id, hzzyh, hzxm, hzln, sftj, sfsc, sssj, ksmpy, ksmid) values "
             "(11, 'A1', '张三', 40, 0, 0, '2025-06-01 08:00:00', :v, '100000'), "
             "(12, 'B2', '李四', 50, 0, 0, '2025-07-01 08:00:00', :v, '100000')",
             {kDept, kDept});
        // Two runs leave three values in the journal: two for record 11 and one for record 12. The
        // server still holds 张三, 40 and no jbzd.
        killedAfterTyping(11, {{"hzxm", "张三丰"}, {"hzln", 41}});
        killedAfterTyping(12, {{"jbzd", "狼疮性肾炎"}});
    }

    // Each value kept, under its record's patient and the grid's title of
    // its field, with when it was typed.
    void listsWhatWasTyped() {
        auto c = context();
        ThfForm form(c->records(), nullptr);
        const QString at = kNow.toString("yyyy-MM-dd hh:mm:ss");
        // Both rows of record 11 are headed 张三丰, the name that was typed, although the server
        // still has 张三.
        QCOMPARE(rows(*form.table()),
                 (QStringList{"张三丰|" + title(client::Age) + "|41|" + at,
                              "张三丰|" + title(client::Patient) + "|张三丰|" + at,
                              "李四|" + title(client::ClinicalDiagnosis) + "|狼疮性肾炎|" + at}));
        QCOMPARE(form.findChild<QPushButton*>("BitBtn1")->text(), QStringLiteral("恢复"));
        QCOMPARE(form.findChild<QPushButton*>("BitBtn2")->text(), QStringLiteral("放弃"));
    }

    // 恢复 stores every record and closes; what the server refuses is told,
    // stays listed and in the journal; 放弃 stores nothing and empties it.
    void answers_data() {
        QTest::addColumn<QString>("button");
        QTest::addColumn<bool>("submitB2");
        QTest::addColumn<QString>("stored");  // hzxm,hzln of 11 | jbzd of 12
        QTest::addColumn<int>("left");        // rows the window still lists
        QTest::newRow("恢复") << "BitBtn1" << false << "张三丰,41|狼疮性肾炎" << 0;
        // Record 12 is refused but record 11 is stored all the same, so one refusal does not hold
        // back the others.
        QTest::newRow("恢复, one refused") << "BitBtn1" << true << "张三丰,41|NULL" << 1;
        QTest::newRow("放弃") << "BitBtn2" << false << "张三,40|NULL" << 0;
    }
    void answers() {
        QFETCH(QString, button);
        QFETCH(bool, submitB2);
        QFETCH(QString, stored);
        QFETCH(int, left);
        // The submission comes after the typing done in init() and before the context opens, as if
        // someone had submitted the record between the two runs.
        if (submitB2) {
            db::Connection kv(TestServer::settings(m_dbs->names().kvom));
            kv.open();
            exec(kv, "update djmnl set sftj = 1 where id = 12");
        }
        RecordingPresenter presenter;
        auto c = context();
        ThfForm form(c->records(), nullptr);
        form.show();
        QTest::mouseClick(form.findChild<QPushButton*>(button), Qt::LeftButton);
        QCOMPARE(form.isVisible(), left > 0);
        // 0 is the result of a dialog that has not been accepted; the window is still open then.
        QCOMPARE(form.result(), left > 0 ? 0 : int(QDialog::Accepted));
        // concat gives NULL as soon as one argument is NULL, so an unset jbzd is turned into the
        // word NULL first. The first row reads 张三丰,41 then '|' then 狼疮性肾炎.
        QCOMPARE(ask("select concat(concat_ws(',', hzxm, hzln), '|', ifnull((select jbzd from "
                     "djmnl where id = 12), 'NULL')) from djmnl where id = 11"),
                 stored);
        if (left) QCOMPARE(form.table()->rowCount(), left);
        // The same number serves for listed rows, journal records and messages, because record 12,
        // the only one ever refused, has a single typed value.
        QCOMPARE(records::Journal(m_journal).recordCount(), left);
        QCOMPARE(presenter.shown().size(), left);
        if (left) {
            QVERIFY(presenter.shown().front().text.contains(QStringLiteral("李四")));
            QVERIFY(presenter.shown().front().text.contains(QStringLiteral("已经提交")));
        }
    }

    // The main window's show step offers what a killed run of the same
    // user, department and item left, before the list is used; then the
    // status bar counts the records typed into and not yet posted.
    void showStepOffersThenStatusCounts() {
        RecordingPresenter presenter;
        auto w = test::loggedInWindow(m_dbs->names(), kDept, QString(), kNow);
        w->useJournal(true);
        // The window's own journal, in the user's data folder: a killed
        // run's entries are put there.
        records::JournalScope scope = w->context().records().journalScope();
        scope.item = QStringLiteral("100000");  // the item the show step chooses
        const QString path = records::Journal::pathFor(scope);
        // Checked before any file is removed or copied, so that a path outside the temporary
        // folder stops the test first.
        QVERIFY(path.startsWith(m_dataHome.path()));
        QVERIFY(QDir().mkpath(QFileInfo(path).absolutePath()));
        // QFile::copy does not overwrite, and another test may have left a journal at this path.
        QFile::remove(path);
        QVERIFY(QFile::copy(m_journal, path));
        QStringList offered;
        // Set up before FormShow, which shows the window modally and waits for the answer. The
        // rows are read inside, while the form exists.
        test::whenModal<ThfForm>(w.get(), [&](ThfForm& form) {
            offered = rows(*form.table());
            form.findChild<QPushButton*>("BitBtn1")->click();
        });
        w->FormShow();
        QCOMPARE(offered.size(), 3);
        QCOMPARE(ask("select concat_ws(',', hzxm, hzln) from djmnl where id = 11"),
                 QStringLiteral("张三丰,41"));
        auto* unsaved = w->findChild<QLabel*>("StatusBar1Unsaved");
        QVERIFY(unsaved);
        // Restoring has stored the values, so nothing counts as unsaved when the list comes into
        // use.
        QCOMPARE(unsaved->text(), QString());
        db::DataSet& list = w->data().ctsb();
        list.first();
        list.setValue("jbzd", "新诊断");
        QCOMPARE(unsaved->text(), QStringLiteral("1 条记录未保存"));
        list.post();
        QCOMPARE(unsaved->text(), QString());
        // Neither the restored values nor the one typed and posted here may stay behind, or the
        // next start would offer them again.
        QCOMPARE(records::Journal(path).recordCount(), 0);
        QVERIFY(presenter.shown().isEmpty());
    }

    // The count of unsaved records is a panel of its own, left of the
    // user's, and the user's text keeps off the window's right edge.
    void unsavedCountHasItsOwnPanel() {
        RecordingPresenter presenter;
        auto w = test::loggedInWindow(m_dbs->names(), kDept, QString(), kNow);
        w->useJournal(true);
        records::JournalScope scope = w->context().records().journalScope();
        scope.item = QStringLiteral("100000");
        // With no journal left there is nothing to offer. Nobody answers a modal window in this
        // test, so an offer would block FormShow.
        QFile::remove(records::Journal::pathFor(scope));
        w->FormShow();
        w->resize(1000, 600);
        w->show();
        QVERIFY(QTest::qWaitForWindowExposed(w.get()));
        db::DataSet& list = w->data().ctsb();
        list.first();
        list.setValue("jbzd", "未保存");
        auto* unsaved = w->findChild<QLabel*>("StatusBar1Unsaved");
        auto* user = w->findChild<QLabel*>("StatusBar1Panel2");
        QVERIFY(unsaved && user);
        QCOMPARE(unsaved->text(), QStringLiteral("1 条记录未保存"));
        QVERIFY(user->text().startsWith(QStringLiteral("当前用户: ")));
        QWidget* bar = user->parentWidget();
        // The label gets its place only once the layout has run in the event loop, hence the retry
        // before measuring.
        QTRY_VERIFY(unsaved->isVisible() && unsaved->width() > 0);
        // Both labels are mapped to the bar's coordinates so that their edges can be compared.
        const QRect u = QRect(unsaved->mapTo(bar, QPoint()), unsaved->size());
        const QRect p = QRect(user->mapTo(bar, QPoint()), user->size());
        // QRect::right() is the last column inside the rectangle, so a count ending at 59 beside a
        // user panel starting at 60 passes.
        QVERIFY2(u.right() < p.left(), qPrintable(QStringLiteral("unsaved %1..%2, user %3..%4")
                                                      .arg(u.left())
                                                      .arg(u.right())
                                                      .arg(p.left())
                                                      .arg(p.right())));
        // The user's text ends where the label's contents do (right-aligned).
        const int textRight = user->mapTo(bar, user->contentsRect().topRight()).x();
        // The bar's last column is width - 1. For a bar 1000 wide the text may end at 995 at the
        // latest, leaving four columns free.
        QVERIFY2(
            bar->width() - 1 - textRight >= 4,
            qPrintable(QStringLiteral("text ends at %1 of %2").arg(textRight).arg(bar->width())));
        // The right edge measured above tells where the text ends only if the text fits its label
        // without being cut.
        QVERIFY(user->fontMetrics().horizontalAdvance(user->text()) <=
                user->contentsRect().width());
        list.post();
        QTRY_VERIFY(!unsaved->isVisible());
    }

    // A journal that cannot be opened, or a damaged one, is told once at
    // the show step; the list works on, the damaged file kept aside.
    void journalTroubleToldOnce_data() {
        QTest::addColumn<bool>("damaged");  // else its folder is a file
        QTest::addColumn<QString>("told");
        QTest::addColumn<QString>("status");
        // Without a journal the status bar warns that unsaved input is not recorded on this
        // machine, in place of the count.
        QTest::newRow("cannot be opened") << false << "日志"
                                          << "未保存的内容无法记录在本机";
        QTest::newRow("damaged") << true << "已损坏"
                                 << "1 条记录未保存";
    }
    void journalTroubleToldOnce() {
        QFETCH(bool, damaged);
        QFETCH(QString, told);
        QFETCH(QString, status);
        RecordingPresenter presenter;
        auto w = test::loggedInWindow(m_dbs->names(), kDept, QString(), kNow);
        w->useJournal(true);
        records::JournalScope scope = w->context().records().journalScope();
        scope.item = QStringLiteral("100000");
        const QString path = records::Journal::pathFor(scope);
        const QString folder = QFileInfo(path).absolutePath();
        // The folder's path may hold a real folder from another test or a plain file from the
        // first row, so both kinds of removal are tried.
        QDir(folder).removeRecursively();
        QFile::remove(folder);
        // Runs on a failed check too, so that a plain file does not stay where later tests need a
        // folder.
        const auto tidy = qScopeGuard([&] {
            QFile::remove(folder);
            QDir(folder).removeRecursively();
        });
        const QByteArray garbage(8192, 'x');
        if (damaged) QVERIFY(QDir().mkpath(folder));
        // Damaged: the garbage is the journal file itself. Otherwise it takes the folder's own
        // name, so the folder cannot be made and no journal can be opened in it.
        QFile f(damaged ? path : folder);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(garbage);
        f.close();
        w->FormShow();
        QCOMPARE(presenter.shown().size(), 1);
        QVERIFY2(presenter.shown().front().text.contains(told),
                 qPrintable(presenter.shown().front().text));
        if (damaged) {
            // The spoiled file must still be there under another name with its bytes unchanged.
            const QStringList aside =
                QDir(folder).entryList({QStringLiteral("*.damaged-*")}, QDir::Files);
            QCOMPARE(aside.size(), 1);
            QFile kept(QDir(folder).filePath(aside.front()));
            QVERIFY(kept.open(QIODevice::ReadOnly));
            QCOMPARE(kept.readAll(), garbage);
        }
        db::DataSet& list = w->data().ctsb();
        list.first();
        list.setValue("jbzd", "照常输入");
        QCOMPARE(w->findChild<QLabel*>("StatusBar1Unsaved")->text(), status);
        list.post();
        QCOMPARE(ask("select count(*) from djmnl where jbzd = '照常输入'"), QStringLiteral("1"));
        // Still one message after typing and posting: the trouble is not told again at each edit.
        QCOMPARE(presenter.shown().size(), 1);
    }
};

QTEST_MAIN(TestHf)
#include "tst_hf.moc"
