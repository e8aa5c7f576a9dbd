/*
 * Drives the setup form TForm1 through its own widgets and checks the field texts, the messages a
 * RecordingPresenter collects and the bytes left in use.ini. init() gives every test run a new
 * temporary program folder, so TForm1::iniPath() must be asked for inside a test. Where a test
 * starts from settings, it writes them before the form is built. A presenter created after the
 * form has been shown records only what the following save reports; created before, it also sees
 * the messages of opening. Saved values are read back through an IniFile opened after the click,
 * while refusals compare the whole file byte for byte.
 */
#include <sys/stat.h>

#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include "common/Gbk.h"
#include "common/IniFile.h"
#include "common/Platform.h"
#include "common/SettingsPlace.h"
#include "setup/Unit1.h"
#include "support/RecordingPresenter.h"

using namespace osvika;
using setup::TForm1;

namespace {
// A file that cannot be opened gives an empty array, just like an empty file. Comparisons with
// non-empty expected bytes therefore fail when the file is missing.
QByteArray readAll(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}
// No Text flag is given, so "\r\n" reaches the disk as written. The file is closed when the
// function returns, before a form can read it. QVERIFY leaves only this function: after a failed
// open the test is marked as failed, but the caller runs on.
void writeAll(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}
// Counts the show events a window receives.
struct ShowCounter : QObject {
    int count = 0;
    bool eventFilter(QObject*, QEvent* e) override {
        if (e->type() == QEvent::Show) ++count;
        // False passes the event on, so counting does not change how the window reacts.
        return false;
    }
};
}  // namespace

// Qt Test runs the private slots as tests; a slot ending in _data fills the table for the slot of
// the same name, which then runs once for each row. The static helpers stay outside the slots
// section so that they are not taken for tests.
class TestSetup : public QObject {
    Q_OBJECT
    std::unique_ptr<QTemporaryDir> m_dir;

    // Looks the field up by its object name. findChild gives null for a name or type that does not
    // match, and callers use the result without a check, so renaming a field in the form means
    // changing the names here too.
    static QLineEdit* edit(TForm1& f, const char* name) {
        return f.findChild<QLineEdit*>(QLatin1String(name));
    }
    // Press and release are both delivered before this returns, so the button's own click path is
    // used rather than a direct call of the handler.
    static void click(TForm1& f, const char* name) {
        QTest::mouseClick(f.findChild<QPushButton*>(QLatin1String(name)), Qt::LeftButton);
    }

private slots:
    // Qt Test calls this before every test function and again before every data row. Assigning the
    // new folder deletes the previous one with its files, so no row sees a use.ini saved by
    // another.
    void init() {
        m_dir = std::make_unique<QTemporaryDir>();
        common::setProgramDirForTesting(m_dir->path());
    }

