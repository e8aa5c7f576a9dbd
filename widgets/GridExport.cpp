// GLib's headers come first: Qt's keyword macros must not reach them.
#include "widgets/GridExport.h"

#include <gsf/gsf-outfile-msole.h>
#include <gsf/gsf-output-stdio.h>
#include <gsf/gsf-utils.h>
#include <unistd.h>
#include <xlsxwriter.h>

#include <QAbstractItemModel>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QHeaderView>
#include <QtEndian>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>

#include "common/Gbk.h"
#include "common/StagedFile.h"
#include "db/DataSet.h"
#include "widgets/grid/DataGrid.h"

namespace osvika::widgets {

namespace {

using Result = GridExport::Result;
using Outcome = GridExport::Outcome;

Result failed(const QString& why) {
    return {Outcome::Failed, why, {}};
}

Result failed(const common::StagedFile& file) {
    return failed(file.errorString());
}

// Days since 1899-12-30, the spreadsheet's serial date (time as the fraction).
double serialDate(const QDateTime& dt) {
    static const QDate epoch(1899, 12, 30);
    const double days = double(epoch.daysTo(dt.date()));
    return days + dt.time().msecsSinceStartOfDay() / 86400000.0;
}

// A cell of a line of text: tabs and line breaks inside it would split the
// row, so they become blanks.
QString flatCell(QString text) {
    text.replace(QStringLiteral("\r\n"), QStringLiteral(" "));
    for (QChar& c : text) {
        if (c == u'\t' || c == u'\r' || c == u'\n') c = u' ';
    }
    return text;
}

// The same for a cell's GBK bytes: tab, CR and LF never occur inside a GBK
// character, so they can be replaced byte by byte.
void appendFlatGbk(QByteArray& out, const QByteArray& cell) {
    const qsizetype start = out.size();
    out += cell;
    char* p = out.data() + start;
    char* const end = out.data() + out.size();
    char* w = p;
    for (; p < end; ++p) {
        if (*p == '\r' && p + 1 < end && p[1] == '\n') ++p;
        *w++ = (*p == '\t' || *p == '\r' || *p == '\n') ? ' ' : *p;
    }
    out.truncate(w - out.data());
}

// Bytes of text gathered before they go to the file.
constexpr qsizetype kTextChunk = 1 << 20;

// The part of `text` a spreadsheet cell holds, never half a surrogate pair.
QStringView fitCell(const QString& text) {
    qsizetype n = std::min<qsizetype>(text.size(), GridExport::kCellChars);
    if (n < text.size() && n > 0 && text[n - 1].isHighSurrogate()) --n;
    return QStringView(text).left(n);
}

// The digits after the point of a plain decimal number's text, or -1 for
// any other text (an exponent, blanks).
int decimalsOf(const QString& text) {
    int point = -1;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (c == u'.' && point < 0) {
            point = int(i);
        } else if (!(c.isDigit() || (c == u'-' && i == 0))) {
            return -1;
        }
    }
    return point < 0 ? 0 : int(text.size()) - point - 1;
}

// The number format that shows a number with `decimals` digits after the point.
QString numberFormat(int decimals) {
    return decimals == 0 ? QStringLiteral("0") : QStringLiteral("0.") + QString(decimals, u'0');
}

// Records of a BIFF8 stream, buffered on their way into the OLE2 stream.
class BiffWriter {
public:
    explicit BiffWriter(GsfOutput* out) : m_out(out) {}
    ~BiffWriter() = default;
    BiffWriter(const BiffWriter&) = delete;
    BiffWriter& operator=(const BiffWriter&) = delete;

