#pragma once

#include <QDialog>
#include <QHash>
#include <QImage>
#include <QList>
#include <QTimer>
#include <QWidget>

class QAbstractFileIconProvider;
class QLabel;
class QPrinter;
class QScrollArea;

namespace osvika::widgets {

class GridPrinter;

// For the program's file dialogs: icons and types told by name only, and
// the folder they open in.
QAbstractFileIconProvider& plainFileIcons();
QString documentsFolder();

// The pages of a grid printer, one under the other; a page is painted only
// when it comes into view (and kept for a while), and the pages are laid
// out in steps between events after the first one, so a preview of
// thousands of pages opens as fast as one of a single page.
class PreviewPages : public QWidget {
    Q_OBJECT
public:
    PreviewPages(GridPrinter& printer, QPrinter& device, QWidget* parent);

    // Lays the pages out again for the printer's page as it is now.
    void relayout();
    // Every page, laid out to the end first when it is not yet.
    int pageCount();
    // The pages laid out so far; all of them unless counting().
    int knownPages() const { return m_pages; }
    bool counting() const;
    // Lays out until page `page` (0-based) is known or the last page is.
    void ensurePage(int page);
    void setZoom(double zoom);
    double zoom() const { return m_zoom; }
    // Zooms at which a page fills the width, or the whole of `viewport`.
    double widthZoom(int viewportWidth) const;
    double pageZoom(const QSize& viewport) const;
    // Where pages are in the pages one under the other (content pixels).
    qint64 pageTop(int page) const;
    int pageAt(qint64 y) const;
    // The content at the top of the view at a scroll position, and back:
    // the same but for pages taller than a widget may be.
    qint64 contentAt(int scrollValue) const;
    int scrollValueFor(qint64 contentY) const;
    // Where page `page` shows in this widget at the present scroll position.
    QRect pageRect(int page) const;
    // How many pages have been painted since the last layout.
    int paintedPages() const { return m_painted; }

signals:
    void pagesChanged();  // more pages are known, or all of them

protected:
    void paintEvent(QPaintEvent* e) override;
    void moveEvent(QMoveEvent* e) override;

private:
    QSize pageSize() const;
    qint64 contentHeight() const;
    void resizeToPages();
    double contentPerScroll() const;
    void layoutStep();
    // Takes what the printer has laid out since: the size, and every page
    // again once the count on them is known.
    void takeLayout();
    const QImage& pageImage(int page);

    GridPrinter& m_printer;
    QPrinter& m_device;
    double m_zoom = 0.2;
    QSizeF m_page;     // the whole sheet, printer pixels
    QPointF m_origin;  // where the printable area starts on it
    int m_pages = 0;
    int m_painted = 0;
    QHash<int, QImage> m_cache;
    QList<int> m_recent;
    QTimer m_steps;
};

// The print preview: the pages, the page number, zoom, orientation, and
// the commands to print them or save them as a PDF file.
class PrintPreview : public QDialog {
    Q_OBJECT
public:
    PrintPreview(GridPrinter& printer, QPrinter& device, QWidget* parent);

    PreviewPages* pages() const { return m_pages; }
    void printPages();  // through the print dialog
    void savePdf();     // asks for a file name
    void savePdf(const QString& path);

protected:
    void showEvent(QShowEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;

private:
    void fitWidth();
    void goTo(int page);
    // The current page again from what the view shows, after a scroll or zoom.
    void followScroll();
    void showPageNumber();

    GridPrinter& m_printer;
    QPrinter& m_device;
    QScrollArea* m_scroll;
    PreviewPages* m_pages;
    QLabel* m_pageLabel;
    // Kept rather than read back from the scroll position: the last pages
    // cannot scroll up to the top of the view.
    int m_current = 0;
    bool m_moving = false;  // goTo() is scrolling
    bool m_fitted = false;
};

}  // namespace osvika::widgets
