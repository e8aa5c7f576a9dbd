// Export of the record list (all view of the item) to text, .xls and .xlsx,
// against the stock mariadb client writing the same rows as text (--batch,
// to a file), in the same run; and the print preview's first page on screen.
//
//   bench_export_print --option-file F --port P --prefix B [--runs 3] [--preview-rows N,...]
//                      [--only preview]
//
// The preview's reference is its first row count (100 by default) in the
// same run: the first page of a long list should come as soon as that.
// Each measurement runs in a fresh child process (offscreen platform) so
// that its peak memory belongs to it alone: the export's memory is the peak
// growth while it writes, over the list already open.
#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QPrinter>
#include <QProcess>
#include <QStringEncoder>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <vector>

#include "bench/Measure.h"
#include "client/RecordListColumns.h"
#include "client/tsserv.h"
#include "db/DataSet.h"
#include "widgets/GridExport.h"
#include "widgets/GridPrinter.h"
#include "widgets/PrintPreview.h"
#include "widgets/grid/DataGrid.h"

using namespace osvika;
using bench::median;
using bench::msSince;
using bench::peakKb;
using bench::rssKb;

namespace {

// mode: txt, xls, xlsx or preview; `limit` rows for the preview (0: all).
int child(const QString& mode, const QString& optionFile, quint16 port, const QString& prefix,
          int limit, const QString& out) {
    db::DatabaseNames names{prefix + QStringLiteral("_dolq"), prefix + QStringLiteral("_jb"),
                            prefix + QStringLiteral("_kvom")};
    client::Ttsserform w(names);
    w.data().connectAll(QStringLiteral("127.0.0.1"), port, optionFile);
    db::AppState& s = w.state();
    s.deptCode = QStringLiteral("肾病内科");
    s.itemId = QStringLiteral("100000");
    db::DataSet& list = w.data().ctsb();
    db::Query q = w.allView();
    if (limit > 0) q.sql += QStringLiteral(" limit %1").arg(limit);
    list.setQuery(q);
    list.open();
    widgets::DataGrid* grid = w.grid();
    grid->setColumnVisible(client::Report, false);
    grid->setColumnVisible(client::Picture, false);
    w.resize(1280, 800);

    const long before = rssKb();
    QElapsedTimer t;
    t.start();
    if (mode == QLatin1String("preview")) {
        widgets::GridPrinter printer = widgets::GridPrinter::forGrid(*grid);
        printer.setHeaderCentre(QStringLiteral("2024-01-01～2024-12-31肾病内科肾脏穿刺登记单"));
        printer.setFooterCentre(QStringLiteral("第一医院肾病内科"));
        QPrinter device(QPrinter::HighResolution);
        device.setPageSize(QPageSize(QPageSize::A4));
        device.setPageOrientation(QPageLayout::Landscape);
        widgets::PrintPreview preview(printer, device, nullptr);
        preview.show();
        while (preview.pages()->paintedPages() == 0) QApplication::processEvents();
        // Read before the page count, which lays out the pages still to come.
        const double ms = msSince(t);
        const long kb = peakKb() - before;
        std::printf("%d %.3f %d %ld\n", list.recordCount(), ms, preview.pages()->pageCount(), kb);
        return 0;
    }
    const widgets::GridExport ex = widgets::GridExport::forGrid(*grid);
    const widgets::GridExport::Result r = mode == QLatin1String("txt")   ? ex.writeText(out)
                                          : mode == QLatin1String("xls") ? ex.writeXls(out)
                                                                         : ex.writeXlsx(out);
    if (r.outcome != widgets::GridExport::Outcome::Written) {
        std::fprintf(stderr, "export failed: %s\n", qPrintable(r.error));
        return 1;
    }
    std::printf("%d %.3f %lld %ld\n", list.recordCount(), msSince(t),
                static_cast<long long>(QFile(out).size()), peakKb() - before);
    return 0;
}

struct Run {
    double rows = 0;
    double ms = 0;
    double size = 0;
    double memKb = 0;
};

Run runChild(const QString& self, QStringList args) {
    QProcess p;
    p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    p.start(self, args << QStringLiteral("--child"));
    p.waitForFinished(-1);
    const QList<QByteArray> f = p.readAllStandardOutput().trimmed().split(' ');
    if (f.size() < 4) return {};
    return {f[0].toDouble(), f[1].toDouble(), f[2].toDouble(), f[3].toDouble()};
}

}  // namespace

