/*
 * Checks that GBK bytes turn into the right pinyin initials or full readings, and that the reading
 * table behind this covers the expected code ranges. The examples and bytes slots take their rows
 * from the _data slot of the same name, which Qt Test runs first, and compare whole results of
 * PinyinInitials. The other slots look into the syllable list and pinyinReading directly;
 * level1Ranges joins both sides by testing table and converter on the same codes. The slots share
 * no state and can run in any order.
 */
#include <QTest>

#include "common/Gbk.h"
#include "common/PinyinInitials.h"
#include "common/PinyinReadings.h"

using osvika::common::PinyinInitials;
using osvika::common::pinyinReading;
using osvika::common::toGbk;
namespace pinyin = osvika::common::pinyin;

namespace {

// Counts the codes in a rectangle of lead and trail bytes, both ends included, that have a
// reading. No reading shows as an empty string, so testing the first character is enough.
int readingCount(int leadFirst, int leadLast, int trailFirst, int trailLast) {
    int n = 0;
    for (int l = leadFirst; l <= leadLast; ++l) {
        for (int t = trailFirst; t <= trailLast; ++t)
            n += *pinyinReading(uchar(l), uchar(t)) ? 1 : 0;
    }
    return n;
}

// Splits a code into its two GBK bytes, lead first: 0xB0A1 becomes B0 A1.
QByteArray code(int c) {
    QByteArray b;
    b.append(char(c >> 8)).append(char(c & 0xFF));
    return b;
}

}  // namespace

class TestPinyin : public QObject {
    Q_OBJECT
private slots:
    // The rows show flags as bits: 1 gives whole syllables instead of initials, 2 puts "?" for a
    // character without a reading, 4 keeps punctuation and spaces. 给药 shows bit 2: 给 has no
    // reading, so flags 2 gives "?Y" and flags 0 gives "Y".
    void examples_data() {
        QTest::addColumn<QString>("source");
        QTest::addColumn<int>("flags");
        QTest::addColumn<QString>("expected");
        const struct {
            const char16_t* source;
            const char16_t* f2;
            const char16_t* f0;
            const char16_t* f3;
            const char16_t* f6;
        } rows[] = {
            {u"肾病综合征", u"SBZHZ", u"SBZHZ", u"SHENBINGZONGHEZHENG", u"SBZHZ"},
            {u"狼疮性肾炎", u"LCXSY", u"LCXSY", u"LANGCHUANGXINGSHENYAN", u"LCXSY"},
            {u"局灶节段性肾小球硬化", u"JZJDXSXQYH", u"JZJDXSXQYH",
             u"JUZAOJIEDUANXINGSHENXIAOQIUYINGHUA", u"JZJDXSXQYH"},
            {u"IgA肾病", u"IGASB", u"IGASB", u"IGASHENBING", u"IGASB"},
            {u"给药", u"?Y", u"Y", u"?YAO", u"?Y"},
            {u"行", u"H", u"H", u"HANG", u"H"},
            {u"Ⅳ型", u"4X", u"4X", u"4XING", u"4X"},
            {u"⑿", u"12", u"12", u"12", u"12"},
            {u"θ", u"TH", u"TH", u"TH", u"TH"},
            {u"（ＩｇＡ）", u"IgA", u"IgA", u"IgA", u"(IgA)"},
            {u"α-突触核蛋白", u"ATCHDB", u"ATCHDB", u"ATUCHUHEDANBAI", u"A-TCHDB"},
            {u"吕", u"L", u"L", u"LV", u"L"},
            {u"慢性 肾-病", u"MXSB", u"MXSB", u"MANXINGSHENBING", u"MX S-B"},
            {u"ⅰ型", u"1X", u"1X", u"1XING", u"1X"},
        };
        // Each row becomes four tests, one per flags value. The columns stand in the order 2, 0,
        // 3, 6, so a new row must follow that order and not the numeric one.
        for (const auto& r : rows) {
            const QString s = QString::fromUtf16(r.source);
            QTest::addRow("%s flags 2", qPrintable(s)) << s << 2 << QString::fromUtf16(r.f2);
            QTest::addRow("%s flags 0", qPrintable(s)) << s << 0 << QString::fromUtf16(r.f0);
            QTest::addRow("%s flags 3", qPrintable(s)) << s << 3 << QString::fromUtf16(r.f3);
            QTest::addRow("%s flags 6", qPrintable(s)) << s << 6 << QString::fromUtf16(r.f6);
        }
    }
    void examples() {
        QFETCH(QString, source);
        QFETCH(int, flags);
        QFETCH(QString, expected);
        // 255 is longer than any expected text here, so the length limit plays no part; bytes_data
        // tests it.
        QCOMPARE(PinyinInitials(toGbk(source), flags, 255), expected);
    }

