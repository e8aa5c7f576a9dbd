#pragma once

#include <QDateTime>
#include <QObject>
#include <QString>
#include <QVariant>
#include <QVariantMap>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "db/Query.h"
#include "records/Journal.h"

namespace osvika::common {
class UseIni;
}
namespace osvika::db {
class DataSet;
class MainData;
struct AppState;
}  // namespace osvika::db

namespace osvika::records {

class RecordList;

// What the record list is for right now. The administrator's look at every
// record (F12) is a view of Editing, not a mode of its own.
enum class ListMode {
    Editing,   // the department's records of the item, written through the commands
    Querying,  // the patient query: any department's records, read-only
    Range,     // a print or export range: submitted records, read-only
};

// A temporary view of the record list: while it lives the list is in its
// mode and shows its rows; when it ends the remembered view is read again
// and the list is back on the record the user was on (by key, else the row
// at the same place). Move-only; ending it twice does nothing.
class ViewLease {
public:
    ViewLease() = default;
    ViewLease(ViewLease&& other) noexcept;
    ViewLease& operator=(ViewLease&& other) noexcept;
    ViewLease(const ViewLease&) = delete;
    ViewLease& operator=(const ViewLease&) = delete;
    // Ends it; a failed reopen goes to the list's error reporter, and the
    // list stays on what it shows, in the editing mode.
    ~ViewLease();

    bool active() const { return m_list != nullptr; }
    // Reads the remembered view again and ends the lease. When the view
    // cannot be read the lease goes on (the list keeps what it shows) and
    // the error is thrown.
    void end();
    // The remembered view again while the lease goes on (a query that found
    // nothing), on the user's record; throws when it cannot be read.
    void showRemembered();
    // Ends it without reading anything: the list is going away with its window.
    void abandon();

private:
    friend class RecordList;
    explicit ViewLease(RecordList& list) : m_list(&list) {}
    RecordList* m_list = nullptr;
};

// The department's record list (ctsb) and what may be done to its records:
// the views, the commands, the read-only rule of a submitted record, the
// item of the run and the show step's dictionaries. Every change to a record
// goes through here; windows show, ask and forward. Failures throw (a
// db::RowRefused when another client has submitted the record meanwhile).
class RecordList {
public:
    using Clock = std::function<QDateTime()>;
    using ErrorReporter = std::function<void(std::exception_ptr)>;

    using Observer = std::function<void()>;

    RecordList(db::MainData& data, Clock clock);
    ~RecordList();
    RecordList(const RecordList&) = delete;
    RecordList& operator=(const RecordList&) = delete;

    db::DataSet& dataSet();
    const db::DataSet& dataSet() const;

    // An error met while recovering from another (the list read again after
    // a failed delete) goes here; the first error is still thrown. Unset,
    // such errors are dropped.
    void setErrorReporter(ErrorReporter reporter) { m_reportError = std::move(reporter); }

    // Told whenever mode(), writable() or hasItems() may have changed (the
    // current record moved or was written, a lease began or ended, the item
    // changed); one observer, the window that derives its commands.
    void setObserver(Observer observer) { m_observer = std::move(observer); }
    ListMode mode() const { return m_mode; }
    // Editing, and the current record (if any) not submitted.
    bool writable() const;
    // The run has a pathology item: the record commands have something to work on.
    bool hasItems() const;

    // The patient query's lease: a pending edit is posted (when that fails
    // nothing begins), then the list is closed until the query opens its hits.
    ViewLease beginQuery();
    // The print or export range's lease: a pending edit is posted, then the
    // submitted records of the department and item from `from` 00:00 up to
    // `to` 00:00 are opened. When they cannot be read nothing begins.
    ViewLease beginRange(const QDate& from, const QDate& to);
    // The statement the list comes back to: the show step's view, or the
    // last one opened with `remember`.
    const db::Query& rememberedView() const { return m_remembered; }

    // The views for the moment `now`: from Jan 1 of the year 360 (1825)
    // days ago, or every record, of the department and item of the run.
    db::Query defaultView(const QDateTime& now) const;
    db::Query fiveYearView(const QDateTime& now) const;
    // From 1 January of `now`'s own year: the list after another item is chosen.
    db::Query currentYearView(const QDateTime& now) const;
    db::Query allView() const;
    QDateTime now() const { return m_clock(); }

    // Posts a pending edit, then reopens the list with `view`, on the record
    // the user was on when the view has it; with `remember` the view becomes
    // rememberedView(), which the temporary views come back to. The
    // administrator's F12 look at every record passes false. The same view
    // of the department's records again reads only the records changed
    // since (db::DataSet::refresh), to the same list as a full read.
    void open(const db::Query& view, bool remember);
    // The list's current statement becomes rememberedView().
    void rememberCurrentView();

