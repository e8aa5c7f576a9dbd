/*
 * Shows a PDF held in memory, with the page view, the thumbnail list and the bookmark tree all fed
 * by one QPdfDocument. setDocument() loads the bytes through a QBuffer and then resets the
 * thumbnail model, which learns of a new document in no other way. Clicks in either navigation
 * list end in goToPage(), which moves the view and the list's current row together. The buffer
 * must outlive the open document, so closing comes before deleting.
 */
#include "widgets/PdfPane.h"

#include <QAbstractListModel>
#include <QBuffer>
#include <QHash>
#include <QHeaderView>
#include <QIcon>
#include <QListView>
#include <QPainter>
#include <QPdfBookmarkModel>
#include <QPdfDocument>
#include <QPdfPageNavigator>
#include <QPdfView>
#include <QPixmap>
#include <QSplitter>
#include <QTabWidget>
#include <QTimer>
#include <QTreeView>
#include <QVBoxLayout>

#include "common/Error.h"

namespace osvika::widgets {

// One row per page; a page's picture is rendered the first time the list
// asks for it (when it comes into view) and kept.
class PdfThumbnails : public QAbstractListModel {
public:
    // Largest page picture in pixels, without the 1-pixel frame on each side.
    static constexpr QSize kBox{96, 128};

    explicit PdfThumbnails(QPdfDocument* document, QObject* parent)
        : QAbstractListModel(parent), m_document(document) {}

    // Thumbnails are drawn blank at first and rendered a moment later, so
    // the document's first page reaches the screen before them.
    static constexpr int kThumbnailDelayMs = 150;

