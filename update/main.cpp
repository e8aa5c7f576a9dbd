/*
 * Shows the update window and runs its event loop, or ends with 0 when FormCreate cannot connect
 * to the server.
 */
#include "update/updatea.h"
#include "widgets/ErrorDisplay.h"
#include "widgets/ProgramSetup.h"

int main(int argc, char* argv[]) {
    osvika::widgets::GuardedApplication app(argc, argv);
    osvika::widgets::prepareApplication(QStringLiteral("升级程序"));
    QStringList args = QApplication::arguments().mid(1);
    osvika::update::TForm1 window(args);
    if (!window.FormCreate()) return 0;
    window.show();
    return QApplication::exec();
}
