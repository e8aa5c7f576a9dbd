#include <QGuiApplication>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QTest>

#include "common/Error.h"
#include "support/RecordingPresenter.h"
#include "widgets/FormDialog.h"
#include "widgets/ProgramSetup.h"

using namespace osvika;
using test::RecordingPresenter;
using widgets::FixedProgress;
using widgets::FormDialog;

namespace {
// A dialog that counts its hooks and fails in them when told to.
class Counting : public FormDialog {
public:
    explicit Counting(QWidget* parent = nullptr, Placement placement = Placement::AsIs,
                      bool closingMayFail = false)
        : FormDialog(parent, placement, closingMayFail) {
        resize(200, 120);
    }
    int shown = 0;
    int closed = 0;
    bool failShow = false;
    bool failClose = false;
    bool closeAgain = false;  // the hook closes the dialog itself

protected:
    void firstShown() override {
        ++shown;
        if (failShow) throw common::Error(QStringLiteral("show failed"));
    }
    void closing() override {
        ++closed;
        if (closeAgain) reject();
        if (failClose) throw common::Error(QStringLiteral("close failed"));
    }
};

enum class Way { Accept, Reject, Frame, Esc };
void closeBy(QDialog& d, Way way) {
    switch (way) {
        case Way::Accept:
            d.accept();
            break;
        case Way::Reject:
            d.reject();
            break;
        case Way::Frame:
            d.close();
            break;
        case Way::Esc:
            QTest::keyClick(&d, Qt::Key_Escape);
            break;
    }
}
}  // namespace
Q_DECLARE_METATYPE(Way)

class TestFormDialog : public QObject {
    Q_OBJECT
private slots:
    void ways_data() {
        QTest::addColumn<Way>("way");
        QTest::newRow("accept") << Way::Accept;
        QTest::newRow("reject") << Way::Reject;
        QTest::newRow("frame") << Way::Frame;
        QTest::newRow("Esc") << Way::Esc;
    }
    // Each way of closing runs the closing hook, once for the dialog's
    // life; showing it again does not run the first-show hook again.
    void ways() {
        QFETCH(Way, way);
        RecordingPresenter rec;
        Counting d;
        d.show();
        QVERIFY(QTest::qWaitForWindowExposed(&d));
        QCOMPARE(d.shown, 1);
        closeBy(d, way);
        QVERIFY(!d.isVisible());
        QCOMPARE(d.closed, 1);
        d.show();
        QVERIFY(QTest::qWaitForWindowExposed(&d));
        closeBy(d, way);
        QVERIFY(!d.isVisible());
        QCOMPARE(d.shown, 1);
        QCOMPARE(d.closed, 1);
        QVERIFY(rec.shown().isEmpty());
    }

    // A closing step that itself closes the dialog (a lease ending, a
    // message answered) runs once.
    void closingThatClosesAgain_data() {
        QTest::addColumn<bool>("closingMayFail");
        QTest::newRow("closes anyway") << false;
        QTest::newRow("may stay open") << true;
    }
    void closingThatClosesAgain() {
        QFETCH(bool, closingMayFail);
        RecordingPresenter rec;
        Counting d(nullptr, FormDialog::Placement::AsIs, closingMayFail);
        d.closeAgain = true;
        d.show();
        QVERIFY(QTest::qWaitForWindowExposed(&d));
        d.accept();
        QCOMPARE(d.closed, 1);
        QVERIFY(!d.isVisible());
        QVERIFY(rec.shown().isEmpty());
    }

    void failingHooks_data() {
        QTest::addColumn<bool>("closingMayFail");
        QTest::newRow("closes anyway") << false;
        QTest::newRow("stays open") << true;
    }
    // A failing hook is shown as an error; a failed close keeps the dialog
    // open when it says so, and the next close runs the hook again.
    void failingHooks() {
        QFETCH(bool, closingMayFail);
        RecordingPresenter rec;
        Counting d(nullptr, FormDialog::Placement::AsIs, closingMayFail);
        d.failShow = true;
        d.failClose = true;
        d.show();
        QVERIFY(QTest::qWaitForWindowExposed(&d));
        QCOMPARE(rec.shown().size(), 1);
        QCOMPARE(rec.shown()[0].text, QStringLiteral("show failed"));
        QVERIFY(d.isVisible());
        d.reject();
        QCOMPARE(rec.shown().size(), 2);
        QCOMPARE(rec.shown()[1].text, QStringLiteral("close failed"));
        QCOMPARE(d.isVisible(), closingMayFail);
        if (!closingMayFail) return;
        d.failClose = false;
        d.reject();
        QVERIFY(!d.isVisible());
        QCOMPARE(d.closed, 2);
        QCOMPARE(rec.shown().size(), 2);
    }

