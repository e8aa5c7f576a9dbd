/*
 * Tests the code behind the settings page, meaning items, dictionaries and the ICD picker, on a
 * real database server without a window. init() refills the tables and the ini file, then a test
 * builds a Session, which opens the lists in the order the client needs and starts on item 100000.
 * The test calls Settings or IcdPicker and compares three places: the data sets in memory, the ini
 * file, and the tables read through a separate connection. That last reading matters because a
 * value held only in a data set would otherwise pass as stored.
 */
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include "common/UseIni.h"
#include "db/DbError.h"
#include "db/MainData.h"
#include "db/Statement.h"
#include "records/IcdPicker.h"
#include "records/RecordList.h"
#include "records/Settings.h"
#include "support/TestServer.h"

using namespace osvika;
using records::RecordList;
using records::Settings;
using test::exec;
using test::TestServer;

namespace {
const QString kDept = QStringLiteral("肾病内科");
// The clock is fixed because the default view depends on it. With this date the seeded record of
// 2025-12-20 falls outside the current year and the one of 2026-02-01 inside it.
const QDateTime kNow(QDate(2026, 3, 10), QTime(9, 30));

// A logged-in user of kDept after the show step, without any window.
struct Session {
    // Members are initialised in the order they are declared. records is built from data, and
    // settings from both, so this order must stay.
    db::MainData data;
    RecordList records;
    Settings settings;
    // User and department are written straight into the state in place of a login. That has to
    // happen before show(), whose open calls work for the department set here.
    explicit Session(const db::DatabaseNames& names)
        : data(names), records(data, [] { return kNow; }), settings(data, records) {
        data.connectAll(QStringLiteral("127.0.0.1"), TestServer::port(), TestServer::optionFile());
        db::AppState& s = data.state();
        s.userName = QStringLiteral("王建国");
        s.deptCode = kDept;
    }
    // Each step builds on the one before: the department, its items, the item remembered in the
    // ini, the records of that item, then its dictionaries. After init() the remembered item is
    // 100000, so the record list holds A1 alone.
    void show(common::UseIni& ini) {
        QVERIFY(records.openDepartment());
        QVERIFY(records.openItems());
        records.chooseItem(ini);
        records.open(records.defaultView(kNow), true);
        records.openDictionaries();
    }
    // Rows are read by index in the order the data set holds them, so a comparison with the result
    // checks the order as well as the content. A NULL comes out as an empty string and a boolean
    // as "true" or "false".
    static QStringList column(const db::DataSet& ds, const char* field) {
        QStringList out;
        for (int r = 0; r < ds.recordCount(); ++r)
            out << ds.value(r, ds.fieldIndex(QLatin1String(field))).toString();
        return out;
    }
};
}  // namespace

class TestSettings : public QObject {
    Q_OBJECT
    std::unique_ptr<test::TestDatabases> m_dbs;
    // Seeds and checks the tables beside the session's own connections. It lives as long as the
    // test object, so a test that stops the server has to replace it.
    std::unique_ptr<db::Connection> m_kv;
    QTemporaryDir m_dir;
    QString m_ini;

