#include <QFile>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <functional>
#include <thread>

#include "common/Error.h"
#include "common/Gbk.h"
#include "common/IniFile.h"
#include "common/UseIni.h"
#include "db/DbError.h"
#include "db/FieldValue.h"
#include "db/MainData.h"
#include "db/Statement.h"
#include "records/PatientQuery.h"
#include "records/RecordList.h"
#include "support/TestServer.h"

using namespace osvika;
using records::RecordList;
using test::exec;
using test::TestServer;

namespace {
// Stored with the rows and used as the session's deptCode; the views find the rows because the two
// match.
const QString kDept = QStringLiteral("肾病内科");

// Takes ISO text such as 2025-12-26T09:30:00. Text that does not parse gives an invalid QDateTime
// and no error, so a typo shows up only in the results.
QDateTime at(const char* text) {
    return QDateTime::fromString(QLatin1String(text), Qt::ISODate);
}

// The record list of a logged-in user of kDept, with the clock fixed at
// `now`, connected to the test server; no window anywhere.
struct Session {
    // Has to come before records, which is built on it and must be destroyed first.
    db::MainData data;
    RecordList records;
    // Connects and fills the state but opens no list and leaves the item unset; show() does that,
    // or the test sets the item itself. The clock is captured by value, so the lambda does not
    // depend on the caller's variable.
    Session(const db::DatabaseNames& names, const QString& rights, const QDateTime& now)
        : data(names), records(data, [now] { return now; }) {
        data.connectAll(QStringLiteral("127.0.0.1"), TestServer::port(), TestServer::optionFile());
        db::AppState& s = data.state();
        s.userName = QStringLiteral("王建国");
        s.userRights = rights;
        s.deptCode = kDept;
        s.deptName = QStringLiteral("肾内科");
    }
    // What the show step does to the data: department, item, default view,
    // dictionaries.
    void show(common::UseIni& ini) {
        // A failed QVERIFY returns from show() alone: the failure is recorded, but the calling
        // test goes on.
        QVERIFY(records.openDepartment());
        QVERIFY(records.openItems());
        // Comes after openItems(), because the choice is checked against the department's items,
        // and before defaultView(), because the view is limited to the chosen item.
        records.chooseItem(ini);
        records.open(records.defaultView(records.now()), true);
        records.openDictionaries();
    }
    // Leaves the current row alone when no number matches. The loop runs on after a match, so
    // among duplicates the last one wins.
    void moveTo(const QString& hzzyh) {
        db::DataSet& list = records.dataSet();
        for (int r = 0; r < list.recordCount(); ++r) {
            if (list.value(r, list.fieldIndex("hzzyh")).toString() == hzzyh) list.moveTo(r);
        }
    }
    // Keeps the list's own order, so comparing with an expected list checks the sorting as well.
    QStringList listed() {
        QStringList out;
        const db::DataSet& list = records.dataSet();
        for (int r = 0; r < list.recordCount(); ++r)
            out << list.value(r, list.fieldIndex("hzzyh")).toString();
        return out;
    }
};
}  // namespace

class TestRecords : public QObject {
    Q_OBJECT
    std::unique_ptr<test::TestDatabases> m_dbs;
    std::unique_ptr<db::Connection> m_kv;
    QTemporaryDir m_dir;
    // Path of the use.ini shared by session(), which lets the item choice read and write it, and
    // by the tests that prepare or inspect it.
    QString m_ini;

    std::unique_ptr<Session> session(const QString& rights = QStringLiteral("gly"),
                                     const QDateTime& now = at("2025-12-26T09:30:00")) {
        auto s = std::make_unique<Session>(m_dbs->names(), rights, now);
        common::UseIni ini(m_ini);
        s->show(ini);
        return s;
    }
    // B2 submitted and kept: the one record a print range takes.
    void submitB2() { exec(*m_kv, "update djmnl set sfsc = 0 where hzzyh = 'B2'"); }
    // The first column of the first row as text ("NULL" for NULL).
    QString ask(const QString& sql) { return test::firstValue(*m_kv, sql); }
    void reconnect() {
        m_kv = std::make_unique<db::Connection>(TestServer::settings(m_dbs->names().kvom));
        m_kv->open();
    }

private slots:
    void initTestCase() {
        m_dbs = std::make_unique<test::TestDatabases>(QStringLiteral("rec"));
        QVERIFY(m_dbs->ok());
        m_ini = m_dir.filePath(QStringLiteral("use.ini"));
        db::Connection tx(TestServer::settings(m_dbs->names().dolq));
        tx.open();
        // Department and user carry the same values as the Session state, and show() expects
        // openDepartment() to succeed with them. pickListText() relies on this being the one name
        // in yhm.
        exec(tx, "insert into ksm (ksmpy) values (:v)", {kDept});
        exec(tx, "insert into yhm (xm, gzrynb, ksmpy_1) values ('王建国', 'y', :v)", {kDept});
        reconnect();
        exec(*m_kv,
             "insert into ccnb (id, ksmpy, xml) values (100000, :v, '肾脏穿刺'), (100001, :v, "
             "'移植肾穿刺')",
             {kDept, kDept});
        // An item that exists but belongs to another department; rememberedItem() checks that it
        // is not accepted.
        exec(*m_kv, "insert into ccnb (id, ksmpy, xml) values (100002, 'OTHER', '别的')");
        db::Connection jb(TestServer::settings(m_dbs->names().jb));
        jb.open();
        // The one bed, and so the source of the values expected by the "patient from the bed" row.
        exec(jb,
             "insert into cwbh (id, mc, byxm, byxb, byln, ryzd, myid, mmyid, ksmpy) values "
             "(1, '01', '赵六', '男', 45, '肾病综合征', 'Z100', 'a1', :v)",
             {kDept});
    }
    void init() {
        // The previous session stored its item choice here; left in place, it would decide the
        // item of the next one.
        QFile::remove(m_ini);
        exec(*m_kv, "delete from djmnl");
        exec(*m_kv, "delete from grxp");
        // B2 is the submitted record, with both flags set; A1 and C3 are open. The commands and
        // the submitted rule are tested by moving between them.
        const QList<QVariantList> rows{
            {11, "A1", "张三", 40, "男", "IgA肾病", 0, 0, "2025-06-01 08:00:00"},
            {12, "B2", "李四", 50, "女", "狼疮", 1, 1, "2025-07-01 08:00:00"},
            {13, "C3", "王五", 60, "男", "", 0, 0, "2025-08-01 08:00:00"}};
        // Nine values from the row plus the department fill the ten markers; the item is written
        // into the statement itself.
        for (const QVariantList& r : rows) {
            exec(*m_kv,
                 "insert into djmnl (id, hzzyh, hzxm, hzln, xb, jbzd, sftj, sfsc, sssj, ksmpy, "
                 "ksmid) values (:v, :v, :v, :v, :v, :v, :v, :v, :v, :v, '100000')",
                 r + QVariantList{kDept});
        }
        // Here id is the id of the record the attachment belongs to: two for C3, one for A1. The
        // one for A1 shows whether a delete takes too much.
        exec(*m_kv,
             "insert into grxp (id, xrnb, bt) values (13, 'tp', 'a'), (13, 'bg', 'b'), (11, 'tp', "
             "'c')");
    }

