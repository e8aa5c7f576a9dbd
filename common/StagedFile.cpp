/*
 * Writes a file so that its path shows either the old content or the whole new one. open() creates
 * an unnamed or hidden file in the target's own folder, writeData() fills it, and commit() flushes
 * it to disk and puts it under the target's name. discard(), which the destructor also runs, drops
 * what was not committed. m_fd is the open file, m_tempName its hidden name (empty for an unnamed
 * one) and m_errno a failure that makes commit() refuse. Each open() that accepts its mode first
 * clears leftovers, told from files in use by a lock or, on Windows, by the sharing mode.
 */
#include "common/StagedFile.h"

#include <QtGlobal>

#ifdef Q_OS_WIN
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>
#else
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace osvika::common {

namespace {

constexpr char kMarker[] = "~osvika.";
// When false, open() skips the unnamed file and takes a hidden named one, even where the file
// system has both.
std::atomic<bool> unnamedFiles{true};
constexpr int kRandomChars = 6;

// Our hidden temporary name: "." + name + marker + six letters or digits.
bool isStagedName(const char* name) {
    const size_t n = std::strlen(name);
    const size_t marker = sizeof(kMarker) - 1;
    // The shortest name has 16 characters: the dot, one of the file's name, 8 of the marker and 6
    // random ones, as in ".a~osvika.Ab3dE9".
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
    // The size less one leaves out the closing zero byte, and bounded() excludes its limit, so the
    // index runs from 0 to 61.
    for (int i = 0; i < kRandomChars; ++i)
        out += letters[QRandomGenerator::global()->bounded(int(sizeof(letters) - 1))];
    return out;
}

#ifndef Q_OS_WIN
QByteArray procPath(int fd) {
    return "/proc/self/fd/" + QByteArray::number(fd);
}

// Tells whether the path still leads to the open file, by device and inode. lstat() keeps a link
// put at that name from passing for the file it points to.
bool sameFile(int fd, const QByteArray& path) {
    struct stat a {};
    struct stat b {};
    return fstat(fd, &a) == 0 && lstat(path.constData(), &b) == 0 && a.st_dev == b.st_dev &&
           a.st_ino == b.st_ino;
}
#endif

}  // namespace

StagedFile::StagedFile(QString path) : m_path(std::move(path)) {}

StagedFile::~StagedFile() {
    discard();
}

// Returns false so that callers can record and return in one step. The code stays in m_errno until
// the next successful open().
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

// The device is write-only; open() refuses any mode with ReadOnly.
qint64 StagedFile::readData(char*, qint64) {
    return -1;
}

#ifdef Q_OS_WIN

// Windows: always a named hidden file, opened without delete sharing, so
// no one removes it while it is written; put in place by a rename that
// replaces the file and is written through to the disk.

namespace {

// Gives Windows errors the errno codes used elsewhere in the class, so that fileErrorText() serves
// both systems.
int errnoFor(DWORD error) {
    switch (error) {
        case ERROR_DISK_FULL:
        case ERROR_HANDLE_DISK_FULL:
            return ENOSPC;
        case ERROR_ACCESS_DENIED:
        case ERROR_SHARING_VIOLATION:
        case ERROR_LOCK_VIOLATION:
            return EACCES;
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
            return ENOENT;
        case ERROR_FILE_EXISTS:
        case ERROR_ALREADY_EXISTS:
            return EEXIST;
        default:
            return EIO;
    }
}

std::wstring wide(const QString& path) {
    return QDir::toNativeSeparators(path).toStdWString();
}

}  // namespace

QString fileErrorText(int code) {
    if (code == ENOSPC) return QStringLiteral("磁盘已满");
    return QString::fromLocal8Bit(std::strerror(code));
}

void removeStaleStagedFiles(const QString& folder) {
    WIN32_FIND_DATAW found{};
    const std::wstring pattern =
        wide(folder + QStringLiteral("/.*") + QLatin1String(kMarker) + u'*');
    HANDLE find = FindFirstFileW(pattern.c_str(), &found);
    if (find == INVALID_HANDLE_VALUE) return;
    do {
        const QString name = QString::fromWCharArray(found.cFileName);
        // The search pattern is looser than our names, as its last "*" takes any ending, so each
        // hit is checked again.
        if ((found.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) ||
            !isStagedName(QFile::encodeName(name).constData()))
            continue;
        // A writer holds its file open without delete sharing: this fails.
        DeleteFileW(wide(folder + u'/' + name).c_str());
    } while (FindNextFileW(find, &found));
    FindClose(find);
}

void StagedFile::discard() {
    if (m_fd >= 0) {
        ::_close(m_fd);
        m_fd = -1;
        // Deleted only after the close: our own handle was opened without delete sharing and would
        // block it.
        if (!m_tempName.isEmpty()) DeleteFileW(wide(QFile::decodeName(m_tempName)).c_str());
    }
    m_tempName.clear();
    if (isOpen()) QIODevice::close();
}

bool StagedFile::open(OpenMode mode) {
    if (isOpen() || (mode & ReadOnly) || !(mode & WriteOnly)) return fail(EINVAL);
    const QFileInfo info(m_path);
    const QString folder = info.absolutePath();
    m_keepMode = false;  // the folder's permissions apply to the new file
    removeStaleStagedFiles(folder);
    const QByteArray base =
        QFile::encodeName(folder) + "/." + QFile::encodeName(info.fileName()) + kMarker;
    for (int attempt = 0; m_fd < 0 && attempt < 100; ++attempt) {
        const QByteArray name = base + randomSuffix();
        const std::wstring path = wide(QFile::decodeName(name));
        // CREATE_NEW fails on a name that exists, so no other writer's file is opened; the loop
        // then tries another suffix.
        HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                               nullptr, CREATE_NEW, FILE_ATTRIBUTE_HIDDEN, nullptr);
        if (h == INVALID_HANDLE_VALUE) {
            const DWORD error = GetLastError();
            if (error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS) continue;
            return fail(errnoFor(error));
        }
        // From here the descriptor owns the handle and _close() releases both. Only when this
        // fails must the handle be closed by itself.
        const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(h), _O_WRONLY | _O_BINARY);
        if (fd < 0) {
            CloseHandle(h);
            DeleteFileW(path.c_str());
            return fail(EMFILE);
        }
        m_fd = fd;
        m_tempName = name;
    }
    if (m_fd < 0) return fail(EEXIST);
    m_errno = 0;
    return QIODevice::open(mode | Unbuffered);
}

