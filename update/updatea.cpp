#include "update/updatea.h"

#include <QCloseEvent>
#include <QEventLoop>
#include <QFile>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include "common/Error.h"
#include "common/Messages.h"
#include "common/Platform.h"
#include "common/ProgramFolder.h"
#include "common/SettingsPlace.h"
#include "db/Connection.h"
#include "update/InstallerFile.h"
#include "update/ProgramDownload.h"
#include "widgets/ErrorDisplay.h"
#include "widgets/ProgramSetup.h"

#ifndef OSVIKA_UPDATE_DEFAULT_SERVER
#define OSVIKA_UPDATE_DEFAULT_SERVER "127.0.0.1"
#endif
#ifndef OSVIKA_UPDATE_PUBLIC_KEY
#define OSVIKA_UPDATE_PUBLIC_KEY ""
#endif
#ifndef OSVIKA_CLIENT_VERSION
#error "the build sets OSVIKA_CLIENT_VERSION"
#endif

namespace osvika::update {

using common::MessageIcon;

namespace {
const QString kConnectFailed = QStringLiteral("连接服务器失败！\r\r请重新设置后运行！！");
const QString kSevere = QStringLiteral("严重错误");
const QString kDownloadFailed = QStringLiteral("升级严重错误");
const QString kInstallFailed = QStringLiteral("安装新版本失败！\r\r请重新设置后运行！！");
const QString kPackageManaged = QStringLiteral(
    "本系统由软件包管理器安装，\r也由软件包管理器升级。\r\r请管理员用软件包管理器升级本系统。");

// A missing argument reads as an empty string, so callers treat absent and empty alike.
QString arg(const QStringList& args, int i) {
    return i < args.size() ? args[i] : QString();
}
}  // namespace

TForm1::TForm1(QStringList args, QWidget* parent)
    : QWidget(parent),
      m_args(std::move(args)),
      m_opener(common::openProgram),
      m_installer([](const QString& path, const std::function<void(bool ok)>& done) {
          ProgramDownload::runInstaller(path, folder(), done);
      }) {
    setObjectName(QStringLiteral("Form1"));
    setWindowTitle(QStringLiteral("升级程序"));
    setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint |
                   Qt::WindowCloseButtonHint);

    m_label1 = new QLabel(QStringLiteral("正在运行升级程序.........."), this);
    m_label1->setObjectName(QStringLiteral("Label1"));
    m_progressBar1 = new QProgressBar(this);
    m_progressBar1->setObjectName(QStringLiteral("ProgressBar1"));
    m_progressBar1->setRange(0, 100);
    m_progressBar1->setValue(100);
    m_progressBar1->setTextVisible(false);
    m_button1 = new QPushButton(QStringLiteral("关    闭"), this);
    m_button1->setObjectName(QStringLiteral("Button1"));

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 20, 24, 16);
    layout->setSpacing(14);
    layout->addWidget(m_label1);
    layout->addWidget(m_progressBar1);
    auto* row = new QHBoxLayout;
    row->addStretch();
    row->addWidget(m_button1);
    row->addStretch();
    layout->addLayout(row);
    m_progressBar1->setMinimumWidth(320);
    layout->setSizeConstraint(QLayout::SetFixedSize);

    widgets::connectGuarded(m_button1, &QPushButton::clicked, this,
                            [this](bool) { Button1Click(); });
}

TForm1::~TForm1() = default;

QString TForm1::folder() {
    return common::programDir();
}
QString TForm1::upPath() {
    return folder() + QStringLiteral("/up.exe");
}

QString TForm1::database() const {
    const QString name = arg(m_args, 2);
    return name.isEmpty() ? QStringLiteral("dolq") : name;
}

int TForm1::installedVersion() {
    return OSVIKA_CLIENT_VERSION;
}

std::optional<QByteArray> TForm1::trustedPublicKey() {
    return ProgramDownload::trustedPublicKey(QByteArrayView(OSVIKA_UPDATE_PUBLIC_KEY), folder());
}

// Waits in a nested event loop, so the window still paints and takes clicks. It can therefore be
// closed during the wait, and the caller must test m_closed afterwards.
void TForm1::Delay(int msecs) {
    QEventLoop loop;
    QTimer::singleShot(msecs, &loop, &QEventLoop::quit);
    loop.exec();
}