    void bytes_data() {
        QTest::addColumn<QByteArray>("source");
        QTest::addColumn<int>("flags");
        QTest::addColumn<int>("maxLength");
        QTest::addColumn<QString>("expected");
        // Two bytes, C9 F6; left(1) below cuts the character in half to get a lead byte without
        // its trail.
        const QByteArray shen = toGbk(u"肾");
        QTest::newRow("empty") << QByteArray() << 2 << 255 << "";
        // -1 has every bit set, yet the result must be empty: a negative value is refused, not
        // read as a set of flags.
        QTest::newRow("negative flags") << toGbk(u"肾病") << -1 << 255 << "";
        QTest::newRow("max 0") << toGbk(u"肾病") << 2 << 0 << "";
        QTest::newRow("max 3 initials") << toGbk(u"肾病综合征") << 2 << 3 << "SBZ";
        // The limit counts output characters, not syllables: SHENBING stops at SHE.
        QTest::newRow("max 3 cuts a syllable") << toGbk(u"肾病") << 3 << 3 << "SHE";
        QTest::newRow("lead byte at the end") << QByteArray("A" + shen.left(1)) << 2 << 255 << "A";
        // With bit 4 the stray lead byte appears as "?", while the row above, with bit 2 alone,
        // drops it.
        QTest::newRow("lead byte at the end kept")
            << QByteArray("a" + shen.left(1)) << 4 << 255 << "A?";
        // 0x31 is too low for a trail byte, so the lead is dropped alone and "1" is still read as
        // itself.
        QTest::newRow("lead byte then low byte")
            << QByteArray(shen.left(1) + "1b") << 2 << 255 << "1B";
        QTest::newRow("lead byte then 0x3F") << QByteArray(shen.left(1) + "?") << 6 << 255 << "??";
        QTest::newRow("euro byte kept") << QByteArray("\x80") << 4 << 255 << u"\u20AC"_qs;
        // Here the two bytes count as one unreadable character: a single "?" and no separate "P".
        QTest::newRow("row A2 low trail") << QByteArray("\xA2\x50") << 2 << 255 << "?";
        QTest::newRow("row A2 low trail, no mark") << QByteArray("\xA2\x50") << 0 << 255 << "";
        // An empty slot inside the row gives nothing even with bit 2 set, unlike the low trail
        // above.
        QTest::newRow("row A2 empty slot") << QByteArray("\xA2\xAB") << 2 << 255 << "";
        QTest::newRow("row A3 below 0x80 kept")
            << QByteArray("\xA3\x41") << 4 << 255 << u"\uFFC1"_qs;
        QTest::newRow("row A3 below 0x80") << QByteArray("\xA3\x41") << 2 << 255 << "";
        QTest::newRow("row A6 outside the letters") << QByteArray("\xA6\xB9") << 2 << 255 << "";
        QTest::newRow("small omega") << QByteArray("\xA6\xD8") << 0 << 255 << "O";
        // The pair is consumed whole, so the 0x41 does not come out as "A".
        QTest::newRow("lead 0xFF") << QByteArray("\xFF\x41") << 2 << 255 << "?";
        QTest::newRow("trail 0xFF") << QByteArray("\xB0\xFF") << 2 << 255 << "?";
        QTest::newRow("column 0x7F") << QByteArray("\xB0\x7F") << 2 << 255 << "?";
        QTest::newRow("symbol row A1") << toGbk(u"、") << 2 << 255 << "?";
        QTest::newRow("user-defined area") << QByteArray("\xAA\xA1") << 2 << 255 << "?";
        QTest::newRow("area 3") << toGbk(u"丂") << 3 << 255 << "KAO";
        QTest::newRow("level 2") << toGbk(u"亍") << 3 << 255 << "CHU";
    }
    void bytes() {
        QFETCH(QByteArray, source);
        QFETCH(int, flags);
        QFETCH(int, maxLength);
        QFETCH(QString, expected);
        QCOMPARE(PinyinInitials(source, flags, maxLength), expected);
    }

