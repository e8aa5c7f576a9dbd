#include "widgets/render/RenderProcess.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <QPointer>
#include <QProcess>
#include <QTimer>
#include <csignal>

#include "common/Error.h"
#include "widgets/render/RenderProtocol.h"

// AddressSanitizer reserves terabytes of address space for its shadow
// memory, so under it an address-space limit stops the renderer before
// main; its own limit on resident memory stands in.
#if defined(__SANITIZE_ADDRESS__)
#define OSVIKA_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define OSVIKA_ADDRESS_SANITIZER 1
#endif
#endif

namespace osvika::widgets {

namespace {

QString& programOverride() {
    static QString path;
    return path;
}

// The CPU seconds a renderer starts with; it gives each request its own
// budget on top (osvika-render's main.cpp).
constexpr rlim_t kStartCpuSeconds = 20;
// The largest pipe an unprivileged process gets by default.
constexpr int kPipeBytes = 1024 * 1024;

}  // namespace

RenderProcess::RenderProcess(QObject* parent) : QObject(parent), m_timer(new QTimer(this)) {
    m_timer->setSingleShot(true);
    connect(m_timer, &QTimer::timeout, this, [this] {
        const int seconds = m_timeouts.isEmpty() ? 0 : (m_timeouts.constFirst() + 999) / 1000;
        fail(QStringLiteral("显示用时过长（超过 %1 秒）").arg(seconds));
    });
}

RenderProcess::~RenderProcess() {
    stop();
}

QString RenderProcess::program() {
    if (!programOverride().isEmpty()) return programOverride();
    return QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("osvika-render"));
}

void RenderProcess::setProgramForTesting(const QString& path) {
    programOverride() = path;
}

void RenderProcess::start() {
    m_buffer.clear();
    m_process = new QProcess(this);
    const auto limit = rlim_t(m_memoryLimit);
#ifdef OSVIKA_ADDRESS_SANITIZER
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    QString options = env.value(QStringLiteral("ASAN_OPTIONS"));
    if (!options.isEmpty()) options += u':';
    options += QStringLiteral("hard_rss_limit_mb=%1").arg(quint64(limit) >> 20);
    env.insert(QStringLiteral("ASAN_OPTIONS"), options);
    m_process->setProcessEnvironment(env);
#endif
    // Runs in the child between fork and exec: only async-signal-safe calls.
    m_process->setChildProcessModifier([limit] {
#ifndef OSVIKA_ADDRESS_SANITIZER
        const rlimit memory{limit, limit};
        setrlimit(RLIMIT_AS, &memory);
#else
        (void)limit;
#endif
        const rlimit cpu{kStartCpuSeconds, RLIM_INFINITY};
        setrlimit(RLIMIT_CPU, &cpu);
        const rlimit core{0, 0};
        setrlimit(RLIMIT_CORE, &core);
        // Large pipes: a file of many megabytes goes over in fewer turns of
        // the event loop (a pipe's size holds for both of its ends).
        fcntl(STDIN_FILENO, F_SETPIPE_SZ, kPipeBytes);
        fcntl(STDOUT_FILENO, F_SETPIPE_SZ, kPipeBytes);
    });
    m_process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    connect(m_process, &QProcess::readyReadStandardOutput, this, &RenderProcess::readReplies);
    connect(m_process, &QProcess::errorOccurred, this, [this](QProcess::ProcessError e) {
        if (e == QProcess::FailedToStart)
            fail(QStringLiteral("显示程序 %1 无法启动").arg(QDir::toNativeSeparators(program())));
    });
    connect(m_process, &QProcess::finished, this, [this](int code, QProcess::ExitStatus status) {
        if (!isBusy()) {
            stop();
            return;
        }
        if (status == QProcess::CrashExit && code == SIGXCPU)
            fail(QStringLiteral("显示用时过长"));
        else
            fail(QStringLiteral("文件已损坏或过于复杂，显示程序意外结束"));
    });
    m_process->start(program(), {}, QIODevice::ReadWrite | QIODevice::Unbuffered);
}

void RenderProcess::send(const QByteArray& body, int timeoutMs) {
    if (!m_process) start();
    m_timeouts.append(timeoutMs);
    if (m_timeouts.size() == 1) armTimer();
    m_process->write(render::frame(body));
}

void RenderProcess::armTimer() {
    if (m_timeouts.isEmpty())
        m_timer->stop();
    else
        m_timer->start(m_timeouts.constFirst());
}

void RenderProcess::readReplies() {
    if (!m_process) return;
    m_buffer += m_process->readAllStandardOutput();
    const QPointer<RenderProcess> self(this);
    QByteArray body;
    while (self && m_process && !m_timeouts.isEmpty()) {
        try {
            if (!render::takeFrame(m_buffer, body)) return;
        } catch (const common::Error& e) {
            fail(e.message());
            return;
        }
        m_timeouts.removeFirst();
        armTimer();
        emit replied(body);
    }
}

void RenderProcess::fail(const QString& reason) {
    const bool outstanding = isBusy();
    stop();
    if (outstanding) emit failed(reason);
}

void RenderProcess::stop() {
    m_timer->stop();
    m_timeouts.clear();
    m_buffer.clear();
    if (!m_process) return;
    QProcess* p = m_process;
    m_process = nullptr;
    p->disconnect(this);
    if (p->state() == QProcess::NotRunning) {
        p->deleteLater();
        return;
    }
    // Reaped when it has gone, without the GUI waiting for it.
    p->setParent(nullptr);
    connect(p, &QProcess::finished, p, &QObject::deleteLater);
    p->kill();
}

}  // namespace osvika::widgets
