/*
 * Runs the main window's data sets, the text collation of the schema and the README's SQL upgrades
 * against a live test server. initTestCase creates one set of databases, held in m_dbs, that later
 * tests share, so a test that needs known rows clears them or rebuilds its own table first. The
 * README tests alter the schema more deeply and therefore create separate databases under their
 * own prefix. Tests of the data sets build a MainData from the database names, connect it, write
 * rows with plain SQL and compare what the lists show with what the server holds. Functions ending
 * in _data supply the rows for the test of the same name.
 */
#include <QFile>
#include <QTest>

#include "common/Gbk.h"
#include "db/DbError.h"
#include "db/MainData.h"
#include "db/Statement.h"
#include "support/TestServer.h"

using namespace osvika;
using namespace osvika::db;
using test::exec;
using test::TestServer;

namespace {
// Pairs that the case-insensitive latin1 collations take as equal: the GBK
// bytes of each pair differ only in what latin1 reads as letter case.
void addFoldedPairs() {
    // Two collations times four pairs give eight test rows. As an example, 王 is CD F5 in GBK and 眭
    // is ED F5; latin1 reads CD and ED as Í and í, so a case-insensitive comparison takes the two
    // characters as one.
    QTest::addColumn<QString>("collation");
    QTest::addColumn<QString>("wanted");
    QTest::addColumn<QString>("twin");
    const std::pair<const char*, const char*> pairs[] = {
        {"内", "溱"}, {"肾", "轹"}, {"王", "眭"}, {"a123", "A123"}};
    // The collation goes into the row name as well, because the same pair appears once under each
    // collation and the names would otherwise repeat.
    for (const char* collation : {"latin1_bin", "latin1_swedish_ci"}) {
        for (const auto& [wanted, twin] : pairs)
            QTest::addRow("%s: %s, not %s", collation, wanted, twin)
                << QString::fromLatin1(collation) << QString::fromUtf8(wanted)
                << QString::fromUtf8(twin);
    }
}

// A table `cmp` with an indexed text column `t` in `collation`.
void makeTable(Connection& c, const QString& collation) {
    // The table lives in the shared database and may remain from the previous data row with
    // another collation, so it is dropped before it is created anew.
    exec(c, QStringLiteral("drop table if exists cmp"));
    // The index name cmp_t matters: sameTextKeepsTheIndex looks for it in the query plan. The id
    // counts up from 1 in the order of insertion.
    exec(c, QStringLiteral("create table cmp (id int auto_increment primary key, t varchar(40), "
                           "key cmp_t (t)) engine=InnoDB default charset=latin1 collate=%1")
                .arg(collation));
}
}  // namespace

// Qt Test runs the private slots in the order of their declaration, and m_dbs lives through all of
// them. A change to a table's definition therefore outlasts the test that made it, unless that
// test or the next user of the table sets it back.
class TestMainData : public QObject {
    Q_OBJECT
    std::unique_ptr<test::TestDatabases> m_dbs;

private slots:
    // Qt Test calls this once before the first test; when a check fails here, the tests are not
    // run, so they may use m_dbs without testing it.
    void initTestCase() {
        m_dbs = std::make_unique<test::TestDatabases>(QStringLiteral("md"));
        QVERIFY(m_dbs->ok());
    }

