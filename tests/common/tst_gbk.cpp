/*
 * Compares the GBK conversions with fixed samples and, for the full byte range, with Qt's own
 * converter. toGbk encodes; fromGbk and gbkToUtf8 decode, into a new string or into a buffer the
 * caller passes again and again. The decoder changes to a table after a certain amount of input,
 * so the exhaustive test first decodes enough to get past that point.
 */
#include <QStringDecoder>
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
        // The euro is a single byte here: 0x80 lies just below the lead bytes, which start at
        // 0x81.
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
        // The emoji is a surrogate pair, two QChars, yet it must give one question mark and not
        // two.
        QTest::newRow("emoji") << QStringLiteral("a😀b") << QByteArray("a?b");
        QTest::newRow("thai") << QStringLiteral("肾ก") << QByteArray("\xc9\xf6?");
    }
    void unrepresentableBecomesQuestionMark() {
        QFETCH(QString, text);
        QFETCH(QByteArray, gbk);
        QCOMPARE(toGbk(text), gbk);
        QCOMPARE(kGbkReplacement, '?');
    }

    // Every single byte and two-byte sequence, alone, after ASCII, before
    // a byte that cannot continue it and cut off at the end, decodes as
    // the code page's converter decodes it, to UTF-16 and to UTF-8; each of
    // the 23,940 double-byte codes (user-defined areas included) is one
    // character that encodes back to that code.
    void wholeRangeAsTheConverter() {
        // Stateless, so that a lead byte at the end of one input is not kept and joined to the
        // next. Whether Qt knows the name GBK depends on how it was built, hence the check.
        QStringDecoder converter("GBK", QStringConverter::Flag::Stateless);
        QVERIFY(converter.isValid());
        // Both buffers start out longer than the results, so text left over from an earlier call
        // would show in the comparison.
        QString reused = QStringLiteral("an earlier, longer text in the buffer");
        QByteArray reusedUtf8("an earlier, longer text in the buffer");
        // Past the texts the converter decodes itself, so that the table's
        // results are the ones compared.
        const QByteArray kidney("\xc9\xf6");
        // Counts bytes, two per pass, with the limit included: for a limit of 100 it would run 51
        // times and decode 102 bytes, just past it.
        for (qint64 n = 0; n <= kGbkTableAfter; n += kidney.size())
            QCOMPARE(fromGbk(kidney), QStringLiteral("肾"));
        // Gives a bool instead of using QCOMPARE, so that the caller can report the failing bytes
        // in hex.
        const auto check = [&](const QByteArray& bytes) {
            const QString expected = converter.decode(bytes);
            const QString got = fromGbk(bytes);
            if (got != expected) return false;
            fromGbk(bytes, reused);
            gbkToUtf8(bytes, reusedUtf8);
            return reused == expected && reusedUtf8 == expected.toUtf8();
        };
        int codes = 0;
        for (int lead = 0x80; lead <= 0xFF; ++lead) {
            const QByteArray one(1, char(lead));
            QVERIFY2(check(one), one.toHex().constData());
            // "A" is 0x41 and can be a second byte, so it joins a lead byte; 0x01, 0x7F and 0xFF
            // cannot.
            for (const char* around : {"A", "\x01", "\x7f", "\xff"}) {
                QVERIFY2(check(one + around), (one + around).toHex().constData());
                QVERIFY2(check("x" + one + around), (one + around).toHex().constData());
            }
            for (int trail = 0x00; trail <= 0xFF; ++trail) {
                const QByteArray code = one + char(trail);
                QVERIFY2(check(code), code.toHex().constData());
                QVERIFY2(check("ab" + code + "\xc9\xf6z"), code.toHex().constData());
                // A whole code followed by a lone lead byte: the cut-off end must not disturb the
                // character before it.
                QVERIFY2(check(code + one), code.toHex().constData());
                // Leaves lead bytes 0x81 to 0xFE, which are 126, and second bytes 0x40 to 0xFE
                // without 0x7F, which are 190; 126 times 190 is 23,940.
                if (lead < 0x81 || lead > 0xFE || trail < 0x40 || trail == 0x7F || trail == 0xFF)
                    continue;
                ++codes;
                const QString c = fromGbk(code);
                QCOMPARE(c.size(), 1);
                QCOMPARE(toGbk(c), code);
            }
        }
        QCOMPARE(codes, 23940);
        QCOMPARE(fromGbk("\x80"), QStringLiteral("€"));
        // Empty input must also overwrite what the last sequence left in the two buffers.
        QVERIFY(check(QByteArray()));
        QVERIFY(fromGbk(QByteArray()).isEmpty());
        gbkToUtf8(QByteArray(), reusedUtf8);
        QVERIFY(reusedUtf8.isEmpty());
    }

    // Only the intact ASCII neighbour is checked; what stands in for the broken byte is left open
    // here.
    void brokenBytesNeverAbort() {
        const QString s = fromGbk(QByteArray("A\xc9", 2));  // lead byte at the end
        QVERIFY(s.startsWith(u'A'));
        const QString t = fromGbk(QByteArray("\xc9\x20Z", 3));  // lead byte then a blank
        QVERIFY(t.endsWith(u'Z'));
    }
};

QTEST_APPLESS_MAIN(TestGbk)
#include "tst_gbk.moc"
