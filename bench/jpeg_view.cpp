// A large photo shown in a picture view: the JPEG decoder's DCT-scaled
// decode to the view's size against Qt's own ways (QImageReader at full
// size, then scaled to fit; QImageReader told the shown size, which scales
// in the library too), each run in a process of its own so that the peak
// memory of one does not hide the other's.
//
//   bench_jpeg_view [--width 6000] [--height 4000] [--view 800x600] [--runs 5]

#include <QBuffer>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>
#include <QImageReader>
#include <QPainter>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <cstdio>

#include "bench/Measure.h"
#include "widgets/JpegDecoder.h"

using namespace osvika;

namespace {

QString option(const QStringList& args, const QString& name, const QString& fallback) {
    const qsizetype i = args.indexOf(name);
    return i >= 0 && i + 1 < args.size() ? args[i + 1] : fallback;
}

// Photo-like content: gradients with fine noise, so the file has the size
// and entropy of a camera picture.
QByteArray makePhoto(int width, int height) {
    QImage img(width, height, QImage::Format_RGB32);
    QRandomGenerator gen(42);
    for (int y = 0; y < height; ++y) {
        auto* line = reinterpret_cast<QRgb*>(img.scanLine(y));
        for (int x = 0; x < width; ++x) {
            const int n = int(gen.bounded(24));
            line[x] = qRgb((x * 255 / width + n) & 255, (y * 255 / height + n) & 255,
                           ((x + y) * 127 / (width + height) + n) & 255);
        }
    }
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    img.save(&buffer, "JPEG", 90);
    return bytes;
}

// One run in this process: prints milliseconds and the memory the decode
// added at its peak (kB).
int child(const QString& mode, const QString& path, QSize view) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return 2;
    const QByteArray bytes = f.readAll();
    const long before = bench::rssKb();
    QElapsedTimer t;
    t.start();
    QImage shown;
    if (mode == QLatin1String("ours")) {
        const widgets::JpegDecoder::Result r = widgets::JpegDecoder::decode(bytes, view);
        shown = r.image.scaled(r.image.size().scaled(view, Qt::KeepAspectRatio),
                               Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    } else if (mode == QLatin1String("qtscaled")) {
        QImageReader reader(path);
        reader.setAutoTransform(true);
        reader.setScaledSize(reader.size().scaled(view, Qt::KeepAspectRatio));
        shown = reader.read();
    } else {
        QImageReader reader(path);
        const QImage full = reader.read();
        shown = full.scaled(view, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    }
    const double ms = double(t.nsecsElapsed()) / 1e6;
    if (shown.isNull()) return 3;
    std::printf("%.3f %ld %dx%d\n", ms, bench::peakKb() - before, shown.width(), shown.height());
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    QGuiApplication app(argc, argv);
    const QStringList args = QCoreApplication::arguments();
    const QStringList viewText = option(args, "--view", "800x600").split(u'x');
    const QSize view(viewText.value(0).toInt(), viewText.value(1).toInt());
    if (args.size() > 3 && args[1] == QLatin1String("--child"))
        return child(args[2], args[3], view);
    if (args.size() > 4 && args[1] == QLatin1String("--make")) {
        QFile f(args[2]);
        if (!f.open(QIODevice::WriteOnly)) return 2;
        f.write(makePhoto(args[3].toInt(), args[4].toInt()));
        return 0;
    }

    const int width = option(args, "--width", "6000").toInt();
    const int height = option(args, "--height", "4000").toInt();
    const int runs = option(args, "--runs", "5").toInt();
    QTemporaryDir dir;
    const QString path = dir.filePath("photo.jpg");
    // Made by a process of its own: a child starts with the peak memory of
    // the process it was forked from, which must stay small.
    if (QProcess::execute(QCoreApplication::applicationFilePath(),
                          {"--make", path, QString::number(width), QString::number(height)}) != 0)
        return 2;
    std::printf("%dx%d JPEG of %lld bytes shown in %dx%d, %d runs each\n", width, height,
                qlonglong(QFileInfo(path).size()), view.width(), view.height(), runs);
    struct Result {
        std::vector<double> ms;
        long peakKb = 0;
        QString shown;
    };
    constexpr int kModes = 3;
    Result results[kModes];
    const char* modes[kModes] = {"ours", "qt", "qtscaled"};
    // Per round, ours against each reference of the same round.
    std::vector<double> ratios[kModes];
    for (int run = 0; run < runs; ++run) {
        for (int m = 0; m < kModes; ++m) {
            QProcess p;
            p.start(QCoreApplication::applicationFilePath(),
                    {"--child", modes[m], path, "--view", option(args, "--view", "800x600")});
            if (!p.waitForFinished(120000) || p.exitCode() != 0) {
                std::fprintf(stderr, "run of %s failed\n", modes[m]);
                return 1;
            }
            const QStringList out = QString::fromLatin1(p.readAllStandardOutput()).split(u' ');
            results[m].ms.push_back(out.value(0).toDouble());
            results[m].peakKb = std::max(results[m].peakKb, out.value(1).toLong());
            results[m].shown = out.value(2).trimmed();
        }
        for (int m = 1; m < kModes; ++m)
            ratios[m].push_back(results[0].ms.back() / results[m].ms.back());
    }
    const double ours = bench::median(results[0].ms);
    const double qt = bench::median(results[1].ms);
    std::printf("JpegDecoder (DCT scaled):   %8.1f ms  %8ld kB  shown %s\n", ours,
                results[0].peakKb, qPrintable(results[0].shown));
    std::printf("QImageReader + scaled():    %8.1f ms  %8ld kB  shown %s\n", qt, results[1].peakKb,
                qPrintable(results[1].shown));
    std::printf("QImageReader setScaledSize: %8.1f ms  %8ld kB  shown %s\n",
                bench::median(results[2].ms), results[2].peakKb, qPrintable(results[2].shown));
    const double timeRatio = bench::median(ratios[1]);
    const double scaledRatio = bench::median(ratios[2]);
    const double memRatio = double(results[0].peakKb) / double(std::max(1L, results[1].peakKb));
    std::printf(
        "time %.2f x full decode + scale (target <= 0.5), %.2f x QImageReader scaled "
        "(target <= 0.9), memory %.2f x (target <= 0.1)\n",
        timeRatio, scaledRatio, memRatio);
    return timeRatio <= 0.5 && scaledRatio <= 0.9 && memRatio <= 0.1 ? 0 : 1;
}