    qint64 position() const { return m_written + m_buffer.size(); }
    void record(quint16 type, const QByteArray& data) {
        put16(m_buffer, type);
        put16(m_buffer, quint16(data.size()));
        m_buffer += data;
        if (m_buffer.size() >= (1 << 16)) flush();
    }
    bool flush() {
        if (m_buffer.isEmpty()) return m_good;
        m_good = m_good && gsf_output_write(m_out, size_t(m_buffer.size()),
                                            reinterpret_cast<const guint8*>(m_buffer.constData()));
        m_written += m_buffer.size();
        m_buffer.clear();
        return m_good;
    }
    // Writes `value` at an earlier position of the stream.
    bool patch32(qint64 at, quint32 value) {
        flush();
        QByteArray b;
        put32(b, value);
        const gsf_off_t end = gsf_output_tell(m_out);
        m_good = m_good && gsf_output_seek(m_out, at, G_SEEK_SET) &&
                 gsf_output_write(m_out, 4, reinterpret_cast<const guint8*>(b.constData())) &&
                 gsf_output_seek(m_out, end, G_SEEK_SET);
        return m_good;
    }
    bool good() const { return m_good; }

    // Cell records, written straight into the buffer. A text whose
    // characters all lie below 256 is stored with one byte per character.
    void label(int row, int column, quint16 xfIndex, QStringView text) {
        bool narrow = true;
        for (const QChar c : text) {
            if (c.unicode() > 0xff) {
                narrow = false;
                break;
            }
        }
        const qsizetype chars = text.size();
        put16(m_buffer, kLabelRecord);
        put16(m_buffer, quint16(9 + chars * (narrow ? 1 : 2)));
        cell(row, column, xfIndex);
        put16(m_buffer, quint16(chars));
        m_buffer.append(char(narrow ? 0 : 1));
        const qsizetype at = m_buffer.size();
        m_buffer.resize(at + chars * (narrow ? 1 : 2));
        char* out = m_buffer.data() + at;
        for (const QChar c : text) {
            const char16_t u = c.unicode();
            *out++ = char(u & 0xff);
            if (!narrow) *out++ = char(u >> 8);
        }
        if (m_buffer.size() >= (1 << 16)) flush();
    }
    // A text of the shared string table.
    void labelSst(int row, int column, quint16 xfIndex, quint32 index) {
        put16(m_buffer, kLabelSstRecord);
        put16(m_buffer, 10);
        cell(row, column, xfIndex);
        put32(m_buffer, index);
        if (m_buffer.size() >= (1 << 16)) flush();
    }
    void number(int row, int column, quint16 xfIndex, double v) {
        put16(m_buffer, kNumberRecord);
        put16(m_buffer, 14);
        cell(row, column, xfIndex);
        putDouble(m_buffer, v);
        if (m_buffer.size() >= (1 << 16)) flush();
    }

    static void put16(QByteArray& b, quint16 v) { b.append(char(v & 0xff)).append(char(v >> 8)); }
    static void put32(QByteArray& b, quint32 v) {
        put16(b, quint16(v & 0xffff));
        put16(b, quint16(v >> 16));
    }
    static void putDouble(QByteArray& b, double v) {
        char bytes[8];
        qToLittleEndian(v, bytes);
        b.append(bytes, 8);
    }
    // A string as UTF-16 with a length of `lengthBytes` (1 or 2) bytes.
    static void putString(QByteArray& b, const QString& s, int lengthBytes) {
        if (lengthBytes == 1) {
            b.append(char(s.size()));
        } else {
            put16(b, quint16(s.size()));
        }
        b.append(char(1));
        for (const QChar c : s) put16(b, c.unicode());
    }

private:
    static constexpr quint16 kLabelRecord = 0x0204;
    static constexpr quint16 kNumberRecord = 0x0203;
    static constexpr quint16 kLabelSstRecord = 0x00FD;
    void cell(int row, int column, quint16 xfIndex) {
        put16(m_buffer, quint16(row));
        put16(m_buffer, quint16(column));
        put16(m_buffer, xfIndex);
    }

