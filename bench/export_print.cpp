// Export of the record list (all view of the item) to text, .xls and .xlsx,
// against the stock mariadb client writing the same rows as text (--batch,
// to a file), in the same run; and the print preview's first page on screen.
//
//   bench_export_print --option-file F --port P --prefix B [--runs 3] [--preview-rows N,...]
//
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
#include "exports/TextWriter.h"
#include "exports/XlsWriter.h"
#include "exports/XlsxWriter.h"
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
        std::printf("%d %.3f %d %ld\n", list.recordCount(), msSince(t),
                    preview.pages()->pageCount(), peakKb() - before);
        return 0;
    }
    const exports::Table table = widgets::exportTable(*grid);
    const exports::Result r = mode == QLatin1String("txt")   ? exports::writeText(table, out)
                              : mode == QLatin1String("xls") ? exports::writeXls(table, out)
                                                             : exports::writeXlsx(table, out);
    if (r.outcome != exports::Outcome::Written) {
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
    std::vector<double> stock;
    for (int r = 0; r < runs; ++r) {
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
    const double s = median(stock);
    std::printf("stock client --batch to a file: %.1f ms\n", s);
    for (const char* type : {"txt", "xls", "xlsx"}) {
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
    for (const QString& n : previewRows) {
        std::vector<double> ms;
        Run last;
        for (int r = 0; r < runs; ++r) {
            last = runChild(app.applicationFilePath(),
                            base + QStringList{QStringLiteral("--mode"), QStringLiteral("preview"),
                                               QStringLiteral("--limit"), n});
            ms.push_back(last.ms);
        }
        std::printf(
            "preview rows %.0f | first page on screen %.1f ms | pages %.0f | "
            "peak memory growth %.1f MB\n",
            last.rows, median(ms), last.size, last.memKb / 1024);
    }
    return 0;
}
