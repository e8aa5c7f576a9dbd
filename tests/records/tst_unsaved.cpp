/*
 * Tests that values typed into the record list outlive a client that ends before posting them. A
 * test types into one Run, drops it without a post, and opens a second Run on the same journal
 * file to restore what was left. It then compares the row on the server, the content of the
 * journal and the errors reported to the user. Triggers, a short read timeout and a file size
 * limit produce the failures that are hard to meet otherwise.
 */
#include <sys/resource.h>

#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>
#include <csignal>

#include "common/UseIni.h"
#include "db/DbError.h"
#include "db/MainData.h"
#include "db/Statement.h"
#include "records/Journal.h"
#include "records/RecordList.h"
#include "support/TestServer.h"

using namespace osvika;
using records::Journal;
using records::JournalRecord;
using records::RecordList;
using test::exec;
using test::TestServer;

namespace {
const QString kDept = QStringLiteral("肾病内科");
// The clock is fixed, so the time stamped on a new record can be compared exactly: 2025-12-26
// 09:30:00.
const QDateTime kNow = QDateTime::fromString(QStringLiteral("2025-12-26T09:30:00"), Qt::ISODate);

// One run of the client's record list over the test server, with its
// journal at `journalPath`; no window anywhere. Ending it without a post
// is what a killed client leaves behind.
struct Run {
    // Declared before records, which is built from it, and therefore also destroyed after it.
    db::MainData data;
    RecordList records;
    // Messages of the errors handed to the reporter instead of thrown to the caller. Tests check
    // that this stays empty, or holds exactly one.
    std::vector<QString> reported;
    Run(const db::DatabaseNames& names, const QString& ini, const QString& journalPath)
        : data(names), records(data, [] { return kNow; }) {
        data.connectAll(QStringLiteral("127.0.0.1"), TestServer::port(), TestServer::optionFile());
        db::AppState& s = data.state();
        s.userName = QStringLiteral("王建国");
        s.userRights = QStringLiteral("gly");
        s.deptCode = kDept;
        // An exception_ptr can be read only by throwing it again. The lambda keeps the address of
        // this Run, so a Run must not be copied or moved; run() therefore hands it out in a
        // unique_ptr.
        records.setErrorReporter([this](std::exception_ptr e) {
            try {
                std::rethrow_exception(std::move(e));
            } catch (const common::Error& err) {
                reported.push_back(err.message());
            }
        });
        common::UseIni useIni(ini);
        records.openDepartment();
        records.openItems();
        records.chooseItem(useIni);
        records.open(records.defaultView(records.now()), true);
        // The journal is attached last, when the list is already open, and belongs to the record
        // list from here on. Records left by an earlier run stay in it until a test restores or
        // discards them.
        records.setJournal(std::make_unique<Journal>(journalPath));
    }
    db::DataSet& list() { return records.dataSet(); }
    // Changing the current row posts an edit pending on the old one, which the "move" case relies
    // on. If no row matches, the current row stays as it is.
    void moveTo(const QString& hzzyh) {
        for (int r = 0; r < list().recordCount(); ++r) {
            if (list().value(r, list().fieldIndex("hzzyh")).toString() == hzzyh) list().moveTo(r);
        }
    }
    // What a cell editor does when it commits: one value into the current row.
    void type(const QString& field, const QVariant& value) { list().setValue(field, value); }
};

// The journal's records as "tag|patient|field=value,..." lines.
QStringList described(const std::vector<JournalRecord>& records) {
    QStringList out;
    for (const JournalRecord& r : records) {
        QStringList values;
        for (const JournalRecord::Value& v : r.values)
            values << v.field + u'=' + v.value.toString();
        // A record whose insert the server never confirmed has "new" in place of its tag. An edit
        // of row 11 reads 11|张三丰|hzln=41 and so on.
        out << (r.inserted ? r.tag : QStringLiteral("new")) + u'|' + r.patient + u'|' +
                   values.join(u',');
    }
    return out;
}
}  // namespace

class TestUnsaved : public QObject {
    Q_OBJECT
    std::unique_ptr<test::TestDatabases> m_dbs;
    // Separate from the connections of a Run, so it shows what the server has stored and not what
    // a client still holds.
    std::unique_ptr<db::Connection> m_kv;
    QTemporaryDir m_dir;
    QString m_ini;
    QString m_journal;

