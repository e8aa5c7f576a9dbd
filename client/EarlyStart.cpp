#include "client/EarlyStart.h"

#include <QFile>
#include <QFileInfo>
#include <QThread>
#include <clocale>

#include "common/Error.h"
#include "common/Formats.h"
#include "common/Platform.h"
#include "common/ProgramFolder.h"
#include "common/SettingsPlace.h"
#include "common/UseIni.h"
#include "db/Connection.h"
#include "records/StartupQueries.h"

namespace osvika::client {

std::unique_ptr<EarlyStart> EarlyStart::begin() {
    // Before any thread: the default locale is not set safely later.
    common::applyProcessFormats();
#ifdef Q_OS_LINUX
    // The C locale the QApplication sets, set now, so that the thread runs
    // under the one the steps run under without it.
    std::setlocale(LC_ALL, "");
    // What QCoreApplication::applicationDirPath() reads, before there is one.
    const QFileInfo exe(QFile::symLinkTarget(QStringLiteral("/proc/self/exe")));
    if (exe.fileName().isEmpty()) return nullptr;
    // A package install reads its settings from the user's and the site's
    // folders, which only the window's own start knows how to find.
    if (QFileInfo::exists(exe.absolutePath() + u'/' +
                          QLatin1String(common::kPackageMarkerFileName)))
        return nullptr;
    return std::make_unique<EarlyStart>(exe.absolutePath());
#else
    return nullptr;
#endif
}

EarlyStart::EarlyStart(QString programDir, db::DatabaseNames names) : m_dir(std::move(programDir)) {
    QThread* const home = QThread::currentThread();
    m_thread = std::thread([this, home, names = std::move(names)]() mutable {
        // Made on the thread that uses it, then handed to the one that takes it.
        try {
            m_data = std::make_unique<db::MainData>(std::move(names));
        } catch (...) {
            // The window makes its own and connects as without this start.
            return;
        }
        run();
        m_data->moveToThread(home);
    });
}

EarlyStart::~EarlyStart() {
    if (m_thread.joinable()) m_thread.join();
}

void EarlyStart::run() {
    // Whoever else may change the folder's files would choose the server
    // and the credentials: the window's own start refuses such a folder.
    if (!common::programFolderIsSafe(m_dir)) return;
    m_ran = true;
    try {
        db::MainData& data = *m_data;
        const common::UseIni ini(m_dir + QStringLiteral("/use.ini"));
        const std::optional<quint16> port = db::parsePort(ini.serverPort());
        if (!port) throw common::Error(QStringLiteral("port is not a number"));
        data.connectAll(ini.serverAddress(QStringLiteral("localhost")), *port,
                        m_dir + u'/' + QLatin1String(common::kDbOptionFileName),
                        db::serverAddresses(ini.furtherServers()));
        data.state().unitName = records::readUnitName(data);
        m_version = records::readAnnouncedVersion(data);
        if (m_version <= OSVIKA_CLIENT_VERSION) {
            records::openActiveStaff(data);
            m_staffOpen = true;
        }
    } catch (...) {
        m_failure = std::current_exception();
    }
}

std::unique_ptr<db::MainData> EarlyStart::takeData() {
    if (m_thread.joinable()) m_thread.join();
    return std::move(m_data);
}

void EarlyStart::rethrowFailure() const {
    if (m_failure) std::rethrow_exception(m_failure);
}

}  // namespace osvika::client