    // Call this after any extra rows are inserted, since the lists are read here. The UseIni lives
    // only for show(); a test that chooses an item opens its own on the same path.
    std::unique_ptr<Session> session() {
        auto s = std::make_unique<Session>(m_dbs->names());
        common::UseIni ini(m_ini);
        s->show(ini);
        return s;
    }
    // The result is text, so counts are compared with strings such as "2". Queries wrap a column
    // in ifnull where a NULL must be told from an empty string.
    QString ask(const QString& sql) { return test::firstValue(*m_kv, sql); }
    // Comparing the raw bytes shows that a refused choice wrote nothing at all to the file. A file
    // that cannot be opened reads as empty.
    QByteArray iniBytes() const {
        QFile f(m_ini);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

private slots:
    // Runs once, before the first init(), which needs the databases, the ini path and the open
    // connection set up here.
    void initTestCase() {
        m_dbs = std::make_unique<test::TestDatabases>(QStringLiteral("sett"));
        QVERIFY(m_dbs->ok());
        m_ini = m_dir.filePath(QStringLiteral("use.ini"));
        m_kv = std::make_unique<db::Connection>(TestServer::settings(m_dbs->names().kvom));
        m_kv->open();
    }
    // Qt Test runs this before each test function and again before each data row, so no test sees
    // the changes of another.
    void init() {
        QVERIFY(m_dbs->clear());
        QFile::remove(m_ini);
        db::Connection tx(TestServer::settings(m_dbs->names().dolq));
        tx.open();
        exec(tx, "insert into ksm (ksmpy) values (:v)", {kDept});
        // Ids are given by hand so the tests can name them. 100002 has no name, 100003 and 100004
        // share one, and 100005 repeats the name of 100001 in another department. The value list
        // holds one entry for each :d, so a new row with :d needs one more.
        exec(*m_kv,
             "insert into ccnb (id, ksmpy, xml) values (100000, :d, '肾脏穿刺'), (100001, :d, "
             "'肝穿刺'), (100002, :d, NULL), (100003, :d, '重名'), (100004, :d, '重名'), (100005, "
             "'其他科', '肝穿刺')",
             {kDept, kDept, kDept, kDept, kDept});
        // Item 100001: one record of last year, one of this year; the others one each.
        exec(*m_kv,
             "insert into djmnl (hzzyh, sssj, ksmpy, ksmid) values ('A1', '2026-01-05', :d, "
             "'100000'), ('B0', '2025-12-20', :d, '100001'), ('B1', '2026-02-01', :d, '100001'), "
             "('C1', '2026-02-02', :d, '100002'), ('D1', '2026-02-03', :d, '100004')",
             {kDept, kDept, kDept, kDept, kDept});
        exec(*m_kv,
             "insert into blzdm (ksmpy, ksmid, xml) values (:d, '100000', '肾病综合征'), (:d, "
             "'100001', '肝硬化')",
             {kDept, kDept});
        // Complications and the next dictionary are filled for 100001 alone. Changing from 100000
        // to 100001 must therefore take both lists from no row to one, which shows that they were
        // read again.
        exec(*m_kv, "insert into lczdm (ksmpy, ksmid, xml) values (:d, '100001', '腹水')", {kDept});
        exec(*m_kv, "insert into shcz (ksmpy, ksmid, xml) values (:d, '100001', '出血')", {kDept});
        // Makes show() start on item 100000. The file was removed above, so nothing chosen by an
        // earlier test is left in it.
        common::UseIni(m_ini).setRememberedItem(QStringLiteral("100000"), kDept,
                                                QStringLiteral("肾脏穿刺"));
    }

    void itemChoices() {
        auto s = session();
        s->settings.openDepartment();
        const auto choices = s->settings.openItemChoices();
        QStringList ids;
        // Joining id and name keeps the two items of one name apart and shows the unnamed one as
        // "100002=".
        for (const auto& c : choices) ids << c.id + u'=' + c.name;
        // Only the department's items, unnamed ones included.
        QCOMPARE(ids, (QStringList{"100000=肾脏穿刺", "100001=肝穿刺", "100002=", "100003=重名",
                                   "100004=重名"}));
        // The drop-down leaves the unnamed item out.
        QCOMPARE(s->settings.itemNames(), (QStringList{"肾脏穿刺", "肝穿刺", "重名", "重名"}));
    }

    // Where the id is empty, the expected lists are those of the starting item 100000: record A1
    // and its one pathology entry.
    void chooseItem_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("id");  // empty: nothing chosen
        QTest::addColumn<QStringList>("listed");
        QTest::addColumn<QStringList>("pathology");
        // Item 100001 also owns B0, dated 2025-12-20. With the clock at 2026-03-10 only B1 may be
        // listed.
        QTest::newRow("another item, its records of this year only")
            << "肝穿刺"
            << "100001" << QStringList{"B1"} << QStringList{"肝硬化"};
        // 100003 has no record and 100004 has D1, so D1 in the list proves which of the two was
        // taken.
        QTest::newRow("two items of one name: the last")
            << "重名"
            << "100004" << QStringList{"D1"} << QStringList{};
        // An empty text is a valid choice here, because item 100002 has a NULL name. It must not
        // be handled like an unknown name.
        QTest::newRow("an empty box chooses the unnamed item")
            << ""
            << "100002" << QStringList{"C1"} << QStringList{};
        QTest::newRow("unknown name") << "没有"
                                      << "" << QStringList{"A1"} << QStringList{"肾病综合征"};
        // The name must match exactly. A comparison that ignores trailing blanks, as many SQL
        // collations do, would wrongly choose 100001.
        QTest::newRow("a blank more is another name")
            << "肝穿刺 "
            << "" << QStringList{"A1"} << QStringList{"肾病综合征"};
    }
    // A name that is found must move the state, the ini, the record list, the dictionaries and the
    // remembered view together. A name that is not found must leave all of them as they were.
    void chooseItem() {
        QFETCH(QString, name);
        QFETCH(QString, id);
        QFETCH(QStringList, listed);
        QFETCH(QStringList, pathology);
        auto s = session();
        s->settings.openDepartment();
        const auto choices = s->settings.openItemChoices();
        // This is a copy, because state() returns the live object and a reference would show the
        // values after the choice.
        const db::AppState before = s->data.state();
        const db::Query rememberedBefore = s->records.rememberedView();
        const QByteArray iniBefore = iniBytes();
        common::UseIni ini(m_ini);
        QCOMPARE(s->settings.chooseItem(choices, name, ini, kNow), !id.isEmpty());
        const db::AppState& st = s->data.state();
        QCOMPARE(Session::column(s->data.ctsb(), "hzzyh"), listed);
        QCOMPARE(Session::column(s->data.cblzd(), "xml"), pathology);
        if (id.isEmpty()) {
            QCOMPARE(st.itemId, before.itemId);
            QCOMPARE(st.itemName, before.itemName);
            QVERIFY(s->records.rememberedView() == rememberedBefore);
            QCOMPARE(iniBytes(), iniBefore);
            return;
        }
        QCOMPARE(st.itemId, id);
        QCOMPARE(st.itemName, name);
        QCOMPARE(ini.rememberedItemId(), id);
        QCOMPARE(ini.rememberedItemDept(), kDept);
        QCOMPARE(ini.rememberedItemName(), name);
        // Only 100001 has rows in these two tables, so for the other items a count above 0 would
        // be left over from a wrong item.
        QCOMPARE(s->data.clczd().recordCount(), id == "100001" ? 1 : 0);
        QCOMPARE(s->data.cshcz().recordCount(), id == "100001" ? 1 : 0);
        // Print, export and the patient query restore the list from the
        // remembered view: the new item's records come back, not the old one's.
        QVERIFY(s->records.rememberedView() == s->data.ctsb().query());
        // This query has no condition and would list all five seeded records. The comparison at
        // the end can pass only if the remembered view brings back its own restriction.
        s->data.ctsb().setSql(QStringLiteral("select * from djmnl"));
        s->data.ctsb().open();
        s->data.ctsb().close();
        s->data.ctsb().setQuery(s->records.rememberedView());
        s->data.ctsb().open();
        QCOMPARE(Session::column(s->data.ctsb(), "hzzyh"), listed);
    }

