/*
 * Gets an application ready before its first window, and places windows and shows a wait cursor
 * later on. prepareApplication needs the application object to exist already: the log takes its
 * name from the program's path, and the Enter filter is installed on that object. The centring
 * functions work on the frame rectangle, use fitIntoArea to keep it within the screen's work area,
 * and move the window without resizing it.
 */
#include "widgets/ProgramSetup.h"

#include <QApplication>
#include <QFileInfo>
#include <QKeyEvent>
#include <QPushButton>
#include <QScreen>
#include <QWidget>

#include "common/Log.h"
#include "widgets/MessageBoxPresenter.h"
#include "widgets/Styles.h"
#include "widgets/Translations.h"

namespace osvika::widgets {

namespace {

class EnterClicksButtons : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* e) override {
        if (e->type() != QEvent::KeyPress) return false;
        const auto* key = static_cast<QKeyEvent*>(e);
        if (key->key() != Qt::Key_Return && key->key() != Qt::Key_Enter) return false;
        // The keypad's Enter carries KeypadModifier, so that one is masked out; Ctrl+Enter and the
        // like pass through.
        if ((key->modifiers() & ~Qt::KeypadModifier) != Qt::NoModifier) return false;
        auto* button = qobject_cast<QPushButton*>(watched);
        if (!button || !button->hasFocus() || !button->isEnabled()) return false;
        // A held key clicks once, not at the key's repeat rate.
        if (!key->isAutoRepeat()) button->click();
        // Repeats of a held key are swallowed too, so they reach neither the button nor the dialog
        // around it.
        return true;
    }
};

}  // namespace

void prepareApplication(const QString& name) {
    // The log is named after the program file, whatever title it shows.
    common::installLog(QFileInfo(QCoreApplication::applicationFilePath()).completeBaseName());
    applyStyle(QStringLiteral("Sky"));
    QApplication::setApplicationName(name);
    installChineseTranslations();
    installMessageBoxPresenter();
    installEnterClicksButtons();
}

void installEnterClicksButtons() {
    static const QString name = QStringLiteral("osvikaEnterClicksButtons");
    auto* app = QCoreApplication::instance();
    // The filter is a named direct child of the application, so a second call finds it and adds
    // none.
    if (!app || app->findChild<QObject*>(name, Qt::FindDirectChildrenOnly)) return;
    auto* filter = new EnterClicksButtons(app);
    filter->setObjectName(name);
    app->installEventFilter(filter);
}

void centreOnScreen(QWidget* window) {
    const QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen) return;
    QRect frame = window->frameGeometry();
    frame.moveCenter(screen->availableGeometry().center());
    // Larger than the work area, its title bar stays on the screen.
    window->move(fitIntoArea(frame, screen->availableGeometry()).topLeft());
}

// The size is cut first, so moving one edge in cannot push the opposite one out. In an area 1920
// wide from 0, a width of 400 at 1800 ends at 2199 and is moved to 1520.
QRect fitIntoArea(QRect wanted, const QRect& area) {
    wanted.setWidth(std::min(wanted.width(), area.width()));
    wanted.setHeight(std::min(wanted.height(), area.height()));
    if (wanted.right() > area.right()) wanted.moveRight(area.right());
    if (wanted.bottom() > area.bottom()) wanted.moveBottom(area.bottom());
    if (wanted.left() < area.left()) wanted.moveLeft(area.left());
    if (wanted.top() < area.top()) wanted.moveTop(area.top());
    return wanted;
}

void centreOnOwner(QWidget* window) {
    const QWidget* owner = window->parentWidget() ? window->parentWidget()->window() : nullptr;
    if (!owner) return;
    QRect placed(QPoint(0, 0), window->frameGeometry().size());
    placed.moveCenter(owner->frameGeometry().center());
    if (const QScreen* screen = owner->screen())
        placed = fitIntoArea(placed, screen->availableGeometry());
    window->move(placed.topLeft());
}

// Override cursors stack, so a BusyCursor inside another leaves the outer one showing when it
// ends.
BusyCursor::BusyCursor() {
    QApplication::setOverrideCursor(Qt::WaitCursor);
}

BusyCursor::~BusyCursor() {
    QApplication::restoreOverrideCursor();
}

}  // namespace osvika::widgets
