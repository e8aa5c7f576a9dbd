#pragma once

#include <QByteArray>
#include <QString>
#include <functional>

namespace osvika::update {

// up.exe where no one else can reach it between its check and its start: a
// fresh folder of its own (mode 0700) inside `parent`, the file created
// there anew without following a link, and the bytes that are checked read
// back through the very descriptor they were written through. The file is
// then run from that folder, which only this user (or root) can change.
// The folder goes when the object does.
class InstallerFile {
public:
    using Check = std::function<bool(const QByteArray& writtenBytes)>;

    // Throws common::Error when the folder or the file cannot be made, or
    // when check refuses what reads back from the file.
    InstallerFile(const QString& parent, const QByteArray& bytes, const Check& check);
    ~InstallerFile();
    InstallerFile(const InstallerFile&) = delete;
    InstallerFile& operator=(const InstallerFile&) = delete;

    const QString& folder() const { return m_folder; }
    QString path() const;  // folder()/up.exe

private:
    QString m_folder;
};

}  // namespace osvika::update
