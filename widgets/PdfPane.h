#pragma once

#include <QByteArray>
#include <QWidget>

class QBuffer;
class QListView;
class QPdfBookmarkModel;
class QPdfDocument;
class QPdfView;
class QTabWidget;
class QTreeView;

namespace osvika::widgets {

class PdfThumbnails;

// A PDF document shown from bytes: Qt PDF's view zoomed to the page width,
// pages one under the other, beside a navigation pane with page thumbnails
// (rendered only when they come into view) and the document's bookmarks.
// Qt PDF has no way to list a document's embedded files, so the pane has no
// page for them.
class PdfPane : public QWidget {
    Q_OBJECT
public:
    explicit PdfPane(QWidget* parent = nullptr);
    ~PdfPane() override;

    // Loads the document; the pane keeps the bytes while it shows them.
    // Throws common::Error when Qt PDF cannot open them; the pane is then empty.
    void setDocument(const QByteArray& pdf);
    void clear();
    bool hasDocument() const;

    QPdfDocument* document() const { return m_document; }
    QPdfView* view() const { return m_view; }
    QTabWidget* navigation() const { return m_tabs; }
    QListView* thumbnails() const { return m_thumbList; }
    QTreeView* bookmarks() const { return m_bookmarkTree; }
    int currentPage() const;
    void goToPage(int page);

private:
    QPdfDocument* m_document;
    QBuffer* m_buffer = nullptr;
    QPdfView* m_view;
    QTabWidget* m_tabs;
    PdfThumbnails* m_thumbModel;
    QListView* m_thumbList;
    QPdfBookmarkModel* m_bookmarkModel;
    QTreeView* m_bookmarkTree;
};

}  // namespace osvika::widgets
