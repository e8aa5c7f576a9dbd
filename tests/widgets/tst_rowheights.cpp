#include <QFontDatabase>
#include <QFontMetrics>
#include <QTest>

#include "widgets/grid/RowHeights.h"

using osvika::widgets::wrapLines;

// The lines a multi-line cell shows (and the row height it is given from):
// breaks at the width and at stored line breaks, CR LF as one break, the
// last line allowed ending in an ellipsis when text is left over.
class TestRowHeights : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() {
        // Chinese characters all have the same advance in this font, so
        // widths can be given in characters.
        const QString family = QStringLiteral("WenQuanYi Micro Hei");
        if (!QFontDatabase::families().contains(family)) QSKIP("font WenQuanYi Micro Hei missing");
        m_font = QFont(family);
        m_font.setPixelSize(16);
    }

    void wrapsText_data() {
        QTest::addColumn<QString>("text");
        // The width is the advance of this text and half a character more.
        QTest::addColumn<QString>("room");
        QTest::addColumn<int>("maxLines");
        QTest::addColumn<QStringList>("lines");
        const QString e = QStringLiteral("…");
        QTest::newRow("empty") << QString() << "一二三" << 4 << QStringList();
        QTest::newRow("fits") << "病理诊断"
                              << "一二三四五六" << 4 << QStringList{"病理诊断"};
        QTest::newRow("fits exactly") << "病理诊断"
                                      << "一二三四" << 4 << QStringList{"病理诊断"};
        QTest::newRow("wraps at the width")
            << "一二三四五六七"
            << "一二三" << 4 << QStringList{"一二三", "四五六", "七"};
        QTest::newRow("last line takes what is left")
            << "一二三四五"
            << "一二三" << 2 << QStringList{"一二三", "四五"};
        QTest::newRow("cut on the last line") << "一二三四五六七八九十"
                                              << "一二三" << 2 << QStringList{"一二三", "四五" + e};
        QTest::newRow("one line, cut") << "一二三四五六"
                                       << "一二三" << 1 << QStringList{"一二" + e};
        QTest::newRow("line breaks") << "甲\n乙\n丙"
                                     << "一二三" << 4 << QStringList{"甲", "乙", "丙"};
        QTest::newRow("CR LF as one break") << "甲\r\n乙\r\n丙"
                                            << "一二三" << 4 << QStringList{"甲", "乙", "丙"};
        QTest::newRow("lone CR") << "甲\r乙"
                                 << "一二三" << 4 << QStringList{"甲", "乙"};
        QTest::newRow("empty line kept") << "甲\n\n乙"
                                         << "一二三" << 4 << QStringList{"甲", "", "乙"};
        QTest::newRow("all lines, nothing left") << "甲\n乙"
                                                 << "一二三" << 2 << QStringList{"甲", "乙"};
        QTest::newRow("more lines than shown") << "甲\n乙\n丙"
                                               << "一二三" << 2 << QStringList{"甲", "乙" + e};
        QTest::newRow("more lines, the last one full")
            << "甲\n乙丙丁\n戊"
            << "一二三" << 2 << QStringList{"甲", "乙丙" + e};
        QTest::newRow("break and wrap") << "一二三四\n五"
                                        << "一二三" << 4 << QStringList{"一二三", "四", "五"};
        QTest::newRow("no width") << "一二三" << QString() << 4 << QStringList();
    }

    void wrapsText() {
        QFETCH(QString, text);
        QFETCH(QString, room);
        QFETCH(int, maxLines);
        QFETCH(QStringList, lines);
        const QFontMetrics fm(m_font);
        const int width =
            room.isEmpty() ? 0 : fm.horizontalAdvance(room) + fm.horizontalAdvance(u'一') / 2;
        const QStringList got = wrapLines(text, m_font, width, maxLines);
        QCOMPARE(got, lines);
        for (const QString& line : got)
            QVERIFY2(fm.horizontalAdvance(line) <= width, qPrintable(line));
    }

private:
    QFont m_font;
};

QTEST_MAIN(TestRowHeights)
#include "tst_rowheights.moc"
