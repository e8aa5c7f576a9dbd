#include "client/xpgl.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QMenu>
#include <QMimeData>
#include <QPushButton>
#include <QScopedValueRollback>
#include <QScreen>
#include <QSplitter>
#include <QUrl>
#include <QVBoxLayout>
#include <exception>
#include <utility>

#include "client/ClientContext.h"
#include "client/WriteGuard.h"
#include "common/Messages.h"
#include "db/DataSet.h"
#include "widgets/ErrorDisplay.h"
#include "widgets/JpegView.h"
#include "widgets/PdfPane.h"
#include "widgets/PrintPreview.h"
#include "widgets/grid/DataGrid.h"

namespace osvika::client {

namespace {

using common::MessageIcon;

const QColor kYellow(0xff, 0xff, 0x00);

// A transfer's progress in a dialog over the window, which keeps the window
// painted between the pieces and while the server has not answered; shown
// only for a transfer that takes a moment.
class TransferProgress {
public:
    // Neither Esc nor its frame ends the dialog while the connection is
    // busy; its cancel button asks the transfer to stop.
    TransferProgress(QWidget* parent, const QString& label)
        : m_dialog(label, QStringLiteral("取消"), QStringLiteral("正在取消..."), kSteps, parent) {
        m_dialog.setObjectName(QStringLiteral("transferProgress"));
        m_dialog.setWindowTitle(QStringLiteral("提示"));
        m_dialog.setWindowModality(Qt::WindowModal);
        m_dialog.setMinimumDuration(300);
        m_dialog.setAutoClose(false);
        m_dialog.setAutoReset(false);
        m_dialog.setValue(0);
    }
    records::Attachments::Progress callback() {
        return [this](qint64 done, qint64 total) {
            m_dialog.setValue(total > 0 ? int(done * kSteps / total) : 0);
            QCoreApplication::processEvents();
        };
    }
    records::Attachments::Stop stop() {
        return [this] {
            QCoreApplication::processEvents();
            return m_dialog.stopAsked();
        };
    }

private:
    static constexpr int kSteps = 1000;
    widgets::FixedProgress m_dialog;
};

}  // namespace

TxpglForm::TxpglForm(ClientContext& context, records::AttachmentKind kind, bool readOnly,
                     QWidget* parent)
    : FormDialog(parent, Placement::OverOwner, true),
      m_context(context),
      m_attachments(context.data(), kind),
      m_locked(readOnly) {
    setObjectName(isPicture() ? QStringLiteral("xpglForm") : QStringLiteral("pdfglForm"));
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowMinMaxButtonsHint | Qt::WindowCloseButtonHint);
    setAcceptDrops(!m_locked);

    m_grid = new widgets::DataGrid(this);
    m_grid->setObjectName(QStringLiteral("DBGridEh1"));
    m_grid->setDataSet(&m_attachments.dataSet());
    m_grid->setColumns({{.field = QStringLiteral("bt"),
                         .title = QStringLiteral("标      题"),
                         .width = 160,
                         .fixedWidth = false,
                         .footer = widgets::GridColumn::Footer::Count,
                         .footerAlignment = Qt::AlignCenter}});
    m_grid->setFooterRows(1);
    m_grid->setFooterColor(kYellow);
    // A submitted record does not change, its titles included.
    m_grid->setReadOnly(m_locked);

    m_button10 = new QPushButton(QStringLiteral("添加"), this);
    m_button10->setObjectName(QStringLiteral("Button10"));
    m_button4 = new QPushButton(QStringLiteral("删除"), this);
    m_button4->setObjectName(QStringLiteral("Button4"));
    m_button7 = new QPushButton(QStringLiteral("保存"), this);
    m_button7->setObjectName(QStringLiteral("Button7"));
    m_gridPanel2 = new QWidget(this);
    m_gridPanel2->setObjectName(QStringLiteral("GridPanel2"));
    auto* buttons = new QHBoxLayout(m_gridPanel2);
    buttons->setContentsMargins(0, 0, 0, 0);
    buttons->setSpacing(4);
    for (QPushButton* b : {m_button10, m_button4, m_button7}) {
        b->setAutoDefault(false);
        b->setMinimumHeight(26);
        buttons->addWidget(b, 1);
    }

