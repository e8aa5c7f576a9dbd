/*
 * Runs the demo data generator against the private test server and checks the result with SQL and
 * through the program's own data sets. Each test creates databases under its own prefix, fills
 * them with one call of the generator and only then opens the connection it reads with. The first
 * test looks at amounts, text and attachments, the second at the links between tables when ids are
 * not consecutive.
 */
#include <QGuiApplication>
#include <QImage>
#include <QTest>

#include "db/DataSet.h"
#include "db/MainData.h"
#include "support/TestServer.h"
#include "tools/demodata/DemoData.h"

using namespace osvika;
using test::TestServer;

class TestDemoData : public QObject {
    Q_OBJECT
private slots:
    void fillsAWorkingDepartment() {
        // Declared before the connections, so it is destroyed after them and drops the databases
        // last.
        test::TestDatabases dbs(QStringLiteral("demo"));
        QVERIFY(dbs.ok());
        tools::DemoOptions o;
        o.names = dbs.names();
        o.port = TestServer::port();
        o.optionFile = TestServer::optionFile();
        o.records = 900;
        o.attachments = 6;
        tools::generateDemoData(o, [](const QString&) {});

        db::MainData md(dbs.names());
        md.connectAll(QStringLiteral("127.0.0.1"), TestServer::port(), TestServer::optionFile());
        auto count = [&md](db::Connection& c, const char* sql) {
            return c.scalar({QString::fromUtf8(sql), {}}).toLongLong();
        };
        QCOMPARE(count(md.djml(), "select bb_kvom from sj"), 1600);
        QCOMPARE(count(md.djml(), "select count(*) from djmnl"), 900);
        // This check and the next want both kinds of record, so neither state of sftj is missing
        // from the demo.
        QVERIFY(count(md.djml(), "select count(*) from djmnl where sftj") > 0);
        QVERIFY(count(md.djml(), "select count(*) from djmnl where not sftj") > 0);
        // The records must spread over more than 700 days, close to two years, not crowd around
        // one date.
        QVERIFY(count(md.djml(), "select datediff(max(sssj), min(sssj)) from djmnl") > 700);
        QCOMPARE(count(md.djml(), "select count(*) from ccnb"), 3);
        QVERIFY(count(md.tx(), "select count(*) from yhm where qx = 'gly' and gzrynb = 'y'") >= 1);
        QVERIFY(count(md.tx(), "select count(*) from yhm where gzrynb <> 'y'") >= 1);
        QVERIFY(
            count(md.tx(),
                  "select count(*) from zdmicd10 where zdmbm is not null and zdmpy is not null") >=
            200);
        // A bare id as condition counts the rows whose id is not 0.
        QVERIFY(count(md.jb(), "select count(*) from cwbh where id") >= 20);

        // Text reads back as written, through the client's own conversion.
        md.cksm().setSql(QStringLiteral("select * from ksm where ksmpy = :d"));
        md.cksm().setParam(QStringLiteral("d"), QStringLiteral("肾病内科"));
        md.cksm().open();
        QCOMPARE(md.cksm().recordCount(), 1);
        md.cccnb().open();
        QCOMPARE(md.cccnb().text(QStringLiteral("xml")), QStringLiteral("肾脏穿刺"));

        // Pictures are real JPEG files, reports real PDF files, and the markers agree.
        md.zp().setSql(QStringLiteral("select * from grxp"));
        md.zp().open();
        // The loop below would pass without a single row, so the number of rows is checked first.
        QVERIFY(md.zp().recordCount() >= 6);
        for (int r = 0; r < md.zp().recordCount(); ++r) {
            md.zp().moveTo(r);
            if (md.zp().text(QStringLiteral("xrnb")) == u"jpg") {
                // Naming the format and decoding the bytes proves more than a look at the first
                // bytes would: data that cannot be read gives a null image.
                QVERIFY(!QImage::fromData(md.zp().bytes(QStringLiteral("gzz_2")), "JPG").isNull());
            } else {
                QVERIFY(md.zp().bytes(QStringLiteral("gzz_1")).startsWith("%PDF"));
            }
        }
        // Counts records where the marker in xs_1 and the presence of a jpg row disagree, in
        // either direction. Without coalesce a NULL in xs_1 would make the whole comparison NULL,
        // and a record with a picture but no marker would go uncounted.
        QCOMPARE(
            md.djml()
                .scalar({QStringLiteral(
                             "select count(*) from djmnl d where coalesce(xs_1 = :m, false) <> "
                             "exists(select 1 from grxp g where g.id = d.id and xrnb = 'jpg')"),
                         {{QStringLiteral("m"), QStringLiteral("图")}}})
                .toLongLong(),
            0);
    }

