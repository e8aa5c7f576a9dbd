#include "client/tsserv.h"
#include "common/InstanceLock.h"
#include "widgets/ErrorDisplay.h"
#include "widgets/MessageBoxPresenter.h"
#include "widgets/Styles.h"
#include "widgets/Translations.h"

int main(int argc, char* argv[]) {
    osvika::widgets::GuardedApplication app(argc, argv);
    osvika::widgets::applyStyle(QStringLiteral("Sky"));
    QApplication::setApplicationName(QStringLiteral("Osvika"));
    QApplication::setApplicationDisplayName(QStringLiteral("Osvika"));
    osvika::widgets::installChineseTranslations();
    osvika::widgets::installMessageBoxPresenter();

    osvika::common::InstanceLock lock(QStringLiteral("Osvika"));
    if (!osvika::client::takeInstanceLock(lock)) return 0;

    osvika::client::Ttsserform window;
    if (window.FormCreate() != osvika::client::StartupOutcome::Ready) return 0;
    window.show();
    return QApplication::exec();
}
