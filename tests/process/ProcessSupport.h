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
#include <optional>

#include "WindowSystem.h"
#include "common/IniFile.h"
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

    QString run(const QString& program, const QStringList& args) const {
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
        return QString::fromUtf8(p.readAllStandardOutput());
    }
    QString xdo(const QStringList& args) const { return run(QStringLiteral(OSVIKA_XDOTOOL), args); }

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
    QString title(const QString& id) const {
        QString t = xdo({"getwindowname", id});
        if (t.endsWith(u'\n')) t.chop(1);
        return t;
    }
    QStringList titles(qint64 pid) const {
        QStringList t;
        for (const QString& id : windows(pid)) t << title(id);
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

}  // namespace osvika::test::process
