// GLib's headers come first: Qt's keyword macros must not reach them.
#include "exports/XlsWriter.h"

#include <gsf/gsf-outfile-msole.h>
#include <gsf/gsf-output-stdio.h>
#include <gsf/gsf-utils.h>
#include <unistd.h>

#include <QHash>
#include <QStringList>
#include <QtEndian>
#include <cerrno>
#include <cstdio>
#include <memory>
#include <mutex>
#include <vector>

#include "common/Gbk.h"
#include "common/StagedFile.h"
#include "exports/Table.h"

namespace osvika::exports {

namespace {

Result failed(const QString& why) {
    return {Outcome::Failed, why, {}};
}

// Records of a BIFF8 stream, buffered on their way into the OLE2 stream.
class BiffWriter {
public:
    // The buffer keeps its room from one flush to the next.
    explicit BiffWriter(GsfOutput* out) : m_out(out) { m_buffer.reserve(kFlushAt + (1 << 15)); }
    ~BiffWriter() = default;
    BiffWriter(const BiffWriter&) = delete;
    BiffWriter& operator=(const BiffWriter&) = delete;

    qint64 position() const { return m_written + m_buffer.size(); }
    void record(quint16 type, const QByteArray& data) {
        put16(m_buffer, type);
        put16(m_buffer, quint16(data.size()));
        m_buffer += data;
        if (m_buffer.size() >= kFlushAt) flush();
    }
    bool flush() {
        if (m_buffer.isEmpty()) return m_good;
        m_good = m_good && gsf_output_write(m_out, size_t(m_buffer.size()),
                                            reinterpret_cast<const guint8*>(m_buffer.constData()));
        m_written += m_buffer.size();
        m_buffer.resize(0);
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
        const qsizetype textBytes = chars * (narrow ? 1 : 2);
        char* p = grow(4 + 9 + textBytes);
        store16(p, kLabelRecord);
        store16(p + 2, quint16(9 + textBytes));
        cell(p + 4, row, column, xfIndex);
        store16(p + 10, quint16(chars));
        p[12] = char(narrow ? 0 : 1);
        char* out = p + 13;
        if (narrow) {
            for (const QChar c : text) *out++ = char(c.unicode());
        } else {
            for (const QChar c : text) {
                store16(out, c.unicode());
                out += 2;
            }
        }
        if (m_buffer.size() >= kFlushAt) flush();
    }
    // A text of the shared string table.
    void labelSst(int row, int column, quint16 xfIndex, quint32 index) {
        char* p = grow(4 + 10);
        store16(p, kLabelSstRecord);
        store16(p + 2, 10);
        cell(p + 4, row, column, xfIndex);
        store16(p + 10, quint16(index & 0xffff));
        store16(p + 12, quint16(index >> 16));
        if (m_buffer.size() >= kFlushAt) flush();
    }
    void number(int row, int column, quint16 xfIndex, double v) {
        char* p = grow(4 + 14);
        store16(p, kNumberRecord);
        store16(p + 2, 14);
        cell(p + 4, row, column, xfIndex);
        qToLittleEndian(v, p + 10);
        if (m_buffer.size() >= kFlushAt) flush();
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
    // The buffer is written out once it holds this much.
    static constexpr qsizetype kFlushAt = 1 << 16;
    static void store16(char* p, quint16 v) {
        p[0] = char(v & 0xff);
        p[1] = char(v >> 8);
    }
    static void cell(char* p, int row, int column, quint16 xfIndex) {
        store16(p, quint16(row));
        store16(p + 2, quint16(column));
        store16(p + 4, xfIndex);
    }
    // Room for `bytes` more at the end of the buffer.
    char* grow(qsizetype bytes) {
        const qsizetype at = m_buffer.size();
        m_buffer.resize(at + bytes);
        return m_buffer.data() + at;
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

// The texts longer than a LABEL holds, gathered before the workbook is
// written: the shared string table comes before the sheets.
struct LongTexts {
    QStringList strings;
    QHash<QString, quint32> index;
    quint32 references = 0;
    void add(QStringView text) {
        if (text.size() <= kLabelChars) return;
        ++references;
        QString kept = fitCell(text).toString();
        if (!index.contains(kept)) {
            index.insert(kept, quint32(strings.size()));
            strings << std::move(kept);
        }
    }
};

LongTexts gatherLongTexts(const Table& table) {
    LongTexts out;
    const int rows = table.rowCount();
    const int cols = table.columnCount();
    for (int c = 0; c < cols; ++c) out.add(table.title(c));
    std::vector<int> textColumns;
    for (int c = 0; c < cols; ++c) {
        if (table.columns[c].kind == Table::Kind::Text) textColumns.push_back(c);
    }
    // Read row by row, as the table is read fastest, and taken column by
    // column, the strings' order in the table.
    std::vector<QStringList> longOf(textColumns.size());
    for (int r = 0; r < rows; ++r) {
        for (size_t i = 0; i < textColumns.size(); ++i) {
            const Cell cell = table.storedCell(r, textColumns[i]);
            if (!cell.isGbk) {
                if (cell.text.size() > kLabelChars) longOf[i] << cell.text;
            } else if (cell.gbk.size() > kLabelChars) {
                // Only then can the text be longer than a LABEL holds.
                QString text = common::fromGbk(cell.gbk);
                if (text.size() > kLabelChars) longOf[i] << std::move(text);
            }
        }
    }
    for (const QStringList& texts : longOf) {
        for (const QString& t : texts) out.add(t);
    }
    for (const QString& f : table.footer) out.add(f);
    return out;
}

// The OLE2 file around the workbook stream, written into the staged file.
struct Container {
    GPtr<GsfOutput> sink;
    GPtr<GsfOutfile> ole;
    GPtr<GsfOutput> stream;
    QString error;  // why it could not be opened
};

Container openContainer(const common::StagedFile& staged) {
    static std::once_flag init;
    std::call_once(init, [] { gsf_init(); });
    Container c;
    // Through a descriptor of the staged file: the stdio sink's own
    // temporary file would stay behind when the export is cancelled.
    const int fd = ::dup(staged.handle());
    FILE* file = fd < 0 ? nullptr : ::fdopen(fd, "wb");
    if (!file) {
        if (fd >= 0) ::close(fd);
        c.error = common::fileErrorText(errno);
        return c;
    }
    c.sink.reset(gsf_output_stdio_new_FILE(staged.reopenPath().constData(), file, FALSE));
    if (!c.sink) {
        std::fclose(file);
        c.error = QStringLiteral("OLE2");
        return c;
    }
    c.ole.reset(gsf_outfile_msole_new(c.sink.get()));
    c.stream.reset(c.ole ? gsf_outfile_new_child(c.ole.get(), "Workbook", FALSE) : nullptr);
    if (!c.ole || !c.stream) c.error = QStringLiteral("OLE2");
    return c;
}

// One workbook being written: the globals (fonts, formats, cell styles, the
// sheets' directory, the shared strings), then sheet after sheet.
class Workbook {
public:
    Workbook(const Table& table, const LongTexts& longTexts, BiffWriter& w)
        : m_table(table), m_longTexts(longTexts), m_w(w) {
        const int rows = table.rowCount();
        const int footerRows = table.footer.isEmpty() ? 0 : 1;
        m_sheets = std::max(1, (rows + footerRows + kPerSheet - 1) / kPerSheet);
    }

    void writeGlobals();
    enum class Sheet { Written, Cancelled, Failed };
    // Writes the next sheet.
    Sheet writeSheet(int sheet, const Progress& progress);
    int sheets() const { return m_sheets; }
    QList<Cut> cuts() const;

private:
    static constexpr int kPerSheet = kXlsSheetRows - 1;  // data rows below the title row

    void writeFormats();
    void writeBoundSheets();
    void writeSharedStrings();
    void writeRow(int sheetRow, int row);
    void label(int sheetRow, int c, QStringView text, int row);

    const Table& m_table;
    const LongTexts& m_longTexts;
    BiffWriter& m_w;
    int m_sheets = 1;
    int m_next = 0;  // the next data row (rowCount(): the footer row)
    std::vector<qint64> m_sheetOffsetAt;
    std::vector<quint16> m_xfOf;  // a date column's cell style
    quint16 m_firstNumberXf = 0;
    QList<Cut> m_cuts;
    QString m_text;  // a stored text decoded, in one buffer that keeps its room
};

void Workbook::writeGlobals() {
    m_w.record(kBof, bof(0x0005));
    {
        QByteArray b;
        BiffWriter::put16(b, 1200);
        m_w.record(kCodePage, b);
    }
    {
        QByteArray b;
        for (const quint16 v : {0, 0, 0x3000, 0x2000, 0x38, 0, 0, 1, 0x258})
            BiffWriter::put16(b, v);
        m_w.record(kWindow1, b);
    }
    for (int i = 0; i < 4; ++i) {
        QByteArray b;
        for (const quint16 v : {200, 0, 0x7FFF, 400, 0}) BiffWriter::put16(b, v);
        b.append(char(0)).append(char(0)).append(char(0x86)).append(char(0));
        BiffWriter::putString(b, QStringLiteral("宋体"), 1);
        m_w.record(kFont, b);
    }
    writeFormats();
    {
        QByteArray b;
        BiffWriter::put16(b, 0x8000);
        b.append(char(0)).append(char(0xFF));
        m_w.record(kStyle, b);
    }
    writeBoundSheets();
    writeSharedStrings();
    m_w.record(kEof, {});
}

// One format and cell style per distinct date format of the columns, then
// one per count of decimals a number shows ("0" is built in).
void Workbook::writeFormats() {
    QStringList formats;
    for (const Table::Column& c : m_table.columns) {
        if (c.kind == Table::Kind::Date && !formats.contains(c.excelFormat))
            formats << c.excelFormat;
    }
    const auto dateFormats = quint16(formats.size());
    for (int d = 1; d <= kMaxDecimals; ++d) formats << numberFormat(d);
    for (qsizetype i = 0; i < formats.size(); ++i) {
        QByteArray b;
        BiffWriter::put16(b, quint16(kFirstCustomFormat + i));
        BiffWriter::putString(b, formats[i], 2);
        m_w.record(kFormat, b);
    }
    for (int i = 0; i < 15; ++i) m_w.record(kXf, xf(0, 0, true));
    m_w.record(kXf, xf(0, 0, false));
    for (quint16 i = 0; i < dateFormats; ++i)
        m_w.record(kXf, xf(0, quint16(kFirstCustomFormat + i), false));
    m_firstNumberXf = quint16(kFirstDateXf + dateFormats);
    m_w.record(kXf, xf(0, 1, false));  // "0"
    for (int d = 1; d <= kMaxDecimals; ++d)
        m_w.record(kXf, xf(0, quint16(kFirstCustomFormat + dateFormats + d - 1), false));

    const int cols = m_table.columnCount();
    m_xfOf.assign(static_cast<size_t>(cols), kDefaultXf);
    for (int c = 0; c < cols; ++c) {
        const Table::Column& col = m_table.columns[c];
        if (col.kind == Table::Kind::Date)
            m_xfOf[size_t(c)] = quint16(kFirstDateXf + formats.indexOf(col.excelFormat));
    }
}

void Workbook::writeBoundSheets() {
    for (int s = 0; s < m_sheets; ++s) {
        QByteArray b;
        BiffWriter::put32(b, 0);  // the sheet's position, known once it is written
        BiffWriter::put16(b, 0);
        BiffWriter::putString(b, QStringLiteral("Sheet%1").arg(s + 1), 1);
        m_sheetOffsetAt.push_back(m_w.position() + 4);
        m_w.record(kBoundSheet, b);
    }
}

void Workbook::writeSharedStrings() {
    if (m_longTexts.strings.isEmpty()) return;
    const QByteArray sst = sstRecords(m_longTexts.strings, m_longTexts.references);
    for (qsizetype at = 0; at < sst.size();) {
        const auto type = quint16(quint8(sst[at]) | quint8(sst[at + 1]) << 8);
        const auto size = qsizetype(quint8(sst[at + 2]) | quint8(sst[at + 3]) << 8);
        m_w.record(type, sst.mid(at + 4, size));
        at += 4 + size;
    }
}

void Workbook::label(int sheetRow, int c, QStringView text, int row) {
    if (text.size() > kCellChars) m_cuts.append({row, c});
    if (text.size() <= kLabelChars) {
        m_w.label(sheetRow, c, kDefaultXf, text);
        return;
    }
    const auto found = m_longTexts.index.constFind(fitCell(text).toString());
    if (found != m_longTexts.index.cend()) {
        m_w.labelSst(sheetRow, c, kDefaultXf, *found);
        return;
    }
    // A text not gathered beforehand keeps what one record holds.
    constexpr int recordChars = int(kRecordBytes - 9) / 2;
    if (text.size() > recordChars && !m_cuts.contains(Cut{row, c})) m_cuts.append({row, c});
    m_w.label(sheetRow, c, kDefaultXf, text.left(recordChars));
}

void Workbook::writeRow(int sheetRow, int row) {
    const int cols = m_table.columnCount();
    if (row == m_table.rowCount()) {
        for (int c = 0; c < cols; ++c) {
            const QString f = m_table.footer.value(c);
            if (!f.isEmpty()) label(sheetRow, c, f, row);
        }
        return;
    }
    for (int c = 0; c < cols; ++c) {
        const Cell cell = m_table.storedCell(row, c);
        switch (cell.type) {
            case Cell::Type::Empty:
                break;
            case Cell::Type::Number:
                m_w.number(sheetRow, c, quint16(m_firstNumberXf + cell.decimals), cell.number);
                break;
            case Cell::Type::Date:
                m_w.number(sheetRow, c, m_xfOf[size_t(c)], cell.number);
                break;
            case Cell::Type::Text:
                if (!cell.isGbk) {
                    label(sheetRow, c, cell.text, row);
                    break;
                }
                common::fromGbk(cell.gbk, m_text);
                if (!m_text.isEmpty()) label(sheetRow, c, m_text, row);
                break;
        }
    }
}

Workbook::Sheet Workbook::writeSheet(int sheet, const Progress& progress) {
    const int rows = m_table.rowCount();
    const int cols = m_table.columnCount();
    const int footerRows = m_table.footer.isEmpty() ? 0 : 1;
    if (!m_w.patch32(m_sheetOffsetAt[size_t(sheet)], quint32(m_w.position()))) return Sheet::Failed;
    m_w.record(kBof, bof(0x0010));
    const int end = std::min(rows + footerRows, m_next + kPerSheet);
    {
        QByteArray b;
        BiffWriter::put32(b, 0);
        BiffWriter::put32(b, quint32(end - m_next + 1));
        BiffWriter::put16(b, 0);
        BiffWriter::put16(b, quint16(cols));
        BiffWriter::put16(b, 0);
        m_w.record(kDimensions, b);
    }
    {
        QByteArray b;
        BiffWriter::put16(b, sheet == 0 ? 0x06B6 : 0x00B6);
        for (const quint16 v : {0, 0, 64, 0, 0, 0, 0, 0}) BiffWriter::put16(b, v);
        m_w.record(kWindow2, b);
    }
    for (int c = 0; c < cols; ++c) label(0, c, m_table.title(c), sheet == 0 ? -1 : -2);
    for (int r = m_next; r < end; ++r) {
        if (progress && r % kProgressStep == 0 && !progress(r, rows)) return Sheet::Cancelled;
        writeRow(r - m_next + 1, r);
        if (!m_w.good()) return Sheet::Failed;
    }
    m_w.record(kEof, {});
    m_next = end;
    return Sheet::Written;
}

QList<Cut> Workbook::cuts() const {
    QList<Cut> cuts = m_cuts;
    // The title row repeats on every sheet; only the first counts.
    cuts.removeIf([](const Cut& c) { return c.row == -2; });
    return cuts;
}

}  // namespace

Result writeXls(const Table& table, const QString& path, const Progress& progress) {
    const LongTexts longTexts = gatherLongTexts(table);
    common::StagedFile staged(path);
    if (!staged.open(QIODevice::WriteOnly)) return failed(staged.errorString());
    const Container file = openContainer(staged);
    if (!file.error.isEmpty()) return failed(file.error);
    // The reason of a failed write: the sink's error carries the errno.
    const auto writeFailed = [&file] {
        const GError* e = gsf_output_error(file.sink.get());
        return failed(common::fileErrorText(e && e->code > 0 ? e->code : EIO));
    };
    BiffWriter w(file.stream.get());
    Workbook book(table, longTexts, w);
    book.writeGlobals();
    for (int s = 0; s < book.sheets(); ++s) {
        switch (book.writeSheet(s, progress)) {
            case Workbook::Sheet::Written:
                break;
            case Workbook::Sheet::Cancelled:
                return {Outcome::Cancelled};
            case Workbook::Sheet::Failed:
                return writeFailed();
        }
    }
    const bool good = w.flush() && gsf_output_close(file.stream.get()) &&
                      gsf_output_close(GSF_OUTPUT(file.ole.get())) &&
                      (gsf_output_is_closed(file.sink.get()) || gsf_output_close(file.sink.get()));
    if (!good) return writeFailed();
    if (!staged.commit()) return failed(staged.errorString());
    return {Outcome::Written, {}, book.cuts()};
}

}  // namespace osvika::exports
