// Export of the record list (all view of the item) to text, .xls and .xlsx,
// against the stock mariadb client writing the same rows as text (--batch
// --quick, to a file) and, for .xlsx, against libxlsxwriter itself in
// constant-memory mode writing the same cells (prepared beforehand, so only
// the library's own writing is timed), round by round in the same run; and
// the print preview's first page on screen.
//
//   bench_export_print --option-file F --port P --prefix B [--runs 3] [--preview-rows N,...]
//                      [--only preview|export]
//
// The preview's reference is its first row count (100 by default) in the
// same run: the first page of a long list should come as soon as that.
// Each measurement runs in a fresh child process (offscreen platform) so
// that its peak memory belongs to it alone: the export's memory is the peak
// growth while it writes, over the list already open.
#include <xlsxwriter.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QPrinter>
#include <QProcess>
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

// The reference of the .xlsx export: the table's cells taken out first,
// then written by libxlsxwriter in constant-memory mode with the formats
// the export uses; returns the milliseconds of the writing alone.
double writeWithLibrary(const exports::Table& table, const QString& out) {
    struct Cell {
        exports::Cell::Type type;
        double number;
        int format;  // a date column's format, or a number's decimals
        QByteArray text;
    };
    const int rows = table.rowCount();
    const int cols = table.columnCount();
    std::vector<Cell> cells;
    cells.reserve(size_t(rows) * size_t(cols));
    for (int r = 0; r < rows; ++r) {
        for (int c = 0; c < cols; ++c) {
            const exports::Cell cell = table.cell(r, c);
            cells.push_back({cell.type, cell.number,
                             cell.type == exports::Cell::Type::Date ? c : cell.decimals,
                             exports::fitCell(cell.text).toUtf8()});
        }
    }
    std::vector<QByteArray> titles;
    titles.reserve(size_t(cols));
    for (int c = 0; c < cols; ++c) titles.push_back(table.title(c).toUtf8());
    std::vector<QByteArray> footer;
    for (const QString& f : table.footer) footer.push_back(f.toUtf8());
    std::vector<QByteArray> formatText;
    formatText.reserve(size_t(cols) + exports::kMaxDecimals + 1);
    for (int c = 0; c < cols; ++c) formatText.push_back(table.columns[c].excelFormat.toUtf8());
    for (int d = 0; d <= exports::kMaxDecimals; ++d)
        formatText.push_back(exports::numberFormat(d).toUtf8());
    const QByteArray path = QFile::encodeName(out);
    const QByteArray tmpDir = QFile::encodeName(QFileInfo(out).absolutePath());

    QElapsedTimer t;
    t.start();
    lxw_workbook_options options{};
    options.constant_memory = LXW_TRUE;
    options.tmpdir = const_cast<char*>(tmpDir.constData());  // as the export does
    lxw_workbook* book = workbook_new_opt(path.constData(), &options);
    lxw_worksheet* sheet = workbook_add_worksheet(book, nullptr);
    std::vector<lxw_format*> formats;
    for (const QByteArray& f : formatText) {
        formats.push_back(workbook_add_format(book));
        format_set_num_format(formats.back(), f.constData());
    }
    for (int c = 0; c < cols; ++c)
        worksheet_write_string(sheet, 0, lxw_col_t(c), titles[size_t(c)].constData(), nullptr);
    for (int r = 0; r < rows; ++r) {
        for (int c = 0; c < cols; ++c) {
            const Cell& cell = cells[size_t(r) * size_t(cols) + size_t(c)];
            switch (cell.type) {
                case exports::Cell::Type::Empty:
                    break;
                case exports::Cell::Type::Number:
                    worksheet_write_number(sheet, lxw_row_t(r + 1), lxw_col_t(c), cell.number,
                                           formats[size_t(cols) + size_t(cell.format)]);
                    break;
                case exports::Cell::Type::Date:
                    worksheet_write_number(sheet, lxw_row_t(r + 1), lxw_col_t(c), cell.number,
                                           formats[size_t(cell.format)]);
                    break;
                case exports::Cell::Type::Text:
                    worksheet_write_string(sheet, lxw_row_t(r + 1), lxw_col_t(c),
                                           cell.text.constData(), nullptr);
                    break;
            }
        }
    }
    for (size_t c = 0; c < footer.size(); ++c) {
        if (!footer[c].isEmpty())
            worksheet_write_string(sheet, lxw_row_t(rows + 1), lxw_col_t(c), footer[c].constData(),
                                   nullptr);
    }
    workbook_close(book);
    return msSince(t);
}

// mode: txt, xls, xlsx, xlsx-lib (the reference) or preview; `limit` rows for the preview (0: all).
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
    const exports::Table table = widgets::exportTable(*grid);
    if (mode == QLatin1String("xlsx-lib")) {
        const double ms = writeWithLibrary(table, out);
        std::printf("%d %.3f %lld %ld\n", list.recordCount(), ms,
                    static_cast<long long>(QFile(out).size()), peakKb() - before);
        return 0;
    }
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

