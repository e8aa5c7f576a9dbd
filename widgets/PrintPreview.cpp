/*
 * Shows a grid printer's sheets in a scrolling dialog and sends them to a printer or a PDF file.
 * The page widget lays the sheets out in steps, keeps scaled images of those last painted, and
 * tells the dialog through a signal when the page count changes. The dialog turns commands and
 * scrolling into a zoom, a position and a current page. Both work on the same grid printer and
 * print device by reference, so printing or saving replaces the layout the view relies on, and a
 * relayout must follow. After a change of zoom or layout the dialog works out the current page
 * again.
 */
#include "widgets/PrintPreview.h"

#include <QAbstractFileIconProvider>
#include <QAction>
#include <QDir>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QMoveEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QPrintDialog>
#include <QPrinter>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QStandardPaths>
#include <QToolBar>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

#include "widgets/ErrorDisplay.h"
#include "widgets/GridPrinter.h"
#include "widgets/ProgramSetup.h"

namespace osvika::widgets {

namespace {
// File icons by name only: the stock provider reads a file's first bytes to
// tell its type, which blocks on a pipe or a device in the folder.
class PlainFileIcons : public QAbstractFileIconProvider {
public:
    // A name without a suffix gives an empty type.
    QString type(const QFileInfo& info) const override {
        return info.isDir() ? QStringLiteral("Folder") : info.suffix();
    }
};
}  // namespace

// One object serves every dialog. A file dialog does not own its icon provider, so the provider
// has to outlive it, as a static does.
QAbstractFileIconProvider& plainFileIcons() {
    static PlainFileIcons icons;
    return icons;
}

QString documentsFolder() {
    // The platform may name a folder that does not exist, or none at all; isDir() is false for
    // both and the home folder is used.
    const QString docs = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    return QFileInfo(docs).isDir() ? docs : QDir::homePath();
}

namespace {
// Also the margin left and right of the pages and above the first.
constexpr int kGap = 12;  // between pages, screen pixels
constexpr int kCachedPages = 12;
constexpr double kLeastZoom = 0.02;
// At 1.0 one printer pixel takes one screen pixel.
constexpr double kMostZoom = 1.0;
// Below Qt's largest widget (16,777,215 pixels); taller pages scroll in steps
// of more than a pixel.
constexpr int kMostHeight = 4'000'000;
}  // namespace

// The clock is read only after a batch, so a slice can overrun its time by up to one batch of
// rows.
constexpr int kLayoutRows = 512;    // rows measured between two looks at the clock
constexpr int kLayoutSliceMs = 15;  // laying out in one go between events

// The timer is only set up here; paintEvent() starts it, so the first pages appear before the rest
// is laid out. With WA_OpaquePaintEvent Qt clears nothing beforehand, so paintEvent() must fill
// the whole exposed area itself.
PreviewPages::PreviewPages(GridPrinter& printer, QPrinter& device, QWidget* parent)
    : QWidget(parent), m_printer(printer), m_device(device) {
    setObjectName(QStringLiteral("PreviewPages"));
    setAttribute(Qt::WA_OpaquePaintEvent);
    m_steps.setInterval(0);
    connect(&m_steps, &QTimer::timeout, this, &PreviewPages::layoutStep);
    relayout();
}

void PreviewPages::relayout() {
    {
        const BusyCursor busy;
        // The loop ends at the first page or, for a printer with nothing to print, at the end of
        // the layout with no page at all.
        m_printer.beginLayout(m_device);
        // The first page at once, the rest between events.
        while (m_printer.pageCount() == 0 && !m_printer.continueLayout(kLayoutRows)) {
        }
    }
    // The sheet's size has to be set before takeLayout(), which sizes the widget from it.
    const int dpi = m_device.resolution();
    m_page = m_device.pageLayout().fullRectPixels(dpi).size();
    m_origin = m_device.pageLayout().paintRectPixels(dpi).topLeft();
    // No page count equals -1, so takeLayout() drops the old images even when the new layout has
    // as many pages as the last.
    m_pages = -1;
    takeLayout();
}

bool PreviewPages::counting() const {
    return !m_printer.laidOut();
}

// Blocks until the layout is finished; knownPages() is the call that does not wait.
int PreviewPages::pageCount() {
    if (counting()) {
        const BusyCursor busy;
        m_printer.layout(m_device);
        takeLayout();
    }
    return m_pages;
}

// Page 7 is known once eight pages are laid out, hence the <= in the loop. A negative page returns
// at once.
void PreviewPages::ensurePage(int page) {
    if (!counting() || page < m_pages) return;
    {
        const BusyCursor busy;
        while (m_printer.pageCount() <= page && !m_printer.continueLayout(kLayoutRows)) {
        }
    }
    takeLayout();
}

void PreviewPages::layoutStep() {
    QElapsedTimer slice;
    slice.start();
    // The batch runs before the clock is looked at, so each timer tick makes progress however slow
    // a batch is.
    while (!m_printer.continueLayout(kLayoutRows) && slice.elapsed() < kLayoutSliceMs) {
    }
    takeLayout();
}

// While the layout runs, a count going from 3 to 5 only makes the widget taller and keeps the
// painted images. A new layout (-1) or a finished one starts the images afresh, the finished one
// even when the count stayed the same.
void PreviewPages::takeLayout() {
    const int pages = m_printer.pageCount();
    const bool done = m_printer.laidOut();
    if (done) m_steps.stop();
    if (pages == m_pages && !done) return;
    const bool restart = m_pages < 0 || done;
    m_pages = pages;
    if (restart) {
        // Painted again with the page count on them.
        m_cache.clear();
        m_recent.clear();
        m_painted = 0;
        setZoom(m_zoom);
    } else {
        resizeToPages();
    }
    emit pagesChanged();
}

// A sheet of 5000 by 7000 printer pixels at zoom 0.2 is 1000 by 1400 on screen. At least one pixel
// each way keeps the image valid.
QSize PreviewPages::pageSize() const {
    return QSize(std::max(1, int(m_page.width() * m_zoom)),
                 std::max(1, int(m_page.height() * m_zoom)));
}

// The images fit one zoom only, so they go, and m_recent with them, since it must list exactly the
// cached pages. The scroll position is not adjusted here; the dialog calls followScroll()
// afterwards.
void PreviewPages::setZoom(double zoom) {
    m_zoom = std::clamp(zoom, kLeastZoom, kMostZoom);
    m_cache.clear();
    m_recent.clear();
    resizeToPages();
    update();
}

// 64-bit, as many pages at a high zoom can pass the range of int. Three pages 1400 high give 3 *
// 1412 + 12 = 4248.
qint64 PreviewPages::contentHeight() const {
    return qint64(m_pages) * (pageSize().height() + kGap) + kGap;
}

void PreviewPages::resizeToPages() {
    setFixedSize(pageSize().width() + 2 * kGap,
                 int(std::min<qint64>(contentHeight(), kMostHeight)));
}

// Content pixels per scroll step, chosen so that the last scroll position shows the end of the
// last page. With 5000 pages 1400 high the content is 7,060,012 and the widget 4,000,000; in a
// view 1000 high that is 7,059,012 / 3,999,000, about 1.765. The parent is the scroll area's
// viewport once setWidget() has run.
double PreviewPages::contentPerScroll() const {
    const qint64 content = contentHeight();
    if (content <= height()) return 1.0;
    const int view = parentWidget() ? parentWidget()->height() : 0;
    return double(content - view) / std::max(1, height() - view);
}

qint64 PreviewPages::contentAt(int scrollValue) const {
    return qint64(std::llround(scrollValue * contentPerScroll()));
}

int PreviewPages::scrollValueFor(qint64 contentY) const {
    return int(double(contentY) / contentPerScroll());
}

// The offset is how far the content has run ahead of the widget, 0 while the ratio is 1. In the
// case of 1.765 a scroll of 1,000,000 shows content from 1,765,194, so 765,194 is taken off.
// Subtracting in 64 bits first keeps the visible pages within int.
QRect PreviewPages::pageRect(int page) const {
    // Shown at the scroll position: -y() is how far the area has scrolled.
    const qint64 offset = contentAt(-y()) + y();
    return {QPoint(kGap, int(pageTop(page) - offset)), pageSize()};
}

void PreviewPages::moveEvent(QMoveEvent* e) {
    QWidget::moveEvent(e);
    // Taller than a widget may be, the pages move by more than the widget
    // does: all of what shows is painted again.
    if (contentHeight() > height()) update();
}

// Not clamped: a very narrow viewport gives a negative zoom, which setZoom() raises to the least
// one. A viewport of 1024 and a sheet 5000 wide give 1000 / 5000 = 0.2.
double PreviewPages::widthZoom(int viewportWidth) const {
    return (viewportWidth - 2.0 * kGap) / std::max(1.0, m_page.width());
}

double PreviewPages::pageZoom(const QSize& viewport) const {
    return std::min(widthZoom(viewport.width()),
                    (viewport.height() - 2.0 * kGap) / std::max(1.0, m_page.height()));
}

qint64 PreviewPages::pageTop(int page) const {
    return kGap + qint64(page) * (pageSize().height() + kGap);
}

// The gap below a page counts as that page: with pages 1400 high, 1423 is still page 0 and 1424 is
// page 1. Positions outside the content go to the first or last page, and to 0 when there are
// none.
int PreviewPages::pageAt(qint64 y) const {
    return int(
        std::clamp<qint64>((y - kGap) / (pageSize().height() + kGap), 0, std::max(0, m_pages - 1)));
}

// The reference points into m_cache and holds only until the cache next changes, so the caller
// draws the image before asking for another page.
const QImage& PreviewPages::pageImage(int page) {
    if (const auto it = m_cache.constFind(page); it != m_cache.cend()) return *it;
    QImage img(pageSize(), QImage::Format_RGB32);
    // At the printer's resolution text takes the room it takes on paper;
    // the painter scales it down to the screen.
    const double dotsPerMeter = m_device.resolution() / 0.0254;
    img.setDotsPerMeterX(int(dotsPerMeter + 0.5));
    img.setDotsPerMeterY(int(dotsPerMeter + 0.5));
    // A new QImage holds undefined pixels until it is filled.
    img.fill(Qt::white);
    {
        // The painter has to end before the image is put into the cache, hence the block.
        QPainter p(&img);
        p.setRenderHints(QPainter::Antialiasing | QPainter::TextAntialiasing |
                         QPainter::SmoothPixmapTransform);
        // Scaling comes first so that the translation is in printer pixels: an origin of 100 at
        // zoom 0.2 lands at 20.
        p.scale(m_zoom, m_zoom);
        p.translate(m_origin);
        m_printer.paintPage(p, page);
    }
    ++m_painted;
    // A cache hit does not touch m_recent, so the page painted longest ago goes, even if it was
    // shown just now. Removing before inserting keeps the limit and never drops the new page.
    if (m_recent.size() >= kCachedPages) m_cache.remove(m_recent.takeFirst());
    m_recent.append(page);
    return *m_cache.insert(page, img);
}

void PreviewPages::paintEvent(QPaintEvent* e) {
    QPainter p(this);
    p.fillRect(e->rect(), palette().color(QPalette::Dark));
    if (m_pages == 0) return;
    // Turns widget coordinates into content ones, which pageAt() expects.
    const qint64 offset = contentAt(-y()) + y();
    const int first = pageAt(e->rect().top() + offset);
    const int last = pageAt(e->rect().bottom() + offset);
    for (int page = first; page <= last; ++page) {
        const QRect r = pageRect(page);
        // An exposed strip lying wholly in a gap still yields the page above it, which need not be
        // painted then.
        if (!r.intersects(e->rect())) continue;
        p.fillRect(r.translated(3, 3), QColor(0, 0, 0, 90));
        p.drawImage(r.topLeft(), pageImage(page));
    }
    // The rest is laid out once the first pages are on screen.
    if (counting() && !m_steps.isActive()) m_steps.start();
}

PrintPreview::PrintPreview(GridPrinter& printer, QPrinter& device, QWidget* parent)
    : QDialog(parent), m_printer(printer), m_device(device) {
    setObjectName(QStringLiteral("PrintPreview"));
    setWindowTitle(QStringLiteral("打印预览"));
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowMaximizeButtonHint | Qt::WindowCloseButtonHint);
    m_scroll = new QScrollArea(this);
    m_scroll->setObjectName(QStringLiteral("PreviewArea"));
    m_scroll->setBackgroundRole(QPalette::Dark);
    m_scroll->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    m_pages = new PreviewPages(printer, device, m_scroll);
    // The scroll area takes ownership and makes its viewport the parent, whose height
    // contentPerScroll() reads.
    m_scroll->setWidget(m_pages);
    // The first pagesChanged() was sent inside the constructor of PreviewPages, before this
    // connection, so the label gets its first text at the end of this constructor.
    connect(m_pages, &PreviewPages::pagesChanged, this, &PrintPreview::showPageNumber);
    m_pageLabel = new QLabel(this);
    m_pageLabel->setObjectName(QStringLiteral("PageLabel"));
    m_pageLabel->setMinimumWidth(120);
    m_pageLabel->setAlignment(Qt::AlignCenter);