    void namedDataSets_data() {
        QTest::addColumn<QString>("name");
        // A second name under which the same data set must be found; empty when the row checks no
        // second name.
        QTest::addColumn<QString>("source");
        QTest::addColumn<QString>("database");  // which connection: dolq, jb or kvom
        QTest::addColumn<QString>("sql");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("order");
        QTest::addColumn<bool>("guarded");
        QTest::newRow("cyhm") << "cyhm"
                              << "yhm"
                              << "dolq"
                              << "select * from yhm"
                              << "id"
                              << "" << false;
        QTest::newRow("dw") << "dw"
                            << ""
                            << "dolq"
                            << "select * from dw"
                            << "id"
                            << "" << false;
        QTest::newRow("sj") << "sj"
                            << ""
                            << "kvom"
                            << "select * from sj"
                            << ""
                            << "" << false;
        QTest::newRow("cksm") << "cksm"
                              << "ksm"
                              << "dolq"
                              << "select * from ksm"
                              << "id"
                              << "" << false;
        QTest::newRow("cccnb") << "cccnb"
                               << "ccnb"
                               << "kvom"
                               << "select * from ccnb"
                               << "id"
                               << "" << true;
        // ctsb and ctsa read the same table with the same statement, key and order, but they are
        // not interchangeable: submittedGuard shows that ctsb carries a write condition and ctsa
        // does not.
        QTest::newRow("ctsb") << "ctsb"
                              << "tsb"
                              << "kvom"
                              << "select * from djmnl"
                              << "id"
                              << "sssj" << true;
        QTest::newRow("ctsa") << "ctsa"
                              << "tsa"
                              << "kvom"
                              << "select * from djmnl"
                              << "id"
                              << "sssj" << true;
        QTest::newRow("zp") << "zp"
                            << "dzp"
                            << "kvom"
                            << "select * from grxp"
                            << "iid"
                            << "" << true;
        QTest::newRow("chlbg") << "chlbg"
                               << "hlbg"
                               << "jb"
                               << "select * from cwbh"
                               << ""
                               << "mmyid" << false;
        QTest::newRow("cblzd") << "cblzd"
                               << "blzd"
                               << "kvom"
                               << "select * from blzdm"
                               << "id"
                               << "id" << true;
        QTest::newRow("clczd") << "clczd"
                               << "lczd"
                               << "kvom"
                               << "select * from lczdm"
                               << "id"
                               << "id" << true;
        QTest::newRow("cshcz") << "cshcz"
                               << "shcz"
                               << "kvom"
                               << "select * from shcz"
                               << "id"
                               << "id" << true;
        // The statement is compared as a string, so the double space and the closing semicolon are
        // part of the expected value.
        QTest::newRow("zdmicd10") << "zdmicd10"
                                  << "Uzdmicd10"
                                  << "dolq"
                                  << "select * from  zdmicd10;"
                                  << "id"
                                  << "zdm" << true;
    }
    void namedDataSets() {
        QFETCH(QString, name);
        QFETCH(QString, source);
        QFETCH(QString, database);
        QFETCH(QString, sql);
        QFETCH(QString, key);
        QFETCH(QString, order);
        QFETCH(bool, guarded);
        // The wiring is compared before connectAll, which shows that names, statements, keys and
        // hooks are in place without a server. The connection comes in only for the open at the
        // end.
        MainData md(m_dbs->names());
        DataSet* ds = md.dataSet(name);
        QVERIFY(ds);
        // The pointers are compared, so both names must lead to one shared object and not to two
        // data sets that merely look alike.
        if (!source.isEmpty()) QCOMPARE(md.dataSet(source), ds);
        QCOMPARE(ds->query().sql, sql);
        QCOMPARE(ds->keyField(), key);
        QCOMPARE(ds->localOrder(), order);
        QCOMPARE(md.isGuarded(*ds), guarded);
        // A guarded data set must also have its beforeInsert hook set. What the hook achieves is
        // seen in linksOfTheMainWindow, where an append to ctsb has no effect.
        QCOMPARE(bool(ds->beforeInsert()), guarded);
        // Whatever is neither dolq nor jb counts as kvom here, so a mistyped database name in a
        // new row would be compared with djml().
        Connection* expected = database == u"dolq" ? &md.tx()
                               : database == u"jb" ? &md.jb()
                                                   : &md.djml();
        QCOMPARE(&ds->connection(), expected);
        // Every initial statement runs against the schema.
        md.connectAll(QStringLiteral("127.0.0.1"), TestServer::port(), TestServer::optionFile());
        ds->open();
        QVERIFY(ds->isActive());
    }

