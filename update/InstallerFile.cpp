/*
 * Writes the installer into a new private folder, reads it back and lets the caller's check decide
 * on those bytes. A failure on the way removes the folder and throws, so an object that exists
 * stands for a file that passed. The folder lives as long as the object, which must therefore
 * outlast the installer's run.
 */
#include "update/InstallerFile.h"

#include <QDir>
#include <QFile>

#include "common/Error.h"

#ifdef Q_OS_WIN
#include <QCoreApplication>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#endif

namespace osvika::update {

namespace {
constexpr qsizetype kBlock = 1024 * 1024;

// Reads errno, so it must be called directly after the failed call.
common::Error systemError(const char* what) {
    return common::Error(QStringLiteral("%1: %2").arg(
        QLatin1String(what), QString::fromLocal8Bit(std::strerror(errno))));
}

#ifndef Q_OS_WIN
// Closes the descriptor on every way out.
struct Descriptor {
    int fd = -1;
    ~Descriptor() {
        if (fd >= 0) ::close(fd);
    }
};

void writeAll(int fd, const QByteArray& bytes) {
    for (qsizetype at = 0; at < bytes.size();) {
        const qsizetype n = std::min(kBlock, bytes.size() - at);
        const ssize_t w = ::write(fd, bytes.constData() + at, size_t(n));
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) throw systemError("write up.exe");
        // A write may take fewer bytes than asked, so the position moves by what was really
        // written.
        at += w;
    }
}

QByteArray readBack(int fd) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) throw systemError("stat up.exe");
    // The buffer starts uninitialized; the loop fills it completely or throws.
    QByteArray bytes(qsizetype(st.st_size), Qt::Uninitialized);
    for (qsizetype at = 0; at < bytes.size();) {
        const qsizetype n = std::min(kBlock, bytes.size() - at);
        // Reads at an explicit offset, since writing left the descriptor's own position at the
        // end.
        const ssize_t r = ::pread(fd, bytes.data() + at, size_t(n), off_t(at));
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) throw systemError("read up.exe back");
        at += r;
    }
    return bytes;
}
#endif
}  // namespace

QString InstallerFile::path() const {
    return m_folder + QStringLiteral("/up.exe");
}

#ifndef Q_OS_WIN
InstallerFile::InstallerFile(const QString& parent, const QByteArray& bytes, const Check& check) {
    QByteArray pattern = QFile::encodeName(parent + QStringLiteral("/.osvika-up.XXXXXX"));
    // Replaces the X's in place, so pattern then holds the real folder name.
    if (!::mkdtemp(pattern.data())) throw systemError("private folder for up.exe");
    m_folder = QFile::decodeName(pattern);
    try {
        // Closed on leaving the try block: Linux refuses to run a file that is still open for
        // writing.
        Descriptor file;
        const QByteArray name = QFile::encodeName(path());
        file.fd =
            ::open(name.constData(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, S_IRWXU);
        if (file.fd < 0) throw systemError("create up.exe");
        writeAll(file.fd, bytes);
        if (!check(readBack(file.fd)))
            throw common::Error(QStringLiteral("up.exe as written is not the checked file"));
        // The umask may have removed bits at creation: 0177 would leave 0600, which cannot be run.
        if (::fchmod(file.fd, S_IRWXU) != 0) throw systemError("chmod up.exe");
    } catch (...) {
        // The destructor does not run when a constructor throws, so the folder is removed here.
        QDir(m_folder).removeRecursively();
        throw;
    }
}
#else
// Windows: a folder of our own under the user's profile carries the user's
// own access list.
InstallerFile::InstallerFile(const QString& parent, const QByteArray& bytes, const Check& check) {
    m_folder = parent + QStringLiteral("/.osvika-up.") +
               QString::number(QCoreApplication::applicationPid());
    // mkdir fails on an existing folder, so one left by an earlier process with the same number is
    // not reused.
    if (!QDir().mkdir(m_folder)) throw common::Error(QStringLiteral("private folder for up.exe"));
    QFile f(path());
    if (!f.open(QIODevice::ReadWrite | QIODevice::NewOnly) || f.write(bytes) != bytes.size() ||
        !f.seek(0) || !check(f.readAll())) {
        // Windows does not delete an open file, so it is closed first.
        f.close();
        QDir(m_folder).removeRecursively();
        throw common::Error(QStringLiteral("up.exe cannot be written"));
    }
}
#endif

InstallerFile::~InstallerFile() {
    if (!m_folder.isEmpty()) QDir(m_folder).removeRecursively();
}

}  // namespace osvika::update
