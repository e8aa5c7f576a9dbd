/*
 * Shows the client set-up window after preparing the application, then returns the event loop's
 * exit code.
 */
#include "setup/Unit1.h"
#include "widgets/ErrorDisplay.h"
#include "widgets/ProgramSetup.h"

int main(int argc, char* argv[]) {
    osvika::widgets::GuardedApplication app(argc, argv);
    osvika::widgets::prepareApplication(QStringLiteral("客户端设置"));
    osvika::setup::TForm1 window;
    window.show();
    return QApplication::exec();
}
