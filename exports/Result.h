#pragma once

#include <QList>
#include <QString>
#include <QtGlobal>
#include <functional>

namespace osvika::exports {

// Rows written between two calls of the progress function.
constexpr int kProgressStep = 1000;
// Called with the rows written so far and the total; false cancels.
using Progress = std::function<bool(qint64 done, qint64 total)>;
// The most characters (UTF-16 units) a spreadsheet cell holds, in either
// format; a longer text keeps its start.
constexpr int kCellChars = 32767;
// The most rows a BIFF8 sheet holds, its title row included.
constexpr int kXlsSheetRows = 65536;
// Numbers are written with a number format for 0 to kMaxDecimals digits
// after the point; one with more stays text.
constexpr int kMaxDecimals = 20;

enum class Outcome { Written, Failed, Cancelled };

// A cell whose text was longer than the format holds: row -1 is the title
// row, the table's rowCount() the footer row.
struct Cut {
    int row = 0;
    int column = 0;
    bool operator==(const Cut&) const = default;
};

// What a writer did. A file is written through common::StagedFile and put
// in place only when complete, so a failed, cancelled or killed export
// leaves no file under the user's name (and an existing one as it was); a
// new file takes the umask, a replaced one keeps its mode.
struct Result {
    Outcome outcome = Outcome::Written;
    QString error{};    // why it failed ("磁盘已满" for a full disk)
    QList<Cut> cuts{};  // written, but these cells only in part
};

}  // namespace osvika::exports