    // What each command stores, read back from the server.
    void commands_data() {
        QTest::addColumn<QString>("current");
        QTest::addColumn<QString>("command");
        QTest::addColumn<QString>("checkSql");
        QTest::addColumn<QString>("expected");
        // concat_ws leaves NULLs out: a new record has no patient values.
        const QString newest =
            "select concat_ws(',', hzxm, hzzyh, hzln, xb, jbzd, sftj, sfsc, sfdc, ifnull(id_pr, "
            "'-'), zdys, ksmpy, ksmid, sssj, ssrq) from djmnl order by id desc limit 1";
        // With the patient values left out, the text starts at the flags: sftj, sfsc and sfdc are
        // 0 and id_pr is 0, not NULL, which would read "-". User, department, item and the fixed
        // clock follow.
        QTest::newRow("add") << "A1"
                             << "add" << newest
                             << "0,0,0,0,王建国,肾病内科,100000,"
                                "2025-12-26 09:30:00,2025-12-26 09:30:00";
        // Compared with a plain add, the patient's values are carried over, sfdc is 1 and id_pr
        // holds 11, the id of A1, which the new record repeats.
        QTest::newRow("re-add copies the patient")
            << "A1"
            << "re-add" << newest
            << "张三,A1,40,男,IgA肾病,0,0,1,11,王建国,肾病内科,100000,"
               "2025-12-26 09:30:00,2025-12-26 09:30:00";
        QTest::newRow("submit") << "C3"
                                << "submit"
                                << "select concat(sftj, sfsc) from djmnl where id = 13"
                                << "10";
        // B2 starts with both flags at 1, so "00" shows that withdrawing clears sfsc along with
        // sftj.
        QTest::newRow("withdraw") << "B2"
                                  << "withdraw"
                                  << "select concat(sftj, sfsc) from djmnl where id = 12"
                                  << "00";
        // Of three records two remain, none of C3's attachments is left, and the single one of A1
        // survives.
        QTest::newRow("remove takes the attachments")
            << "C3"
            << "remove"
            << "select concat((select count(*) from djmnl), ',', (select count(*) from grxp "
               "where id = 13), ',', (select count(*) from grxp))"
            << "2,0,1";
        // The bed's ryzd goes to tddx and its myid to hzidh, while the record keeps its own number
        // A1.
        QTest::newRow("patient from the bed")
            << "A1"
            << "bed"
            << "select concat_ws(',', hzxm, xb, hzln, tddx, hzidh, hzzyh) from djmnl where id = 11"
            << "赵六,男,45,肾病综合征,Z100,A1";
    }
    // A command name that matches no branch does nothing, so a new data row needs its own line
    // here.
    void commands() {
        QFETCH(QString, current);
        QFETCH(QString, command);
        QFETCH(QString, checkSql);
        QFETCH(QString, expected);
        auto s = session();
        s->moveTo(current);
        RecordList& r = s->records;
        const int before = r.dataSet().recordCount();
        if (command == "add") r.add();
        // The source is read from the current row before the new record is inserted and becomes
        // the current one.
        if (command == "re-add") r.reAdd(r.repeatSource());
        if (command == "submit") r.submit();
        if (command == "withdraw") r.withdrawSubmission();
        if (command == "remove") r.remove();
        if (command == "bed") r.takePatientFromBed();
        QCOMPARE(ask(checkSql), expected);
        QVERIFY(!r.dataSet().isEditing());
        QVERIFY(r.dataSet().beforeInsert() != nullptr);  // the insert guard is back
        if (command == "add" || command == "re-add") {
            QCOMPARE(r.dataSet().recordCount(), before + 1);
            // The new record must be the current row and already carry its id from the server, or
            // later edits would address the wrong record.
            QCOMPARE(r.dataSet().intValue("id"), ask("select max(id) from djmnl").toLongLong());
            QVERIFY(!r.isSubmitted());
        }
        if (command == "submit") QVERIFY(r.isSubmitted());
        if (command == "withdraw") QVERIFY(!r.isSubmitted());
    }

    // A new record takes the clock's time, milliseconds and all; the list
    // holds it as the column stores it, so that changing the time next is
    // saved without a conflict nobody caused, while a change by another
    // client meanwhile is still caught.
    void newRecordTimeChangedAndSaved_data() {
        QTest::addColumn<QString>("command");
        QTest::addColumn<bool>("changedMeanwhile");
        QTest::newRow("add") << "add" << false;
        QTest::newRow("re-add") << "re-add" << false;
        QTest::newRow("add, another client changed the time") << "add" << true;
        QTest::newRow("re-add, another client changed the time") << "re-add" << true;
    }
    void newRecordTimeChangedAndSaved() {
        QFETCH(QString, command);
        QFETCH(bool, changedMeanwhile);
        auto s = session("gly", at("2025-12-26T09:30:00.789"));
        s->moveTo("A1");
        RecordList& r = s->records;
        if (command == "add") r.add();
        if (command == "re-add") r.reAdd(r.repeatSource());
        db::DataSet& list = r.dataSet();
        const QVariant id = list.value(QStringLiteral("id"));
        const QString timeOf = QStringLiteral("select cast(sssj as char) from djmnl where id = %1")
                                   .arg(id.toLongLong());
        QCOMPARE(ask(timeOf), QStringLiteral("2025-12-26 09:30:00"));
        QCOMPARE(list.value(QStringLiteral("sssj")).toDateTime(), at("2025-12-26T09:30:00"));
        if (changedMeanwhile)
            exec(*m_kv, "update djmnl set sssj = '2026-01-05 10:00:00' where id = :v", {id});
        list.setValue(QStringLiteral("sssj"), QStringLiteral("2026-12-20"));
        if (changedMeanwhile) {
            QVERIFY_THROWS_EXCEPTION(db::WriteConflict, r.save());
            QCOMPARE(ask(timeOf), QStringLiteral("2026-01-05 10:00:00"));
            return;
        }
        r.save();
        QCOMPARE(ask(timeOf), QStringLiteral("2026-12-20 00:00:00"));
        QVERIFY(!list.isEditing());
        QCOMPARE(list.value(QStringLiteral("sssj")).toDateTime(), at("2026-12-20T00:00:00"));
    }

