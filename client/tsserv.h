#pragma once

#include <QMainWindow>
#include <QString>
#include <functional>
#include <memory>

#include "db/MainData.h"

namespace osvika::common {
class InstanceLock;
}

namespace osvika::client {

// The client's own version; a higher bb_kvom in table sj offers the upgrade.
inline constexpr int kClientVersion = 1600;

enum class StartupOutcome { Failed, UpgradeStarted, LoginRefused, Ready };

// The main window. It owns the connections, the named data sets and the
// application state for the whole run.
class Ttsserform : public QMainWindow {
    Q_OBJECT
public:
    using ProgramStarter = std::function<bool(const QString& path, const QString& arguments)>;

    explicit Ttsserform(db::DatabaseNames names = {}, QWidget* parent = nullptr);
    ~Ttsserform() override;

    db::MainData& data() { return *m_data; }
    db::AppState& state() { return m_data->state(); }

    // The creation step: formats, server address, connections, version
    // check with the upgrade hand-over, login.
    StartupOutcome FormCreate();
    StartupOutcome outcome() const { return m_outcome; }

    // How the upgrade program is started (a detached process by default).
    void setProgramStarter(ProgramStarter starter) { m_starter = std::move(starter); }
    static QString upgradeProgramPath();
    static QString settingsPath();

    static const QString kExitQuestion;

signals:
    // Emitted once the fade-out has ended and the list is closed.
    void closed();

protected:
    void closeEvent(QCloseEvent* e) override;

private:
    bool FormCloseQuery();
    void FormClose();
    void fadeOut();
    void postPendingEdits();
    StartupOutcome connectAndLogin(const QString& host, const QString& port);

    std::unique_ptr<db::MainData> m_data;
    StartupOutcome m_outcome = StartupOutcome::Failed;
    ProgramStarter m_starter;
    bool m_fading = false;
    bool m_mayClose = false;
};

// Takes the single-instance lock "Osvika"; when another copy holds it, tells
// the user and returns false.
bool takeInstanceLock(common::InstanceLock& lock);

}  // namespace osvika::client
