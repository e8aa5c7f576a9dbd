/*
 * Runs the client set-up window, unless answerInfoOptions() answers the command line; its number
 * is then the exit code and no application object is made. A failed settings folder check also
 * ends the program before a window exists, with exit code 0.
 */
#include "common/Platform.h"
#include "common/ProgramFolder.h"
#include "common/ProgramInfo.h"
#include "setup/Unit1.h"
#include "widgets/ErrorDisplay.h"
#include "widgets/ProgramSetup.h"

namespace {

std::optional<int> answerCommandLine(int argc, char* argv[]) {
    static constexpr osvika::common::ProgramInfo info{
        .name = "setup",
        .summary =
            "Osvika's client set-up: writes the database server's address and port\n"
            "into use.ini.",
        .usage = "",
        .details = "See osvika-setup(1)."};
    return osvika::common::answerInfoOptions(argc, argv, info);
}

}  // namespace

int main(int argc, char* argv[]) {
    if (const auto answered = answerCommandLine(argc, argv)) return *answered;
    osvika::widgets::GuardedApplication app(argc, argv);
    osvika::widgets::prepareApplication(QStringLiteral("客户端设置"));
    // use.ini in a folder others may change is not ours to fill in.
    if (!osvika::common::settingsFoldersAreSafe()) return 0;
    // Declared after app so that it is destroyed first; a QWidget needs a living application.
    osvika::setup::TForm1 window;
    window.show();
    return QApplication::exec();
}