    void syllableTable() {
        // Fixed positions guard the numbering of the list, which starts at 1 and has an empty slot
        // at 394.
        QCOMPARE(QLatin1String(pinyin::kSyllables[1]), QLatin1String("a"));
        QCOMPARE(QLatin1String(pinyin::kSyllables[393]), QLatin1String("zuo"));
        QCOMPARE(QLatin1String(pinyin::kSyllables[394]), QLatin1String(""));
        QCOMPARE(QLatin1String(pinyin::kSyllables[395]), QLatin1String("ei"));
        QCOMPARE(QLatin1String(pinyin::kSyllables[405]), QLatin1String("nv"));
        QStringList all;
        for (int i = 1; i <= pinyin::kSyllableCount; ++i) {
            QVERIFY(strlen(pinyin::kSyllables[i]) <= 6);
            all << QLatin1String(pinyin::kSyllables[i]);
        }
        // These neighbours are not in alphabetical order: ji stands between ge and gen. Sorting
        // the list would shift the indexes and fail here. A missing name also fails, since indexOf
        // then gives -1.
        QCOMPARE(all.indexOf("ji"), all.indexOf("ge") + 1);
        QCOMPARE(all.indexOf("gen"), all.indexOf("ji") + 1);
        QCOMPARE(all.indexOf("jiao"), all.indexOf("qiao") + 1);
        QCOMPARE(all.indexOf("qiao"), all.indexOf("jiang") + 1);
        QCOMPARE(all.indexOf("nuo"), all.indexOf("yao") + 1);
        QCOMPARE(all.indexOf("yao"), all.indexOf("nue") + 1);
        // Agrees with the empty reading of 0xB8F8 (给) in level1Ranges.
        QVERIFY(!all.contains("gei"));
        QCOMPARE(QSet<QString>(all.begin(), all.end()).size(),
                 405);  // one empty slot, no duplicates
    }