    auto* left = new QWidget(this);
    left->setObjectName(QStringLiteral("Panel1"));
    auto* leftLayout = new QVBoxLayout(left);
    leftLayout->setContentsMargins(4, 4, 4, 4);
    leftLayout->setSpacing(4);
    leftLayout->addWidget(m_grid->container(), 1);
    leftLayout->addWidget(m_gridPanel2);

    m_popup1 = new QMenu(this);
    m_popup1->setObjectName(QStringLiteral("PopupMenu1"));
    m_n3 =
        m_popup1->addAction(isPicture() ? QStringLiteral("图片另存为") : QStringLiteral("另存为"));
    m_n3->setObjectName(QStringLiteral("N3"));
    widgets::connectGuarded(m_n3, &QAction::triggered, this, [this](bool) { N3Click(); });
    // A scroll area takes its viewport's context-menu events and asks for the
    // menu itself (with viewport coordinates), so the policy goes on the area.
    const auto withMenu = [this](QAbstractScrollArea* area) {
        area->setContextMenuPolicy(Qt::CustomContextMenu);
        connect(area, &QWidget::customContextMenuRequested, this, [this, area](const QPoint& p) {
            m_popup1->popup(area->viewport()->mapToGlobal(p));
        });
    };
    withMenu(m_grid);

    m_splitter = new QSplitter(Qt::Horizontal, this);
    m_splitter->setObjectName(QStringLiteral("Splitter1"));
    m_splitter->addWidget(left);
    if (isPicture()) {
        // The view hides inside an area that keeps its place, so the list
        // keeps its width when there is no picture to show.
        auto* area = new QWidget(this);
        area->setObjectName(QStringLiteral("Image1Area"));
        area->setBackgroundRole(QPalette::Base);
        area->setAutoFillBackground(true);
        auto* areaLayout = new QVBoxLayout(area);
        areaLayout->setContentsMargins(0, 0, 0, 0);
        m_image1 = new widgets::JpegView(area);
        m_image1->setObjectName(QStringLiteral("Image1"));
        connect(m_image1, &widgets::JpegView::failed, this, &TxpglForm::viewFailed);
        withMenu(m_image1);
        areaLayout->addWidget(m_image1);
        m_splitter->addWidget(area);
    } else {
        m_pdf = new widgets::PdfPane(this);
        m_pdf->setObjectName(QStringLiteral("dxPDFViewer1"));
        connect(m_pdf, &widgets::PdfPane::failed, this, &TxpglForm::viewFailed);
        m_splitter->addWidget(m_pdf);
    }
    m_splitter->setStretchFactor(1, 1);
    m_splitter->setChildrenCollapsible(false);
    m_splitter->setSizes({230, 700});
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_splitter);
    // Smaller where the screen is (a small or scaled one), frame included.
    QSize size(960, 640);
    if (const QScreen* screen = parent ? parent->screen() : QGuiApplication::primaryScreen())
        size = size.boundedTo(screen->availableGeometry().size() - QSize(16, 48));
    resize(size);

    widgets::connectGuarded(m_button10, &QPushButton::clicked, this,
                            [this](bool) { Button10Click(); });
    widgets::connectGuarded(m_button4, &QPushButton::clicked, this,
                            [this](bool) { Button4Click(); });
    widgets::connectGuarded(m_button7, &QPushButton::clicked, this,
                            [this](bool) { Button7Click(); });
    widgets::connectGuarded(m_grid, &widgets::DataGrid::keyReleased, this,
                            [this](int key, Qt::KeyboardModifiers) {
                                if (key == Qt::Key_Escape && !takeEscPress()) return;
                                FormKeyUp(key);
                            });
    // Sees every Esc pressed in this window, whichever widget it goes to.
    qApp->installEventFilter(this);
}

TxpglForm::~TxpglForm() {
    qApp->removeEventFilter(this);
    // zp stays with the main window; this window no longer shows it.
    disconnect(&m_attachments.dataSet(), nullptr, this, nullptr);
}

