#pragma once

#include <QColor>
#include <QFont>
#include <QList>
#include <QRectF>
#include <QSizeF>
#include <QString>
#include <QStringList>
#include <functional>
#include <vector>

class QAbstractItemModel;
class QFontMetricsF;
class QPaintDevice;
class QPainter;
class QPrinter;
class QWidget;

namespace osvika::widgets {

class DataGrid;

struct PrintColumn {
    int modelColumn;
    int width;  // the screen width; only proportions count
};

// Prints a table model onto printer pages: titles repeated on every page,
// rows, a footer row after the last row, a page header and a page footer
// with the page number and count. Pages are laid out once (row heights and
// where each page starts) and each page is painted only when asked for, so
// a preview of thousands of rows shows its first page at once.
class GridPrinter {
public:
    // Prints a model: DisplayRole text, TextAlignmentRole, BackgroundRole,
    // ForegroundRole, horizontal headerData(DisplayRole) as the title;
    // `footer` one text per printed column (empty list: no footer row).
    GridPrinter(const QAbstractItemModel& model, QList<PrintColumn> columns, QStringList footer);
    // The grid's visible columns in display order, widths, titles, footer, row colours.
    static GridPrinter forGrid(const DataGrid& grid);

    void setHeaderCentre(const QString& text);  // "黑体" 19 px
    void setFooterCentre(const QString& text);  // "黑体" 14 px; right part "第n页 共m页"
    // Columns in proportion to their widest text instead of the grid's
    // widths, still fitted to the page width (statistics); default off.
    void setFitToContent(bool on);
    void setColoured(bool on);  // default on
    // Drawn below the table on the last page when `sizeMm` fits there, else on a page of its own.
    void setTrailer(std::function<void(QPainter&, const QRectF& target)> paint, QSizeF sizeMm);
    // Columns (model columns) whose text wraps onto several lines, as the grid shows them.
    void setMultiLineColumns(QList<int> modelColumns);
    // Background of every second row where the model gives none.
    void setOddRowColor(const QColor& c) { m_oddRowColor = c; }
    void setFooterColor(const QColor& c) { m_footerColor = c; }

    int layout(QPrinter& printer);  // lays pages out once; returns the page count
    // The same layout in steps, so a preview shows its first pages before
    // every row is measured: begin (kept when already begun for this
    // printer), then measure up to `rows` rows a step until it returns true.
    // The pages laid out so far are final; the page number texts carry the
    // page count once the last step is done.
    void beginLayout(QPrinter& printer);
    bool continueLayout(int rows);
    bool laidOut() const { return m_done; }
    // All pages (or the printer's page range); throws common::Error when
    // the printer cannot be written to.
    void paint(QPrinter& printer);
    // Paints one page (0-based) of the last layout onto a painter on `printer`.
    void paintPage(QPainter& p, int page) const;
    // The modal preview (pages painted as they come into view), from which
    // the user prints or saves a PDF; returns when it is closed.
    void preview(QWidget* parent);

    // The pages laid out so far: all of them once laid out.
    int pageCount() const { return int(m_pages.size()); }
    // The "第n页 共m页" text of a page (0-based); "第n页" while laying out.
    QString pageNumberText(int page) const;

private:
    struct Page {
        int firstRow = 0;
        int endRow = 0;          // one past the last row on the page
        bool footerRow = false;  // the footer row is drawn after the rows
        bool trailer = false;    // the trailer is drawn after the table
    };
    struct Metrics {
        QSizeF page;     // the paint rectangle, device pixels
        double dpi = 0;  // device pixels per inch
        int rows = 0;    // the model's rows when laid out
        bool operator==(const Metrics&) const = default;
    };
    Metrics metricsOf(QPrinter& printer) const;
    double mm(double millimetres) const { return millimetres * m_metrics.dpi / 25.4; }
    QString cellText(int row, int column) const;
    double rowHeight(int row, const QFontMetricsF& fm, QPaintDevice* device) const;
    void layoutColumns(QPaintDevice* device);
    double tableTop() const;
    double bodyBottom() const;
    void paintHeaderAndFooter(QPainter& p, int page) const;
    double paintTitles(QPainter& p, double y) const;
    double paintRow(QPainter& p, int row, double y) const;
    double paintFooterRow(QPainter& p, double y) const;
    void paintCell(QPainter& p, const QRectF& r, const QString& text, Qt::Alignment align,
                   const QColor& background, const QColor& foreground, bool wrap) const;

    const QAbstractItemModel* m_model;
    QList<PrintColumn> m_columns;
    QStringList m_footer;
    QString m_headerCentre;
    QString m_footerCentre;
    bool m_fitToContent = false;
    bool m_coloured = true;
    std::function<void(QPainter&, const QRectF&)> m_trailer;
    QSizeF m_trailerMm;
    QList<int> m_multiLine;
    QColor m_oddRowColor;
    QColor m_footerColor;

    // The last layout.
    Metrics m_metrics;
    QFont m_bodyFont;
    QFont m_headerFont;
    QFont m_pageFooterFont;
    double m_headerHeight = 0;
    double m_pageFooterHeight = 0;
    double m_lineHeight = 0;
    double m_padding = 0;
    std::vector<double> m_x;        // left edge of each printed column, and the right edge last
    std::vector<double> m_heights;  // of each row
    double m_titleHeight = 0;
    double m_footerRowHeight = 0;
    std::vector<Page> m_pages;
    // Where the layout in steps stands.
    bool m_begun = false;
    bool m_done = false;
    int m_nextRow = 0;
    double m_y = 0;                    // below the last measured row on the open page
    Page m_open;                       // the page being filled
    QPaintDevice* m_device = nullptr;  // the printer of beginLayout()
};

}  // namespace osvika::widgets
