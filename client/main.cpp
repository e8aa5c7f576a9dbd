#include <QApplication>
#include <QMainWindow>

#include "common/Formats.h"
#include "widgets/MessageBoxPresenter.h"

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Osvika"));
    osvika::widgets::installMessageBoxPresenter();
    osvika::common::applyProcessFormats();
    QMainWindow w;
    w.setObjectName(QStringLiteral("tsserform"));
    w.setWindowTitle(QStringLiteral("tsserform"));
    w.resize(1024, 700);
    w.show();
    return QApplication::exec();
}
