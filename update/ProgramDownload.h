#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

namespace osvika::db {
class Connection;
}

namespace osvika::update {

class InstallerFile;

// The upgrade without its window: the program file and its signature read
// from a column of table sj, checked as signed with the trusted key as a
// version newer than the programs in place, and written as up.exe into a
// private folder (InstallerFile) from which it is run. Each step throws
// (common::Error, db::DbError) on a failure; what the user is told is the
// window's.
class ProgramDownload {
public:
    // folder: where the programs are; installedVersion: theirs.
    ProgramDownload(QString folder, int installedVersion);
    ~ProgramDownload();
    ProgramDownload(const ProgramDownload&) = delete;
    ProgramDownload& operator=(const ProgramDownload&) = delete;

    // Connects to `database` on the server use.ini in the folder names
    // (defaultHost when it names none), with the credentials of the option
    // file there. Throws common::SettingsError naming a refused option,
    // common::Error for a port or a database name that cannot be one, and
    // db::DbError when the server refuses or cannot be reached.
    std::unique_ptr<db::Connection> connect(const QString& database,
                                            const QString& defaultHost) const;
    // Reads `column` and its signature from `database`.sj, then removes an
    // up.exe beside the programs (from an earlier release: it is never run).
    void fetch(db::Connection& conn, const QString& database, const QString& column);
    // Checks what fetch() read against `key` (none: no key is trusted) and
    // writes it; up.exe exists only once what reads back from it verifies.
    std::unique_ptr<InstallerFile> write(const std::optional<QByteArray>& key) const;

    QString upPath() const;  // an up.exe beside the programs

    // Letters, digits and underscores: the only names used as identifiers.
    static bool isPlainName(const QString& name);
    // The Ed25519 public key that program files must be signed with: the
    // key built in when there is one, else update.pub in `folder`.
    static std::optional<QByteArray> trustedPublicKey(QByteArrayView builtInHex,
                                                      const QString& folder);
    // Runs a program file from its own folder, telling it where the programs
    // are, and calls done(true) once it has ended successfully; the caller
    // goes on handling events meanwhile.
    static void runInstaller(const QString& path, const QString& programFolder,
                             const std::function<void(bool ok)>& done);

private:
    QString m_folder;
    int m_installedVersion;
    QByteArray m_file;
    QByteArray m_signature;
};

}  // namespace osvika::update
