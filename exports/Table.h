#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <functional>
#include <optional>

namespace osvika::exports {

// One cell as a spreadsheet takes it.
struct Cell {
    enum class Type { Empty, Text, Number, Date };
    Type type = Type::Empty;
    double number = 0;  // a number, or a date as its serial day number
    QString text{};
    int decimals = 0;  // a number's digits after the point, as its text shows it
    // A text as its GBK bytes instead (Table::storedCell only), valid until
    // the table is read again.
    QByteArrayView gbk{};
    bool isGbk = false;
};

// What an export writes: a title row, the rows of typed cells, a footer
// row. The cells are read through the columns, row by row as they are
// written, so that a large list is never copied first.
struct Table {
    enum class Kind { Text, Number, Date };
    struct Column {
        QString title{};
        Kind kind = Kind::Text;
        // The cell's text as the user sees it.
        std::function<QString(int row)> text{};
        // For Number and Date: the cell's value (a number, a QDateTime),
        // written as such when its text is not empty.
        std::function<QVariant(int row)> value{};
        QString excelFormat{};  // for Date: the spreadsheet's number format
        // Where the data holds the shown text as GBK bytes: those bytes,
        // without conversion, valid until the table is read again.
        std::function<QByteArrayView(int row)> gbk{};
        // For Number and Date: the cell as cell() makes it from `text` and
        // `value`, read straight from the data (no text, no QVariant);
        // nullopt where it has to be made from them after all.
        std::function<std::optional<Cell>(int row)> typed{};
    };

    int rows = 0;
    QList<Column> columns{};
    QStringList footer{};  // empty: no footer row

    int rowCount() const { return rows; }
    int columnCount() const { return int(columns.size()); }
    const QString& title(int column) const { return columns[column].title; }
    QString text(int row, int column) const;
    // A date with a value is a date; a number is a number only where its
    // text shows that number; any other text is text.
    Cell cell(int row, int column) const;
    // The same, except that a text with GBK bytes comes as those bytes
    // (Cell::gbk; empty bytes are an empty cell): what a writer decodes
    // itself, without a QString per cell.
    Cell storedCell(int row, int column) const;
};

// A grid's display format (yy, mm, dd, hh, nn, ss) as a spreadsheet number format.
QString excelFormatOf(const QString& displayFormat);

// The part of `text` a spreadsheet cell holds (kCellChars), never half a
// surrogate pair.
QStringView fitCell(QStringView text);

// The number format that shows a number with `decimals` digits after the point.
QString numberFormat(int decimals);

// Days since 1899-12-30, the spreadsheet's serial date (time as the fraction).
double serialDate(const QDateTime& dt);

}  // namespace osvika::exports