    // Each call stands for one start of the client. All of them share the ini and the journal,
    // which is how a second run finds what the first one left.
    std::unique_ptr<Run> run() { return std::make_unique<Run>(m_dbs->names(), m_ini, m_journal); }
    QString ask(const QString& sql) { return test::firstValue(*m_kv, sql); }
    // Opens the file through a Journal of its own, so it sees what was really written, even while
    // a Run is still using the journal.
    QStringList journaled() const { return described(Journal(m_journal).records()); }
    // The three cells of A1 (id 11) the kill tests type into.
    static void typeThree(Run& r) {
        // Nothing is posted here: the row stays in editing, and dropping the Run now is the
        // simulated kill.
        r.moveTo("A1");
        r.type("hzxm", "张三丰");
        r.type("hzln", 41);
        r.type("jbzd", "膜性肾病");
    }
    // The fields come out in alphabetical order, not in the order they were typed. The patient is
    // the newly typed name, not the 张三 still stored on the server.
    static QString threeTyped() {
        return QStringLiteral("11|张三丰|hzln=41,hzxm=张三丰,jbzd=膜性肾病");
    }
    QString a1() { return ask("select concat_ws(',', hzxm, hzln, jbzd) from djmnl where id = 11"); }

private slots:
    void initTestCase() {
        // A write beyond the file size limit raises this signal, which ends the process by
        // default. Ignored, it lets the write fail with an error, as unwritableJournalToldOnce()
        // needs.
        std::signal(SIGXFSZ, SIG_IGN);
        m_dbs = std::make_unique<test::TestDatabases>(QStringLiteral("uns"));
        QVERIFY(m_dbs->ok());
        m_ini = m_dir.filePath(QStringLiteral("use.ini"));
        m_journal = m_dir.filePath(QStringLiteral("journal/j.sqlite"));
        db::Connection tx(TestServer::settings(m_dbs->names().dolq));
        tx.open();
        exec(tx, "insert into ksm (ksmpy) values (:v)", {kDept});
        exec(tx, "insert into yhm (xm, gzrynb, ksmpy_1) values ('王建国', 'y', :v)", {kDept});
        m_kv = std::make_unique<db::Connection>(TestServer::settings(m_dbs->names().kvom));
        m_kv->open();
        // The item is seeded once for all tests, because init() empties only the registrations.
        exec(*m_kv, "insert into ccnb (id, ksmpy, xml) values (100000, :v, '肾脏穿刺')", {kDept});
    }
    void init() {
        QFile::remove(m_ini);
        // Without this a record left by one test would be restored in the next.
        Journal(m_journal).clear();
        // A test that failed halfway may have left its trigger behind. It has to go before the
        // rows below are inserted, or they would be refused too.
        exec(*m_kv, "drop trigger if exists refuse_insert");
        exec(*m_kv, "delete from djmnl");
        // The ids are fixed because the journal's tag for A1 is compared with 11, and because new
        // records are later recognised by an id above 12.
        exec(*m_kv,
             "insert into djmnl (id, hzzyh, hzxm, hzln, jbzd, sftj, sfsc, sssj, ksmpy, ksmid) "
             "values (11, 'A1', '张三', 40, 'IgA肾病', 0, 0, '2025-06-01 08:00:00', :v, "
             "'100000'), (12, 'B2', '李四', 50, '狼疮', 0, 0, '2025-07-01 08:00:00', :v, "
             "'100000')",
             {kDept, kDept});
    }

