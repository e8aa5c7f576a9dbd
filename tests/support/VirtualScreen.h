#pragma once

#include <QProcess>
#include <QSize>
#include <QString>

namespace osvika::test {

// One Xvfb screen for a test. The server picks a free display itself and
// writes its number once it accepts connections (-displayfd), so two test
// runs on one machine never race for a display and nobody waits on a guess.
// OSVIKA_TEST_DISPLAY, when set, names the display to take instead.
class VirtualScreen {
public:
    VirtualScreen() = default;
    ~VirtualScreen();
    VirtualScreen(const VirtualScreen&) = delete;
    VirtualScreen& operator=(const VirtualScreen&) = delete;

    // False (with a warning) when no server came up within `timeoutMs`.
    bool start(const QSize& size, int timeoutMs = 120000);
    void stop();
    // True once the server has ended (someone else stopped it) within `ms`.
    bool waitForEnd(int ms);
    // ":N", empty before a successful start.
    const QString& name() const { return m_name; }
    qint64 processId() const { return m_xvfb.processId(); }

private:
    bool startOnce(const QSize& size, int timeoutMs);
    void stopLocked();

    QProcess m_xvfb;
    QString m_name;
};

}  // namespace osvika::test
