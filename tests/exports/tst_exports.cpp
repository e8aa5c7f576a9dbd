#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <memory>

#include "common/Gbk.h"
#include "common/StagedFile.h"
#include "exports/Table.h"
#include "exports/TextWriter.h"
#include "exports/XlsWriter.h"
#include "exports/XlsxWriter.h"

using namespace osvika;
using exports::Cut;
using exports::Outcome;
using exports::Table;
using Kind = Table::Kind;

namespace {

const QString kPython = QStringLiteral("/usr/bin/python3");

// A table of texts only, cell by cell.
Table textTable(const QStringList& titles, const QList<QStringList>& rows, QStringList footer) {
    const auto cells = std::make_shared<const QList<QStringList>>(rows);
    Table t;
    t.rows = int(rows.size());
    for (int c = 0; c < titles.size(); ++c)
        t.columns.append(
            {.title = titles[c], .text = [cells, c](int r) { return (*cells)[r][c]; }});
    t.footer = std::move(footer);
    return t;
}

// Three columns as the record list has them: a date shown "yy-mm-dd ", a
// name and an age; the values behind the shown texts come from `dates`
// and `ages`.
struct Records {
    QList<QDateTime> dates;
    QList<int> ages;

    // Every second name has only characters below 256 (one byte each in BIFF8).
    static QString name(int r) {
        return r % 2 ? QStringLiteral("Pü%1").arg(r) : QStringLiteral("患者%1").arg(r);
    }
    QString shownDate(int r) const { return dates[r].toString(QStringLiteral("yy-MM-dd ")); }
    explicit Records(int rows) {
        for (int r = 0; r < rows; ++r) {
            dates << QDateTime(QDate(2024, 1, 1).addDays(r % 400), QTime(8, 30));
            ages << 20 + r % 60;
        }
    }
    Table table(QStringList footer = {QString(), QStringLiteral("合计："),
                                      QStringLiteral("人")}) const {
        Table t;
        t.rows = int(dates.size());
        t.columns = {
            {.title = QStringLiteral("时  间"),
             .kind = Kind::Date,
             .text = [this](int r) { return shownDate(r); },
             .value = [this](int r) { return QVariant(dates[r]); },
             .excelFormat = exports::excelFormatOf(QStringLiteral("yy-mm-dd "))},
            {.title = QStringLiteral("患者名"), .text = [](int r) { return name(r); }},
            {.title = QStringLiteral("年龄"),
             .kind = Kind::Number,
             .text = [this](int r) { return QString::number(ages[r]); },
             .value = [this](int r) { return QVariant(ages[r]); }},
        };
        t.footer = std::move(footer);
        return t;
    }
};

// What a Python script prints as JSON about the file at `path`.
QJsonDocument runPython(const char* script, const QString& path) {
    QProcess p;
    p.start(kPython, {QStringLiteral("-c"), QString::fromUtf8(script), path});
    if (!p.waitForFinished(300000) || p.exitCode() != 0) {
        qWarning() << p.readAllStandardError();
        return {};
    }
    return QJsonDocument::fromJson(p.readAllStandardOutput());
}

// Every sheet of an .xls as xlrd reads it: per cell its type and text
// (numbers as written by %g, dates as yyyy-mm-dd hh:mm plus the cell's
// number format).
QJsonArray readXls(const QString& path) {
    return runPython(R"(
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
)",
                     path)
        .array();
}

// The texts of an .xlsx's first sheet, row by row, read with Python's own
// zip and XML modules; a text's _xHHHH_ escapes undone as a spreadsheet
// reader does.
QJsonArray readXlsxTexts(const QString& path) {
    return runPython(R"(
import json, re, sys, zipfile, xml.etree.ElementTree as ET
m = '{http://schemas.openxmlformats.org/spreadsheetml/2006/main}'
def text(e):
    t = ''.join(t.text or '' for t in e.iter(m + 't'))
    return re.sub('_x([0-9A-Fa-f]{4})_', lambda h: chr(int(h.group(1), 16)), t)
z = zipfile.ZipFile(sys.argv[1])
shared = []
if 'xl/sharedStrings.xml' in z.namelist():
    for si in ET.fromstring(z.read('xl/sharedStrings.xml')).iter(m + 'si'):
        shared.append(text(si))
rows = []
for row in ET.fromstring(z.read('xl/worksheets/sheet1.xml')).iter(m + 'row'):
    cells = []
    for c in row.iter(m + 'c'):
        if c.get('t') == 's':
            cells.append(shared[int(c.find(m + 'v').text)])
        elif c.get('t') == 'inlineStr':
            cells.append(text(c))
        else:
            cells.append(c.find(m + 'v').text)
    rows.append(cells)
print(json.dumps(rows))
)",
                     path)
        .array();
}