bool TForm1::FormCreate() {
    // An installation the package manager made is the package manager's to
    // upgrade: say so and let the installed client start.
    if (common::isPackageInstall()) {
        common::showMessage(kPackageManaged, QStringLiteral("系统信息"), MessageIcon::Information);
        m_opener(folder() + u'/' + common::programFileName(QStringLiteral("mervane")));
        return false;
    }
    // Whoever else may change these files would choose what is installed.
    if (!common::programFolderIsSafe(folder())) return false;
    try {
        m_conn = ProgramDownload(folder(), installedVersion())
                     .connect(database(), QStringLiteral(OSVIKA_UPDATE_DEFAULT_SERVER));
    } catch (const common::SettingsError& e) {
        // A refused option is named, so that it can be put right.
        common::showMessage(e.message(), kSevere, MessageIcon::Error);
        return false;
    } catch (...) {
        common::showMessage(kConnectFailed, kSevere, MessageIcon::Error);
        return false;
    }
    return true;
}

void TForm1::showEvent(QShowEvent* e) {
    if (!m_shownOnce) widgets::centreOnScreen(this);
    QWidget::showEvent(e);
    if (m_shownOnce) return;
    // Set before the timer is started, so hiding and showing the window again cannot begin a
    // second update.
    m_shownOnce = true;
    // After the first paint, so the user sees the window while it works.
    QTimer::singleShot(0, this, [this] { widgets::guarded([this] { FormShow(); }); });
}

void TForm1::FormShow() {
    // The program to restart must be a file in this folder, not a path.
    if (arg(m_args, 0).isEmpty() || arg(m_args, 1).isEmpty() || arg(m_args, 1).contains(u'/') ||
        arg(m_args, 1).contains(u'\\') || arg(m_args, 1).startsWith(u'.')) {
        fail(QStringLiteral("运行参数错误，升级失败！\r\r请重新设置后运行！！"), kSevere);
        return;
    }
    bool fetched = false;
    try {
        download();
        fetched = true;
    } catch (const std::exception& e) {
        // The user sees the fixed message; the reason goes to whoever reads the log.
        qWarning("update: %s", e.what());
    } catch (...) {
    }
    if (!fetched) {
        // No up.exe survives a failed download, an older one included.
        QFile::remove(upPath());
        m_installerFile.reset();
        fail(kConnectFailed, kDownloadFailed);
        // Nothing was installed: the user goes on with the client in place.
        FormClose();
        return;
    }
    if (m_closed) {  // closed during the wait: the download was abandoned
        emit finished();
        return;
    }
    // The client is started again only once the installer has replaced it.
    m_installing = true;
    m_installer(m_installerFile->path(), [self = QPointer<TForm1>(this)](bool ok) {
        if (self) widgets::guarded([&] { self->installed(ok); });
    });
}

void TForm1::installed(bool ok) {
    m_installing = false;
    m_installerFile.reset();
    if (!ok) {
        fail(kInstallFailed, kDownloadFailed);
        return;
    }
    m_label1->setText(QStringLiteral("升级完成！"));
    m_downloaded = true;
    emit finished();
    if (m_closeAsked) close();
}

// Throws on any failure; up.exe appears only once its signature is good.
void TForm1::download() {
    ProgramDownload download(folder(), installedVersion());
    download.fetch(*m_conn, database(), arg(m_args, 0));
    Delay(500);
    if (m_closed) return;
    m_installerFile = download.write(trustedPublicKey());
}

void TForm1::fail(const QString& text, const QString& title) {
    common::showMessage(text, title, MessageIcon::Error);
    // Must be set before close(), so that closeEvent skips FormClose and the client is not started
    // after a failure.
    m_failed = true;
    emit finished();
    close();
}

void TForm1::Button1Click() {
    close();
}

void TForm1::closeEvent(QCloseEvent* e) {
    // The installer is replacing the programs: the client is started once it is done.
    if (m_installing) {
        // Only remembers the wish; installed() closes the window when the installer has succeeded.
        m_closeAsked = true;
        e->ignore();
        return;
    }
    // m_closed keeps a second close event from starting the client twice. A close during the wait
    // in download() also comes through here: the client starts as it is and the update is dropped.
    if (!m_failed && !m_closed) widgets::guarded([this] { FormClose(); });
    m_closed = true;
    e->accept();
}

void TForm1::FormClose() {
    const QString program = arg(m_args, 1);
    // Tested again because the window can be closed before the queued FormShow has looked at the
    // arguments. An empty name would make the path below the folder itself.
    if (arg(m_args, 0).isEmpty() || program.isEmpty()) return;
    m_opener(folder() + u'/' + program);
}

}  // namespace osvika::update
