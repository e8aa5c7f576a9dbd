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
        QTest::newRow("repeated") << "select :a, :a"
                                  << "select ?, ?" << QStringList{"a", "a"};
        QTest::newRow("inside quotes") << "select ':x', \":y\", `:z`, :w"
                                       << "select ':x', \":y\", `:z`, ?" << QStringList{"w"};
        QTest::newRow("escaped quote") << "select 'it''s :no', 'a\\':no', :yes"
                                       << "select 'it''s :no', 'a\\':no', ?" << QStringList{"yes"};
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

    void filterExpressions_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("valid");
        QTest::addColumn<QString>("field");  // of the last term
        QTest::addColumn<QString>("op");
        QTest::addColumn<QVariant>("literal");
        QTest::addColumn<int>("terms");
        QTest::newRow("flag") << "sfxz=true" << true << "sfxz"
                              << "=" << QVariant(true) << 1;
        QTest::newRow("blanks and case") << "  SFXZ  <>  FALSE " << true << "SFXZ"
                                         << "<>" << QVariant(false) << 1;
        QTest::newRow("two terms") << "sfxz = false and zdm <> 'x'" << true << "zdm"
                                   << "<>" << QVariant(QStringLiteral("x")) << 2;
        QTest::newRow("AND upper case") << "a=1 AND b>=2" << true << "b"
                                        << ">=" << QVariant(QStringLiteral("2")) << 2;
        QTest::newRow("null") << "sm = null" << true << "sm"
                              << "=" << QVariant() << 1;
        QTest::newRow("doubled quote") << "hzxm='O''Neil'" << true << "hzxm"
                                       << "=" << QVariant(QStringLiteral("O'Neil")) << 1;
        QTest::newRow("and inside quotes") << "blzd = 'IgA and HSP' and xb='男'" << true << "xb"
                                           << "=" << QVariant(QStringLiteral("男")) << 2;
        QTest::newRow("quoted only and") << "blzd=' and '" << true << "blzd"
                                         << "=" << QVariant(QStringLiteral(" and ")) << 1;
        QTest::newRow("empty") << "  " << true << ""
                               << "" << QVariant() << 0;
        QTest::newRow("dangling and") << "sfxz=true and" << false << ""
                                      << "" << QVariant() << 0;
        QTest::newRow("or") << "sfxz=true or sfxz=false" << false << ""
                            << "" << QVariant() << 0;
        QTest::newRow("unterminated quote") << "a='x" << false << ""
                                            << "" << QVariant() << 0;
        QTest::newRow("text after quote") << "a='x'y" << false << ""
                                          << "" << QVariant() << 0;
        QTest::newRow("no operator") << "a true" << false << ""
                                     << "" << QVariant() << 0;
        QTest::newRow("no value") << "a=" << false << ""
                                  << "" << QVariant() << 0;
        QTest::newRow("glued and") << "a=1and b=2" << false << ""
                                   << "" << QVariant() << 0;
        QTest::newRow("field with a digit first") << "1a=1" << false << ""
                                                  << "" << QVariant() << 0;
    }
    void filterExpressions() {
        QFETCH(QString, text);
        QFETCH(bool, valid);
        QFETCH(QString, field);
        QFETCH(QString, op);
        QFETCH(QVariant, literal);
        QFETCH(int, terms);
        const auto parsed = parseFilterExpression(text);
        QCOMPARE(parsed.has_value(), valid);
        if (!valid) return;
        QCOMPARE(int(parsed->size()), terms);
        if (terms == 0) return;
        QCOMPARE(parsed->back().field, field);
        QCOMPARE(parsed->back().op, op);
        QCOMPARE(parsed->back().literal, literal);
    }

    void terminatorAndIdentifiers() {
        QCOMPARE(stripTerminator(QStringLiteral("select * from  zdmicd10; \n")),
                 QStringLiteral("select * from  zdmicd10"));
        QCOMPARE(quoteIdentifier(QStringLiteral("wj_kvom")), QStringLiteral("`wj_kvom`"));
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
