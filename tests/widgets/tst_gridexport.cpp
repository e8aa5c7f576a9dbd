/*
 * Exports grids as GBK text, .xls and .xlsx and reads the results back through a golden file,
 * Python's xlrd or LibreOffice. Table builds a model together with the dates and ages behind its
 * shown texts, and its exporter() hands both to GridExport. The tests write into a temporary
 * directory, compare cells or bytes, and in several cases list the directory to catch leftover
 * files. The .xls checks through xlrd need Python, the CSV checks need soffice.
 */
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStandardItemModel>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include "widgets/GridExport.h"

using osvika::widgets::GridExport;
using Kind = GridExport::Kind;
using Outcome = GridExport::Outcome;

namespace {

const QString kPython = QStringLiteral("/usr/bin/python3");

// Three columns as the record list has them: a date shown "yy-mm-dd ", a
// name and an age; the values behind the shown texts come from `dates`
// and `ages`.
struct Table {
    QStandardItemModel model;
    QList<QDateTime> dates;
    QList<int> ages;

    // Every second name has only characters below 256 (one byte each in BIFF8).
    static QString name(int r) {
        // name(1) is "Pü1" and name(2) is "患者2", so neighbouring rows alternate between the two
        // string widths.
        return r % 2 ? QStringLiteral("Pü%1").arg(r) : QStringLiteral("患者%1").arg(r);
    }
    // Item, date and age of row r are stored under the same index, which the value functions in
    // exporter() count on. Dates repeat after 400 rows and ages run from 20 to 79, so even 65,536
    // rows keep ordinary values.
    explicit Table(int rows) : model(rows, 3) {
        model.setHorizontalHeaderLabels(
            {QStringLiteral("时  间"), QStringLiteral("患者名"), QStringLiteral("年龄")});
        for (int r = 0; r < rows; ++r) {
            const QDateTime dt(QDate(2024, 1, 1).addDays(r % 400), QTime(8, 30));
            dates << dt;
            ages << 20 + r % 60;
            // The item shows the day alone; the 08:30 lives only in `dates`, so finding it in an
            // exported cell proves that the value function was used and not the shown text.
            model.setItem(r, 0, new QStandardItem(dt.toString(QStringLiteral("yy-MM-dd "))));
            model.setItem(r, 1, new QStandardItem(name(r)));
            model.setItem(r, 2, new QStandardItem(QString::number(ages.last())));
        }
    }
    // The value functions capture `this`, so the Table must outlive the exporter and stay where it
    // is. The default footer has one text per column, the first of them empty.
    GridExport exporter(QStringList footer = {QString(), QStringLiteral("合计："),
                                              QStringLiteral("人")}) const {
        // The name column gives just its model column and leaves the rest at the defaults; the
        // tests expect it to come out as text.
        QList<GridExport::Column> cols{
            {0, Kind::Date, [this](int r) { return QVariant(dates[r]); },
             GridExport::excelFormatOf(QStringLiteral("yy-mm-dd "))},
            {1},
            {2, Kind::Number, [this](int r) { return QVariant(ages[r]); }}};
        return GridExport(model, std::move(cols), std::move(footer));
    }
};

// Every sheet of an .xls as xlrd reads it: per cell its type and text
// (numbers as written by %g, dates as yyyy-mm-dd hh:mm plus the cell's
// number format).
QJsonArray readXls(const QString& path) {
    // The script prints one object per sheet with its name and rows, each cell being a [type,
    // text] pair: n number, d date, e empty, s for the rest. formatting_info is needed because the
    // number format of a date is looked up through the cell's XF record.
    static const char* script = R"(
import json, sys, xlrd
book = xlrd.open_workbook(sys.argv[1], formatting_info=True)
out = []
for sheet in book.sheets():
    rows = []
    for r in range(sheet.nrows):
        cells = []
        for c in range(sheet.ncols):
            cell = sheet.cell(r, c)
            if cell.ctype == xlrd.XL_CELL_NUMBER:
                cells.append(['n', '%g' % cell.value])
            elif cell.ctype == xlrd.XL_CELL_DATE:
                t = xlrd.xldate_as_tuple(cell.value, book.datemode)
                fmt = book.format_map[book.xf_list[cell.xf_index].format_key].format_str
                cells.append(['d', '%04d-%02d-%02d %02d:%02d' % t[:5] + ' ' + fmt])
            elif cell.ctype == xlrd.XL_CELL_EMPTY:
                cells.append(['e', ''])
            else:
                cells.append(['s', cell.value])
        rows.append(cells)
    out.append({'name': sheet.name, 'rows': rows})
print(json.dumps(out))
)";
    QProcess p;
    p.start(kPython, {QStringLiteral("-c"), QString::fromUtf8(script), path});
    // Waits up to five minutes, as the two-sheet file has over 65,000 rows to read. On failure
    // Python's own message is logged and the empty array makes the caller's sheet count fail.
    if (!p.waitForFinished(300000) || p.exitCode() != 0) {
        qWarning() << p.readAllStandardError();
        return {};
    }
    return QJsonDocument::fromJson(p.readAllStandardOutput()).array();
}

