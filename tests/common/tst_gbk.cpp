/*
 * Pins the conversion between QString and GBK bytes in both directions, with the expected bytes
 * spelled out. Text that survives the round trip is kept apart from text GBK cannot hold, which is
 * checked towards GBK only. Damaged input is only required to keep its intact neighbours.
 */
#include <QTest>

#include "common/Gbk.h"

using namespace osvika::common;

class TestGbk : public QObject {
    Q_OBJECT
private slots:
    void roundTrip_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QByteArray>("gbk");
        QTest::newRow("ascii") << QStringLiteral("abc 123") << QByteArray("abc 123");
        QTest::newRow("kidney puncture")
            << QStringLiteral("肾脏穿刺") << QByteArray("\xc9\xf6\xd4\xe0\xb4\xa9\xb4\xcc");
        QTest::newRow("euro is 0x80") << QStringLiteral("€") << QByteArray("\x80");
        QTest::newRow("full-width A") << QStringLiteral("Ａ") << QByteArray("\xa3\xc1");
        QTest::newRow("mixed") << QStringLiteral("1床 王") << QByteArray("1\xb4\xb2 \xcd\xf5");
        QTest::newRow("empty") << QString() << QByteArray();
    }
    void roundTrip() {
        QFETCH(QString, text);
        QFETCH(QByteArray, gbk);
        QCOMPARE(toGbk(text), gbk);
        QCOMPARE(fromGbk(gbk), text);
    }

    void unrepresentableBecomesQuestionMark_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QByteArray>("gbk");
        // The emoji takes two UTF-16 units in the QString but is one character, so it must give
        // one question mark, not two.
        QTest::newRow("emoji") << QStringLiteral("a😀b") << QByteArray("a?b");
        QTest::newRow("thai") << QStringLiteral("肾ก") << QByteArray("\xc9\xf6?");
    }
    void unrepresentableBecomesQuestionMark() {
        QFETCH(QString, text);
        QFETCH(QByteArray, gbk);
        QCOMPARE(toGbk(text), gbk);
        QCOMPARE(kGbkReplacement, '?');
    }

    void brokenBytesNeverAbort() {
        const QString s = fromGbk(QByteArray("A\xc9", 2));  // lead byte at the end
        QVERIFY(s.startsWith(u'A'));
        // A blank is below the range of GBK trail bytes, so 0xc9 has no partner here. What the
        // broken pair turns into is left open, but Z must come out as itself.
        const QString t = fromGbk(QByteArray("\xc9\x20Z", 3));  // lead byte then a blank
        QVERIFY(t.endsWith(u'Z'));
    }
};

QTEST_APPLESS_MAIN(TestGbk)
#include "tst_gbk.moc"