    // The read-only rule and what a re-add takes before the user is asked.
    void submittedRuleAndRepeatSource() {
        auto s = session();
        RecordList& r = s->records;
        s->moveTo("B2");
        QVERIFY(r.hasCurrent());
        QVERIFY(r.isSubmitted());
        // A snapshot of the current record: the name and id 12 are held in source, apart from the
        // list.
        const RecordList::RepeatSource source = r.repeatSource();
        QCOMPARE(source.patientName(), QStringLiteral("李四"));
        QCOMPARE(source.previousId.toInt(), 12);
        s->moveTo("A1");
        QVERIFY(!r.isSubmitted());
        // A condition no record meets gives an open but empty list, and false keeps it from being
        // remembered. Queries about the current record must then answer with false or nulls, not
        // fail.
        r.open(db::Query{"select * from djmnl where id < 0", {}}, false);
        QVERIFY(!r.hasCurrent());
        QVERIFY(!r.isSubmitted());
        const RecordList::RepeatSource none = r.repeatSource();
        QVERIFY(none.previousId.isNull());
        QVERIFY(none.copied.value("hzxm").isNull());
        // Save and submit on an empty list write nothing.
        r.save();
        r.submit();
        QCOMPARE(ask("select count(*) from djmnl"), QStringLiteral("3"));
    }

    // A submitted record refuses saves and submits from an older list; the
    // row is read again.
    void submittedMeanwhileIsRefused() {
        auto s = session();
        RecordList& r = s->records;
        s->moveTo("A1");
        // Another user submits and renames the record behind the list's back. The list still holds
        // sftj as 0, so the refusal cannot come from its own copy.
        exec(*m_kv, "update djmnl set sftj = true, hzxm = '他改' where id = 11");
        r.dataSet().setValue("hzxm", "我改");
        QVERIFY_THROWS_EXCEPTION(db::RowRefused, r.save());
        QCOMPARE(ask("select hzxm from djmnl where id = 11"), QStringLiteral("他改"));
        // The refused edit is dropped: the list shows the server's name and knows the record as
        // submitted.
        QCOMPARE(r.dataSet().text("hzxm"), QStringLiteral("他改"));
        QVERIFY(r.isSubmitted());
        // The refusal covers the attachments too; the one belonging to A1 has to be still there
        // afterwards.
        QVERIFY_THROWS_EXCEPTION(db::RowRefused, r.remove());
        QCOMPARE(ask("select count(*) from grxp where id = 11"), QStringLiteral("1"));
        // The administrator's withdrawal is the one write that passes.
        r.withdrawSubmission();
        QCOMPARE(ask("select concat(sftj, '') from djmnl where id = 11"), QStringLiteral("0"));
    }

    // Every command that posts a record asks before it would write over
    // another client's change of the same field; other fields merge.
    void commandsAskBeforeOverwriting_data() {
        QTest::addColumn<QString>("current");
        QTest::addColumn<QString>("command");
        QTest::addColumn<QString>("other");  // the other client's statement meanwhile
        QTest::addColumn<int>("answer");     // a db::DataSet::ConflictAnswer
        QTest::addColumn<int>("asked");
        QTest::addColumn<QString>("checkSql");
        QTest::addColumn<QString>("expected");
        QTest::addColumn<bool>("editing");  // the edit goes on
        using A = db::DataSet::ConflictAnswer;
        const QString a1 =
            "select concat_ws(',', hzxm, hzln, ifnull(sm, '-'), sftj, sfsc) from "
            "djmnl where id = 11";
        const QString name = "update djmnl set hzxm = '他改' where id = 11";
        QTest::newRow("save, keep mine")
            << "A1"
            << "save" << name << int(A::KeepMine) << 1 << a1 << "我改,40,-,0,0" << false;
        QTest::newRow("save, take theirs")
            << "A1"
            << "save" << name << int(A::TakeTheirs) << 1 << a1 << "他改,40,-,0,0" << false;
        QTest::newRow("save, cancel")
            << "A1"
            << "save" << name << int(A::Cancel) << 1 << a1 << "他改,40,-,0,0" << true;
        QTest::newRow("save, another field merges")
            << "A1"
            << "save"
            << "update djmnl set hzln = 41 where id = 11" << int(A::Cancel) << 0 << a1
            << "我改,41,-,0,0" << false;
        const QString remark = "update djmnl set sm = '他的备注' where id = 11";
        QTest::newRow("remark, keep mine")
            << "A1"
            << "remark" << remark << int(A::KeepMine) << 1 << a1 << "张三,40,我的备注,0,0" << false;
        QTest::newRow("remark, take theirs") << "A1"
                                             << "remark" << remark << int(A::TakeTheirs) << 1 << a1
                                             << "张三,40,他的备注,0,0" << false;
        QTest::newRow("patient from the bed, keep mine")
            << "A1"
            << "bed" << name << int(A::KeepMine) << 1 << a1 << "赵六,45,-,0,0" << false;
        QTest::newRow("submit merges with a new name")
            << "A1"
            << "submit" << name << int(A::Cancel) << 0 << a1 << "他改,40,-,1,0" << false;
        QTest::newRow("withdraw, withdrawn meanwhile")
            << "B2"
            << "withdraw"
            << "update djmnl set sftj = 0, sfsc = 0 where id = 12" << int(A::Cancel) << 0
            << "select concat(sftj, sfsc) from djmnl where id = 12"
            << "00" << false;
        QTest::newRow("withdraw, renamed meanwhile")
            << "B2"
            << "withdraw"
            << "update djmnl set hzxm = '他改' where id = 12" << int(A::Cancel) << 0
            << "select concat(sftj, sfsc, hzxm) from djmnl where id = 12"
            << "00他改" << false;
    }
    void commandsAskBeforeOverwriting() {
        QFETCH(QString, current);
        QFETCH(QString, command);
        QFETCH(QString, other);
        QFETCH(int, answer);
        QFETCH(int, asked);
        QFETCH(QString, checkSql);
        QFETCH(QString, expected);
        QFETCH(bool, editing);
        auto s = session();
        s->moveTo(current);
        RecordList& r = s->records;
        QStringList questions;
        r.dataSet().setConflictResolver([&](const db::WriteConflict& c) {
            for (const db::FieldConflict& f : c.fields())
                questions << f.field + u'=' + f.theirs.toString() + u'/' + f.mine.toString();
            return db::DataSet::ConflictAnswer(answer);
        });
        if (command == "save") r.dataSet().setValue("hzxm", "我改");
        exec(*m_kv, other);
        const auto run = [&] {
            if (command == "save") r.save();
            if (command == "remark") r.saveRemark(QStringLiteral("我的备注"));
            if (command == "bed") r.takePatientFromBed();
            if (command == "submit") r.submit();
            if (command == "withdraw") r.withdrawSubmission();
        };
        if (editing)
            QVERIFY_THROWS_EXCEPTION(common::Declined, run());
        else
            run();
        QCOMPARE(questions.size(), asked);
        if (asked > 0) QVERIFY(questions.front().contains(u'/'));
        QCOMPARE(ask(checkSql), expected);
        QCOMPARE(r.dataSet().isEditing(), editing);
    }

