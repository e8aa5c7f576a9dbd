#include <QTest>

#include "db/MainData.h"
#include "support/TestServer.h"

using namespace osvika;
using namespace osvika::db;
using test::TestServer;

class TestMainData : public QObject {
    Q_OBJECT
    std::unique_ptr<test::TestDatabases> m_dbs;

private slots:
    void initTestCase() {
        m_dbs = std::make_unique<test::TestDatabases>(QStringLiteral("md"));
        QVERIFY(m_dbs->ok());
    }

    void namedDataSets_data() {
        QTest::addColumn<QString>("name");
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
        MainData md(m_dbs->names());
        DataSet* ds = md.dataSet(name);
        QVERIFY(ds);
        if (!source.isEmpty()) QCOMPARE(md.dataSet(source), ds);
        QCOMPARE(ds->query().sql, sql);
        QCOMPARE(ds->keyField(), key);
        QCOMPARE(ds->localOrder(), order);
        QCOMPARE(md.isGuarded(*ds), guarded);
        QCOMPARE(bool(ds->beforeInsert()), guarded);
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
        md.cksm().open();
        md.cccnb().open();
        QCOMPARE(md.cccnb().recordCount(), 1);
        md.cksm().next();
        QCOMPARE(md.cccnb().recordCount(), 2);

        md.chlbg().open();
        QCOMPARE(md.chlbg().recordCount(), 2);                   // id 0 and NULL are no beds
        QCOMPARE(md.chlbg().text("byxm"), QStringLiteral("a"));  // ordered by mmyid on the client

        md.zdmicd10().open();
        md.zdmicd10().setValue("sfxz", true);
        md.zdmicd10().post();
        QCOMPARE(md.tx().scalar({QStringLiteral("select sfxz from zdmicd10"), {}}).toLongLong(), 0);

        md.ctsb().open();
        md.ctsb().append();
        QCOMPARE(md.ctsb().state(), DataSet::State::Browse);
    }

    void appStateDefaults() {
        AppState s;
        QVERIFY(!s.recordLocked);
        QVERIFY(!s.isAdministrator());
        s.userRights = QStringLiteral("gly");
        QVERIFY(s.isAdministrator());
    }
};

QTEST_GUILESS_MAIN(TestMainData)
#include "tst_maindata.moc"
