#include <QApplication>
#include <QFile>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include "common/Error.h"
#include "tst_jpegview_support.h"
#include "widgets/JpegDecoder.h"
#include "widgets/JpegView.h"
#include "widgets/render/RenderProcess.h"

using namespace osvika;
using widgets::JpegDecoder;
using widgets::JpegView;

namespace {

// Which of the four quarter colours a pixel is (JPEG blurs, so the nearest).
QString colourAt(const QImage& img, QPoint at) {
    const QColor c = img.pixelColor(at);
    const struct {
        const char* name;
        QColor colour;
    } known[] = {
        {"red", Qt::red}, {"green", Qt::green}, {"blue", Qt::blue}, {"yellow", Qt::yellow}};
    QString best;
    int bestDistance = INT_MAX;
    for (const auto& k : known) {
        // Distance is the sum of the three channel differences, so pure red is 0 from red and 255
        // from yellow.
        const int d = std::abs(c.red() - k.colour.red()) + std::abs(c.green() - k.colour.green()) +
                      std::abs(c.blue() - k.colour.blue());
        if (d < bestDistance) {
            bestDistance = d;
            best = QString::fromLatin1(k.name);
        }
    }
    // The limit keeps backgrounds from passing as a quarter: black is 255 from red and white is
    // 255 from yellow, so both give "other".
    return bestDistance < 120 ? best : QStringLiteral("other");
}

// Samples an eighth of the way in from the edges, away from the borders between quarters where
// colours bleed: in a 160 x 80 picture, (20, 10) and (139, 10). The two top colours are enough,
// since each of the eight orientations gives a different ordered pair.
QString corners(const QImage& img) {
    const int x = img.width() / 8;
    const int y = img.height() / 8;
    return colourAt(img, {x, y}) + u' ' + colourAt(img, {img.width() - 1 - x, y});
}

}  // namespace