    // Key code and text are separate columns because a key event carries both. The Chinese and
    // full-width rows have code 0, leaving the text as the only thing to judge by.
    void keyFilter_data() {
        QTest::addColumn<int>("key");
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("passes");
        QTest::newRow("digit") << int(Qt::Key_7) << "7" << true;
        QTest::newRow("full stop") << int(Qt::Key_Period) << "." << true;
        // Host names and IPv6 addresses are typed; what the check refuses
        // stays in the field to be seen.
        QTest::newRow("letter") << int(Qt::Key_A) << "a" << true;
        QTest::newRow("capital") << int(Qt::Key_A) << "A" << true;
        QTest::newRow("blank") << int(Qt::Key_Space) << " " << true;
        QTest::newRow("colon") << int(Qt::Key_Colon) << ":" << true;
        QTest::newRow("minus") << int(Qt::Key_Minus) << "-" << true;
        QTest::newRow("tilde") << int(Qt::Key_AsciiTilde) << "~" << true;
        // The three refused rows lie outside ASCII. "é" is U+00E9, so being within Latin-1 is not
        // enough, and the full-width "１" is refused although Unicode counts it as a digit.
        QTest::newRow("latin-1 letter") << int(Qt::Key_Eacute) << "é" << false;
        QTest::newRow("chinese") << 0 << "中" << false;
        QTest::newRow("full-width digit") << 0 << "１" << false;
    }
    void keyFilter() {
        QFETCH(int, key);
        QFETCH(QString, text);
        QFETCH(bool, passes);
        TForm1 form;
        form.show();
        for (const char* name : {"Edit1", "Edit2"}) {
            QLineEdit* e = edit(form, name);
            e->setText("1");
            e->setFocus();
            e->end(false);
            // Building the event by hand sets code and text independently, which the rows with
            // code 0 need.
            QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, text);
            QApplication::sendEvent(e, &press);
            // The field starts as "1" with the cursor at its end: an accepted "7" gives "17", a
            // refused "中" leaves "1".
            QCOMPARE(e->text(), passes ? "1" + text : QStringLiteral("1"));
        }
    }

    // One field is carried through a chain of edits, so each step depends on the text and cursor
    // left by the one before.
    void controlKeysAndPaste() {
        TForm1 form;
        form.show();
        QLineEdit* e = edit(form, "Edit2");
        e->setText("3306");
        e->setFocus();
        e->end(false);
        QTest::keyClick(e, Qt::Key_Backspace);
        QCOMPARE(e->text(), QStringLiteral("330"));
        // The cursor moves from the end of "330" to before the "0", so Delete has a character to
        // remove and "33" remains. The cursor is then at the end, which is why the paste lands
        // after "33".
        QTest::keyClick(e, Qt::Key_Left);
        QTest::keyClick(e, Qt::Key_Delete);
        QCOMPARE(e->text(), QStringLiteral("33"));
        QApplication::clipboard()->setText("ab c");
        QTest::keyClick(e, Qt::Key_V, Qt::ControlModifier);  // pasted text is not filtered
        QCOMPARE(e->text(), QStringLiteral("33ab c"));
        e->selectAll();
        QTest::keyClick(e, Qt::Key_X, Qt::ControlModifier);
        QCOMPARE(e->text(), QString());
        // The cut has just emptied the field, so a working undo would bring "33ab c" back. The
        // empty text shows that Ctrl+Z had no effect.
        QTest::keyClick(
            e, Qt::Key_Z,
            Qt::ControlModifier);  // control character 26 is not one of those let through
        QCOMPARE(e->text(), QString());
    }

    // Without a use.ini the form offers the machine's own address and port 3306.
    void withoutUseIni() {
        TForm1 form;
        form.show();
        const QString me = TForm1::machineAddress();
        QCOMPARE(edit(form, "Edit1")->text(), me);
        QCOMPARE(edit(form, "Edit2")->text(), QStringLiteral("3306"));
        QCOMPARE(form.findChild<QLabel*>("Label1")->text(), QStringLiteral("  本机IP地址：") + me);
        // Checked before the click: showing the defaults must not create the file, only saving
        // may.
        QVERIFY(!QFile::exists(TForm1::iniPath()));
        click(form, "Button5");
        const common::IniFile ini(TForm1::iniPath());
        QCOMPARE(ini.readString("servers", "ip", "-"), me);
        QCOMPARE(ini.readString("servers", "port", "-"), QStringLiteral("3306"));
    }

    void machineAddressIsIpv4() {
        QHostAddress a;
        // setAddress fails on text that is no address, including an empty string, so a missing
        // address is caught here. The protocol check then rules out IPv6.
        QVERIFY(a.setAddress(TForm1::machineAddress()));
        QCOMPARE(a.protocol(), QAbstractSocket::IPv4Protocol);
    }

    // Saving rewrites the two keys only; a GBK file keeps every other byte.
    void saveKeepsTheRestOfTheFile() {
        // The GBK values, the blank lines, the "\r\n" endings and the foreign sections are there
        // to catch a save that decodes and rewrites the whole file instead of changing two values
        // in place.
        const QByteArray before =
            "[ccnb]\r\nccnbid=100001\r\nccnbksm=" + common::toGbk(u"肾病内科") +
            "\r\nccnbxm=" + common::toGbk(u"移植肾穿刺") +
            "\r\n\r\n[servers]\r\nip=127.0.0.1\r\nport=3306\r\n\r\n[Configure]\r\nSkins=Luna\r\n";
        writeAll(TForm1::iniPath(), before);
        TForm1 form;
        form.show();
        QCOMPARE(edit(form, "Edit1")->text(), QStringLiteral("127.0.0.1"));
        edit(form, "Edit1")->setText("127.0.0.9");
        edit(form, "Edit2")->setText("3307");
        click(form, "Button5");
        // The expected bytes come from the original by replacing two strings that each occur once
        // in it, so any other difference fails the comparison.
        QByteArray expected = before;
        expected.replace("ip=127.0.0.1", "ip=127.0.0.9").replace("port=3306", "port=3307");
        QCOMPARE(readAll(TForm1::iniPath()), expected);

        // A port that names none is refused, and the file stays as saved.
        test::RecordingPresenter rec;
        edit(form, "Edit2")->clear();
        click(form, "Button5");
        QCOMPARE(rec.shown().size(), 1);
        QCOMPARE(readAll(TForm1::iniPath()), expected);
    }

    // Ctrl+A selects the field, so what is typed next replaces it.
    void selectAllThenTypeReplaces_data() {
        QTest::addColumn<QString>("field");
        QTest::addColumn<QString>("before");
        QTest::addColumn<QString>("typed");
        QTest::newRow("address") << "Edit1"
                                 << "192.0.2.1"
                                 << "127.0.0.1";
        QTest::newRow("port") << "Edit2"
                              << "3306"
                              << "3307";
    }
    void selectAllThenTypeReplaces() {
        QFETCH(QString, field);
        QFETCH(QString, before);
        QFETCH(QString, typed);
        TForm1 form;
        form.show();
        QLineEdit* e = edit(form, field.toLatin1().constData());
        e->setText(before);
        e->setFocus();
        // Puts the cursor at the end with nothing selected, so only Ctrl+A can cause the
        // replacement. Without a selection the port row would end as "33063307".
        e->end(false);
        QTest::keyClick(e, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClicks(e, typed);
        QCOMPARE(e->text(), typed);
    }

    // An address or port that names no server is refused with a message
    // naming it, before anything is written; the field keeps the focus.
    void saveChecksTheServer_data() {
        QTest::addColumn<QString>("address");
        QTest::addColumn<QString>("port");
        QTest::addColumn<QString>("refusedField");  // empty: saved
        QTest::newRow("ipv4") << "192.0.2.10"
                              << "3306"
                              << "";
        QTest::newRow("host name") << "db-1.hospital.lan"
                                   << "3306"
                                   << "";
        // Port 1 is the lowest accepted, and the next row uses 65535, the highest. The rows with 0
        // and 65536 lie just outside that range.
        QTest::newRow("single-label host") << "dbserver"
                                           << "1"
                                           << "";
        QTest::newRow("ipv6") << "::1"
                              << "65535"
                              << "";
        QTest::newRow("ipv6 full") << "2001:db8::7"
                                   << "3306"
                                   << "";
        QTest::newRow("two addresses run together") << "192.0.2.127.0.0.1"
                                                    << "3306"
                                                    << "Edit1";
        QTest::newRow("number above 255") << "192.0.2.256"
                                          << "3306"
                                          << "Edit1";
        QTest::newRow("three numbers") << "192.0.2"
                                       << "3306"
                                       << "Edit1";
        QTest::newRow("empty address") << ""
                                       << "3306"
                                       << "Edit1";
        QTest::newRow("blank in address") << "db server"
                                          << "3306"
                                          << "Edit1";
        QTest::newRow("leading hyphen") << "-db.lan"
                                        << "3306"
                                        << "Edit1";
        QTest::newRow("empty label") << "db..lan"
                                     << "3306"
                                     << "Edit1";
        // Three colons in a row; the accepted row above has the same groups with two.
        QTest::newRow("bad ipv6") << "2001:db8:::7"
                                  << "3306"
                                  << "Edit1";
        QTest::newRow("port 0") << "192.0.2.10"
                                << "0"
                                << "Edit2";
        QTest::newRow("port 65536") << "192.0.2.10"
                                    << "65536"
                                    << "Edit2";
        QTest::newRow("port with full stop") << "192.0.2.10"
                                             << "3.3"
                                             << "Edit2";
        QTest::newRow("empty port") << "192.0.2.10"
                                    << ""
                                    << "Edit2";
        QTest::newRow("port not a number") << "192.0.2.10"
                                           << "ab"
                                           << "Edit2";
    }
    // setText puts the values in without going through the key filter, so this tests the check
    // made on saving alone. typedServerIsCheckedAsTyped covers the way through the keyboard.
    void saveChecksTheServer() {
        QFETCH(QString, address);
        QFETCH(QString, port);
        QFETCH(QString, refusedField);
        const QByteArray before = "[servers]\r\nip=127.0.0.5\r\nport=3306\r\n";
        writeAll(TForm1::iniPath(), before);
        TForm1 form;
        form.show();
        // The focus is checked at the end, and a window has to be on screen before it can hold the
        // focus.
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        test::RecordingPresenter rec;
        edit(form, "Edit1")->setText(address);
        edit(form, "Edit2")->setText(port);
        click(form, "Button5");
        const common::IniFile ini(TForm1::iniPath());
        if (refusedField.isEmpty()) {
            QCOMPARE(rec.shown().size(), 0);
            QCOMPARE(ini.readString("servers", "ip", "-"), address);
            QCOMPARE(ini.readString("servers", "port", "-"), port);
            return;
        }
        QCOMPARE(rec.shown().size(), 1);
        QCOMPARE(rec.shown()[0].title, QStringLiteral("错误"));
        // The message must hold the refused value between a full-width colon and a line break. For
        // "port 65536" that is "：65536", and for an empty field the colon is followed directly by
        // the line break.
        const QString shownValue = refusedField == u"Edit1" ? address : port;
        QVERIFY2(rec.shown()[0].text.contains(u'：' + shownValue + u'\n'),
                 qPrintable(rec.shown()[0].text));
        QCOMPARE(readAll(TForm1::iniPath()), before);
        // The focus may arrive only after further events, so this waits for it instead of
        // comparing once.
        QTRY_COMPARE(QApplication::focusWidget(), edit(form, refusedField.toLatin1().constData()));
    }

    // What is typed reaches the field whole and is checked as typed: a
    // host name or an IPv6 address is saved, a port with a letter in it is
    // refused with a message naming it and nothing is written.
    void typedServerIsCheckedAsTyped_data() {
        QTest::addColumn<QString>("address");
        QTest::addColumn<QString>("port");
        QTest::addColumn<bool>("saved");
        QTest::newRow("host name") << "db-1.hospital.lan"
                                   << "3307" << true;
        QTest::newRow("ipv6") << "2001:db8::7"
                              << "3307" << true;
        QTest::newRow("letter in port") << "192.0.2.10"
                                        << "30x50" << false;
    }
    // Types both values key by key and then saves, so the key filter and the check on saving are
    // tested together.
    void typedServerIsCheckedAsTyped() {
        QFETCH(QString, address);
        QFETCH(QString, port);
        QFETCH(bool, saved);
        const QByteArray before = "[servers]\r\nip=127.0.0.5\r\nport=3306\r\n";
        writeAll(TForm1::iniPath(), before);
        TForm1 form;
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        test::RecordingPresenter rec;
        for (const auto& [name, typed] : {std::pair{"Edit1", address}, std::pair{"Edit2", port}}) {
            QLineEdit* e = edit(form, name);
            e->setFocus();
            QTest::keyClick(e, Qt::Key_A, Qt::ControlModifier);
            QTest::keyClicks(e, typed);
            // Shows that no character was dropped on the way. If the "x" of "30x50" were
            // swallowed, the field would hold 3050, a valid port the user did not type, and the
            // save would go through.
            QCOMPARE(e->text(), typed);
        }
        click(form, "Button5");
        const common::IniFile ini(TForm1::iniPath());
        if (saved) {
            QCOMPARE(rec.shown().size(), 0);
            QCOMPARE(ini.readString("servers", "ip", "-"), address);
            QCOMPARE(ini.readString("servers", "port", "-"), port);
            return;
        }
        QCOMPARE(rec.shown().size(), 1);
        QVERIFY2(rec.shown()[0].text.contains(u'：' + port + u'\n'),
                 qPrintable(rec.shown()[0].text));
        QCOMPARE(readAll(TForm1::iniPath()), before);
        // The only refused row has its fault in the port, so the field is fixed here.
        QTRY_COMPARE(QApplication::focusWidget(), edit(form, "Edit2"));
    }

    // A package install shows the site's server where the user has no copy
    // of use.ini, and saving writes the user's copy only.
    void packageInstallWritesTheUsersCopy() {
        QTemporaryDir site;
        QTemporaryDir config;
        const QByteArray oldConfig = qgetenv("XDG_CONFIG_HOME");
        // A failing QCOMPARE returns from the function at once, so the global settings are put
        // back by a guard. It is declared after the two folders and therefore runs before they are
        // deleted.
        auto restore = qScopeGuard([&] {
            common::setSiteSettingsDirForTesting({});
            qputenv("XDG_CONFIG_HOME", oldConfig);
        });
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(config.path()));
        common::setSiteSettingsDirForTesting(site.path());
        // The marker goes into the program folder, and like the environment and the site folder it
        // has to be in place before the form is built.
        writeAll(m_dir->filePath(QLatin1String(common::kPackageMarkerFileName)), "package\n");
        const QByteArray siteIni = "[servers]\r\nip=192.0.2.50\r\nport=3310\r\n";
        writeAll(site.filePath(QStringLiteral("use.ini")), siteIni);
        TForm1 form;
        form.show();
        QCOMPARE(edit(form, "Edit1")->text(), QStringLiteral("192.0.2.50"));
        QCOMPARE(edit(form, "Edit2")->text(), QStringLiteral("3310"));
        // Only the address is edited. The port 3310, known only from the site's file, must still
        // appear in the user's copy, so a save writes both fields and not just the changed one.
        edit(form, "Edit1")->setText("192.0.2.51");
        click(form, "Button5");
        const common::IniFile user(config.filePath(QStringLiteral("osvika/use.ini")));
        QCOMPARE(user.readString("servers", "ip", "-"), QStringLiteral("192.0.2.51"));
        QCOMPARE(user.readString("servers", "port", "-"), QStringLiteral("3310"));
        // The save must touch neither of the other two places: the site's file keeps its bytes and
        // the program folder gets no use.ini.
        QCOMPARE(readAll(site.filePath(QStringLiteral("use.ini"))), siteIni);
        QVERIFY(!QFile::exists(m_dir->filePath(QStringLiteral("use.ini"))));
    }

    // A use.ini others may change (or a folder they may write) is not
    // filled in: the window names it and closes, and a save writes nothing.
    void unsafeFolder_data() {
        QTest::addColumn<QString>("target");  // relative to the program folder
        QTest::addColumn<int>("mode");
        // 0664 adds write permission for the group, and 0707 opens the folder to others. The owner
        // can still write in both rows, so it is the form's own check that has to stop the save,
        // not the file system.
        QTest::newRow("group-writable use.ini") << "use.ini" << 0664;
        QTest::newRow("other-writable folder") << "." << 0707;
    }
    void unsafeFolder() {
        QFETCH(QString, target);
        QFETCH(int, mode);
        const QByteArray before = "[servers]\r\nip=127.0.0.5\r\nport=3306\r\n";
        writeAll(TForm1::iniPath(), before);
        // For the target "." this gives the folder's path without a trailing "/.", the form in
        // which the message is expected to begin with it.
        const QString path = QDir::cleanPath(m_dir->path() + u'/' + target);
        QVERIFY(::chmod(QFile::encodeName(path).constData(), mode_t(mode)) == 0);
        // Created before the form, because the first message comes while the form is opening.
        test::RecordingPresenter rec;
        TForm1 form;
        form.show();
        QCOMPARE(rec.shown().size(), 1);
        QVERIFY2(rec.shown()[0].text.startsWith(path + u'\n'), qPrintable(rec.shown()[0].text));
        QCOMPARE(rec.shown()[0].title, QStringLiteral("严重错误"));
        QTRY_VERIFY(!form.isVisible());
        QVERIFY(edit(form, "Edit1")->text().isEmpty());
        edit(form, "Edit1")->setText("10.9.9.9");
        // The window is already closed, so the handler is called directly instead of clicking the
        // button. Its message is the second one recorded, and the file must not take up 10.9.9.9.
        form.Button5Click();
        QCOMPARE(rec.shown().size(), 2);
        QCOMPARE(readAll(TForm1::iniPath()), before);
        ::chmod(QFile::encodeName(m_dir->path()).constData(), 0700);
    }

    // Button2 puts in the machine's address and saves without a click on Button5. The port saved
    // is the 3307 typed in the field, not the 3306 in the file, so only the address is reset.
    void defaultSavesAtOnce() {
        writeAll(TForm1::iniPath(), "[servers]\r\nip=127.0.0.5\r\nport=3306\r\n");
        TForm1 form;
        form.show();
        edit(form, "Edit2")->setText("3307");
        click(form, "Button2");
        QCOMPARE(edit(form, "Edit1")->text(), TForm1::machineAddress());
        const common::IniFile ini(TForm1::iniPath());
        QCOMPARE(ini.readString("servers", "ip", "-"), TForm1::machineAddress());
        QCOMPARE(ini.readString("servers", "port", "-"), QStringLiteral("3307"));
    }

    // Minimising and restoring shows the window again; what was typed (and
    // not saved) stays, and so does the window's place.
    void restoreKeepsTypedText_data() {
        QTest::addColumn<bool>("minimise");  // else hidden and shown again
        QTest::newRow("minimised and restored") << true;
        QTest::newRow("hidden and shown") << false;
    }
    void restoreKeepsTypedText() {
        QFETCH(bool, minimise);
        writeAll(TForm1::iniPath(), "[servers]\r\nip=127.0.0.5\r\nport=3306\r\n");
        TForm1 form;
        ShowCounter shows;
        // Installed before the first show so that this show counts as one and the later one brings
        // the count to two.
        form.installEventFilter(&shows);
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        QLineEdit* ip = edit(form, "Edit1");
        ip->setFocus();
        ip->selectAll();
        QTest::keyClicks(ip, "10.1.2.3");
        // Nothing is selected in the port field, so "7" is added to 3306 and gives 33067. That is
        // no valid port, but nothing is saved here and the text only has to survive.
        QTest::keyClicks(edit(form, "Edit2"), "7");
        QCOMPARE(ip->text(), QStringLiteral("10.1.2.3"));
        // Moving the window away from where it opened makes a second placement on showing visible
        // in the last comparison.
        form.move(form.pos() + QPoint(40, 30));
        const QPoint moved = form.pos();
        if (minimise) {
            form.showMinimized();
            QTRY_VERIFY(form.isMinimized());
            form.showNormal();
            QTRY_VERIFY(!form.isMinimized());
        } else {
            form.hide();
            form.show();
        }
        // Waiting for the second show event comes first; otherwise the checks below could pass
        // before the form had a chance to reload its fields.
        QTRY_COMPARE(shows.count, 2);  // the window was shown again
        QCOMPARE(ip->text(), QStringLiteral("10.1.2.3"));
        QCOMPARE(edit(form, "Edit2")->text(), QStringLiteral("33067"));
        QCOMPARE(form.pos(), moved);
    }

    // Button1 closes the window without asking or saving, so the edited address is lost and the
    // file keeps 127.0.0.5.
    void closeDropsEdits() {
        const QByteArray before = "[servers]\r\nip=127.0.0.5\r\nport=3306\r\n";
        writeAll(TForm1::iniPath(), before);
        TForm1 form;
        form.show();
        edit(form, "Edit1")->setText("127.0.0.6");
        click(form, "Button1");
        QVERIFY(!form.isVisible());
        QCOMPARE(readAll(TForm1::iniPath()), before);
    }
};

// Creates the QApplication that widgets need and runs the slots. The moc file is included below
// because the Q_OBJECT class is defined in a source file, not in a header.
QTEST_MAIN(TestSetup)
#include "tst_setup.moc"
