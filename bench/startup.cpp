// Time from process start to the login dialog on the screen, against a
// minimal Qt program that shows a dialog of the same size ("minimal") and
// one that first opens one connection to the same server ("connect"). Each
// process ends as soon as its dialog is shown; run_startup.sh times whole
// processes.
#include <unistd.h>

#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>
#include <cstdio>

#include "client/EarlyStart.h"
#include "client/dl.h"
#include "client/tsserv.h"
#include "common/InstanceLock.h"
#include "common/Platform.h"
#include "common/UseIni.h"
#include "db/Connection.h"
#include "widgets/ErrorDisplay.h"
#include "widgets/ProgramSetup.h"

namespace {

// Ends the process once a modal dialog is visible and has been painted.
// In the client only the login dialog counts (a failure message does not).
void exitWhenDialogShown(bool loginOnly) {
    auto* timer = new QTimer(qApp);
    QObject::connect(timer, &QTimer::timeout, [loginOnly] {
        QWidget* w = QApplication::activeModalWidget();
        if (!w || !w->isVisible()) return;
        if (loginOnly && !qobject_cast<osvika::client::TdlForm*>(w)) _exit(3);
        w->repaint();
        std::fflush(stdout);
        _exit(0);
    });
    timer->start(1);
}

int minimal() {
    QDialog d;
    auto* l = new QVBoxLayout(&d);
    l->addWidget(new QLabel(QStringLiteral("用户名")));
    l->addWidget(new QLineEdit);
    l->addWidget(new QLineEdit);
    l->addWidget(new QPushButton(QStringLiteral("确定")));
    exitWhenDialogShown(false);
    return d.exec();
}

// The minimal program that connects once, as the client does, to the
// server of use.ini with the credentials beside the program.
int connectOnce() {
    const osvika::common::UseIni ini;
    osvika::db::ConnectionSettings settings;
    settings.host = ini.serverAddress(QStringLiteral("localhost"));
    settings.port = osvika::db::parsePort(ini.serverPort()).value_or(3306);
    settings.database = QStringLiteral("dolq");
    settings.optionFile =
        osvika::common::programDir() + u'/' + QLatin1String(osvika::common::kDbOptionFileName);
    osvika::db::Connection connection(settings);
    connection.open();
    return minimal();
}

int client(std::unique_ptr<osvika::client::EarlyStart> early) {
    osvika::widgets::prepareApplication(QStringLiteral("Osvika"));
    osvika::common::InstanceLock lock(QStringLiteral("OsvikaBench"));
    if (!osvika::client::takeInstanceLock(lock)) return 1;
    osvika::client::Ttsserform window(osvika::client::Ttsserform::BuildAfterLogin{},
                                      std::move(early));
    exitWhenDialogShown(true);
    window.FormCreate();
    return 2;  // the dialog never showed
}

}  // namespace

int main(int argc, char* argv[]) {
    const QByteArray mode = argc > 1 ? QByteArray(argv[1]) : QByteArray();
    // As the client's own start: the connections go on while Qt starts.
    std::unique_ptr<osvika::client::EarlyStart> early =
        mode == "client" ? osvika::client::EarlyStart::begin() : nullptr;
    osvika::widgets::GuardedApplication app(argc, argv);
    if (mode == "client") return client(std::move(early));
    if (mode == "connect") return connectOnce();
    return minimal();
}