    auto* bar = new QToolBar(this);
    bar->setObjectName(QStringLiteral("PreviewBar"));
    bar->setToolButtonStyle(Qt::ToolButtonTextOnly);
    const auto action = [this, bar](const QString& text, const char* name, auto handler) {
        QAction* a = bar->addAction(text);
        a->setObjectName(QLatin1String(name));
        connectGuarded(a, &QAction::triggered, this, [handler](bool) { handler(); });
        return a;
    };
    action(QStringLiteral("打印…"), "PrintAction", [this] { printPages(); });
    action(QStringLiteral("保存为PDF…"), "PdfAction", [this] { savePdf(); });
    bar->addSeparator();
    action(QStringLiteral("首页"), "FirstPageAction", [this] { goTo(0); });
    // On the first page this asks for -1, which goTo() clamps to 0; the next-page command is
    // clamped at the end in the same way.
    action(QStringLiteral("上一页"), "PreviousPageAction", [this] { goTo(m_current - 1); });
    bar->addWidget(m_pageLabel);
    action(QStringLiteral("下一页"), "NextPageAction", [this] { goTo(m_current + 1); });
    // pageCount() finishes the layout first, as the last page is not known before.
    action(QStringLiteral("末页"), "LastPageAction", [this] { goTo(m_pages->pageCount() - 1); });
    bar->addSeparator();
    action(QStringLiteral("适合宽度"), "FitWidthAction", [this] { fitWidth(); });
    action(QStringLiteral("整页"), "FitPageAction", [this] {
        m_pages->setZoom(m_pages->pageZoom(m_scroll->viewport()->size()));
        followScroll();
    });
    action(QStringLiteral("放大"), "ZoomInAction", [this] {
        // The limits apply in setZoom(), so near them the steps do not undo each other: 0.9 goes
        // to 1.0 and back to 0.8.
        m_pages->setZoom(m_pages->zoom() * 1.25);
        followScroll();
    });
    action(QStringLiteral("缩小"), "ZoomOutAction", [this] {
        m_pages->setZoom(m_pages->zoom() / 1.25);
        followScroll();
    });
    bar->addSeparator();
    action(QStringLiteral("纵向"), "PortraitAction", [this] {
        // Set on the shared device, so printing and saving follow the orientation shown.
        m_device.setPageOrientation(QPageLayout::Portrait);
        m_pages->relayout();
        followScroll();
    });
    action(QStringLiteral("横向"), "LandscapeAction", [this] {
        m_device.setPageOrientation(QPageLayout::Landscape);
        m_pages->relayout();
        followScroll();
    });
    bar->addSeparator();
    action(QStringLiteral("关闭"), "CloseAction", [this] { reject(); });

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(bar);
    layout->addWidget(m_scroll, 1);
    connect(m_scroll->verticalScrollBar(), &QScrollBar::valueChanged, this, [this] {
        if (!m_moving) followScroll();
    });
    if (const QScreen* screen = parent ? parent->screen() : QGuiApplication::primaryScreen()) {
        const QRect area = screen->availableGeometry();
        resize(area.width() * 4 / 5, area.height() * 9 / 10);
    }
    showPageNumber();
}

