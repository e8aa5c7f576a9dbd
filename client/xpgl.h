#pragma once

#include <QStringList>
#include <QVariant>

#include "records/Attachments.h"
#include "widgets/FormDialog.h"

class QAction;
class QFileDialog;
class QMenu;
class QPushButton;
class QSplitter;

namespace osvika::widgets {
class DataGrid;
class JpegView;
class PdfPane;
}  // namespace osvika::widgets

namespace osvika::client {

class ClientContext;

// The attachment window of the current record: its pictures (the picture
// window, TxpglForm) or its PDF reports (the report window, TpdfglForm,
// in pdfgl.h); one window, the kind deciding table kind, column, texts,
// view and marker. Modal; `readOnly` (a submitted record, or the query's
// hits) leaves it for looking and saving out only.
class TxpglForm : public widgets::FormDialog {
    Q_OBJECT
public:
    TxpglForm(ClientContext& context, bool readOnly, QWidget* parent)
        : TxpglForm(context, records::AttachmentKind::Picture, readOnly, parent) {}
    TxpglForm(ClientContext& context, records::AttachmentKind kind, bool readOnly, QWidget* parent);
    ~TxpglForm() override;

    void Button10Click();  // "添加": files from the open dialog
    void Button4Click();   // "删除", after the question
    void Button7Click();   // "保存": stores the current row's title
    void N3Click();        // "图片另存为" / "另存为": the current file saved out
    // Stores each file as a new row (the dialog's choice, or files dropped).
    void addFiles(const QStringList& paths);

    records::Attachments& attachments() { return m_attachments; }
    widgets::DataGrid* grid() const { return m_grid; }
    bool readOnly() const { return m_locked; }
    widgets::JpegView* pictureView() const { return m_image1; }
    widgets::PdfPane* reportView() const { return m_pdf; }
    QMenu* popupMenu() const { return m_popup1; }
    // What the file dialogs offer, as Qt name filters.
    QStringList openFilters() const;
    QStringList saveFilters() const;

protected:
    bool eventFilter(QObject* watched, QEvent* e) override;
    void firstShown() override { FormShow(); }
    // Closing runs FormClose once; when writing the marker fails the window
    // stays open with the error shown.
    void closing() override { FormClose(); }
    void keyPressEvent(QKeyEvent* e) override;
    void keyReleaseEvent(QKeyEvent* e) override;
    void dragEnterEvent(QDragEnterEvent* e) override;
    void dropEvent(QDropEvent* e) override;

private:
    void FormShow();
    void FormClose();
    void FormKeyUp(int key);  // Esc released closes the window
    void jbzpAfterScroll();   // the show step: the current row's file in the view
    void viewFailed(const QString& reason, bool refused);
    bool takeEscPress();
    static void setNameFilters(QFileDialog& dialog, const QStringList& filters);
    bool isPicture() const { return m_attachments.kind() == records::AttachmentKind::Picture; }
    QStringList droppableFiles(const QDropEvent* e) const;

    ClientContext& m_context;
    records::Attachments m_attachments;
    bool m_locked;                          // for looking and saving out only
    widgets::DataGrid* m_grid;              // DBGridEh1: the titles
    QWidget* m_gridPanel2;                  // the three buttons
    QPushButton* m_button10;                // add
    QPushButton* m_button4;                 // delete
    QPushButton* m_button7;                 // store
    QSplitter* m_splitter;                  // list | view
    widgets::JpegView* m_image1 = nullptr;  // the picture view
    widgets::PdfPane* m_pdf = nullptr;      // dxPDFViewer1: the report view
    QMenu* m_popup1;                        // PopupMenu1
    QAction* m_n3;                          // save out
    QVariant m_shownKey;                    // iid of the row the view shows
    QString m_shownName;                    // an added file's name, for the next show
    QString m_failureName;                  // the shown file's name in a message
    bool m_failureAdded = false;            // the file shown was just added
    bool m_escPressed = false;              // an Esc press reached this window
    bool m_viewHeld = false;                // rows moving mid-transfer: the view waits
};

}  // namespace osvika::client
