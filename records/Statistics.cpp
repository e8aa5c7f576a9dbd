/*
 * Counts records by doctor, diagnosis or sex with an in-memory SQLite database. count() clears the
 * old work, select() copies the chosen column from ctsa into ABSQuery3 and collects the distinct
 * names, countNames() or countSex() fills ABSQuery2, and publish() reads that into m_rows and the
 * grid's data set. This order is required, since the later steps read the tables, m_names and
 * m_total that the earlier ones leave. Values stay GBK bytes until publish() decodes them. An
 * SQLite failure is thrown as DbError, and the grid then stays closed because only publish() opens
 * it.
 */
#include "records/Statistics.h"

#include <sqlite3.h>

#include <QHash>
#include <QScopeGuard>

#include "common/Error.h"
#include "common/Gbk.h"
#include "db/DataSet.h"
#include "db/DbError.h"
#include "db/MainData.h"

namespace osvika::records {

namespace {

// Text columns hold GBK bytes as the server sent them, so SQLite's binary
// collation compares them exactly (case and blanks count). SQLite keeps a
// text whole whatever its declared length, so a managing doctor's name
// longer than 30 bytes is never cut inside a character.
constexpr const char* kCreate =
    "DROP TABLE IF EXISTS ABSQuery1;"
    "DROP TABLE IF EXISTS ABSQuery2;"
    "DROP TABLE IF EXISTS ABSQuery3;"
    "CREATE TABLE ABSQuery3 (zdz VARCHAR(256), zsz VARCHAR(30));"
    "CREATE TABLE ABSQuery1 (xm VARCHAR(256));"
    "CREATE TABLE ABSQuery2 (xm VARCHAR(256), zd INTEGER, zs INTEGER, hj INTEGER);";

constexpr qint64 kProgressStep = 4096;

}  // namespace

const QString Statistics::kSourceSql = QStringLiteral("select * from djmnl where ") +
                                       db::sameText(QStringLiteral("ksmpy"), "ksmpy") +
                                       QStringLiteral(" and sssj >= :ksrq and sssj <= :jsrq and ") +
                                       db::sameText(QStringLiteral("ksmid"), "ksmid");

// The in-memory SQLite database with its prepared statements. Statement
// texts are GBK, like the values, so a literal in a statement compares
// with the stored bytes.
class Statistics::Db {
public:
    Db() {
        sqlite3* h = nullptr;
        const int rc =
            sqlite3_open_v2(":memory:", &h, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
        // SQLite can hand back a handle even when opening fails, so it is owned before the check:
        // fail() can then read its message and it is still closed.
        m_db.reset(h);
        if (rc != SQLITE_OK) fail();
    }

    void exec(const QString& sql) { exec(common::toGbk(sql)); }
    void exec(const QByteArray& sql) {
        char* err = nullptr;
        if (sqlite3_exec(m_db.get(), sql.constData(), nullptr, nullptr, &err) != SQLITE_OK) {
            const QString text = common::fromGbk(err ? err : "SQLite");
            sqlite3_free(err);
            throw db::DbError(text);
        }
    }

    // One prepared statement, finalized with the object. It must not outlive its Db, because
    // sqlite3_close refuses while statements are open. Parameters count from 1, columns from 0.
    class Stmt {
    public:
        Stmt(Db& db, const QString& sql) : m_db(db) {
            const QByteArray text = common::toGbk(sql);
            sqlite3_stmt* st = nullptr;
            if (sqlite3_prepare_v2(m_db.handle(), text.constData(), int(text.size()), &st,
                                   nullptr) != SQLITE_OK)
                m_db.fail();
            m_st.reset(st);
        }
        // Binds bytes that stay alive until the next step.
        void bind(int index, const QByteArray& text) {
            // SQLITE_STATIC makes SQLite keep the pointer instead of copying, so a temporary
            // passed here would dangle by the next step. An empty QByteArray still has a non-null
            // pointer and binds as empty text, not NULL.
            check(sqlite3_bind_text(m_st.get(), index, text.constData(), int(text.size()),
                                    SQLITE_STATIC));
        }
        void bind(int index, qint64 v) { check(sqlite3_bind_int64(m_st.get(), index, v)); }
        void bindNull(int index) { check(sqlite3_bind_null(m_st.get(), index)); }
        // True while there is a row.
        bool step() {
            const int rc = sqlite3_step(m_st.get());
            if (rc == SQLITE_ROW) return true;
            if (rc != SQLITE_DONE) m_db.fail();
            return false;
        }
        void run() {
            step();
            // A stepped statement refuses new bindings until it is reset, so loops can bind again
            // after run().
            sqlite3_reset(m_st.get());
        }
        // The single integer of a COUNT statement.
        qint64 single() {
            if (!step()) m_db.fail();
            const qint64 v = sqlite3_column_int64(m_st.get(), 0);
            sqlite3_reset(m_st.get());
            return v;
        }
        int columns() const { return sqlite3_column_count(m_st.get()); }
        bool isNull(int c) const { return sqlite3_column_type(m_st.get(), c) == SQLITE_NULL; }
        QByteArray bytes(int c) const {
            // Reading as a blob gives the stored text bytes unchanged and turns an integer into
            // its decimal text, which query() relies on. The result is a deep copy, as SQLite's
            // pointer dies with the next step.
            const auto* p = static_cast<const char*>(sqlite3_column_blob(m_st.get(), c));
            return {p, sqlite3_column_bytes(m_st.get(), c)};
        }
        qint64 integer(int c) const { return sqlite3_column_int64(m_st.get(), c); }

    private:
        void check(int rc) {
            if (rc != SQLITE_OK) m_db.fail();
        }
        struct Finalize {
            void operator()(sqlite3_stmt* s) const { sqlite3_finalize(s); }
        };
        Db& m_db;
        std::unique_ptr<sqlite3_stmt, Finalize> m_st;
    };

    // Appends run in one transaction, committed when the guard ends, also
    // on a failure: the work tables keep what was built.
    auto transaction() {
        // BEGIN fails inside an open transaction, so two guards must not overlap; select()'s ends
        // before countNames() starts its own. The caller has to keep the guard in a variable, or
        // the commit runs at once.
        exec(QByteArray("BEGIN"));
        return qScopeGuard(
            [this] { sqlite3_exec(m_db.get(), "COMMIT", nullptr, nullptr, nullptr); });
    }

    sqlite3* handle() const { return m_db.get(); }
    [[noreturn]] void fail() const {
        // sqlite3_errmsg describes the latest call on the connection, so nothing may use the
        // database between the error and this.
        throw db::DbError(QStringLiteral("SQLite: ") +
                          common::fromGbk(m_db ? sqlite3_errmsg(m_db.get()) : "out of memory"));
    }

private:
    struct Close {
        void operator()(sqlite3* h) const { sqlite3_close(h); }
    };
    std::unique_ptr<sqlite3, Close> m_db;
};

Statistics::Statistics(db::MainData& data)
    : m_data(data),
      m_db(std::make_unique<Db>()),
      m_result(std::make_unique<db::DataSet>(data.djml(), QStringLiteral("ABSQuery2"))) {
    m_result->setReadOnly(true);
    reset();
}

Statistics::~Statistics() = default;

void Statistics::reset() {
    m_result->close();
    m_rows.clear();
    // select() appends to this list, so names left from an earlier count would be counted again.
    m_names.clear();
    // Dropping the tables also drops their indexes, so select() can create them again under the
    // same names.
    m_db->exec(QByteArray(kCreate));
}

void Statistics::closeSource() {
    m_data.ctsa().close();
}

void Statistics::step(qint64 done) const {
    if (m_progress) m_progress(done, m_total);
}

const std::vector<StatisticRow>& Statistics::count(Statistic which, const QDate& from,
                                                   const QDate& to) {
    reset();
    select(which, from, to);
    if (which == Statistic::Sex)
        countSex();
    else
        countNames(which == Statistic::Workload);
    publish();
    return m_rows;
}

// Selects the records into ctsa and walks them in sssj order into
// ABSQuery3 (NULL as empty text), noting the names in the order of their
// first appearance: the values first, then the second values not among them.
void Statistics::select(Statistic which, const QDate& from, const QDate& to) {
    db::DataSet& src = m_data.ctsa();
    const db::AppState& s = m_data.state();
    const QString format = QStringLiteral("yyyy-MM-dd");
    src.close();
    src.setQuery({kSourceSql,
                  {{QStringLiteral("ksmpy"), s.deptCode},
                   {QStringLiteral("ksrq"), from.toString(format)},
                   {QStringLiteral("jsrq"), to.toString(format)},
                   {QStringLiteral("ksmid"), s.itemId}}});
    // A total of 0 tells the progress callback that the length is still unknown while the query
    // runs.
    m_total = 0;
    step(0);
    src.open();

    const char* field = "zdys";
    if (which == Statistic::Pathology) field = "blzd";
    if (which == Statistic::Clinical) field = "jbzd";
    if (which == Statistic::Sex) field = "xb";
    const int value = src.requireField(QLatin1String(field));
    const bool workload = which == Statistic::Workload;
    const int second = workload ? src.requireField(QStringLiteral("zs_1")) : -1;
    const bool named = which != Statistic::Sex;

    const qint64 n = src.recordCount();
    // A provisional total: one step per record plus a guess of one name per record. With 10
    // records and 3 names it is 20 here and becomes 13 after the walk.
    m_total = 2 * n;
    step(0);  // the rows are here: from now on the steps have a total
    Db::Stmt append(*m_db, QStringLiteral("INSERT INTO ABSQuery3 (zdz, zsz) VALUES (?1, ?2)"));
    QHash<QByteArray, char> values;   // the names among the values
    QHash<QByteArray, char> seconds;  // the second values seen
    std::vector<QByteArray> secondOrder;
    const auto commit = m_db->transaction();
    for (qint64 r = 0; r < n; ++r) {
        const QByteArray v = src.rawBytes(int(r), value);
        append.bind(1, v);
        QByteArray w;
        if (workload) {
            w = src.rawBytes(int(r), second);
            append.bind(2, w);
        } else {
            append.bindNull(2);
        }
        append.run();
        if (named && !values.contains(v)) {
            values.insert(v, 1);
            m_names.push_back(v);
        }
        if (workload && !seconds.contains(w)) {
            seconds.insert(w, 1);
            secondOrder.push_back(w);
        }
        if ((r + 1) % kProgressStep == 0) step(r + 1);
    }
    if (named) {
        // Then the managing doctors who never operate in the range.
        for (const QByteArray& w : secondOrder) {
            // values need not grow here, since secondOrder already holds no duplicates. Values A,
            // B with second values B, C give the names A, B, C.
            if (!values.contains(w)) m_names.push_back(w);
        }
        Db::Stmt name(*m_db, QStringLiteral("INSERT INTO ABSQuery1 (xm) VALUES (?1)"));
        for (const QByteArray& v : m_names) {
            name.bind(1, v);
            name.run();
        }
    }
    // Built after the inserts, so the rows go in without index upkeep. countNames() runs a COUNT
    // per name, and without the index each would scan the whole table.
    m_db->exec(QByteArray("CREATE INDEX ABSQuery3_zdz ON ABSQuery3 (zdz)"));
    if (workload) m_db->exec(QByteArray("CREATE INDEX ABSQuery3_zsz ON ABSQuery3 (zsz)"));
    m_total = n + qint64(m_names.size());
    step(n);
}

// The names are the very bytes stored in the table, so equality finds them exactly. For the
// workload records (A, B), (A, A), (B, C) the rows are A 2, 1, 3, then B 1, 1, 2, then C 0, 1, 1.
// A record with the same doctor in both columns adds 2 to hj.
void Statistics::countNames(bool withManaged) {
    Db::Stmt zd(*m_db, QStringLiteral("select COUNT(zdz) as zdsm from ABSQuery3 where zdz = ?1"));
    std::optional<Db::Stmt> zs;
    if (withManaged)
        zs.emplace(*m_db,
                   QStringLiteral("select COUNT(zsz) as zssm from ABSQuery3 where zsz = ?1"));
    Db::Stmt out(*m_db,
                 QStringLiteral("INSERT INTO ABSQuery2 (xm, zd, zs, hj) VALUES (?1, ?2, ?3, ?4)"));
    const auto commit = m_db->transaction();
    // select() set m_total to records plus names, so this is the number of records and progress
    // continues where the walk stopped: 1000 records and 70 names report 1064 of 1070 here.
    const qint64 base = m_total - qint64(m_names.size());
    qint64 done = 0;
    for (const QByteArray& name : m_names) {
        zd.bind(1, name);
        const qint64 operations = zd.single();
        out.bind(1, name);
        out.bind(2, operations);
        if (zs) {
            zs->bind(1, name);
            const qint64 managed = zs->single();
            out.bind(3, managed);
            out.bind(4, operations + managed);
        } else {
            // NULL, unlike 0, tells publish() that there is no such count.
            out.bindNull(3);
            out.bindNull(4);
        }
        out.run();
        if (++done % 64 == 0) step(base + done);
    }
}

// The two fixed statements; other values of xb are in neither row.
void Statistics::countSex() {
    Db::Stmt out(*m_db, QStringLiteral("INSERT INTO ABSQuery2 (xm, zd) VALUES (?1, ?2)"));
    const std::pair<const char16_t*, const char16_t*> kRows[] = {
        {u"select   COUNT(zdz) as  zdsm  from   ABSQuery3  where  (zdz='男')", u"男性"},
        {u"select   COUNT(zdz) as  zdsm  from   ABSQuery3  where  (zdz='女')", u"女性"}};
    for (const auto& [sql, name] : kRows) {
        // The Stmt constructor turns the literal into GBK, so it matches the stored bytes; as
        // UTF-8 it would not. COUNT without GROUP BY returns a row even when nothing matches, so
        // both sexes appear, with 0 if need be.
        Db::Stmt st(*m_db, QString::fromUtf16(sql));
        const QByteArray xm = common::toGbk(QString::fromUtf16(name));
        out.bind(1, xm);
        out.bind(2, st.single());
        out.run();
    }
}

// Reads the result table back into the rows and the grid's data set.
void Statistics::publish() {
    // In these freshly created tables rowid follows the order of insertion, so the result keeps
    // the order of m_names.
    Db::Stmt st(*m_db, QStringLiteral("select xm, zd, zs, hj from ABSQuery2 order by rowid"));
    std::vector<QVariantList> cells;
    m_rows.clear();
    while (st.step()) {
        StatisticRow r;
        r.xm = common::fromGbk(st.bytes(0));
        r.zd = st.integer(1);
        if (!st.isNull(2)) r.zs = st.integer(2);
        if (!st.isNull(3)) r.hj = st.integer(3);
        cells.push_back(
            {r.xm, r.zd, r.zs ? QVariant(*r.zs) : QVariant(), r.hj ? QVariant(*r.hj) : QVariant()});
        m_rows.push_back(std::move(r));
    }
    using db::FieldKind;
    m_result->openRows({{.name = QStringLiteral("xm"), .kind = FieldKind::Text, .length = 256},
                        {.name = QStringLiteral("zd"), .kind = FieldKind::Integer},
                        {.name = QStringLiteral("zs"), .kind = FieldKind::Integer},
                        {.name = QStringLiteral("hj"), .kind = FieldKind::Integer}},
                       cells);
    // countNames() reports only after multiples of 64 names, so this brings the progress to its
    // end.
    step(m_total);
}

QList<QStringList> Statistics::tableRows(const QString& table) const {
    // Only the work tables' names go into the statement.
    static const QStringList kTables{QStringLiteral("ABSQuery1"), QStringLiteral("ABSQuery2"),
                                     QStringLiteral("ABSQuery3")};
    // SQLite takes no table name as a bound parameter, so the name is pasted into the text and
    // must be one of these. The comparison is case-sensitive: absquery1 throws.
    if (!kTables.contains(table)) throw common::Error(QStringLiteral("没有工作表 ") + table);
    return query(QStringLiteral("select * from %1 order by rowid").arg(table));
}

QList<QStringList> Statistics::query(const QString& sql) const {
    Db::Stmt st(*m_db, sql);
    QList<QStringList> out;
    while (st.step()) {
        QStringList row;
        for (int c = 0; c < st.columns(); ++c)
            row << (st.isNull(c) ? QStringLiteral("NULL") : common::fromGbk(st.bytes(c)));
        out << row;
    }
    return out;
}

}  // namespace osvika::records
