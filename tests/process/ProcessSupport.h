#pragma once

// What the process tests share: a virtual X screen, xdotool on it, a copy of
// the program folder to run the programs from, and the databases the
// programs expect.
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QPoint>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <functional>
#include <memory>
#include <optional>

#include "WindowSystem.h"
#include "common/IniFile.h"
#include "db/Connection.h"
#include "support/TestServer.h"
#include "support/VirtualScreen.h"

namespace osvika::test::process {

using test::TestServer;

// True once the process has ended within `ms` (it may have ended already,
// while the test waited for something else).
inline bool ended(QProcess& p, int ms) {
    return p.state() == QProcess::NotRunning || p.waitForFinished(ms);
}

// What only a hang reaches: every wait below ends as soon as its condition
// holds, so a loaded machine makes a test slower, never red.
constexpr int kHangMs = 120000;

// Polls `done` until it holds or `ms` have passed; true when it held.
inline bool eventually(const std::function<bool()>& done, int ms = kHangMs) {
    QElapsedTimer t;
    t.start();
    while (!done()) {
        if (t.elapsed() > ms) return false;
        QTest::qWait(50);
    }
    return true;
}

using Screen = test::VirtualScreen;

struct Geometry {
    int x = 0, y = 0, width = 0, height = 0;
};

// xdotool and Xlib on the screen; window ids as xdotool prints them.
class X {
public:
    explicit X(const Screen& s) : m_display(s.name()) {}

    // The tool's standard output; `ok`, when given, tells whether it
    // ended with success.
    QString run(const QString& program, const QStringList& args, bool* ok = nullptr) const {
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("DISPLAY"), m_display);
        p.setProcessEnvironment(env);
        p.start(program, args);
        if (!ended(p, kHangMs)) {
            qWarning("%s %s did not finish", qPrintable(program), qPrintable(args.join(u' ')));
            p.kill();
            p.waitForFinished();
        }
        if (ok) *ok = p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
        return QString::fromUtf8(p.readAllStandardOutput());
    }
    QString xdo(const QStringList& args, bool* ok = nullptr) const {
        return run(QStringLiteral(OSVIKA_XDOTOOL), args, ok);
    }