    GsfOutput* m_out;
    QByteArray m_buffer;
    qint64 m_written = 0;
    bool m_good = true;
};

constexpr quint16 kBof = 0x0809;
constexpr quint16 kEof = 0x000A;
constexpr quint16 kCodePage = 0x0042;
constexpr quint16 kWindow1 = 0x003D;
constexpr quint16 kFont = 0x0031;
constexpr quint16 kFormat = 0x041E;
constexpr quint16 kXf = 0x00E0;
constexpr quint16 kStyle = 0x0293;
constexpr quint16 kBoundSheet = 0x0085;
constexpr quint16 kDimensions = 0x0200;
constexpr quint16 kWindow2 = 0x023E;
constexpr quint16 kDefaultXf = 15;
constexpr quint16 kFirstDateXf = 16;
constexpr quint16 kFirstCustomFormat = 164;
constexpr quint16 kSst = 0x00FC;
constexpr quint16 kContinue = 0x003C;
// The most bytes of a record's data; a longer shared string table goes on
// in CONTINUE records.
constexpr qsizetype kRecordBytes = 8224;
// Texts up to this length are LABEL records (the format's limit for them);
// longer ones go to the shared string table, which holds a whole cell.
constexpr int kLabelChars = 255;
// Number formats for 0 to kMaxDecimals digits after the point.
constexpr int kMaxDecimals = 20;

QByteArray bof(quint16 kind) {
    QByteArray b;
    BiffWriter::put16(b, 0x0600);
    BiffWriter::put16(b, kind);
    BiffWriter::put16(b, 0x0DBB);
    BiffWriter::put16(b, 0x07CC);
    BiffWriter::put32(b, 0);
    BiffWriter::put32(b, 0x06);
    return b;
}

QByteArray xf(quint16 font, quint16 format, bool style) {
    QByteArray b;
    BiffWriter::put16(b, font);
    BiffWriter::put16(b, format);
    BiffWriter::put16(b, style ? 0xFFF5 : 0x0001);
    b.append(char(0x20)).append(char(0)).append(char(0));
    b.append(char(style ? 0x00 : (format ? 0xFC : 0xF8)));
    BiffWriter::put32(b, 0);
    BiffWriter::put32(b, 0);
    BiffWriter::put16(b, 0x20C0);
    return b;
}

// The shared string table of the texts longer than a LABEL holds: UTF-16,
// each string's header within one record, a string that goes on in the next
// record starting it with its option byte again.
QByteArray sstRecords(const QStringList& strings, quint32 references) {
    QByteArray out;
    QByteArray rec;
    quint16 type = kSst;
    const auto flush = [&] {
        BiffWriter::put16(out, type);
        BiffWriter::put16(out, quint16(rec.size()));
        out += rec;
        rec.clear();
        type = kContinue;
    };
    BiffWriter::put32(rec, references);
    BiffWriter::put32(rec, quint32(strings.size()));
    for (const QString& s : strings) {
        if (kRecordBytes - rec.size() < 3 + 2) flush();
        BiffWriter::put16(rec, quint16(s.size()));
        rec.append(char(1));
        qsizetype at = 0;
        while (true) {
            qsizetype take = std::min((kRecordBytes - rec.size()) / 2, s.size() - at);
            if (at + take < s.size() && take > 0 && s[at + take - 1].isHighSurrogate()) --take;
            for (qsizetype i = at; i < at + take; ++i) BiffWriter::put16(rec, s[i].unicode());
            at += take;
            if (at == s.size()) break;
            flush();
            rec.append(char(1));
        }
    }
    flush();
    return out;
}

struct GObjectUnref {
    void operator()(gpointer p) const {
        if (p) g_object_unref(p);
    }
};
template <class T>
using GPtr = std::unique_ptr<T, GObjectUnref>;

}  // namespace

GridExport::GridExport(const QAbstractItemModel& model, QList<Column> columns, QStringList footer)
    : m_model(&model), m_columns(std::move(columns)), m_footer(std::move(footer)) {}