    void linksOfTheMainWindow() {
        QVERIFY(m_dbs->clear());
        // The bed rows are laid out so that a slip shows. The rows with id 0 and NULL have the
        // lowest mmyid, '01' and '02', and would lead the list if they were let through; id 3 is
        // inserted before id 1, so without the sort by mmyid the first row would be 'c' and not
        // 'a'.
        QVERIFY(TestServer::runSql(
            QStringLiteral(
                "insert into `%1`.ksm (ksmpy) values ('nk'), ('wk');"
                "insert into `%2`.ccnb (ksmpy, xml) values ('nk', 'a'), ('wk', 'b'), ('wk', 'c');"
                "insert into `%3`.cwbh (id, mc, byxm, mmyid) values (3, '3', 'c', '30'), (0, '0', "
                "'zero', '01'),"
                " (null, 'n', 'null', '02'), (1, '1', 'a', '10');"
                "insert into `%1`.zdmicd10 (zdm) values ('z');")
                .arg(m_dbs->names().dolq, m_dbs->names().kvom, m_dbs->names().jb)));
        MainData md(m_dbs->names());
        md.connectAll(QStringLiteral("127.0.0.1"), TestServer::port(), TestServer::optionFile());
        // The departments are opened first because the items depend on the current department:
        // 'nk' has one item. Moving on to 'wk' must bring its two items without another call on
        // cccnb.
        md.cksm().open();
        md.cccnb().open();
        QCOMPARE(md.cccnb().recordCount(), 1);
        md.cksm().next();
        QCOMPARE(md.cccnb().recordCount(), 2);

        md.chlbg().open();
        QCOMPARE(md.chlbg().recordCount(), 2);                   // id 0 and NULL are no beds
        QCOMPARE(md.chlbg().text("byxm"), QStringLiteral("a"));  // ordered by mmyid on the client

        // The tick is posted without an error and yet must not reach the table, where sfxz still
        // reads 0 afterwards.
        md.zdmicd10().open();
        md.zdmicd10().setValue("sfxz", true);
        md.zdmicd10().post();
        QCOMPARE(md.tx().scalar({QStringLiteral("select sfxz from zdmicd10"), {}}).toLongLong(), 0);

        // The append is stopped before a new row begins: the state stays Browse and no row is left
        // in editing that a later post could write.
        md.ctsb().open();
        md.ctsb().append();
        QCOMPARE(md.ctsb().state(), DataSet::State::Browse);
    }

    // The schema and the private server compare text as bytes.
    void schemaCollation() {
        Connection c(TestServer::settings(m_dbs->names().kvom));
        c.open();
        QCOMPARE(c.scalar({QStringLiteral("select @@collation_server"), {}}).toString(),
                 QStringLiteral("latin1_bin"));
        // One set of parameters serves the three queries below, since each of them contains the
        // same list of four names.
        const Params names{{"a", m_dbs->names().dolq},
                           {"b", m_dbs->names().jb},
                           {"c", m_dbs->names().kvom},
                           {"d", m_dbs->updateDatabase()}};
        const QString ours = QStringLiteral(" in (:a, :b, :c, :d)");
        QCOMPARE(c.scalar({"select count(*) from information_schema.schemata where schema_name" +
                               ours + " and default_collation_name = 'latin1_bin'",
                           names})
                     .toLongLong(),
                 4);
        // Columns that hold no text, such as numbers and dates, have a NULL collation in
        // information_schema and are left out by the last condition.
        const QString columns =
            "select count(*) from information_schema.columns where table_schema" + ours +
            " and collation_name is not null";
        // This lower bound gives the next check its meaning: if the names matched no database, the
        // count of deviating columns would be 0 as well and the test would pass on nothing.
        QVERIFY(c.scalar({columns, names}).toLongLong() > 50);  // every text column is seen
        QCOMPARE(c.scalar({columns + " and collation_name <> 'latin1_bin'", names}).toLongLong(),
                 0);
    }

    void sameTextComparesBytes_data() { addFoldedPairs(); }
    void sameTextComparesBytes() {
        QFETCH(QString, collation);
        QFETCH(QString, wanted);
        QFETCH(QString, twin);
        Connection c(TestServer::settings(m_dbs->names().kvom));
        c.open();
        makeTable(c, collation);
        // The repeated :v takes the values in turn, so the twin is stored first with id 1 and the
        // wanted text second. A comparison that folds them would find the twin too.
        exec(c, QStringLiteral("insert into cmp (t) values (:v), (:v)"), {twin, wanted});
        // The fault of the old collation: a plain equality finds both.
        const qint64 plain =
            c.scalar({QStringLiteral("select count(*) from cmp where t = :p"), {{"p", wanted}}})
                .toLongLong();
        // For latin1_swedish_ci the count has to be 2. If the server did not fold the pair, the
        // check of sameText below would prove nothing for that collation.
        QCOMPARE(plain, collation == u"latin1_bin" ? 1 : 2);
        Statement st(c, QStringLiteral("select t from cmp where ") +
                            sameText(QStringLiteral("t"), QStringLiteral("p")));
        st.execute({{"p", wanted}});
        // The raw bytes are decoded as GBK here, so the result is compared as characters. The list
        // must hold exactly one entry: a missing row fails the test just as an extra one does.
        QStringList found;
        while (st.fetch()) found << common::fromGbk(st.bytes(0));
        QCOMPARE(found, QStringList{wanted});
    }

