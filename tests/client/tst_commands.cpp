#include <QPlainTextEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include "ClientFixture.h"
#include "client/dbedit.h"
#include "client/tsserv.h"
#include "common/Gbk.h"
#include "common/Platform.h"
#include "db/Statement.h"
#include "support/RecordingPresenter.h"
#include "support/TestServer.h"
#include "widgets/DataGrid.h"
#include "widgets/ErrorDisplay.h"

using namespace osvika;
using client::Ttsserform;
using common::MessageAnswer;
using test::exec;
using test::kDept;
using test::RecordingPresenter;
using test::TestServer;

namespace {}  // namespace

class TestCommands : public QObject {
    Q_OBJECT
    std::unique_ptr<test::TestDatabases> m_dbs;
    std::unique_ptr<db::Connection> m_kv;
    QTemporaryDir m_dir;

    std::unique_ptr<Ttsserform> window(const QString& rights = QStringLiteral("gly")) {
        auto w = test::loggedInWindow(m_dbs->names(), kDept, rights,
                                      QDateTime(QDate(2025, 12, 26), QTime(9, 30)));
        w->FormShow();
        return w;
    }
    // The first column of the first row as text ("NULL" for NULL).
    QString ask(const QString& sql) {
        db::Statement st(*m_kv, sql);
        st.execute({});
        if (!st.fetch()) return QStringLiteral("<no row>");
        if (st.isNull(0)) return QStringLiteral("NULL");
        if (st.fields()[0].kind == db::FieldKind::Integer) return QString::number(st.intValue(0));
        return common::fromGbk(st.bytes(0));
    }
    static void moveTo(Ttsserform& w, const QString& hzzyh) {
        db::DataSet& list = w.data().ctsb();
        for (int r = 0; r < list.recordCount(); ++r) {
            if (list.value(r, list.fieldIndex("hzzyh")).toString() == hzzyh) list.moveTo(r);
        }
    }

private slots:
    void initTestCase() {
        QApplication::setApplicationName("Osvika");
        m_dbs = std::make_unique<test::TestDatabases>(QStringLiteral("cmd"));
        QVERIFY(m_dbs->ok());
        common::setProgramDirForTesting(m_dir.path());
        db::Connection tx(TestServer::settings(m_dbs->names().dolq));
        tx.open();
        exec(tx, "insert into ksm (ksmpy) values (:v)", {kDept});
        m_kv = std::make_unique<db::Connection>(TestServer::settings(m_dbs->names().kvom));
        m_kv->open();
        exec(*m_kv, "insert into ccnb (id, ksmpy, xml) values (100000, :v, '肾脏穿刺')", {kDept});
    }
    void init() {
        exec(*m_kv, "delete from djmnl");
        exec(*m_kv, "delete from grxp");
        const QList<QVariantList> records{
            {11, "A1", "张三", 40, "男", "IgA肾病", 0, 0, "2025-06-01 08:00:00"},
            {12, "B2", "李四", 50, "女", "狼疮", 1, 1, "2025-07-01 08:00:00"},
            {13, "C3", "王五", 60, "男", "", 0, 0, "2025-08-01 08:00:00"}};
        for (const QVariantList& r : records) {
            exec(*m_kv,
                 "insert into djmnl (id, hzzyh, hzxm, hzln, xb, jbzd, sftj, sfsc, sssj, ksmpy, "
                 "ksmid) "
                 "values (:v, :v, :v, :v, :v, :v, :v, :v, :v, :v, '100000')",
                 r + QVariantList{kDept});
        }
        exec(*m_kv,
             "insert into grxp (id, xrnb, bt) values (13, 'tp', 'a'), (13, 'bg', 'b'), (11, 'tp', "
             "'c')");
    }

