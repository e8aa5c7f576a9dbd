#pragma once

#include <QByteArray>
#include <QIODevice>
#include <QString>

namespace osvika::common {

// A file written beside its final place and put there, whole, only by
// commit(): an unnamed temporary file (O_TMPFILE) where the file system
// has them, otherwise a hidden ".<name>~osvika.XXXXXX" held under a lock
// while it is written. A writer that is killed leaves nothing behind on the
// first kind; the second kind is removed by the next StagedFile opened in
// that folder (once no writer holds it). A new file is created with the
// user's umask; a file it replaces keeps its mode. Without commit() the
// temporary file goes and an existing file stays as it was.
class StagedFile : public QIODevice {
public:
    explicit StagedFile(QString path);
    ~StagedFile() override;
    StagedFile(const StagedFile&) = delete;
    StagedFile& operator=(const StagedFile&) = delete;

    // WriteOnly only. Fails (false, errorString()) when the folder cannot
    // take the file.
    bool open(OpenMode mode) override;
    bool isSequential() const override { return true; }
    // The descriptor written through, and a name that opens the same file
    // again for libraries that want a file name.
    int handle() const { return m_fd; }
    QByteArray reopenPath() const;
    // Flushes to the disk and puts the file in place.
    bool commit();
    // The errno of the last failure (0 when none).
    int errorCode() const { return m_errno; }
    // Records a failure met by a library writing through handle().
    void setFailure(int code);
    // Off: always the named temporary file, as on a file system without
    // unnamed ones.
    static void setUnnamedFilesForTesting(bool on);

protected:
    qint64 readData(char* data, qint64 maxSize) override;
    qint64 writeData(const char* data, qint64 size) override;

private:
    bool fail(int code);
    void discard();

    QString m_path;
    QByteArray m_tempName;  // the named temporary file; empty for an unnamed one
    int m_fd = -1;
    int m_errno = 0;
    bool m_keepMode = false;
    unsigned m_mode = 0;
};

// The text of a failed file operation: "磁盘已满" for a full disk or
// quota, otherwise the system's text for `code`.
QString fileErrorText(int code);

// Removes the hidden temporary files that killed StagedFile writers left in
// `folder`: the user's own, regular and held by no writer.
void removeStaleStagedFiles(const QString& folder);

}  // namespace osvika::common
