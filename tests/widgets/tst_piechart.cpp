/*
 * Checks the pie chart widget by comparing what it paints with the geometry its layoutFor reports.
 * The helpers build a chart from plain numbers, and the tests then render it to an image or a PDF.
 * The area test counts pixels per slice colour, the overlap test works on the layout rectangles,
 * and the last two cover a chart with no slices and vector output. Image and layout must be asked
 * for at the same size, otherwise pixel and layout coordinates don't match.
 */
#include <QFile>
#include <QPainter>
#include <QPdfWriter>
#include <QTemporaryDir>
#include <QTest>

#include "widgets/PieChart.h"

using osvika::widgets::PieChart;

namespace {

// Labels are numbered from 1 by position. Zero values stay in the list, so leaving them out is up
// to the chart.
QList<PieChart::Slice> slicesOf(const QList<double>& values) {
    QList<PieChart::Slice> out;
    for (int i = 0; i < values.size(); ++i)
        out << PieChart::Slice{QStringLiteral("名称%1").arg(i + 1), values[i]};
    return out;
}

// A chart as the statistics window fills it.
std::unique_ptr<PieChart> chart(const QList<PieChart::Slice>& slices, bool legend) {
    auto c = std::make_unique<PieChart>();
    c->setTitle(QStringLiteral("工作量统计（操作次数）"));
    c->setSlices(slices);
    c->setLegendVisible(legend);
    return c;
}

// Saved for a look when OSVIKA_TEST_SHOTS names a folder.
void keep(const QImage& image, const QString& name) {
    // With the variable unset or empty nothing is written. The test's row tag becomes part of the
    // file name.
    const QString dir = qEnvironmentVariable("OSVIKA_TEST_SHOTS");
    if (!dir.isEmpty()) image.save(dir + u'/' + name + QStringLiteral(".png"));
}

// Scales the offset from the centre by the half axes, so the rim lies at 1 and counts as inside.
// In a 200 by 100 box the point 100 right of the centre gives 1 + 0 = 1. The box must not have
// zero width or height.
bool insideEllipse(const QRectF& r, const QPointF& p) {
    const double x = (p.x() - r.center().x()) / (r.width() / 2);
    const double y = (p.y() - r.center().y()) / (r.height() / 2);
    return x * x + y * y <= 1;
}

double hueDistance(const QColor& a, const QColor& b) {
    const double d = std::fabs(a.hueF() - b.hueF());
    return std::min(d, 1 - d);
}

}  // namespace

