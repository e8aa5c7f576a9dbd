#include "widgets/render/RenderProcess.h"

#include <QtGlobal>

#ifdef Q_OS_WIN
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>
#endif

#include <QCoreApplication>
#include <QDir>
#include <QPointer>
#include <QProcess>
#include <QTimer>
#include <csignal>
#include <utility>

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

#ifdef Q_OS_WIN
// The CPU seconds the renderer's job may use from each request on; every
// request sent sets the budget anew, as the renderer itself does on Linux.
constexpr LONGLONG kCpuSecondsPerRequest = 20;
#else
// The CPU seconds a renderer starts with; it gives each request its own
// budget on top (osvika-render's main.cpp).
constexpr rlim_t kStartCpuSeconds = 20;
// The largest pipe an unprivileged process gets by default.
constexpr int kPipeBytes = 1024 * 1024;
#endif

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

#ifdef Q_OS_WIN
// The job's limits: the renderer's memory, the CPU time from now on (a new
// job time limit restarts the count), no error dialog of the system for a
// crash, and the renderer ends with the job's handle.
void RenderProcess::budgetCpu() {
    if (!m_job) return;
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION info{};
    info.BasicLimitInformation.LimitFlags =
        JOB_OBJECT_LIMIT_PROCESS_MEMORY | JOB_OBJECT_LIMIT_JOB_TIME |
        JOB_OBJECT_LIMIT_DIE_ON_UNHANDLED_EXCEPTION | JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    info.BasicLimitInformation.PerJobUserTimeLimit.QuadPart =
        kCpuSecondsPerRequest * 10'000'000;  // in 100 ns
    info.ProcessMemoryLimit = SIZE_T(m_memoryLimit);
    SetInformationJobObject(static_cast<HANDLE>(m_job), JobObjectExtendedLimitInformation, &info,
                            sizeof info);
}

void RenderProcess::start() {
    m_buffer.clear();
    m_process = new QProcess(this);
    m_process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    connect(m_process, &QProcess::readyReadStandardOutput, this, &RenderProcess::readReplies);
    connect(m_process, &QProcess::errorOccurred, this, [this](QProcess::ProcessError e) {
        if (e == QProcess::FailedToStart)
            fail(QStringLiteral("显示程序 %1 无法启动").arg(QDir::toNativeSeparators(program())));
    });
    connect(m_process, &QProcess::finished, this, [this](int code, QProcess::ExitStatus) {
        if (!isBusy()) {
            stop();
            return;
        }
        // The job's time limit ends its processes with this code.
        if (DWORD(code) == ERROR_NOT_ENOUGH_QUOTA)
            fail(QStringLiteral("显示用时过长"));
        else
            fail(QStringLiteral("文件已损坏或过于复杂，显示程序意外结束"));
    });
    m_process->start(program(), {}, QIODevice::ReadWrite | QIODevice::Unbuffered);
    if (!m_process || m_process->state() == QProcess::NotRunning) return;
    // The renderer reads no file before its first request, which is sent
    // only after it is in the job: every decode runs under the limits. One
    // that cannot be held there is not used.
    m_job = CreateJobObjectW(nullptr, nullptr);
    HANDLE process =
        OpenProcess(PROCESS_SET_QUOTA | PROCESS_TERMINATE, FALSE, DWORD(m_process->processId()));
    const bool held =
        m_job && process && AssignProcessToJobObject(static_cast<HANDLE>(m_job), process);
    if (process) CloseHandle(process);
    if (!held) {
        fail(QStringLiteral("显示程序 %1 无法受限运行").arg(QDir::toNativeSeparators(program())));
        return;
    }
    budgetCpu();
}
#else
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
#endif

void RenderProcess::send(const QByteArray& body, int timeoutMs) {
    if (!m_process) start();
#ifdef Q_OS_WIN
    budgetCpu();
#endif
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
#ifdef Q_OS_WIN
    // Closing the job's last handle ends the renderer (KILL_ON_JOB_CLOSE).
    if (m_job) CloseHandle(static_cast<HANDLE>(std::exchange(m_job, nullptr)));
#endif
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
