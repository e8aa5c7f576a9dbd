#include "client/tsserv.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QVariantAnimation>

#include "client/dl.h"
#include "common/Formats.h"
#include "common/IniFile.h"
#include "common/InstanceLock.h"
#include "common/Messages.h"
#include "common/Platform.h"
#include "db/DbError.h"
#include "widgets/ErrorDisplay.h"

namespace osvika::client {

using common::MessageIcon;

const QString Ttsserform::kExitQuestion = QStringLiteral("决定退出系统吗？");

namespace {
const QString kConnectFailed = QStringLiteral("连接服务器失败！\r\r请重新设置后运行！！");
const QString kUpgradeQuestion = QStringLiteral("\r发现新版本。\r\r是否退出本系统进行升级！");
constexpr int kFadeMs = 500;
}  // namespace

Ttsserform::Ttsserform(db::DatabaseNames names, QWidget* parent)
    : QMainWindow(parent), m_data(std::make_unique<db::MainData>(std::move(names))), m_starter(common::startProgram) {
    setObjectName(QStringLiteral("tsserform"));
    setWindowTitle(QStringLiteral("Osvika"));
    resize(1024, 700);
}

Ttsserform::~Ttsserform() = default;

QString Ttsserform::upgradeProgramPath() {
    return common::programDir() + u'/' + common::programFileName(QStringLiteral("update"));
}

QString Ttsserform::settingsPath() { return common::programDir() + QStringLiteral("/use.ini"); }

StartupOutcome Ttsserform::FormCreate() {
    common::applyProcessFormats();
    const common::IniFile ini(settingsPath());
    const QString host = ini.readString(QStringLiteral("servers"), QStringLiteral("ip"), QStringLiteral("localhost"));
    const QString port = ini.readString(QStringLiteral("servers"), QStringLiteral("port"), QStringLiteral("3306"));
    try {
        m_outcome = connectAndLogin(host, port);
    } catch (...) {
        // Which step failed is of no use to the user: the address or the
        // server needs fixing either way.
        common::showMessage(kConnectFailed, QStringLiteral("严重错误"), MessageIcon::Error);
        m_outcome = StartupOutcome::Failed;
    }
    return m_outcome;
}

StartupOutcome Ttsserform::connectAndLogin(const QString& host, const QString& portText) {
    const std::optional<quint16> port = db::parsePort(portText);
    if (!port) throw db::DbError(QStringLiteral("port is not a number"));
    m_data->connectAll(host, *port, common::programDir() + u'/' + QLatin1String(common::kDbOptionFileName));

    db::DataSet& dw = m_data->dw();
    dw.open();
    dw.first();
    state().unitName = dw.isEmpty() ? QString() : dw.text(QStringLiteral("dw_1"));

    db::DataSet& sj = m_data->sj();
    sj.setSql(QStringLiteral("select bb_kvom from sj "));
    sj.open();
    sj.first();
    const int version = sj.isEmpty() ? 0 : sj.intValue(QStringLiteral("bb_kvom"));
    if (version > kClientVersion && common::ask(kUpgradeQuestion, QStringLiteral("请选择"))) {
        // A missing upgrade program is not reported; the client ends all the same.
        m_starter(upgradeProgramPath(), common::upgradeArguments());
        return StartupOutcome::UpgradeStarted;
    }

    db::DataSet& users = m_data->cyhm();
    users.setSql(QStringLiteral("select * from yhm where  (gzrynb='y')"));
    users.open();
    return ShowLoginDialog(*m_data, this) ? StartupOutcome::Ready : StartupOutcome::LoginRefused;
}

void Ttsserform::closeEvent(QCloseEvent* e) {
    if (m_mayClose || m_outcome != StartupOutcome::Ready) {
        e->accept();
        return;
    }
    e->ignore();
    if (m_fading) return;
    widgets::guarded([this] {
        if (!FormCloseQuery()) return;
        fadeOut();
    });
}

bool Ttsserform::FormCloseQuery() {
    if (!common::ask(kExitQuestion, QStringLiteral("提  示"))) return false;
    // What the user typed into a row is kept: a post that fails shows its
    // error through the guard and the window stays open.
    postPendingEdits();
    return true;
}

void Ttsserform::postPendingEdits() {
    for (db::DataSet* ds : m_data->allDataSets()) {
        if (ds->isEditing()) ds->post();
    }
}

void Ttsserform::fadeOut() {
    m_fading = true;
    auto* anim = new QVariantAnimation(this);
    anim->setDuration(kFadeMs);
    anim->setStartValue(1.0);
    anim->setEndValue(0.0);
    // Platforms without window opacity (a virtual screen) still wait the same time.
    const QString platform = QGuiApplication::platformName();
    if (platform != QLatin1String("offscreen") && platform != QLatin1String("minimal")) {
        connect(anim, &QVariantAnimation::valueChanged, this,
                [this](const QVariant& v) { setWindowOpacity(v.toDouble()); });
    }
    connect(anim, &QVariantAnimation::finished, this, [this] {
        hide();
        widgets::guarded([this] { FormClose(); });
        m_mayClose = true;
        close();
        emit closed();
    });
    anim->start(QAbstractAnimation::DeleteWhenStopped);
}

void Ttsserform::FormClose() { m_data->ctsb().close(); }

bool takeInstanceLock(common::InstanceLock& lock) {
    if (lock.tryLock()) return true;
    common::showMessage(QStringLiteral("“Osvika”已运行。\r\r不能重复启动！"), QStringLiteral("系统信息"),
                        MessageIcon::Warning);
    return false;
}

}  // namespace osvika::client