// Qt Test runs the private slots. One ending in _data fills the rows for the slot of the same name
// without the suffix, which then runs once per row.
class TestPieChart : public QObject {
    Q_OBJECT
private slots:
    // The top face's pixels, told apart by hue, share the face as the
    // values share their sum; values of zero get nothing.
    void areasFollowValues_data() {
        QTest::addColumn<QList<double>>("values");
        QTest::newRow("three") << QList<double>{30, 20, 10};
        QTest::newRow("two") << QList<double>{1, 3};
        QTest::newRow("one") << QList<double>{7};
        QTest::newRow("a zero between") << QList<double>{4, 0, 4};
        QTest::newRow("zeros around") << QList<double>{0, 5, 0, 0, 15, 0};
    }
    void areasFollowValues() {
        QFETCH(QList<double>, values);
        auto c = chart(slicesOf(values), false);
        const QSize size(800, 600);
        const QImage image = c->toImage(size);
        keep(image, QStringLiteral("areas-%1").arg(QTest::currentDataTag()));
        const PieChart::Layout l = c->layoutFor(QRectF(QPointF(), QSizeF(size)));
        double total = 0;
        QList<double> shown;
        for (double v : values) {
            // Zeros add nothing to the total and are left out of shown, so shown[i] belongs to
            // l.parts[i] in the loops below. This relies on the chart keeping the input order.
            total += v;
            if (v > 0) shown << v;
        }
        QCOMPARE(l.parts.size(), shown.size());
        std::vector<qint64> pixels(size_t(l.parts.size()), 0);
        qint64 all = 0;
        // Four pixels are cut off at the rim, where smoothing blends the face with what lies
        // around it.
        const QRectF inner = l.pie.adjusted(4, 4, -4, -4);
        for (int y = int(inner.top()); y < int(inner.bottom()); ++y) {
            for (int x = int(inner.left()); x < int(inner.right()); ++x) {
                // The half pixel moves the test from the pixel's corner to its centre.
                if (!insideEllipse(inner, QPointF(x + 0.5, y + 0.5))) continue;
                const QColor px = image.pixelColor(x, y);
                // The pixel goes to the part with the nearest hue; a tie keeps the lower index.
                // Saturation and brightness are ignored, so a lighter or darker shade still counts
                // for its slice.
                int best = 0;
                for (int i = 1; i < l.parts.size(); ++i) {
                    if (hueDistance(px, l.parts[i].color) < hueDistance(px, l.parts[best].color))
                        best = i;
                }
                ++pixels[size_t(best)];
                ++all;
            }
        }
        // Guards the division below and makes sure that enough pixels were counted for a share to
        // mean something.
        QVERIFY(all > 10000);
        for (int i = 0; i < l.parts.size(); ++i) {
            // For 30, 20, 10 the first share should be 30 / 60 = 0.5, so 0.48 to 0.52 passes.
            const double share = double(pixels[size_t(i)]) / double(all);
            QVERIFY2(std::fabs(share - shown[i] / total) < 0.02,
                     qPrintable(QStringLiteral("slice %1: %2 of the face for %3")
                                    .arg(i)
                                    .arg(share)
                                    .arg(shown[i] / total)));
            // The text after the first line break is the percentage with one decimal: 20 of 60
            // must read 33.3%.
            QCOMPARE(l.parts[i].markText.section(u'\n', 1),
                     QString::number(100 * shown[i] / total, 'f', 1) + u'%');
        }
    }

    // Marks stay apart from each other, from the title, the pie and the
    // legend, and inside the chart, also for many slices and small sizes.
    void marksDoNotOverlap_data() {
        QTest::addColumn<QList<double>>("values");
        QTest::addColumn<bool>("legend");
        QTest::addColumn<QSize>("size");
        QList<double> thirty;
        // Values run 1 to 7 over and over and add up to 115, so the smallest slices have about
        // 0.9% each.
        for (int i = 0; i < 30; ++i) thirty << 1 + i % 7;
        // The large slice takes 300 of 329, about 91%; the other 29 share the rest at 0.3% each,
        // which crowds their marks together.
        QList<double> oneBig{300};
        for (int i = 0; i < 29; ++i) oneBig << 1;
        QList<double> twelve;
        for (int i = 0; i < 12; ++i) twelve << 12 - i;
        QTest::newRow("3, window size") << QList<double>{30, 20, 10} << true << QSize(700, 520);
        QTest::newRow("12, no legend") << twelve << false << QSize(700, 520);
        QTest::newRow("30, legend") << thirty << true << QSize(700, 520);
        QTest::newRow("30, no legend, small") << thirty << false << QSize(520, 420);
        QTest::newRow("30, legend, printed") << thirty << true << QSize(1800, 1200);
        QTest::newRow("1 large and 29 small on one side") << oneBig << true << QSize(700, 520);
        QTest::newRow("two tiny at the top")
            << QList<double>{1000, 1, 1} << false << QSize(600, 450);
        QTest::newRow("short labels") << QList<double>{58, 52} << true << QSize(676, 520);
    }
    void marksDoNotOverlap() {
        QFETCH(QList<double>, values);
        QFETCH(bool, legend);
        QFETCH(QSize, size);
        QList<PieChart::Slice> slices = slicesOf(values);
        // Labels narrower than their per cent line.
        if (QByteArray(QTest::currentDataTag()) == "short labels")
            for (auto& s : slices) s.label = s.label.left(1);
        auto c = chart(slices, legend);
        const QRectF area(QPointF(0, 0), QSizeF(size));
        // The 1800 wide row passes 760, the same value paintsAsVectors gives paintChart; the other
        // rows pass 0.
        const PieChart::Layout l = c->layoutFor(area, size.width() > 1000 ? 760 : 0);
        keep(c->toImage(size), QStringLiteral("marks-%1").arg(QTest::currentDataTag()));
        QCOMPARE(l.parts.size(), values.size());
        QVERIFY(l.markFontPx >= 6);
        QCOMPARE(!l.legend.isEmpty(), legend);
        // The pie's side reaches down below the top face by the depth, so marks have to keep clear
        // of that strip too.
        const QRectF pieBox = l.pie.adjusted(0, 0, 0, l.depth);
        for (int i = 0; i < l.parts.size(); ++i) {
            const QRectF m = l.parts[i].mark;
            QVERIFY2(area.contains(m), qPrintable(QStringLiteral("mark %1 outside").arg(i)));
            QVERIFY(!m.intersects(l.title));
            QVERIFY(!m.intersects(pieBox));
            if (legend) QVERIFY(!m.intersects(l.legend));
            // Starting at i + 1 checks each pair once and never a mark against itself.
            for (int j = i + 1; j < l.parts.size(); ++j)
                QVERIFY2(!m.intersects(l.parts[j].mark),
                         qPrintable(QStringLiteral("marks %1 and %2 overlap").arg(i).arg(j)));
        }
        QVERIFY(area.contains(l.title));
        QVERIFY(area.contains(pieBox));
        if (legend) {
            QVERIFY(area.contains(l.legend));
            QVERIFY(!l.legend.intersects(pieBox));
        }
    }

