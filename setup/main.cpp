#include <QApplication>
#include <QWidget>

#include "widgets/MessageBoxPresenter.h"

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    osvika::widgets::installMessageBoxPresenter();
    QWidget w;
    w.setObjectName(QStringLiteral("Form1"));
    w.setWindowTitle(QStringLiteral("客户端设置"));
    w.resize(360, 200);
    w.show();
    return QApplication::exec();
}