    // The exact comparison still looks rows up through the column's index.
    void sameTextKeepsTheIndex_data() {
        QTest::addColumn<QString>("collation");
        QTest::newRow("schema") << "latin1_bin";
        QTest::newRow("existing database") << "latin1_swedish_ci";
    }
    void sameTextKeepsTheIndex() {
        QFETCH(QString, collation);
        Connection c(TestServer::settings(m_dbs->names().kvom));
        c.open();
        makeTable(c, collation);
        // seq_1_to_2000 is a virtual table of MariaDB's sequence engine. It yields 'v1' to
        // 'v2000', enough different values for a lookup through the index to be cheaper than
        // reading the whole table.
        exec(c, QStringLiteral("insert into cmp (t) select concat('v', seq) from seq_1_to_2000"));
        // Refreshes the index statistics after the bulk insert, so that the optimizer's choice
        // rests on the 2000 rows now present.
        exec(c, QStringLiteral("analyze table cmp"));
        Statement st(c, QStringLiteral("explain select * from cmp where ") +
                            sameText(QStringLiteral("t"), QStringLiteral("p")));
        st.execute({{"p", QStringLiteral("v77")}});
        QVERIFY(st.fetch());
        QStringList plan;
        // The columns of EXPLAIN are found by name, but their order in the list is the server's,
        // which gives type before key.
        for (int i = 0; i < int(st.fields().size()); ++i) {
            const QString name = st.fields()[size_t(i)].name;
            if (name == u"type" || name == u"key")
                plan << name + u'=' + QString::fromLatin1(st.bytes(i));
        }
        // The type ref stands for a lookup by equality in a non-unique index. A comparison that
        // wrapped the column in a conversion could not use cmp_t in this way and would show up as
        // a scan.
        QCOMPARE(plan, (QStringList{"type=ref", "key=cmp_t"}));
    }

    // The items follow their department byte for byte, also on tables left
    // in the old default collation; a department without code has no items.
    void itemsFollowTheirDepartmentExactly_data() { addFoldedPairs(); }
    void itemsFollowTheirDepartmentExactly() {
        QFETCH(QString, collation);
        QFETCH(QString, wanted);
        QFETCH(QString, twin);
        QVERIFY(m_dbs->clear());
        // Converting from latin1 to latin1 leaves the stored bytes alone and changes just the
        // collation by which they are compared.
        QVERIFY(TestServer::runSql(
            QStringLiteral("ALTER TABLE `%1`.ksm CONVERT TO CHARACTER SET latin1 COLLATE %3;"
                           "ALTER TABLE `%2`.ccnb CONVERT TO CHARACTER SET latin1 COLLATE %3;")
                .arg(m_dbs->names().dolq, m_dbs->names().kvom, collation)));
        MainData md(m_dbs->names());
        md.connectAll(QStringLiteral("127.0.0.1"), TestServer::port(), TestServer::optionFile());
        exec(md.tx(),
             QStringLiteral("insert into ksm (id, ksmpy) values (1, :v), (2, :v), (3, NULL)"),
             {wanted, twin});
        exec(md.djml(),
             QStringLiteral("insert into ccnb (ksmpy, xml) values (:v, 'mine'), (:v, 'twin'), "
                            "(NULL, 'none')"),
             {wanted, twin});
        // The order by id fixes the sequence of departments: wanted, twin, then the one without a
        // code. The steps with next() below rely on it.
        md.cksm().setSql(QStringLiteral("select * from ksm order by id"));
        md.cksm().open();
        md.cccnb().open();
        // Reads the list afresh at each call, so the same lambda shows the items after every move
        // of the department.
        const auto items = [&md] {
            QStringList out;
            for (int r = 0; r < md.cccnb().recordCount(); ++r)
                out << md.cccnb().value(r, md.cccnb().fieldIndex("xml")).toString();
            return out;
        };
        QCOMPARE(items(), QStringList{"mine"});
        md.cksm().next();
        QCOMPARE(items(), QStringList{"twin"});
        md.cksm().next();  // NULL code
        // The item 'none' has a NULL code like the department, but two NULLs are not equal in SQL
        // and must not be joined here.
        QCOMPARE(items(), QStringList{});
        // The tables belong to the shared databases, so they go back to the schema's collation for
        // the data rows and tests that follow.
        QVERIFY(TestServer::runSql(
            QStringLiteral(
                "ALTER TABLE `%1`.ksm CONVERT TO CHARACTER SET latin1 COLLATE latin1_bin;"
                "ALTER TABLE `%2`.ccnb CONVERT TO CHARACTER SET latin1 COLLATE "
                "latin1_bin;")
                .arg(m_dbs->names().dolq, m_dbs->names().kvom)));
    }