    // A new record of the current user, department and item at the clock's time.
    void add();
    // What a re-add copies, taken before the user is asked.
    struct RepeatSource {
        QVariant previousId;  // id_pr of the new record
        QVariantMap copied;   // hzxm, hzzyh, hzln, xb, jbzd
        QString patientName() const { return copied.value(QStringLiteral("hzxm")).toString(); }
    };
    RepeatSource repeatSource() const;
    // Another examination of the same patient, inserted at the current position.
    void reAdd(const RepeatSource& source);
    void save();
    // sftj: a submitted record is read-only from then on.
    void submit();
    // The administrator's F8: sftj and sfsc cleared, past the submitted guard.
    void withdrawSubmission();
    // The record's pictures and reports, then the record, in one
    // transaction: a record that cannot be deleted keeps its attachments.
    // A transaction that a deadlock, a cluster's conflict or a lock wait
    // rolled back is run again (db::runTransaction).
    void remove();
    // What the patient picker copies from the current bed (chlbg) into the
    // current record, posted. Nothing without a record to edit.
    void takePatientFromBed();

    // Posts the current record, with `remark` as its sm when given. On an
    // empty list the insert guard refuses the row and nothing is written.
    void saveRemark(const std::optional<QString>& remark);
    QString remark() const;  // sm of the current record

    bool hasCurrent() const;   // the list is open and has a current record
    bool isSubmitted() const;  // the current record is submitted: read-only
    QString patientName() const;

    // The show step: the user's department (false when it does not exist),
    // the items (false when there are none), the item of the run, the
    // dictionaries of the pick lists and the bed list.
    bool openDepartment();
    bool openItems();
    // The remembered item when it belongs to the user's department and
    // still exists, else the first item; remembered again in `ini`.
    void chooseItem(common::UseIni& ini);
    void openDictionaries();
    // The pick-list text of a field of a data set (by data source name):
    // each row's value followed by a carriage return.
    QString pickListText(const QString& source, const QString& field);

    // The journal of unposted values (none by default; null: it could not
    // be opened). From then on every
    // value committed into a row that is not yet posted is written to it at
    // once; a successful post, the user's cancel and a refusal the user is
    // told of remove the row's entries, nothing else does. A journal that
    // fails is told once to the error reporter and is not used again.
    void setJournal(std::unique_ptr<Journal> journal);
    Journal* journal() const { return m_journal.get(); }
    bool journalFailed() const { return m_journalFailed; }
    // The journal's scope for the run: server, records database, department,
    // item and user.
    JournalScope journalScope() const;
    // Records whose typed values the journal holds (0 without a journal).
    int unsavedCount() const;
    std::vector<JournalRecord> unsaved() const;
    // One journaled record that could not be stored, with the reason; it
    // stays in the journal until the user drops it.
    struct RestoreFailure {
        QString tag;
        QString patient;
        QString reason;
    };
    // Posts the journal's records in their order through the ordinary post
    // path (a pending edit first): the submitted guard, the server's strict
    // mode and the lost-insert check apply as to any post. Each stored record
    // leaves the journal; a record refused or gone is returned and stays.
    std::vector<RestoreFailure> restoreUnsaved();
    // Empties the journal: what it held is given up.
    void discardUnsaved();

private:
    friend class ViewLease;
    // Where the user is: the current record's key and row, to come back to.
    struct Place {
        QVariant key;
        int row = -1;
    };
    Place place() const;
    // Onto the record of `p` when the list has it; else, with `nearest`,
    // onto the row at its place (the last row when the list got shorter).
    // Returns whether the record of `p` was found.
    bool goTo(const Place& p, bool nearest);
    void followPlace(int first, int last);
    std::vector<db::Query> listParts(const db::Query& view);
    ViewLease beginLease(ListMode mode);
    void reopenRemembered();
    void endLease(bool reportFailure);
    void dropLease();
    void setMode(ListMode mode);
    void notify() const;

    db::AppState& state();
    const db::AppState& state() const;
    db::Query listSince(const QDate& from) const;
    void addRecord(bool repeat, const QVariant& previousId, const QVariantMap& copied);
    void watchForJournal();
    void journalEditBegun();
    void journalCurrent();
    void journalForget(const QString& tag);
    void journalFailure();
    void journalLostInsert();
    void dropJournal();
    void restoreOne(const JournalRecord& record);

    db::MainData& m_data;
    Clock m_clock;
    ErrorReporter m_reportError;
    Observer m_observer;
    ListMode m_mode = ListMode::Editing;
    db::Query m_remembered;
    Place m_leasePlace;                // where the user was when the lease began
    std::unique_ptr<QObject> m_watch;  // the list's signals, for the observer
    std::unique_ptr<Journal> m_journal;
    bool m_journalFailed = false;
    bool m_journalPaused = false;  // a write that handles the journal itself
    QString m_editTag;             // the journal's name of the row being edited
    QString m_lostNoted;           // the lost insert of that row the journal has
    qint64 m_newRows = 0;          // rows begun in this run, for their tags
    Place m_follow;                // the user's record in a view still arriving
    int m_followFrom = -1;         // the row shown meanwhile
};

// Each line of a pick-list text is one entry; the carriage return after the
// last value ends it and adds none.
QStringList pickEntries(const QString& text);

}  // namespace osvika::records
