/*
 * Sends messages through showMessage and ask and looks at what reaches the presenter. A
 * RecordingPresenter takes the messages for as long as it lives, keeps each one and hands out the
 * answers queued in it; its end gives the role back to the one before. The presenter is shared
 * state, so the tests keep their recorders in local scopes and leave none behind.
 */
#include <QTest>

#include "common/Messages.h"
#include "support/RecordingPresenter.h"

using namespace osvika::common;
using osvika::test::RecordingPresenter;

class TestMessages : public QObject {
    Q_OBJECT
private slots:
    void carriageReturnsBecomeLineBreaks_data() {
        QTest::addColumn<QString>("raw");
        QTest::addColumn<QString>("shown");
        QTest::newRow("blank line") << QStringLiteral("连接服务器失败！\r\r请重新设置后运行！！")
                                    << QStringLiteral("连接服务器失败！\n\n请重新设置后运行！！");
        QTest::newRow("leading") << QStringLiteral("\r发现新版本。")
                                 << QStringLiteral("\n发现新版本。");
        // CR LF counts as one break, while each CR alone makes its own, so "\r\r" gives an empty
        // line.
        QTest::newRow("crlf once") << QStringLiteral("a\r\nb") << QStringLiteral("a\nb");
        QTest::newRow("none") << QStringLiteral("决定退出系统吗？")
                              << QStringLiteral("决定退出系统吗？");
    }
    void carriageReturnsBecomeLineBreaks() {
        QFETCH(QString, raw);
        QFETCH(QString, shown);
        // Nothing hands the recorder to showMessage: being alive is enough to receive the message.
        RecordingPresenter rec;
        showMessage(raw, QStringLiteral("严重错误"), MessageIcon::Error);
        QCOMPARE(rec.shown().size(), 1);
        QCOMPARE(rec.shown()[0].text, shown);
        QCOMPARE(rec.shown()[0].title, QStringLiteral("严重错误"));
        QCOMPARE(rec.shown()[0].icon, MessageIcon::Error);
        // No buttons were passed above, so this checks the default.
        QCOMPARE(rec.shown()[0].buttons, MessageButtons::Ok);
    }

    void questionsActOnlyOnYes() {
        RecordingPresenter rec;
        // Answers are used in the order they are queued: the first question gets Yes, the second
        // No.
        rec.answer(MessageAnswer::Yes);
        rec.answer(MessageAnswer::No);
        QVERIFY(ask(QStringLiteral("决定退出系统吗？"), QStringLiteral("提  示")));
        QVERIFY(!ask(QStringLiteral("决定退出系统吗？"), QStringLiteral("提  示")));
        QCOMPARE(rec.shown()[0].buttons, MessageButtons::YesNo);
        QCOMPARE(rec.shown()[0].icon, MessageIcon::Question);
    }

    void presenterIsRestored() {
        {
            // The braces set the lifetimes: inner ends first, and only then does a message reach
            // outer again.
            RecordingPresenter outer;
            {
                RecordingPresenter inner;
                showMessage(QStringLiteral("x"), QStringLiteral("t"), MessageIcon::Information);
                QCOMPARE(inner.shown().size(), 1);
            }
            showMessage(QStringLiteral("y"), QStringLiteral("t"), MessageIcon::Warning);
            // One message, not two: "x" went to inner alone.
            QCOMPARE(outer.shown().size(), 1);
            QCOMPARE(outer.shown()[0].text, QStringLiteral("y"));
        }
        // With no presenter a question is never answered Yes.
        QCOMPARE(showMessage(QStringLiteral("q"), QStringLiteral("t"), MessageIcon::Question,
                             MessageButtons::YesNo),
                 MessageAnswer::No);
    }

    // A box no one answers decides nothing: No to a question, Cancel where
    // it may be cancelled; with no presenter and with a test's empty queue.
    void unansweredDecidesNothing_data() {
        QTest::addColumn<MessageButtons>("buttons");
        QTest::addColumn<MessageAnswer>("expected");
        // A box with only an OK button leaves nothing to decide, so Ok is the result even when no
        // one sees it.
        QTest::newRow("OK") << MessageButtons::Ok << MessageAnswer::Ok;
        QTest::newRow("yes or no") << MessageButtons::YesNo << MessageAnswer::No;
        QTest::newRow("yes, no or cancel") << MessageButtons::YesNoCancel << MessageAnswer::Cancel;
    }
    void unansweredDecidesNothing() {
        QFETCH(MessageButtons, buttons);
        QFETCH(MessageAnswer, expected);
        // No recorder is alive yet, so this is the case without a presenter.
        QCOMPARE(
            showMessage(QStringLiteral("q"), QStringLiteral("t"), MessageIcon::Question, buttons),
            expected);
        // The same call again, now with a recorder that has no answer queued: the result must not
        // change, but the box must be recorded.
        RecordingPresenter rec;
        QCOMPARE(
            showMessage(QStringLiteral("q"), QStringLiteral("t"), MessageIcon::Question, buttons),
            expected);
        QCOMPARE(rec.shown().size(), 1);
    }
};

QTEST_APPLESS_MAIN(TestMessages)
#include "tst_messages.moc"
