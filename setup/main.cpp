#include "setup/Unit1.h"
#include "widgets/ErrorDisplay.h"
#include "widgets/MessageBoxPresenter.h"
#include "widgets/Styles.h"
#include "widgets/Translations.h"

int main(int argc, char* argv[]) {
    osvika::widgets::GuardedApplication app(argc, argv);
    osvika::widgets::applyStyle(QStringLiteral("Sky"));
    QApplication::setApplicationName(QStringLiteral("客户端设置"));
    osvika::widgets::installChineseTranslations();
    osvika::widgets::installMessageBoxPresenter();
    osvika::setup::TForm1 window;
    window.show();
    return QApplication::exec();
}