    void overOwner_data() {
        QTest::addColumn<QPoint>("ownerAt");  // relative to the work area
        QTest::addColumn<QSize>("ownerSize");
        QTest::addColumn<bool>("centred");  // over the owner's middle
        QTest::newRow("in the middle") << QPoint(100, 80) << QSize(400, 300) << true;
        QTest::newRow("owner mostly off the right edge")
            << QPoint(10000, 80) << QSize(400, 300) << false;
        QTest::newRow("small owner in the corner") << QPoint(0, 0) << QSize(60, 40) << false;
    }
    // Over its owner's window, and inside the work area of the screen.
    void overOwner() {
        QFETCH(QPoint, ownerAt);
        QFETCH(QSize, ownerSize);
        QFETCH(bool, centred);
        const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
        QWidget owner;
        owner.resize(ownerSize);
        owner.move(area.topLeft() + ownerAt);
        owner.show();
        QVERIFY(QTest::qWaitForWindowExposed(&owner));
        Counting d(&owner, FormDialog::Placement::OverOwner);
        d.show();
        QVERIFY(QTest::qWaitForWindowExposed(&d));
        const QRect placed = d.frameGeometry();
        QVERIFY2(area.contains(placed), qPrintable(QStringLiteral("%1,%2 %3x%4")
                                                       .arg(placed.x())
                                                       .arg(placed.y())
                                                       .arg(placed.width())
                                                       .arg(placed.height())));
        const QRect ownerFrame = owner.frameGeometry();
        if (centred) {
            QVERIFY(qAbs(placed.center().x() - ownerFrame.center().x()) <= 1);
            QVERIFY(qAbs(placed.center().y() - ownerFrame.center().y()) <= 1);
        }
    }

    void onScreen_data() {
        QTest::addColumn<QSize>("extra");  // the window's size beyond the work area
        QTest::newRow("smaller") << QSize(-300, -200);
        QTest::newRow("taller") << QSize(-300, 150);
        QTest::newRow("wider and taller") << QSize(90, 150);
    }
    // In the middle of the screen, the top left never off it.
    void onScreen() {
        QFETCH(QSize, extra);
        const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
        QWidget window;
        window.resize(area.size() + extra);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        widgets::centreOnScreen(&window);
        const QRect placed = window.frameGeometry();
        QVERIFY(area.contains(placed.topLeft()));
        if (extra.width() < 0) QVERIFY(qAbs(placed.center().x() - area.center().x()) <= 1);
        if (extra.height() < 0) QVERIFY(qAbs(placed.center().y() - area.center().y()) <= 1);
        if (extra.height() > 0) QCOMPARE(placed.top(), area.top());
    }

    void fixedProgress_data() {
        QTest::addColumn<bool>("cancellable");
        QTest::addColumn<bool>("click");  // the button, else Esc
        QTest::newRow("no cancel button, Esc") << false << false;
        QTest::newRow("cancel button, Esc") << true << false;
        QTest::newRow("cancel button clicked") << true << true;
    }
    // The frame does not close it, nor Esc; Esc and the cancel button (when
    // there is one) only ask the work to stop, and the dialog stays until
    // its owner ends it.
    void fixedProgress() {
        QFETCH(bool, cancellable);
        QFETCH(bool, click);
        QWidget owner;
        owner.show();
        std::unique_ptr<FixedProgress> p =
            cancellable ? std::make_unique<FixedProgress>(QStringLiteral("正在保存..."),
                                                          QStringLiteral("取消"),
                                                          QStringLiteral("正在取消..."), 10, &owner)
                        : std::make_unique<FixedProgress>(QStringLiteral("正在统计……"), 10, &owner);
        p->setMinimumDuration(0);
        p->setValue(1);
        p->show();
        QVERIFY(QTest::qWaitForWindowExposed(p.get()));
        p->close();
        QVERIFY(p->isVisible());
        QVERIFY(!p->stopAsked());
        auto* button = p->findChild<QPushButton*>();
        QCOMPARE(button != nullptr, cancellable);
        if (click)
            QTest::mouseClick(button, Qt::LeftButton);
        else
            QTest::keyClick(p.get(), Qt::Key_Escape);
        QVERIFY(p->isVisible());
        QVERIFY(!p->wasCanceled());
        QCOMPARE(p->stopAsked(), cancellable);
        if (!cancellable) return;
        QVERIFY(!button->isEnabled());
        QCOMPARE(p->findChild<QLabel*>()->text(), QStringLiteral("正在取消..."));
        p->setValue(2);
        QVERIFY(p->isVisible());
    }
};

QTEST_MAIN(TestFormDialog)
#include "tst_formdialog.moc"