    // Each committed value is in the journal at once; only a post, the
    // user's cancel or a refusal the user is told of takes the row's out.
    void typedValuesStayUntilPostedOrDropped_data() {
        QTest::addColumn<QString>("then");
        QTest::addColumn<QString>("journal");  // empty: nothing left
        QTest::addColumn<QString>("stored");   // A1 on the server afterwards
        QTest::newRow("nothing yet") << "" << threeTyped() << "张三,40,IgA肾病";
        QTest::newRow("posted") << "post"
                                << ""
                                << "张三丰,41,膜性肾病";
        QTest::newRow("moved to another row") << "move"
                                              << ""
                                              << "张三丰,41,膜性肾病";
        QTest::newRow("a record added") << "add"
                                        << ""
                                        << "张三丰,41,膜性肾病";
        QTest::newRow("a record added again") << "re-add"
                                              << ""
                                              << "张三丰,41,膜性肾病";
        QTest::newRow("cancelled") << "cancel"
                                   << ""
                                   << "张三,40,IgA肾病";
        // Reopening drops the edit in memory, but the user has neither saved nor cancelled it. The
        // journal must keep it although the list no longer shows it.
        QTest::newRow("reopened without the edit") << "reopen" << threeTyped() << "张三,40,IgA肾病";
        QTest::newRow("refused as submitted") << "refused"
                                              << ""
                                              << "张三,40,IgA肾病";
    }
    // The action named in the data row follows after three values were typed into one record. The
    // journal and the server must then agree: values gone from the journal are either stored or
    // were given up knowingly.
    void typedValuesStayUntilPostedOrDropped() {
        QFETCH(QString, then);
        QFETCH(QString, journal);
        QFETCH(QString, stored);
        auto r = run();
        typeThree(*r);
        // Checked before any action, to show that the typing alone reached the file.
        QCOMPARE(journaled(), QStringList{threeTyped()});
        // Three values of one row count as one unsaved record.
        QCOMPARE(r->records.unsavedCount(), 1);
        if (then == "post") r->records.save();
        if (then == "move") r->moveTo("B2");
        if (then == "add") r->records.add();
        if (then == "re-add") r->records.reAdd(r->records.repeatSource());
        if (then == "cancel") r->list().cancel();
        if (then == "reopen") r->list().reopen();
        if (then == "refused") {
            // The row is submitted from another connection after the typing, so the client learns
            // of it only when it tries to post.
            exec(*m_kv, "update djmnl set sftj = 1 where id = 11");
            QVERIFY_THROWS_EXCEPTION(db::RowRefused, r->records.save());
        }
        // An empty expectation has to become an empty list; a list holding one empty string would
        // not compare equal.
        QCOMPARE(journaled(), journal.isEmpty() ? QStringList{} : QStringList{journal});
        QCOMPARE(a1(), stored);
        // The refusal arrives as an exception from save(). It must not be reported a second time
        // through the reporter.
        QVERIFY(r->reported.empty());
    }

    // A killed run leaves its journal; the next run restores each record
    // once through the ordinary post, or keeps what the server refuses.
    void restoreAfterKill_data() {
        QTest::addColumn<QString>("meanwhile");
        QTest::addColumn<QString>("stored");
        QTest::addColumn<bool>("kept");  // the record stays in the journal
        QTest::newRow("untouched") << ""
                                   << "张三丰,41,膜性肾病" << false;
        QTest::newRow("submitted meanwhile") << "update djmnl set sftj = 1 where id = 11"
                                             << "张三,40,IgA肾病" << true;
        // The text "<no row>" is what the query helper returns when row 11 is gone.
        QTest::newRow("deleted meanwhile") << "delete from djmnl where id = 11"
                                           << "<no row>" << true;
        // The changed field is not among the typed ones, so it does not stand in the way of the
        // restore.
        QTest::newRow("other field changed meanwhile") << "update djmnl set xb = '男' where id = 11"
                                                       << "张三丰,41,膜性肾病" << false;
    }
    void restoreAfterKill() {
        QFETCH(QString, meanwhile);
        QFETCH(QString, stored);
        QFETCH(bool, kept);
        {
            // The block ends this run before the server is changed and the next run starts, so two
            // clients never hold the journal at once.
            auto killed = run();
            typeThree(*killed);
        }
        // Applied between the two runs, so the second one opens its list with the change already
        // in place.
        if (!meanwhile.isEmpty()) exec(*m_kv, meanwhile);
        auto r = run();
        // Read before the restore, to show that the new run finds the same record under the same
        // tag.
        QCOMPARE(described(r->records.unsaved()), QStringList{threeTyped()});
        const std::vector<RecordList::RestoreFailure> failed = r->records.restoreUnsaved();
        QCOMPARE(failed.size(), size_t(kept ? 1 : 0));
        QCOMPARE(a1(), stored);
        QCOMPARE(journaled(), kept ? QStringList{threeTyped()} : QStringList{});
        // A refused post must not leave the list in editing, or the next move would try to post it
        // again.
        QVERIFY(!r->list().isEditing());
        if (kept) {
            QCOMPARE(failed.front().patient, QStringLiteral("张三丰"));
            QVERIFY(!failed.front().reason.isEmpty());
            // Giving up the record empties the journal and leaves the server's row alone.
            r->records.discardUnsaved();
            QCOMPARE(journaled(), QStringList{});
            QCOMPARE(a1(), stored);
        }
        // Restoring again writes nothing twice.
        QVERIFY(r->records.restoreUnsaved().empty());
        // A deleted row must not come back through the restore, so one record remains in that case
        // and two in the others.
        QCOMPARE(ask("select count(*) from djmnl"),
                 QString::number(meanwhile.startsWith("delete") ? 1 : 2));
    }