int main(int argc, char* argv[]) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const QStringList args = app.arguments();
    auto opt = [&args](const QString& name, const QString& dflt = {}) {
        return bench::option(args, name, dflt);
    };
    const QString optionFile = opt(QStringLiteral("--option-file"));
    const quint16 port = quint16(opt(QStringLiteral("--port")).toUInt());
    const QString prefix = opt(QStringLiteral("--prefix"));
    if (args.contains(QStringLiteral("--child")))
        return child(opt(QStringLiteral("--mode")), optionFile, port, prefix,
                     opt(QStringLiteral("--limit"), QStringLiteral("0")).toInt(),
                     opt(QStringLiteral("--out")));
    const int runs = opt(QStringLiteral("--runs"), QStringLiteral("3")).toInt();
    const QStringList previewRows =
        opt(QStringLiteral("--preview-rows"), QStringLiteral("100,10000")).split(u',');

    const QTemporaryDir dir;
    const QStringList base{QStringLiteral("--option-file"), optionFile,
                           QStringLiteral("--port"),        QString::number(port),
                           QStringLiteral("--prefix"),      prefix};
    // The stock client: the same statement, its rows as tab-separated text in a file.
    const QString sql =
        QStringLiteral("select * from djmnl where ksmpy = '肾病内科' and ksmid = '100000'");
    const bool previewOnly = opt(QStringLiteral("--only")) == QLatin1String("preview");
    std::vector<double> stock;
    for (int r = 0; r < runs && !previewOnly; ++r) {
        QProcess m;
        m.setStandardOutputFile(dir.filePath(QStringLiteral("stock.txt")));
        m.setProgram(QStringLiteral("mariadb"));
        m.setArguments({QStringLiteral("--defaults-file=") + optionFile,
                        QStringLiteral("--default-character-set=latin1"),
                        QStringLiteral("--port=%1").arg(port), QStringLiteral("--batch"),
                        QStringLiteral("--quick"), prefix + QStringLiteral("_kvom")});
        QElapsedTimer t;
        t.start();
        m.start();
        QStringEncoder enc("GBK");
        m.write(QByteArray(enc.encode(sql)) + ";\n");
        m.closeWriteChannel();
        m.waitForFinished(-1);
        stock.push_back(msSince(t));
    }
    const double s = previewOnly ? 0 : median(stock);
    if (!previewOnly) std::printf("stock client --batch to a file: %.1f ms\n", s);
    for (const char* type : {"txt", "xls", "xlsx"}) {
        if (previewOnly) break;
        std::vector<double> ms;
        Run last;
        double mem = 0;
        for (int r = 0; r < runs; ++r) {
            last = runChild(
                app.applicationFilePath(),
                base + QStringList{QStringLiteral("--mode"), QLatin1String(type),
                                   QStringLiteral("--out"),
                                   dir.filePath(QStringLiteral("out.") + QLatin1String(type))});
            ms.push_back(last.ms);
            mem = std::max(mem, last.memKb);
        }
        const double o = median(ms);
        std::printf(
            "%-4s rows %.0f | export %.1f ms | ratio to stock %.2f | file %.1f MB | "
            "peak memory growth %.1f MB\n",
            type, last.rows, o, o / s, last.size / 1e6, mem / 1024);
    }
    // Rounds alternate between the row counts, so a load on the machine
    // falls on all of them alike; the ratio is the median of the rounds'.
    std::vector<std::vector<double>> ms(size_t(previewRows.size()));
    std::vector<std::vector<double>> ratios(size_t(previewRows.size()));
    std::vector<Run> last(size_t(previewRows.size()));
    for (int r = 0; r < runs; ++r) {
        for (qsizetype i = 0; i < previewRows.size(); ++i) {
            last[size_t(i)] =
                runChild(app.applicationFilePath(),
                         base + QStringList{QStringLiteral("--mode"), QStringLiteral("preview"),
                                            QStringLiteral("--limit"), previewRows[i]});
            ms[size_t(i)].push_back(last[size_t(i)].ms);
            ratios[size_t(i)].push_back(last[size_t(i)].ms / std::max(1e-3, last[0].ms));
        }
    }
    for (qsizetype i = 0; i < previewRows.size(); ++i) {
        const Run& l = last[size_t(i)];
        std::printf(
            "preview rows %.0f | first page on screen %.1f ms | ratio to %s rows %.2f | "
            "pages %.0f | peak memory growth %.1f MB\n",
            l.rows, median(ms[size_t(i)]), qPrintable(previewRows[0]), median(ratios[size_t(i)]),
            l.size, l.memKb / 1024);
    }
    return 0;
}