GridExport GridExport::forGrid(const DataGrid& grid) {
    const QHeaderView* h = grid.horizontalHeader();
    const DataSetModel* model = grid.dataModel();
    const db::DataSet* ds = model->dataSet();
    QList<Column> columns;
    QStringList footer;
    for (int v = 0; v < h->count(); ++v) {
        const int logical = h->logicalIndex(v);
        if (h->isSectionHidden(logical)) continue;
        Column c{logical};
        const int f = model->fieldOf(logical);
        if (ds && f >= 0 && !model->columns()[size_t(logical)].checkBox) {
            const db::FieldKind kind = ds->field(f).kind;
            c.shown = [model, logical](int row) { return model->formatCell(row, logical); };
            // A text field shows its stored text as it is.
            if (kind == db::FieldKind::Text)
                c.shownGbk = [ds, f](int row) { return ds->rawBytes(row, f); };
            const auto value = [ds, f](int row) { return ds->value(row, f); };
            if (kind == db::FieldKind::Integer || kind == db::FieldKind::Float) {
                c.kind = Kind::Number;
                c.value = value;
            } else if (kind == db::FieldKind::DateTime || kind == db::FieldKind::Date) {
                c.kind = Kind::Date;
                c.value = value;
                QString format = model->columns()[size_t(logical)].displayFormat;
                if (format.isEmpty())
                    format = kind == db::FieldKind::Date ? QStringLiteral("yyyy-mm-dd")
                                                         : QStringLiteral("yyyy-mm-dd hh:nn:ss");
                c.excelFormat = excelFormatOf(format);
            }
        }
        columns.append(c);
        footer << grid.footerText(logical);
    }
    if (grid.footerRows() == 0) footer.clear();
    return GridExport(*model, std::move(columns), std::move(footer));
}

QString GridExport::excelFormatOf(const QString& displayFormat) {
    QString out;
    for (const QChar c : displayFormat) {
        const QChar l = c.toLower();
        if (l == u'y' || l == u'm' || l == u'd' || l == u'h' || l == u's') {
            out += l;
        } else if (l == u'n') {
            out += u'm';  // minutes
        } else {
            out += u'\\';
            out += c;
        }
    }
    return out;
}

QString GridExport::title(int column) const {
    return m_model->headerData(m_columns[column].modelColumn, Qt::Horizontal, Qt::DisplayRole)
        .toString();
}

QString GridExport::text(int row, int column) const {
    if (const auto& shown = m_columns[column].shown) return shown(row);
    const QModelIndex i = m_model->index(row, m_columns[column].modelColumn);
    QString t = m_model->data(i, Qt::DisplayRole).toString();
    if (t.isEmpty()) {
        const QVariant check = m_model->data(i, Qt::CheckStateRole);
        if (check.isValid() && check.toInt() == Qt::Checked) t = QStringLiteral("√");
    }
    return t;
}

GridExport::Cell GridExport::cellAt(int row, int column) const {
    const Column& col = m_columns[column];
    if (col.kind == Kind::Date && col.value) {
        // A date needs no text: its value is written with the format.
        const QDateTime dt = col.value(row).toDateTime();
        if (dt.isValid()) return {Cell::Type::Date, serialDate(dt), {}, 0};
    }
    QString t = text(row, column);
    if (t.isEmpty()) return {};
    if (col.kind == Kind::Number && col.value) {
        bool ok = false;
        const double v = col.value(row).toDouble(&ok);
        // Written as a number only where the grid shows that number.
        const int decimals = decimalsOf(t);
        if (ok && decimals >= 0 && decimals <= kMaxDecimals && QString::number(v, 'g', 15) == t)
            return {Cell::Type::Number, v, {}, decimals};
    }
    return {Cell::Type::Text, 0, std::move(t), 0};
}

int GridExport::rowCount() const {
    return m_model->rowCount();
}

