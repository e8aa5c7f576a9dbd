// The login check against the active-staff list, without a window.
#include <QTest>

#include "db/MainData.h"
#include "records/Login.h"
#include "records/StartupQueries.h"
#include "support/TestServer.h"

using namespace osvika;
using records::LoginCheck;
using test::TestServer;

// A QTest data column stores its values as QVariant, so LoginCheck has to be known to Qt's
// meta-type system. The macro specialises a Qt template and therefore stands at global scope,
// outside any namespace.
Q_DECLARE_METATYPE(records::LoginCheck)

class TestLogin : public QObject {
    Q_OBJECT
    std::unique_ptr<test::TestDatabases> m_dbs;

private slots:
    void initTestCase() {
        m_dbs = std::make_unique<test::TestDatabases>(QStringLiteral("login"));
        // A failed QVERIFY in initTestCase() makes Qt Test skip the data rows, so check() never
        // runs without its databases.
        QVERIFY(m_dbs->ok());
        db::Connection tx(TestServer::settings(m_dbs->names().dolq));
        tx.open();
        // Two rows with the code DUP: the first one decides.
        test::exec(tx,
                   "insert into yhm (id, xm, xmpy, mm, gzrynb, qx, ksmpy_1, ksm_1) values "
                   "(1, '王建国', 'WJG', 'wjg', 'y', 'gly', '肾病内科', '肾内科'), "
                   "(2, '李红梅', 'LHM', 'lhm', 'y', '', '肾病内科', '肾内科'), "
                   "(3, '无科室', 'NOD', 'nod', 'y', '', NULL, NULL), "
                   "(4, '离职者', 'OLD', 'old', 'n', '', '肾病内科', '肾内科'), "
                   "(5, '第一个', 'DUP', 'one', 'y', '', '外科', '外科'), "
                   "(6, '第二个', 'DUP', 'two', 'y', '', '内科', '内科')");
    }
    void cleanupTestCase() { m_dbs.reset(); }

    // Rows that are not accepted expect an empty user and department, so check() also proves that
    // a failed login leaves nothing in the state.
    void check_data() {
        QTest::addColumn<QString>("code");
        QTest::addColumn<QString>("password");
        QTest::addColumn<LoginCheck>("result");
        QTest::addColumn<QString>("user");
        QTest::addColumn<QString>("dept");
        // The expected department is the value of ksmpy_1 (肾病内科), not that of ksm_1 (肾内科); taking
        // the wrong column fails here.
        QTest::newRow("administrator") << "WJG"
                                       << "wjg" << LoginCheck::Accepted << "王建国"
                                       << "肾病内科";
        QTest::newRow("password trimmed") << "LHM"
                                          << " lhm " << LoginCheck::Accepted << "李红梅"
                                          << "肾病内科";
        // The stored password is "wjg", so this one differs only in case.
        QTest::newRow("wrong password") << "WJG"
                                        << "WJG" << LoginCheck::Refused << ""
                                        << "";
        // The password is right here, which leaves the lower-case code as the one reason to
        // refuse.
        QTest::newRow("case counts") << "wjg"
                                     << "wjg" << LoginCheck::Refused << ""
                                     << "";
        QTest::newRow("unknown code") << "XYZ"
                                      << "wjg" << LoginCheck::Refused << ""
                                      << "";
        // Code and password both match row 4; gzrynb = 'n' alone keeps this user out.
        QTest::newRow("not active") << "OLD"
                                    << "old" << LoginCheck::Refused << ""
                                    << "";
        // Row 3 has NULL in ksmpy_1. The password matches, yet the user name must stay empty too.
        QTest::newRow("no department") << "NOD"
                                       << "nod" << LoginCheck::NoDepartment << ""
                                       << "";
        QTest::newRow("first of two rows") << "DUP"
                                           << "one" << LoginCheck::Accepted << "第一个"
                                           << "外科";
        // "two" belongs to row 6. Row 5 comes first and has "one", so the search must not go on to
        // a later row whose password fits.
        QTest::newRow("the second row's password") << "DUP"
                                                   << "two" << LoginCheck::Refused << ""
                                                   << "";
    }
    void check() {
        QFETCH(QString, code);
        QFETCH(QString, password);
        QFETCH(LoginCheck, result);
        QFETCH(QString, user);
        QFETCH(QString, dept);
        // Each data row gets its own MainData, so the name and department of an accepted login
        // cannot carry over into the next row.
        db::MainData data(m_dbs->names());
        data.connectAll(QStringLiteral("127.0.0.1"), TestServer::port(), TestServer::optionFile());
        // The staff list has to be open before checkLogin(), and the connections before the list.
        records::openActiveStaff(data);
        QCOMPARE(records::checkLogin(data, code, password), result);
        QCOMPARE(data.state().userName, user);
        QCOMPARE(data.state().deptCode, dept);
        // After an accepted login cyhm must also stand on the user's row; for DUP that is row 5,
        // 第一个.
        if (result == LoginCheck::Accepted) QCOMPARE(data.cyhm().text(QStringLiteral("xm")), user);
    }
};

QTEST_GUILESS_MAIN(TestLogin)
#include "tst_login.moc"
