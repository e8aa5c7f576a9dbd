// Time from process start to the login dialog on the screen, against a
// minimal Qt program that shows a dialog of the same size. Each process ends
// as soon as its dialog is shown; run_startup.sh times whole processes.
#include <unistd.h>

#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>
#include <cstdio>

#include "client/dl.h"
#include "client/tsserv.h"
#include "common/InstanceLock.h"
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

int client() {
    osvika::widgets::prepareApplication(QStringLiteral("Osvika"));
    osvika::common::InstanceLock lock(QStringLiteral("OsvikaBench"));
    if (!osvika::client::takeInstanceLock(lock)) return 1;
    osvika::client::Ttsserform window;
    exitWhenDialogShown(true);
    window.FormCreate();
    return 2;  // the dialog never showed
}

}  // namespace

int main(int argc, char* argv[]) {
    osvika::widgets::GuardedApplication app(argc, argv);
    const bool isClient = argc > 1 && QByteArray(argv[1]) == "client";
    return isClient ? client() : minimal();
}