// One child's result line, filled by position in runChild(). `size` holds bytes for an export and
// pages for a preview.
struct Run {
    double rows = 0;
    double ms = 0;
    double size = 0;
    double memKb = 0;
};

// Starts this same program with --child added and parses the one line it prints. It waits without
// a time limit, and a short or empty answer becomes a Run of zeros.
Run runChild(const QString& self, QStringList args) {
    QProcess p;
    // The child's error text goes directly to our own standard error, so it can't mix with the
    // numbers parsed below.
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
    const bench::ServerOptions server(args, 3);
    if (args.contains(QStringLiteral("--child")))
        return child(opt(QStringLiteral("--mode")), server.optionFile, server.port, server.prefix,
                     opt(QStringLiteral("--limit"), QStringLiteral("0")).toInt(),
                     opt(QStringLiteral("--out")));
    const int runs = server.runs;
    const QStringList previewRows =
        opt(QStringLiteral("--preview-rows"), QStringLiteral("100,10000")).split(u',');

    const QTemporaryDir dir;
    const QStringList base = server.arguments();
    // The stock client: the same statement, its rows as tab-separated text in a file.
    const QString sql =
        QStringLiteral("select * from djmnl where ksmpy = '肾病内科' and ksmid = '100000'");
    // Round by round: the stock client, then each export and the
    // library's own .xlsx; each ratio is taken within its round.
    const QStringList modes{QStringLiteral("txt"), QStringLiteral("xls"), QStringLiteral("xlsx"),
                            QStringLiteral("xlsx-lib")};
    std::vector<double> stock;
    std::vector<std::vector<double>> exportMs(size_t(modes.size()));
    std::vector<std::vector<double>> toStock(size_t(modes.size()));
    std::vector<double> toLibrary;
    std::vector<Run> lastRun(size_t(modes.size()));
    std::vector<double> mem(size_t(modes.size()), 0);
    const bool previewOnly = opt(QStringLiteral("--only")) == QLatin1String("preview");
    const bool exportOnly = opt(QStringLiteral("--only")) == QLatin1String("export");
    for (int r = 0; r < runs && !previewOnly; ++r) {
        stock.push_back(bench::stockClientMs(server, server.databases().kvom, sql,
                                             dir.filePath(QStringLiteral("stock.txt"))));
        for (qsizetype i = 0; i < modes.size(); ++i) {
            const QString suffix = modes[i] == u"xlsx-lib" ? QStringLiteral("lib.xlsx") : modes[i];
            const Run run = runChild(
                app.applicationFilePath(),
                base + QStringList{QStringLiteral("--mode"), modes[i], QStringLiteral("--out"),
                                   dir.filePath(QStringLiteral("out.") + suffix)});
            lastRun[size_t(i)] = run;
            exportMs[size_t(i)].push_back(run.ms);
            toStock[size_t(i)].push_back(run.ms / stock.back());
            mem[size_t(i)] = std::max(mem[size_t(i)], run.memKb);
        }
        toLibrary.push_back(exportMs[2].back() / exportMs[3].back());
    }
    if (!previewOnly) {
        std::printf("stock client --batch --quick to a file: %.1f ms\n", median(stock));
        for (qsizetype i = 0; i < modes.size(); ++i) {
            const Run& run = lastRun[size_t(i)];
            std::printf(
                "%-8s rows %.0f | export %.1f ms | ratio to stock %.2f | file %.1f MB | "
                "peak memory growth %.1f MB\n",
                qPrintable(modes[i]), run.rows, median(exportMs[size_t(i)]),
                median(toStock[size_t(i)]), run.size / 1e6, mem[size_t(i)] / 1024);
        }
        std::printf("xlsx ratio to libxlsxwriter constant-memory writing the same cells: %.2f\n",
                    median(toLibrary));
    }
    // Rounds alternate between the row counts, so a load on the machine
    // falls on all of them alike; the ratio is the median of the rounds'.
    std::vector<std::vector<double>> ms(size_t(previewRows.size()));
    std::vector<std::vector<double>> ratios(size_t(previewRows.size()));
    std::vector<Run> last(size_t(previewRows.size()));
    for (int r = 0; r < runs && !exportOnly; ++r) {
        for (qsizetype i = 0; i < previewRows.size(); ++i) {
            last[size_t(i)] =
                runChild(app.applicationFilePath(),
                         base + QStringList{QStringLiteral("--mode"), QStringLiteral("preview"),
                                            QStringLiteral("--limit"), previewRows[i]});
            ms[size_t(i)].push_back(last[size_t(i)].ms);
            ratios[size_t(i)].push_back(last[size_t(i)].ms / std::max(1e-3, last[0].ms));
        }
    }
    for (qsizetype i = 0; i < previewRows.size() && !exportOnly; ++i) {
        const Run& l = last[size_t(i)];
        std::printf(
            "preview rows %.0f | first page on screen %.1f ms | ratio to %s rows %.2f | "
            "pages %.0f | peak memory growth %.1f MB\n",
            l.rows, median(ms[size_t(i)]), qPrintable(previewRows[0]), median(ratios[size_t(i)]),
            l.size, l.memKb / 1024);
    }
    return 0;
}
