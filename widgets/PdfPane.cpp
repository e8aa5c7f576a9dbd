/*
 * Shows a PDF as a scrolled column of pages beside thumbnails and bookmarks, using one
 * RenderProcess for page pictures and another for the outline. setDocument() sends the bytes,
 * pageReplied() learns the page sizes, and showDocument() fills the views, which then ask for
 * pictures as they draw. Results gather in a Document shared with the cache, so showCached() can
 * show them again. Replies are matched to requests by order alone: m_pending lists the questions
 * as sent, and each reply takes the first, so whatever goes to m_pages must go through ask().
 */
#include "widgets/PdfPane.h"

#include <QAbstractListModel>
#include <QAbstractScrollArea>
#include <QDataStream>
#include <QHeaderView>
#include <QIODevice>
#include <QIcon>
#include <QListView>
#include <QPainter>
#include <QPixmap>
#include <QScrollBar>
#include <QSet>
#include <QSplitter>
#include <QStandardItemModel>
#include <QStyle>
#include <QTabWidget>
#include <QTimer>
#include <QTreeView>
#include <QVBoxLayout>

#include "widgets/render/RenderProcess.h"
#include "widgets/render/RenderProtocol.h"

namespace osvika::widgets {

namespace {

constexpr int kMargin = 6;         // around and between the pages
// Counts images, not page numbers: one page rendered at two widths takes two places.
constexpr int kPagesKept = 24;     // rendered pages a document keeps
constexpr int kDocumentsKept = 6;  // documents the cache keeps
constexpr int kPageRole = Qt::UserRole + 1;
constexpr int kMaxPageWidth = 4000;

// The page is in the upper 32 bits and the width in the lower: page 2 at width 800 gives 2 *
// 4294967296 + 800 = 8589935392. renderedPage() shifts right by 32 to get the page back.
quint64 pageKey(int page, int width) {
    return (quint64(quint32(page)) << 32) | quint32(width);
}

}  // namespace

// What is known of one PDF. The pane and its cache hold it by shared pointer, so a document
// dropped from the cache stays valid while it is shown.
struct PdfPane::Document {
    QByteArray data;
    // Page sizes in points; empty until the renderer has opened the file, which is how an
    // unfinished document is told apart.
    QList<QSizeF> sizes;
    QHash<quint64, QImage> pages;
    QList<quint64> pageOrder;  // oldest first
    QHash<int, QImage> thumbnails;
    // Keys already sent to the renderer. Painting asks for a missing page each time, and this set
    // keeps repeats from being sent.
    QSet<quint64> asked;
    QSet<int> thumbnailsAsked;
    // Set on failure too, so the outline is not asked for again.
    bool outlineDone = false;
    QList<render::OutlineEntry> outline;
    QString outlineFailure;
    QString failure;
    bool refused = false;
};

// The pages one under the other, each as wide as the view; a page not yet
// rendered at that width is drawn from another width or blank, and asked for.
class PdfPageView : public QAbstractScrollArea {
public:
    explicit PdfPageView(PdfPane* pane) : QAbstractScrollArea(pane), m_pane(pane) {
        setObjectName(QStringLiteral("pdfView"));
        viewport()->setBackgroundRole(QPalette::Dark);
        viewport()->setAutoFillBackground(true);
        verticalScrollBar()->setSingleStep(20);
    }
    void setPages(int pages) {
        m_pages = pages;
        // A jump remembered from the previous document would otherwise name a page of this one.
        m_jumpPage = -1;
        layoutPages();
        verticalScrollBar()->setValue(0);
        viewport()->update();
    }
    void setMessage(const QString& message) {
        m_message = message;
        viewport()->update();
    }
    // Leaves a margin on both sides: a viewport 700 wide gives pages 688 wide. The lower bound
    // keeps the width positive in a tiny view.
    int pageWidth() const {
        return std::clamp(viewport()->width() - 2 * kMargin, 16, kMaxPageWidth);
    }
    // The same once the vertical scroll bar shows, as it does for all but
    // the shortest documents.
    int pageWidthScrolled() const {
        // Transient scroll bars float over the content and take no width. With an ordinary bar 17
        // wide, not yet visible, a viewport of 700 gives 700 - 17 - 12 = 671.
        int width = viewport()->width();
        const QScrollBar* bar = verticalScrollBar();
        if (!bar->isVisibleTo(this) && verticalScrollBarPolicy() == Qt::ScrollBarAsNeeded &&
            !style()->styleHint(QStyle::SH_ScrollBar_Transient, nullptr, bar))
            width -= bar->sizeHint().width();
        return std::clamp(width - 2 * kMargin, 16, kMaxPageWidth);
    }
    // A page of unknown size is taken as A4 upright (297 to 210). A page of 595 by 842 points
    // drawn 688 wide is 973 high; the upper bound of 16000 limits extremely tall pages.
    int pageHeight(int page) const {
        const QSizeF points = m_pane->pagePoints(page);
        if (points.width() <= 0 || points.height() <= 0) return pageWidth() * 297 / 210;
        return std::clamp(int(pageWidth() * points.height() / points.width()), 1,
                          4 * kMaxPageWidth);
    }
    int pageTop(int page) const { return m_tops.value(page, 0); }
    int currentPage() const {
        // A jump to a page near the end may not reach its top: that page
        // is current all the same until the user scrolls.
        if (m_jumpPage >= 0 && verticalScrollBar()->value() == m_jumpValue) return m_jumpPage;
        // jump() stops one margin above a page, so the margin is added back before comparing. With
        // pages 973 high the second page starts at 985; a jump to it scrolls to 979, and 979 + 6
        // reaches 985.
        const int y = verticalScrollBar()->value() + kMargin;
        int current = 0;
        for (int p = 0; p < m_pages; ++p) {
            if (m_tops[p] <= y) current = p;
        }
        return current;
    }
    void jump(int page) {
        verticalScrollBar()->setValue(pageTop(page) - kMargin);
        m_jumpPage = page;
        // Read back rather than computed, because the scroll bar clamps the value to its range
        // near the end of the document.
        m_jumpValue = verticalScrollBar()->value();
    }

protected:
    void resizeEvent(QResizeEvent* e) override {
        QAbstractScrollArea::resizeEvent(e);
        // Must be read before layoutPages(), as a new width changes the page heights and so what
        // the old scroll value points at. The view then returns to the top of that page.
        const int current = currentPage();
        layoutPages();
        if (m_pages > 0) jump(current);
    }
    // The pages are drawn at positions taken from the scroll bar, so a repaint is all that
    // scrolling needs.
    void scrollContentsBy(int, int) override { viewport()->update(); }
    void paintEvent(QPaintEvent*) override {
        QPainter p(viewport());
        if (!m_message.isEmpty()) {
            p.fillRect(viewport()->rect(), palette().color(QPalette::Base));
            p.setPen(palette().color(QPalette::WindowText));
            p.drawText(viewport()->rect().adjusted(12, 12, -12, -12),
                       Qt::AlignCenter | Qt::TextWordWrap, m_message);
            return;
        }
        const int top = verticalScrollBar()->value();
        const int bottom = top + viewport()->height();
        const int width = pageWidth();
        for (int page = 0; page < m_pages; ++page) {
            const int y = m_tops[page];
            const int h = pageHeight(page);
            // Pages above the view are skipped, and as the tops only grow, the first page below it
            // ends the loop. Only visible pages are thus asked of the renderer.
            if (y + h < top) continue;
            if (y > bottom) break;
            const QRect box(kMargin, y - top, width, h);
            bool exact = false;
            const QImage image = m_pane->renderedPage(page, width, &exact);
            if (image.isNull())
                p.fillRect(box, Qt::white);
            else
                p.drawImage(box, image);
            if (!exact) m_pane->requestPage(page, width);
        }
    }

private:
    // Stacks the pages with a margin around each. Two pages 973 high start at 6 and 985 and end at
    // 1964 with the last margin; in a view 800 high the scroll bar runs to 1164.
    void layoutPages() {
        m_tops.resize(m_pages);
        int y = kMargin;
        for (int p = 0; p < m_pages; ++p) {
            m_tops[p] = y;
            y += pageHeight(p) + kMargin;
        }
        verticalScrollBar()->setRange(0, std::max(0, y - viewport()->height()));
        verticalScrollBar()->setPageStep(viewport()->height());
    }