    // A restore right after the list opened finds a record whose row has
    // not arrived yet: it looks among every row of the list.
    void restoreFindsARecordStillArriving() {
        // The query below recurses 5000 times, so the limit of this session is raised above that
        // first.
        exec(*m_kv, "set max_recursive_iterations = 100000");
        // The rows lie one hour apart from 2024-02-01 on. S5000 falls on 2024-08-27 08:00, so all
        // of them are older than A1 and B2 of 2025.
        exec(*m_kv,
             "insert into djmnl (hzzyh, sssj, ksmpy, ksmid) "
             "with recursive n(i) as (select 1 union all select i + 1 from n where i < 5000) "
             "select concat('S', i), timestamp'2024-02-01 00:00:00' + interval i hour, :v, "
             "'100000' from n",
             {kDept});
        {
            auto killed = run();
            // moveTo() looks only at the rows that have arrived, so the first run waits for the
            // whole list before typing into A1.
            QVERIFY(QTest::qWaitFor([&] { return !killed->list().isStreaming(); }, 60000));
            typeThree(*killed);
        }
        auto r = run();
        // Proves that the list is still incomplete when the restore begins. Otherwise the test
        // would pass without meeting the case it is about.
        QVERIFY(r->list().isStreaming());
        QVERIFY(r->records.restoreUnsaved().empty());
        QCOMPARE(a1(), QStringLiteral("张三丰,41,膜性肾病"));
        QCOMPARE(journaled(), QStringList{});
    }

    // A new record the server did not take is journaled whole; the next
    // run inserts it once with what was typed.
    void newRecordNotTakenIsInsertedOnce() {
        {
            auto killed = run();
            // Refuses each insert on the server while the connection itself stays good. This is a
            // plain refusal, unlike the lost reply in the next test.
            exec(*m_kv,
                 "create trigger refuse_insert before insert on djmnl for each row "
                 "signal sqlstate '45000' set message_text = 'away'");
            QVERIFY_THROWS_EXCEPTION(db::DbError, killed->records.add());
            // The failed add() leaves the new row open, so the values typed next belong to it.
            QCOMPARE(killed->list().state(), db::DataSet::State::Insert);
            killed->type("hzzyh", "N9");
            killed->type("hzxm", "赵新");
            QCOMPARE(killed->records.unsavedCount(), 1);
            // Lifted only after the typing, so that the next run is able to insert the record.
            exec(*m_kv, "drop trigger refuse_insert");
        }
        QCOMPARE(ask("select count(*) from djmnl"), QStringLiteral("2"));
        auto r = run();
        const std::vector<JournalRecord> left = r->records.unsaved();
        QCOMPARE(left.size(), size_t(1));
        // Not marked as inserted, so the restore has to insert the record instead of looking for a
        // row to update.
        QVERIFY(!left.front().inserted);
        QCOMPARE(left.front().patient, QStringLiteral("赵新"));
        QVERIFY(r->records.restoreUnsaved().empty());
        // The second call must find nothing left; another insert would make the count below 2.
        QVERIFY(r->records.restoreUnsaved().empty());
        // Apart from the name, the values checked here were not typed. User, item and time belong
        // to a new record and must survive in the journal with it.
        QCOMPARE(ask("select concat_ws(',', count(*), max(hzxm), max(zdys), max(ksmid), "
                     "max(sssj)) from djmnl where hzzyh = 'N9'"),
                 QStringLiteral("1,赵新,王建国,100000,2025-12-26 09:30:00"));
        QCOMPARE(r->records.unsavedCount(), 0);
    }