    void commands_data() {
        QTest::addColumn<bool>("emptyList");
        QTest::addColumn<QString>("current");  // hzzyh of the current record
        QTest::addColumn<QString>("command");
        QTest::addColumn<QString>("rights");
        QTest::addColumn<int>("answer");  // 1 Yes, 0 No
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("checkSql");
        QTest::addColumn<QString>("expected");
        const QString newest =
            "select concat_ws(',', sftj, sfsc, sfdc, id_pr, zdys, ksmpy, ksmid, "
            "date_format(sssj, '%Y-%m-%d %H:%i'), date_format(ssrq, '%Y-%m-%d')) "
            "from djmnl order by id desc limit 1";
        const QString flags = "select concat_ws(',', sftj, sfsc) from djmnl where hzzyh = '%1'";
        const QString reAdd =
            "select concat_ws(',', hzzyh, hzxm, hzln, xb, ifnull(jbzd, 'NULL'), sfdc, "
            "ifnull(id_pr, 'NULL')) from djmnl order by id desc limit 1";
        const QString count = "select count(*) from djmnl";
        const QString gone =
            "select concat((select count(*) from djmnl where id = 13), ',', "
            "(select count(*) from grxp where id = 13), ',', (select count(*) from grxp where id = "
            "11))";
        QTest::newRow("add while a submitted record is current")
            << false << "B2"
            << "add"
            << "" << 0 << "" << newest
            << "0,0,0,0,王建国,肾病内科,100000,2025-12-26 09:30,2025-12-26";
        QTest::newRow("re-add copies the patient")
            << false << "A1"
            << "re-add"
            << "" << 1 << "患者张三再次取组织行病理检查，决定增加一条记录吗" << reAdd
            << "A1,张三,40,男,IgA肾病,1,11";
        QTest::newRow("re-add of a submitted record")
            << false << "B2"
            << "re-add"
            << "" << 1 << "患者李四再次取组织行病理检查，决定增加一条记录吗" << reAdd
            << "B2,李四,50,女,狼疮,1,12";
        QTest::newRow("re-add answered No")
            << false << "A1"
            << "re-add"
            << "" << 0 << "患者张三再次取组织行病理检查，决定增加一条记录吗" << count << "3";
        QTest::newRow("re-add on an empty list")
            << true << ""
            << "re-add"
            << "" << 1 << "患者再次取组织行病理检查，决定增加一条记录吗" << reAdd
            << "NULL,1,NULL";  // the copied values are all NULL
        QTest::newRow("save on an empty list") << true << ""
                                               << "save"
                                               << "" << 0 << "" << count << "3";
        QTest::newRow("submit on an empty list") << true << ""
                                                 << "submit"
                                                 << "" << 0 << "" << count << "3";
        QTest::newRow("submit") << false << "A1"
                                << "submit"
                                << "" << 0 << "" << flags.arg("A1") << "1,0";
        QTest::newRow("F8 by the administrator")
            << false << "B2"
            << "F8"
            << "gly" << 1 << "决定取消提交吗？" << flags.arg("B2") << "0,0";
        QTest::newRow("F8 answered No")
            << false << "B2"
            << "F8"
            << "gly" << 0 << "决定取消提交吗？" << flags.arg("B2") << "1,1";
        QTest::newRow("F8 on a never-submitted record")
            << false << "A1"
            << "F8"
            << "gly" << 1 << "决定取消提交吗？" << flags.arg("A1") << "0,0";
        QTest::newRow("F8 by another user") << false << "B2"
                                            << "F8"
                                            << "" << 1 << "" << flags.arg("B2") << "1,1";
        QTest::newRow("F8 on an empty list") << true << ""
                                             << "F8"
                                             << "gly" << 1 << "决定取消提交吗？" << count << "3";
        QTest::newRow("delete with pictures and reports")
            << false << "C3"
            << "delete"
            << "" << 1 << "决定删除  \"王五\" 的记录吗？" << gone << "0,0,1";
        QTest::newRow("delete answered No")
            << false << "C3"
            << "delete"
            << "" << 0 << "决定删除  \"王五\" 的记录吗？" << gone << "1,2,1";
        QTest::newRow("delete of a submitted record") << false << "B2"
                                                      << "delete"
                                                      << "" << 1 << "已经提交，不能删除！"
                                                      << "select count(*) from djmnl where id = 12"
                                                      << "1";
    }
    void commands() {
        QFETCH(bool, emptyList);
        QFETCH(QString, current);
        QFETCH(QString, command);
        QFETCH(QString, rights);
        QFETCH(int, answer);
        QFETCH(QString, message);
        QFETCH(QString, checkSql);
        QFETCH(QString, expected);
        RecordingPresenter rec;
        auto w = window(rights.isEmpty() ? QStringLiteral("user") : rights);
        db::DataSet& list = w->data().ctsb();
        if (emptyList) {
            list.setSql("select * from djmnl where id < 0");
            list.open();
        } else {
            moveTo(*w, current);
        }
        if (answer) rec.answer(MessageAnswer::Yes);
        const int before = list.recordCount();
        if (command == "add") w->button("BitBtn1")->click();
        if (command == "re-add") w->button("btn1")->click();
        if (command == "save") w->button("btn8")->click();
        if (command == "submit") w->button("btn6")->click();
        if (command == "delete") w->button("btn7")->click();
        if (command == "F8") {
            w->grid()->setFocus();
            QTest::keyClick(w->grid(), Qt::Key_F8);
        }
        QCOMPARE(rec.shown().isEmpty() ? QString() : rec.shown()[0].text, message);
        QCOMPARE(ask(checkSql), expected);
        QVERIFY(!list.isEditing());
        QVERIFY(w->data().cccnb().beforeInsert() != nullptr);  // the guard is back
        QVERIFY(list.beforeInsert() != nullptr);
        if (command == "add" || (command == "re-add" && answer)) {
            QCOMPARE(list.recordCount(), before + 1);
            QVERIFY(!w->grid()->isReadOnly());  // the new row is editable
            QCOMPARE(list.intValue("id"), ask("select max(id) from djmnl").toLongLong());
        }
    }

