#pragma once

#include <QDateTime>
#include <QMainWindow>
#include <QString>
#include <functional>
#include <memory>
#include <vector>

#include "client/ClientContext.h"
#include "client/EarlyStart.h"
#include "client/WriteGuard.h"
#include "client/dy.h"
#include "db/MainData.h"
#include "records/RecordList.h"

class QLabel;
class QMenu;
class QPushButton;

namespace osvika::common {
class InstanceLock;
}
namespace osvika::widgets {
class DataGrid;
}

namespace osvika::client {

// The client's own version, set by the build; a higher bb_kvom in table sj offers the upgrade.
constexpr int kClientVersion = OSVIKA_CLIENT_VERSION;

enum class StartupOutcome { Failed, UpgradeStarted, LoginRefused, Ready };

// The main window: layout, command bar, status bar and the handlers of the
// given names, which ask the user and forward to the record list. It owns
// the client context (connections, data sets, AppState, record rules) for
// the whole run and hands it to the windows it opens.
class Ttsserform : public QMainWindow {
    Q_OBJECT
public:
    using ProgramStarter = ClientContext::ProgramStarter;

    explicit Ttsserform(db::DatabaseNames names = {}, QWidget* parent = nullptr);
    // The program's own start: the window's controls are built only once
    // the login has let the user in (FormCreate) or the window is shown,
    // so that the login dialog comes up without waiting for them.
    struct BuildAfterLogin {};
    Ttsserform(BuildAfterLogin, db::DatabaseNames names = {});
    // The same over the connections and first statements of `early`
    // (begun before the QApplication), which FormCreate() then uses.
    Ttsserform(BuildAfterLogin, std::unique_ptr<EarlyStart> early);
    ~Ttsserform() override;

    ClientContext& context() { return *m_context; }
    db::MainData& data() { return m_context->data(); }
    db::AppState& state() { return m_context->state(); }
    const db::AppState& state() const { return m_context->state(); }

    // The creation step: formats, server address, connections, version
    // check with the upgrade hand-over, login.
    StartupOutcome FormCreate();
    StartupOutcome outcome() const { return m_outcome; }

    // The show step: department, item, list, dictionaries, title, status
    // bar, pick lists. Runs once, when the window is first shown after Ready.
    void FormShow();
    // The pick-list text of a column of a data set (by data source name):
    // each row's value followed by a carriage return.
    QString autolisttext(const QString& tablel, const QString& zdm);
    void BitBtn1Click();  // add
    void btn1Click();     // re-add, after the question
    void btn8Click();     // save
    void btn7Click();     // delete, after the question
    void btn6Click();     // submit
    void btn4Click();     // statistics
    void btn5Click();     // print a date range
    void btn3Click();     // export a date range
    // The patient query switch: into query mode with the query dialog, or
    // back to the remembered list.
    void BitBtn2Click();
    void DBGridEh1Columns2EditButtons0Click();   // patient picker
    void DBGridEh1Columns10EditButtons0Click();  // remark editor
    void DBGridEh1Columns11EditButtons0Click();  // the record's PDF reports
    void DBGridEh1Columns12EditButtons0Click();  // the record's pictures
    // "设  置": the settings window; afterwards the caption and the pick
    // lists of the three dictionaries follow what was chosen there.
    void btn2Click();
    void N51Click();  // "显示5年": the five-year view
    void N1Click();   // "显示全部": every record
    // F8: the administrator withdraws a submission (after the question);
    // F12: the administrator's look at every record (not remembered).
    void DBGridEh1KeyUp(int key);
    void DBEdit1Change();  // applies the read-only rule of the current record
    // Paints submitted rows in the submitted colour (`bound`), or stops.
    void DBGridEh1GetCellParams(bool bound);

    widgets::DataGrid* grid() const { return m_grid; }
    QPushButton* button(const QString& objectName) const;
    // The command bar's buttons in their order.
    const std::vector<QPushButton*>& commandButtons() const { return m_buttons; }
    // Every command from the list's mode and whether the run has an item;
    // the grid read-only unless the list is writable. Called whenever the
    // list says one of them changed.
    void updateCommands();

    // The clock of the views (the current time by default).
    void setClock(std::function<QDateTime()> clock) { m_context->setClock(std::move(clock)); }
    // Queries of the views, for the moment `now`.
    db::Query defaultView(const QDateTime& now) const;
    db::Query fiveYearView(const QDateTime& now) const;
    db::Query allView() const;

    // How the upgrade program is started (a detached process by default).
    void setProgramStarter(ProgramStarter starter) {
        m_context->setProgramStarter(std::move(starter));
    }
    static QString upgradeProgramPath();
    static QString settingsPath();

    static const QString kExitQuestion;

    // The list's values are journaled from the show step on, in the user's
    // data folder (the program's own start turns it on).
    void useJournal(bool on) { m_journalled = on; }

    // Showing the window first runs the show step (once, after Ready) under
    // the busy cursor, then places the window; it appears filled, or not at
    // all when the show step has closed it.
    void setVisible(bool visible) override;

signals:
    // Emitted once the fade-out has ended and the list is closed.
    void closed();

protected:
    void closeEvent(QCloseEvent* e) override;
    void showEvent(QShowEvent* e) override;
    // Swallows the input of every window while the window fades out.
    bool eventFilter(QObject* watched, QEvent* e) override;

private:
    void startNewRecord();
    void buildWindow();
    void ensureBuilt();
    void buildGrid();
    void buildCommandBar();
    // Reopens the record list with `query` under the busy cursor, after
    // posting an open cell editor's text; false when that text was refused
    // (the list is left as it was).
    bool openList(const db::Query& query, bool remember);
    // Print and export: the date-range dialog over the list without the
    // attachment columns; afterwards the columns and colours come back (the
    // dialog's lease gives back the list).
    void runRangeDialog(Tdyform::Purpose purpose);
    bool FormCloseQuery();
    void FormClose();
    void fadeOut();
    // Size, position and maximised state: the remembered ones fitted into
    // the screen's work area, else most of the work area.
    void placeWindow();
    void keepFrameOnScreen();
    void saveWindowPlacement();
    void postPendingEdits();
    // The journal of this user, department and item; what an earlier run
    // left in it is offered before the list is used.
    void openJournal();
    void updateUnsaved();
    StartupOutcome connectAndLogin(const QString& host, const QString& port);
    // The rest once connected: the upgrade question, the staff, the login.
    StartupOutcome askUpgradeThenLogin(qint64 announcedVersion, bool staffOpen);

    std::unique_ptr<ClientContext> m_context;
    records::RecordList& m_records;
    StartupOutcome m_outcome = StartupOutcome::Failed;
    std::unique_ptr<EarlyStart> m_early;  // until FormCreate() takes what it did
    bool m_fading = false;
    bool m_mayClose = false;
    bool m_shown = false;
    // The patient query's hold on the list, from "查    询" until "编    辑".
    records::ViewLease m_queryLease;
    widgets::DataGrid* m_grid = nullptr;
    std::vector<QPushButton*> m_buttons;
    QLabel* m_panels[3] = {};
    QLabel* m_unsaved = nullptr;
    bool m_journalled = false;
    QMenu* m_popup = nullptr;
};

// Takes the single-instance lock "Osvika"; when another copy holds it, or
// the lock file cannot be made safely, tells the user and returns false.
bool takeInstanceLock(common::InstanceLock& lock);

}  // namespace osvika::client