// Per number cell of an .xls: its value and number format, as xlrd reads them.
QJsonArray readXlsNumberFormats(const QString& path) {
    return runPython(R"(
import json, sys, xlrd
book = xlrd.open_workbook(sys.argv[1], formatting_info=True)
sheet = book.sheet_by_index(0)
out = []
for r in range(sheet.nrows):
    for c in range(sheet.ncols):
        cell = sheet.cell(r, c)
        if cell.ctype == xlrd.XL_CELL_NUMBER:
            fmt = book.format_map[book.xf_list[cell.xf_index].format_key].format_str
            out.append([repr(cell.value), fmt])
print(json.dumps(out))
)",
                     path)
        .array();
}

// The CSV that LibreOffice makes of `path` (in `dir`), line by line, or
// why it made none.
struct OfficeCsv {
    bool finished = false;
    bool written = false;
    QString error;
    QStringList lines;
};
OfficeCsv officeCsv(const QString& office, const QTemporaryDir& dir, const QString& path) {
    QProcess p;
    p.setWorkingDirectory(dir.path());
    p.start(office, {QStringLiteral("-env:UserInstallation=file://") + dir.filePath("lo"),
                     QStringLiteral("--headless"), QStringLiteral("--convert-to"),
                     QStringLiteral("csv:Text - txt - csv (StarCalc):44,34,76"),
                     QStringLiteral("--outdir"), dir.filePath("csv"), path});
    OfficeCsv out;
    out.finished = p.waitForFinished(300000);
    QFile csv(dir.filePath("csv/" + QFileInfo(path).completeBaseName() + ".csv"));
    out.written = csv.open(QIODevice::ReadOnly);
    out.error = QString::fromLocal8Bit(p.readAllStandardError());
    if (out.written) out.lines = QString::fromUtf8(csv.readAll()).split(u'\n', Qt::SkipEmptyParts);
    return out;
}

exports::Result writeAs(const Table& table, const QString& type, const QString& path,
                        const exports::Progress& progress = {}) {
    return type == u"txt"   ? exports::writeText(table, path, progress)
           : type == u"xls" ? exports::writeXls(table, path, progress)
                            : exports::writeXlsx(table, path, progress);
}

// One row per file type, in the column "type".
void typeRows(std::initializer_list<const char*> types) {
    QTest::addColumn<QString>("type");
    for (const char* type : types) QTest::newRow(type) << type;
}

// The permission bits of `path`.
unsigned modeOf(const QString& path) {
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0) return 0;
    return unsigned(st.st_mode & 07777);
}

// Sets the process's umask for the life of the object.
struct Umask {
    mode_t old;
    explicit Umask(mode_t mask) : old(::umask(mask)) {}
    ~Umask() { ::umask(old); }
    Umask(const Umask&) = delete;
    Umask& operator=(const Umask&) = delete;
};

const QString kChild = QStringLiteral(OSVIKA_EXPORT_CHILD);

QJsonArray cell(const char* type, const QString& text) {
    return QJsonArray{QString::fromLatin1(type), text};
}

// The file names left in `dir`.
QStringList filesIn(const QString& dir) {
    return QDir(dir).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot);
}

}  // namespace

