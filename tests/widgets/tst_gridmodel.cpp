#include <QAbstractItemModelTester>
#include <QApplication>
#include <QTest>

#include "GridFixture.h"
#include "db/Statement.h"

using namespace osvika;

// The grid's model over a data set on the server: it follows the data set
// (and the data set the view) through sorts, inserts, cancels and posts.
class TestGridModel : public QObject, public test::GridFixture {
    Q_OBJECT
public:
    TestGridModel() : GridFixture(QStringLiteral("gridmodel")) {}

private slots:
    void initTestCase() { startUp(); }
    void init() { makeGrid(); }
    void cleanup() { dropGrid(); }

    // Cancelling a new row that the view had as current: the view follows
    // the data set to a neighbour, but must not move (and so post) the
    // half-removed row, which once wrote an empty record and dropped another.
    void cancelledRowLeavesEveryRecord() {
        m_ds->sortBy({{m_ds->fieldIndex("hzzyh"), false}});
        m_ds->setBeforeInsert({});
        m_ds->append();
        QCOMPARE(m_grid->currentIndex().row(), 4);
        m_ds->cancel();
        QStringList rows;
        for (int r = 0; r < m_ds->recordCount(); ++r) rows << cell(r, No);
        QCOMPARE(rows, (QStringList{"100404", "200202", "300101", "300303"}));
        QCOMPARE(m_grid->currentIndex().row(), m_ds->recNo());
        db::Statement st(*m_conn, "select count(*) from djmnl");
        st.execute({});
        QVERIFY(st.fetch());
        QCOMPARE(st.intValue(0), 4);
    }

    void modelFollowsTheDataSet() {
        QAbstractItemModelTester tester(m_grid->dataModel(),
                                        QAbstractItemModelTester::FailureReportingMode::QtTest);
        QCOMPARE(m_grid->model()->rowCount(), 4);
        QCOMPARE(cell(0, Time),
                 QStringLiteral("25-01-15 "));  // local order by sssj, display format
        m_ds->sortBy({{m_ds->fieldIndex("hzzyh"), false}});
        QCOMPARE(cell(0, No), QStringLiteral("100404"));
        m_ds->setBeforeInsert({});
        m_ds->append();
        QCOMPARE(m_grid->model()->rowCount(), 5);
        m_ds->cancel();
        QCOMPARE(m_grid->model()->rowCount(), 4);
        m_ds->sortBy({});  // back to the local order by sssj
        // A post that changes the order key moves the row, and the view with it.
        m_ds->moveTo(0);
        m_ds->setValue(m_ds->fieldIndex("sssj"), QDateTime(QDate(2026, 1, 1), QTime(0, 0)));
        m_ds->post();
        QCOMPARE(cell(3, No), QStringLiteral("200202"));
        QCOMPARE(m_ds->recNo(), 3);
        QCOMPARE(m_grid->currentIndex().row(), 3);
        m_ds->moveTo(2);
        QCOMPARE(m_grid->currentIndex().row(), 2);  // the view follows the data set
        m_grid->setCurrentIndex(m_grid->model()->index(3, No));
        QCOMPARE(m_ds->recNo(), 3);  // and the data set the view
        m_ds->close();
        QCOMPARE(m_grid->model()->rowCount(), 0);
    }
};

QTEST_MAIN(TestGridModel)
#include "tst_gridmodel.moc"
