#include "exports/TextWriter.h"

#include "common/Gbk.h"
#include "common/StagedFile.h"
#include "exports/Table.h"

namespace osvika::exports {

namespace {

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
void appendFlatGbk(QByteArray& out, QByteArrayView cell) {
    const qsizetype start = out.size();
    out.resize(start + cell.size());
    char* w = out.data() + start;
    const char* p = cell.data();
    const char* const end = p + cell.size();
    for (; p < end; ++p) {
        if (*p == '\r' && p + 1 < end && p[1] == '\n') ++p;
        *w++ = (*p == '\t' || *p == '\r' || *p == '\n') ? ' ' : *p;
    }
    out.truncate(w - out.constData());
}

// Bytes of text gathered before they go to the file.
constexpr qsizetype kTextChunk = 1 << 20;

}  // namespace

Result writeText(const Table& table, const QString& path, const Progress& progress) {
    common::StagedFile file(path);
    if (!file.open(QIODevice::WriteOnly)) return {Outcome::Failed, file.errorString(), {}};
    QByteArray out;
    out.reserve(kTextChunk + 4096);
    bool good = true;
    const auto flush = [&] {
        good = good && file.write(out) == out.size();
        out.resize(0);  // keeps its room
    };
    const int cols = table.columnCount();
    const auto line = [&](const auto& textOf) {
        for (int c = 0; c < cols; ++c) {
            if (c) out += '\t';
            out += common::toGbk(flatCell(textOf(c)));
        }
    };
    line([&](int c) { return table.title(c); });
    const int rows = table.rowCount();
    for (int r = 0; good && r < rows; ++r) {
        if (progress && r % kProgressStep == 0 && !progress(r, rows)) return {Outcome::Cancelled};
        out += "\r\n";
        for (int c = 0; c < cols; ++c) {
            if (c) out += '\t';
            if (const auto& gbk = table.columns[c].gbk) {
                appendFlatGbk(out, gbk(r));
            } else {
                out += common::toGbk(flatCell(table.text(r, c)));
            }
        }
        if (out.size() >= kTextChunk) flush();
    }
    if (!table.footer.isEmpty()) {
        out += "\r\n";
        line([&](int c) { return table.footer.value(c); });
    }
    flush();
    if (!good || !file.commit()) return {Outcome::Failed, file.errorString(), {}};
    return {};
}

}  // namespace osvika::exports