    // The visible windows of the process (a search by pid also lists the
    // root window, which belongs to no process).
    QStringList windows(qint64 pid) const {
        QStringList ids;
        for (const QString& id : xdo({"search", "--onlyvisible", "--pid", QString::number(pid), ""})
                                     .split(u'\n', Qt::SkipEmptyParts)) {
            if (xdo({"getwindowpid", id}).trimmed() == QString::number(pid)) ids << id;
        }
        return ids;
    }
    QString title(const QString& id) const { return titleIfThere(id).value_or(QString()); }
    // Nothing when the window went away before it was asked.
    std::optional<QString> titleIfThere(const QString& id) const {
        bool ok = false;
        QString t = xdo({"getwindowname", id}, &ok);
        if (!ok) return std::nullopt;
        if (t.endsWith(u'\n')) t.chop(1);
        return t;
    }
    // The titles of the windows that are still there once asked: a window
    // that closes between the listing and the question (the login dialog
    // after Enter) is no window with an empty title.
    QStringList titles(qint64 pid) const {
        QStringList t;
        for (const QString& id : windows(pid)) {
            if (auto title = titleIfThere(id)) t << *title;
        }
        return t;
    }
    // The visible window of `pid` titled exactly `wanted`, once it is there
    // and has settled (a window just mapped may not have its focus yet).
    std::optional<QString> waitFor(qint64 pid, const QString& wanted, int ms = kHangMs,
                                   int settleMs = 300) const {
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < ms) {
            for (const QString& id : windows(pid)) {
                if (title(id) != wanted) continue;
                QTest::qWait(settleMs);
                return id;
            }
            QTest::qWait(20);
        }
        qWarning("no window \"%s\" of process %lld; it shows: %s", qPrintable(wanted), pid,
                 qPrintable(titles(pid).join(QStringLiteral(" | "))));
        return std::nullopt;
    }
    // Gives the window the keyboard (unless it has it: focusing again moves
    // the focus to the window's first box), then sends the keys to it.
    void focus(const QString& id) const {
        if (xdo({"getwindowfocus"}).trimmed() == id) return;
        xdo({"windowfocus", "--sync", id});
        QTest::qWait(100);
    }
    void keys(const QString& id, const QStringList& keys) const {
        focus(id);
        xdo(QStringList{"key", "--delay", "40"} + keys);
        QTest::qWait(100);
    }
    void type(const QString& id, const QString& text, int delayMs = 40) const {
        if (!bindCharacters(m_display, text))
            qWarning("no keycode left for \"%s\"", qPrintable(text));
        focus(id);
        xdo({"type", "--delay", QString::number(delayMs), text});
        QTest::qWait(100);
    }
    void click(const QPoint& at) const {
        xdo({"mousemove", "--sync", QString::number(at.x()), QString::number(at.y()), "click",
             "1"});
        QTest::qWait(250);
    }
    // True once no window of `pid` is titled `title` any more.
    bool gone(qint64 pid, const QString& title) const {
        return eventually([&] { return !titles(pid).contains(title); });
    }
    // What the screen shows now, straight from the X server.
    QImage image() const { return grabScreen(m_display); }
    const QString& display() const { return m_display; }
    Geometry geometry(const QString& id) const {
        const QString out = xdo({"getwindowgeometry", "--shell", id});
        Geometry g;
        const auto value = [&out](const char* key) {
            const auto m =
                QRegularExpression(QStringLiteral("^%1=(-?\\d+)$").arg(QLatin1String(key)),
                                   QRegularExpression::MultilineOption)
                    .match(out);
            return m.captured(1).toInt();
        };
        g.x = value("X");
        g.y = value("Y");
        g.width = value("WIDTH");
        g.height = value("HEIGHT");
        return g;
    }
    QStringList states(const QString& id) const { return windowStates(m_display, id.toULong()); }
    // What a window manager sends when the user closes a window by its frame.
    bool requestClose(const QString& id) const {
        return requestWindowClose(m_display, id.toULong());
    }
    // A screenshot for whoever looks at a failure; kept beside the test's output.
    // Once it returns, the file is complete (or absent when `import` failed).
    void screenshot(const QString& file) const {
        run(QStringLiteral("import"), {"-window", "root", file});
    }
    // Until the process shows exactly `n` visible windows (a menu or its
    // list counts as one while it is open).
    bool waitForWindowCount(qint64 pid, int n) const {
        return eventually([&] { return windows(pid).size() == n; });
    }

private:
    QString m_display;
};