    // A list that cannot be read leaves the run on the old item.
    void chooseItemWhileTheServerIsDown() {
        auto s = session();
        s->settings.openDepartment();
        const auto choices = s->settings.openItemChoices();
        // Taken before the server stops, to show later that the ini was not changed ahead of a
        // read that then failed.
        const QByteArray iniBefore = iniBytes();
        QVERIFY(TestServer::stop());
        // The exception is noted in a flag and checked later, because a check that fails at this
        // point would leave the function with the server still down.
        bool threw = false;
        try {
            common::UseIni ini(m_ini);
            s->settings.chooseItem(choices, QStringLiteral("肝穿刺"), ini, kNow);
        } catch (const db::DbError&) {
            threw = true;
        }
        // The server comes back before the results are checked, since a failing check returns at
        // once and the next init() needs a running server.
        QVERIFY(TestServer::start());
        QVERIFY(threw);
        QCOMPARE(s->data.state().itemId, QStringLiteral("100000"));
        QCOMPARE(s->data.state().itemName, QStringLiteral("肾脏穿刺"));
        QCOMPARE(iniBytes(), iniBefore);
        // Read from the data set in memory: the failed choice must not have emptied the old item's
        // list.
        QCOMPARE(Session::column(s->data.ctsb(), "hzzyh"), QStringList{"A1"});
        // The old connection went down with the stopped server. The tests that follow use m_kv
        // again, so it is replaced here.
        m_kv = std::make_unique<db::Connection>(TestServer::settings(m_dbs->names().kvom));
        m_kv->open();
    }