    // Moved from the window tests: adding with a value the server refuses
    // leaves the insert guard in place and stores nothing.
    void addKeepsTheGuardWhenThePostFails() {
        auto s = session();
        // Changed after the list is open, so the overlong code first reaches the server with the
        // insert.
        s->data.state().deptCode = QString(60, u'x');  // longer than ksmpy holds
        QVERIFY_THROWS_EXCEPTION(db::DbError, s->records.add());
        QVERIFY(s->records.dataSet().beforeInsert() != nullptr);
        QCOMPARE(ask("select count(*) from djmnl"), QStringLiteral("3"));
    }

    // Round trips to the server of each record command, counted by the
    // server itself on the list's session (every statement run or prepared,
    // text or prepared), after a first run of each has prepared its
    // statements: an add and a save are one, a delete (the record with its
    // attachments, in one transaction) three.
    void recordCommandsTakeFewRoundTrips() {
        auto s = session();
        db::Connection& conn = s->records.dataSet().connection();
        const db::Query count{
            QStringLiteral("select sum(variable_value) from information_schema.session_status "
                           "where variable_name in ('QUESTIONS', 'COM_STMT_PREPARE')"),
            {}};
        const auto counted = [&] { return conn.scalar(count).toLongLong(); };
        const qlonglong first = counted();
        const qlonglong itself = counted() - first;  // what one count costs
        const auto roundTrips = [&](const std::function<void()>& command) {
            const qlonglong before = counted();
            command();
            return counted() - before - itself;
        };
        db::DataSet& list = s->records.dataSet();
        const auto save = [&] {
            list.edit();
            list.setValue(QStringLiteral("sm"), QString::number(list.recordCount()) + u'x');
            s->records.save();
        };
        const auto add = [&] { s->records.add(); };
        const auto remove = [&] { s->records.remove(); };
        const qlonglong addFirst = roundTrips(add);
        const qlonglong added = roundTrips(add);
        const qlonglong saveFirst = roundTrips(save);
        const qlonglong saved = roundTrips(save);
        s->moveTo(QStringLiteral("C3"));
        const qlonglong removeFirst = roundTrips(remove);
        s->moveTo(QStringLiteral("A1"));
        const qlonglong removed = roundTrips(remove);
        qInfo(
            "round trips: add %lld (first %lld), save %lld (first %lld), delete %lld (first "
            "%lld); a count %lld",
            added, addFirst, saved, saveFirst, removed, removeFirst, itself);
        QCOMPARE(itself, 2);  // a query is prepared anew each time: only writes are kept
        QCOMPARE(added, 1);
        QVERIFY(addFirst <= 2);
        QCOMPARE(saved, 1);
        QCOMPARE(removed, 3);
        QCOMPARE(ask("select count(*) from djmnl where hzzyh in ('A1', 'C3')"),
                 QStringLiteral("0"));
        QCOMPARE(ask("select count(*) from grxp where id in (11, 13)"), QStringLiteral("0"));
    }

    // Moved from the window tests: deleting a record takes its pictures and
    // reports with it or, when the record cannot be deleted, leaves them all.
    void deleteIsAllOrNothing() {
        QVERIFY(TestServer::runSql(
            "create trigger keep_djmnl before delete on djmnl for each row "
            "signal sqlstate '45000' set message_text = 'record kept by trigger'",
            m_dbs->names().kvom));
        // The trigger stands before the delete is tried. Its signal makes the server refuse the
        // record itself, so attachments deleted in the same step have to come back.
        auto s = session();
        s->moveTo("C3");
        db::DataSet& list = s->records.dataSet();
        const int rows = list.recordCount();
        QString error;
        try {
            s->records.remove();
        } catch (const db::DbError& e) {
            error = e.message();
        }
        // Dropped before the comparisons, because a failing QCOMPARE leaves the function and the
        // trigger would then block deletes in later tests.
        QVERIFY(TestServer::runSql("drop trigger keep_djmnl", m_dbs->names().kvom));
        QCOMPARE(error, QStringLiteral("record kept by trigger"));
        const QString gone =
            "select concat((select count(*) from djmnl where id = 13), ',', "
            "(select count(*) from grxp where id = 13))";
        // One record and both attachments: nothing was taken.
        QCOMPARE(ask(gone), QStringLiteral("1,2"));
        QCOMPARE(list.recordCount(), rows);
        // C3 must still be the current row; the second remove() below relies on it and does not
        // move again.
        QCOMPARE(list.text("hzzyh"), QStringLiteral("C3"));
        // Without the trigger both go.
        s->records.remove();
        QCOMPARE(ask(gone), QStringLiteral("0,0"));
        QCOMPARE(list.recordCount(), rows - 1);
    }

