/*
 * Tests the text side of queries, without a server: turning named parameters into "?" marks,
 * removing a final semicolon, quoting identifiers and comparing Query values. The parser must
 * return the names in the order of their marks and leave colons in quotes, comments and operators
 * alone.
 */
#include <QTest>

#include "db/Query.h"

using namespace osvika::db;

class TestQuery : public QObject {
    Q_OBJECT
private slots:
    void namedParams_data() {
        QTest::addColumn<QString>("sql");
        QTest::addColumn<QString>("expected");
        QTest::addColumn<QStringList>("names");
        QTest::newRow("two") << "select * from djmnl where ksmpy=:dept and ksmid = :item"
                             << "select * from djmnl where ksmpy=? and ksmid = ?"
                             << QStringList{"dept", "item"};
        // A repeated name is listed once per mark, so names and marks stay matched by position.
        QTest::newRow("repeated") << "select :a, :a"
                                  << "select ?, ?" << QStringList{"a", "a"};
        QTest::newRow("inside quotes") << "select ':x', \":y\", `:z`, :w"
                                       << "select ':x', \":y\", `:z`, ?" << QStringList{"w"};
        // Covers both ways to escape a quote, doubling and backslash. Taking either as the end of
        // the string would turn :no into a parameter.
        QTest::newRow("escaped quote") << "select 'it''s :no', 'a\\':no', :yes"
                                       << "select 'it''s :no', 'a\\':no', ?" << QStringList{"yes"};
        // The "--" comment ends at the line break, so :yes after it counts.
        QTest::newRow("comments") << "select 1 -- :no\n, :yes /* :no */ # :no"
                                  << "select 1 -- :no\n, ? /* :no */ # :no" << QStringList{"yes"};
        QTest::newRow("time literal and assignment")
            << "select '10:30', @v:=1, a::b"
            << "select '10:30', @v:=1, a::b" << QStringList{};
        QTest::newRow("underscore and digits") << "where x=:p_1"
                                               << "where x=?" << QStringList{"p_1"};
    }
    void namedParams() {
        QFETCH(QString, sql);
        QFETCH(QString, expected);
        QFETCH(QStringList, names);
        const ParsedSql p = parseNamedParams(sql);
        QCOMPARE(p.sql, expected);
        QCOMPARE(p.names, names);
    }

    void terminatorAndIdentifiers() {
        QCOMPARE(stripTerminator(QStringLiteral("select * from  zdmicd10; \n")),
                 QStringLiteral("select * from  zdmicd10"));
        QCOMPARE(quoteIdentifier(QStringLiteral("wj_kvom")), QStringLiteral("`wj_kvom`"));
        // The inner backtick is doubled, so the text stays one identifier.
        QCOMPARE(quoteIdentifier(QStringLiteral("a`; drop")), QStringLiteral("`a``; drop`"));
    }

    void queryIsAValue() {
        const Query a{QStringLiteral("select 1 where x=:x"), {{QStringLiteral("x"), 5}}};
        Query b = a;
        QCOMPARE(a, b);
        b.params[QStringLiteral("x")] = 6;
        QVERIFY(!(a == b));
    }
};

QTEST_APPLESS_MAIN(TestQuery)
#include "tst_query.moc"
