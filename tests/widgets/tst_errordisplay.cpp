/*
 * Throws errors inside widget handlers and checks that they end as recorded messages while the
 * program keeps running. A click goes through connectGuarded, a key press relies on the
 * application object built in main, and plain callables go straight to guarded. Each test makes
 * its own RecordingPresenter before the failure and then reads back what was shown.
 */
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>

#include "common/Error.h"
#include "db/DbError.h"
#include "support/RecordingPresenter.h"
#include "widgets/ErrorDisplay.h"

using namespace osvika;
using test::RecordingPresenter;

namespace {
// A control whose key handler fails the way a database call inside it would.
class FailingEdit : public QLineEdit {
protected:
    // F8 throws before the base class sees the key; other keys still edit the text, which the
    // typing after the failure depends on.
    void keyPressEvent(QKeyEvent* e) override {
        if (e->key() == Qt::Key_F8)
            throw db::DbError(2013, "HY000", QStringLiteral("Lost connection to server"));
        QLineEdit::keyPressEvent(e);
    }
};
}  // namespace

class TestErrorDisplay : public QObject {
    Q_OBJECT
private slots:
    void handlerErrorIsShownAndTheWindowStaysUsable() {
        RecordingPresenter rec;
        QWidget window;
        auto* layout = new QVBoxLayout(&window);
        auto* button = new QPushButton(QStringLiteral("保  存"));
        layout->addWidget(button);
        int steps = 0;
        bool fail = true;
        widgets::connectGuarded(button, &QPushButton::clicked, &window, [&](bool) {
            ++steps;
            if (fail)
                throw db::DbError(1406, "22001",
                                  QStringLiteral("Data too long for column 'xb' at row 1"));
            ++steps;
        });
        window.show();
        QTest::mouseClick(button, Qt::LeftButton);
        QCOMPARE(steps, 1);  // stopped where it failed
        QCOMPARE(rec.shown().size(), 1);
        QCOMPARE(rec.shown()[0].title, QStringLiteral("Osvika"));
        QCOMPARE(rec.shown()[0].text, QStringLiteral("Data too long for column 'xb' at row 1"));
        QCOMPARE(rec.shown()[0].icon, common::MessageIcon::Error);
        QVERIFY(window.isVisible());
        fail = false;
        QTest::mouseClick(button, Qt::LeftButton);
        // The handler reads `fail` by reference, so the same connection now runs through: 1 step
        // from the first click plus 2 from this one.
        QCOMPARE(steps, 3);
        QCOMPARE(rec.shown().size(), 1);
    }

    void errorEscapingAnEventHandlerNeverReachesTheLoop() {
        RecordingPresenter rec;
        FailingEdit edit;
        edit.show();
        // Nothing in this test wraps the handler, so the exception leaves keyPressEvent and has to
        // be caught in the event delivery of GuardedApplication.
        QTest::keyClick(&edit, Qt::Key_F8);
        QCOMPARE(rec.shown().size(), 1);
        // Error 2013 gets an extra line ahead of the server's text, unlike 1406 above, whose text
        // stands alone.
        QCOMPARE(rec.shown()[0].text,
                 db::DbError::connectionLostLine() + QStringLiteral("\nLost connection to server"));
        QTest::keyClicks(&edit, QStringLiteral("ok"));
        QCOMPARE(edit.text(), QStringLiteral("ok"));
    }

    void otherErrorsToo() {
        RecordingPresenter rec;
        // guarded returns false when the callable throws and true when it finishes. The thrown int
        // carries no text, so its message only has to be non-empty.
        QVERIFY(!widgets::guarded([] { throw std::runtime_error("disk full"); }));
        QVERIFY(!widgets::guarded([] { throw 42; }));
        // A failure that is not the database's shows its own text, Chinese included.
        QVERIFY(
            !widgets::guarded([] { throw common::Error(QStringLiteral("签名无效：升级文件")); }));
        QVERIFY(widgets::guarded([] {}));
        QCOMPARE(rec.shown().size(), 3);
        QCOMPARE(rec.shown()[0].text, QStringLiteral("disk full"));
        QVERIFY(!rec.shown()[1].text.isEmpty());
        QCOMPARE(rec.shown()[2].text, QStringLiteral("签名无效：升级文件"));
    }
};

int main(int argc, char* argv[]) {
    widgets::GuardedApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Osvika"));
    TestErrorDisplay t;
    return QTest::qExec(&t, argc, argv);
}
#include "tst_errordisplay.moc"
