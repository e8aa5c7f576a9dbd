/*
 * Tests the login dialog against a real database server: each test loads the active users, works
 * the form's boxes and buttons, then reads the outcome from the form's result, the shared login
 * state, the recorded messages or the ini file. One set of users, inserted at the start, serves
 * all tests, so its rows carry the special cases such as duplicate codes, NULL fields and an
 * inactive account. data() needs the databases that initTestCase creates, and each form works on
 * the data object made just before it.
 */
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include "client/dl.h"
#include "common/IniFile.h"
#include "common/Platform.h"
#include "db/Statement.h"
#include "support/RecordingPresenter.h"
#include "support/TestServer.h"
#include "widgets/ErrorDisplay.h"
#include "widgets/Styles.h"

using namespace osvika;
using client::TdlForm;
using test::RecordingPresenter;
using test::TestServer;

class TestDl : public QObject {
    Q_OBJECT
    std::unique_ptr<test::TestDatabases> m_dbs;
    QTemporaryDir m_dir;

    // Needs m_dbs, so it cannot run before initTestCase. The filter on gzrynb is set before
    // open(), so OFF, stored with 'n', is not in the set opened here. The caller owns the result
    // and must declare it before the form, which keeps a reference to it until it is destroyed
    // first.
    std::unique_ptr<db::MainData> data() {
        auto md = std::make_unique<db::MainData>(m_dbs->names());
        md->connectAll(QStringLiteral("127.0.0.1"), TestServer::port(), TestServer::optionFile());
        md->cyhm().setSql(QStringLiteral("select * from yhm where  (gzrynb='y')"));
        md->cyhm().open();
        return md;
    }
    // Looks a box up by object name: Edit2 takes the user code, Edit1 the password. findChild
    // returns null for an unknown name and the tests use the pointer at once, so the names must
    // match the form's.
    static QLineEdit* edit(TdlForm& f, const char* name) {
        return f.findChild<QLineEdit*>(QString::fromLatin1(name));
    }

private slots:
    void initTestCase() {
        m_dbs = std::make_unique<test::TestDatabases>(QStringLiteral("dl"));
        QVERIFY(m_dbs->ok());
        // Through our own connection so the text is stored as GBK bytes.
        db::Connection c(TestServer::settings(m_dbs->names().dolq));
        c.open();
        // The values stand in the order of the insert's columns, and an empty QVariant is stored
        // as NULL. The first user has three different department texts, which shows from which
        // column a value was taken; the two DUP rows differ in password and department.
        const QList<QVariantList> users{
            {"王建国", "WJG", "secret", "y", "gly", "肾病内科", "肾内科", "肾病科"},
            {"小写", "abc", "x", "y", "", "肾病内科", "肾病内科", "肾病内科"},
            {"重复一", "DUP", "one", "y", "", "A", "A", "A"},
            {"重复二", "DUP", "two", "y", "", "B", "B", "B"},
            {"停用", "OFF", "x", "n", "", "A", "A", "A"},
            {"空密码", "EMPTY", QVariant(), "y", "", "A", "A", "A"},
            {"无科室", "NODEPT", "x", "y", "", QVariant(), QVariant(), "A"}};
        for (const QVariantList& u : users) {
            db::Statement st(
                c, QStringLiteral("insert into yhm (xm, xmpy, mm, gzrynb, qx, ksmpy_1, ksm_1, ksm) "
                                  "values (:v,:v,:v,:v,:v,:v,:v,:v)"));
            st.executePositional(u);
        }
        common::setProgramDirForTesting(m_dir.path());
    }
    // Qt Test calls this before each test function and each data row, so a code remembered by one
    // login cannot fill the code box of the next form.
    void init() { QFile::remove(TdlForm::iniPath()); }