    // Must follow each load or close of the document, since the page count is copied here.
    // m_rendering goes false before the views are told, so their first requests get blank pages.
    void reset() {
        beginResetModel();
        m_cache.clear();
        m_rendering = false;
        m_pages = m_document->status() == QPdfDocument::Status::Ready ? m_document->pageCount() : 0;
        endResetModel();
        ++m_generation;
        if (m_pages == 0) return;
        // The captured number ties the timer to one document: when another reset() has come in
        // between, m_generation has moved on and the old timer does nothing.
        QTimer::singleShot(kThumbnailDelayMs, this, [this, generation = m_generation] {
            if (generation != m_generation || m_pages == 0) return;
            m_rendering = true;
            // Makes the view ask again for the pictures it shows, this time with rendering
            // switched on.
            emit dataChanged(index(0), index(m_pages - 1), {Qt::DecorationRole});
        });
    }
    bool isRendering() const { return m_rendering; }
    int rowCount(const QModelIndex& parent) const override {
        return parent.isValid() ? 0 : m_pages;
    }
    // Runs on the GUI thread whenever the view paints or measures a row, so the costly render
    // happens once per page and goes to the cache.
    QVariant data(const QModelIndex& index, int role) const override {
        if (!index.isValid() || index.row() >= m_pages) return {};
        if (role == Qt::DisplayRole) return QString::number(index.row() + 1);
        if (role != Qt::DecorationRole) return {};
        const auto it = m_cache.constFind(index.row());
        if (it != m_cache.constEnd()) return *it;
        // Fits the page into kBox: 595 x 842 points become 90 x 128 pixels. A page without a size
        // gets the whole box.
        const QSizeF points = m_document->pagePointSize(index.row());
        const QSize size =
            points.isEmpty() ? kBox : points.toSize().scaled(kBox, Qt::KeepAspectRatio);
        // The page on white inside a thin frame, so a blank page still shows.
        QImage framed(size + QSize(2, 2), QImage::Format_RGB32);
        framed.fill(QColor(0x80, 0x80, 0x80));
        QPainter p(&framed);
        p.fillRect(QRect(QPoint(1, 1), size), Qt::white);
        // Blank pictures stay out of the cache; once cached, they would never give way to the
        // rendered page.
        if (!m_rendering) {
            p.end();
            return QIcon(QPixmap::fromImage(framed));
        }
        const QImage page = m_document->render(index.row(), size);
        // A page that fails to render stays white and is cached like the others, so it is not
        // tried again.
        if (!page.isNull()) p.drawImage(QPoint(1, 1), page);
        p.end();
        const QIcon icon(QPixmap::fromImage(framed));
        m_cache.insert(index.row(), icon);
        return icon;
    }

private:
    QPdfDocument* m_document;
    int m_pages = 0;
    int m_generation = 0;
    bool m_rendering = false;
    // Mutable because data() is const and fills it.
    mutable QHash<int, QIcon> m_cache;
};

// The members are built in the order the class declares them, so m_document exists when the
// thumbnail model takes its pointer.
PdfPane::PdfPane(QWidget* parent)
    : QWidget(parent),
      m_document(new QPdfDocument(this)),
      m_view(new QPdfView(this)),
      m_tabs(new QTabWidget(this)),
      m_thumbModel(new PdfThumbnails(m_document, this)),
      m_thumbList(new QListView(this)),
      m_bookmarkModel(new QPdfBookmarkModel(this)),
      m_bookmarkTree(new QTreeView(this)) {
    m_view->setObjectName(QStringLiteral("pdfView"));
    m_view->setPageMode(QPdfView::PageMode::MultiPage);
    m_view->setZoomMode(QPdfView::ZoomMode::FitToWidth);
    m_view->setDocument(m_document);

    m_thumbList->setObjectName(QStringLiteral("thumbnails"));
    m_thumbList->setViewMode(QListView::IconMode);
    // Icon mode flows left to right and wraps by default; these two settings make it a single
    // column.
    m_thumbList->setFlow(QListView::TopToBottom);
    m_thumbList->setWrapping(false);
    m_thumbList->setMovement(QListView::Static);
    m_thumbList->setResizeMode(QListView::Adjust);
    // Lets the list work from one item size. Measuring each row would ask data() for the picture
    // of every page.
    m_thumbList->setUniformItemSizes(true);
    // Includes the frame, so the icons are not scaled down.
    m_thumbList->setIconSize(PdfThumbnails::kBox + QSize(2, 2));
    m_thumbList->setSpacing(6);
    m_thumbList->setModel(m_thumbModel);

    m_bookmarkModel->setDocument(m_document);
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
    // Extra width goes to the pages and not to the navigation.
    split->setStretchFactor(1, 1);
    split->setSizes({150, 500});
    split->setChildrenCollapsible(false);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(split);

    // `activated` covers the keyboard and `clicked` a plain mouse click. Where one click sends
    // both, the second jump goes to the same page.
    connect(m_thumbList, &QListView::activated, this,
            [this](const QModelIndex& i) { goToPage(i.row()); });
    connect(m_thumbList, &QListView::clicked, this,
            [this](const QModelIndex& i) { goToPage(i.row()); });
    // An entry without a valid page is ignored.
    const auto jumpToBookmark = [this](const QModelIndex& i) {
        const QVariant page = i.data(int(QPdfBookmarkModel::Role::Page));
        if (page.isValid()) goToPage(page.toInt());
    };
    connect(m_bookmarkTree, &QTreeView::activated, this, jumpToBookmark);
    connect(m_bookmarkTree, &QTreeView::clicked, this, jumpToBookmark);
}

PdfPane::~PdfPane() {
    // The document reads from the buffer until it is closed.
    m_document->close();
}

void PdfPane::setDocument(const QByteArray& pdf) {
    clear();
    m_buffer = new QBuffer(this);
    // Data has to be set before opening, as QBuffer refuses it while open.
    m_buffer->setData(pdf);
    m_buffer->open(QIODevice::ReadOnly);
    // A document held whole in memory loads before load() returns.
    m_document->load(m_buffer);
    if (m_document->status() != QPdfDocument::Status::Ready) {
        // Read before clear() closes the document that holds it.
        const QPdfDocument::Error error = m_document->error();
        clear();
        QString reason;
        switch (error) {
            case QPdfDocument::Error::InvalidFileFormat:
                reason = QStringLiteral("不是 PDF 文件");
                break;
            case QPdfDocument::Error::IncorrectPassword:
                reason = QStringLiteral("文件有密码");
                break;
            case QPdfDocument::Error::UnsupportedSecurityScheme:
                reason = QStringLiteral("不支持该文件的加密方式");
                break;
            default:
                reason = QStringLiteral("文件已损坏或无法读取");
                break;
        }
        throw common::Error(QStringLiteral("不能显示报告: %1").arg(reason));
    }
    m_thumbModel->reset();
    m_bookmarkTree->expandAll();
    // view() hands the view out, so its zoom may have been changed since the last document.
    m_view->setZoomMode(QPdfView::ZoomMode::FitToWidth);
    goToPage(0);
}

// The order matters: close the document, let the model drop its rows, then free the bytes. It also
// works when nothing is loaded, since deleting null does nothing.
void PdfPane::clear() {
    m_document->close();
    m_thumbModel->reset();
    delete m_buffer;
    m_buffer = nullptr;
}

bool PdfPane::hasDocument() const {
    return m_document->status() == QPdfDocument::Status::Ready;
}

int PdfPane::currentPage() const {
    return m_view->pageNavigator()->currentPage();
}

// Pages count from 0, and a page out of range is ignored. A zoom of 0 keeps the current zoom.
// Setting the current row sends neither `clicked` nor `activated`, so this does not call itself
// again.
void PdfPane::goToPage(int page) {
    if (!hasDocument() || page < 0 || page >= m_document->pageCount()) return;
    m_view->pageNavigator()->jump(page, QPointF(), 0);
    m_thumbList->setCurrentIndex(m_thumbModel->index(page));
}

}  // namespace osvika::widgets
