#include <QApplication>
#include <QWidget>

#include "widgets/MessageBoxPresenter.h"

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    osvika::widgets::installMessageBoxPresenter();
    QWidget w;
    w.setObjectName(QStringLiteral("Form1"));
    w.setWindowTitle(QStringLiteral("升级程序"));
    w.resize(360, 140);
    w.show();
    return QApplication::exec();
}
