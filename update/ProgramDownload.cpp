#include "update/ProgramDownload.h"

#include <QFile>
#include <QFileInfo>
#include <QObject>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>

#include "common/Error.h"
#include "common/Platform.h"
#include "common/UseIni.h"
#include "db/Connection.h"
#include "db/Query.h"
#include "db/Statement.h"
#include "update/InstallerFile.h"
#include "update/ProgramFile.h"

namespace osvika::update {

ProgramDownload::ProgramDownload(QString folder, int installedVersion)
    : m_folder(std::move(folder)), m_installedVersion(installedVersion) {}

ProgramDownload::~ProgramDownload() = default;

QString ProgramDownload::upPath() const {
    return m_folder + QStringLiteral("/up.exe");
}

bool ProgramDownload::isPlainName(const QString& name) {
    static const QRegularExpression plain(QStringLiteral("^[A-Za-z0-9_]+$"));
    return plain.match(name).hasMatch();
}

// A key built into the program cannot be swapped by whoever can write the
// program folder; update.pub serves builds made without one.
std::optional<QByteArray> ProgramDownload::trustedPublicKey(QByteArrayView builtInHex,
                                                            const QString& folder) {
    if (!builtInHex.isEmpty()) return publicKeyFromHex(builtInHex);
    QFile f(folder + QStringLiteral("/update.pub"));
    if (!f.open(QIODevice::ReadOnly)) return std::nullopt;
    return publicKeyFromHex(f.read(4096));
}

std::unique_ptr<db::Connection> ProgramDownload::connect(const QString& database,
                                                         const QString& defaultHost) const {
    const common::UseIni ini(m_folder + QStringLiteral("/use.ini"));
    const std::optional<quint16> port = db::parsePort(ini.serverPort());
    if (!port) throw common::Error(QStringLiteral("use.ini gives no valid port"));
    // A database name is used as an identifier only; any other form cannot name one.
    if (!isPlainName(database)) throw common::Error(QStringLiteral("not a plain database name"));
    db::ConnectionSettings s;
    s.host = ini.serverAddress(defaultHost);
    s.port = *port;
    s.database = database;
    s.optionFile = m_folder + u'/' + QLatin1String(common::kDbOptionFileName);
    auto conn = std::make_unique<db::Connection>(s);
    conn->open();
    return conn;
}

void ProgramDownload::fetch(db::Connection& conn, const QString& database, const QString& column) {
    m_file.clear();
    m_signature.clear();
    if (!isPlainName(column)) throw common::Error(QStringLiteral("not a plain column name"));
    if (!isPlainName(database)) throw common::Error(QStringLiteral("not a plain database name"));
    db::Statement st(conn, QStringLiteral("select %1, %2 from %3.`sj`")
                               .arg(db::quoteIdentifier(column),
                                    db::quoteIdentifier(column + QStringLiteral("_sig")),
                                    db::quoteIdentifier(database)));
    st.execute({});
    if (!st.fetch()) throw common::Error(QStringLiteral("table sj has no row"));
    const QByteArray file = st.bytes(0).toByteArray();
    const QByteArray signature = st.bytes(1).toByteArray();
    while (st.fetch()) {
    }
    if (!QFile::remove(upPath()) &&
        (QFileInfo::exists(upPath()) || QFileInfo(upPath()).isSymLink()))
        throw common::Error(QStringLiteral("up.exe beside the programs cannot be removed"));
    m_file = file;
    m_signature = signature;
}

std::unique_ptr<InstallerFile> ProgramDownload::write(const std::optional<QByteArray>& key) const {
    if (!key) throw common::Error(QStringLiteral("no trusted public key"));
    const std::optional<quint32> version =
        m_file.isEmpty() ? std::nullopt : verifiedVersion(m_file, m_signature, *key);
    if (!version)
        throw common::Error(QStringLiteral("the program file is not signed with the trusted key"));
    // A signed file stays valid for ever: an older one put back into sj must
    // not take the programs back to a version with its old faults.
    if (*version <= quint32(m_installedVersion))
        throw common::Error(QStringLiteral("the program file is version %1, not newer than %2")
                                .arg(*version)
                                .arg(m_installedVersion));
    // What runs is what was checked: the bytes as they read back from the file.
    return std::make_unique<InstallerFile>(m_folder, m_file, [&](const QByteArray& written) {
        return verifiedVersion(written, m_signature, *key) == version;
    });
}

void ProgramDownload::runInstaller(const QString& path, const QString& programFolder,
                                   const std::function<void(bool ok)>& done) {
    auto* process = new QProcess;
    process->setProgram(path);
    // up.exe lies in a private folder: the installer is told where the
    // programs are, and is started there.
    process->setWorkingDirectory(programFolder);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("OSVIKA_PROGRAM_DIR"), programFolder);
    process->setProcessEnvironment(env);
    process->setProcessChannelMode(QProcess::ForwardedChannels);
    // A program that starts ends in finished(); one that cannot start only in the error.
    QObject::connect(process, &QProcess::finished, process,
                     [process, done](int code, QProcess::ExitStatus status) {
                         process->deleteLater();
                         done(status == QProcess::NormalExit && code == 0);
                     });
    QObject::connect(process, &QProcess::errorOccurred, process,
                     [process, done](QProcess::ProcessError error) {
                         if (error != QProcess::FailedToStart) return;
                         process->deleteLater();
                         done(false);
                     });
    process->start();
}

}  // namespace osvika::update