    // Moved from the window tests: the reply to the record's delete is lost
    // (a read timeout shorter than a slow trigger stands in for a network
    // drop): the server rolls the whole delete back, attachments included,
    // and the next delete works.
    void deleteSurvivesALostReply() {
        QVERIFY(
            TestServer::runSql("create trigger slow_djmnl before delete on djmnl for each row "
                               "set @slept = sleep(3)",
                               m_dbs->names().kvom));
        auto s = session();
        db::Connection& djml = s->data.djml();
        db::ConnectionSettings settings = djml.settings();
        // One second is shorter than the trigger's three, so the client gives up while the server
        // is still deleting. The connection is closed and opened again around the change of
        // settings.
        settings.readTimeoutSec = 1;
        djml.close();
        djml.setSettings(settings);
        djml.open();
        s->moveTo("C3");
        db::DataSet& list = s->records.dataSet();
        const int rows = list.recordCount();
        int reported = 0;
        // Counts errors reported on the side. The lost connection should reach the caller as the
        // exception and not a second time through here.
        s->records.setErrorReporter([&reported](const std::exception_ptr&) { ++reported; });
        QString error;
        try {
            s->records.remove();
        } catch (const db::DbError& e) {
            error = e.message();
        }
        QVERIFY2(error.startsWith(db::DbError::connectionLostLine()), qPrintable(error));
        QCOMPARE(reported, 0);  // the list was read again without a second error
        // Four seconds outlast the three-second sleep; counting earlier could look at a delete
        // still in progress.
        QTest::qWait(4000);     // the server ends the statement and rolls back
        QVERIFY(TestServer::runSql("drop trigger slow_djmnl", m_dbs->names().kvom));
        const QString gone =
            "select concat((select count(*) from djmnl where id = 13), ',', "
            "(select count(*) from grxp where id = 13))";
        QCOMPARE(ask(gone), QStringLiteral("1,2"));
        QCOMPARE(list.recordCount(), rows);
        // The list was read again after the failure, so the test picks its record anew before
        // deleting.
        s->moveTo("C3");
        s->records.remove();
        QCOMPARE(ask(gone), QStringLiteral("0,0"));
        QCOMPARE(list.recordCount(), rows - 1);
    }

    // Another session holds the record's row, so the delete waits past the
    // lock wait timeout and the server rolls it back (attachments included):
    // the whole delete is run again. A lock let go after 1.5 s never reaches
    // the user; one held past every try is told, with record and
    // attachments still there, in the list and on the server.
    void deleteIsRunAgainAfterALockWait_data() {
        QTest::addColumn<int>("holdMs");
        QTest::newRow("released after 1.5 s") << 1500;
        QTest::newRow("held past every try") << 9000;
    }
    // The limit of 5000 merely tells the two data rows apart: 1500 counts as released, 9000 as
    // held.
    void deleteIsRunAgainAfterALockWait() {
        QFETCH(int, holdMs);
        const bool released = holdMs < 5000;
        auto s = session();
        db::Connection& djml = s->data.djml();
        db::ConnectionSettings settings = djml.settings();
        // With a wait of one second, a lock held for 1.5 s outlasts the first try and is gone
        // during a later one, whereas 9 s is meant to outlast them all.
        settings.lockWaitTimeoutSec = 1;
        djml.close();
        djml.setSettings(settings);
        djml.open();
        s->moveTo("C3");
        db::DataSet& list = s->records.dataSet();
        const int rows = list.recordCount();
        db::Connection holder(TestServer::settings(m_dbs->names().kvom));
        holder.open();
        holder.execute({QStringLiteral("start transaction"), {}});
        // An update inside an open transaction locks the row of C3 until the rollback, which also
        // discards the 'held' text.
        holder.execute({QStringLiteral("update djmnl set sm = 'held' where id = 13"), {}});
        // The thread uses holder by reference, so holder has to outlive it, and this function
        // leaves the connection alone while the thread runs.
        std::thread release([&holder, holdMs] {
            QThread::msleep(unsigned(holdMs));
            holder.execute({QStringLiteral("rollback"), {}});
        });
        unsigned code = 0;
        try {
            s->records.remove();
        } catch (const db::DbError& e) {
            code = e.code();
        }
        // Joined before the first comparison: a QCOMPARE that fails returns at once, and
        // destroying a thread that is still joinable ends the program.
        release.join();
        const QString gone =
            "select concat((select count(*) from djmnl where id = 13), ',', "
            "(select count(*) from grxp where id = 13))";
        if (released) {
            QCOMPARE(code, 0U);
            QCOMPARE(ask(gone), QStringLiteral("0,0"));
            QCOMPARE(list.recordCount(), rows - 1);
        } else {
            // 1205 is the server's error number for a lock wait timeout; the last try's error
            // reaches the caller unchanged.
            QCOMPARE(code, 1205U);
            QCOMPARE(ask(gone), QStringLiteral("1,2"));
            QCOMPARE(list.recordCount(), rows);
            QCOMPARE(list.value(QStringLiteral("hzzyh")).toString(), QStringLiteral("C3"));
        }
    }

    // Opening a view posts the pending edit first; the view is remembered
    // only when asked.
    void openPostsAndRemembers() {
        auto s = session();
        RecordList& r = s->records;
        const db::Query shown = s->records.rememberedView();
        QCOMPARE(shown.sql, r.dataSet().query().sql);
        s->moveTo("A1");
        r.dataSet().setValue("hzzyh", "A1-typed");
        r.open(r.allView(), false);
        QCOMPARE(ask("select hzzyh from djmnl where id = 11"), QStringLiteral("A1-typed"));
        QCOMPARE(s->records.rememberedView().params, shown.params);  // F12 leaves it
        r.open(r.fiveYearView(r.now()), true);
        QCOMPARE(s->records.rememberedView().params, r.dataSet().query().params);
        QVERIFY(s->records.rememberedView().params != shown.params);
    }