    void login_data() {
        QTest::addColumn<QString>("code");  // as typed into the box
        QTest::addColumn<QString>("password");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<QString>("user");
        QTest::addColumn<QString>("message");  // first message shown, if any
        QTest::newRow("plain") << "WJG"
                               << "secret" << true << "王建国"
                               << "";
        // The login finds WJG in spite of the blanks, but the ini file then holds jbyhm= followed
        // by two blanks, WJG and one more blank.
        QTest::newRow("blanks around both") << "  WJG "
                                            << " secret  " << true << "王建国"
                                            << "";
        QTest::newRow("wrong password") << "WJG"
                                        << "Secret" << false << ""
                                        << "密码不对！\n\n重新录入！";
        // Typing turns abc into ABC, which does not match the stored abc, so the login fails even
        // though the password x is right.
        QTest::newRow("stored code in small letters") << "abc"
                                                      << "x" << false << ""
                                                      << "密码不对！\n\n重新录入！";
        QTest::newRow("first duplicate decides") << "DUP"
                                                 << "one" << true << "重复一"
                                                 << "";
        // Only the first DUP row counts. Its password is one, so two is refused although the other
        // row has it.
        QTest::newRow("second duplicate never") << "DUP"
                                                << "two" << false << ""
                                                << "密码不对！\n\n重新录入！";
        QTest::newRow("inactive user") << "OFF"
                                       << "x" << false << ""
                                       << "密码不对！\n\n重新录入！";
        QTest::newRow("empty password matches NULL") << "EMPTY"
                                                     << "" << true << "空密码"
                                                     << "";
        // The password matches; the NULL department alone refuses the login, with a message of its
        // own.
        QTest::newRow("user without department") << "NODEPT"
                                                 << "x" << false << ""
                                                 << "科室名为空！\n\n请重新设置科室属性！";
        QTest::newRow("empty code") << "  "
                                    << "x" << false << ""
                                    << "用户名不能为空！\n\n重新录入！";
    }
    void login() {
        QFETCH(QString, code);
        QFETCH(QString, password);
        QFETCH(bool, ok);
        QFETCH(QString, user);
        QFETCH(QString, message);
        RecordingPresenter rec;
        auto md = data();
        TdlForm form(*md);
        form.show();
        edit(form, "Edit2")->clear();
        QTest::keyClicks(edit(form, "Edit2"), code);  // typed, so letters become capitals
        edit(form, "Edit1")->setText(password);
        form.Button1Click();
        QCOMPARE(form.result(), ok);
        QCOMPARE(md->state().userName, user);
        QCOMPARE(rec.shown().isEmpty() ? QString() : rec.shown()[0].text, message);
        QFile ini(TdlForm::iniPath());
        if (ok) {  // written exactly as typed, blanks included, and only on success
            QVERIFY(ini.open(QIODevice::ReadOnly));
            QVERIFY(ini.readAll().contains("jbyhm=" + code.toUpper().toLatin1() + "\r\n"));
        } else {
            QVERIFY(!ini.exists());
        }
        // A wrong password or a missing department also empties the password box. The row with the
        // blank code is left out here, as its message starts with 用户名.
        if (!ok && !message.startsWith(u"用户名")) QVERIFY(edit(form, "Edit1")->text().isEmpty());
    }

    void successFillsTheState() {
        RecordingPresenter rec;
        auto md = data();
        TdlForm form(*md);
        edit(form, "Edit2")->setText("WJG");
        edit(form, "Edit1")->setText("secret");
        form.Button1Click();
        QCOMPARE(md->state().userRights, QStringLiteral("gly"));
        QCOMPARE(md->state().deptCode, QStringLiteral("肾病内科"));
        QCOMPARE(md->state().deptName, QStringLiteral("肾内科"));  // from ksm_1, not the hint's ksm
    }

    void thirdCountedFailureEnds() {
        RecordingPresenter rec;
        auto md = data();
        TdlForm form(*md);
        form.show();
        edit(form, "Edit2")->setText("WJG");
        // Each failure empties the password box, so it is filled again on every round. The third
        // message has a text of its own, and after it the form is hidden with its result still
        // false.
        for (int i = 0; i < 3; ++i) {
            edit(form, "Edit1")->setText("bad");
            form.Button1Click();
        }
        QCOMPARE(rec.shown().size(), 3);
        QCOMPARE(rec.shown()[2].text, QStringLiteral("三次录入错误！\n\n退出系统！"));
        QCOMPARE(rec.shown()[2].title, QStringLiteral("小错误"));
        QVERIFY(!form.result());
        QVERIFY(!form.isVisible());
    }

