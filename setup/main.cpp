#include "common/Platform.h"
#include "common/ProgramFolder.h"
#include "setup/Unit1.h"
#include "widgets/ErrorDisplay.h"
#include "widgets/ProgramSetup.h"

int main(int argc, char* argv[]) {
    osvika::widgets::GuardedApplication app(argc, argv);
    osvika::widgets::prepareApplication(QStringLiteral("客户端设置"));
    // use.ini in a folder others may change is not ours to fill in.
    if (!osvika::common::settingsFoldersAreSafe()) return 0;
    osvika::setup::TForm1 window;
    window.show();
    return QApplication::exec();
}