// The viewport has its real width only when the dialog is shown. Fitting once keeps the user's
// zoom if the dialog is hidden and shown again.
void PrintPreview::showEvent(QShowEvent* e) {
    QDialog::showEvent(e);
    if (m_fitted) return;
    m_fitted = true;
    fitWidth();
}

void PrintPreview::keyPressEvent(QKeyEvent* e) {
    if (e->key() == Qt::Key_Home || e->key() == Qt::Key_End) {
        goTo(e->key() == Qt::Key_Home ? 0 : m_pages->pageCount() - 1);
        return;
    }
    QDialog::keyPressEvent(e);
}

// Leaves room for the vertical bar, so a page fitted before the bar appears is not cut off by it.
void PrintPreview::fitWidth() {
    m_pages->setZoom(m_pages->widthZoom(m_scroll->viewport()->width() -
                                        m_scroll->verticalScrollBar()->sizeHint().width()));
    followScroll();
}

// The page must be laid out before the clamp, or a page not yet known would fall back to the last
// known one. The target is one gap above the page, so its upper margin shows. m_moving keeps
// followScroll() from replacing the chosen page when the bar stops short near the end.
void PrintPreview::goTo(int page) {
    m_pages->ensurePage(page);
    m_current = std::clamp(page, 0, std::max(0, m_pages->knownPages() - 1));
    m_moving = true;
    m_scroll->verticalScrollBar()->setValue(
        m_pages->scrollValueFor(m_pages->pageTop(m_current) - kGap));
    m_moving = false;
    showPageNumber();
}

