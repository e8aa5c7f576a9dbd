#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>

class QProcess;
class QTimer;

namespace osvika::widgets {

// The client's end of the renderer program (osvika-render beside the
// programs): started on the first request with limits on its address space
// and CPU time, sent requests over its stdin, replies read from its stdout
// as they come, so the GUI thread never waits on a decoder. A request that
// takes longer than its timeout, or a renderer that ends, fails every
// outstanding request with a reason in the user's words; stop() ends the
// renderer at once (the user moved on). The next request starts a new one.
class RenderProcess : public QObject {
    Q_OBJECT
public:
    explicit RenderProcess(QObject* parent = nullptr);
    ~RenderProcess() override;

    // The renderer program: osvika-render in the program's folder unless a
    // test names another.
    static QString program();
    static void setProgramForTesting(const QString& path);

    // Address space of the renderers started from now on.
    void setMemoryLimit(qint64 bytes) { m_memoryLimit = bytes; }
    // Sends a request (RenderProtocol.h); its reply comes as replied(), in
    // the order sent. `timeoutMs` runs from when the renderer takes it up.
    void send(const QByteArray& body, int timeoutMs);
    bool isBusy() const { return !m_timeouts.isEmpty(); }
    bool isRunning() const { return m_process != nullptr; }
    // Ends the renderer; outstanding requests are dropped without a signal.
    void stop();

signals:
    void replied(const QByteArray& body);
    void failed(const QString& reason);

private:
    void start();
    void readReplies();
    void fail(const QString& reason);
    void armTimer();

    QProcess* m_process = nullptr;
    QTimer* m_timer;
    QByteArray m_buffer;
    QList<int> m_timeouts;  // of the requests outstanding, oldest first
    qint64 m_memoryLimit = 1536LL * 1024 * 1024;
#ifdef Q_OS_WIN
    void budgetCpu();
    void* m_job = nullptr;  // HANDLE of the job object holding the renderer
#endif
};

}  // namespace osvika::widgets