    // The same view opened again reads only what changed since (fewer rows
    // come from the server than the list holds) and leaves the list as a
    // full read does: the user's typed value posted first, another client's
    // update, delete and insert in, the user still on their record. Also
    // after a list that arrived while it was shown.
    void reopeningTheViewReadsWhatChanged_data() {
        QTest::addColumn<int>("records");
        QTest::newRow("read at once") << 30;
        QTest::newRow("streamed") << 1000;  // five first screens
    }
    void reopeningTheViewReadsWhatChanged() {
        QFETCH(int, records);
        exec(*m_kv,
             QStringLiteral(
                 "insert into djmnl (hzzyh, sssj, ksmpy, ksmid, xgsj) select concat('R', seq), "
                 "'2025-05-01' + interval seq minute, :v, '100000', now(6) - interval 1 day "
                 "from seq_1_to_%1")
                 .arg(records),
             {kDept});
        auto s = session();
        RecordList& r = s->records;
        db::DataSet& list = r.dataSet();
        QVERIFY(QTest::qWaitFor([&] { return !list.isStreaming(); }, 60000));
        s->moveTo("A1");
        list.setValue("jbzd", "typed");
        exec(*m_kv, "update djmnl set hzln = 41 where hzzyh = 'A1'");
        exec(*m_kv, "delete from djmnl where hzzyh = 'C3'");
        exec(*m_kv,
             "insert into djmnl (hzzyh, sssj, ksmpy, ksmid) values ('D4', '2025-09-01', :v, "
             "'100000')",
             {kDept});
        const auto rowsSent = [&list] {
            return list.connection()
                .scalar({"select variable_value from information_schema.session_status "
                         "where variable_name = 'ROWS_SENT'",
                         {}})
                .toLongLong();
        };
        const qlonglong before = rowsSent();
        r.open(r.rememberedView(), true);
        const qlonglong sent = rowsSent() - before - 1;  // less the count's own row
        QVERIFY2(sent < list.recordCount(), qPrintable(QString::number(sent)));
        QCOMPARE(list.text("hzzyh"), "A1");
        QCOMPARE(list.text("jbzd"), "typed");
        QCOMPARE(list.intValue("hzln"), 41);
        auto fresh = session();
        QVERIFY(QTest::qWaitFor([&] { return !fresh->records.dataSet().isStreaming(); }, 60000));
        QCOMPARE(s->listed(), fresh->listed());
        QCOMPARE(s->listed().size(), records + 3);
    }

    // A view switch while the server is down keeps the list open on the old
    // view (rows, current row, statement, remembered view); the next switch
    // after the restart works.
    void openWhileTheServerIsDownKeepsTheList() {
        auto s = session();
        RecordList& r = s->records;
        db::DataSet& list = r.dataSet();
        const QStringList before = s->listed();
        const db::Query shown = s->records.rememberedView();
        s->moveTo("A1");
        const int current = list.recNo();
        QVERIFY(current >= 0);
        QVERIFY(TestServer::stop());
        auto restart = qScopeGuard([] { TestServer::start(); });
        QVERIFY_THROWS_EXCEPTION(db::DbError, r.open(r.allView(), true));
        QVERIFY(list.isActive());
        QCOMPARE(s->listed(), before);
        QCOMPARE(list.recNo(), current);
        QCOMPARE(list.text("hzzyh"), "A1");
        QCOMPARE(list.query().params, shown.params);
        QCOMPARE(s->records.rememberedView().params, shown.params);
        QVERIFY(TestServer::start());
        restart.dismiss();
        r.open(r.allView(), true);
        QCOMPARE(list.query().params, r.allView().params);
        QCOMPARE(s->records.rememberedView().params, r.allView().params);
        QVERIFY(list.isActive());
        QVERIFY(s->listed().size() >= before.size());  // all records include the default view
    }

    // The views of the list for a moment, from Jan 1 of the year 360 or 1825
    // days ago.
    void views_data() {
        QTest::addColumn<QDateTime>("now");
        QTest::addColumn<QString>("view");
        QTest::addColumn<QStringList>("records");
        // 26 December is day 360 of 2025, so 360 days earlier is 31 December 2024 and the view
        // begins on 1 January 2024. R3, one second before that, stays out, and R6 belongs to
        // another item.
        QTest::newRow("26 Dec 2025: from 2024")
            << at("2025-12-26T10:00:00") << "default" << QStringList{"R4", "R5", "R7"};
        // One day later the same step lands on 1 January 2025, so the whole of 2024 drops out, R4
        // included.
        QTest::newRow("27 Dec 2025: from 2025")
            << at("2025-12-27T00:00:01") << "default" << QStringList{"R5", "R7"};
        // 1825 days before is 2 March 2020, so the view begins on 1 January 2020: R2 is in, R1 one
        // second too early. R7 lies after the given moment and is listed all the same, so the view
        // has no upper limit.
        QTest::newRow("1 Mar 2025, five years: from 2020")
            << at("2025-03-01T09:00:00") << "five" << QStringList{"R2", "R3", "R4", "R5", "R7"};
        QTest::newRow("all") << at("2025-03-01T09:00:00") << "all"
                             << QStringList{"R1", "R2", "R3", "R4", "R5", "R7"};
    }
    void views() {
        QFETCH(QDateTime, now);
        QFETCH(QString, view);
        QFETCH(QStringList, records);
        // Replaces the records from init(), whose dates would otherwise mix with the ones tested
        // here.
        exec(*m_kv, "delete from djmnl");
        const QList<QVariantList> rows{
            {"R1", "2019-12-31 23:59:59", "100000"}, {"R2", "2020-01-01 00:00:00", "100000"},
            {"R3", "2023-12-31 23:59:59", "100000"}, {"R4", "2024-01-01 00:00:00", "100000"},
            {"R5", "2025-01-01 00:00:00", "100000"}, {"R6", "2025-06-01 12:00:00", "100001"},
            {"R7", "2025-11-30 08:00:00", "100000"}};
        for (const QVariantList& r : rows)
            exec(*m_kv, "insert into djmnl (hzzyh, sssj, ksmid, ksmpy) values (:v, :v, :v, :v)",
                 r + QVariantList{kDept});
        // Already opens the default view for this moment, which is why "default" has no branch
        // below.
        auto s = session("gly", now);
        RecordList& r = s->records;
        if (view == "five") r.open(r.fiveYearView(r.now()), true);
        if (view == "all") r.open(r.allView(), true);
        QCOMPARE(s->listed(), records);
    }