// Otherwise the page a third of the way down the view counts as current. With pages 1400 high and
// a view of 900, scroll 1100 reads position 1412, page 0, and scroll 1200 reads 1512, page 1.
void PrintPreview::followScroll() {
    const QScrollBar* bar = m_scroll->verticalScrollBar();
    // Scrolled to the end, the last page is the one being read even when
    // the view still starts on an earlier one.
    m_current = bar->maximum() > 0 && bar->value() >= bar->maximum()
                    ? m_pages->knownPages() - 1
                    : m_pages->pageAt(m_pages->contentAt(bar->value()) + kGap +
                                      m_scroll->viewport()->height() / 3);
    // With no pages the first branch or the lookup must not leave -1, so the result is held at 0.
    m_current = std::clamp(m_current, 0, std::max(0, m_pages->knownPages() - 1));
    showPageNumber();
}

// Shows "3 / …" while the total is unknown, "3 / 20" once it is, and "0 / 0" for an empty layout.
void PrintPreview::showPageNumber() {
    const int pages = m_pages->knownPages();
    m_pageLabel->setText(m_pages->counting()
                             ? QStringLiteral("%1 / …").arg(m_current + 1)
                             : QStringLiteral("%1 / %2").arg(pages ? m_current + 1 : 0).arg(pages));
}