    // The README's migration turns a database of the old default collation
    // into the schema's, bytes unchanged.
    void readmeMigration() {
        test::TestDatabases old(QStringLiteral("mig"));
        QVERIFY(old.ok());
        // Only part of the set is put back to the old state: the default of one database and a
        // table in each of two. The README's statements must cope with such a mixture.
        QVERIFY(TestServer::runSql(
            QStringLiteral("ALTER DATABASE `mig_kvom` COLLATE latin1_swedish_ci;"
                           "ALTER TABLE `mig_kvom`.`djmnl` CONVERT TO CHARACTER SET latin1 COLLATE "
                           "latin1_swedish_ci;"
                           "ALTER TABLE `mig_dolq`.`yhm` CONVERT TO CHARACTER SET latin1 COLLATE "
                           "latin1_swedish_ci;")));
        Connection kv(TestServer::settings(old.names().kvom));
        kv.open();
        // The line break and the Chinese text in sm are there to prove that the migration keeps
        // the bytes; 眭五 is the folded twin of 王五.
        exec(kv, QStringLiteral("insert into djmnl (hzxm, sm) values ('王五', '一\r\n二'), "
                                "('眭五', NULL)"));
        const Query same{QStringLiteral("select count(*) from djmnl where hzxm = :p"),
                         {{"p", QStringLiteral("王五")}}};
        QCOMPARE(kv.scalar(same).toLongLong(), 2);  // folded before

        QFile readme(QStringLiteral(OSVIKA_SOURCE_DIR "/README.md"));
        QVERIFY(readme.open(QIODevice::ReadOnly));
        const QString text = QString::fromUtf8(readme.readAll());
        // The test runs the SQL that the README really shows. Both markers must exist, since
        // indexOf gives -1 for a missing one; the 6 added below is the length of the opening fence
        // with its sql tag.
        const qsizetype from = text.indexOf(QStringLiteral("<!-- migration -->"));
        const qsizetype to = text.indexOf(QStringLiteral("<!-- /migration -->"));
        QVERIFY(from > 0 && to > from);
        QString sql = text.mid(from, to - from);
        sql = sql.mid(sql.indexOf(QStringLiteral("```sql")) + 6);
        sql.truncate(sql.indexOf(QStringLiteral("```")));
        // The README names the real databases. The backquotes are part of the search text, so
        // `kvom` becomes `mig_kvom` while the same letters elsewhere stay as they are.
        for (const char* db : {"dolq", "jb", "kvom", "mervane"})
            sql.replace(QStringLiteral("`%1`").arg(QLatin1String(db)),
                        QStringLiteral("`mig_%1`").arg(QLatin1String(db)));
        QVERIFY(TestServer::runSql(sql));

        QCOMPARE(kv.scalar(same).toLongLong(), 1);
        QCOMPARE(
            kv.scalar({QStringLiteral("select sm from djmnl where hzxm = '王五'"), {}}).toString(),
            QStringLiteral("一\r\n二"));
        const QString ours =
            QStringLiteral(" in ('mig_dolq', 'mig_jb', 'mig_kvom', 'mig_mervane')");
        QCOMPARE(kv.scalar({"select count(*) from information_schema.columns where table_schema" +
                                ours + " and collation_name <> 'latin1_bin'",
                            {}})
                     .toLongLong(),
                 0);
        QCOMPARE(kv.scalar({"select count(*) from information_schema.schemata where schema_name" +
                                ours + " and default_collation_name = 'latin1_bin'",
                            {}})
                     .toLongLong(),
                 4);
    }

