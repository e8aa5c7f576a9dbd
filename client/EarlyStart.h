#pragma once

#include <QString>
#include <exception>
#include <memory>
#include <thread>

#include "db/MainData.h"

namespace osvika::client {

// The connections and the statements before the login dialog (unit name,
// announced version, staff list), run on a thread of their own while Qt
// starts its platform, fonts and style: they wait on the server, Qt's start
// does not. Begun before the QApplication, taken by the main window.
class EarlyStart {
public:
    // Begins for the program's folder as the executable's path gives it;
    // null where that is not known before the QApplication.
    static std::unique_ptr<EarlyStart> begin();
    explicit EarlyStart(QString programDir, db::DatabaseNames names = {});
    ~EarlyStart();  // waits for the thread
    EarlyStart(const EarlyStart&) = delete;
    EarlyStart& operator=(const EarlyStart&) = delete;

    const QString& programDir() const { return m_dir; }
    // Waits for the thread; the data with whatever connections it made,
    // living in the calling thread from then on.
    std::unique_ptr<db::MainData> takeData();
    // After takeData(): what the steps threw, rethrown.
    void rethrowFailure() const;
    // After takeData(): the version the server announces, and whether the
    // staff list is open (not when an upgrade is to be asked about first).
    qint64 announcedVersion() const { return m_version; }
    bool staffOpen() const { return m_staffOpen; }
    // After takeData(): the steps ran (the folder was safe).
    bool ran() const { return m_ran; }

private:
    void run();

    QString m_dir;
    std::unique_ptr<db::MainData> m_data;
    std::exception_ptr m_failure;
    qint64 m_version = 0;
    bool m_staffOpen = false;
    bool m_ran = false;
    std::thread m_thread;
};

}  // namespace osvika::client