// A copy of the program folder with its own settings, and the programs run from it.
class Install {
public:
    Install() {
        // OSVIKA_TEST_PROGRAM_DIR names another build's folder to test (to
        // see a test fail on older programs).
        const QString dir =
            qEnvironmentVariable("OSVIKA_TEST_PROGRAM_DIR", QStringLiteral(OSVIKA_PROGRAM_DIR));
        for (const char* name : {"mervane", "setup", "update", "osvika-render"}) {
            const QString from = dir + u'/' + QLatin1String(name);
            const QString to = path(QLatin1String(name));
            // Writable by the owner only, as the programs require of themselves.
            m_ok = m_ok && QFile::copy(from, to) &&
                   QFile::setPermissions(
                       to, QFile::permissions(from) & ~(QFile::WriteGroup | QFile::WriteOther));
        }
        m_ok = m_ok && QFile::copy(TestServer::optionFile(), path(QStringLiteral("osvika.cnf")));
        m_ok = m_ok && QDir().mkpath(m_runtime.path());
        QFile::setPermissions(m_runtime.path(),
                              QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        writeServer(QStringLiteral("127.0.0.1"), QString::number(TestServer::port()));
    }
    bool ok() const { return m_ok && m_dir.isValid(); }
    QString path(const QString& file) const { return m_dir.filePath(file); }
    // The programs' XDG_DATA_HOME: a run after a kill finds what the last left there.
    QString dataHome() const { return m_data.path(); }
    common::IniFile useIni() const { return common::IniFile(path(QStringLiteral("use.ini"))); }
    common::IniFile placementIni() const {
        return common::IniFile(path(QStringLiteral("placement.ini")));
    }
    void writeServer(const QString& ip, const QString& port) const {
        common::IniFile ini = useIni();
        ini.writeString(QStringLiteral("servers"), QStringLiteral("ip"), ip);
        ini.writeString(QStringLiteral("servers"), QStringLiteral("port"), port);
    }

    // Starts a program of the folder on `screen`; a scale factor, if any, as
    // the user's desktop would set it.
    void start(QProcess& p, const Screen& screen, const QString& program, const QString& scale = {},
               const QStringList& args = {}) const {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("DISPLAY"), screen.name());
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_runtime.path());
        // The user's own data (the journal of unsaved values) stays with the install.
        env.insert(QStringLiteral("XDG_DATA_HOME"), m_data.path());
        env.remove(QStringLiteral("QT_SCALE_FACTOR"));
        env.remove(QStringLiteral("QT_SCREEN_SCALE_FACTORS"));
        env.insert(QStringLiteral("QT_AUTO_SCREEN_SCALE_FACTOR"), QStringLiteral("0"));
        if (!scale.isEmpty()) env.insert(QStringLiteral("QT_SCALE_FACTOR"), scale);
        p.setProcessEnvironment(env);
        p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        p.start(path(program), args);
    }

private:
    QTemporaryDir m_dir;
    QTemporaryDir m_runtime;
    QTemporaryDir m_data;
    bool m_ok = true;
};

// Ends a program that a failed test left running, after `before` (a
// screenshot of what it showed).
struct Reaper {
    QProcess& p;
    std::function<void()> before;
    ~Reaper() {
        if (p.state() == QProcess::NotRunning) return;
        if (before) before();
        p.kill();
        ended(p, 5000);
    }
};

inline QString databaseSql() {
    QFile f(QStringLiteral(OSVIKA_SOURCE_DIR "/db/schema.sql"));
    if (!f.open(QIODevice::ReadOnly)) return {};
    return QStringLiteral(
               "DROP DATABASE IF EXISTS dolq; DROP DATABASE IF EXISTS jb; "
               "DROP DATABASE IF EXISTS kvom; DROP DATABASE IF EXISTS mervane;\n") +
           QString::fromUtf8(f.readAll());
}

// The client's window titles, exactly as given.
inline const QString kLoginTitle = QStringLiteral("Osvika用户登录1.6");
inline const QString kMainTitle = QStringLiteral("肾脏穿刺Osvika");
inline const QString kQuestionTitle = QStringLiteral("提  示");

// The databases the programs expect, made anew from the schema, with what a
// login needs: the administrator 王建国 (code WJG, password wjg) of 肾病内科,
// a unit, the department and its item 100000 (肾脏穿刺) at version 1600.
inline bool makeClientDatabases() {
    const QString sql = databaseSql();
    if (sql.isEmpty() || !TestServer::runSql(sql)) return false;
    db::Connection c(TestServer::settings(QStringLiteral("dolq")));
    c.open();
    test::exec(c,
               "insert into yhm (xm, xmpy, mm, gzrynb, qx, ksmpy_1, ksm_1, ksm) "
               "values (:v, :v, :v, 'y', 'gly', :v, :v, :v)",
               {"王建国", "WJG", "wjg", "肾病内科", "肾内科", "肾病内科"});
    test::exec(c, "insert into dw (dw_1) values (:v)", {"第一人民医院"});
    test::exec(c, "insert into ksm (ksmpy) values (:v)", {"肾病内科"});
    db::Connection k(TestServer::settings(QStringLiteral("kvom")));
    k.open();
    test::exec(k, "insert into ccnb (id, ksmpy, xml) values (100000, :v, :v)",
               {"肾病内科", "肾脏穿刺"});
    test::exec(k, "insert into sj (bb_kvom) values (1600)");
    return true;
}

