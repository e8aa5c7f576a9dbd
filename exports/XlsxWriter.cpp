#include "exports/XlsxWriter.h"

#include <xlsxwriter.h>

#include <QDir>
#include <QFileInfo>
#include <cerrno>
#include <vector>

#include "common/Gbk.h"
#include "common/StagedFile.h"
#include "exports/Table.h"

namespace osvika::exports {

namespace {

Result failedWith(const QString& why) {
    return {Outcome::Failed, why, {}};
}

// A control character XML 1.0 cannot carry, or a CR, which an XML reader
// turns into LF: written as _xHHHH_. TAB and LF stay as they are.
bool escapedControl(unsigned char c) {
    return c < 0x20 && c != '\t' && c != '\n';
}

bool isHex(char c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
}

// Whether the '_' at `i` would be read as the start of an _xHHHH_ escape:
// followed by xHHHH and then '_' or a character whose own escape starts with
// one. Its underscore is then written as _x005F_.
bool startsEscape(QByteArrayView s, qsizetype i) {
    if (s.size() - i < 7 || s[i + 1] != 'x') return false;
    for (qsizetype k = i + 2; k < i + 6; ++k)
        if (!isHex(s[k])) return false;
    return s[i + 6] == '_' || escapedControl(static_cast<unsigned char>(s[i + 6]));
}

bool needsEscapes(QByteArrayView s) {
    for (qsizetype i = 0; i < s.size(); ++i) {
        const auto c = static_cast<unsigned char>(s[i]);
        if (escapedControl(c) || (c == '_' && startsEscape(s, i))) return true;
    }
    return false;
}

// The UTF-8 text `s` as a cell's XML text keeps it: readers undo these
// escapes. `out` keeps its room from cell to cell.
const char* cellText(const QByteArray& s, QByteArray& out) {
    if (!needsEscapes(s)) return s.constData();
    out.clear();
    static constexpr char kHex[] = "0123456789ABCDEF";
    for (qsizetype i = 0; i < s.size(); ++i) {
        const auto c = static_cast<unsigned char>(s[i]);
        if (escapedControl(c)) {
            out.append("_x00").append(kHex[c >> 4]).append(kHex[c & 0xF]).append('_');
        } else if (c == '_' && startsEscape(s, i)) {
            out.append("_x005F_");
        } else {
            out.append(char(c));
        }
    }
    return out.constData();
}

}  // namespace

Result writeXlsx(const Table& table, const QString& path, const Progress& progress) {
    common::StagedFile staged(path);
    if (!staged.open(QIODevice::WriteOnly)) return {Outcome::Failed, staged.errorString(), {}};
    const QByteArray tmpDir = QFile::encodeName(QFileInfo(path).absolutePath());
    lxw_workbook_options options{};
    options.constant_memory = LXW_TRUE;  // rows go to disk as they are written
    options.tmpdir = const_cast<char*>(tmpDir.constData());
    const QByteArray target = staged.reopenPath();
    lxw_workbook* book = workbook_new_opt(target.constData(), &options);
    if (!book) return failedWith(QStringLiteral("xlsx"));
    lxw_worksheet* sheet = workbook_add_worksheet(book, nullptr);
    const int rows = table.rowCount();
    const int cols = table.columnCount();
    std::vector<lxw_format*> dateFormat(static_cast<size_t>(cols), nullptr);
    std::vector<QByteArray> formatText(static_cast<size_t>(cols));
    for (int c = 0; c < cols; ++c) {
        if (table.columns[c].kind != Table::Kind::Date) continue;
        formatText[size_t(c)] = table.columns[c].excelFormat.toUtf8();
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
    QByteArray escaped;
    const auto string = [&](int row, int c, const QString& t) {
        if (t.isEmpty() || error != LXW_NO_ERROR) return;
        if (t.size() > kCellChars) cuts.append({row - 1, c});
        error = worksheet_write_string(sheet, lxw_row_t(row), lxw_col_t(c),
                                       cellText(fitCell(t).toUtf8(), escaped), nullptr);
    };
    for (int c = 0; c < cols; ++c) string(0, c, table.title(c));
    // A stored text's UTF-8, made in one buffer that keeps its room.
    QByteArray utf8;
    const auto storedText = [&](int row, int c, QByteArrayView gbk) {
        // No more characters than bytes: a text this short is never cut.
        if (gbk.size() > kCellChars) return string(row, c, common::fromGbk(gbk));
        common::gbkToUtf8(gbk, utf8);
        if (utf8.isEmpty()) return;
        error = worksheet_write_string(sheet, lxw_row_t(row), lxw_col_t(c), cellText(utf8, escaped),
                                       nullptr);
    };
    bool cancelled = false;
    for (int r = 0; r < rows && error == LXW_NO_ERROR; ++r) {
        if (progress && r % kProgressStep == 0 && !progress(r, rows)) {
            cancelled = true;
            break;
        }
        for (int c = 0; c < cols && error == LXW_NO_ERROR; ++c) {
            const Cell cell = table.storedCell(r, c);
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
                    if (cell.isGbk) {
                        storedText(r + 1, c, cell.gbk);
                    } else {
                        string(r + 1, c, cell.text);
                    }
                    break;
            }
        }
    }
    if (!cancelled) {
        for (int c = 0; c < cols && !table.footer.isEmpty(); ++c)
            string(rows + 1, c, table.footer.value(c));
    }
    errno = 0;
    const lxw_error closed = workbook_close(book);
    // The library's own error codes do not say why a write failed; errno does.
    const int code = errno;
    if (cancelled) return {Outcome::Cancelled};
    if (error != LXW_NO_ERROR || closed != LXW_NO_ERROR) {
        if (code == ENOSPC || code == EDQUOT) return failedWith(common::fileErrorText(code));
        return failedWith(QString::fromUtf8(lxw_strerror(error != LXW_NO_ERROR ? error : closed)));
    }
    if (!staged.commit()) return {Outcome::Failed, staged.errorString(), {}};
    return {Outcome::Written, {}, cuts};
}

}  // namespace osvika::exports
