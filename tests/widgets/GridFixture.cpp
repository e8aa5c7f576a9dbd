/*
 * Sets up and drives a DataGrid over djmnl records for grid tests. The prefix passed at
 * construction decides where the records live: rows in a server table, or the m_records list
 * handed to the data set. insert replaces the records in either place, but the grid is given them
 * only when the data set is opened, which makeGrid and reopen do. startUp has to come first
 * because makeGrid builds its data set on m_conn, and dropGrid ends what makeGrid began.
 */
#include "GridFixture.h"

#include <QApplication>
#include <QTest>
#include <algorithm>

#include "db/Field.h"
#include "db/Statement.h"

namespace osvika::test {

using widgets::DataGrid;
using widgets::GridColumn;

namespace {

// The columns of djmnl the grid shows, as the server reports them.
std::vector<db::Field> recordFields() {
    using db::FieldKind;
    // The order is a contract: records carry values by position, and insert names the same seven
    // columns in the same order.
    return {{.name = "id", .kind = FieldKind::Integer, .primaryKey = true, .autoIncrement = true},
            {.name = "sssj", .kind = FieldKind::DateTime},
            {.name = "hzzyh", .kind = FieldKind::Text, .length = 20},
            {.name = "hzxm", .kind = FieldKind::Text, .length = 40},
            {.name = "xb", .kind = FieldKind::Text, .length = 4},
            {.name = "sm", .kind = FieldKind::Text, .length = 65535},
            {.name = "hzln", .kind = FieldKind::Integer}};
}

}  // namespace

GridFixture::GridFixture(QString databasePrefix) : m_prefix(std::move(databasePrefix)) {}

// Members go in reverse order of declaration: frame, data set, connection, databases, so nothing
// outlives what it uses.
GridFixture::~GridFixture() = default;

void GridFixture::startUp() {
    QApplication::setApplicationName("Osvika");
    if (onServer()) {
        m_dbs = std::make_unique<TestDatabases>(m_prefix);
        // A failing QVERIFY returns from this function only; the caller runs on.
        QVERIFY(m_dbs->ok());
        m_conn = std::make_unique<db::Connection>(TestServer::settings(m_dbs->names().kvom));
        m_conn->open();
    } else {
        m_conn = std::make_unique<db::Connection>();  // never opened: no statement runs
    }
}

void GridFixture::makeGrid() {
    // By time the ids run 2, 3, 1, 4, so under the local order row 0 is id 2 and row 2 is id 1.
    insert({{1, "2025-03-01 08:00:00", "300101", "b", "M", "one", 40},
            {2, "2025-01-15 09:00:00", "200202", "a", "F", "", 30},
            {3, "2025-02-10 10:00:00", "300303", "c", "F", "line one\nline two\nline three", 50},
            {4, "2025-04-20 11:00:00", "100404", "a", "M", "", 20}});
    m_ds = std::make_unique<db::DataSet>(*m_conn, "list");
    m_ds->setSql("select * from djmnl");
    m_ds->setUpdateTable("djmnl");
    m_ds->setKeyField("id");
    m_ds->setLocalOrder("sssj");
    m_grid = new DataGrid;
    m_grid->setDataSet(m_ds.get());
    m_grid->setColumns(columns());
    m_grid->setFooterRows(1);
    // From here the frame owns the grid, and m_grid is a plain pointer into it.
    m_frame.reset(m_grid->container());
    m_grid->container()->resize(700, 300);
    if (onServer())
        m_ds->open();
    else
        m_ds->openRows(recordFields(), m_records);
    m_grid->container()->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_grid->container()));
}

void GridFixture::dropGrid() {
    // The grid goes before the data set it points to. m_grid keeps its old address until the next
    // makeGrid.
    m_frame.reset();
    m_ds.reset();
}

std::vector<GridColumn> GridFixture::columns() {
    std::vector<GridColumn> cols(6);
    cols[Time].field = "sssj";
    cols[Time].title = "时  间";
    cols[Time].displayFormat = "yy-mm-dd ";
    cols[Time].titleButton = true;
    cols[No].field = "hzzyh";
    cols[No].title = "住院号";
    cols[No].width = 100;
    cols[No].titleButton = true;
    cols[No].footer = GridColumn::Footer::Text;
    cols[No].footerText = "合计：";
    cols[Name].field = "hzxm";
    cols[Name].title = "患者名";
    cols[Name].titleButton = true;
    cols[Name].pickList = QStringList{"张三", "李四", ""};
    cols[Name].footer = GridColumn::Footer::Count;
    cols[Sex].field = "xb";
    cols[Sex].title = "性别";
    cols[Sex].titleButton = true;
    cols[Remark].field = "sm";
    cols[Remark].title = "备注";
    cols[Remark].multiLine = true;
    cols[Remark].width = 120;
    cols[Remark].fixedWidth = false;
    cols[Remark].footer = GridColumn::Footer::Sum;  // a text column sums to 0; hzln below
    cols[Done].field = "hzln";
    cols[Done].title = "年龄";
    // Over the records of makeGrid this gives 40 + 30 + 50 + 20 = 140.
    cols[Done].footer = GridColumn::Footer::Sum;
    return cols;
}