QByteArray StagedFile::reopenPath() const {
    return m_tempName;
}

qint64 StagedFile::writeData(const char* data, qint64 size) {
    qint64 done = 0;
    while (done < size) {
        // _write() takes an unsigned count but returns an int, so a chunk is held to 1 GiB; 3 GiB
        // go out in three calls or more.
        const auto chunk = unsigned(std::min<qint64>(size - done, 1 << 30));
        const int n = ::_write(m_fd, data + done, chunk);
        if (n < 0) {
            fail(errno);
            return -1;
        }
        done += n;
    }
    return done;
}

bool StagedFile::commit() {
    if (m_fd < 0) return fail(EBADF);
    // After a failed write the content is incomplete and must not replace the target.
    if (m_errno != 0) return false;
    if (::_commit(m_fd) != 0) return fail(errno);
    ::_close(m_fd);
    m_fd = -1;
    const std::wstring from = wide(QFile::decodeName(m_tempName));
    // Takes off the hidden attribute, which the target would otherwise carry after the rename.
    SetFileAttributesW(from.c_str(), FILE_ATTRIBUTE_NORMAL);
    if (!MoveFileExW(from.c_str(), wide(m_path).c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        // Read before DeleteFileW, which may set another error.
        const DWORD error = GetLastError();
        DeleteFileW(from.c_str());
        m_tempName.clear();
        QIODevice::close();
        return fail(errnoFor(error));
    }
    m_tempName.clear();
    QIODevice::close();
    return true;
}

#else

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
        // O_NONBLOCK keeps a pipe of that name from stalling the open, and O_NOFOLLOW refuses a
        // link.
        const int fd = ::open(path.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) continue;
        // The name is compared after the lock is taken: a writer may have renamed its file between
        // our open and our lock, and the path could by then belong to another file.
        struct stat st {};
        // A writer holds its file locked until it is renamed or removed.
        if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == geteuid() &&
            flock(fd, LOCK_EX | LOCK_NB) == 0 && sameFile(fd, path))
            ::unlink(path.constData());
        ::close(fd);
    }
    closedir(d);
}

