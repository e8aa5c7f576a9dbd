#include "db/MainData.h"

namespace osvika::db {

// A NULL flag reads as not submitted, so it must not refuse the write either.
const QString MainData::kUnsubmitted = QStringLiteral("(sftj = false or sftj is null)");
const QString MainData::kSubmittedRefused = QStringLiteral("已经提交，不能修改！");

QString sameText(const QString& column, const QString& param) {
    return QStringLiteral("(%1 = :%2 and %1 = :%2 collate latin1_bin)").arg(column, param);
}

MainData::MainData(DatabaseNames names, QObject* parent)
    : QObject(parent), m_names(std::move(names)) {
    const QString none;
    m_cyhm = make(m_tx, "cyhm", "yhm", "yhm", "select * from yhm", "id", none, false);
    m_dw = make(m_tx, "dw", none, "dw", "select * from dw", "id", none, false);
    m_sj = make(m_djml, "sj", none, "sj", "select * from sj", none, none, false);
    m_cksm = make(m_tx, "cksm", "ksm", "ksm", "select * from ksm", "id", none, false);
    m_cccnb = make(m_djml, "cccnb", "ccnb", "ccnb", "select * from ccnb", "id", none, true);
    m_ctsb = make(m_djml, "ctsb", "tsb", "djmnl", "select * from djmnl", "id", "sssj", true);
    m_ctsa = make(m_djml, "ctsa", "tsa", "djmnl", "select * from djmnl", "id", "sssj", true);
    m_zp = make(m_djml, "zp", "dzp", "grxp", "select * from grxp", "iid", none, true);
    m_chlbg = make(m_jb, "chlbg", "hlbg", "cwbh", "select * from cwbh", none, "mmyid", false);
    m_cblzd = make(m_djml, "cblzd", "blzd", "blzdm", "select * from blzdm", "id", "id", true);
    m_clczd = make(m_djml, "clczd", "lczd", "lczdm", "select * from lczdm", "id", "id", true);
    m_cshcz = make(m_djml, "cshcz", "shcz", "shcz", "select * from shcz", "id", "id", true);
    m_zdmicd10 = make(m_tx, "zdmicd10", "Uzdmicd10", "zdmicd10", "select * from  zdmicd10;", "id",
                      "zdm", true);

    m_cccnb->setMasterSource(m_cksm, QStringLiteral("ksmpy"), QStringLiteral("ksmpy"));
    // Rows whose id is zero or NULL are no beds.
    m_chlbg->setFixedCondition(QStringLiteral("id"));
    // The ward's bed list is only read here: no grid or command may start a row in it.
    m_chlbg->setReadOnly(true);
    m_zdmicd10->setCachedUpdates(true);
    setSubmittedGuard(true);
}

void MainData::setSubmittedGuard(bool on) {
    if (on)
        m_ctsb->setWriteCondition(kUnsubmitted, kSubmittedRefused);
    else
        m_ctsb->setWriteCondition({}, {});
}

MainData::~MainData() {
    // Data sets go before the connections they use.
    for (auto& e : m_entries) delete e.ds;
    m_entries.clear();
}

DataSet* MainData::make(Connection& conn, const QString& name, const QString& source,
                        const QString& table, const QString& sql, const QString& key,
                        const QString& order, bool guarded) {
    auto* ds = new DataSet(conn, name);
    ds->setSql(sql);
    ds->setUpdateTable(table);
    ds->setKeyField(key);
    ds->setLocalOrder(order);
    if (guarded) ds->setBeforeInsert(&MainData::ctsaBeforeInsert);
    m_entries.push_back({source, ds, guarded});
    return ds;
}

void MainData::connectAll(const QString& host, quint16 port, const QString& optionFile) {
    const auto setup = [&](Connection& c, const QString& db) {
        c.close();
        ConnectionSettings s = c.settings();
        s.host = host;
        s.port = port;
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
    for (auto& e : m_entries) e.ds->close();
    m_tx.close();
    m_jb.close();
    m_djml.close();
}

std::vector<DataSet*> MainData::allDataSets() const {
    std::vector<DataSet*> all;
    for (const Entry& e : m_entries) all.push_back(e.ds);
    return all;
}

DataSet* MainData::dataSet(const QString& name) {
    for (auto& e : m_entries) {
        if (e.ds->name() == name || (!e.source.isEmpty() && e.source == name)) return e.ds;
    }
    return nullptr;
}

bool MainData::isGuarded(const DataSet& ds) const {
    for (const auto& e : m_entries) {
        if (e.ds == &ds) return e.guarded;
    }
    return false;
}

}  // namespace osvika::db