    // The list's views come from the server in the list's own order, along
    // its index without a sort there; the first rows are shown while the
    // rest arrive, and the list they end with is the whole view in that
    // order, on the record the user was on.
    void viewsArriveInTheLocalOrder_data() {
        QTest::addColumn<QString>("view");
        QTest::newRow("all") << "all";
        QTest::newRow("default") << "default";
    }
    void viewsArriveInTheLocalOrder() {
        QFETCH(QString, view);
        const int count = 3000;
        exec(*m_kv, "set max_recursive_iterations = 100000");
        // Times out of the order the records were made in, many equal; a
        // tenth before the default view, some of another item.
        exec(*m_kv,
             "insert into djmnl (hzzyh, sssj, ksmpy, ksmid) "
             "with recursive n(i) as (select 1 union all select i + 1 from n where i < :v) "
             "select concat('S', i), timestamp'2025-01-01 00:00:00' + "
             "interval (i * 7919 % 2000) hour - interval if(i % 10 = 0, 400, 0) day, :v, "
             "if(i % 7 = 0, '100001', '100000') from n",
             {count, kDept});
        auto s = session();
        RecordList& r = s->records;
        db::DataSet& list = r.dataSet();
        const db::Query q = view == "all" ? r.allView() : r.defaultView(r.now());
        {
            db::Statement explain(*m_kv, QStringLiteral("explain ") + q.sql);
            explain.execute(q.params);
            QVERIFY(explain.fetch());
            const auto column = [&](const char* name) {
                const int c = db::findField(explain.fields(), QLatin1String(name));
                return c < 0 || explain.isNull(c) ? QString() : common::fromGbk(explain.bytes(c));
            };
            QCOMPARE(column("key"), QStringLiteral("djmnl_scope"));
            QVERIFY2(!column("Extra").contains(QStringLiteral("filesort")),
                     qPrintable(column("Extra")));
        }

        // The view the list shows would be read again as what changed since:
        // another one first.
        if (view == "default") r.open(r.allView(), true);
        // The user is on a record that comes late in the view.
        QVERIFY(QTest::qWaitFor([&] { return !list.isStreaming(); }, 60000));
        const QString late =
            ask("select hzzyh from djmnl where ksmid = '100000' order by sssj desc, id desc");
        s->moveTo(late);
        QCOMPARE(list.text("hzzyh"), late);
        r.open(q, true);
        QVERIFY(list.isStreaming());
        QVERIFY(list.recordCount() < count);
        QVERIFY(QTest::qWaitFor([&] { return !list.isStreaming(); }, 60000));
        QStringList wanted;
        db::Statement whole(*m_kv,
                            QStringLiteral("select hzzyh from djmnl where ksmid = '100000'") +
                                (view == "all" ? QString() : QStringLiteral(" and sssj >= :sssj")) +
                                QStringLiteral(" order by sssj, id"));
        whole.execute(q.params);
        while (whole.fetch()) wanted << common::fromGbk(whole.bytes(0));
        QVERIFY(wanted.size() > 2000);
        QCOMPARE(s->listed(), wanted);
        QCOMPARE(list.text("hzzyh"), late);
    }