    void hintAndRememberedCode() {
        RecordingPresenter rec;
        // Must be written before the form is built, since the code box is expected to hold WJG
        // right after construction.
        common::IniFile(TdlForm::iniPath()).writeString("当前用户", "jbyhm", "WJG");
        // Shared by all forms of the process, as it is reached without an object. A code left
        // there by an earlier test could count as already hinted, and the hint for WJG might then
        // be missing.
        TdlForm::lastHintedCode().clear();
        auto md = data();
        TdlForm form(*md);
        QCOMPARE(edit(form, "Edit2")->text(), QStringLiteral("WJG"));
        form.show();
        auto* hint = form.findChild<QLabel*>("xml");
        QCOMPARE(hint->text(), QStringLiteral("肾病科:王建国"));
        QLineEdit* code = edit(form, "Edit2");
        code->clear();
        QTest::keyClicks(code, "dup");
        QCOMPARE(code->text(), QStringLiteral("DUP"));  // typed letters become capitals
        QCOMPARE(hint->text(), QStringLiteral("A:重复一"));
        QTest::keyClick(
            code, Qt::Key_Shift);  // a key that leaves the hinted code unchanged clears the hint
        QCOMPARE(hint->text(), QString());
        QTest::keyClick(code, Qt::Key_Backspace);
        QCOMPARE(hint->text(), QString());
        // Escape empties the password box, Enter there logs in.
        QLineEdit* pass = edit(form, "Edit1");
        pass->setText("abc");
        QTest::keyClick(pass, Qt::Key_Escape);
        QVERIFY(pass->text().isEmpty());
        QVERIFY(form.isVisible());
        code->setText("WJG");
        QTest::keyClicks(pass, "secret");
        QTest::keyClick(pass, Qt::Key_Return);
        QVERIFY(form.result());
    }

    // Enter in the code box moves on to the password box and tries no
    // login; Enter there logs in.
    void enterInCodeBoxMovesOn() {
        RecordingPresenter rec;
        auto md = data();
        TdlForm form(*md);
        form.show();
        // A widget reports focus only while its window is active, so the hasFocus check below
        // needs the window activated first.
        form.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&form));
        QLineEdit* code = edit(form, "Edit2");
        QLineEdit* pass = edit(form, "Edit1");
        code->setFocus();
        code->clear();
        QTest::keyClicks(code, "wjg");
        QTest::keyClick(code, Qt::Key_Return);
        QTRY_VERIFY(pass->hasFocus());
        QVERIFY(rec.shown().isEmpty());
        QVERIFY(form.isVisible());
        QTest::keyClicks(pass, "secret");
        QTest::keyClick(pass, Qt::Key_Return);
        QVERIFY(form.result());
        QCOMPARE(md->state().userName, QStringLiteral("王建国"));
    }

    // One "*" per character, whatever the style's own mask.
    void passwordShowsStars() {
        QVERIFY(widgets::applyStyle(QStringLiteral("Sky")));
        auto md = data();
        TdlForm form(*md);
        QLineEdit* password = edit(form, "Edit1");
        password->setText(QStringLiteral("ab 密码"));
        // Five characters give five stars: a, b, the blank and the two Chinese characters count
        // once each.
        QCOMPARE(password->displayText(), QStringLiteral("*****"));
        QCOMPARE(password->text(), QStringLiteral("ab 密码"));
    }

    void giveUp() {
        auto md = data();
        TdlForm form(*md);
        form.show();
        form.findChild<QPushButton*>("Button2")->click();
        QVERIFY(!form.result());
        QVERIFY(!form.isVisible());
        QVERIFY(md->state().userName.isEmpty());
    }
};

// A main of its own instead of QTEST_MAIN, because the tests run under GuardedApplication. That
// object must exist before the first widget. The value of qExec becomes the exit code, which is
// nonzero when a test failed.
int main(int argc, char* argv[]) {
    widgets::GuardedApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Osvika"));
    TestDl t;
    return QTest::qExec(&t, argc, argv);
}
#include "tst_dl.moc"
