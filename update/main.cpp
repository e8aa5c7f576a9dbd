#include "update/updatea.h"
#include "widgets/ErrorDisplay.h"
#include "widgets/MessageBoxPresenter.h"
#include "widgets/Styles.h"
#include "widgets/Translations.h"

int main(int argc, char* argv[]) {
    osvika::widgets::GuardedApplication app(argc, argv);
    osvika::widgets::applyStyle(QStringLiteral("Sky"));
    QApplication::setApplicationName(QStringLiteral("升级程序"));
    osvika::widgets::installChineseTranslations();
    osvika::widgets::installMessageBoxPresenter();
    QStringList args = QApplication::arguments().mid(1);
    osvika::update::TForm1 window(args);
    if (!window.FormCreate()) return 0;
    window.show();
    return QApplication::exec();
}