    // Ids that do not follow one another (a cluster node steps them by 3 at
    // its own offset): every dictionary row and record names an existing
    // item of its own department.
    void readsBackTheIdsItGets() {
        test::TestDatabases dbs(QStringLiteral("demoids"));
        QVERIFY(dbs.ok());
        tools::DemoOptions o;
        o.names = dbs.names();
        o.port = TestServer::port();
        o.optionFile = TestServer::optionFile();
        o.records = 200;
        o.attachments = 2;
        // With step 3 and offset 2 the ids run 2, 5, 8 and so on, each leaving 2 when divided by
        // 3. A generator that assumed 1, 2, 3 would point at items that do not exist.
        o.sessionSql = {QStringLiteral("SET SESSION auto_increment_increment = 3"),
                        QStringLiteral("SET SESSION auto_increment_offset = 2")};
        tools::generateDemoData(o, [](const QString&) {});
        // The generator's handles carry its session settings: none is reused.
        db::Connection::clearPool();

        db::Connection c(TestServer::settings(dbs.names().kvom));
        c.open();
        auto count = [&c](const QString& sql) { return c.scalar({sql, {}}).toLongLong(); };
        // The steps took effect (otherwise this test proves nothing).
        QCOMPARE(count(QStringLiteral("select count(*) from ccnb where id % 3 <> 2")), 0);
        QCOMPARE(count(QStringLiteral("select count(*) from ccnb")), 3);
        // Three items exist, but the records use just two of them, those of the one department.
        QCOMPARE(count(QStringLiteral("select count(distinct ksmid) from djmnl")), 2);
        for (const char* t : {"blzdm", "lczdm", "shcz", "djmnl"}) {
            const QString table = QString::fromLatin1(t);
            // An empty table would pass the next check without proving anything, so rows must
            // exist first.
            QVERIFY2(count(QStringLiteral("select count(*) from %1").arg(table)) > 0, t);
            // Id and ksmpy have to match the same item: an id that exists but belongs to another
            // department's item is counted as an error.
            QCOMPARE(count(QStringLiteral("select count(*) from %1 x where not exists (select 1 "
                                          "from ccnb i where i.id = x.ksmid and i.ksmpy = x.ksmpy)")
                               .arg(table)),
                     0);
        }
        // A repeat registration points at an earlier record that exists.
        QVERIFY(count(QStringLiteral("select count(*) from djmnl where sfdc and id_pr <> 0")) > 0);
        // Requiring p.id < d.id also counts a record that points at itself or at a later one.
        QCOMPARE(
            count(QStringLiteral("select count(*) from djmnl d where sfdc and not exists "
                                 "(select 1 from djmnl p where p.id = d.id_pr and p.id < d.id)")),
            0);
        // The reverse rule: a record that is not a repeat must not point at another one.
        QCOMPARE(count(QStringLiteral("select count(*) from djmnl where not sfdc and id_pr <> 0")),
                 0);
        // Both items of the department got their dictionaries.
        QCOMPARE(count(QStringLiteral("select count(distinct ksmid) from blzdm")), 2);
    }
};

QTEST_MAIN(TestDemoData)
#include "tst_demodata.moc"
