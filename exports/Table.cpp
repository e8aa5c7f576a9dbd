#include "exports/Table.h"

#include <QDateTime>
#include <algorithm>
#include <cmath>

#include "exports/Result.h"

namespace osvika::exports {

namespace {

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

// The number as "%.15g" writes it. A whole number below 10^15 (not -0)
// has no exponent there, so its integer digits are the same text, made
// without the general conversion's cost.
QString asG15(double v) {
    if (v == std::trunc(v) && std::abs(v) < 1e15 && !(v == 0 && std::signbit(v)))
        return QString::number(qint64(v));
    return QString::number(v, 'g', 15);
}

}  // namespace

QStringView fitCell(QStringView text) {
    qsizetype n = std::min<qsizetype>(text.size(), kCellChars);
    if (n < text.size() && n > 0 && text[n - 1].isHighSurrogate()) --n;
    return text.left(n);
}

QString numberFormat(int decimals) {
    return decimals == 0 ? QStringLiteral("0") : QStringLiteral("0.") + QString(decimals, u'0');
}

double serialDate(const QDateTime& dt) {
    static const QDate epoch(1899, 12, 30);
    const double days = double(epoch.daysTo(dt.date()));
    return days + dt.time().msecsSinceStartOfDay() / 86400000.0;
}

QString Table::text(int row, int column) const {
    const auto& text = columns[column].text;
    return text ? text(row) : QString();
}

Cell Table::cell(int row, int column) const {
    const Column& col = columns[column];
    if (col.typed) {
        if (std::optional<Cell> typed = col.typed(row)) return *std::move(typed);
    }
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
        // Written as a number only where the text shows that number.
        const int decimals = decimalsOf(t);
        if (ok && decimals >= 0 && decimals <= kMaxDecimals && asG15(v) == t)
            return {Cell::Type::Number, v, {}, decimals};
    }
    return {Cell::Type::Text, 0, std::move(t), 0};
}

Cell Table::storedCell(int row, int column) const {
    const Column& col = columns[column];
    if (col.kind != Kind::Text || !col.gbk) return cell(row, column);
    Cell out;
    out.gbk = col.gbk(row);
    if (out.gbk.isEmpty()) return out;
    out.type = Cell::Type::Text;
    out.isGbk = true;
    return out;
}

QString excelFormatOf(const QString& displayFormat) {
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

}  // namespace osvika::exports