    // The README's upgrades for the insert tokens give a database made
    // before them the schema's column and unique key.
    void readmeInsertTokenUpgrade_data() {
        QTest::addColumn<QString>("table");
        QTest::addColumn<QString>("block");
        QTest::newRow("records") << QStringLiteral("djmnl") << QStringLiteral("insert token");
        QTest::newRow("attachments")
            << QStringLiteral("grxp") << QStringLiteral("attachment token");
    }
    void readmeInsertTokenUpgrade() {
        QFETCH(QString, table);
        QFETCH(QString, block);
        test::TestDatabases old(QStringLiteral("tok"));
        QVERIFY(old.ok());
        const QString ours =
            QStringLiteral("table_schema = 'tok_kvom' and table_name = '%1'").arg(table);
        Connection kv(TestServer::settings(old.names().kvom));
        kv.open();
        // Packs the column's definition into one string: char, 32, YES for nullable and latin1_bin
        // together read char32YESlatin1_bin. When the column does not exist there is no row, and
        // the value is NULL.
        const Query column{
            "select concat(data_type, character_maximum_length, is_nullable, "
            "collation_name) from information_schema.columns where " +
                ours + " and column_name = 'osvika_token'",
            {}};
        // Joins the index name with its non_unique flag. For djmnl this gives djmnl_token0, where
        // the 0 means unique; a second index on the column would appear after a comma.
        const Query unique{
            "select group_concat(index_name, non_unique) from "
            "information_schema.statistics where " +
                ours + " and column_name = 'osvika_token'",
            {}};
        const QVariant schemaColumn = kv.scalar(column);
        const QVariant schemaKey = kv.scalar(unique);
        QCOMPARE(schemaColumn.toString(), QStringLiteral("char32YESlatin1_bin"));
        QCOMPARE(schemaKey.toString(), table + QStringLiteral("_token0"));
        // Recreates a database from before the token by dropping key and column. The values read
        // above stay as the measure, so the README's upgrade and the schema cannot drift apart
        // unnoticed.
        QVERIFY(TestServer::runSql(
            QStringLiteral("ALTER TABLE `tok_kvom`.`%1` DROP KEY %1_token, DROP osvika_token;")
                .arg(table)));
        QVERIFY(kv.scalar(column).isNull());

        QFile readme(QStringLiteral(OSVIKA_SOURCE_DIR "/README.md"));
        QVERIFY(readme.open(QIODevice::ReadOnly));
        const QString text = QString::fromUtf8(readme.readAll());
        const qsizetype from = text.indexOf(QStringLiteral("<!-- %1 -->").arg(block));
        const qsizetype to = text.indexOf(QStringLiteral("<!-- /%1 -->").arg(block));
        QVERIFY(from > 0 && to > from);
        QString sql = text.mid(from, to - from);
        sql = sql.mid(sql.indexOf(QStringLiteral("```sql")) + 6);
        sql.truncate(sql.indexOf(QStringLiteral("```")));
        sql.replace(QStringLiteral("`kvom`"), QStringLiteral("`tok_kvom`"));
        QVERIFY(TestServer::runSql(sql));
        QCOMPARE(kv.scalar(column), schemaColumn);
        QCOMPARE(kv.scalar(unique), schemaKey);
    }

    // Updates and deletes of the record list carry the submitted guard; the
    // administrator's withdrawal lifts it for one write.
    void submittedGuard() {
        MainData md(m_dbs->names());
        QCOMPARE(md.ctsb().writeCondition(), MainData::kUnsubmitted);
        QVERIFY(md.ctsa().writeCondition().isEmpty());
        {
            // The lift lasts as long as this object: its constructor empties the condition and the
            // end of the block restores it. Widening the block would leave the list unguarded for
            // longer.
            const SubmittedGuardLift lift(md);
            QVERIFY(md.ctsb().writeCondition().isEmpty());
        }
        QCOMPARE(md.ctsb().writeCondition(), MainData::kUnsubmitted);
    }

