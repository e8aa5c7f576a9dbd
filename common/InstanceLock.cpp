#include "common/InstanceLock.h"

#include <QDir>
#include <QFile>

#ifdef Q_OS_WIN
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#endif

namespace osvika::common {

#ifdef Q_OS_WIN

QString InstanceLock::lockDir() {
    return QDir::tempPath();
}

// Local\: the mutex of this user's logon session, as the lock file of a
// user's runtime folder is.
InstanceLock::InstanceLock(const QString& name) : m_path(QStringLiteral("Local\\") + name) {}

InstanceLock::~InstanceLock() {
    unlock();
}

bool InstanceLock::isLocked() const {
    return m_mutex != nullptr;
}

bool InstanceLock::fail(const QString& what) {
    m_state = State::Failed;
    m_error = what;
    return false;
}

bool InstanceLock::tryLock() {
    if (m_mutex) return true;
    m_error.clear();
    HANDLE mutex = CreateMutexW(nullptr, FALSE, reinterpret_cast<LPCWSTR>(m_path.utf16()));
    if (!mutex) return fail(m_path + QStringLiteral("：") + qt_error_string(int(GetLastError())));
    // Owned at once unless a running copy owns it; one whose owner ended
    // without giving it up (a crash, a kill) is ours as well.
    const DWORD waited = WaitForSingleObject(mutex, 0);
    if (waited == WAIT_OBJECT_0 || waited == WAIT_ABANDONED) {
        m_mutex = mutex;
        m_state = State::Locked;
        return true;
    }
    const DWORD code = GetLastError();
    CloseHandle(mutex);
    if (waited == WAIT_TIMEOUT) {
        m_state = State::HeldElsewhere;
        return false;
    }
    return fail(m_path + QStringLiteral("：") + qt_error_string(int(code)));
}

void InstanceLock::unlock() {
    if (!m_mutex) return;
    ReleaseMutex(static_cast<HANDLE>(m_mutex));
    CloseHandle(static_cast<HANDLE>(m_mutex));
    m_mutex = nullptr;
    m_state = State::Unlocked;
}

#else

namespace {

bool usesRuntimeDir() {
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    return !runtime.isEmpty() && QFileInfo(runtime).isDir();
}

QString systemError(int code) {
    return QString::fromLocal8Bit(std::strerror(code));
}

// The shared temporary folder lets anyone create our folder's name first,
// as a link or a folder others may write to, and plant a lock file of their
// own in it. Only a real folder of ours that no one else can enter is used.
QString checkFallbackDir(const QByteArray& dir) {
    if (::mkdir(dir.constData(), 0700) != 0 && errno != EEXIST) return systemError(errno);
    struct stat st {};
    if (::lstat(dir.constData(), &st) != 0) return systemError(errno);
    if (!S_ISDIR(st.st_mode)) return QStringLiteral("不是文件夹");
    if (st.st_uid != ::getuid()) return QStringLiteral("属于其他用户");
    if ((st.st_mode & 077) != 0) return QStringLiteral("其他用户可以访问");
    return {};
}

}  // namespace

QString InstanceLock::lockDir() {
    if (usesRuntimeDir()) return qEnvironmentVariable("XDG_RUNTIME_DIR");
    return QDir::tempPath() + QStringLiteral("/osvika-%1").arg(::getuid());
}

InstanceLock::InstanceLock(const QString& name)
    : m_path(lockDir() + u'/' + name + QStringLiteral(".lock")) {}

InstanceLock::~InstanceLock() {
    unlock();
}

bool InstanceLock::isLocked() const {
    return m_fd >= 0;
}

bool InstanceLock::fail(const QString& what) {
    m_state = State::Failed;
    m_error = what;
    return false;
}

bool InstanceLock::tryLock() {
    if (m_fd >= 0) return true;
    m_error.clear();
    const QString dir = QFileInfo(m_path).path();
    if (!usesRuntimeDir()) {
        const QString problem = checkFallbackDir(QFile::encodeName(dir));
        if (!problem.isEmpty()) return fail(dir + QStringLiteral("：") + problem);
    }
    const QByteArray path = QFile::encodeName(m_path);
    const int fd =
        ::open(path.constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600);
    if (fd < 0) return fail(m_path + QStringLiteral("：") + systemError(errno));
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::getuid()) {
        ::close(fd);
        return fail(m_path + QStringLiteral("：不是本用户的普通文件"));
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int code = errno;
        ::close(fd);
        if (code == EWOULDBLOCK) {
            m_state = State::HeldElsewhere;
            return false;
        }
        return fail(m_path + QStringLiteral("：") + systemError(code));
    }
    m_fd = fd;
    m_state = State::Locked;
    return true;
}

void InstanceLock::unlock() {
    if (m_fd < 0) return;
    ::close(m_fd);  // closing the descriptor drops the lock
    m_fd = -1;
    m_state = State::Unlocked;
}

#endif

}  // namespace osvika::common