    // A new row is stored at once, unnamed, in the department and item;
    // the grid's own inserts stay refused afterwards.
    void addRows() {
        auto s = session();
        db::DataSet& blzd = s->data.cblzd();
        // Item 100000 starts with one pathology row, so the list grows to two. The new row becomes
        // the current one and its id is known already, which the query below relies on.
        s->settings.addDictionaryRow(blzd);
        QCOMPARE(blzd.recordCount(), 2);
        QVERIFY(!blzd.isEditing());
        const QString id = blzd.text("id");
        QVERIFY(!id.isEmpty());
        // concat_ws leaves out NULL arguments, so without ifnull the two empty columns would
        // vanish from the text instead of showing as NULL.
        QCOMPARE(ask("select concat_ws('|', ksmpy, ksmid, ifnull(xml, 'NULL'), ifnull(xmpy, "
                     "'NULL')) from blzdm where id = " +
                     id),
                 kDept + "|100000|NULL|NULL");
        blzd.append();
        QVERIFY(!blzd.isEditing());
        QCOMPARE(blzd.recordCount(), 2);

        s->settings.openDepartment();
        // The seed has one unnamed item, 100002, so a second one must be the new item. The list
        // goes from five rows to six, and the id must lie above 100005, the highest one seeded.
        s->settings.addItem();
        QCOMPARE(ask("select count(*) from ccnb where ksmpy = '" + kDept + "' and xml is null"),
                 "2");
        QCOMPARE(s->data.cccnb().recordCount(), 6);
        QVERIFY(s->data.cccnb().text("id").toInt() > 100005);
    }