GridExport::Result GridExport::writeText(const QString& path, const Progress& progress) const {
    common::StagedFile file(path);
    if (!file.open(QIODevice::WriteOnly)) return failed(file);
    QByteArray out;
    out.reserve(kTextChunk + 4096);
    bool good = true;
    const auto flush = [&] {
        good = good && file.write(out) == out.size();
        out.clear();
    };
    const auto line = [&](const QStringList& cells) {
        for (qsizetype c = 0; c < cells.size(); ++c) {
            if (c) out += '\t';
            out += common::toGbk(flatCell(cells[c]));
        }
    };
    QStringList cells;
    for (int c = 0; c < columnCount(); ++c) cells << title(c);
    line(cells);
    const int rows = rowCount();
    for (int r = 0; good && r < rows; ++r) {
        if (progress && r % kProgressStep == 0 && !progress(r, rows)) return {Outcome::Cancelled};
        out += "\r\n";
        for (int c = 0; c < columnCount(); ++c) {
            if (c) out += '\t';
            if (const auto& gbk = m_columns[c].shownGbk) {
                appendFlatGbk(out, gbk(r));
            } else {
                out += common::toGbk(flatCell(text(r, c)));
            }
        }
        if (out.size() >= kTextChunk) flush();
    }
    if (!m_footer.isEmpty()) {
        out += "\r\n";
        cells.clear();
        for (int c = 0; c < columnCount(); ++c) cells << m_footer.value(c);
        line(cells);
    }
    flush();
    if (!good || !file.commit()) return failed(file);
    return {};
}

namespace {

// The texts of an .xls longer than a LABEL holds, gathered before the
// workbook is written: the shared string table comes before the sheets.
struct LongTexts {
    QStringList strings;
    QHash<QString, quint32> index;
    quint32 references = 0;
    void add(const QString& text) {
        if (text.size() <= kLabelChars) return;
        ++references;
        const QString kept = fitCell(text).toString();
        if (!index.contains(kept)) {
            index.insert(kept, quint32(strings.size()));
            strings << kept;
        }
    }
};

}  // namespace