void StagedFile::discard() {
    if (m_fd >= 0) {
        // Removed while still locked, so no cleanup can take the file between the two calls. An
        // unnamed file vanishes with the close.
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
    // Keeps all permission bits for commit(). An old mode of 0755 gives a create mode of 0644
    // below, and 0444 also gives 0644; the umask may narrow it until commit() sets the old mode.
    m_mode = m_keepMode ? unsigned(existing.st_mode & 07777) : 0;
    removeStaleStagedFiles(folder);

    // 0666 less the umask, as any new file. One that replaces a file is never
    // more open to others than that file, and writable by its owner until
    // commit() gives it that file's mode (a library may open it again by
    // name). /proc gives the name to link it by.
    const auto createMode = mode_t(m_keepMode ? ((m_mode & 0666) | 0600) : 0666);
    // Without a usable /proc an unnamed file could neither be linked in commit() nor reopened by
    // name.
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
                // The name is taken, so another suffix is tried, up to 100 in all.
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
    // The /proc path holds only while m_fd is open, between open() and commit() or discard().
    return m_tempName.isEmpty() ? procPath(m_fd) : m_tempName;
}

qint64 StagedFile::writeData(const char* data, qint64 size) {
    qint64 done = 0;
    while (done < size) {
        // A write may take only part: of 100 bytes, 60 may go first and the loop then continues at
        // data + 60.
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
    // Set through the descriptor before the file gets its name, so the target never appears with
    // the temporary mode.
    if (m_keepMode && ::fchmod(m_fd, m_mode) != 0) return fail(errno);
    // The data must be on disk before the name changes, or a crash could leave the target's name
    // on an incomplete file.
    if (::fsync(m_fd) != 0) return fail(errno);
    const QByteArray target = QFile::encodeName(m_path);
    if (m_tempName.isEmpty()) {
        // An unnamed file gets a name only when whole; over an existing
        // file it goes by a hidden name first, renamed over it at once.
        const QByteArray proc = procPath(m_fd);
        // linkat() never replaces a file, so EEXIST leads to the rename below. The /proc entry is
        // a link, and AT_SYMLINK_FOLLOW makes the new name lead to the open file instead.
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
                // An empty name after the loop means that every attempt met a taken name.
                name.clear();
            }
            if (name.isEmpty()) return fail(EEXIST);
            if (::rename(name.constData(), target.constData()) != 0) {
                // Saved because unlink() may change errno. This hidden name is not in m_tempName,
                // so discard() would not remove it.
                const int code = errno;
                ::unlink(name.constData());
                return fail(code);
            }
        }
    } else if (::rename(m_tempName.constData(), target.constData()) != 0) {
        // m_fd and m_tempName stay set, so discard() still removes the hidden file.
        return fail(errno);
    }
    m_tempName.clear();
    ::close(m_fd);
    // With no descriptor left, the destructor's discard() has nothing to remove.
    m_fd = -1;
    QIODevice::close();
    return true;
}

#endif

}  // namespace osvika::common