    // A new record whose insert lost its reply and then arrived (a read
    // timeout shorter than a slow trigger stands in for a network drop; the
    // trigger outlasts the tries to settle it at once): the next run finds
    // it and writes what was typed to it, once.
    void newRecordWhoseReplyWasLostIsNotDoubled() {
        // Only an insert without hzzyh sleeps, which is what add() sends. Rows inserted with a
        // number are not delayed.
        QVERIFY(
            TestServer::runSql("DROP TRIGGER IF EXISTS slow_insert;\n"
                               "DELIMITER //\n"
                               "CREATE TRIGGER slow_insert BEFORE INSERT ON djmnl FOR EACH ROW\n"
                               "BEGIN IF NEW.hzzyh IS NULL THEN DO SLEEP(8); END IF; END//\n"
                               "DELIMITER ;\n",
                               m_dbs->names().kvom));
        // Removes the trigger even if a check returns early; init() drops only the other test's
        // trigger.
        const auto dropTrigger = qScopeGuard([&] {
            TestServer::runSql("DROP TRIGGER IF EXISTS slow_insert;", m_dbs->names().kvom);
        });
        {
            auto killed = run();
            db::Connection& djml = killed->data.djml();
            db::ConnectionSettings s = djml.settings();
            // One second is far below the eight the trigger sleeps, so the client gives up while
            // the server is still working on the insert. The connection is opened again to take
            // the new timeout.
            s.readTimeoutSec = 1;
            djml.setSettings(s);
            djml.open();
            try {
                killed->records.add();
                QFAIL("the insert's reply was not lost");
            } catch (const db::DbError& e) {
                // Any other error would mean a refused insert, which is journaled differently and
                // would not test this case.
                QVERIFY2(e.isConnectionLost(), qPrintable(e.message()));
            }
            // The list remembers that the fate of this insert is unknown. The journal carries the
            // mark to the next run, where it is checked as lost.
            QVERIFY(killed->list().lostInsert().has_value());
            killed->type("hzzyh", "N8");
        }
        // The lost insert ends on the server and commits.
        QTRY_COMPARE_WITH_TIMEOUT(ask("select count(*) from djmnl"), QStringLiteral("3"), 60000);
        QVERIFY(TestServer::runSql("DROP TRIGGER IF EXISTS slow_insert;", m_dbs->names().kvom));
        auto r = run();
        const std::vector<JournalRecord> left = r->records.unsaved();
        QCOMPARE(left.size(), size_t(1));
        QVERIFY(left.front().lost.has_value());
        QVERIFY(r->records.restoreUnsaved().empty());
        // Ids above 12 are those not seeded. A restore that inserted again instead of finding the
        // late row would give a count of 2.
        QCOMPARE(ask("select concat_ws(',', count(*), max(hzzyh), max(zdys)) from djmnl where "
                     "id > 12"),
                 QStringLiteral("1,N8,王建国"));
        QCOMPARE(r->records.unsavedCount(), 0);
    }

    // A journal that stops taking writes is told once; editing and posting
    // go on, and nothing is counted as kept.
    void unwritableJournalToldOnce() {
        // The run starts before the limit is set, so the journal is opened normally and fails only
        // at a later write.
        auto r = run();
        rlimit old{};
        QCOMPARE(getrlimit(RLIMIT_FSIZE, &old), 0);
        const auto restore = qScopeGuard([&] { setrlimit(RLIMIT_FSIZE, &old); });
        rlimit none = old;
        // Only the soft limit is lowered. The hard limit stays as it was, so the process may raise
        // the soft one again.
        none.rlim_cur = 1;
        QCOMPARE(setrlimit(RLIMIT_FSIZE, &none), 0);
        typeThree(*r);
        // The limit holds for the whole process, so it is lifted before the checks, whose output
        // may itself go to a file. The guard covers an earlier return.
        setrlimit(RLIMIT_FSIZE, &old);
        // Three values were typed with no journal to take them, yet the user is told once.
        QCOMPARE(r->reported.size(), size_t(1));
        QVERIFY2(r->reported.front().contains(QStringLiteral("日志")),
                 qPrintable(r->reported.front()));
        QVERIFY(r->records.journalFailed());
        // The edit is still open in the list, but it must not be counted as kept when the journal
        // does not have it.
        QCOMPARE(r->records.unsavedCount(), 0);
        QCOMPARE(r->list().text("hzxm"), QStringLiteral("张三丰"));
        r->records.save();
        QCOMPARE(a1(), QStringLiteral("张三丰,41,膜性肾病"));
        // Saving after the failure reaches the server as usual and adds no second message.
        QCOMPARE(r->reported.size(), size_t(1));
    }
};

// Needs no display, only a QCoreApplication.
QTEST_GUILESS_MAIN(TestUnsaved)
#include "tst_unsaved.moc"
