#include "common/StagedFile.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace osvika::common {

namespace {

constexpr char kMarker[] = "~osvika.";
std::atomic<bool> unnamedFiles{true};
constexpr int kRandomChars = 6;

// Our hidden temporary name: "." + name + marker + six letters or digits.
bool isStagedName(const char* name) {
    const size_t n = std::strlen(name);
    const size_t marker = sizeof(kMarker) - 1;
    if (name[0] != '.' || n < 2 + marker + kRandomChars) return false;
    if (std::memcmp(name + n - kRandomChars - marker, kMarker, marker) != 0) return false;
    for (size_t i = n - kRandomChars; i < n; ++i) {
        const char c = name[i];
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')))
            return false;
    }
    return true;
}

QByteArray randomSuffix() {
    static const char letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    QByteArray out;
    for (int i = 0; i < kRandomChars; ++i)
        out += letters[QRandomGenerator::global()->bounded(int(sizeof(letters) - 1))];
    return out;
}

QByteArray procPath(int fd) {
    return "/proc/self/fd/" + QByteArray::number(fd);
}

bool sameFile(int fd, const QByteArray& path) {
    struct stat a {};
    struct stat b {};
    return fstat(fd, &a) == 0 && lstat(path.constData(), &b) == 0 && a.st_dev == b.st_dev &&
           a.st_ino == b.st_ino;
}

}  // namespace

QString fileErrorText(int code) {
    if (code == ENOSPC || code == EDQUOT) return QStringLiteral("磁盘已满");
    return QString::fromLocal8Bit(std::strerror(code));
}

void removeStaleStagedFiles(const QString& folder) {
    const QByteArray dir = QFile::encodeName(folder);
    DIR* d = opendir(dir.constData());
    if (!d) return;
    while (const dirent* e = readdir(d)) {
        if (!isStagedName(e->d_name)) continue;
        const QByteArray path = dir + '/' + e->d_name;
        const int fd = ::open(path.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) continue;
        struct stat st {};
        // A writer holds its file locked until it is renamed or removed.
        if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == geteuid() &&
            flock(fd, LOCK_EX | LOCK_NB) == 0 && sameFile(fd, path))
            ::unlink(path.constData());
        ::close(fd);
    }
    closedir(d);
}

StagedFile::StagedFile(QString path) : m_path(std::move(path)) {}

StagedFile::~StagedFile() {
    discard();
}

bool StagedFile::fail(int code) {
    m_errno = code;
    setErrorString(fileErrorText(code));
    return false;
}

void StagedFile::setFailure(int code) {
    fail(code);
}

void StagedFile::setUnnamedFilesForTesting(bool on) {
    unnamedFiles = on;
}

void StagedFile::discard() {
    if (m_fd >= 0) {
        if (!m_tempName.isEmpty()) ::unlink(m_tempName.constData());
        ::close(m_fd);
        m_fd = -1;
    }
    m_tempName.clear();
    if (isOpen()) QIODevice::close();
}

bool StagedFile::open(OpenMode mode) {
    if (isOpen() || (mode & ReadOnly) || !(mode & WriteOnly)) return fail(EINVAL);
    const QFileInfo info(m_path);
    const QString folder = info.absolutePath();
    const QByteArray dir = QFile::encodeName(folder);
    struct stat existing {};
    m_keepMode =
        ::stat(QFile::encodeName(m_path).constData(), &existing) == 0 && S_ISREG(existing.st_mode);
    m_mode = m_keepMode ? unsigned(existing.st_mode & 07777) : 0;
    removeStaleStagedFiles(folder);

    // 0666 less the umask, as any new file. One that replaces a file is never
    // more open to others than that file, and writable by its owner until
    // commit() gives it that file's mode (a library may open it again by
    // name). /proc gives the name to link it by.
    const auto createMode = mode_t(m_keepMode ? ((m_mode & 0666) | 0600) : 0666);
    if (unnamedFiles && ::access("/proc/self/fd", X_OK) == 0) {
        m_fd = ::open(dir.constData(), O_TMPFILE | O_WRONLY | O_CLOEXEC, createMode);
        // Not every file system has unnamed files; those take a named one.
        if (m_fd < 0 && errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL)
            return fail(errno);
        // Locked for the moment it is linked under a hidden name in commit().
        if (m_fd >= 0) flock(m_fd, LOCK_EX);
    }
    if (m_fd < 0) {
        const QByteArray base = dir + "/." + QFile::encodeName(info.fileName()) + kMarker;
        for (int attempt = 0; m_fd < 0 && attempt < 100; ++attempt) {
            const QByteArray name = base + randomSuffix();
            const int fd = ::open(name.constData(),
                                  O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, createMode);
            if (fd < 0) {
                if (errno == EEXIST) continue;
                return fail(errno);
            }
            // Locked before anyone may take it for a leftover; one that was
            // removed in between is left for a new name.
            if (flock(fd, LOCK_EX) == 0 && sameFile(fd, name)) {
                m_fd = fd;
                m_tempName = name;
            } else {
                ::close(fd);
            }
        }
        if (m_fd < 0) return fail(EEXIST);
    }
    m_errno = 0;
    return QIODevice::open(mode | Unbuffered);
}

QByteArray StagedFile::reopenPath() const {
    return m_tempName.isEmpty() ? procPath(m_fd) : m_tempName;
}

qint64 StagedFile::readData(char*, qint64) {
    return -1;
}

qint64 StagedFile::writeData(const char* data, qint64 size) {
    qint64 done = 0;
    while (done < size) {
        const ssize_t n = ::write(m_fd, data + done, size_t(size - done));
        if (n < 0) {
            if (errno == EINTR) continue;
            fail(errno);
            return -1;
        }
        done += n;
    }
    return done;
}

bool StagedFile::commit() {
    if (m_fd < 0) return fail(EBADF);
    if (m_errno != 0) return false;
    if (m_keepMode && ::fchmod(m_fd, m_mode) != 0) return fail(errno);
    if (::fsync(m_fd) != 0) return fail(errno);
    const QByteArray target = QFile::encodeName(m_path);
    if (m_tempName.isEmpty()) {
        // An unnamed file gets a name only when whole; over an existing
        // file it goes by a hidden name first, renamed over it at once.
        const QByteArray proc = procPath(m_fd);
        if (::linkat(AT_FDCWD, proc.constData(), AT_FDCWD, target.constData(), AT_SYMLINK_FOLLOW) !=
            0) {
            if (errno != EEXIST) return fail(errno);
            const QFileInfo info(m_path);
            const QByteArray base = QFile::encodeName(info.absolutePath()) + "/." +
                                    QFile::encodeName(info.fileName()) + kMarker;
            QByteArray name;
            for (int attempt = 0; attempt < 100; ++attempt) {
                name = base + randomSuffix();
                if (::linkat(AT_FDCWD, proc.constData(), AT_FDCWD, name.constData(),
                             AT_SYMLINK_FOLLOW) == 0)
                    break;
                if (errno != EEXIST) return fail(errno);
                name.clear();
            }
            if (name.isEmpty()) return fail(EEXIST);
            if (::rename(name.constData(), target.constData()) != 0) {
                const int code = errno;
                ::unlink(name.constData());
                return fail(code);
            }
        }
    } else if (::rename(m_tempName.constData(), target.constData()) != 0) {
        return fail(errno);
    }
    m_tempName.clear();
    ::close(m_fd);
    m_fd = -1;
    QIODevice::close();
    return true;
}

}  // namespace osvika::common