    void saveWithInitials_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("initials");  // NULL: none
        QTest::newRow("Chinese") << "肾病综合征"
                                 << "SBZHZ";
        // Letters become capitals, digits stay, and each Chinese character gives one letter: IgA,
        // 肾病, 2, 期 turn into IGA, SB, 2, Q.
        QTest::newRow("letters, digits and Chinese") << "IgA肾病2期"
                                                     << "IGASB2Q";
        // An empty name must store NULL as its initials, not an empty string.
        QTest::newRow("unnamed") << ""
                                 << "NULL";
        QTest::newRow("200 letters fit") << QString(200, u'a') << QString(200, u'A');
    }
    // Every row's initials are computed again, also of a row not edited and
    // of one whose stored initials are wrong; an edit pending is saved first.
    void saveWithInitials() {
        QFETCH(QString, name);
        QFETCH(QString, initials);
        // Both rows go in before session() opens the dictionaries. This one is never edited, so
        // its OLD can only be replaced by the new computation over the whole list.
        exec(*m_kv, "insert into lczdm (ksmpy, ksmid, xml, xmpy) values (:d, '100000', :n, 'OLD')",
             {kDept, name});
        exec(*m_kv,
             "insert into lczdm (ksmpy, ksmid, xml, xmpy) values (:d, '100000', '腹水', 'WRONG')",
             {kDept});
        auto s = session();
        db::DataSet& lczd = s->data.clczd();
        QCOMPARE(lczd.recordCount(), 2);
        lczd.moveTo(1);
        // The edit is left pending on purpose. It has to be posted before the initials are
        // computed, or they would be those of the former name instead of LCSY.
        lczd.setValue("xml", QStringLiteral("狼疮肾炎"));
        s->settings.saveWithInitials(lczd);
        QVERIFY(!lczd.isEditing());
        // The lowest id is the row inserted first, the one with the name under test.
        QCOMPARE(ask("select ifnull(xmpy, 'NULL') from lczdm where ksmid = '100000' order by id "
                     "limit 1"),
                 initials);
        QCOMPARE(ask("select count(*) from lczdm where xml = '狼疮肾炎' and xmpy = 'LCSY'"), "1");
        // Another item's list is not touched.
        QCOMPARE(ask("select ifnull(xmpy, 'NULL') from lczdm where ksmid = '100001'"), "NULL");
    }

    // Complications and items save the current row only.
    void saveCurrent() {
        auto s = session();
        // The items are open already, because show() read them for the choice of the item.
        db::DataSet& items = s->data.cccnb();
        items.moveTo(1);
        items.setValue("xml", QStringLiteral("肝脏穿刺"));
        Settings::saveCurrent(items);
        QVERIFY(!items.isEditing());
        QCOMPARE(ask("select xml from ccnb where id = 100001"), "肝脏穿刺");
    }

    void removeItem_data() {
        QTest::addColumn<QString>("id");
        QTest::addColumn<bool>("removed");
        // 100001 has the records B0 and B1, while 100003 has none.
        QTest::newRow("with registrations") << "100001" << false;
        QTest::newRow("without") << "100003" << true;
    }
    // An item with registrations stays: they would drop out of every list.
    void removeItem() {
        QFETCH(QString, id);
        QFETCH(bool, removed);
        auto s = session();
        db::DataSet& items = s->data.cccnb();
        for (int r = 0; r < items.recordCount(); ++r) {
            if (items.value(r, items.fieldIndex("id")).toString() == id) items.moveTo(r);
        }
        // Confirms that the loop found the row, since removeItem() acts on the current one.
        QCOMPARE(items.text("id"), id);
        QCOMPARE(s->settings.removeItem(), removed);
        QCOMPARE(ask("select count(*) from ccnb where id = " + id), removed ? "0" : "1");
        QCOMPARE(items.recordCount(), removed ? 4 : 5);
        // The five registrations must remain whether the item was removed or not.
        QCOMPARE(ask("select count(*) from djmnl"), "5");
        // The guard of the delete is gone again: a rename still writes.
        items.first();
        // The first row is item 100000 in both cases, as neither case deletes it.
        items.setValue("xml", QStringLiteral("改名"));
        items.post();
        QCOMPARE(ask("select xml from ccnb where id = 100000"), "改名");
    }

    void removeDictionaryRow() {
        auto s = session();
        db::DataSet& blzd = s->data.cblzd();
        // The list holds the single row of item 100000 and ends up empty. The one row left in the
        // table belongs to item 100001.
        s->settings.removeDictionaryRow(blzd);
        QVERIFY(blzd.isEmpty());
        QCOMPARE(ask("select count(*) from blzdm where ksmid = '100000'"), "0");
        QCOMPARE(ask("select count(*) from blzdm"), "1");
    }

    void nonEmptyValues() {
        auto s = session();
        s->settings.openDepartment();
        s->settings.openItemChoices();
        // Five items give four values: the unnamed one is left out, while the repeated name is
        // kept twice.
        QCOMPARE(Settings::nonEmptyValues(s->data.cccnb(), "xml"),
                 (QStringList{"肾脏穿刺", "肝穿刺", "重名", "重名"}));
        QCOMPARE(s->data.cccnb().recNo(), 4);
    }

    // The picker's appends carry the department, item, name, code and
    // initials; ticks stay on the client.
    void pickerAppendsAndTicks() {
        db::Connection tx(TestServer::settings(m_dbs->names().dolq));
        tx.open();
        exec(tx,
             "insert into zdmicd10 (zdm, zdmbm, zdmpy) values ('乙肝', 'B18', 'YG'), ('肝炎', "
             "'K75', 'GY'), ('甲肝', 'B15', 'JG'), ('无词头', 'X00', NULL)");
        auto s = session();
        records::IcdPicker picker(s->data, s->data.clczd());
        picker.showAll();
        QCOMPARE(picker.source().recordCount(), 4);
        // The blanks around the letter are dropped, and G may stand anywhere in the initials: YG,
        // GY and JG match, NULL does not. The expected order 肝, 甲, 乙 is that of the GBK codes; by
        // Unicode 乙 would come first.
        picker.search(QStringLiteral(" G "));
        // In the order of the names' bytes, as the dictionary is kept.
        QCOMPARE(Session::column(picker.source(), "zdm"), (QStringList{"肝炎", "甲肝", "乙肝"}));
        picker.setAllTicks(true);
        // Only the rows found by the search were ticked, so three are added and the entry without
        // initials stays out.
        QCOMPARE(picker.addTicked(), 3);
        QCOMPARE(Session::column(s->data.clczd(), "xml"), (QStringList{"肝炎", "甲肝", "乙肝"}));
        // Ordering by id shows the order in which the rows were appended. The dictionary's code
        // lands in xms and its initials in xmpy.
        QCOMPARE(ask("select group_concat(concat_ws('|', ksmpy, ksmid, xml, xms, xmpy) order by "
                     "id) from lczdm where ksmid = '100000'"),
                 QString("%1|100000|肝炎|K75|GY,%1|100000|甲肝|B15|JG,%1|100000|乙肝|B18|YG")
                     .arg(kDept));
        QCOMPARE(test::firstValue(tx, "select count(*) from zdmicd10 where sfxz"), "0");
    }

    // Ticking or clearing all reaches every listed row, whatever the posts
    // of the walk do to the rows: rows of one name (each post re-places its
    // row among them), or every cleared row leaving the view of the ticked.
    void pickerTicksEveryRow_data() {
        QTest::addColumn<bool>("clearTicked");  // tick all, keep the ticked, clear them
        QTest::newRow("repeated names") << false;
        QTest::newRow("cleared rows leave the view") << true;
    }
    void pickerTicksEveryRow() {
        QFETCH(bool, clearTicked);
        db::Connection tx(TestServer::settings(m_dbs->names().dolq));
        tx.open();
        // The names alternate on purpose, so the sorted list differs from the order of insertion
        // and rows of one name lie side by side.
        exec(tx,
             "insert into zdmicd10 (zdm, zdmbm, zdmpy) values ('肾炎', 'N05', 'SY'), ('肾病', "
             "'N04', 'SB'), ('肾炎', 'N05.1', 'SY'), ('肾病', 'N04.1', 'SB'), ('肾炎', 'N05.2', "
             "'SY')");
        auto s = session();
        records::IcdPicker picker(s->data, s->data.clczd());
        picker.showAll();
        db::DataSet& source = picker.source();
        picker.setAllTicks(true);
        QVERIFY(source.eof());
        const QStringList names{"肾病", "肾病", "肾炎", "肾炎", "肾炎"};
        if (!clearTicked) {
            QCOMPARE(picker.addTicked(), 5);
            QCOMPARE(Session::column(s->data.clczd(), "xml"), names);
            QCOMPARE(ask("select count(*) from lczdm where ksmid = '100000'"), "5");
            return;
        }
        // With this filter a row leaves the view as soon as its cleared tick is posted. A walk
        // that still stepped on after each post would clear the first, third and fifth row and
        // leave two ticked.
        source.setFilter(records::IcdPicker::kTickedFilter);
        source.setFiltered(true);
        QCOMPARE(source.recordCount(), 5);
        picker.setAllTicks(false);
        QVERIFY(source.isEmpty());
        // Without the filter the five rows must be back in their usual order, each with its tick
        // cleared.
        source.setFiltered(false);
        QCOMPARE(Session::column(source, "zdm"), names);
        QCOMPARE(Session::column(source, "sfxz"), QStringList(5, "false"));
    }
};

// Runs the tests under a QCoreApplication, so no display is needed. The moc include below is
// required because the Q_OBJECT class is defined in a .cpp file.
QTEST_GUILESS_MAIN(TestSettings)
#include "tst_settings.moc"