class TestJpegView : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() {
        widgets::RenderProcess::setProgramForTesting(QStringLiteral(OSVIKA_RENDER_PROGRAM));
    }

    // The EXIF orientation turns the picture as the camera meant it: the
    // top-left and top-right colours of the decoded picture.
    void orientation_data() {
        QTest::addColumn<int>("orientation");
        QTest::addColumn<QString>("top");
        QTest::addColumn<bool>("turned");
        // With 0, writeJpeg adds no APP1 segment at all, so this row covers a file without the
        // tag.
        QTest::newRow("none") << 0 << "red green" << false;
        QTest::newRow("1 normal") << 1 << "red green" << false;
        QTest::newRow("2 mirrored") << 2 << "green red" << false;
        QTest::newRow("3 upside down") << 3 << "yellow blue" << false;
        QTest::newRow("4 flipped") << 4 << "blue yellow" << false;
        QTest::newRow("5 transposed") << 5 << "red blue" << true;
        // A quarter turn clockwise brings the bottom-left blue to the top-left and the top-left
        // red to the top-right.
        QTest::newRow("6 turned right") << 6 << "blue red" << true;
        QTest::newRow("7 transversed") << 7 << "yellow green" << true;
        QTest::newRow("8 turned left") << 8 << "green yellow" << true;
    }
    void orientation() {
        QFETCH(int, orientation);
        QFETCH(QString, top);
        QFETCH(bool, turned);
        const QByteArray jpeg = test::writeJpeg(test::quarters(160, 80), orientation);
        const JpegDecoder::Result r = JpegDecoder::decode(jpeg);
        // The stored size stays as encoded whatever the tag says; the shown size and the image
        // swap sides for orientations 5 to 8.
        QCOMPARE(r.header.stored, QSize(160, 80));
        QCOMPARE(r.header.shown, turned ? QSize(80, 160) : QSize(160, 80));
        QCOMPARE(r.image.size(), r.header.shown);
        QCOMPARE(corners(r.image), top);
        // A missing tag must read as 1, hence the max for the row with 0.
        QCOMPARE(JpegDecoder::readHeader(jpeg).orientation, std::max(orientation, 1));
    }

    // A big picture is decoded at the smallest n/8 that still covers the
    // fitted size; never above its own size.
    void dctScale_data() {
        QTest::addColumn<QSize>("picture");
        QTest::addColumn<int>("orientation");
        QTest::addColumn<QSize>("fit");
        QTest::addColumn<int>("scale");
        QTest::addColumn<QSize>("decoded");
        QTest::newRow("eighth") << QSize(1600, 1200) << 0 << QSize(200, 150) << 1
                                << QSize(200, 150);
        QTest::newRow("quarter") << QSize(1600, 1200) << 0 << QSize(400, 300) << 2
                                 << QSize(400, 300);
        // 1600 x 1200 fits 500 x 500 as 500 x 375. 2/8 gives 400 x 300, too small, so 3/8 is the
        // first that covers it.
        QTest::newRow("between") << QSize(1600, 1200) << 0 << QSize(500, 500) << 3
                                 << QSize(600, 450);
        // One pixel short of full width: 7/8 gives only 1400, so the full 8/8 is needed.
        QTest::newRow("just under")
            << QSize(1600, 1200) << 0 << QSize(1599, 1300) << 8 << QSize(1600, 1200);
        QTest::newRow("smaller than the view")
            << QSize(300, 200) << 0 << QSize(800, 600) << 8 << QSize(300, 200);
        QTest::newRow("no fit: full size")
            << QSize(1600, 1200) << 0 << QSize() << 8 << QSize(1600, 1200);
        // Turned: the shown picture is 1200 x 1600.
        QTest::newRow("turned") << QSize(1600, 1200) << 6 << QSize(300, 400) << 2
                                << QSize(300, 400);
        // 1001 / 8 is 125.1 and 999 / 8 is 124.9; rounding both up gives 126 x 125.
        QTest::newRow("odd size rounds up")
            << QSize(1001, 999) << 0 << QSize(120, 120) << 1 << QSize(126, 125);
    }
    void dctScale() {
        QFETCH(QSize, picture);
        QFETCH(int, orientation);
        QFETCH(QSize, fit);
        QFETCH(int, scale);
        QFETCH(QSize, decoded);
        const QByteArray jpeg = test::writeJpeg(test::quarters(picture.width(), picture.height()),
                                                orientation, false, 60);
        const JpegDecoder::Result r = JpegDecoder::decode(jpeg, fit);
        QCOMPARE(r.scale, scale);
        QCOMPARE(r.image.size(), decoded);
    }

    // What is no JPEG, or breaks a limit, is refused with a reason; a
    // truncated JPEG shows as far as it goes.
    void refused_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("reason");
        const QByteArray good = test::writeJpeg(test::quarters(64, 64));
        QTest::newRow("empty") << QByteArray() << "文件是空的";
        QTest::newRow("text named .jpg") << QByteArray("this is a text file\n") << "不是 JPEG 文件";
        QTest::newRow("png") << QByteArray("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16) << "不是 JPEG 文件";
        QTest::newRow("header only") << good.left(20) << "文件不完整，没有图像数据";
        // 60000 x 60000 claimed: refused before anything is allocated.
        QTest::newRow("pixels claimed") << test::withClaimedSize(good, 60000, 60000) << "图片太大";
        // A progressive picture keeps all its coefficients: 19000 x 19000
        // needs about 1 GB, more than the library may take.
        QTest::newRow("memory claimed")
            << test::withClaimedSize(test::writeJpeg(test::quarters(64, 64), 0, true), 19000, 19000)
            << "解码需要的内存超出限制";
    }
    void refused() {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, reason);
        QVERIFY(!bytes.isNull() || reason == QStringLiteral("文件是空的"));
        try {
            JpegDecoder::decode(bytes, QSize(800, 600));
            QFAIL("decoded");
        } catch (const common::Error& e) {
            QCOMPARE(e.message(), reason);
        }
    }

    // A progressive file of more scans than the limit is refused; one of
    // fewer scans of the same kind decodes.
    void scanLimit_data() {
        QTest::addColumn<int>("bands");
        QTest::addColumn<bool>("refused");
        QTest::newRow("81 scans") << 8 << false;
        QTest::newRow("491 scans") << 49 << false;
        QTest::newRow("631 scans") << 63 << true;
    }
    void scanLimit() {
        QFETCH(int, bands);
        QFETCH(bool, refused);
        const QByteArray jpeg = test::writeProgressiveScans(bands);
        QString error;
        try {
            QCOMPARE(JpegDecoder::decode(jpeg).image.size(), QSize(64, 64));
        } catch (const common::Error& e) {
            error = e.message();
        }
        QCOMPARE(error == QStringLiteral("渐进式扫描超过 500 次"), refused);
        if (!refused) QVERIFY2(error.isEmpty(), qPrintable(error));
    }

    void truncatedShowsWhatItHas() {
        const QByteArray jpeg = test::writeJpeg(test::quarters(256, 256));
        // A baseline file stores its rows from top to bottom, so the first 40 % of the bytes holds
        // the upper part: (20, 20) is there, (236, 236) is not.
        const JpegDecoder::Result r = JpegDecoder::decode(jpeg.left(jpeg.size() * 4 / 10));
        QCOMPARE(r.image.size(), QSize(256, 256));
        QCOMPARE(colourAt(r.image, {20, 20}), QStringLiteral("red"));
        QCOMPARE(colourAt(r.image, {236, 236}), QStringLiteral("other"));  // not decoded
    }

    void exifParsing_data() {
        QTest::addColumn<QByteArray>("app1");
        QTest::addColumn<int>("orientation");
        const QByteArray six = test::exifOrientationSegment(6);
        QTest::newRow("big-endian") << six << 6;
        // Its length from the literal itself: a count past the end reads beyond it.
        static const char kLittle[] =
            "Exif\0\0II\x2a\0\x08\0\0\0\x01\0\x12\x01\x03\0\x01\0\0\0\x08\0\0\0\0\0\0\0";
        const QByteArray little(kLittle, sizeof(kLittle) - 1);
        QTest::newRow("little-endian") << little << 8;
        QTest::newRow("cut short") << six.left(20) << 1;
        QTest::newRow("no exif") << QByteArray("http://ns.adobe.com/xap/1.0/") << 1;
        QByteArray badOffset = six;
        badOffset[13] = char(0xF0);  // IFD0 beyond the segment
        QTest::newRow("offset outside") << badOffset << 1;
        QByteArray outOfRange = six;
        outOfRange[25] = char(9);
        QTest::newRow("value 9") << outOfRange << 1;
    }
    void exifParsing() {
        QFETCH(QByteArray, app1);
        QFETCH(int, orientation);
        QCOMPARE(JpegDecoder::exifOrientation(app1), orientation);
    }

    // The view: fitted from the top-left, decoded (by the renderer) again
    // when it grows, a double click for 100 % with scroll bars and back; a
    // refused picture leaves the shown one; a picture shown again comes
    // from the cache.
    void viewFitsZoomsAndKeeps() {
        JpegView view;
        view.resize(400, 300);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        QSignalSpy shown(&view, &JpegView::pictureShown);
        QSignalSpy failed(&view, &JpegView::failed);
        const QByteArray big = test::writeJpeg(test::quarters(1600, 1200), 0, false, 60);
        view.setPicture(big, QStringLiteral("big"));
        QCOMPARE(view.message(), QStringLiteral("正在显示图片…"));
        QTRY_COMPARE(shown.size(), 1);
        QCOMPARE(view.pictureSize(), QSize(1600, 1200));
        QCOMPARE(view.shownSize(), QSize(400, 300));
        QCOMPARE(view.decodedScale(), 2);
        QCOMPARE(corners(view.grab().toImage().copy(0, 0, 400, 300)), QStringLiteral("red green"));

        view.resize(1000, 900);
        QCOMPARE(view.shownSize(), QSize(1000, 750));
        QTRY_COMPARE(view.decodedScale(), 5);  // 1000 / 1600 = 5/8

        QTest::mouseDClick(view.viewport(), Qt::LeftButton, {}, QPoint(50, 50));
        QVERIFY(view.isActualSize());
        QCOMPARE(view.shownSize(), QSize(1600, 1200));
        QTRY_COMPARE(view.decodedScale(), 8);
        QCOMPARE(view.decoded().size(), QSize(1600, 1200));
        QVERIFY(view.horizontalScrollBar()->maximum() > 0);
        QVERIFY(view.verticalScrollBar()->maximum() > 0);
        QTest::mouseDClick(view.viewport(), Qt::LeftButton, {}, QPoint(50, 50));
        QVERIFY(!view.isActualSize());
        QCOMPARE(view.horizontalScrollBar()->maximum(), 0);
        // The scroll bars go with the next layout of the area.
        QTRY_COMPARE(view.shownSize(), QSize(1000, 750));

        view.setPicture("not a picture", QStringLiteral("text"));
        QTRY_COMPARE(failed.size(), 1);
        QCOMPARE(failed[0][0].toString(), QStringLiteral("不是 JPEG 文件"));
        QCOMPARE(failed[0][1].toBool(), true);
        QVERIFY(view.hasPicture());
        QCOMPARE(view.pictureSize(), QSize(1600, 1200));
        QVERIFY(view.message().isEmpty());

        // Smaller than the view: its own size, from the top-left.
        view.setPicture(test::writeJpeg(test::quarters(100, 60)), QStringLiteral("small"));
        QTRY_COMPARE(shown.size(), 2);
        QCOMPARE(view.shownSize(), QSize(100, 60));
        const QImage shot = view.grab().toImage();
        QCOMPARE(colourAt(shot, {10, 10}), QStringLiteral("red"));
        QCOMPARE(colourAt(shot, {300, 300}), QStringLiteral("other"));

        // Back to the first and the refused one: at once, from the cache.
        QVERIFY(view.showCached(QStringLiteral("big")));
        QCOMPARE(shown.size(), 3);
        QCOMPARE(view.pictureSize(), QSize(1600, 1200));
        QVERIFY(!view.isRendering());
        QVERIFY(view.showCached(QStringLiteral("text")));
        QCOMPARE(failed.size(), 2);
        QVERIFY(!view.showCached(QStringLiteral("never shown")));
    }

    // A renderer that does not answer in time, or ends, costs only itself:
    // the view says why it shows no picture.
    void rendererFailureSaid() {
        JpegView view;
        view.resize(400, 300);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        QSignalSpy failed(&view, &JpegView::failed);
        // A program that takes the request and never answers.
        QTemporaryDir dir;
        QFile silent(dir.filePath(QStringLiteral("silent")));
        QVERIFY(silent.open(QIODevice::WriteOnly));
        silent.write("#!/bin/sh\nexec sleep 600\n");
        silent.close();
        QVERIFY(silent.setPermissions(QFile::ReadOwner | QFile::ExeOwner));
        widgets::RenderProcess::setProgramForTesting(silent.fileName());
        view.setPicture(test::writeJpeg(test::quarters(100, 60)), QStringLiteral("k"));
        widgets::RenderProcess::setProgramForTesting(QStringLiteral("/bin/true"));
        QTRY_COMPARE_WITH_TIMEOUT(failed.size(), 1, JpegView::kTimeoutMs + 10000);
        QCOMPARE(failed[0][1].toBool(), false);
        QVERIFY2(view.message().startsWith(QStringLiteral("不能显示图片：显示用时过长")),
                 qPrintable(view.message()));
        QVERIFY(!view.hasPicture());
        // One that ends at once.
        view.setPicture(test::writeJpeg(test::quarters(100, 60)), QStringLiteral("k2"));
        QTRY_COMPARE(failed.size(), 2);
        QVERIFY2(view.message().contains(QStringLiteral("显示程序意外结束")),
                 qPrintable(view.message()));
        widgets::RenderProcess::setProgramForTesting(QStringLiteral(OSVIKA_RENDER_PROGRAM));
    }
};

// Supplies a main() with the QApplication that widgets need. The moc include after it is required
// because the Q_OBJECT class is defined in a .cpp file.
QTEST_MAIN(TestJpegView)
#include "tst_jpegview.moc"
