#include <QtGlobal>

#include "client/tsserv.h"
#include "common/InstanceLock.h"
#include "common/ProgramInfo.h"
#include "widgets/ErrorDisplay.h"
#include "widgets/ProgramSetup.h"

namespace {

// --help and --version, answered before anything else starts.
std::optional<int> answerCommandLine(int argc, char* argv[]) {
    static constexpr osvika::common::ProgramInfo info{
        .name = "mervane",
        .summary =
            "Osvika, the pathology registry client: registers examinations, keeps their\n"
            "reports and pictures in the database, prints, exports, searches and counts.",
        .usage = "",
        .details =
            "Reads use.ini (the server) and osvika.cnf (the database user) beside the\n"
            "program, or for the package's installation from ~/.config/osvika and\n"
            "/etc/osvika; see mervane(1)."};
    return osvika::common::answerInfoOptions(argc, argv, info);
}

}  // namespace

int main(int argc, char* argv[]) {
    if (const auto answered = answerCommandLine(argc, argv)) return *answered;
#ifndef _WIN32
    // Without TZ the C library looks at /etc/localtime again at every local
    // time conversion, and date columns and exports do hundreds of thousands.
    if (qEnvironmentVariableIsEmpty("TZ")) qputenv("TZ", ":/etc/localtime");
#endif
    // The connections and the first statements go on while Qt starts.
    std::unique_ptr<osvika::client::EarlyStart> early = osvika::client::EarlyStart::begin();
    osvika::widgets::GuardedApplication app(argc, argv);
    // The application's title "Osvika"; no display name, so the window
    // system shows every title exactly as the window gives it.
    osvika::widgets::prepareApplication(QStringLiteral("Osvika"));

    osvika::common::InstanceLock lock(QStringLiteral("Osvika"));
    if (!osvika::client::takeInstanceLock(lock)) return 0;

    // The login comes first; the window's controls are built after it.
    osvika::client::Ttsserform window(osvika::client::Ttsserform::BuildAfterLogin{},
                                      std::move(early));
    // What is typed and not yet posted survives a crash in the user's data folder.
    window.useJournal(true);
    if (window.FormCreate() != osvika::client::StartupOutcome::Ready) return 0;
    // The program ends with its main window, whatever else is still open.
    QObject::connect(&window, &osvika::client::Ttsserform::closed, &app, &QCoreApplication::quit,
                     Qt::QueuedConnection);
    window.show();
    if (!window.isVisible()) return 0;  // the show step closed it
    return QApplication::exec();
}
