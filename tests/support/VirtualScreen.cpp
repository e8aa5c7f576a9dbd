#include "support/VirtualScreen.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <QDeadlineTimer>
#include <QDir>
#include <QStandardPaths>
#include <csignal>

namespace osvika::test {

VirtualScreen::~VirtualScreen() {
    stop();
}

namespace {

// Held while one Xvfb of ours comes up: Xvfb -displayfd keeps no lock file
// and takes a display by binding its sockets, and two that try one number
// at the same moment can leave the winner without its socket file (the
// loser unlinks it before it moves on). Starting ours one at a time, and
// checking the screen answers with our size, leaves no such race.
class StartLock {
public:
    StartLock() {
        const QByteArray path =
            QDir::temp().filePath(QStringLiteral("osvika-xvfb-start.lock")).toLocal8Bit();
        m_fd = ::open(path.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
        if (m_fd >= 0) ::flock(m_fd, LOCK_EX);
    }
    ~StartLock() {
        if (m_fd >= 0) ::close(m_fd);  // closing releases the lock
    }
    StartLock(const StartLock&) = delete;
    StartLock& operator=(const StartLock&) = delete;

private:
    int m_fd = -1;
};

// The screen on `display` answers and is `size`: ours, not another one.
bool answersWithSize(const QString& display, const QSize& size) {
    const QString xdotool = QStandardPaths::findExecutable(QStringLiteral("xdotool"));
    if (xdotool.isEmpty()) return true;  // nothing to ask with; trust the server's word
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DISPLAY"), display);
    p.setProcessEnvironment(env);
    p.start(xdotool, {QStringLiteral("getdisplaygeometry")});
    if (!p.waitForFinished(60000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
        return false;
    const QString wanted = QStringLiteral("%1 %2").arg(size.width()).arg(size.height());
    return QString::fromLatin1(p.readAllStandardOutput()).trimmed() == wanted;
}

}  // namespace

bool VirtualScreen::start(const QSize& size, int timeoutMs) {
    stop();
    const StartLock lock;
    for (int attempt = 0; attempt < 5; ++attempt) {
        if (!startOnce(size, timeoutMs)) return false;
        if (answersWithSize(m_name, size)) return true;
        qWarning("display %s does not answer as ours; trying another", qPrintable(m_name));
        stopLocked();
    }
    return false;
}

bool VirtualScreen::startOnce(const QSize& size, int timeoutMs) {
    QString xvfb = QStandardPaths::findExecutable(QStringLiteral("Xvfb"));
    if (xvfb.isEmpty()) {
        qWarning("Xvfb is not installed");
        return false;
    }
    QStringList args;
    bool fixed = false;
    const int n = qEnvironmentVariableIntValue("OSVIKA_TEST_DISPLAY", &fixed);
    if (fixed) args << QStringLiteral(":%1").arg(n);
    // -noreset: otherwise the server resets whenever its last client
    // leaves (our own xdotool check, a program between two starts), and a
    // client that connects during the reset is dropped ("could not connect
    // to display"). Measured: 10 of 240 starts on two busy cores, none with.
    args << QStringLiteral("-displayfd") << QStringLiteral("1") << QStringLiteral("-screen")
         << QStringLiteral("0") << QStringLiteral("%1x%2x24").arg(size.width()).arg(size.height())
         << QStringLiteral("-nolisten") << QStringLiteral("tcp") << QStringLiteral("-noreset");
    m_xvfb.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // A test killed on its timeout must not leave its screen behind.
    m_xvfb.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
    m_xvfb.start(xvfb, args);
    if (!m_xvfb.waitForStarted(timeoutMs)) {
        qWarning("Xvfb did not start: %s", qPrintable(m_xvfb.errorString()));
        return false;
    }
    // The number arrives as one line when the server is ready; until then
    // it may end at once (a named display already taken).
    QByteArray out;
    const QDeadlineTimer deadline(timeoutMs);
    while (!out.contains('\n')) {
        if (m_xvfb.state() != QProcess::Running ||
            !m_xvfb.waitForReadyRead(int(std::max<qint64>(1, deadline.remainingTime())))) {
            if (m_xvfb.bytesAvailable() > 0) {
                out += m_xvfb.readAll();
                continue;
            }
            qWarning("Xvfb gave no display within %d ms (%s)", timeoutMs,
                     m_xvfb.state() == QProcess::Running ? "still running" : "it ended");
            stopLocked();
            return false;
        }
        out += m_xvfb.readAll();
    }
    bool ok = false;
    const int display = out.left(out.indexOf('\n')).trimmed().toInt(&ok);
    if (!ok) {
        qWarning("Xvfb wrote no display number: %s", out.constData());
        stopLocked();
        return false;
    }
    m_name = QStringLiteral(":%1").arg(display);
    return true;
}

bool VirtualScreen::waitForEnd(int ms) {
    return m_xvfb.state() == QProcess::NotRunning || m_xvfb.waitForFinished(ms);
}

// Under the start lock too: a server that ends unlinks its socket file
// on the way out, and a new one that took the same number in the meantime
// would be left without it ("could not connect to display" for its
// clients after it had answered us).
void VirtualScreen::stop() {
    if (m_xvfb.state() == QProcess::NotRunning) {
        m_name.clear();
        return;
    }
    const StartLock lock;
    stopLocked();
}

void VirtualScreen::stopLocked() {
    m_name.clear();
    if (m_xvfb.state() == QProcess::NotRunning) return;
    m_xvfb.terminate();
    if (!m_xvfb.waitForFinished(10000)) {
        m_xvfb.kill();
        m_xvfb.waitForFinished();
    }
}

}  // namespace osvika::test