    // The item of the run: the remembered one when it belongs to the user's
    // department and still exists, else the first; remembered again.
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
        // 100001 does exist in the user's department, but the stored department decides first, so
        // the choice falls back to the first item.
        QTest::newRow("remembered for another department") << "ccnbksm=外科\r\nccnbid=100001\r\n"
                                                           << "100000"
                                                           << "肾脏穿刺";
        QTest::newRow("remembered item gone") << "ccnbksm=肾病内科\r\nccnbid=100077\r\n"
                                              << "100000"
                                              << "肾脏穿刺";
        // The reverse case: the stored department fits, but item 100002 belongs to OTHER.
        QTest::newRow("item of another department") << "ccnbksm=肾病内科\r\nccnbid=100002\r\n"
                                                    << "100000"
                                                    << "肾脏穿刺";
    }
    void rememberedItem() {
        QFETCH(QString, ini);
        QFETCH(QString, itemId);
        QFETCH(QString, itemName);
        if (!ini.isEmpty()) {
            QFile f(m_ini);
            QVERIFY(f.open(QIODevice::WriteOnly));
            // The file is written in GBK with a stale name, so the expected item name has to come
            // from the items table. Leaving the block closes the file before session() reads it.
            f.write(common::toGbk(QStringLiteral("[ccnb]\r\n") + ini +
                                  QStringLiteral("ccnbxm=旧\r\n")));
        }
        auto s = session();
        QCOMPARE(s->data.state().itemId, itemId);
        QCOMPARE(s->data.state().itemName, itemName);
        // Read anew from disk; "-" would appear for a key that was not written back.
        const common::IniFile f(m_ini);
        QCOMPARE(f.readString("ccnb", "ccnbid", "-"), itemId);
        QCOMPARE(f.readString("ccnb", "ccnbksm", "-"), kDept);
        QCOMPARE(f.readString("ccnb", "ccnbxm", "-"), itemName);
    }

    // Moved from the window tests: the list's exact comparisons still look
    // records up by the scope index, on the schema and on a database left in
    // the old default collation.
    void listUsesTheScopeIndex_data() {
        QTest::addColumn<bool>("oldCollation");
        QTest::newRow("schema") << false;
        QTest::newRow("existing database") << true;
    }
    void listUsesTheScopeIndex() {
        QFETCH(bool, oldCollation);
        // Databases of its own, so that 5000 rows and a changed collation do not touch the other
        // tests.
        test::TestDatabases dbs(oldCollation ? QStringLiteral("recold")
                                             : QStringLiteral("recscope"));
        QVERIFY(dbs.ok());
        // Done before the rows are added, so they are stored under the old collation.
        if (oldCollation) QVERIFY(dbs.toOldCollation());
        QVERIFY(TestServer::runSql(
            QStringLiteral("insert into djmnl (hzzyh, sssj, ksmpy, ksmid) select seq, "
                           "'2025-01-01' + interval seq hour, concat('d', seq % 50), "
                           "concat('1000', seq % 3) from seq_1_to_5000; analyze table djmnl;"),
            dbs.names().kvom));
        Session s(dbs.names(), "gly", at("2025-12-26T10:00:00"));
        // The rows are spread over 50 departments and 3 items, so d7 with 10001 fits 34 of 5000
        // (7, 157, 307 and so on), few enough for an index to pay off. The state is set before the
        // views are built, since they take their parameters from it.
        s.data.state().deptCode = QStringLiteral("d7");
        s.data.state().itemId = QStringLiteral("10001");
        const RecordList& r = s.records;
        for (const db::Query& q : {r.defaultView(at("2025-12-26T10:00:00")), r.allView()}) {
            db::Statement st(s.data.djml(), QStringLiteral("explain ") + q.sql);
            st.execute(q.params);
            QVERIFY(st.fetch());
            // The column is looked up by name in the explain result, and -1 marks it as not found,
            // so its position does not matter.
            int key = -1;
            for (int i = 0; i < int(st.fields().size()); ++i) {
                if (st.fields()[size_t(i)].name == u"key") key = i;
            }
            QVERIFY(key >= 0);
            QCOMPARE(QString::fromLatin1(st.bytes(key)), QStringLiteral("djmnl_scope"));
        }
    }

    // Entries are ended, not separated, by a carriage return. pickEntries() therefore drops just
    // what follows the last one: "a\r\r" keeps its empty second entry, and an empty text has no
    // entries at all.
    void pickListText() {
        auto s = session();
        QCOMPARE(s->records.pickListText("yhm", "xm"), QStringLiteral("王建国\r"));
        QCOMPARE(records::pickEntries(QStringLiteral("a\rb\r")), (QStringList{"a", "b"}));
        QCOMPARE(records::pickEntries(QStringLiteral("a\r\r")), (QStringList{"a", ""}));
        QVERIFY(records::pickEntries({}).isEmpty());
        // An unknown name is no database failure.
        try {
            // Handlers are tried in order, so a DbError fails the test in the first one, and
            // another common::Error reaches the message check.
            s->records.pickListText("nosuch", "xm");
            QFAIL("no error");
        } catch (const db::DbError&) {
            QFAIL("a database error");
        } catch (const common::Error& e) {
            QCOMPARE(e.message(), QStringLiteral("nosuch: 数据源不存在"));
        }
    }

    // A temporary view of the list (the query's hits, a print range) puts
    // the list in its mode while it lasts and, when it ends, back on the
    // remembered view and the user's record: found by key, else the row at
    // its place. Each step tells the observer.
    void leases_data() {
        QTest::addColumn<QString>("how");
        QTest::addColumn<QStringList>("during");  // listed while the lease lasts
        QTest::addColumn<QString>("after");       // current record after it ended
        QTest::newRow("query with a hit") << "hit" << QStringList{"A1"} << "C3";
        QTest::newRow("query without a hit") << "miss" << QStringList{"A1", "B2", "C3"} << "C3";
        QTest::newRow("range") << "range" << QStringList{"B2"} << "C3";
        QTest::newRow("range, the record deleted meanwhile")
            << "range, deleted" << QStringList{"B2"} << "B2";
    }
    void leases() {
        QFETCH(QString, how);
        QFETCH(QStringList, during);
        QFETCH(QString, after);
        submitB2();
        auto s = session();
        RecordList& r = s->records;
        int told = 0;
        r.setObserver([&] { ++told; });
        s->moveTo("C3");
        QVERIFY(r.writable());
        const db::Query remembered = r.rememberedView();
        records::ViewLease lease;
        if (how.startsWith(u"range")) {
            lease = r.beginRange(QDate(2025, 6, 1), QDate(2025, 12, 26));
            QCOMPARE(r.mode(), records::ListMode::Range);
        } else {
            lease = r.beginQuery();
            QCOMPARE(r.mode(), records::ListMode::Querying);
            QVERIFY(!r.dataSet().isActive());
            records::PatientQuery q(r, lease);
            q.begin();
            QCOMPARE(q.byName(how == u"hit" ? QStringLiteral("张") : QStringLiteral("赵")),
                     how == u"hit");
            q.end();
            QCOMPARE(r.mode(), records::ListMode::Querying);  // until the holder ends it
        }
        QVERIFY(told > 0);
        QVERIFY(lease.active());
        QCOMPARE(s->listed(), during);
        QVERIFY(!r.writable());
        if (how.endsWith(u"deleted")) exec(*m_kv, "delete from djmnl where hzzyh = 'C3'");
        told = 0;
        lease.end();
        QVERIFY(!lease.active());
        QVERIFY(told > 0);
        QCOMPARE(r.mode(), records::ListMode::Editing);
        QCOMPARE(r.dataSet().text("hzzyh"), after);
        QCOMPARE(r.writable(), after != u"B2");
        QCOMPARE(r.rememberedView(), remembered);
        lease.end();  // a second end does nothing
        QCOMPARE(r.dataSet().text("hzzyh"), after);
    }

    // A lease whose view cannot be read back: ended by its holder it goes
    // on (the list keeps its rows, in its mode) and throws; dropped, it
    // reports the error and the list stays on its rows, editing again.
    void leaseWithAFailedRestore() {
        submitB2();
        auto s = session();
        RecordList& r = s->records;
        QList<QString> reported;
        r.setErrorReporter([&](const std::exception_ptr& e) {
            try {
                std::rethrow_exception(e);
            } catch (const db::DbError& error) {
                reported << error.message();
            }
        });
        s->moveTo("A1");
        auto lease = std::make_unique<records::ViewLease>(
            r.beginRange(QDate(2025, 6, 1), QDate(2025, 12, 26)));
        QVERIFY(TestServer::stop());
        auto restart = qScopeGuard([] { TestServer::start(); });
        QVERIFY_THROWS_EXCEPTION(db::DbError, lease->end());
        QVERIFY(lease->active());
        QCOMPARE(r.mode(), records::ListMode::Range);
        QCOMPARE(s->listed(), QStringList{"B2"});
        QVERIFY(reported.isEmpty());
        lease.reset();
        QCOMPARE(reported.size(), 1);
        QCOMPARE(r.mode(), records::ListMode::Editing);
        QCOMPARE(s->listed(), QStringList{"B2"});
        QVERIFY(TestServer::start());
        restart.dismiss();
        reconnect();
        // Nothing else may begin while a lease lasts.
        records::ViewLease query = r.beginQuery();
        QVERIFY_THROWS_EXCEPTION(common::Error,
                                 r.beginRange(QDate(2025, 6, 1), QDate(2025, 12, 26)));
        query.end();
        QCOMPARE(r.mode(), records::ListMode::Editing);
    }

    // writable(): editing, and the current record not submitted.
    void writableInEveryMode_data() {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<QString>("record");
        QTest::addColumn<bool>("writable");
        QTest::newRow("editing") << "editing"
                                 << "A1" << true;
        QTest::newRow("editing, submitted") << "editing"
                                            << "B2" << false;
        QTest::newRow("querying") << "querying"
                                  << "A1" << false;
        QTest::newRow("querying, submitted") << "querying"
                                             << "B2" << false;
        QTest::newRow("range, submitted") << "range"
                                          << "B2" << false;
    }
    void writableInEveryMode() {
        QFETCH(QString, mode);
        QFETCH(QString, record);
        QFETCH(bool, writable);
        submitB2();
        auto s = session();
        RecordList& r = s->records;
        records::ViewLease lease;
        if (mode == u"querying") {
            lease = r.beginQuery();
            lease.showRemembered();
        } else if (mode == u"range") {
            lease = r.beginRange(QDate(2025, 6, 1), QDate(2025, 12, 26));
        }
        s->moveTo(record);
        QCOMPARE(r.dataSet().text("hzzyh"), record);
        QCOMPARE(r.writable(), writable);
        QVERIFY(r.hasItems());
    }
};

// Runs with a QCoreApplication, so the record list is tested without a display or a window.
QTEST_GUILESS_MAIN(TestRecords)
#include "tst_records.moc"