GridExport::Result GridExport::writeXls(const QString& path, const Progress& progress) const {
    static std::once_flag init;
    std::call_once(init, [] { gsf_init(); });
    const int rows = rowCount();
    const int cols = columnCount();

    // Only a text's GBK length tells cheaply that it may be long.
    LongTexts longTexts;
    for (int c = 0; c < cols; ++c) longTexts.add(title(c));
    for (int c = 0; c < cols; ++c) {
        const Column& col = m_columns[c];
        if (col.kind != Kind::Text) continue;
        for (int r = 0; r < rows; ++r) {
            if (col.shownGbk && col.shownGbk(r).size() <= kLabelChars) continue;
            longTexts.add(cellAt(r, c).text);
        }
    }
    for (const QString& f : m_footer) longTexts.add(f);

    common::StagedFile staged(path);
    if (!staged.open(QIODevice::WriteOnly)) return failed(staged);
    // Through a descriptor of the staged file: the stdio sink's own
    // temporary file would stay behind when the export is cancelled.
    const int fd = ::dup(staged.handle());
    FILE* file = fd < 0 ? nullptr : ::fdopen(fd, "wb");
    if (!file) {
        if (fd >= 0) ::close(fd);
        return failed(common::fileErrorText(errno));
    }
    GPtr<GsfOutput> sink(gsf_output_stdio_new_FILE(staged.reopenPath().constData(), file, FALSE));
    if (!sink) {
        std::fclose(file);
        return failed(QStringLiteral("OLE2"));
    }
    GPtr<GsfOutfile> ole(gsf_outfile_msole_new(sink.get()));
    GPtr<GsfOutput> stream(gsf_outfile_new_child(ole.get(), "Workbook", FALSE));
    if (!ole || !stream) return failed(QStringLiteral("OLE2"));
    // The reason of a failed write: the sink's error carries the errno.
    const auto writeFailed = [&sink] {
        const GError* e = gsf_output_error(sink.get());
        return failed(common::fileErrorText(e && e->code > 0 ? e->code : EIO));
    };

    const int footerRows = m_footer.isEmpty() ? 0 : 1;
    const int perSheet = kXlsSheetRows - 1;  // data rows below the title row
    const int sheets = std::max(1, (rows + footerRows + perSheet - 1) / perSheet);

    BiffWriter w(stream.get());
    w.record(kBof, bof(0x0005));
    {
        QByteArray b;
        BiffWriter::put16(b, 1200);
        w.record(kCodePage, b);
    }
    {
        QByteArray b;
        for (const quint16 v : {0, 0, 0x3000, 0x2000, 0x38, 0, 0, 1, 0x258})
            BiffWriter::put16(b, v);
        w.record(kWindow1, b);
    }
    for (int i = 0; i < 4; ++i) {
        QByteArray b;
        for (const quint16 v : {200, 0, 0x7FFF, 400, 0}) BiffWriter::put16(b, v);
        b.append(char(0)).append(char(0)).append(char(0x86)).append(char(0));
        BiffWriter::putString(b, QStringLiteral("宋体"), 1);
        w.record(kFont, b);
    }
    // One format and cell style per distinct date format of the columns,
    // then one per count of decimals a number shows ("0" is built in).
    QStringList formats;
    for (const Column& c : m_columns) {
        if (c.kind == Kind::Date && !formats.contains(c.excelFormat)) formats << c.excelFormat;
    }
    const auto dateFormats = quint16(formats.size());
    for (int d = 1; d <= kMaxDecimals; ++d) formats << numberFormat(d);
    for (qsizetype i = 0; i < formats.size(); ++i) {
        QByteArray b;
        BiffWriter::put16(b, quint16(kFirstCustomFormat + i));
        BiffWriter::putString(b, formats[i], 2);
        w.record(kFormat, b);
    }
    for (int i = 0; i < 15; ++i) w.record(kXf, xf(0, 0, true));
    w.record(kXf, xf(0, 0, false));
    for (quint16 i = 0; i < dateFormats; ++i)
        w.record(kXf, xf(0, quint16(kFirstCustomFormat + i), false));
    const auto firstNumberXf = quint16(kFirstDateXf + dateFormats);
    w.record(kXf, xf(0, 1, false));  // "0"
    for (int d = 1; d <= kMaxDecimals; ++d)
        w.record(kXf, xf(0, quint16(kFirstCustomFormat + dateFormats + d - 1), false));
    {
        QByteArray b;
        BiffWriter::put16(b, 0x8000);
        b.append(char(0)).append(char(0xFF));
        w.record(kStyle, b);
    }
    std::vector<qint64> sheetOffsetAt;
    for (int s = 0; s < sheets; ++s) {
        QByteArray b;
        BiffWriter::put32(b, 0);  // the sheet's position, known once it is written
        BiffWriter::put16(b, 0);
        BiffWriter::putString(b, QStringLiteral("Sheet%1").arg(s + 1), 1);
        sheetOffsetAt.push_back(w.position() + 4);
        w.record(kBoundSheet, b);
    }
    if (!longTexts.strings.isEmpty()) {
        const QByteArray sst = sstRecords(longTexts.strings, longTexts.references);
        for (qsizetype at = 0; at < sst.size();) {
            const auto type = quint16(quint8(sst[at]) | quint8(sst[at + 1]) << 8);
            const auto size = qsizetype(quint8(sst[at + 2]) | quint8(sst[at + 3]) << 8);
            w.record(type, sst.mid(at + 4, size));
            at += 4 + size;
        }
    }
    w.record(kEof, {});

    std::vector<quint16> xfOf(static_cast<size_t>(cols), kDefaultXf);
    for (int c = 0; c < cols; ++c) {
        if (m_columns[c].kind == Kind::Date)
            xfOf[size_t(c)] = quint16(kFirstDateXf + formats.indexOf(m_columns[c].excelFormat));
    }
    QList<Cut> cuts;
    const auto label = [&](int sheetRow, int c, const QString& text, int row) {
        if (text.size() > kCellChars) cuts.append({row, c});
        if (text.size() <= kLabelChars) {
            w.label(sheetRow, c, kDefaultXf, text);
            return;
        }
        const auto found = longTexts.index.constFind(fitCell(text).toString());
        if (found != longTexts.index.cend()) {
            w.labelSst(sheetRow, c, kDefaultXf, *found);
            return;
        }
        // A text not gathered beforehand keeps what one record holds.
        constexpr int recordChars = int(kRecordBytes - 9) / 2;
        if (text.size() > recordChars && !cuts.contains(Cut{row, c})) cuts.append({row, c});
        w.label(sheetRow, c, kDefaultXf, QStringView(text).left(recordChars));
    };
    int next = 0;  // the next data row (rows: the footer row)
    for (int s = 0; s < sheets; ++s) {
        if (!w.patch32(sheetOffsetAt[size_t(s)], quint32(w.position()))) return writeFailed();
        w.record(kBof, bof(0x0010));
        const int end = std::min(rows + footerRows, next + perSheet);
        {
            QByteArray b;
            BiffWriter::put32(b, 0);
            BiffWriter::put32(b, quint32(end - next + 1));
            BiffWriter::put16(b, 0);
            BiffWriter::put16(b, quint16(cols));
            BiffWriter::put16(b, 0);
            w.record(kDimensions, b);
        }
        {
            QByteArray b;
            BiffWriter::put16(b, s == 0 ? 0x06B6 : 0x00B6);
            for (const quint16 v : {0, 0, 64, 0, 0, 0, 0, 0}) BiffWriter::put16(b, v);
            w.record(kWindow2, b);
        }
        for (int c = 0; c < cols; ++c) label(0, c, title(c), s == 0 ? -1 : -2);
        for (int r = next; r < end; ++r) {
            if (progress && r % kProgressStep == 0 && !progress(r, rows))
                return {Outcome::Cancelled};
            const int sheetRow = r - next + 1;
            if (r == rows) {
                for (int c = 0; c < cols; ++c) {
                    if (!m_footer.value(c).isEmpty()) label(sheetRow, c, m_footer.value(c), rows);
                }
                continue;
            }
            for (int c = 0; c < cols; ++c) {
                const Cell cell = cellAt(r, c);
                switch (cell.type) {
                    case Cell::Type::Empty:
                        break;
                    case Cell::Type::Number:
                        w.number(sheetRow, c, quint16(firstNumberXf + cell.decimals), cell.number);
                        break;
                    case Cell::Type::Date:
                        w.number(sheetRow, c, xfOf[size_t(c)], cell.number);
                        break;
                    case Cell::Type::Text:
                        label(sheetRow, c, cell.text, r);
                        break;
                }
            }
            if (!w.good()) return writeFailed();
        }
        w.record(kEof, {});
        next = end;
    }
    const bool good = w.flush() && gsf_output_close(stream.get()) &&
                      gsf_output_close(GSF_OUTPUT(ole.get())) &&
                      (gsf_output_is_closed(sink.get()) || gsf_output_close(sink.get()));
    if (!good) return writeFailed();
    if (!staged.commit()) return failed(staged);
    // The title row repeats on every sheet; only the first counts.
    cuts.removeIf([](const Cut& c) { return c.row == -2; });
    return {Outcome::Written, {}, cuts};
}