    PdfPane* m_pane;
    int m_pages = 0;
    QList<int> m_tops;
    QString m_message;
    // -1 while no jump counts.
    int m_jumpPage = -1;
    int m_jumpValue = 0;
};

// One row per page; a page's picture is asked of the renderer the first time
// the list wants it (when it comes into view), a moment after the document
// shows so that its first page comes first.
class PdfThumbnails : public QAbstractListModel {
public:
    static constexpr QSize kBox{96, 128};
    static constexpr int kThumbnailDelayMs = 150;

    explicit PdfThumbnails(PdfPane* pane) : QAbstractListModel(pane), m_pane(pane) {}

    void reset(int pages) {
        beginResetModel();
        m_pages = pages;
        m_rendering = false;
        endResetModel();
        // Each reset gets a new number, so a timer started for an earlier document sees a
        // different one and does nothing.
        ++m_generation;
        if (m_pages == 0) return;
        QTimer::singleShot(kThumbnailDelayMs, this, [this, generation = m_generation] {
            if (generation != m_generation || m_pages == 0) return;
            // Until this is set, data() draws empty frames and asks for nothing. The dataChanged()
            // that follows makes the list fetch its icons again, now with requests.
            m_rendering = true;
            emit dataChanged(index(0), index(m_pages - 1), {Qt::DecorationRole});
        });
    }
    void rendered(int page) {
        // The list fetches the icon again and finds the stored picture.
        if (page < m_pages) emit dataChanged(index(page), index(page), {Qt::DecorationRole});
    }
    int rowCount(const QModelIndex& parent) const override {
        return parent.isValid() ? 0 : m_pages;
    }
    QVariant data(const QModelIndex& index, int role) const override {
        if (!index.isValid() || index.row() >= m_pages) return {};
        if (role == Qt::DisplayRole) return QString::number(index.row() + 1);
        if (role != Qt::DecorationRole) return {};
        // The blank frame has the final size of the page, so the row does not change its size when
        // the picture comes.
        const QSize size = PdfPane::thumbnailSize(m_pane->pagePoints(index.row()));
        // The page on white inside a thin frame, so a blank page still shows.
        QImage framed(size + QSize(2, 2), QImage::Format_RGB32);
        framed.fill(QColor(0x80, 0x80, 0x80));
        QPainter p(&framed);
        p.fillRect(QRect(QPoint(1, 1), size), Qt::white);
        const QImage page = m_pane->renderedThumbnail(index.row());
        if (!page.isNull())
            p.drawImage(QRect(QPoint(1, 1), size), page);
        else if (m_rendering)
            m_pane->requestThumbnail(index.row());
        p.end();
        return QIcon(QPixmap::fromImage(framed));
    }

private:
    PdfPane* m_pane;
    int m_pages = 0;
    int m_generation = 0;
    bool m_rendering = false;
};

PdfPane::PdfPane(QWidget* parent)
    : QWidget(parent),
      m_pages(new RenderProcess(this)),
      m_outline(new RenderProcess(this)),
      m_view(new PdfPageView(this)),
      m_tabs(new QTabWidget(this)),
      m_thumbModel(new PdfThumbnails(this)),
      m_thumbList(new QListView(this)),
      m_bookmarkModel(new QStandardItemModel(this)),
      m_bookmarkTree(new QTreeView(this)) {
    m_thumbList->setObjectName(QStringLiteral("thumbnails"));
    m_thumbList->setViewMode(QListView::IconMode);
    m_thumbList->setFlow(QListView::TopToBottom);
    m_thumbList->setWrapping(false);
    m_thumbList->setMovement(QListView::Static);
    m_thumbList->setResizeMode(QListView::Adjust);
    // Lets the list measure one item for all of them. Measuring each row would fetch its icon, and
    // fetching an icon asks the renderer for that thumbnail.
    m_thumbList->setUniformItemSizes(true);
    // Two pixels more than the box, for the frame that data() draws around the page.
    m_thumbList->setIconSize(PdfThumbnails::kBox + QSize(2, 2));
    m_thumbList->setSpacing(6);
    m_thumbList->setModel(m_thumbModel);

    m_bookmarkTree->setObjectName(QStringLiteral("bookmarks"));
    m_bookmarkTree->setModel(m_bookmarkModel);
    m_bookmarkTree->setHeaderHidden(true);
    m_bookmarkTree->setEditTriggers(QAbstractItemView::NoEditTriggers);

    m_tabs->setObjectName(QStringLiteral("navigation"));
    m_tabs->addTab(m_thumbList, QStringLiteral("缩略图"));
    m_tabs->addTab(m_bookmarkTree, QStringLiteral("书签"));

    auto* split = new QSplitter(Qt::Horizontal, this);
    split->addWidget(m_tabs);
    split->addWidget(m_view);
    split->setStretchFactor(1, 1);
    split->setSizes({150, 500});
    split->setChildrenCollapsible(false);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(split);

    connect(m_pages, &RenderProcess::replied, this, &PdfPane::pageReplied);
    connect(m_pages, &RenderProcess::failed, this, &PdfPane::pagesFailed);
    connect(m_outline, &RenderProcess::replied, this, &PdfPane::outlineReplied);
    // A failed outline costs only the bookmarks; the pages stay on show.
    connect(m_outline, &RenderProcess::failed, this, [this](const QString& reason) {
        if (!m_doc) return;
        m_doc->outlineDone = true;
        m_doc->outlineFailure = reason;
        showOutline();
    });
    // activated() covers the keyboard and clicked() a single click. Where one click sends both,
    // the second jump ends at the same place.
    connect(m_thumbList, &QListView::activated, this,
            [this](const QModelIndex& i) { goToPage(i.row()); });
    connect(m_thumbList, &QListView::clicked, this,
            [this](const QModelIndex& i) { goToPage(i.row()); });
    const auto jumpToBookmark = [this](const QModelIndex& i) {
        const QVariant page = i.data(kPageRole);
        // Bookmarks without a page in this document carry no number, and choosing them does
        // nothing.
        if (page.isValid()) goToPage(page.toInt());
    };
    connect(m_bookmarkTree, &QTreeView::activated, this, jumpToBookmark);
    connect(m_bookmarkTree, &QTreeView::clicked, this, jumpToBookmark);
}

PdfPane::~PdfPane() = default;

QAbstractScrollArea* PdfPane::view() const {
    return m_view;
}

// Returns the pane to its empty state and stops both renderers, without touching the cache. The
// questions still in m_pending go too, as no answer to them will come.
void PdfPane::reset() {
    m_pages->stop();
    m_outline->stop();
    m_pending.clear();
    m_opened = false;
    m_outlineDue = false;
    m_loading = false;
    if (m_doc) {
        // What was asked of the renderer just stopped is asked again when needed.
        m_doc->asked.clear();
        m_doc->thumbnailsAsked.clear();
    }
    // Gives up only this pane's share; a cached document lives on with its rendered pages.
    m_doc.reset();
    m_message.clear();
    m_view->setMessage({});
    m_view->setPages(0);
    m_thumbModel->reset(0);
    m_bookmarkModel->clear();
}

void PdfPane::clear() {
    reset();
}

// False while the document is still opening, since its page sizes are not there yet.
bool PdfPane::hasDocument() const {
    return m_doc && m_doc->failure.isEmpty() && !m_doc->sizes.isEmpty();
}

int PdfPane::pageCount() const {
    return hasDocument() ? int(m_doc->sizes.size()) : 0;
}

// An unknown page gives an invalid size, which pageHeight() and thumbnailSize() replace by their
// defaults.
QSizeF PdfPane::pagePoints(int page) const {
    return m_doc ? m_doc->sizes.value(page) : QSizeF();
}

// Fits the page into the 96 by 128 box: 595 by 842 points become 90 by 128. A very narrow page
// keeps at least one pixel.
QSize PdfPane::thumbnailSize(QSizeF points) {
    return points.isEmpty() ? PdfThumbnails::kBox
                            : points.toSize()
                                  .scaled(PdfThumbnails::kBox, Qt::KeepAspectRatio)
                                  .expandedTo(QSize(1, 1));
}

void PdfPane::ask(const QByteArray& body, Pending pending, int timeoutMs) {
    if (!m_pages->isRunning()) {
        // Questions put to a renderer that has ended get no answer. Left in the list, they would
        // be matched with the replies to the new ones.
        m_pending.clear();
        // Qt PDF keeps the whole file and its parsed objects.
        m_pages->setMemoryLimit(1024LL * 1024 * 1024 + 4 * qint64(m_doc->data.size()));
    }
    // Queued in the same order as sent, which pageReplied() depends on.
    m_pending.append(pending);
    m_pages->send(body, timeoutMs);
}

void PdfPane::ensureOpen() {
    // A renderer started anew does not hold the document, so the bytes must be sent again before
    // any page is asked for.
    if (m_opened && m_pages->isRunning()) return;
    // Set before the requestPage() below, which calls this method again; with the renderer
    // running, that inner call returns at once.
    m_opened = true;
    QByteArray body;
    QDataStream out(&body, QIODevice::WriteOnly);
    out << quint8(render::Request::PdfOpen) << m_doc->data;
    // A document from the cache already has its sizes. It is only reopened, and its first page is
    // not asked for ahead.
    const bool first = m_doc->sizes.isEmpty();
    ask(body, {first ? Asked::Open : Asked::Reopen, 0, 0}, kOpenTimeoutMs);
    // The first page is asked for with the document rather than after its
    // page sizes have come back, at the width the view will have with its
    // scroll bar; a view of another width asks again.
    if (first) requestPage(0, m_view->pageWidthScrolled(), true);
}

void PdfPane::setDocument(const QByteArray& pdf, const QString& key) {
    reset();
    m_doc = std::make_shared<Document>();
    m_doc->data = pdf;
    // Cached before it has loaded, so what arrives later is in the cache without another step.
    // Removing and appending the key makes it the newest; with a seventh document the oldest
    // leaves.
    if (!key.isEmpty()) {
        m_cache.insert(key, m_doc);
        m_cacheOrder.removeAll(key);
        m_cacheOrder.append(key);
        while (m_cacheOrder.size() > kDocumentsKept) m_cache.remove(m_cacheOrder.takeFirst());
    }
    m_loading = true;
    m_message = QStringLiteral("正在显示报告…");
    m_view->setMessage(m_message);
    ensureOpen();
}

bool PdfPane::showCached(const QString& key) {
    const auto found = m_cache.constFind(key);
    if (key.isEmpty() || found == m_cache.constEnd()) return false;
    // reset() leaves the cache as it is.
    const std::shared_ptr<Document>& doc = *found;
    if (doc->failure.isEmpty() && doc->sizes.isEmpty()) return false;  // never finished
    reset();
    m_doc = doc;
    m_cacheOrder.removeAll(key);
    m_cacheOrder.append(key);
    // A stored failure is reported again without starting a renderer.
    if (!doc->failure.isEmpty()) {
        showFailure(doc->failure, doc->refused);
        return true;
    }
    showDocument();
    return true;
}

void PdfPane::showDocument() {
    m_loading = false;
    m_message.clear();
    m_view->setMessage({});
    // The page view and the thumbnails need their page counts before goToPage(), which scrolls the
    // one and selects a row in the other.
    m_view->setPages(int(m_doc->sizes.size()));
    m_thumbModel->reset(int(m_doc->sizes.size()));
    goToPage(0);
    if (m_doc->outlineDone) {
        showOutline();
    } else {
        // Its renderer starts once the first page has come, so that its
        // start does not hold up that page; at once when no page is shown.
        m_outlineDue = true;
        if (!m_view->viewport()->isVisible()) askOutline();
    }
    emit documentShown();
}

void PdfPane::askOutline() {
    // Several page replies may each schedule this call; the flag lets only the first one through,
    // and reset() lowers it for a document that has gone.
    if (!m_outlineDue || !m_doc) return;
    m_outlineDue = false;
    QByteArray body;
    QDataStream out(&body, QIODevice::WriteOnly);
    out << quint8(render::Request::PdfOutline) << m_doc->data;
    m_outline->setMemoryLimit(1024LL * 1024 * 1024 + 4 * qint64(m_doc->data.size()));
    m_outline->send(body, kOutlineTimeoutMs);
}

void PdfPane::showOutline() {
    m_bookmarkModel->clear();
    if (!m_doc) return;
    if (!m_doc->outlineFailure.isEmpty()) {
        auto* item =
            new QStandardItem(QStringLiteral("不能显示书签：%1").arg(m_doc->outlineFailure));
        item->setEnabled(false);
        m_bookmarkModel->appendRow(item);
        return;
    }
    // Entries come in document order with their depth; each goes under the
    // last entry one level up.
    QList<QStandardItem*> parents{m_bookmarkModel->invisibleRootItem()};
    for (const render::OutlineEntry& e : m_doc->outline) {
        // `parents` holds the root and the path to the last entry, so an entry can go at most one
        // level below that one. After an entry of level 0 the list has two items, and a following
        // level 2 is taken as 1. Shortening the list to level + 1 leaves the right parent last.
        const int level = std::clamp(e.level, 0, int(parents.size()) - 1);
        parents.resize(level + 1);
        auto* item = new QStandardItem(e.title);
        if (e.page >= 0 && e.page < m_doc->sizes.size()) item->setData(e.page, kPageRole);
        parents.last()->appendRow(item);
        parents.append(item);
    }
    m_bookmarkTree->expandAll();
}

void PdfPane::showFailure(const QString& reason, bool refused) {
    // reset() drops m_doc, so it is held here and put back. This also keeps `reason` valid when it
    // refers to the document's own failure text.
    const std::shared_ptr<Document> doc = m_doc;
    reset();
    m_doc = doc;
    if (!refused) {
        m_message = QStringLiteral("不能显示报告：%1").arg(reason);
        m_view->setMessage(m_message);
    }
    emit failed(reason, refused);
}

// A failure of this renderer ends the whole document, even with pages already on show. It is
// stored in the Document so that showCached() repeats it.
void PdfPane::pagesFailed(const QString& reason) {
    if (!m_doc) return;
    m_doc->failure = reason;
    m_doc->refused = false;
    showFailure(reason, false);
}

void PdfPane::pageReplied(const QByteArray& body) {
    if (!m_doc || m_pending.isEmpty()) return;
    // Taken before the reply is read, so that a refused or unreadable answer also uses up its
    // question and the following ones still match.
    const Pending asked = m_pending.takeFirst();
    // After the page is painted.
    if (asked.what == Asked::Page && m_outlineDue)
        QTimer::singleShot(0, this, &PdfPane::askOutline);
    QDataStream in(body);
    quint8 kind = 0;
    in >> kind;
    if (render::Reply(kind) == render::Reply::Refused) {
        QString reason;
        in >> reason;
        // Only a refused opening fails the document.
        if (asked.what == Asked::Open) {
            m_doc->failure = reason;
            m_doc->refused = true;
            showFailure(reason, true);
        }
        // Page 0 was asked for before its height was known. Its key is removed so that the repaint
        // can ask again, now with the real size.
        if (asked.beforeSizes) {
            m_doc->asked.remove(pageKey(asked.page, asked.width));
            m_view->viewport()->update();
        }
        return;  // a page that does not render stays blank
    }
    switch (asked.what) {
        case Asked::Open: {
            QList<QSizeF> sizes;
            in >> sizes;
            // An answer cut short, without pages or with more than the protocol allows counts as a
            // failure of the renderer.
            if (in.status() != QDataStream::Ok || sizes.isEmpty() ||
                sizes.size() > render::kMaxPages) {
                pagesFailed(QStringLiteral("显示程序的回答无法读取"));
                return;
            }
            m_doc->sizes = sizes;
            showDocument();
            return;
        }
        // The sizes are known already; the question was queued only to keep the order.
        case Asked::Reopen:
            return;
        case Asked::Page:
        case Asked::Thumbnail: {
            qint32 page = 0;
            qint32 tag = 0;
            in >> page >> tag;
            const QImage image = render::readImage(in);
            if (image.isNull() || page != asked.page) return;
            if (asked.what == Asked::Thumbnail) {
                m_doc->thumbnails.insert(page, image);
                m_thumbModel->rendered(page);
                return;
            }
            // Stored under the width asked for, since the lookups use the view's width.
            const quint64 key = pageKey(page, asked.width);
            m_doc->pages.insert(key, image);
            m_doc->pageOrder.append(key);
            // The 25th image pushes out the one stored first. Its key leaves `asked` as well, or
            // the page could not be requested again when the user scrolls back.
            while (m_doc->pageOrder.size() > kPagesKept) {
                const quint64 old = m_doc->pageOrder.takeFirst();
                m_doc->pages.remove(old);
                m_doc->asked.remove(old);
            }
            m_view->viewport()->update();
            return;
        }
    }
}

void PdfPane::outlineReplied(const QByteArray& body) {
    if (!m_doc) return;
    QDataStream in(body);
    quint8 kind = 0;
    in >> kind;
    m_doc->outlineDone = true;
    if (render::Reply(kind) == render::Reply::Outline) {
        qint32 count = 0;
        in >> count;
        // The count comes from the reply, so the loop also stops at the protocol's limit and at
        // the end of the data.
        for (qint32 i = 0; i < count && i < render::kMaxOutlineEntries && !in.atEnd(); ++i) {
            render::OutlineEntry e;
            qint32 page = 0;
            qint32 level = 0;
            in >> e.title >> page >> level;
            e.page = page;
            e.level = std::clamp(int(level), 0, render::kMaxOutlineDepth);
            m_doc->outline.append(e);
        }
    } else {
        QString reason;
        if (render::Reply(kind) == render::Reply::Refused) in >> reason;
        m_doc->outlineFailure = reason.isEmpty() ? QStringLiteral("书签无法读取") : reason;
    }
    // One answer is all that is needed of this renderer.
    m_outline->stop();
    showOutline();
}

QImage PdfPane::renderedPage(int page, int width, bool* exact) const {
    *exact = false;
    if (!m_doc) return {};
    const auto it = m_doc->pages.constFind(pageKey(page, width));
    if (it != m_doc->pages.constEnd()) {
        *exact = true;
        return *it;
    }
    // Another width of the same page, scaled while the right one comes.
    for (auto i = m_doc->pages.constBegin(); i != m_doc->pages.constEnd(); ++i) {
        // The hash has no fixed order, so with several widths stored it may be any of them;
        // paintEvent() stretches it to the page's box.
        if (int(i.key() >> 32) == page) return i.value();
    }
    return {};
}

// Unlike renderedPage(), gives nothing rather than an image of another width.
QImage PdfPane::pageImage(int page) const {
    bool exact = false;
    const QImage image = renderedPage(page, m_view->pageWidth(), &exact);
    return exact ? image : QImage();
}

QImage PdfPane::renderedThumbnail(int page) const {
    return m_doc ? m_doc->thumbnails.value(page) : QImage();
}

void PdfPane::requestPage(int page, int width, bool beforeSizes) {
    // The condition after the colon covers the whole rest of the line: with `beforeSizes` it is
    // enough that a document is set, otherwise the page must be within the known range.
    if (beforeSizes ? !m_doc : !hasDocument() || page < 0 || page >= pageCount()) return;
    const quint64 key = pageKey(page, width);
    if (m_doc->asked.contains(key)) return;
    m_doc->asked.insert(key);
    // Must come before ask(), so that the opening is queued ahead of the page when the renderer
    // has to start again.
    ensureOpen();
    // Before the sizes are known the height is sent as 0.
    const QSize size(width, beforeSizes ? 0 : m_view->pageHeight(page));
    QByteArray body;
    QDataStream out(&body, QIODevice::WriteOnly);
    out << quint8(render::Request::PdfPage) << qint32(page) << size << qint32(0);
    ask(body, {Asked::Page, page, width, beforeSizes}, kPageTimeoutMs);
}

// Uses the same renderer and queue as the pages, but its own set, so a page's thumbnail and its
// full picture do not block each other.
void PdfPane::requestThumbnail(int page) {
    if (!hasDocument() || page < 0 || page >= pageCount()) return;
    if (m_doc->thumbnailsAsked.contains(page)) return;
    m_doc->thumbnailsAsked.insert(page);
    ensureOpen();
    QByteArray body;
    QDataStream out(&body, QIODevice::WriteOnly);
    out << quint8(render::Request::PdfPage) << qint32(page)
        << thumbnailSize(m_doc->sizes.value(page)) << qint32(1);
    ask(body, {Asked::Thumbnail, page, 0}, kPageTimeoutMs);
}

int PdfPane::currentPage() const {
    return m_view->currentPage();
}

// Numbers outside the document are ignored. Setting the current row emits neither clicked() nor
// activated(), so this does not call itself again.
void PdfPane::goToPage(int page) {
    if (!hasDocument() || page < 0 || page >= pageCount()) return;
    m_view->jump(page);
    m_thumbList->setCurrentIndex(m_thumbModel->index(page));
}

}  // namespace osvika::widgets