    // In level 1 the reading's initial follows the code ranges, with the
    // exceptions holding exactly their own readings.
    void level1Ranges() {
        // Both ends are inclusive and each range starts at the code after the previous one. I, U
        // and V are absent because no pinyin syllable begins with them.
        const struct {
            char letter;
            int first, last;
        } ranges[] = {{'A', 0xB0A1, 0xB0C4}, {'B', 0xB0C5, 0xB2C0}, {'C', 0xB2C1, 0xB4ED},
                      {'D', 0xB4EE, 0xB6E9}, {'E', 0xB6EA, 0xB7A1}, {'F', 0xB7A2, 0xB8C0},
                      {'G', 0xB8C1, 0xB9FD}, {'H', 0xB9FE, 0xBBF6}, {'J', 0xBBF7, 0xBFA5},
                      {'K', 0xBFA6, 0xC0AB}, {'L', 0xC0AC, 0xC2E7}, {'M', 0xC2E8, 0xC4C2},
                      {'N', 0xC4C3, 0xC5B5}, {'O', 0xC5B6, 0xC5BD}, {'P', 0xC5BE, 0xC6D9},
                      {'Q', 0xC6DA, 0xC8BA}, {'R', 0xC8BB, 0xC8F5}, {'S', 0xC8F6, 0xCBF9},
                      {'T', 0xCBFA, 0xCDD9}, {'W', 0xCDDA, 0xCEF3}, {'X', 0xCEF4, 0xD1B8},
                      {'Y', 0xD1B9, 0xD4D0}, {'Z', 0xD4D1, 0xD7F9}};
        const QHash<int, QString> exceptions{
            {0xB0D2, "pa"},     {0xB1D9, "pi"},   {0xB3A4, "zhang"}, {0xB3D7, "shi"},
            {0xB4B1, "zhuang"}, {0xB5D4, "zhai"}, {0xB5F7, "tiao"},  {0xB6DA, "tun"},
            {0xB7F0, ""},       {0xB8AC, "pu"},   {0xB8F2, "ha"},    {0xB8F8, ""},
            {0xBABB, "ben"},    {0xBAD1, "mo"},   {0xBCF7, "kan"},   {0xBDC4, "yao"},
            {0xBFA9, "ge"},     {0xC6D9, "bao"},  {0xC9B2, "cha"},   {0xCBDE, "xiu"},
            {0xCFC3, "sha"},    {0xD0AE, "jia"},  {0xD0D0, "hang"},  {0xD0F3, "chu"},
            {0xD3F5, "xu"},     {0xD4F8, "ceng"}, {0xD5A4, "shan"}};
        for (int lead = 0xB0; lead <= 0xD7; ++lead) {
            for (int trail = 0xA1; trail <= 0xFE; ++trail) {
                const int c = lead << 8 | trail;
                const QString reading = QLatin1String(pinyinReading(uchar(lead), uchar(trail)));
                // Exceptions are tested before the ranges, because their initial may differ from
                // the range they lie in: 0xB3A4 lies in C but reads "zhang".
                if (exceptions.contains(c)) {
                    QCOMPARE(reading, exceptions[c]);
                    continue;
                }
                // Level 1 ends at 0xD7F9; the last five cells of row D7 must stay empty.
                if (c > 0xD7F9) {
                    QVERIFY2(reading.isEmpty(), qPrintable(QString::number(c, 16)));
                    continue;
                }
                // Stays 0 when no range holds the code, which makes the comparison below fail.
                char letter = 0;
                for (const auto& r : ranges) {
                    if (c >= r.first && c <= r.last) letter = r.letter;
                }
                QVERIFY2(!reading.isEmpty(), qPrintable(QString::number(c, 16)));
                QCOMPARE(PinyinInitials(code(c), 0, 255), QString(QChar::fromLatin1(letter)));
            }
        }
    }

    void readingCounts() {
        // 40 rows of 94 cells are 3760; less the five cells after 0xD7F9 and the two exceptions
        // with an empty reading, 3753 remain.
        QCOMPARE(readingCount(0xB0, 0xD7, 0xA1, 0xFE), 3753);
        // 32 rows of 94 cells are 3008, less the one character checked on the next line.
        QCOMPARE(readingCount(0xD8, 0xF7, 0xA1, 0xFE), 3007);
        QCOMPARE(*pinyinReading(0xF7, 0xD4), '\0');  // 髟
        // Areas 3 and 4 come from the dictionary: at least the characters
        // that the original table had, at most the area's characters.
        const int area3 = readingCount(0x81, 0xA0, 0x40, 0xFE);
        // The upper bound is 32 lead bytes times 190 trail bytes, 0x40 to 0xFE without 0x7F.
        QVERIFY2(area3 >= 5988 && area3 <= 6080, qPrintable(QString::number(area3)));
        const int area4 = readingCount(0xAA, 0xFE, 0x40, 0xA0);
        // Here 85 lead bytes times 96 trail bytes, 0x40 to 0xA0 without 0x7F, make 8160.
        QVERIFY2(area4 >= 7997 && area4 <= 8160, qPrintable(QString::number(area4)));
        qInfo("readings in area 3: %d, area 4: %d", area3, area4);
        // Nothing outside the Chinese characters has a reading.
        QCOMPARE(readingCount(0xA1, 0xA9, 0x40, 0xFE), 0);
        QCOMPARE(readingCount(0xAA, 0xAF, 0xA1, 0xFE), 0);
        QCOMPARE(readingCount(0xF8, 0xFE, 0xA1, 0xFE), 0);
        QCOMPARE(readingCount(0x81, 0xFE, 0x7F, 0x7F), 0);
        // In row FE the characters end at trail 0x4F, so the rest of its low half must be empty.
        int fe = 0;
        for (int t = 0x50; t <= 0xA0; ++t) fe += *pinyinReading(0xFE, uchar(t)) ? 1 : 0;
        QCOMPARE(fe, 0);
    }
};

QTEST_APPLESS_MAIN(TestPinyin)
#include "tst_pinyin.moc"