QString GridFixture::cell(int row, int column) const {
    return m_grid->dataModel()->displayText(row, column);
}

// Needs the server. The column goes into the SQL as written, so an expression works too; Latin-1
// keeps each stored byte as one character.
QString GridFixture::stored(int id, const char* column) const {
    db::Statement st(
        *m_conn, QStringLiteral("select %1 from djmnl where id = :id").arg(QLatin1String(column)));
    st.execute({{"id", id}});
    return st.fetch() ? QString::fromLatin1(st.bytes(0)) : QStringLiteral("<none>");
}

QLineEdit* GridFixture::openEditor() const {
    for (QLineEdit* e : m_grid->findChildren<QLineEdit*>()) {
        if (e->isVisible()) return e;
    }
    return nullptr;
}

QModelIndex GridFixture::at(int row, int column) const {
    return m_grid->model()->index(row, column);
}

// Leaves the editor open with the text not yet committed, so the caller chooses the key that
// leaves it. Null when F2 opened no editor.
QLineEdit* GridFixture::typeInto(int row, int column, const QString& text) {
    m_grid->setCurrentIndex(at(row, column));
    QTest::keyClick(m_grid, Qt::Key_F2);
    QLineEdit* e = openEditor();
    if (e) e->setText(text);
    return e;
}

void GridFixture::activate() {
    QApplication::setActiveWindow(m_grid->container());
    QVERIFY(QTest::qWaitForWindowActive(m_grid->container()));
    m_grid->setFocus();
}

// Replaces all records. Times rise by a day, so in time order row i holds id i + 1. By default
// rows 0, 3, 6 are tall; a tallBelow of 40 makes rows 0 to 39 tall, and 0 makes none.
void GridFixture::fillRows(int n, int tallBelow) {
    std::vector<QVariantList> records;
    records.reserve(size_t(n));
    for (int i = 0; i < n; ++i) {
        records.push_back({i + 1, QDateTime(QDate(2025, 1, 1), QTime(0, 0)).addDays(i),
                           QString::number(500000 + i), "p", QVariant(),
                           (tallBelow < 0 ? i % 3 == 0 : i < tallBelow)
                               ? QVariant("one\ntwo\nthree")
                               : QVariant(),
                           QVariant()});
    }
    insert(records);
    reopen();
}

// An id that matches no record changes nothing and fails nothing, in either place.
void GridFixture::changeRecord(int id, const QString& field, const QVariant& value) {
    if (onServer()) {
        db::Statement(*m_conn, QStringLiteral("update djmnl set %1 = :v where id = :id").arg(field))
            .execute({{"v", value}, {"id", id}});
    } else {
        const std::vector<db::Field> fields = recordFields();
        const auto column = std::find_if(fields.begin(), fields.end(),
                                         [&](const db::Field& f) { return f.name == field; });
        QVERIFY(column != fields.end());
        for (QVariantList& r : m_records) {
            // The field's position is also the value's: hzxm is 3.
            if (r[0].toInt() == id) r[int(column - fields.begin())] = value;
        }
    }
    reopen();
}

void GridFixture::reopen() {
    if (onServer())
        m_ds->reopen();
    else
        m_ds->openRows(recordFields(), m_records);
}

// The records in the field order of recordFields().
void GridFixture::insert(const std::vector<QVariantList>& records) {
    if (!onServer()) {
        m_records = records;
        return;
    }
    // Emptied first, so that here too the new records replace the old.
    db::Statement(*m_conn, "delete from djmnl").execute({});
    for (const QVariantList& r : records) {
        db::Statement(*m_conn,
                      "insert into djmnl (id, sssj, hzzyh, hzxm, xb, sm, hzln) values "
                      "(:v,:v,:v,:v,:v,:v,:v)")
            .executePositional(r);
    }
}

}  // namespace osvika::test