bool TxpglForm::eventFilter(QObject* watched, QEvent* e) {
    if (e->type() == QEvent::KeyPress && watched->isWidgetType() &&
        static_cast<QWidget*>(watched)->window() == this &&
        static_cast<QKeyEvent*>(e)->key() == Qt::Key_Escape)
        m_escPressed = true;
    return QDialog::eventFilter(watched, e);
}

bool TxpglForm::takeEscPress() {
    // The release of an Esc whose press closed a dialog over this window
    // (a file dialog, a message) belongs to that dialog.
    const bool pressed = m_escPressed;
    m_escPressed = false;
    return pressed;
}

namespace {
// The folder the last open or save dialog of the run was left in: files
// of one patient usually come from, and go to, one place. Until then the
// user's documents folder, never the program's.
QString& lastFolder() {
    static QString folder;
    return folder;
}

void prepareFolder(QFileDialog& dialog) {
    const QString last = lastFolder();
    dialog.setDirectory(!last.isEmpty() && QFileInfo(last).isDir() ? last
                                                                   : widgets::documentsFolder());
    // Types told by name only: a pipe or a device among the files would
    // hang a dialog that reads them.
    dialog.setIconProvider(&widgets::plainFileIcons());
}

void rememberFolder(const QStringList& files) {
    if (!files.isEmpty()) lastFolder() = QFileInfo(files.constFirst()).absolutePath();
}
}  // namespace

QStringList TxpglForm::openFilters() const {
    if (isPicture())
        return {QStringLiteral("JPEG Image File (*.jpg)"),
                QStringLiteral("JPEG Image File (*.jpeg)")};
    return {QStringLiteral("PDF  File (*.pdf)")};
}

QStringList TxpglForm::saveFilters() const {
    if (isPicture()) return {QStringLiteral("JPEG Image File (*.jpg)")};
    return {QStringLiteral("PDF File (*.pdf)")};
}

void TxpglForm::FormShow() {
    const QString suffix =
        isPicture() ? QStringLiteral("的图片管理") : QStringLiteral("的报告管理");
    m_attachments.open();
    setWindowTitle(m_attachments.patientName() + suffix);
    // Connected after open(), so row moves during opening start no transfer; the direct call at
    // the end shows the first row.
    widgets::connectGuarded(&m_attachments.dataSet(), &db::DataSet::afterScroll, this,
                            [this] { jbzpAfterScroll(); });
    m_gridPanel2->setEnabled(!m_locked);
    jbzpAfterScroll();
}

void TxpglForm::jbzpAfterScroll() {
    if (m_viewHeld) return;
    const db::DataSet& zp = m_attachments.dataSet();
    if (!m_attachments.hasDocument()) {
        m_shownKey = QVariant();
        if (m_image1) m_image1->hide();
        if (m_pdf) {
            m_pdf->clear();
            m_pdf->setEnabled(false);
        }
        return;
    }
    const QVariant key = zp.value(QStringLiteral("iid"));
    if (key == m_shownKey) return;
    m_shownKey = key;
    m_failureAdded = !m_shownName.isEmpty();
    if (m_shownName.isEmpty()) m_shownName = zp.text(QStringLiteral("bt"));
    const QString name = std::exchange(m_shownName, QString());
    m_failureName = name;
    // The renderer decodes it; a failure comes as viewFailed(). A row shown
    // before comes from the view's cache without reading the file again.
    const QString cacheKey = key.toString();
    if (m_image1) {
        m_image1->show();
        if (m_image1->showCached(cacheKey)) return;
    } else {
        m_pdf->setEnabled(true);
        if (m_pdf->showCached(cacheKey)) return;
    }
    QByteArray bytes;
    {
        TransferProgress progress(this, QStringLiteral("正在读取..."));
        bytes = m_attachments.readDocument(progress.callback(), progress.stop());
    }
    if (m_image1)
        m_image1->setPicture(bytes, cacheKey);
    else
        m_pdf->setDocument(bytes, cacheKey);
}

