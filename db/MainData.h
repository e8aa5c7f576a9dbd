#pragma once

#include <QObject>
#include <QString>
#include <memory>
#include <optional>

#include "db/AppState.h"
#include "db/BlobStream.h"
#include "db/Connection.h"
#include "db/DataSet.h"

namespace osvika::db {

// Database names the main client opens; tests give each run its own copies.
struct DatabaseNames {
    QString dolq = QStringLiteral("dolq");
    QString jb = QStringLiteral("jb");
    QString kvom = QStringLiteral("kvom");
};

// The main window's connections and named data sets with their initial
// statements, keys, local orders, links and insert guard. Owned by the main
// window for the whole run; other windows reach the data sets by name.
class MainData : public QObject {
    Q_OBJECT
public:
    explicit MainData(DatabaseNames names = {}, QObject* parent = nullptr);
    ~MainData() override;

    const DatabaseNames& databaseNames() const { return m_names; }

    // Sets server, port, further servers and option file on the three
    // connections, closes them, and opens them in the order tx, jb, djml.
    void connectAll(const QString& host, quint16 port, const QString& optionFile,
                    const QList<ServerAddress>& moreServers = {});
    void closeAll();

    Connection& tx() { return m_tx; }      // database dolq: users, hospital, departments, ICD-10
    Connection& jb() { return m_jb; }      // database jb: the ward's bed list
    Connection& djml() { return m_djml; }  // database kvom: records, attachments, dictionaries

    DataSet& cyhm() { return *m_cyhm; }          // yhm: the active staff the login checks
    DataSet& dw() { return *m_dw; }              // dw: the hospital's name
    DataSet& sj() { return *m_sj; }              // sj: the version the database announces
    DataSet& cksm() { return *m_cksm; }          // ksm: the user's department
    DataSet& cccnb() { return *m_cccnb; }        // ccnb: the department's pathology items
    DataSet& ctsb() { return *m_ctsb; }          // djmnl: the record list
    DataSet& ctsa() { return *m_ctsa; }          // djmnl: the statistics' records of a range
    DataSet& zp() { return *m_zp; }              // grxp: the attachments of the current record
    DataSet& chlbg() { return *m_chlbg; }        // cwbh: the ward's beds, for the patient picker
    DataSet& cblzd() { return *m_cblzd; }        // blzdm: the pathology diagnoses' pick list
    DataSet& clczd() { return *m_clczd; }        // lczdm: the clinical diagnoses' pick list
    DataSet& cshcz() { return *m_cshcz; }        // shcz: the complications' pick list
    DataSet& zdmicd10() { return *m_zdmicd10; }  // zdmicd10: the ICD-10 codes of the picker

    // By data set name ("ctsb") or data source name ("tsb"); nullptr when unknown.
    DataSet* dataSet(const QString& name);

    // The insert guard: refuses every insertion silently. Bound to each
    // guarded data set; add commands lift it with InsertGuardLift.
    static bool ctsaBeforeInsert(DataSet&) { return false; }
    bool isGuarded(const DataSet& ds) const;
    std::vector<DataSet*> allDataSets() const;

    // An attachment insert whose outcome is not known, kept for the run:
    // adding a file again, also from a window opened later, first finds out
    // whether it arrived.
    std::optional<LostBlobInsert>& lostAttachment() { return m_lostAttachment; }

    AppState& state() { return m_state; }
    const AppState& state() const { return m_state; }

    // Updates and deletes of the record list leave submitted records alone,
    // so an older list of another client cannot change or delete a record
    // submitted meanwhile. On by default; the administrator's withdrawal of
    // a submission lifts it with SubmittedGuardLift.
    static const QString kUnsubmitted;
    static const QString kSubmittedRefused;
    void setSubmittedGuard(bool on);

private:
    struct Entry {
        QString source;
        std::unique_ptr<DataSet> ds;
        bool guarded;
    };
    // One named data set, written with designated initialisers; what is
    // left out keeps the data set's default.
    struct Definition {
        QString name{};
        QString source{};  // the data source name windows may use instead of `name`
        QString table{};   // where inserts, updates and deletes go
        QString sql{};
        QString key{};
        QString order{};  // local order
        QString fixedCondition{};
        bool guarded = false;  // refuses insertions until an add lifts the guard
        bool readOnly = false;
        bool cachedUpdates = false;
    };
    DataSet* make(Connection& conn, const Definition& def);

    DatabaseNames m_names;
    Connection m_tx;
    Connection m_jb;
    Connection m_djml;
    std::vector<Entry> m_entries;
    DataSet* m_cyhm;
    DataSet* m_dw;
    DataSet* m_sj;
    DataSet* m_cksm;
    DataSet* m_cccnb;
    DataSet* m_ctsb;
    DataSet* m_ctsa;
    DataSet* m_zp;
    DataSet* m_chlbg;
    DataSet* m_cblzd;
    DataSet* m_clczd;
    DataSet* m_cshcz;
    DataSet* m_zdmicd10;
    AppState m_state;
    std::optional<LostBlobInsert> m_lostAttachment;
};

// Lifts the record list's submitted guard for one write and puts it back
// when it goes out of scope.
class SubmittedGuardLift {
public:
    explicit SubmittedGuardLift(MainData& data) : m_data(data) { m_data.setSubmittedGuard(false); }
    ~SubmittedGuardLift() { m_data.setSubmittedGuard(true); }
    SubmittedGuardLift(const SubmittedGuardLift&) = delete;
    SubmittedGuardLift& operator=(const SubmittedGuardLift&) = delete;

private:
    MainData& m_data;
};

}  // namespace osvika::db