    // An older list of another client cannot change or delete a record that
    // was submitted meanwhile; a NULL flag counts as not submitted.
    void olderListOfAnotherClient_data() {
        QTest::addColumn<QString>("meanwhile");  // what the other client does
        QTest::addColumn<QString>("write");      // update or delete
        QTest::addColumn<bool>("refused");
        QTest::addColumn<QString>("server");  // hzxm,sftj of the row afterwards
        QTest::addColumn<QString>("listed");  // the row as our list holds it after
        QTest::newRow("submitted: update refused")
            << "update djmnl set sftj = true, hzxm = '他改' where id = 1"
            << "update" << true << "他改,1"
            << "他改,1";
        QTest::newRow("submitted: delete refused") << "update djmnl set sftj = true where id = 1"
                                                   << "delete" << true << "原名,1"
                                                   << "原名,1";
        QTest::newRow("deleted: update refused, row leaves the list")
            << "delete from djmnl where id = 1"
            << "update" << true << "<no row>"
            << "<no row>";
        QTest::newRow("changed, not submitted: update goes through")
            << "update djmnl set jbzd = '他改' where id = 1"
            << "update" << false << "我改,0"
            << "我改,0";
        // The two statements are split at the semicolon and run one by one. The server then
        // reports NULL for the flag, whereas the list reads it through toBool as 0, hence the two
        // different expectations.
        QTest::newRow("NULL flag is no submission")
            << "alter table djmnl modify sftj tinyint(1) null; update djmnl set sftj = null"
            << "update" << false << "我改,NULL"
            << "我改,0";
    }
    void olderListOfAnotherClient() {
        QFETCH(QString, meanwhile);
        QFETCH(QString, write);
        QFETCH(bool, refused);
        QFETCH(QString, server);
        QFETCH(QString, listed);
        QVERIFY(m_dbs->clear());
        // The row with the NULL flag leaves the column nullable in the shared database. The
        // definition is restored here, after clear, so that every data row starts from the same
        // one.
        QVERIFY(TestServer::runSql(
            QStringLiteral("alter table djmnl modify sftj tinyint(1) not null default false"),
            m_dbs->names().kvom));
        {
            Connection kv(TestServer::settings(m_dbs->names().kvom));
            kv.open();
            exec(kv, QStringLiteral("insert into djmnl (id, hzxm, ksmpy) values (1, '原名', 'nk'), "
                                    "(2, '别人', 'nk')"));
        }
        MainData md(m_dbs->names());
        md.connectAll(QStringLiteral("127.0.0.1"), TestServer::port(), TestServer::optionFile());
        DataSet& list = md.ctsb();
        // The list has to be read before the other client writes; this is what makes it the older
        // list.
        list.open();
        QCOMPARE(list.recordCount(), 2);
        // The other client: its own connection, as a second program would have.
        MainData other(m_dbs->names());
        other.connectAll(QStringLiteral("127.0.0.1"), TestServer::port(), TestServer::optionFile());
        for (const QString& sql : meanwhile.split(QStringLiteral("; ")))
            other.djml().execute({sql, {}});
        bool wasRefused = false;
        try {
            if (write == u"delete") {
                list.remove();
            } else {
                list.setValue("hzxm", QStringLiteral("我改"));
                list.post();
            }
        } catch (const RowRefused& e) {
            wasRefused = true;
            QCOMPARE(e.message(), MainData::kSubmittedRefused);
        }
        QCOMPARE(wasRefused, refused);
        QVERIFY(!list.isEditing());
        // concat_ws skips NULL arguments, so without ifnull a NULL flag would vanish and the
        // result would be the name alone. A deleted record gives no row and an invalid value,
        // shown as <no row>.
        const QVariant row = md.djml().scalar(
            {QStringLiteral("select concat_ws(',', hzxm, ifnull(sftj, 'NULL')) from djmnl where "
                            "id = 1"),
             {}});
        QCOMPARE(row.isValid() ? row.toString() : QStringLiteral("<no row>"), server);
        QString mine = QStringLiteral("<no row>");
        // The record is looked up by its id, because after a refused write it may have left the
        // list. The second record must stay in either case, so the count is 1 or 2.
        for (int r = 0; r < list.recordCount(); ++r) {
            if (list.value(r, list.fieldIndex("id")).toInt() != 1) continue;
            mine = list.value(r, list.fieldIndex("hzxm")).toString() + u',' +
                   QString::number(list.value(r, list.fieldIndex("sftj")).toBool());
        }
        QCOMPARE(mine, listed);
        QCOMPARE(list.recordCount(), listed == u"<no row>" ? 1 : 2);
    }

    void appStateDefaults() {
        AppState s;
        QVERIFY(!s.isAdministrator());
        s.userRights = QStringLiteral("gly");
        QVERIFY(s.isAdministrator());
    }
};

// The guiless main creates a QCoreApplication, so the tests run without a display. The moc file is
// included below because the Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(TestMainData)
#include "tst_maindata.moc"