    // The server goes away while a record is being saved: the error is
    // shown, the typed value stays, and saving again works once it is back.
    void saveSurvivesALostServer() {
        RecordingPresenter rec;
        auto w = window();
        moveTo(*w, "A1");
        db::DataSet& list = w->data().ctsb();
        list.setValue("hzzyh", "A1-new");
        QVERIFY(TestServer::stop());
        w->button("btn8")->click();
        QCOMPARE(rec.shown().size(), 1);
        QCOMPARE(rec.shown()[0].title, QStringLiteral("Osvika"));
        QVERIFY(list.isEditing());
        QCOMPARE(list.text("hzzyh"), QStringLiteral("A1-new"));
        QVERIFY(TestServer::start());
        m_kv = std::make_unique<db::Connection>(TestServer::settings(m_dbs->names().kvom));
        m_kv->open();
        w->button("btn8")->click();
        QCOMPARE(rec.shown().size(), 1);
        QVERIFY(!list.isEditing());
        QCOMPARE(ask("select hzzyh from djmnl where id = 11"), QStringLiteral("A1-new"));
    }

    void addKeepsTheGuardWhenThePostFails() {
        RecordingPresenter rec;
        auto w = window();
        w->state().deptCode = QString(60, u'x');  // longer than ksmpy holds
        w->button("BitBtn1")->click();
        QCOMPARE(rec.shown().size(), 1);
        QVERIFY(w->data().ctsb().beforeInsert() != nullptr);
        QCOMPARE(ask("select count(*) from djmnl"), QStringLiteral("3"));
    }

    void remarkEditor_data() {
        QTest::addColumn<QString>("current");
        QTest::addColumn<bool>("confirm");
        QTest::addColumn<bool>("readOnly");
        QTest::addColumn<QString>("stored");
        QTest::newRow("确定 writes") << "A1" << true << false << "术后卧床\n观察";
        QTest::newRow("关闭 drops") << "A1" << false << false << "NULL";
        QTest::newRow("submitted: read-only") << "B2" << true << true << "NULL";
    }
    void remarkEditor() {
        QFETCH(QString, current);
        QFETCH(bool, confirm);
        QFETCH(bool, readOnly);
        QFETCH(QString, stored);
        RecordingPresenter rec;
        auto w = window();
        moveTo(*w, current);
        QTimer::singleShot(0, w.get(), [&] {
            auto* editor = qobject_cast<client::TdbeditForm*>(QApplication::activeModalWidget());
            QVERIFY(editor);
            QCOMPARE(editor->windowTitle(), QStringLiteral("备注编辑器"));
            QCOMPARE(editor->editor()->isReadOnly(), readOnly);
            if (!readOnly) editor->editor()->setPlainText("术后卧床\n观察");
            editor->findChild<QPushButton*>(confirm ? "Button5" : "Button6")->click();
        });
        // The remark column's cell button.
        w->DBGridEh1Columns10EditButtons0Click();
        QCOMPARE(w->state().recordLocked, readOnly);
        QCOMPARE(ask(QStringLiteral("select sm from djmnl where hzzyh = '%1'").arg(current)),
                 stored);
        QVERIFY(rec.shown().isEmpty());
    }
};

QTEST_MAIN(TestCommands)
#include "tst_commands.moc"
