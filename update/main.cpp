/*
 * Starts the upgrade window, or just answers an information option and ends.
 */
#include "common/ProgramInfo.h"
#include "update/updatea.h"
#include "widgets/ErrorDisplay.h"
#include "widgets/ProgramSetup.h"

namespace {

std::optional<int> answerCommandLine(int argc, char* argv[]) {
    static constexpr osvika::common::ProgramInfo info{
        .name = "update",
        .summary =
            "Osvika's upgrade program: copies the newer client announced in the database\n"
            "into the program folder and starts it. The client starts it as\n"
            "\"update wj_kvom mervane mervane\".",
        .usage = "[COLUMN PROGRAM-FILE PROGRAM]",
        .details = "See osvika-update(1)."};
    return osvika::common::answerInfoOptions(argc, argv, info);
}

}  // namespace

int main(int argc, char* argv[]) {
    // Answered before the application object exists, so these options need no display.
    if (const auto answered = answerCommandLine(argc, argv)) return *answered;
    osvika::widgets::GuardedApplication app(argc, argv);
    osvika::widgets::prepareApplication(QStringLiteral("升级程序"));
    // Without the program name, index 0 is the column, 1 the program to restart and 2 the
    // database.
    QStringList args = QApplication::arguments().mid(1);
    osvika::update::TForm1 window(args);
    // On false there is no connection to work with, so the window is not shown.
    if (!window.FormCreate()) return 0;
    window.show();
    return QApplication::exec();
}
