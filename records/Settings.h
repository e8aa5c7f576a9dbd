#pragma once

#include <QDateTime>
#include <QString>
#include <QStringList>
#include <vector>

namespace osvika::common {
class UseIni;
}
namespace osvika::db {
class DataSet;
class MainData;
}  // namespace osvika::db

namespace osvika::records {

class RecordList;

// What the settings window changes: the pathology item the run works on
// (with the list and the dictionaries scoped to it), the department's
// items and the three pick-list dictionaries of the item. Works on the main
// window's data sets, so every change shows there at once. Never asks.
class Settings {
public:
    Settings(db::MainData& data, RecordList& records);

    // One entry of the item choice: every item of the department in the
    // item list's order, unnamed ones included.
    struct ItemChoice {
        QString name;
        QString id;
    };
    // The department of the user (cksm), which the item list follows.
    void openDepartment();
    // Opens the item list and returns its entries.
    std::vector<ItemChoice> openItemChoices();
    // The named items, for the drop-down list: unnamed ones are left out.
    QStringList itemNames();

    // Makes the item whose name is exactly `name` the item of the run (the
    // last of several of one name): remembered in `ini`, AppState, the list
    // from 1 January of `now`'s year (the remembered view from then on) and
    // the three dictionaries. False, and nothing changed, when none matches.
    bool chooseItem(const std::vector<ItemChoice>& choices, const QString& name,
                    common::UseIni& ini, const QDateTime& now);

    // A new, unnamed row of a dictionary (cblzd, clczd or cshcz) of the
    // department and item, stored at once; it stays current.
    void addDictionaryRow(db::DataSet& dictionary);
    // A new, unnamed item of the department, stored at once.
    void addItem();
    // Deletes the current row at once; the data set must not be empty.
    void removeDictionaryRow(db::DataSet& dictionary);
    // Deletes the current item unless registrations still point at it (they
    // would drop out of every list, which is scoped by item): then false and
    // nothing deleted. Also refused, by the server, when a registration of
    // another client arrives meanwhile.
    bool removeItem();
    // Posts a pending edit, then sets every row's initials (xmpy) from its
    // name and stores it: the pathology and clinical diagnosis lists.
    void saveWithInitials(db::DataSet& dictionary);
    // Posts a pending edit of the current row: complications and items.
    static void saveCurrent(db::DataSet& ds);

    // The non-empty values of `field` in the data set's order, for a pick
    // list; the current row ends on the last row.
    static QStringList nonEmptyValues(db::DataSet& ds, const QString& field);

private:
    void scopeDictionaries();

    db::MainData& m_data;
    RecordList& m_records;
};

}  // namespace osvika::records