GridExport::Result GridExport::writeXlsx(const QString& path, const Progress& progress) const {
    common::StagedFile staged(path);
    if (!staged.open(QIODevice::WriteOnly)) return failed(staged);
    const QByteArray tmpDir = QFile::encodeName(QFileInfo(path).absolutePath());
    lxw_workbook_options options{};
    options.constant_memory = LXW_TRUE;  // rows go to disk as they are written
    options.tmpdir = const_cast<char*>(tmpDir.constData());
    const QByteArray target = staged.reopenPath();
    lxw_workbook* book = workbook_new_opt(target.constData(), &options);
    if (!book) return failed(QStringLiteral("xlsx"));
    lxw_worksheet* sheet = workbook_add_worksheet(book, nullptr);
    const int rows = rowCount();
    const int cols = columnCount();
    std::vector<lxw_format*> dateFormat(static_cast<size_t>(cols), nullptr);
    std::vector<QByteArray> formatText(static_cast<size_t>(cols));
    for (int c = 0; c < cols; ++c) {
        if (m_columns[c].kind != Kind::Date) continue;
        formatText[size_t(c)] = m_columns[c].excelFormat.toUtf8();
        dateFormat[size_t(c)] = workbook_add_format(book);
        format_set_num_format(dateFormat[size_t(c)], formatText[size_t(c)].constData());
    }
    std::vector<lxw_format*> numberFormats;
    std::vector<QByteArray> numberFormatText;
    for (int d = 0; d <= kMaxDecimals; ++d) numberFormatText.push_back(numberFormat(d).toUtf8());
    for (int d = 0; d <= kMaxDecimals; ++d) {
        numberFormats.push_back(workbook_add_format(book));
        format_set_num_format(numberFormats.back(), numberFormatText[size_t(d)].constData());
    }
    QList<Cut> cuts;
    lxw_error error = LXW_NO_ERROR;
    const auto string = [&](int row, int c, const QString& t) {
        if (t.isEmpty() || error != LXW_NO_ERROR) return;
        if (t.size() > kCellChars) cuts.append({row - 1, c});
        error = worksheet_write_string(sheet, lxw_row_t(row), lxw_col_t(c),
                                       fitCell(t).toUtf8().constData(), nullptr);
    };
    for (int c = 0; c < cols; ++c) string(0, c, title(c));
    bool cancelled = false;
    for (int r = 0; r < rows && error == LXW_NO_ERROR; ++r) {
        if (progress && r % kProgressStep == 0 && !progress(r, rows)) {
            cancelled = true;
            break;
        }
        for (int c = 0; c < cols && error == LXW_NO_ERROR; ++c) {
            const Cell cell = cellAt(r, c);
            switch (cell.type) {
                case Cell::Type::Empty:
                    break;
                case Cell::Type::Number:
                    error =
                        worksheet_write_number(sheet, lxw_row_t(r + 1), lxw_col_t(c), cell.number,
                                               numberFormats[size_t(cell.decimals)]);
                    break;
                case Cell::Type::Date:
                    error = worksheet_write_number(sheet, lxw_row_t(r + 1), lxw_col_t(c),
                                                   cell.number, dateFormat[size_t(c)]);
                    break;
                case Cell::Type::Text:
                    string(r + 1, c, cell.text);
                    break;
            }
        }
    }
    if (!cancelled) {
        for (int c = 0; c < cols && !m_footer.isEmpty(); ++c)
            string(rows + 1, c, m_footer.value(c));
    }
    errno = 0;
    const lxw_error closed = workbook_close(book);
    // The library's own error codes do not say why a write failed; errno does.
    const int code = errno;
    if (cancelled) return {Outcome::Cancelled};
    if (error != LXW_NO_ERROR || closed != LXW_NO_ERROR) {
        if (code == ENOSPC || code == EDQUOT) return failed(common::fileErrorText(code));
        return failed(QString::fromUtf8(lxw_strerror(error != LXW_NO_ERROR ? error : closed)));
    }
    if (!staged.commit()) return failed(staged);
    return {Outcome::Written, {}, cuts};
}

}  // namespace osvika::widgets
