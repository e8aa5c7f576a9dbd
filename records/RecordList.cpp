#include "records/RecordList.h"

#include <utility>

#include "common/Error.h"
#include "common/UseIni.h"
#include "db/Connection.h"
#include "db/MainData.h"
#include "db/Statement.h"
#include "db/Transaction.h"
#include "records/RangeQuery.h"
#include "records/Scope.h"

namespace osvika::records {

namespace {
// Keeps the journal hooks out of the way of a write that looks after the
// journal itself.
class JournalPause {
public:
    explicit JournalPause(bool& paused) : m_paused(paused), m_was(paused) { m_paused = true; }
    ~JournalPause() { m_paused = m_was; }
    JournalPause(const JournalPause&) = delete;
    JournalPause& operator=(const JournalPause&) = delete;

private:
    bool& m_paused;
    bool m_was;
};

// The list's own views come in its local order (time, then the order the
// rows were made in), read along djmnl_scope: so the first screen can be
// shown before the rest has arrived. Most of a department's records match,
// which would make the server scan the table and sort it instead.
const QString kListSelect = QStringLiteral("select * from djmnl force index (djmnl_scope) where ");
const QString kListOrder = QStringLiteral(" order by sssj, id");
const QString kListViewSql = kListSelect + deptAndItem();
// Rows read before the first screen is shown: a screen and more.
constexpr int kFirstRows = 200;
// Ranges of time a view is read in, side by side on connections of their
// own: the server walks the index of each in parallel.
constexpr int kListParts = 6;

bool isListView(const db::Query& view) {
    return view.sql.startsWith(kListSelect) && view.sql.endsWith(kListOrder);
}

// `column` equals the department code bound as :ksmpy, byte for byte.
QString sameDept(const QString& column) {
    return db::sameText(column, QStringLiteral("ksmpy"));
}
}  // namespace

// Undoes pickListText(), where each entry ends in a CR: "A\rB\r" splits into A, B and an empty
// piece, which is dropped. Empty entries in between stay. Empty text returns early because split()
// would make one empty entry of it.
QStringList pickEntries(const QString& text) {
    if (text.isEmpty()) return {};
    QStringList items = text.split(u'\r');
    if (text.endsWith(u'\r')) items.removeLast();
    return items;
}

ViewLease::ViewLease(ViewLease&& other) noexcept : m_list(std::exchange(other.m_list, nullptr)) {}

ViewLease& ViewLease::operator=(ViewLease&& other) noexcept {
    if (this != &other) {
        if (m_list) m_list->endLease(true);
        m_list = std::exchange(other.m_list, nullptr);
    }
    return *this;
}

ViewLease::~ViewLease() {
    if (m_list) m_list->endLease(true);
}

void ViewLease::end() {
    if (!m_list) return;
    m_list->endLease(false);
    m_list = nullptr;
}

void ViewLease::showRemembered() {
    if (m_list) m_list->reopenRemembered();
}

void ViewLease::abandon() {
    if (m_list) m_list->dropLease();
    m_list = nullptr;
}

RecordList::RecordList(db::MainData& data, Clock clock)
    : m_data(data), m_clock(std::move(clock)), m_watch(std::make_unique<QObject>()) {
    // The current record moving or being written changes what may be done.
    db::DataSet& list = dataSet();
    const auto tell = [this] { notify(); };
    QObject::connect(&list, &db::DataSet::afterScroll, m_watch.get(), tell);
    QObject::connect(&list, &db::DataSet::rowChanged, m_watch.get(), tell);
    QObject::connect(&list, &db::DataSet::afterOpen, m_watch.get(), tell);
    QObject::connect(&list, &db::DataSet::afterClose, m_watch.get(), tell);
    // Rows of a view still arriving: the user's record may be among them.
    QObject::connect(&list, &db::DataSet::rowsAppended, m_watch.get(),
                     [this](int first, int last) { followPlace(first, last); });
    QObject::connect(&list, &db::DataSet::streamEnded, m_watch.get(), [this] {
        m_follow = {};
        notify();
    });
    // A view whose rows stopped arriving is closed; the reason is told.
    QObject::connect(&list, &db::DataSet::streamFailed, m_watch.get(),
                     [this](const std::exception_ptr& e) {
                         if (m_reportError) m_reportError(e);
                     });
    watchForJournal();
    // A reopen of the same view reads only what changed (db/schema.sql).
    list.setChangeTracking(QStringLiteral("xgsj"), QStringLiteral("djmnl_removed"), deptAndItem());
}

RecordList::~RecordList() = default;

bool RecordList::writable() const {
    return m_mode == ListMode::Editing && !isSubmitted();
}

bool RecordList::hasItems() const {
    return !state().itemId.isEmpty();
}

void RecordList::notify() const {
    if (!m_observer) return;
    // Called from the list's signals: nothing may escape into the event loop.
    try {
        m_observer();
    } catch (...) {
        if (m_reportError) m_reportError(std::current_exception());
    }
}

void RecordList::setMode(ListMode mode) {
    m_mode = mode;
    notify();
}

RecordList::Place RecordList::place() const {
    const db::DataSet& list = dataSet();
    Place p;
    if (!hasCurrent()) return p;
    p.row = list.recNo();
    if (!list.keyField().isEmpty()) p.key = list.value(list.keyField());
    return p;
}

bool RecordList::goTo(const Place& p, bool nearest) {
    db::DataSet& list = dataSet();
    if (p.row < 0 || !list.isActive() || list.isEmpty()) return false;
    if (p.key.isValid() && !list.keyField().isEmpty()) {
        const int key = list.requireField(list.keyField());
        const int rows = list.recordCount();
        for (int r = 0; r < rows; ++r) {
            if (list.value(r, key) != p.key) continue;
            list.moveTo(r);
            return true;
        }
    }
    if (nearest) list.moveTo(std::min(p.row, list.recordCount() - 1));
    return false;
}

// Moves onto the followed record when it is among the rows just arrived,
// unless the user has moved since the first rows were shown.
void RecordList::followPlace(int first, int last) {
    if (!m_follow.key.isValid()) return;
    db::DataSet& list = dataSet();
    if (list.recNo() != m_followFrom) {
        m_follow = {};
        return;
    }
    const int key = list.fieldIndex(list.keyField());
    for (int r = first; key >= 0 && r <= last; ++r) {
        if (list.value(r, key) != m_follow.key) continue;
        m_follow = {};
        // Called from the arriving rows, between events: nothing may escape.
        try {
            list.moveTo(r);
        } catch (...) {
            if (m_reportError) m_reportError(std::current_exception());
        }
        return;
    }
}

ViewLease RecordList::beginLease(ListMode mode) {
    if (m_mode != ListMode::Editing)
        throw common::Error(QStringLiteral("记录列表正在查询或打印，请先结束。"));
    db::DataSet& list = dataSet();
    // What was typed into the current record is written before the list goes.
    if (list.isEditing()) list.post();
    m_leasePlace = place();
    if (mode == ListMode::Querying) list.close();
    return ViewLease(*this);
}

ViewLease RecordList::beginQuery() {
    ViewLease lease = beginLease(ListMode::Querying);
    setMode(ListMode::Querying);
    return lease;
}

ViewLease RecordList::beginRange(const QDate& from, const QDate& to) {
    ViewLease lease = beginLease(ListMode::Range);
    try {
        // The new rows replace the old ones only once read in full.
        dataSet().reopen(rangeQuery(state(), from, to));
    } catch (...) {
        // Nothing began: the list is still on the remembered view.
        lease.m_list = nullptr;
        throw;
    }
    setMode(ListMode::Range);
    return lease;
}

void RecordList::reopenRemembered() {
    db::DataSet& list = dataSet();
    if (list.isEditing()) list.post();
    list.reopen(m_remembered);
    goTo(m_leasePlace, true);
}

void RecordList::endLease(bool reportFailure) {
    try {
        reopenRemembered();
    } catch (...) {
        if (!reportFailure) throw;
        try {
            if (m_reportError) m_reportError(std::current_exception());
        } catch (...) {
            // Called from a destructor: the report is all that can be done.
        }
    }
    m_leasePlace = {};
    setMode(ListMode::Editing);
}

void RecordList::dropLease() {
    m_leasePlace = {};
    m_mode = ListMode::Editing;
}

db::DataSet& RecordList::dataSet() {
    return m_data.ctsb();
}

const db::DataSet& RecordList::dataSet() const {
    return m_data.ctsb();
}

db::AppState& RecordList::state() {
    return m_data.state();
}

const db::AppState& RecordList::state() const {
    return m_data.state();
}

db::Query RecordList::listSince(const QDate& from) const {
    db::Query q{kListViewSql + QStringLiteral(" and sssj >= :sssj") + kListOrder, {}};
    bindDeptAndItem(q.params, state());
    q.params.insert(QStringLiteral("sssj"), QDateTime(from, QTime(0, 0)));
    return q;
}

db::Query RecordList::defaultView(const QDateTime& now) const {
    // Goes back 360 days, then to 1 January of the year reached. On 10 March that is the previous
    // year; on day 365 of a year the subtraction lands on day 5 of the same year, so only that
    // year is listed.
    return listSince(QDate(now.addDays(-360).date().year(), 1, 1));
}

db::Query RecordList::fiveYearView(const QDateTime& now) const {
    // 1825 is 5 x 365. From mid-year this reaches the year five back, but on 31 December the leap
    // days in between make it land in the year four back.
    return listSince(QDate(now.addDays(-1825).date().year(), 1, 1));
}

db::Query RecordList::currentYearView(const QDateTime& now) const {
    return listSince(QDate(now.date().year(), 1, 1));
}

db::Query RecordList::allView() const {
    db::Query q{kListViewSql + kListOrder, {}};
    bindDeptAndItem(q.params, state());
    return q;
}

// A view of the list as ranges of its times, earliest (and no time) first,
// split evenly between its first and last time.
std::vector<db::Query> RecordList::listParts(const db::Query& view) {
    const QString body = view.sql.chopped(kListOrder.size());
    db::Statement range(m_data.djml(), QStringLiteral("select min(sssj), max(sssj)") +
                                           body.mid(QStringLiteral("select *").size()));
    range.execute(view.params);
    if (!range.fetch() || range.isNull(0) || range.isNull(1)) return {view};
    const QDateTime first = db::unpackWallClock(range.packedTime(0));
    const QDateTime last = db::unpackWallClock(range.packedTime(1));
    const qint64 span = first.secsTo(last);
    if (span < kListParts) return {view};
    std::vector<db::Query> parts;
    const auto bound = [&](int i) { return QStringLiteral("osvika_part%1").arg(i); };
    for (int i = 0; i < kListParts; ++i) {
        db::Query q{body, view.params};
        if (i > 0) {
            q.sql += QStringLiteral(" and sssj >= :") + bound(i);
            q.params.insert(bound(i), first.addSecs(span * i / kListParts));
        }
        if (i + 1 < kListParts) {
            q.sql += i == 0 ? QStringLiteral(" and (sssj < :%1 or sssj is null)").arg(bound(i + 1))
                            : QStringLiteral(" and sssj < :") + bound(i + 1);
            q.params.insert(bound(i + 1), first.addSecs(span * (i + 1) / kListParts));
        }
        q.sql += kListOrder;
        parts.push_back(std::move(q));
    }
    return parts;
}

void RecordList::open(const db::Query& view, bool remember) {
    db::DataSet& list = dataSet();
    // A reopen never drops what was typed: the pending edit is posted
    // first; when that fails the list stays as it was.
    if (list.isEditing()) list.post();
    const Place before = place();
    // The new view replaces the rows only once it could be read (in full,
    // or its first rows for a view of the list): a failed reopen leaves the
    // list open on the old view for the next try. The same view of the
    // department's records again reads only what changed since, to the
    // same rows.
    if (m_mode == ListMode::Editing && isListView(view) && list.canRefresh(view))
        list.refresh(view);
    else if (isListView(view))
        list.reopenStreaming(view, listParts(view), kFirstRows);
    else
        list.reopen(view);
    // Another view of the same records keeps the user on theirs; a query's
    // hits start at their first. A record not yet arrived is gone to when it
    // arrives.
    m_follow = {};
    if (m_mode == ListMode::Editing && !goTo(before, false) && list.isStreaming()) {
        m_follow = before;
        m_followFrom = list.recNo();
    }
    if (remember) rememberCurrentView();
}

void RecordList::rememberCurrentView() {
    m_remembered = dataSet().query();
}

void RecordList::watchForJournal() {
    db::DataSet& list = dataSet();
    QObject* watch = m_watch.get();
    QObject::connect(&list, &db::DataSet::stateChanged, watch, [this](db::DataSet::State s) {
        if (s == db::DataSet::State::Edit || s == db::DataSet::State::Insert) journalEditBegun();
    });
    QObject::connect(&list, &db::DataSet::rowChanged, watch, [this](int row) {
        const db::DataSet& ds = dataSet();
        if (m_journalPaused || !ds.isEditing() || row != ds.recNo()) return;
        journalCurrent();
    });
    const auto done = [this] {
        if (m_journalPaused) return;
        journalForget(m_editTag);
        m_editTag.clear();
    };
    QObject::connect(&list, &db::DataSet::afterPost, watch, done);
    QObject::connect(&list, &db::DataSet::editCancelled, watch, done);
}

void RecordList::journalEditBegun() {
    const db::DataSet& list = dataSet();
    m_lostNoted.clear();
    if (list.state() == db::DataSet::State::Insert) {
        // Unique across runs: a row left from an earlier run keeps its name.
        m_editTag =
            QStringLiteral("new-%1-%2").arg(QDateTime::currentMSecsSinceEpoch()).arg(++m_newRows);
        return;
    }
    // Called from the list's signals: nothing may throw from here.
    const int key = list.fieldIndex(list.keyField());
    m_editTag = key < 0 ? QString() : list.value(key).toString();
}

// Every changed cell of the row being edited, BLOBs (attachments) left out.
void RecordList::journalCurrent() {
    if (!m_journal || m_editTag.isEmpty()) return;
    const db::DataSet& list = dataSet();
    const bool inserted = list.state() == db::DataSet::State::Edit;
    Journal::Values values;
    for (int c = 0; c < list.fieldCount(); ++c) {
        if (!list.isModified(c) || list.field(c).kind == db::FieldKind::Blob) continue;
        values.emplace_back(list.field(c).name, list.value(c));
    }
    if (values.empty()) return;
    const int keyField = list.fieldIndex(list.keyField());
    const QVariant key = inserted && keyField >= 0 ? list.value(keyField) : QVariant();
    const int name = list.fieldIndex(QStringLiteral("hzxm"));
    const QString patient = name >= 0 ? list.value(name).toString() : QString();
    const bool known = m_journal->holds(m_editTag);
    try {
        m_journal->write(m_editTag, key, inserted, patient, values, m_clock());
    } catch (const JournalError&) {
        journalFailure();
        return;
    }
    if (inserted) {
        m_lostNoted.clear();
    } else {
        journalLostInsert();
    }
    if (!known) notify();  // one more unsaved record
}

// A new row whose insert lost its reply may be on the server already: the
// journal keeps what the next start needs to find out.
void RecordList::journalLostInsert() {
    const db::DataSet& list = dataSet();
    const std::optional<db::LostInsert>& lost = list.lostInsert();
    if (!m_journal || !lost) return;
    // Each lost insert has its own token, or (without one) its own largest key.
    const int token = list.fieldIndex(QLatin1String(db::kInsertTokenColumn));
    const bool tokened =
        token >= 0 && size_t(token) < lost->sent.size() && lost->sent[size_t(token)];
    const QString noted = lost->sessionLock + u'/' + lost->maxKeyBefore.toString() + u'/' +
                          (tokened ? lost->sent[size_t(token)]->toString() : QString());
    if (noted == m_lostNoted) return;
    LostInsertNote note{lost->sessionLock, lost->maxKeyBefore, {}};
    for (size_t c = 0; c < lost->sent.size() && int(c) < list.fieldCount(); ++c) {
        if (lost->sent[c]) note.sent.emplace_back(list.field(int(c)).name, *lost->sent[c]);
    }
    try {
        m_journal->noteLostInsert(m_editTag, note);
    } catch (const JournalError&) {
        journalFailure();
        return;
    }
    m_lostNoted = noted;
}

void RecordList::journalForget(const QString& tag) {
    if (!m_journal || !m_journal->holds(tag)) return;
    try {
        m_journal->forget(tag);
    } catch (const JournalError&) {
        journalFailure();
        return;
    }
    notify();
}

// Told once; editing goes on without the journal, which claims nothing more.
void RecordList::journalFailure() {
    dropJournal();
    if (m_reportError) m_reportError(std::current_exception());
    notify();
}

void RecordList::dropJournal() {
    m_journal.reset();
    m_journalFailed = true;
}

void RecordList::setJournal(std::unique_ptr<Journal> journal) {
    // None given: the journal could not be opened, which the caller has told.
    m_journalFailed = journal == nullptr;
    m_journal = std::move(journal);
}

JournalScope RecordList::journalScope() const {
    const db::ConnectionSettings& c = m_data.djml().settings();
    const db::AppState& s = state();
    return {QStringLiteral("%1:%2").arg(c.host).arg(c.port), c.database, s.deptCode, s.itemId,
            s.userName};
}

int RecordList::unsavedCount() const {
    return m_journal ? m_journal->recordCount() : 0;
}

std::vector<JournalRecord> RecordList::unsaved() const {
    return m_journal ? m_journal->records() : std::vector<JournalRecord>{};
}

std::vector<RecordList::RestoreFailure> RecordList::restoreUnsaved() {
    std::vector<RestoreFailure> failures;
    if (!m_journal) return failures;
    db::DataSet& list = dataSet();
    if (list.isEditing()) list.post();
    // A record is looked for among every row of the list, not the ones in so far.
    list.finishStream();
    for (const JournalRecord& record : m_journal->records()) {
        try {
            restoreOne(record);
        } catch (const JournalError&) {
            dropJournal();
            throw;
        } catch (const common::Error& e) {
            // Refused or gone: the record stays in the journal for the user.
            failures.push_back({record.tag, record.patient, e.message()});
            const JournalPause pause(m_journalPaused);
            list.cancel();
        }
        if (!m_journal) break;
    }
    notify();
    return failures;
}

void RecordList::restoreOne(const JournalRecord& record) {
    db::DataSet& list = dataSet();
    const JournalPause pause(m_journalPaused);
    if (record.inserted) {
        const int key = list.requireField(list.keyField());
        int row = -1;
        for (int r = 0; r < list.recordCount() && row < 0; ++r) {
            if (list.value(r, key).toString() == record.tag) row = r;
        }
        if (row < 0)
            throw common::Error(QStringLiteral("记录已被删除或不在当前列表中，无法恢复。"));
        list.moveTo(row);
        list.edit();
    } else {
        const db::InsertGuardLift lift(list);
        list.append();
    }
    if (!list.isEditing()) throw common::Error(QStringLiteral("记录不能修改，无法恢复。"));
    for (const JournalRecord::Value& v : record.values) list.setValue(v.field, v.value);
    if (record.lost) {
        // The post first finds out whether the lost insert arrived, so
        // that the record is neither lost nor doubled.
        db::LostInsert lost{record.lost->sessionLock,
                            record.lost->maxKeyBefore,
                            db::RowStore::Changes(size_t(list.fieldCount())),
                            {}};
        for (const auto& [field, value] : record.lost->sent)
            lost.sent[size_t(list.requireField(field))] = value;
        list.setLostInsert(std::move(lost));
    }
    list.post();
    m_journal->forget(record.tag);
}

void RecordList::discardUnsaved() {
    if (!m_journal) return;
    try {
        m_journal->clear();
    } catch (const JournalError&) {
        dropJournal();
        throw;
    }
    notify();
}

void RecordList::add() {
    // A plain new record gets 0 in id_pr; a repeat gets the earlier record's id, or NULL if the
    // list was empty.
    addRecord(false, 0, {});
}

// Takes the values out of the current row, so reAdd() can run after the cursor has moved. On an
// empty list the five keys are still present with null values, and reAdd() writes those nulls.
RecordList::RepeatSource RecordList::repeatSource() const {
    const db::DataSet& list = dataSet();
    const bool any = !list.isEmpty();
    RepeatSource source;
    for (const char* name : {"hzxm", "hzzyh", "hzln", "xb", "jbzd"})
        source.copied.insert(QLatin1String(name),
                             any ? list.value(QLatin1String(name)) : QVariant());
    source.previousId = any ? list.value(QStringLiteral("id")) : QVariant();
    return source;
}

void RecordList::reAdd(const RepeatSource& source) {
    addRecord(true, source.previousId, source.copied);
}

// One row past the insert guard, posted at once so the server assigns its id.
void RecordList::addRecord(bool repeat, const QVariant& previousId, const QVariantMap& copied) {
    db::DataSet& list = dataSet();
    // What was typed into the current record is posted first, outside the
    // pause, so the journal lets go of it once the server has it.
    if (list.isEditing()) list.post();
    // The row is posted at once; only a row the server did not take is
    // journaled, whole, so that a later start can insert it.
    const JournalPause pause(m_journalPaused);
    const db::InsertGuardLift lift(list);
    if (repeat)
        list.insert();
    else
        list.append();
    const QDateTime now = m_clock();
    list.setValue(QStringLiteral("sssj"), now);
    list.setValue(QStringLiteral("ssrq"), now);
    list.setValue(QStringLiteral("sftj"), false);
    list.setValue(QStringLiteral("sfsc"), false);
    list.setValue(QStringLiteral("sfdc"), repeat);
    list.setValue(QStringLiteral("id_pr"), previousId);
    for (auto it = copied.cbegin(); it != copied.cend(); ++it) list.setValue(it.key(), it.value());
    list.setValue(QStringLiteral("zdys"), state().userName);
    list.setValue(QStringLiteral("ksmpy"), state().deptCode);
    list.setValue(QStringLiteral("ksmid"), state().itemId);
    try {
        list.post();
    } catch (...) {
        if (list.state() == db::DataSet::State::Insert) journalCurrent();
        throw;
    }
}

void RecordList::save() {
    db::DataSet& list = dataSet();
    list.edit();  // on an empty list the guard refuses the row this would start
    list.post();
}

void RecordList::submit() {
    db::DataSet& list = dataSet();
    list.edit();
    // On an empty list edit() starts no row, and there is nothing to mark.
    if (!list.isEditing()) return;
    list.setValue(QStringLiteral("sftj"), true);
    list.post();
}

void RecordList::withdrawSubmission() {
    db::DataSet& list = dataSet();
    list.edit();
    if (!list.isEditing()) return;
    // The flags are cleared whatever another client set them to meanwhile.
    list.overwrite(QStringLiteral("sftj"), false);
    list.overwrite(QStringLiteral("sfsc"), false);
    // Withdrawing is the one write meant for a submitted record.
    const db::SubmittedGuardLift lift(m_data);
    list.post();
}

void RecordList::remove() {
    db::DataSet& list = dataSet();
    db::DataSet& zp = m_data.zp();
    zp.close();
    const QVariant id = list.value(QStringLiteral("id"));
    bool removed = false;
    // A deadlock or a cluster's conflict rolls the whole delete back; it is
    // run again on the same record, which first comes back into the list.
    const auto again = [&]() {
        if (!removed) return true;
        try {
            list.reopen();
        } catch (...) {
            if (m_reportError) m_reportError(std::current_exception());
            return false;
        }
        removed = false;
        const int idField = list.fieldIndex(QStringLiteral("id"));
        for (int row = 0; row < list.recordCount(); ++row) {
            if (list.value(row, idField) != id) continue;
            list.moveTo(row);
            return true;
        }
        return false;  // gone meanwhile: the failure is told as it was
    };
    try {
        db::runTransaction(
            m_data.djml(),
            [&] {
                // The attachments go in the same statement as the record.
                list.removeWith(QStringLiteral("grxp"), QStringLiteral("id"));
                removed = true;
            },
            again);
    } catch (...) {
        // The row has left the list but the server kept it: show the truth.
        if (removed) {
            try {
                list.reopen();
            } catch (...) {
                if (m_reportError) m_reportError(std::current_exception());
            }
        }
        throw;
    }
}

// Reads the current row of the bed list that openDictionaries() fills. The five columns are
// overwritten whatever they held, and the record is posted at once.
void RecordList::takePatientFromBed() {
    const db::DataSet& beds = m_data.chlbg();
    db::DataSet& list = dataSet();
    list.edit();
    if (!list.isEditing()) return;
    list.setValue(QStringLiteral("xb"), beds.value(QStringLiteral("byxb")));
    list.setValue(QStringLiteral("hzln"), beds.value(QStringLiteral("byln")));
    list.setValue(QStringLiteral("tddx"), beds.value(QStringLiteral("ryzd")));
    list.setValue(QStringLiteral("hzxm"), beds.value(QStringLiteral("byxm")));
    list.setValue(QStringLiteral("hzidh"), beds.value(QStringLiteral("myid")));
    list.post();
}

// Without a value the remark is left alone, while an empty string replaces it; post() runs either
// way.
void RecordList::saveRemark(const std::optional<QString>& remark) {
    db::DataSet& list = dataSet();
    if (remark) list.setValue(QStringLiteral("sm"), *remark);
    list.post();
}

QString RecordList::remark() const {
    return dataSet().text(QStringLiteral("sm"));
}

bool RecordList::hasCurrent() const {
    const db::DataSet& list = dataSet();
    return list.isActive() && !list.isEmpty();
}

bool RecordList::isSubmitted() const {
    // hasCurrent() comes first so that sftj is not read from a closed or empty list.
    return hasCurrent() && dataSet().boolValue(QStringLiteral("sftj"));
}

QString RecordList::patientName() const {
    return dataSet().text(QStringLiteral("hzxm"));
}

bool RecordList::openDepartment() {
    db::DataSet& ksm = m_data.cksm();
    ksm.setSql(QStringLiteral("select * from ksm where ") + sameDept(QStringLiteral("ksmpy")));
    ksm.setParam(QStringLiteral("ksmpy"), state().deptCode);
    ksm.open();
    return !ksm.isEmpty();
}

bool RecordList::openItems() {
    db::DataSet& items = m_data.cccnb();
    items.open();
    return !items.isEmpty();
}

// The first item is the fallback; the remembered one wins if it belongs to the same department and
// its id is still listed. With ids 3, 5 and 8, a remembered 5 gives 5 and a remembered 9 gives 3.
// Without items, id and name are remembered as empty.
void RecordList::chooseItem(common::UseIni& ini) {
    db::AppState& s = state();
    db::DataSet& items = m_data.cccnb();
    // Both are read before setRememberedItem() at the end overwrites them.
    const QString rememberedDept = ini.rememberedItemDept();
    const QString rememberedId = ini.rememberedItemId();
    s.itemId.clear();
    s.itemName.clear();
    if (!items.isEmpty()) {
        items.first();
        s.itemId = items.text(QStringLiteral("id"));
        s.itemName = items.text(QStringLiteral("xml"));
        if (s.deptCode == rememberedDept) {
            const int id = items.requireField(QStringLiteral("id"));
            const int xml = items.requireField(QStringLiteral("xml"));
            for (int r = 0; r < items.recordCount(); ++r) {
                if (items.value(r, id).toString() != rememberedId) continue;
                s.itemId = rememberedId;
                s.itemName = items.value(r, xml).toString();
                break;
            }
        }
    }
    ini.setRememberedItem(s.itemId, s.deptCode, s.itemName);
}

void RecordList::openDictionaries() {
    const db::AppState& s = state();
    const auto scoped = [&](db::DataSet& ds, const QString& table) {
        openDictionary(ds, table, s);
    };
    scoped(m_data.cblzd(), QStringLiteral("blzdm"));
    scoped(m_data.clczd(), QStringLiteral("lczdm"));
    db::DataSet& users = m_data.cyhm();
    users.setSql(QStringLiteral("select * from yhm where gzrynb = 'y' and ") +
                 sameDept(QStringLiteral("ksmpy_1")));
    users.setParam(QStringLiteral("ksmpy"), s.deptCode);
    users.open();
    scoped(m_data.cshcz(), QStringLiteral("shcz"));
    db::DataSet& beds = m_data.chlbg();
    beds.setSql(QStringLiteral("select * from cwbh where ") + sameDept(QStringLiteral("ksmpy")));
    beds.setParam(QStringLiteral("ksmpy"), s.deptCode);
    beds.open();
}

// An unknown source name is an error, while a closed or empty data set just gives empty text. The
// walk moves the data set's own cursor and leaves it past the last row.
QString RecordList::pickListText(const QString& source, const QString& field) {
    db::DataSet* ds = m_data.dataSet(source);
    if (!ds) throw common::Error(QStringLiteral("%1: 数据源不存在").arg(source));
    QString text;
    if (!ds->isActive() || ds->isEmpty()) return text;
    ds->first();
    const int column = ds->requireField(field);
    while (!ds->eof()) {
        // The CR follows each value, the last included. A single NULL thus gives "\r", which
        // pickEntries() turns back into one empty entry, unlike the empty text of a source without
        // rows.
        text += ds->value(ds->recNo(), column).toString() + u'\r';
        ds->next();
    }
    return text;
}

}  // namespace osvika::records