    // Without slices only the title is drawn on the background.
    void emptyChart() {
        // The legend is switched on here, yet without slices its box must stay empty.
        auto c = chart({}, true);
        const QImage image = c->toImage(QSize(600, 450));
        keep(image, QStringLiteral("empty"));
        const PieChart::Layout l = c->layoutFor(QRectF(0, 0, 600, 450));
        QVERIFY(l.parts.isEmpty());
        QVERIFY(l.legend.isEmpty());
        int title = 0;
        int other = 0;
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < image.width(); ++x) {
                if (image.pixelColor(x, y) == PieChart::kBackground) continue;
                // The frame's pen and its smoothing reach just beyond the box.
                (l.title.adjusted(-2, -2, 2, 2).contains(QPointF(x, y)) ? title : other)++;
            }
        }
        QVERIFY(title > 100);  // frame and text
        QCOMPARE(other, 0);
        // Zero values alone are no slices either.
        c->setSlices(slicesOf({0, 0}));
        QVERIFY(c->layoutFor(QRectF(0, 0, 600, 450)).parts.isEmpty());
    }

    // Printed or exported, the chart is vector paths and text, no picture.
    void paintsAsVectors() {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("chart.pdf"));
        auto c = chart(slicesOf({30, 20, 10}), true);
        {
            // The inner block matters: the painter is destroyed first and then the writer, which
            // completes the file before it is read below.
            QPdfWriter pdf(path);
            pdf.setResolution(1200);
            QPainter p(&pdf);
            c->paintChart(p, QRectF(0, 0, pdf.width(), pdf.width() * 0.66), 760);
        }
        if (!qEnvironmentVariableIsEmpty("OSVIKA_TEST_SHOTS"))
            QFile::copy(path, qEnvironmentVariable("OSVIKA_TEST_SHOTS") + "/chart.pdf");
        QFile f(path);
        QVERIFY(f.open(QIODevice::ReadOnly));
        const QByteArray bytes = f.readAll();
        QVERIFY(bytes.startsWith("%PDF"));
        // A PDF declares embedded pictures with this subtype, so its absence shows that nothing
        // was rasterised; a font entry shows that the text stayed text.
        QVERIFY(!bytes.contains("/Subtype /Image"));
        QVERIFY(bytes.contains("/Font"));
    }
};

QTEST_MAIN(TestPieChart)
#include "tst_piechart.moc"
