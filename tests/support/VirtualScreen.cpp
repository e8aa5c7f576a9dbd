#include "support/VirtualScreen.h"

#include <QDeadlineTimer>
#include <QStandardPaths>

namespace osvika::test {

VirtualScreen::~VirtualScreen() {
    stop();
}

bool VirtualScreen::start(const QSize& size, int timeoutMs) {
    stop();
    QString xvfb = QStandardPaths::findExecutable(QStringLiteral("Xvfb"));
    if (xvfb.isEmpty()) {
        qWarning("Xvfb is not installed");
        return false;
    }
    QStringList args;
    bool fixed = false;
    const int n = qEnvironmentVariableIntValue("OSVIKA_TEST_DISPLAY", &fixed);
    if (fixed) args << QStringLiteral(":%1").arg(n);
    args << QStringLiteral("-displayfd") << QStringLiteral("1") << QStringLiteral("-screen")
         << QStringLiteral("0") << QStringLiteral("%1x%2x24").arg(size.width()).arg(size.height())
         << QStringLiteral("-nolisten") << QStringLiteral("tcp");
    m_xvfb.setProcessChannelMode(QProcess::ForwardedErrorChannel);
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
            stop();
            return false;
        }
        out += m_xvfb.readAll();
    }
    bool ok = false;
    const int display = out.left(out.indexOf('\n')).trimmed().toInt(&ok);
    if (!ok) {
        qWarning("Xvfb wrote no display number: %s", out.constData());
        stop();
        return false;
    }
    m_name = QStringLiteral(":%1").arg(display);
    return true;
}

bool VirtualScreen::waitForEnd(int ms) {
    return m_xvfb.state() == QProcess::NotRunning || m_xvfb.waitForFinished(ms);
}

void VirtualScreen::stop() {
    m_name.clear();
    if (m_xvfb.state() == QProcess::NotRunning) return;
    m_xvfb.terminate();
    if (!m_xvfb.waitForFinished(10000)) {
        m_xvfb.kill();
        m_xvfb.waitForFinished();
    }
}

}  // namespace osvika::test