void TxpglForm::viewFailed(const QString& reason, bool refused) {
    // The row can be moved onto again and tried again (from the cache).
    m_shownKey = QVariant();
    if (m_pdf) m_pdf->setEnabled(false);
    // A renderer that ended or took too long: the view says so itself.
    if (!refused) return;
    const QString what = isPicture()
                             ? QStringLiteral("不能显示图片“%1”：%2").arg(m_failureName, reason)
                             : QStringLiteral("不能显示报告“%1”：%2").arg(m_failureName, reason);
    if (!std::exchange(m_failureAdded, false)) {
        widgets::showUnhandledError(what);
        return;
    }
    // A file the user has just chosen is no fault of the program: said in
    // the window's words, with what became of it.
    common::showMessage(what + (isPicture() ? QStringLiteral("。\r\r图片已添加，可以选中后删除。")
                                            : QStringLiteral("。\r\r报告已添加，可以选中后删除。")),
                        QStringLiteral("小错误"), MessageIcon::Warning);
}

void TxpglForm::Button10Click() {
    QFileDialog dialog(this, QStringLiteral("打开"));
    dialog.setObjectName(isPicture() ? QStringLiteral("OpenPictureDialog1")
                                     : QStringLiteral("OpenDialog1"));
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setFileMode(QFileDialog::ExistingFiles);
    prepareFolder(dialog);
    setNameFilters(dialog, openFilters());
    if (dialog.exec() != QDialog::Accepted) return;
    rememberFolder(dialog.selectedFiles());
    addFiles(dialog.selectedFiles());
}

void TxpglForm::setNameFilters(QFileDialog& dialog, const QStringList& filters) {
    dialog.setNameFilters(filters);
    // The dialog folds a filter's inner blanks ("PDF  File"); the type box
    // shows them as given. Filtering goes by the patterns, not this text.
    if (auto* types = dialog.findChild<QComboBox*>(QStringLiteral("fileTypeCombo"))) {
        for (int i = 0; i < types->count() && i < filters.size(); ++i)
            types->setItemText(i, filters[i]);
    }
}

void TxpglForm::addFiles(const QStringList& paths) {
    if (paths.isEmpty() || m_locked) return;
    if (!m_grid->commitEditor()) return;
    // The rows move while the files go up (the list read again, then the new
    // row): the view follows only once, after the progress dialog is gone, so
    // a file it cannot show is reported once and not under that dialog.
    std::exception_ptr failure;
    {
        const QScopedValueRollback hold(m_viewHeld, true);
        TransferProgress progress(this, QStringLiteral("正在保存..."));
        try {
            m_attachments.add(paths, progress.callback(), progress.stop());
        } catch (...) {
            failure = std::current_exception();
        }
    }
    if (failure) {
        // What was stored before the failure still shows.
        widgets::guarded([this] { jbzpAfterScroll(); });
        std::rethrow_exception(failure);
    }
    // A file the view cannot show is named as the user chose it.
    m_shownName = QFileInfo(paths.constLast()).fileName();
    jbzpAfterScroll();
}

void TxpglForm::Button4Click() {
    // Commits first, so the question below quotes the title as just typed.
    if (!m_grid->commitEditor()) return;
    if (m_attachments.count() == 0) {
        common::showMessage(QStringLiteral("没有记录\r\r不能删除!"), QStringLiteral("小错误"),
                            MessageIcon::Error);
        return;
    }
    const QString title = m_attachments.dataSet().text(QStringLiteral("bt"));
    const QString question = isPicture()
                                 ? QStringLiteral("决定删除  \"%1\" 的图片记录吗？").arg(title)
                                 : QStringLiteral("决定删除  \"%1\" 的记录吗？").arg(title);
    // Called for either answer, with the answer passed in. The view is not refreshed here; it
    // follows through afterScroll.
    m_attachments.removeCurrent(common::ask(question, QStringLiteral("我的决定")));
}

void TxpglForm::Button7Click() {
    // Text still in the cell editor is not yet in the row, so storing without this commit would
    // miss it.
    if (!m_grid->commitEditor()) return;
    m_attachments.storeCurrent();
}

