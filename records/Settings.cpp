/*
 * Opens and edits a department's row, its items and the dictionaries of the chosen item, and
 * switches the run to another item. The methods work on data sets reached through the main data,
 * so each finds the rows, position and pending edit that an earlier call left there. Switching the
 * item changes the run's state first, because the list's view and the dictionaries are both scoped
 * by it. Adding or saving rows posts a pending edit first, while deleting an item cancels it.
 */
#include "records/Settings.h"

#include "common/Gbk.h"
#include "common/PinyinInitials.h"
#include "common/UseIni.h"
#include "db/DbError.h"
#include "db/MainData.h"
#include "db/Statement.h"
#include "records/RecordList.h"
#include "records/Scope.h"

namespace osvika::records {

namespace {
// Flags and length of the initials the dictionaries are searched by: a
// character without a reading gives "?".
constexpr int kInitialsFlags = 2;
constexpr int kInitialsMax = 255;

// The server's own check at the moment of the delete, for a registration
// stored by another client after the count below.
const QString kItemUnused = QStringLiteral(
    "not exists (select 1 from djmnl where djmnl.ksmid = cast(ccnb.id as char) collate "
    "latin1_bin)");

void postPending(db::DataSet& ds) {
    if (ds.isEditing()) ds.post();
}
}  // namespace

Settings::Settings(db::MainData& data, RecordList& records) : m_data(data), m_records(records) {}

void Settings::openDepartment() {
    db::DataSet& ksm = m_data.cksm();
    ksm.close();
    ksm.setSql(QStringLiteral("select * from ksm where ") +
               db::sameText(QStringLiteral("ksmpy"), QStringLiteral("ksmpy")));
    ksm.setParam(QStringLiteral("ksmpy"), m_data.state().deptCode);
    ksm.open();
}

std::vector<Settings::ItemChoice> Settings::openItemChoices() {
    db::DataSet& items = m_data.cccnb();
    // A data set that is already open is not read again, so the choices are the rows it holds now.
    if (!items.isActive()) items.open();
    std::vector<ItemChoice> choices;
    choices.reserve(size_t(items.recordCount()));
    const int id = items.requireField(QStringLiteral("id"));
    const int xml = items.requireField(QStringLiteral("xml"));
    for (int r = 0; r < items.recordCount(); ++r)
        choices.push_back({items.value(r, xml).toString(), items.value(r, id).toString()});
    return choices;
}

QStringList Settings::itemNames() {
    return nonEmptyValues(m_data.cccnb(), QStringLiteral("xml"));
}

// Returns false, with nothing changed, when no choice has the name. With the choices (A, 1), (B,
// 2), (A, 3), the name A gives item 3.
bool Settings::chooseItem(const std::vector<ItemChoice>& choices, const QString& name,
                          common::UseIni& ini, const QDateTime& now) {
    // With several items of one name the last one wins; doing the work for
    // it alone leaves the same state as doing it for each in turn.
    const ItemChoice* chosen = nullptr;
    for (const ItemChoice& c : choices) {
        if (c.name == name) chosen = &c;
    }
    if (!chosen) return false;
    db::AppState& s = m_data.state();
    const QString oldId = s.itemId;
    const QString oldName = s.itemName;
    // The state must hold the new item before the list is opened, because currentYearView builds
    // its statement for the run's item.
    s.itemId = chosen->id;
    s.itemName = name;
    try {
        // The list first: when it cannot be read the run stays on the old
        // item (the list keeps its rows), rather than half on the new one.
        m_records.open(m_records.currentYearView(now), true);
    } catch (...) {
        s.itemId = oldId;
        s.itemName = oldName;
        throw;
    }
    // Reached only once the list has been read, so a failed switch leaves the remembered item as
    // it was.
    ini.setRememberedItem(chosen->id, s.deptCode, chosen->name);
    scopeDictionaries();
    return true;
}

void Settings::scopeDictionaries() {
    const db::AppState& s = m_data.state();
    openDictionary(m_data.cblzd(), QStringLiteral("blzdm"), s);
    openDictionary(m_data.clczd(), QStringLiteral("lczdm"), s);
    openDictionary(m_data.cshcz(), QStringLiteral("shcz"), s);
}

void Settings::addDictionaryRow(db::DataSet& dictionary) {
    postPending(dictionary);
    // The lift lasts until the method is left, by return or by exception, so it covers the post as
    // well as the append.
    const db::InsertGuardLift lift(dictionary);
    dictionary.append();
    // The two values match the condition in openDictionary; without them the new row would be
    // missing the next time the dictionary is opened.
    dictionary.setValue(QStringLiteral("ksmid"), m_data.state().itemId);
    dictionary.setValue(QStringLiteral("ksmpy"), m_data.state().deptCode);
    dictionary.post();
}

void Settings::addItem() {
    db::DataSet& items = m_data.cccnb();
    const db::DataSet& ksm = m_data.cksm();
    postPending(items);
    // The department comes from the opened department row, not from the run's state; with no such
    // row the new item gets a null ksmpy.
    const QVariant dept = ksm.isEmpty() ? QVariant() : ksm.value(QStringLiteral("ksmpy"));
    const db::InsertGuardLift lift(items);
    items.append();
    items.setValue(QStringLiteral("ksmpy"), dept);
    items.post();
}

void Settings::removeDictionaryRow(db::DataSet& dictionary) {
    dictionary.remove();
}

bool Settings::removeItem() {
    db::DataSet& items = m_data.cccnb();
    if (items.isEmpty()) return false;
    // The row is about to go, so its unposted values are dropped instead of written.
    if (items.isEditing()) items.cancel();
    const QString id = items.text(QStringLiteral("id"));
    db::Statement count(m_data.djml(),
                        QStringLiteral("select count(*) from djmnl where ") +
                            db::sameText(QStringLiteral("ksmid"), QStringLiteral("ksmid")));
    count.execute({{QStringLiteral("ksmid"), id}});
    // One registration is enough to keep the item; the delete is not even tried.
    if (count.fetchScalar().toLongLong() > 0) return false;
    // The condition is meant for this one delete, so each way out below clears it before leaving.
    items.setWriteCondition(kItemUnused, QString());
    try {
        items.remove();
    } catch (const db::RowRefused&) {
        // The refusal is the answer: a registration came in meanwhile.
        items.setWriteCondition({}, {});
        return false;
    } catch (...) {
        items.setWriteCondition({}, {});
        throw;
    }
    items.setWriteCondition({}, {});
    return true;
}

void Settings::saveWithInitials(db::DataSet& dictionary) {
    // Stores a name still being typed, so that the loop computes its initials from the new text.
    postPending(dictionary);
    if (!dictionary.isActive() || dictionary.isEmpty()) return;
    const int xml = dictionary.requireField(QStringLiteral("xml"));
    const int xmpy = dictionary.requireField(QStringLiteral("xmpy"));
    for (dictionary.first(); !dictionary.eof(); dictionary.next()) {
        const QByteArray name = dictionary.rawBytes(dictionary.recNo(), xml);
        dictionary.setValue(xmpy, common::PinyinInitials(name, kInitialsFlags, kInitialsMax));
        dictionary.post();
    }
}

void Settings::saveCurrent(db::DataSet& ds) {
    postPending(ds);
}

// Returns the values in row order and keeps duplicates: A, empty, B, A gives A, B, A.
QStringList Settings::nonEmptyValues(db::DataSet& ds, const QString& field) {
    QStringList values;
    if (!ds.isActive() || ds.isEmpty()) return values;
    const int column = ds.requireField(field);
    for (int r = 0; r < ds.recordCount(); ++r) {
        const QString v = ds.value(r, column).toString();
        if (!v.isEmpty()) values << v;
    }
    // The loop reads by row number and does not move the current record; this call does, so
    // callers find the data set on its last row.
    ds.last();
    return values;
}

}  // namespace osvika::records