// Builds an expected cell in the same [type, text] shape the script prints, so whole rows can be
// compared at once.
QJsonArray cell(const char* type, const QString& text) {
    return QJsonArray{QString::fromLatin1(type), text};
}

// The file names left in `dir`.
QStringList filesIn(const QString& dir) {
    // Hidden files are listed too, so a temporary file with a leading dot would also be noticed.
    return QDir(dir).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot);
}

}  // namespace

// Exported files read back byte for byte or by tools we did not write.
class TestGridExport : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() {
        // A skip in initTestCase skips the whole class, including the tests that do not run
        // Python.
        if (!QFile::exists(kPython)) QSKIP("no /usr/bin/python3");
    }

    // Titles, rows and footer in GBK, tab and CR LF, nothing after the last
    // line; a tab or line break inside a cell becomes a blank.
    void text() {
        QStandardItemModel model(2, 3);
        model.setHorizontalHeaderLabels(
            {QStringLiteral("时  间"), QStringLiteral("患者名"), QStringLiteral("备注")});
        // The expected file depends on these cells: a CR LF pair and a tab inside a cell, a
        // leading empty cell, and "ü" and "€" next to the Chinese text.
        const QStringList row0{"24-01-05 ", "王小明", "复查\r\n再议"};
        const QStringList row1{"", "Müller€", "a\tb"};
        for (int c = 0; c < 3; ++c) {
            model.setItem(0, c, new QStandardItem(row0[c]));
            model.setItem(1, c, new QStandardItem(row1[c]));
        }
        const GridExport ex(model, {{0}, {1}, {2}}, {"", "合计：", "2"});
        const QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("记录.txt"));
        QCOMPARE(ex.writeText(path).outcome, Outcome::Written);
        QFile out(path);
        QVERIFY(out.open(QIODevice::ReadOnly));
        // OSVIKA_SOURCE_DIR has to be defined by the build as a string literal, since it is joined
        // to the path at compile time.
        QFile golden(QStringLiteral(OSVIKA_SOURCE_DIR "/tests/data/gridexport.txt"));
        QVERIFY(golden.open(QIODevice::ReadOnly));
        // Both files are opened without QIODevice::Text, so line ends are compared as the bytes
        // they are.
        QCOMPARE(out.readAll(), golden.readAll());
        QCOMPARE(filesIn(dir.path()), QStringList{QStringLiteral("记录.txt")});
    }

    // Every cell as the grid shows it: text as text, numbers as numbers,
    // dates as dates in the grid's format; the footer row last.
    void xls() {
        const Table t(3);
        const QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("记录.xls"));
        QCOMPARE(t.exporter().writeXls(path).outcome, Outcome::Written);
        const QJsonArray sheets = readXls(path);
        QCOMPARE(sheets.size(), 1);
        const QJsonArray rows = sheets[0].toObject()[QStringLiteral("rows")].toArray();
        // One title row, three data rows and the footer.
        QCOMPARE(rows.size(), 5);
        // The extra parentheses keep the macro from taking the commas inside the braces as
        // argument separators.
        QCOMPARE(rows[0].toArray(),
                 (QJsonArray{cell("s", "时  间"), cell("s", "患者名"), cell("s", "年龄")}));
        for (int r = 0; r < 3; ++r) {
            const QString date =
                t.dates[r].toString(QStringLiteral("yyyy-MM-dd hh:mm")) + " yy\\-mm\\-dd\\ ";
            QCOMPARE(rows[r + 1].toArray(), (QJsonArray{cell("d", date), cell("s", Table::name(r)),
                                                        cell("n", QString::number(t.ages[r]))}));
        }
        QCOMPARE(rows[4].toArray(),
                 (QJsonArray{cell("e", ""), cell("s", "合计："), cell("s", "人")}));
        QCOMPARE(filesIn(dir.path()), QStringList{QStringLiteral("记录.xls")});
    }

    // A BIFF8 sheet holds 65,536 rows: the 65,536th data row opens the
    // second sheet, under the title row again, and the footer follows it.
    void xlsSecondSheet() {
        // With 65,536 data rows the first sheet takes the title and rows 0 to 65534. Row 65535 is
        // left for the second sheet, which then has three rows: title, that row and footer.
        const Table t(65536);
        const QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("big.xls"));
        QCOMPARE(t.exporter().writeXls(path).outcome, Outcome::Written);
        const QJsonArray sheets = readXls(path);
        QCOMPARE(sheets.size(), 2);
        const QJsonArray first = sheets[0].toObject()[QStringLiteral("rows")].toArray();
        const QJsonArray second = sheets[1].toObject()[QStringLiteral("rows")].toArray();
        QCOMPARE(first.size(), 65536);
        // Sheet row 65535 is data row 65534, because the title occupies sheet row 0. The indexes
        // after it pick the name column and then the text of the [type, text] pair.
        QCOMPARE(first[65535].toArray()[1].toArray()[1].toString(), Table::name(65534));
        QCOMPARE(second.size(), 3);
        QCOMPARE(second[0].toArray()[1].toArray()[1].toString(), QStringLiteral("患者名"));
        QCOMPARE(second[1].toArray()[1].toArray()[1].toString(), Table::name(65535));
        QCOMPARE(second[2].toArray()[1].toArray()[1].toString(), QStringLiteral("合计："));
    }

    // The .xlsx has the same cells, read back by LibreOffice as CSV.
    void xlsxByLibreOffice_data() {
        QTest::addColumn<QString>("type");
        QTest::newRow("xls") << "xls";
        QTest::newRow("xlsx") << "xlsx";
    }
    void xlsxByLibreOffice() {
        QFETCH(QString, type);
        const QString office = QStandardPaths::findExecutable(QStringLiteral("soffice"));
        if (office.isEmpty()) QSKIP("LibreOffice is not installed");
        const Table t(4);
        const QTemporaryDir dir;
        const QString path = dir.filePath("out." + type);
        const GridExport ex = t.exporter();
        QCOMPARE((type == u"xls" ? ex.writeXls(path) : ex.writeXlsx(path)).outcome,
                 Outcome::Written);
        QProcess p;
        p.setWorkingDirectory(dir.path());
        // A user profile inside the temporary directory keeps the conversion apart from the user's
        // own LibreOffice settings and running instance. The filter numbers ask for comma, double
        // quote and UTF-8, which the parsing below relies on.
        p.start(office, {QStringLiteral("-env:UserInstallation=file://") + dir.filePath("lo"),
                         QStringLiteral("--headless"), QStringLiteral("--convert-to"),
                         QStringLiteral("csv:Text - txt - csv (StarCalc):44,34,76"),
                         QStringLiteral("--outdir"), dir.filePath("csv"), path});
        QVERIFY(p.waitForFinished(300000));
        QFile csv(dir.filePath("csv/out.csv"));
        // LibreOffice names the result after the input, out.csv. A failed conversion shows up here
        // as a missing file, with its error output as the message.
        QVERIFY2(csv.open(QIODevice::ReadOnly), qPrintable(p.readAllStandardError()));
        const QStringList lines = QString::fromUtf8(csv.readAll()).split(u'\n', Qt::SkipEmptyParts);
        // Title, four data rows and footer; the empty part after the last line break is already
        // dropped.
        QCOMPARE(lines.size(), 6);
        QCOMPARE(lines[0].trimmed(), QStringLiteral("时  间,患者名,年龄"));
        for (int r = 0; r < 4; ++r) {
            // The date is compared with the item's shown text, so LibreOffice must apply the
            // exported number format, trailing blank included.
            QCOMPARE(lines[r + 1].trimmed(), QStringLiteral("%1,%2,%3")
                                                 .arg(t.model.item(r, 0)->text(), Table::name(r),
                                                      QString::number(t.ages[r]))
                                                 .trimmed());
        }
        QCOMPARE(lines[5].trimmed(), QStringLiteral(",合计：,人"));
    }

    // A cancelled or failed export leaves no file under the name and an
    // existing file as it was.
    void noPartialFile_data() {
        QTest::addColumn<QString>("type");
        QTest::addColumn<bool>("existing");
        for (const char* type : {"txt", "xls", "xlsx"}) {
            QTest::addRow("%s, new", type) << type << false;
            QTest::addRow("%s, over an existing file", type) << type << true;
        }
    }
    void noPartialFile() {
        QFETCH(QString, type);
        QFETCH(bool, existing);
        // Enough rows for progress to be reported a second time, which is the call that cancels.
        const Table t(2500);
        const QTemporaryDir dir;
        const QString path = dir.filePath("out." + type);
        if (existing) {
            QFile f(path);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write("old");
        }
        const GridExport ex = t.exporter();
        int calls = 0;
        // The first call must report 0 rows and returns true (1 < 2); the second must report
        // kProgressStep rows and returns false, which cancels. A call with other numbers is not
        // counted and lets the export go on, so the outcome or the count of 2 then fails.
        const auto cancelLater = [&calls](qint64 done, qint64 total) {
            // Called from the start, in steps, with the total.
            if (total != 2500 || done != qint64(calls) * GridExport::kProgressStep) return true;
            return ++calls < 2;
        };
        const GridExport::Result r = type == u"txt"   ? ex.writeText(path, cancelLater)
                                     : type == u"xls" ? ex.writeXls(path, cancelLater)
                                                      : ex.writeXlsx(path, cancelLater);
        QCOMPARE(r.outcome, Outcome::Cancelled);
        QCOMPARE(calls, 2);
        // For a new file the list must be empty, which joins to an empty string; otherwise the old
        // file must be the sole entry, without a temporary one beside it.
        QCOMPARE(filesIn(dir.path()).join(","), existing ? "out." + type : QString());
        if (existing) {
            QFile f(path);
            QVERIFY(f.open(QIODevice::ReadOnly));
            QCOMPARE(f.readAll(), QByteArray("old"));
        }
        // A folder that does not exist: failed, with a reason.
        const QString nowhere = dir.filePath("missing/out." + type);
        const GridExport::Result f = type == u"txt"   ? ex.writeText(nowhere)
                                     : type == u"xls" ? ex.writeXls(nowhere)
                                                      : ex.writeXlsx(nowhere);
        QCOMPARE(f.outcome, Outcome::Failed);
        QVERIFY(!f.error.isEmpty());
    }

    void excelFormat_data() {
        QTest::addColumn<QString>("display");
        QTest::addColumn<QString>("excel");
        QTest::newRow("date") << "yyyy-mm-dd"
                              << "yyyy\\-mm\\-dd";
        QTest::newRow("short, trailing blank") << "yy-mm-dd "
                                               << "yy\\-mm\\-dd\\ ";
        QTest::newRow("minutes are n") << "hh:nn:ss"
                                       << "hh\\:mm\\:ss";
    }
    void excelFormat() {
        QFETCH(QString, display);
        QFETCH(QString, excel);
        // Separators and blanks get a backslash so that Excel takes them literally. Minutes are n
        // in the display format and m in Excel's, so "hh:nn:ss" becomes "hh\:mm\:ss".
        QCOMPARE(GridExport::excelFormatOf(display), excel);
    }
};

QTEST_MAIN(TestGridExport)
#include "tst_gridexport.moc"
