#pragma once

#include <QByteArray>
#include <QDate>
#include <QList>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace osvika::db {
class DataSet;
class MainData;
}  // namespace osvika::db

namespace osvika::records {

// The four counts of the statistics window.
enum class Statistic { Workload, Pathology, Clinical, Sex };

// One row of the result table ABSQuery2.
struct StatisticRow {
    QString xm;
    qint64 zd = 0;
    std::optional<qint64> zs;  // workload only: managed records
    std::optional<qint64> hj;  // workload only: zd + zs
    bool operator==(const StatisticRow&) const = default;
};

// The counting engine of the statistics window. It selects the records of
// the user's department and item in a date range into the main data set
// `ctsa`, copies the counted columns into the work table ABSQuery3 of an
// in-memory SQLite database (GBK bytes, compared exactly), builds the name
// list ABSQuery1 and runs one COUNT statement per name into the result table
// ABSQuery2. The result is also held in result(), a data set for a grid.
class Statistics {
public:
    // Called now and then during a count: what is done of `total` steps.
    using Progress = std::function<void(qint64 done, qint64 total)>;

    // Creates the three work tables empty.
    explicit Statistics(db::MainData& data);
    ~Statistics();
    Statistics(const Statistics&) = delete;
    Statistics& operator=(const Statistics&) = delete;

    // Drops and creates the three work tables empty; result() closes.
    void reset();
    // Counts the records whose sampling time lies in [from 00:00, to 00:00]
    // (the bounds compared as yyyy-MM-dd text, as every range of the client).
    // A failure throws; the work tables keep what was built until then and
    // result() stays closed.
    const std::vector<StatisticRow>& count(Statistic which, const QDate& from, const QDate& to);
    const std::vector<StatisticRow>& rows() const { return m_rows; }
    void setProgress(Progress progress) { m_progress = std::move(progress); }

    // The result table for a grid: fields xm, zd, zs, hj. Closed after a
    // reset and while no count has finished.
    db::DataSet& result() { return *m_result; }
    // Closes the source data set `ctsa` (the window closes).
    void closeSource();

    // A work table's rows (ABSQuery1, 2 or 3) in their order, each cell as
    // text (NULL as "NULL"): for checking what a count left behind.
    QList<QStringList> tableRows(const QString& table) const;

    static const QString kSourceSql;

private:
    class Db;
    QList<QStringList> query(const QString& sql) const;
    void select(Statistic which, const QDate& from, const QDate& to);
    void countNames(bool withManaged);
    void countSex();
    void publish();
    void step(qint64 done) const;

    db::MainData& m_data;
    std::unique_ptr<Db> m_db;
    std::unique_ptr<db::DataSet> m_result;
    std::vector<QByteArray> m_names;  // ABSQuery1 as built by the last walk
    std::vector<StatisticRow> m_rows;
    Progress m_progress;
    qint64 m_total = 0;
};

}  // namespace osvika::records
