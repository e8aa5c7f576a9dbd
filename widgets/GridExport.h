#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <functional>

class QAbstractItemModel;

namespace osvika::widgets {

class DataGrid;

// Writes a table model as the grid shows it (the titles, every row with
// its displayed texts, the footer) to a file: tab-separated GBK text, a
// legacy .xls workbook (BIFF8) or an .xlsx workbook. A file is written
// through common::StagedFile and put in place only when complete, so a
// failed, cancelled or killed export leaves no file under the user's name
// (and an existing one as it was); a new file takes the umask, a replaced
// one keeps its mode.
class GridExport {
public:
    enum class Kind { Text, Number, Date };
    struct Column {
        int modelColumn = 0;
        Kind kind = Kind::Text;
        // For Number and Date: the cell's value (a number, a QDateTime),
        // written as such when its displayed text is not empty.
        std::function<QVariant(int row)> value{};
        QString excelFormat{};  // for Date: the spreadsheet's number format
        // The shown text straight from the data (no model cache), and, where
        // the data holds it so, as GBK bytes without conversion.
        std::function<QString(int row)> shown{};
        std::function<QByteArray(int row)> shownGbk{};
    };
    // Rows written between two calls of the progress function.
    static constexpr int kProgressStep = 1000;
    // Called with the rows written so far and the total; false cancels.
    using Progress = std::function<bool(qint64 done, qint64 total)>;
    enum class Outcome { Written, Failed, Cancelled };
    // A cell whose text was longer than the format holds: row -1 is the
    // title row, rowCount() the footer row.
    struct Cut {
        int row = 0;
        int column = 0;
        bool operator==(const Cut&) const = default;
    };
    struct Result {
        Outcome outcome = Outcome::Written;
        QString error{};    // why it failed ("磁盘已满" for a full disk)
        QList<Cut> cuts{};  // written, but these cells only in part
    };
    // The most characters (UTF-16 units) a spreadsheet cell holds, in
    // either format; a longer text keeps its start.
    static constexpr int kCellChars = 32767;
    // The most rows a BIFF8 sheet holds, its title row included.
    static constexpr int kXlsSheetRows = 65536;

    GridExport(const QAbstractItemModel& model, QList<Column> columns, QStringList footer);
    // The grid's visible columns in display order, numbers and dates typed
    // by their fields, the footer as shown.
    static GridExport forGrid(const DataGrid& grid);

    // Titles, rows, footer; tab between cells, CR LF between lines, none
    // after the last; GBK, no byte-order mark.
    Result writeText(const QString& path, const Progress& progress = {}) const;
    // Title row, data rows, footer row; a sheet that is full continues on
    // the next one with the title row repeated. A number shows with as many
    // decimals as the grid shows, a date in the grid's format (its value
    // keeps the whole time).
    Result writeXls(const QString& path, const Progress& progress = {}) const;
    // The same cells on one sheet.
    Result writeXlsx(const QString& path, const Progress& progress = {}) const;

    QString title(int column) const;  // by printed column
    QString text(int row, int column) const;
    int rowCount() const;
    int columnCount() const { return int(m_columns.size()); }
    const Column& column(int c) const { return m_columns[c]; }
    const QStringList& footer() const { return m_footer; }

    // A grid's display format (yy, mm, dd, hh, nn, ss) as a spreadsheet number format.
    static QString excelFormatOf(const QString& displayFormat);

private:
    // One cell as a spreadsheet takes it.
    struct Cell {
        enum class Type { Empty, Text, Number, Date };
        Type type = Type::Empty;
        double number = 0;  // a number, or a date as its serial day number
        QString text{};
        int decimals = 0;  // a number's digits after the point, as the grid shows it
    };
    Cell cellAt(int row, int column) const;

    const QAbstractItemModel* m_model;
    QList<Column> m_columns;
    QStringList m_footer;
};

}  // namespace osvika::widgets
