/*
 * Sets up three database connections with the named data sets that run on them, and opens, closes
 * and looks them up. The constructor passes one Definition per data set through make(), which
 * configures the object and stores it in m_entries; the separate DataSet pointers only borrow from
 * there. The constructor opens no connection: connectAll() does that after filling in the server
 * settings. Lookup by name, the guard query and closing walk m_entries, so a data set made
 * elsewhere is unknown to them. The record list also carries a write condition that
 * setSubmittedGuard() switches on and off.
 */
#include "db/MainData.h"

namespace osvika::db {

// A NULL flag reads as not submitted, so it must not refuse the write either.
const QString MainData::kUnsubmitted = QStringLiteral("(sftj = false or sftj is null)");
const QString MainData::kSubmittedRefused = QStringLiteral("已经提交，不能修改！");

// Initialisers must follow the field order of Definition, as C++ requires for designated ones; a
// field left out takes the default given there. The order of the make() calls is also the order of
// m_entries, and so of lookups and of allDataSets().
MainData::MainData(DatabaseNames names, QObject* parent)
    : QObject(parent), m_names(std::move(names)) {
    m_cyhm = make(
        m_tx,
        {.name = "cyhm", .source = "yhm", .table = "yhm", .sql = "select * from yhm", .key = "id"});
    m_dw = make(m_tx, {.name = "dw", .table = "dw", .sql = "select * from dw", .key = "id"});
    m_sj = make(m_djml, {.name = "sj", .table = "sj", .sql = "select * from sj"});
    m_cksm = make(
        m_tx,
        {.name = "cksm", .source = "ksm", .table = "ksm", .sql = "select * from ksm", .key = "id"});
    m_cccnb = make(m_djml, {.name = "cccnb",
                            .source = "ccnb",
                            .table = "ccnb",
                            .sql = "select * from ccnb",
                            .key = "id",
                            .guarded = true});
    m_ctsb = make(m_djml, {.name = "ctsb",
                           .source = "tsb",
                           .table = "djmnl",
                           .sql = "select * from djmnl",
                           .key = "id",
                           .order = "sssj",
                           .guarded = true});
    // Reads the same table as ctsb through a separate object. The submitted condition is set on
    // ctsb alone, so writes through this one do not carry it.
    m_ctsa = make(m_djml, {.name = "ctsa",
                           .source = "tsa",
                           .table = "djmnl",
                           .sql = "select * from djmnl",
                           .key = "id",
                           .order = "sssj",
                           .guarded = true});
    m_zp = make(m_djml, {.name = "zp",
                         .source = "dzp",
                         .table = "grxp",
                         .sql = "select * from grxp",
                         .key = "iid",
                         .guarded = true});
    // The ward's bed list is only read here: no grid or command may start a
    // row in it. Rows whose id is zero or NULL are no beds.
    m_chlbg = make(m_jb, {.name = "chlbg",
                          .source = "hlbg",
                          .table = "cwbh",
                          .sql = "select * from cwbh",
                          .order = "mmyid",
                          .fixedCondition = "id",
                          .readOnly = true});
    m_cblzd = make(m_djml, {.name = "cblzd",
                            .source = "blzd",
                            .table = "blzdm",
                            .sql = "select * from blzdm",
                            .key = "id",
                            .order = "id",
                            .guarded = true});
    m_clczd = make(m_djml, {.name = "clczd",
                            .source = "lczd",
                            .table = "lczdm",
                            .sql = "select * from lczdm",
                            .key = "id",
                            .order = "id",
                            .guarded = true});
    m_cshcz = make(m_djml, {.name = "cshcz",
                            .source = "shcz",
                            .table = "shcz",
                            .sql = "select * from shcz",
                            .key = "id",
                            .order = "id",
                            .guarded = true});
    m_zdmicd10 = make(m_tx, {.name = "zdmicd10",
                             .source = "Uzdmicd10",
                             .table = "zdmicd10",
                             .sql = "select * from  zdmicd10;",
                             .key = "id",
                             .order = "zdm",
                             .guarded = true,
                             .cachedUpdates = true});

    // Both pointers are uninitialised until their make() calls have run, so the link has to come
    // after them.
    m_cccnb->setMasterSource(m_cksm, QStringLiteral("ksmpy"), QStringLiteral("ksmpy"));
    setSubmittedGuard(true);
}

// Switches the condition and its message as a pair. The state is a plain on or off, not a count:
// with two nested lifts, the end of the inner one already turns the guard on again.
void MainData::setSubmittedGuard(bool on) {
    if (on)
        m_ctsb->setWriteCondition(kUnsubmitted, kSubmittedRefused);
    else
        m_ctsb->setWriteCondition({}, {});
}

// After the clear the borrowed DataSet pointers dangle, so nothing may use them from here on.
MainData::~MainData() {
    // Data sets go before the connections they use.
    m_entries.clear();
}

DataSet* MainData::make(Connection& conn, const Definition& def) {
    auto owned = std::make_unique<DataSet>(conn, def.name);
    // Taken before the move below empties `owned`. The pointer stays valid when m_entries grows,
    // because only the unique_ptr moves and the DataSet stays where it is.
    DataSet* ds = owned.get();
    ds->setSql(def.sql);
    ds->setUpdateTable(def.table);
    ds->setKeyField(def.key);
    ds->setLocalOrder(def.order);
    ds->setFixedCondition(def.fixedCondition);
    ds->setReadOnly(def.readOnly);
    ds->setCachedUpdates(def.cachedUpdates);
    if (def.guarded) ds->setBeforeInsert(&MainData::ctsaBeforeInsert);
    // The guarded flag is stored as well as the callback, so isGuarded() can still answer while an
    // add has the callback lifted.
    m_entries.push_back({def.source, std::move(owned), def.guarded});
    return ds;
}

void MainData::connectAll(const QString& host, quint16 port, const QString& optionFile,
                          const QList<ServerAddress>& moreServers) {
    const auto setup = [&](Connection& c, const QString& db) {
        // Closed before the new settings go in, so a repeated connectAll() starts each connection
        // afresh with the new server.
        c.close();
        // Starts from the present settings, so fields not assigned below keep their values.
        ConnectionSettings s = c.settings();
        s.host = host;
        s.port = port;
        s.moreServers = moreServers;
        s.database = db;
        s.optionFile = optionFile;
        c.setSettings(s);
        c.open();
    };
    setup(m_tx, m_names.dolq);
    setup(m_jb, m_names.jb);
    setup(m_djml, m_names.kvom);
}

void MainData::closeAll() {
    // Data sets first, while the connections they use are still open.
    for (auto& e : m_entries) e.ds->close();
    m_tx.close();
    m_jb.close();
    m_djml.close();
}

std::vector<DataSet*> MainData::allDataSets() const {
    std::vector<DataSet*> all;
    for (const Entry& e : m_entries) all.push_back(e.ds.get());
    return all;
}

DataSet* MainData::dataSet(const QString& name) {
    for (auto& e : m_entries) {
        // An entry without a source must not match on it: otherwise an empty `name` would return
        // dw, the first entry that has none. The comparison is case-sensitive.
        if (e.ds->name() == name || (!e.source.isEmpty() && e.source == name)) return e.ds.get();
    }
    return nullptr;
}

bool MainData::isGuarded(const DataSet& ds) const {
    for (const auto& e : m_entries) {
        // Compares addresses, not names: a data set of another owner gives false even if it is
        // called the same.
        if (e.ds.get() == &ds) return e.guarded;
    }
    return false;
}

}  // namespace osvika::db
