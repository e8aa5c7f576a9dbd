#include "widgets/ProgramSetup.h"

#include <QApplication>
#include <QScreen>
#include <QWidget>

#include "widgets/MessageBoxPresenter.h"
#include "widgets/Styles.h"
#include "widgets/Translations.h"

namespace osvika::widgets {

void prepareApplication(const QString& name) {
    applyStyle(QStringLiteral("Sky"));
    QApplication::setApplicationName(name);
    installChineseTranslations();
    installMessageBoxPresenter();
}

void centreOnScreen(QWidget* window) {
    const QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen) return;
    QRect frame = window->frameGeometry();
    frame.moveCenter(screen->availableGeometry().center());
    window->move(frame.topLeft());
}

}  // namespace osvika::widgets
