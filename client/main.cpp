#include "client/tsserv.h"
#include "common/InstanceLock.h"
#include "widgets/ErrorDisplay.h"
#include "widgets/ProgramSetup.h"

int main(int argc, char* argv[]) {
    osvika::widgets::GuardedApplication app(argc, argv);
    osvika::widgets::prepareApplication(QStringLiteral("Osvika"));
    QApplication::setApplicationDisplayName(QStringLiteral("Osvika"));

    osvika::common::InstanceLock lock(QStringLiteral("Osvika"));
    if (!osvika::client::takeInstanceLock(lock)) return 0;

    osvika::client::Ttsserform window;
    if (window.FormCreate() != osvika::client::StartupOutcome::Ready) return 0;
    window.show();
    return QApplication::exec();
}