inline void dropClientDatabases() {
    TestServer::runSql(
        "DROP DATABASE IF EXISTS dolq; DROP DATABASE IF EXISTS jb; "
        "DROP DATABASE IF EXISTS kvom; DROP DATABASE IF EXISTS mervane;");
}

// A test's screen and the client on it: the helpers every process test
// class inherits beside QObject.
class ClientOnScreen {
protected:
    // A fresh screen of `size` (the previous one stops first).
    bool newScreen(const QSize& size = {1280, 800}) {
        m_x.reset();
        m_screen.reset();
        m_screen = std::make_unique<Screen>();
        if (!m_screen->start(size)) return false;
        m_x = std::make_unique<X>(*m_screen);
        return true;
    }
    // Screenshots go to `folder` below the test's working directory.
    void keepScreenshotsIn(const QString& folder) {
        m_artifacts = QDir::current().absoluteFilePath(folder);
        QDir().mkpath(m_artifacts);
    }
    // A screenshot when the test has failed, taken before its programs end.
    std::function<void()> snap() {
        return [this] {
            if (!QTest::currentTestFailed() || !m_x || m_artifacts.isEmpty()) return;
            const QString tag = QString::fromLatin1(QTest::currentTestFunction()) + u'-' +
                                QString::fromUtf8(QTest::currentDataTag()).replace(u' ', u'_');
            const QString file = m_artifacts + u'/' + tag + QStringLiteral("-failed.png");
            m_x->screenshot(file);
            qInfo("the screen at the failure: %s", qPrintable(file));
        };
    }
    void shot(const QString& name) {
        if (m_artifacts.isEmpty()) return;
        m_x->screenshot(m_artifacts + u'/' + name + QStringLiteral(".png"));
    }
    void shot(const char* name) { shot(QString::fromUtf8(name)); }

    // Starts the client and logs in: the code box, the password box, then
    // Tab to "确定" and Enter on it. Returns the main window's id.
    std::optional<QString> startLoggedIn(QProcess& p, const Install& in, const QString& scale = {},
                                         const QString& code = QStringLiteral("WJG")) {
        in.start(p, *m_screen, QStringLiteral("mervane"), scale);
        if (!scale.isEmpty()) {
            if (!m_x->waitFor(p.processId(), kLoginTitle)) return std::nullopt;
            shot(QStringLiteral("login at %1").arg(scale));
        }
        return logIn(*m_x, p.processId(), kMainTitle, code);
    }
    // Logs in on the login window of `pid` (on any screen) and waits for the
    // window titled `first`: the main window, or what comes before it.
    static std::optional<QString> logIn(const X& x, qint64 pid, const QString& first,
                                        const QString& code = QStringLiteral("WJG")) {
        const auto login = x.waitFor(pid, kLoginTitle);
        if (!login) return std::nullopt;
        x.keys(*login, {"ctrl+a", "BackSpace"});
        x.type(*login, code);
        x.keys(*login, {"Tab"});
        x.type(*login, QStringLiteral("wjg"));
        x.keys(*login, {"Tab", "Return"});
        return x.waitFor(pid, first);
    }
    // Closes the main window by its frame and answers the exit question Yes
    // (its default button) by Enter.
    bool closeAndConfirm(QProcess& p, const QString& mainId) {
        if (!m_x->requestClose(mainId)) return false;
        const auto question = m_x->waitFor(p.processId(), kQuestionTitle);
        if (!question) return false;
        m_x->keys(*question, {"Return"});
        return true;
    }
    // As closeAndConfirm; true once the process has ended.
    bool exitClient(QProcess& p, const QString& mainId) {
        return closeAndConfirm(p, mainId) && ended(p, kHangMs);
    }
    // The screen ends before the databases go.
    void endScreen() {
        m_x.reset();
        m_screen.reset();
    }

    std::unique_ptr<Screen> m_screen;
    std::unique_ptr<X> m_x;
    QString m_artifacts;  // empty: no screenshots
};

}  // namespace osvika::test::process
