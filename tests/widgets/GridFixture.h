#pragma once

#include <QLineEdit>
#include <QModelIndex>
#include <QString>
#include <QVariant>
#include <memory>
#include <vector>

#include "db/Connection.h"
#include "db/DataSet.h"
#include "support/TestServer.h"
#include "widgets/grid/DataGrid.h"

namespace osvika::test {

// A grid of six columns over four patient records, shown in a frame of its
// own, for the grid's tests. With a database prefix the records live on the
// private server (a test that writes, or that checks what the server holds);
// without one the data set holds them itself (`DataSet::openRows`), so what
// the grid shows and how it moves is tested without a server.
class GridFixture {
protected:
    enum Col { Time, No, Name, Sex, Remark, Done };

    // `databasePrefix` empty: the records are the client's own.
    explicit GridFixture(QString databasePrefix = {});
    ~GridFixture();
    GridFixture(const GridFixture&) = delete;
    GridFixture& operator=(const GridFixture&) = delete;

    // initTestCase: the databases and the connection, when on the server.
    void startUp();
    // init: the four records, the data set in the local order by time, the
    // grid shown with one footer row.
    void makeGrid();
    // cleanup
    void dropGrid();

    static std::vector<widgets::GridColumn> columns();
    QString cell(int row, int column) const;
    // A column of a record as the server holds it ("<none>" without the record).
    QString stored(int id, const char* column) const;
    // The open cell editor (of the grid or of its frozen columns), if any.
    QLineEdit* openEditor() const;
    QModelIndex at(int row, int column) const;
    QLineEdit* typeInto(int row, int column, const QString& text);
    void activate();
    // Many rows, every third with a remark of three lines (rows that grow
    // once they are measured); with `tallBelow`, the rows before it instead.
    void fillRows(int n, int tallBelow = -1);
    // Sets one column of a record where the records live and opens the data
    // set anew.
    void changeRecord(int id, const QString& field, const QVariant& value);
    // Opens the data set anew on the records (a fresh open: no sort, the
    // first row current).
    void reopen();

    std::unique_ptr<TestDatabases> m_dbs;
    std::unique_ptr<db::Connection> m_conn;
    std::unique_ptr<db::DataSet> m_ds;
    std::unique_ptr<QWidget> m_frame;  // owns the grid
    widgets::DataGrid* m_grid = nullptr;

private:
    bool onServer() const { return !m_prefix.isEmpty(); }
    void insert(const std::vector<QVariantList>& records);

    QString m_prefix;
    std::vector<QVariantList> m_records;  // the client's own, in the field order
};

}  // namespace osvika::test