void PrintPreview::printPages() {
    QPrintDialog dialog(&m_device, this);
    dialog.setObjectName(QStringLiteral("PrintDialog"));
    // The dialog needs the final count for its range, so the layout is finished first; an empty
    // one still offers page 1.
    dialog.setMinMax(1, std::max(1, m_pages->pageCount()));
    if (dialog.exec() != QDialog::Accepted) return;
    m_printer.paint(m_device);
    // The chosen printer may have another page.
    m_pages->relayout();
    followScroll();
}

void PrintPreview::savePdf() {
    QFileDialog dialog(this, QStringLiteral("保存为PDF"));
    dialog.setObjectName(QStringLiteral("PdfSaveDialog"));
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    // The icon provider set below works only in Qt's own dialog, not in the platform's.
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setDirectory(documentsFolder());
    dialog.setIconProvider(&plainFileIcons());
    dialog.setNameFilter(QStringLiteral("PDF (*.pdf)"));
    dialog.setDefaultSuffix(QStringLiteral("pdf"));
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return;
    savePdf(dialog.selectedFiles().first());
}

// A printer of its own leaves the output format and file name of m_device untouched for later
// printing. It takes over page layout and resolution so that the file's pages match those on
// screen.
void PrintPreview::savePdf(const QString& path) {
    QPrinter pdf(QPrinter::HighResolution);
    pdf.setOutputFormat(QPrinter::PdfFormat);
    pdf.setOutputFileName(path);
    pdf.setPageLayout(m_device.pageLayout());
    pdf.setResolution(m_device.resolution());
    m_printer.paint(pdf);
    // Laid out for the PDF's page: the same as the preview's unless the
    // resolutions differ; the view follows in any case.
    m_pages->relayout();
    followScroll();
}

}  // namespace osvika::widgets
