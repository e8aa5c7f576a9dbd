#pragma once

#include <QByteArray>
#include <QHash>
#include <QImage>
#include <QList>
#include <QSizeF>
#include <QStringList>
#include <QWidget>
#include <memory>

class QAbstractScrollArea;
class QListView;
class QStandardItemModel;
class QTabWidget;
class QTreeView;

namespace osvika::widgets {

class PdfPageView;
class PdfThumbnails;
class RenderProcess;

// A PDF document shown from bytes: its pages one under the other, fitted to
// the width, beside a navigation pane with page thumbnails (rendered only
// when they come into view) and the document's bookmarks. Qt PDF has no way
// to list a document's embedded files, so the pane has no page for them.
//
// Nothing of the document is parsed or rendered in this process: the
// renderer program (RenderProcess) opens it and renders the pages asked for,
// and a second one reads the bookmarks (Qt PDF's bookmark tree has no bound
// of its own), so a file that crashes, loops or floods a library costs only
// that process. The pane says "正在显示报告…" until the pages are known, and
// why it cannot show the document when a renderer fails.
class PdfPane : public QWidget {
    Q_OBJECT
public:
    static constexpr int kOpenTimeoutMs = 10000;
    static constexpr int kPageTimeoutMs = 10000;
    static constexpr int kOutlineTimeoutMs = 5000;

    explicit PdfPane(QWidget* parent = nullptr);
    ~PdfPane() override;

    // Opens the document in a renderer and shows it when its pages are
    // known; `key` names the file for the pane's cache (empty: not cached).
    void setDocument(const QByteArray& pdf, const QString& key = {});
    // Shows what the cache holds for `key` (the document, or its failure
    // again as failed()); false when it holds nothing.
    bool showCached(const QString& key);
    void clear();
    bool hasDocument() const;
    bool isLoading() const { return m_loading; }
    int pageCount() const;
    // What the pane shows instead of pages (while loading, or why not).
    const QString& message() const { return m_message; }

    QAbstractScrollArea* view() const;
    QTabWidget* navigation() const { return m_tabs; }
    QListView* thumbnails() const { return m_thumbList; }
    QTreeView* bookmarks() const { return m_bookmarkTree; }
    int currentPage() const;
    void goToPage(int page);
    // The page as rendered for the width it is shown at now (null until it is).
    QImage pageImage(int page) const;

    // For the page view and the thumbnails: what is rendered, and asking for more.
    QImage renderedPage(int page, int width, bool* exact) const;
    QImage renderedThumbnail(int page) const;
    // `beforeSizes`: with the document, before its page sizes are known
    // (the renderer takes the page's proportions).
    void requestPage(int page, int width, bool beforeSizes = false);
    void requestThumbnail(int page);
    QSizeF pagePoints(int page) const;
    static QSize thumbnailSize(QSizeF points);

signals:
    void documentShown();
    // `refused`: the library said no; otherwise the renderer ended or took
    // too long, and the pane says so.
    void failed(const QString& reason, bool refused);

private:
    struct Document;
    enum class Asked { Open, Reopen, Page, Thumbnail };
    struct Pending {
        Asked what;
        int page;
        int width;
        bool beforeSizes = false;  // a refusal lets the view ask again with the height
    };
    void ask(const QByteArray& body, Pending pending, int timeoutMs);
    void ensureOpen();
    void pageReplied(const QByteArray& body);
    void outlineReplied(const QByteArray& body);
    void pagesFailed(const QString& reason);
    void showDocument();
    void askOutline();  // starts the bookmark renderer when the bookmarks are due
    void showOutline();
    void showFailure(const QString& reason, bool refused);
    void remember();
    void reset();

    RenderProcess* m_pages;
    RenderProcess* m_outline;
    std::shared_ptr<Document> m_doc;
    QList<Pending> m_pending;
    QHash<QString, std::shared_ptr<Document>> m_cache;
    QStringList m_cacheOrder;   // least recently shown first
    bool m_opened = false;      // the page renderer holds m_doc
    bool m_outlineDue = false;  // the bookmarks wait for the first page
    bool m_loading = false;
    QString m_message;
    PdfPageView* m_view;
    QTabWidget* m_tabs;
    PdfThumbnails* m_thumbModel;
    QListView* m_thumbList;
    QStandardItemModel* m_bookmarkModel;
    QTreeView* m_bookmarkTree;
};

}  // namespace osvika::widgets