void TxpglForm::N3Click() {
    if (m_attachments.count() == 0) {
        common::showMessage(isPicture() ? QStringLiteral("没有记录\r\r不能导出图片!")
                                        : QStringLiteral("没有记录\r\r不能导出报告!"),
                            QStringLiteral("小错误"), MessageIcon::Error);
        return;
    }
    QFileDialog dialog(this, QStringLiteral("另存为"));
    dialog.setObjectName(isPicture() ? QStringLiteral("SavePictureDialog1")
                                     : QStringLiteral("SaveDialog1"));
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    prepareFolder(dialog);
    setNameFilters(dialog, saveFilters());
    // A name typed without an extension gets the type's own.
    dialog.setDefaultSuffix(isPicture() ? QStringLiteral("jpg") : QStringLiteral("pdf"));
    if (isPicture()) {
        // The picture's save dialog has no places bar.
        if (auto* places = dialog.findChild<QWidget*>(QStringLiteral("sidebar"))) places->hide();
    }
    dialog.selectFile(m_attachments.proposedFileName());
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return;
    rememberFolder(dialog.selectedFiles());
    TransferProgress progress(this, QStringLiteral("正在导出..."));
    m_attachments.saveDocument(dialog.selectedFiles().constFirst(), progress.callback(),
                               progress.stop());
}

void TxpglForm::FormClose() {
    // Runs first because it may throw: the list is then still open and connected, and the window
    // goes on working.
    writeUnlessSubmitted([this] { m_attachments.writeMarker(m_locked); });
    // Disconnected before closing, so a row signal sent while the list closes cannot start another
    // read.
    disconnect(&m_attachments.dataSet(), nullptr, this, nullptr);
    m_attachments.close();
}

void TxpglForm::FormKeyUp(int key) {
    if (key == Qt::Key_Escape) close();
}

void TxpglForm::keyPressEvent(QKeyEvent* e) {
    // The window closes when Esc is released, not pressed (the grid's own
    // Esc press cancels a title being typed).
    if (e->key() == Qt::Key_Escape) {
        // Passing the press on to QDialog would reject the dialog at once.
        e->accept();
        return;
    }
    QDialog::keyPressEvent(e);
}

void TxpglForm::keyReleaseEvent(QKeyEvent* e) {
    if (e->key() == Qt::Key_Escape && !e->isAutoRepeat()) {
        if (takeEscPress()) widgets::guarded([this] { FormKeyUp(Qt::Key_Escape); });
        return;
    }
    QDialog::keyReleaseEvent(e);
}

// Gives the dropped items that can be stored, and none when the record is locked. Others are
// passed over without a message: of a.JPG, b.png and a folder, the picture window keeps a.JPG.
QStringList TxpglForm::droppableFiles(const QDropEvent* e) const {
    QStringList files;
    if (m_locked || !e->mimeData()->hasUrls()) return files;
    const QString suffixes = isPicture() ? QStringLiteral("jpg jpeg") : QStringLiteral("pdf");
    for (const QUrl& url : e->mimeData()->urls()) {
        if (!url.isLocalFile()) continue;
        const QFileInfo info(url.toLocalFile());
        // suffix() is the part after the last dot, so scan.v2.PDF counts as pdf. Only the name is
        // tested here, not the content.
        if (info.isFile() && suffixes.split(u' ').contains(info.suffix().toLower()))
            files << info.filePath();
    }
    return files;
}

void TxpglForm::dragEnterEvent(QDragEnterEvent* e) {
    // Without this acceptance Qt sends no drop event. dropEvent uses the same test, so what is
    // accepted here is also what gets stored.
    if (!droppableFiles(e).isEmpty()) e->acceptProposedAction();
}

void TxpglForm::dropEvent(QDropEvent* e) {
    const QStringList files = droppableFiles(e);
    if (files.isEmpty()) return;
    e->acceptProposedAction();
    widgets::guarded([&] { addFiles(files); });
}

}  // namespace osvika::client