// Exported files read back byte for byte or by tools we did not write.
class TestExports : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() {
        if (!QFile::exists(kPython)) QSKIP("no /usr/bin/python3");
    }

    // Titles, rows and footer in GBK, tab and CR LF, nothing after the last
    // line; a tab or line break inside a cell becomes a blank.
    void text() {
        const Table table =
            textTable({QStringLiteral("时  间"), QStringLiteral("患者名"), QStringLiteral("备注")},
                      {{"24-01-05 ", "王小明", "复查\r\n再议"}, {"", "Müller€", "a\tb"}},
                      {"", "合计：", "2"});
        const QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("记录.txt"));
        QCOMPARE(exports::writeText(table, path).outcome, Outcome::Written);
        QFile out(path);
        QVERIFY(out.open(QIODevice::ReadOnly));
        QFile golden(QStringLiteral(OSVIKA_SOURCE_DIR "/tests/data/gridexport.txt"));
        QVERIFY(golden.open(QIODevice::ReadOnly));
        QCOMPARE(out.readAll(), golden.readAll());
        QCOMPARE(filesIn(dir.path()), QStringList{QStringLiteral("记录.txt")});
    }

    // Every cell as the grid shows it: text as text, numbers as numbers,
    // dates as dates in the grid's format; the footer row last.
    void xls() {
        const Records t(3);
        const QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("记录.xls"));
        QCOMPARE(exports::writeXls(t.table(), path).outcome, Outcome::Written);
        const QJsonArray sheets = readXls(path);
        QCOMPARE(sheets.size(), 1);
        const QJsonArray rows = sheets[0].toObject()[QStringLiteral("rows")].toArray();
        QCOMPARE(rows.size(), 5);
        QCOMPARE(rows[0].toArray(),
                 (QJsonArray{cell("s", "时  间"), cell("s", "患者名"), cell("s", "年龄")}));
        for (int r = 0; r < 3; ++r) {
            const QString date =
                t.dates[r].toString(QStringLiteral("yyyy-MM-dd hh:mm")) + " yy\\-mm\\-dd\\ ";
            QCOMPARE(rows[r + 1].toArray(),
                     (QJsonArray{cell("d", date), cell("s", Records::name(r)),
                                 cell("n", QString::number(t.ages[r]))}));
        }
        QCOMPARE(rows[4].toArray(),
                 (QJsonArray{cell("e", ""), cell("s", "合计："), cell("s", "人")}));
        QCOMPARE(filesIn(dir.path()), QStringList{QStringLiteral("记录.xls")});
    }

    // A BIFF8 sheet holds 65,536 rows: the 65,536th data row opens the
    // second sheet, under the title row again, and the footer follows it.
    void xlsSecondSheet() {
        const Records t(65536);
        const QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("big.xls"));
        QCOMPARE(exports::writeXls(t.table(), path).outcome, Outcome::Written);
        const QJsonArray sheets = readXls(path);
        QCOMPARE(sheets.size(), 2);
        const QJsonArray first = sheets[0].toObject()[QStringLiteral("rows")].toArray();
        const QJsonArray second = sheets[1].toObject()[QStringLiteral("rows")].toArray();
        QCOMPARE(first.size(), 65536);
        QCOMPARE(first[65535].toArray()[1].toArray()[1].toString(), Records::name(65534));
        QCOMPARE(second.size(), 3);
        QCOMPARE(second[0].toArray()[1].toArray()[1].toString(), QStringLiteral("患者名"));
        QCOMPARE(second[1].toArray()[1].toArray()[1].toString(), Records::name(65535));
        QCOMPARE(second[2].toArray()[1].toArray()[1].toString(), QStringLiteral("合计："));
    }

    // The .xlsx has the same cells, read back by LibreOffice as CSV.
    void xlsxByLibreOffice_data() { typeRows({"xls", "xlsx"}); }
    void xlsxByLibreOffice() {
        QFETCH(QString, type);
        const QString office = QStandardPaths::findExecutable(QStringLiteral("soffice"));
        if (office.isEmpty()) QSKIP("LibreOffice is not installed");
        const Records t(4);
        const QTemporaryDir dir;
        const QString path = dir.filePath("out." + type);
        QCOMPARE(writeAs(t.table(), type, path).outcome, Outcome::Written);
        const OfficeCsv csv = officeCsv(office, dir, path);
        QVERIFY(csv.finished);
        QVERIFY2(csv.written, qPrintable(csv.error));
        const QStringList& lines = csv.lines;
        QCOMPARE(lines.size(), 6);
        QCOMPARE(lines[0].trimmed(), QStringLiteral("时  间,患者名,年龄"));
        for (int r = 0; r < 4; ++r) {
            QCOMPARE(lines[r + 1].trimmed(),
                     QStringLiteral("%1,%2,%3")
                         .arg(t.shownDate(r), Records::name(r), QString::number(t.ages[r]))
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
        const Records t(2500);
        const QTemporaryDir dir;
        const QString path = dir.filePath("out." + type);
        if (existing) {
            QFile f(path);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write("old");
        }
        const Table table = t.table();
        int calls = 0;
        const auto cancelLater = [&calls](qint64 done, qint64 total) {
            // Called from the start, in steps, with the total.
            if (total != 2500 || done != qint64(calls) * exports::kProgressStep) return true;
            return ++calls < 2;
        };
        const exports::Result r = writeAs(table, type, path, cancelLater);
        QCOMPARE(r.outcome, Outcome::Cancelled);
        QCOMPARE(calls, 2);
        QCOMPARE(filesIn(dir.path()).join(","), existing ? "out." + type : QString());
        if (existing) {
            QFile f(path);
            QVERIFY(f.open(QIODevice::ReadOnly));
            QCOMPARE(f.readAll(), QByteArray("old"));
        }
        // A folder that does not exist: failed, with a reason.
        const QString nowhere = dir.filePath("missing/out." + type);
        const exports::Result f = writeAs(table, type, nowhere);
        QCOMPARE(f.outcome, Outcome::Failed);
        QVERIFY(!f.error.isEmpty());
    }

    // A text cell keeps its whole text up to the formats' cell limit of
    // 32,767 characters (in .xls beyond one record: the shared string table
    // goes on in CONTINUE records); a longer one keeps its start and is
    // named in the result.
    void longText_data() { typeRows({"xls", "xlsx"}); }
    void longText() {
        QFETCH(QString, type);
        const QStringList texts{
            QStringLiteral("复查").repeated(2600),                     // 5,200 wide characters
            QStringLiteral("abcdefghij").repeated(1200),               // 12,000 narrow ones
            QStringLiteral("a") + QStringLiteral("😀").repeated(9000),  // pairs across records
            QStringLiteral("患").repeated(exports::kCellChars),        // exactly the limit
            QStringLiteral("长").repeated(40000),                      // over it
            QStringLiteral("短"),
            QString(300, u'x'),
        };
        QList<QStringList> cells;
        for (int r = 0; r < texts.size(); ++r)
            cells.append({QStringLiteral("患者%1").arg(r), texts[r]});
        const Table table = textTable({QStringLiteral("患者名"), QStringLiteral("备注")}, cells,
                                      {QString(), QString(300, u'y')});
        const QTemporaryDir dir;
        const QString path = dir.filePath("long." + type);
        const exports::Result r = writeAs(table, type, path);
        QCOMPARE(r.outcome, Outcome::Written);
        QCOMPARE(r.cuts, (QList<Cut>{{4, 1}}));
        QJsonArray rows;
        if (type == u"xls") {
            const QJsonArray sheets = readXls(path);
            QCOMPARE(sheets.size(), 1);
            for (const QJsonValue row : sheets[0].toObject()[QStringLiteral("rows")].toArray()) {
                QJsonArray shown;
                for (const QJsonValue c : row.toArray()) shown << c.toArray()[1];
                rows << shown;
            }
        } else {
            rows = readXlsxTexts(path);
        }
        QCOMPARE(rows.size(), texts.size() + 2);
        for (int i = 0; i < texts.size(); ++i) {
            const QString expected = texts[i].left(exports::kCellChars);
            const QString got = rows[i + 1].toArray()[1].toString();
            QCOMPARE(got.size(), expected.size());
            QVERIFY2(got == expected, qPrintable(QStringLiteral("row %1").arg(i)));
        }
        QCOMPARE(rows.last().toArray().last().toString(), QString(300, u'y'));

        // LibreOffice reads the same texts.
        const QString office = QStandardPaths::findExecutable(QStringLiteral("soffice"));
        if (office.isEmpty()) QSKIP("LibreOffice is not installed");
        const OfficeCsv csv = officeCsv(office, dir, path);
        QVERIFY(csv.finished);
        QVERIFY2(csv.written, qPrintable(csv.error));
        const QStringList& lines = csv.lines;
        QCOMPARE(lines.size(), texts.size() + 2);
        for (int i = 0; i < texts.size(); ++i) {
            const QString got = lines[i + 1].trimmed().section(u',', 1);
            QVERIFY2(got == texts[i].left(exports::kCellChars),
                     qPrintable(QStringLiteral("row %1: %2 characters").arg(i).arg(got.size())));
        }
    }

    // A text column that hands its stored GBK bytes: each cell as those
    // bytes decode (Chinese, the euro sign, a LABEL's length and beyond, the
    // cell limit, broken bytes, an empty text and one that decodes to
    // nothing), the text file taking the bytes themselves.
    void storedTexts_data() { typeRows({"txt", "xls", "xlsx"}); }
    void storedTexts() {
        QFETCH(QString, type);
        const auto gbk = std::make_shared<const QList<QByteArray>>(
            QList<QByteArray>{common::toGbk(u"王小明"), QByteArray(), common::toGbk(u"Müller€ 1床"),
                              common::toGbk(QStringLiteral("复查").repeated(200)),
                              common::toGbk(QStringLiteral("长").repeated(40000)),
                              QByteArray("A\xc9"), QByteArray("\xc9"),
                              QByteArray("\xfe\xff"
                                         "b"),
                              QByteArray("x\ty\nz"), common::toGbk(QString(300, u'x'))});
        Table table;
        table.rows = int(gbk->size());
        table.columns = {{.title = QStringLiteral("患者名"),
                          .text = [](int r) { return QStringLiteral("患者%1").arg(r); }},
                         {.title = QStringLiteral("备注"),
                          .text = [gbk](int r) { return common::fromGbk((*gbk)[r]); },
                          .gbk = [gbk](int r) { return QByteArrayView((*gbk)[r]); }}};
        const QTemporaryDir dir;
        const QString path = dir.filePath("stored." + type);
        const exports::Result result = writeAs(table, type, path);
        QCOMPARE(result.outcome, Outcome::Written);
        if (type == u"txt") {
            QByteArray want = common::toGbk(u"患者名\t备注");
            for (int r = 0; r < table.rows; ++r) {
                QByteArray cell = (*gbk)[r];
                cell.replace("\r\n", " ").replace('\t', ' ').replace('\n', ' ');
                want += "\r\n" + common::toGbk(table.text(r, 0)) + '\t' + cell;
            }
            QFile f(path);
            QVERIFY(f.open(QIODevice::ReadOnly));
            QCOMPARE(f.readAll(), want);
            return;
        }
        QCOMPARE(result.cuts, (QList<Cut>{{4, 1}}));
        QList<QStringList> rows;
        if (type == u"xls") {
            const QJsonArray sheets = readXls(path);
            QCOMPARE(sheets.size(), 1);
            for (const QJsonValue row : sheets[0].toObject()[QStringLiteral("rows")].toArray()) {
                QStringList shown;
                for (const QJsonValue c : row.toArray()) shown << c.toArray()[1].toString();
                rows << shown;
            }
        } else {
            for (const QJsonValue row : readXlsxTexts(path)) {
                QStringList shown;
                for (const QJsonValue c : row.toArray()) shown << c.toString();
                rows << shown;
            }
        }
        QCOMPARE(rows.size(), table.rows + 1);
        QCOMPARE(rows[0], (QStringList{QStringLiteral("患者名"), QStringLiteral("备注")}));
        for (int r = 0; r < table.rows; ++r) {
            const QString want = common::fromGbk((*gbk)[r]).left(exports::kCellChars);
            QStringList wantRow{QStringLiteral("患者%1").arg(r)};
            // An empty cell is none in .xlsx, an empty one in .xls.
            if (!want.isEmpty() || type == u"xls") wantRow << want;
            QVERIFY2(rows[r + 1] == wantRow, qPrintable(QStringLiteral("row %1").arg(r)));
        }
    }

    // Line breaks, control characters and texts that look like the
    // format's own escapes read back exactly, from a text column and from
    // stored GBK bytes alike; the title and the footer too.
    void xlsxControlCharacters() {
        const QStringList texts{
            QStringLiteral("a\rb"),         QStringLiteral("a\r\nb"),
            QStringLiteral("a\nb"),         QStringLiteral("a\tb"),
            QStringLiteral("a\x01b"),       QStringLiteral("a\x1f"),
            QStringLiteral("_x000D_"),      QStringLiteral("\r"),
            QStringLiteral("\r\n "),        QStringLiteral("_x005F_x0041_ _x00e9_"),
            QStringLiteral("_x000D\x01"),   QStringLiteral("\x0b\x0c\x1b[0m"),
            QString::fromUtf16(u"a\0b", 3), QStringLiteral("_x12_ _xZZZZ_ _x000D"),
        };
        const auto gbk = std::make_shared<QList<QByteArray>>();
        for (const QString& t : texts) gbk->append(common::toGbk(t));
        Table table;
        table.rows = int(texts.size());
        table.columns = {
            {.title = QStringLiteral("备\r注_x0009_"), .text = [texts](int r) { return texts[r]; }},
            {.title = QStringLiteral("存"),
             .text = [gbk](int r) { return common::fromGbk((*gbk)[r]); },
             .gbk = [gbk](int r) { return QByteArrayView((*gbk)[r]); }}};
        table.footer = {QStringLiteral("合计\r\x02"), QStringLiteral("_x0020_")};
        const QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("control.xlsx"));
        QCOMPARE(exports::writeXlsx(table, path).outcome, Outcome::Written);
        const QJsonArray rows = readXlsxTexts(path);
        QCOMPARE(rows.size(), texts.size() + 2);
        QCOMPARE(rows[0].toArray()[0].toString(), table.title(0));
        for (int r = 0; r < texts.size(); ++r) {
            const QJsonArray row = rows[r + 1].toArray();
            QCOMPARE(row.size(), 2);
            QCOMPARE(row[0].toString(), texts[r]);
            QCOMPARE(row[1].toString(), texts[r]);
        }
        QCOMPARE(rows.last().toArray()[0].toString(), table.footer[0]);
        QCOMPARE(rows.last().toArray()[1].toString(), table.footer[1]);
    }

    // A number shows as the grid shows it: the number format has as many
    // decimals as the grid's text.
    void xlsNumberFormat() {
        const QList<double> values{40, -7, 12.5, 3.14159265358979, 123456789012345, 0.001};
        Table table;
        table.rows = int(values.size());
        table.columns = {{.title = QStringLiteral("数"),
                          .kind = Kind::Number,
                          .text = [&values](int r) { return QString::number(values[r], 'g', 15); },
                          .value = [&values](int r) { return QVariant(values[r]); }}};
        const QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("n.xls"));
        QCOMPARE(exports::writeXls(table, path).outcome, Outcome::Written);
        const QJsonArray cells = readXlsNumberFormats(path);
        QCOMPARE(cells.size(), values.size());
        const QStringList formats{"0", "0", "0.0", "0.00000000000000", "0", "0.000"};
        for (int r = 0; r < values.size(); ++r) {
            QCOMPARE(cells[r].toArray()[0].toString().toDouble(), values[r]);
            QCOMPARE(cells[r].toArray()[1].toString(), formats[r]);
        }
    }

    // A new file is created as the umask says; a file that is replaced
    // keeps its mode.
    void fileMode_data() {
        QTest::addColumn<QString>("type");
        QTest::addColumn<int>("umask");
        QTest::addColumn<int>("existing");  // the old file's mode; 0: none
        QTest::addColumn<int>("mode");
        for (const char* type : {"txt", "xls", "xlsx"}) {
            QTest::addRow("%s, umask 027", type) << type << 027 << 0 << 0640;
            QTest::addRow("%s, umask 022", type) << type << 022 << 0 << 0644;
            QTest::addRow("%s, over a 0600 file", type) << type << 022 << 0600 << 0600;
            QTest::addRow("%s, over a 0664 file, umask 077", type) << type << 077 << 0664 << 0664;
            QTest::addRow("%s, over a 0400 file", type) << type << 022 << 0400 << 0400;
        }
    }
    void fileMode() {
        QFETCH(QString, type);
        QFETCH(int, umask);
        QFETCH(int, existing);
        QFETCH(int, mode);
        const Records t(3);
        const QTemporaryDir dir;
        const QString path = dir.filePath("out." + type);
        if (existing) {
            QFile f(path);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write("old");
            f.close();
            QVERIFY(::chmod(QFile::encodeName(path).constData(), mode_t(existing)) == 0);
        }
        {
            const Umask mask{mode_t(umask)};
            QCOMPARE(writeAs(t.table(), type, path).outcome, Outcome::Written);
        }
        QCOMPARE(QString::number(modeOf(path), 8), QString::number(mode, 8));
        QCOMPARE(filesIn(dir.path()), QStringList{"out." + type});
    }

    // A temporary file that a killed export left is removed by the next
    // export into that folder, unless a writer still holds it; other
    // files stay.
    void staleTemporaryFile_data() { typeRows({"txt", "xls", "xlsx"}); }
    void staleTemporaryFile() {
        QFETCH(QString, type);
        const QTemporaryDir dir;
        const QStringList others{QStringLiteral(".busy.txt~osvika.Zz9Yy8"),
                                 QStringLiteral("visible.xls~osvika.abcdef"),
                                 QStringLiteral(".notes~osvika.txt")};
        for (const QString& name : others + QStringList{QStringLiteral(".old.xls~osvika.Ab12Cd")}) {
            QFile f(dir.filePath(name));
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write("患者");
        }
        const int busy = ::open(QFile::encodeName(dir.filePath(others[0])).constData(), O_RDONLY);
        QVERIFY(busy >= 0);
        QVERIFY(::flock(busy, LOCK_EX) == 0);
        const Records t(3);
        QCOMPARE(writeAs(t.table(), type, dir.filePath("out." + type)).outcome, Outcome::Written);
        ::close(busy);
        QStringList expected = others + QStringList{"out." + type};
        expected.sort();
        QCOMPARE(filesIn(dir.path()), expected);
    }

    // An export killed in the middle leaves no file: an unnamed temporary
    // file vanishes with the process; a named one (a file system without
    // unnamed files) is removed by the next export into the folder.
    void killed_data() {
        QTest::addColumn<QString>("type");
        QTest::addColumn<bool>("named");
        for (const char* type : {"txt", "xls", "xlsx"}) {
            QTest::addRow("%s", type) << type << false;
            QTest::addRow("%s, named temporary file", type) << type << true;
        }
    }
    void killed() {
        QFETCH(QString, type);
        QFETCH(bool, named);
        const QTemporaryDir dir;
        const QString path = dir.filePath("out." + type);
        QProcess child;
        child.start(kChild, {named ? "stall-named" : "stall", type, path});
        QVERIFY(child.waitForStarted());
        QByteArray said;
        while (!said.contains("writing") && child.waitForReadyRead(60000))
            said += child.readAllStandardOutput();
        QVERIFY2(said.contains("writing"), child.readAllStandardError().constData());
        const QStringList writing = filesIn(dir.path());
        child.kill();
        QVERIFY(child.waitForFinished());
        QCOMPARE(filesIn(dir.path()), writing);
        if (!named) {
            QCOMPARE(writing, QStringList{});
            return;
        }
        QCOMPARE(writing.size(), 1);
        QVERIFY(writing[0].startsWith(".out." + type + "~osvika."));
        const Records t(3);
        QCOMPARE(exports::writeText(t.table(), dir.filePath(QStringLiteral("next.txt"))).outcome,
                 Outcome::Written);
        QCOMPARE(filesIn(dir.path()), QStringList{QStringLiteral("next.txt")});
    }

    // On a full disk the export fails with "磁盘已满" and leaves nothing:
    // the child exports onto a 64 KiB tmpfs of its own mount namespace.
    void diskFull_data() { killed_data(); }
    void diskFull() {
        QFETCH(QString, type);
        QFETCH(bool, named);
        const QTemporaryDir dir;
        QProcess child;
        child.start(QStringLiteral("unshare"),
                    {QStringLiteral("--map-root-user"), QStringLiteral("--mount"),
                     QStringLiteral("sh"), QStringLiteral("-c"),
                     QStringLiteral("mount -t tmpfs -o size=64k tmpfs \"$1\" || exit 77; "
                                    "exec \"$2\" \"$3\" \"$4\" \"$1/out.$4\""),
                     QStringLiteral("sh"), dir.path(), kChild, named ? "run-named" : "run", type});
        if (!child.waitForStarted()) QSKIP("unshare is not installed");
        QVERIFY(child.waitForFinished(120000));
        if (child.exitCode() != 0)
            QSKIP(qPrintable("no private tmpfs here: " + child.readAllStandardError()));
        const QStringList lines = QString::fromUtf8(child.readAllStandardOutput()).split(u'\n');
        QCOMPARE(lines.value(0), QStringLiteral("failed"));
        QCOMPARE(lines.value(1), QStringLiteral("磁盘已满"));
        QCOMPARE(lines.value(2), QString());  // no file left in the full folder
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
        QCOMPARE(exports::excelFormatOf(display), excel);
    }
};

QTEST_GUILESS_MAIN(TestExports)
#include "tst_exports.moc"
