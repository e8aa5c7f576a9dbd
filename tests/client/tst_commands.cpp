/*
 * Runs the main window's commands against a live test server and reads the tables back over a
 * connection of its own, so the checks see what was really stored. Each test starts from the same
 * three records, 11 (A1), 12 (B2, already submitted) and 13 (C3), and opens a new window on them.
 * A RecordingPresenter is set up before the window: it collects the messages and gives the answers
 * queued in it. The same second connection also plays another client that changes a record after
 * the window has read its list.
 */
#include <QAction>
#include <QLineEdit>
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
#include "db/DbError.h"
#include "db/Statement.h"
#include "support/RecordingPresenter.h"
#include "support/TestServer.h"
#include "widgets/ErrorDisplay.h"
#include "widgets/grid/DataGrid.h"

using namespace osvika;
using client::Ttsserform;
using common::MessageAnswer;
using test::exec;
using test::kDept;
using test::RecordingPresenter;
using test::TestServer;

namespace {
// The remark editor once it is up: `act` runs on it, then it is closed with
// "确  定" or "关  闭" unless `act` has closed it.
void onRemarkEditor(QObject* context, std::function<void(client::TdbeditForm&)> act) {
    // Has to be called before the editor is opened: the zero timer fires in the editor's own event
    // loop, while the call that opened it is still waiting. `act` runs after this function has
    // returned, so what it captures by reference must live until the editor is closed.
    QTimer::singleShot(0, context, [act = std::move(act)] {
        auto* editor = qobject_cast<client::TdbeditForm*>(QApplication::activeModalWidget());
        QVERIFY(editor);
        act(*editor);
        // Ends the modal loop when `act` left the editor open, be it a refused save or a failed
        // check that returned early. Without this the test would hang.
        if (editor->isVisible()) editor->reject();
    });
}
}  // namespace

// The databases live for the whole run and are declared first, so they outlive m_kv. Windows
// belong to the single tests, which makes every test log in and read the list again.
class TestCommands : public QObject {
    Q_OBJECT
    std::unique_ptr<test::TestDatabases> m_dbs;
    // Reads results and writes as the other client. saveSurvivesALostServer replaces it, because
    // stopping the server ends the old connection.
    std::unique_ptr<db::Connection> m_kv;
    QTemporaryDir m_dir;

    // The fixed time makes stored times comparable: the "add" row of commands_data expects
    // 2025-12-26 09:30 for the new record.
    std::unique_ptr<Ttsserform> window(const QString& rights = QStringLiteral("gly")) {
        auto w = test::loggedInWindow(m_dbs->names(), kDept, rights,
                                      QDateTime(QDate(2025, 12, 26), QTime(9, 30)));
        w->FormShow();
        return w;
    }
    // The first column of the first row as text ("NULL" for NULL).
    QString ask(const QString& sql) { return test::firstValue(*m_kv, sql); }
    // Goes on after a match, so with a repeated hzzyh, as after a re-add, the last such row
    // becomes current. Without a match the current record stays where it was.
    static void moveTo(Ttsserform& w, const QString& hzzyh) {
        db::DataSet& list = w.data().ctsb();
        for (int r = 0; r < list.recordCount(); ++r) {
            if (list.value(r, list.fieldIndex("hzzyh")).toString() == hzzyh) list.moveTo(r);
        }
    }

    static QStringList columnOf(const db::DataSet& ds, const char* column) {
        QStringList out;
        for (int r = 0; r < ds.recordCount(); ++r)
            out << ds.value(r, ds.fieldIndex(QLatin1String(column))).toString();
        return out;
    }
    // Opens the cell editor of `column` in the current row and types `text`.
    static QLineEdit* typeIntoCell(Ttsserform& w, int column, const QString& text) {
        widgets::DataGrid* grid = w.grid();
        // The data set's record number serves as the grid's row, so the caller has to make the
        // record current first.
        const QModelIndex cell = grid->model()->index(w.data().ctsb().recNo(), column);
        grid->setCurrentIndex(cell);
        grid->edit(cell);
        // Null when no line editor has opened in the cell. The text is only put in the editor: the
        // record does not get it until the editor is committed, and this pending state is what the
        // callers test.
        auto* editor = qobject_cast<QLineEdit*>(grid->indexWidget(cell));
        if (editor) editor->setText(text);
        return editor;
    }
    // F12 is a key of the grid, while the other views are actions found by their text. A text that
    // no action has switches nothing and reports nothing here.
    static void switchView(Ttsserform& w, const QString& view) {
        if (view == u"F12") {
            QTest::keyClick(w.grid(), Qt::Key_F12);
            return;
        }
        for (QAction* a : w.findChildren<QAction*>()) {
            if (a->text() == view) a->trigger();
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
        // In the order of the insert's columns; the two numbers after the diagnosis are sftj and
        // sfsc, both set for B2 only. The nine values and kDept fill the ten placeholders.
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
        // The row of record 11 is there to show that deleting record 13 takes only its own two
        // rows.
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
        // The new record is found as the one with the highest id.
        const QString newest =
            "select concat_ws(',', sftj, sfsc, sfdc, id_pr, zdys, ksmpy, ksmid, "
            "date_format(sssj, '%Y-%m-%d %H:%i'), date_format(ssrq, '%Y-%m-%d')) "
            "from djmnl order by id desc limit 1";
        const QString flags = "select concat_ws(',', sftj, sfsc) from djmnl where hzzyh = '%1'";
        // concat_ws leaves out NULL arguments, so only the columns wrapped in ifnull always keep
        // their place. On an empty list the first four copied values are NULL and vanish, jbzd
        // prints as NULL, sfdc is 1 and id_pr prints as NULL: "NULL,1,NULL".
        const QString reAdd =
            "select concat_ws(',', hzzyh, hzxm, hzln, xb, ifnull(jbzd, 'NULL'), sfdc, "
            "ifnull(id_pr, 'NULL')) from djmnl order by id desc limit 1";
        const QString count = "select count(*) from djmnl";
        // Three counts: the record, its own grxp rows, and those of record 11. They go from
        // "1,2,1" to "0,0,1" when record 13 is deleted.
        const QString gone =
            "select concat((select count(*) from djmnl where id = 13), ',', "
            "(select count(*) from grxp where id = 13), ',', (select count(*) from grxp where id = "
            "11))";
        // B2 has both flags set, yet the new record starts with zeros: a plain add takes nothing
        // from the current record.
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
        // The last value, id_pr, is the id of the record copied from: 12 here, 11 for A1. A
        // submitted record can be copied too, unlike deleted.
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
        // The list is emptied by its query, not in the table, so the three records are still
        // counted.
        QTest::newRow("save on an empty list") << true << ""
                                               << "save"
                                               << "" << 0 << "" << count << "3";
        QTest::newRow("submit on an empty list") << true << ""
                                                 << "submit"
                                                 << "" << 0 << "" << count << "3";
        QTest::newRow("submit") << false << "A1"
                                << "submit"
                                << "" << 0 << "" << flags.arg("A1") << "1,0";
        // Withdrawing clears both flags, from "1,1" to "0,0", whereas submitting sets only the
        // first.
        QTest::newRow("F8 by the administrator")
            << false << "B2"
            << "F8"
            << "gly" << 1 << "决定取消提交吗？" << flags.arg("B2") << "0,0";
        QTest::newRow("F8 answered No")
            << false << "B2"
            << "F8"
            << "gly" << 0 << "决定取消提交吗？" << flags.arg("B2") << "1,1";
        // The question comes up even when there is nothing to withdraw; answering Yes leaves the
        // flags at zero.
        QTest::newRow("F8 on a never-submitted record")
            << false << "A1"
            << "F8"
            << "gly" << 1 << "决定取消提交吗？" << flags.arg("A1") << "0,0";
        // A Yes is queued, but without the right no question is asked and the flags stay.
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
        // The refusal is the first message, so the question was not asked before it, and the
        // queued Yes is not used.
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
        // An empty `rights` stands for an ordinary user, not for window()'s default, which is the
        // administrator.
        auto w = window(rights.isEmpty() ? QStringLiteral("user") : rights);
        db::DataSet& list = w->data().ctsb();
        if (emptyList) {
            // No id is negative, so the list is open but has no current record.
            list.setSql("select * from djmnl where id < 0");
            list.open();
        } else {
            moveTo(*w, current);
        }
        // Only a Yes is queued. The rows with answer 0 rely on the presenter declining when it has
        // no answer waiting.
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
        // Both data sets carry a beforeInsert handler that blocks stray inserts. A command that
        // adds a record has to put it back whether it succeeded, was declined or did nothing.
        QVERIFY(w->data().cccnb().beforeInsert() != nullptr);  // the guard is back
        QVERIFY(list.beforeInsert() != nullptr);
        if (command == "add" || (command == "re-add" && answer)) {
            QCOMPARE(list.recordCount(), before + 1);
            QVERIFY(!w->grid()->isReadOnly());  // the new row is editable
            // The new record is the current one, and the id given by the server has reached the
            // list.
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
        // Starts an edit that is still unposted when the server stops.
        list.setValue("hzzyh", "A1-new");
        QVERIFY(TestServer::stop());
        w->button("btn8")->click();
        QCOMPARE(rec.shown().size(), 1);
        QCOMPARE(rec.shown()[0].title, QStringLiteral("Osvika"));
        // The failed post leaves the record in edit state. If it ended the edit, the typed value
        // would be lost and the second click would have nothing to save.
        QVERIFY(list.isEditing());
        QCOMPARE(list.text("hzzyh"), QStringLiteral("A1-new"));
        QVERIFY(TestServer::start());
        // Only the test's connection is opened again. The window gets no such help, so the second
        // save shows that it finds its way back to the server by itself.
        m_kv = std::make_unique<db::Connection>(TestServer::settings(m_dbs->names().kvom));
        m_kv->open();
        w->button("btn8")->click();
        // Still the one message from the first attempt.
        QCOMPARE(rec.shown().size(), 1);
        QVERIFY(!list.isEditing());
        QCOMPARE(ask("select hzzyh from djmnl where id = 11"), QStringLiteral("A1-new"));
    }

    // What is stored is checked in tests/records (addKeepsTheGuardWhenThePostFails).
    void addShowsTheRefusedPost() {
        RecordingPresenter rec;
        auto w = window();
        // The department code goes into the new record's ksmpy, so the server refuses the insert.
        // The guard must be back after this failure as well.
        w->state().deptCode = QString(60, u'x');  // longer than ksmpy holds
        w->button("BitBtn1")->click();
        QCOMPARE(rec.shown().size(), 1);
        QVERIFY(w->data().ctsb().beforeInsert() != nullptr);
    }

    // The remark editor writes only a changed remark, keeps the line breaks it
    // was stored with, and leaves another client's newer remark alone when
    // nothing was changed.
    void remarkEditor_data() {
        QTest::addColumn<QString>("current");
        QTest::addColumn<QString>("stored");     // sm when the list opens; "NULL" for none
        QTest::addColumn<QString>("meanwhile");  // sm another client writes then; "" none
        QTest::addColumn<QString>("typed");      // the editor's new text; "" untouched
        QTest::addColumn<bool>("confirm");
        QTest::addColumn<bool>("readOnly");
        QTest::addColumn<QString>("result");
        QTest::newRow("确定 writes") << "A1"
                                     << "NULL"
                                     << ""
                                     << "术后卧床\n观察" << true << false << "术后卧床\n观察";
        QTest::newRow("关闭 drops") << "A1"
                                    << "NULL"
                                    << ""
                                    << "术后卧床\n观察" << false << false << "NULL";
        // 确定 on an untouched read-only editor closes it and writes nothing, so the remark stays
        // NULL.
        QTest::newRow("submitted: read-only") << "B2"
                                              << "NULL"
                                              << ""
                                              << "" << true << true << "NULL";
        // With nothing typed there is no conflict to ask about: the remark is not written at all,
        // and so 新备注 is not overwritten by the older 旧备注 from this list.
        QTest::newRow("unchanged: another client's newer remark survives")
            << "A1"
            << "旧备注"
            << "新备注"
            << "" << true << false << "新备注";
        // Changed here and by another client: asked first, 是 keeps this one.
        QTest::newRow("changed on both sides: asked, 是 keeps mine")
            << "A1"
            << "旧备注"
            << "新备注"
            << "我的备注" << true << false << "我的备注";
        // The text box hands its lines back joined by LF. Compared as it is with the stored CR LF
        // text, it would look changed, so this row expects the stored text to stay exactly as it
        // was.
        QTest::newRow("unchanged CR LF stays") << "A1"
                                               << "第一行\r\n第二行"
                                               << ""
                                               << "" << true << false << "第一行\r\n第二行";
        // Here and in the next two rows the line break is taken from the stored text: the typed LF
        // is written as CR LF, LF or CR, matching what the record had before.
        QTest::newRow("changed CR LF text keeps CR LF")
            << "A1"
            << "第一行\r\n第二行"
            << ""
            << "第一行\n第二行\n第三行" << true << false << "第一行\r\n第二行\r\n第三行";
        QTest::newRow("changed LF text keeps LF")
            << "A1"
            << "第一行\n第二行"
            << ""
            << "第一行\n第二行\n第三行" << true << false << "第一行\n第二行\n第三行";
        QTest::newRow("changed CR text keeps CR") << "A1"
                                                  << "第一行\r第二行"
                                                  << ""
                                                  << "第一行\n改" << true << false << "第一行\r改";
    }
    void remarkEditor() {
        QFETCH(QString, current);
        QFETCH(QString, stored);
        QFETCH(QString, meanwhile);
        QFETCH(QString, typed);
        QFETCH(bool, confirm);
        QFETCH(bool, readOnly);
        QFETCH(QString, result);
        // Done before the window opens, so the list reads this value as the old one. It goes into
        // all three records.
        if (stored != u"NULL") exec(*m_kv, "update djmnl set sm = :v", {stored});
        RecordingPresenter rec;
        // A question is expected only if both sides changed the remark and the editor is
        // confirmed. The Yes is queued for that case alone, and without it no message may appear.
        const bool conflict = !meanwhile.isEmpty() && !typed.isEmpty() && confirm;
        if (conflict) rec.answer(MessageAnswer::Yes);
        auto w = window();
        moveTo(*w, current);
        // Written after the list has been read, so the window still holds the stored value.
        if (!meanwhile.isEmpty())
            exec(*m_kv, "update djmnl set sm = :v where hzzyh = :v", {meanwhile, current});
        QString shown;
        // Queued first, because the click on the cell button below returns only after the editor
        // has closed.
        onRemarkEditor(w.get(), [&](client::TdbeditForm& editor) {
            QCOMPARE(editor.windowTitle(), QStringLiteral("备注编辑器"));
            QCOMPARE(editor.editor()->isReadOnly(), readOnly);
            shown = editor.editor()->toPlainText();
            if (!typed.isEmpty()) editor.editor()->setPlainText(typed);
            editor.findChild<QPushButton*>(confirm ? "Button5" : "Button6")->click();
        });
        // The remark column's cell button.
        w->DBGridEh1Columns10EditButtons0Click();
        QString expectedShown = stored == u"NULL" ? QString() : stored;
        // CR LF has to be replaced before a lone CR. In the other order each CR LF would become
        // two line breaks.
        expectedShown.replace(QStringLiteral("\r\n"), QStringLiteral("\n")).replace(u'\r', u'\n');
        QCOMPARE(shown, expectedShown);  // the lines as stored
        QCOMPARE(ask(QStringLiteral("select sm from djmnl where hzzyh = '%1'").arg(current)),
                 result);
        if (conflict) {
            QCOMPARE(rec.shown().size(), 1);
            const common::Message& m = rec.shown().front();
            QCOMPARE(m.title, QStringLiteral("提  示"));
            QCOMPARE(m.buttons, common::MessageButtons::YesNoCancel);
            QVERIFY(m.text.startsWith(QStringLiteral("您修改的内容已被其他用户更改")));
            // The question quotes both values, so the user can see what a Yes would overwrite.
            QVERIFY(m.text.contains(
                QStringLiteral("备注：其他用户改为“%1”，您改为“%2”").arg(meanwhile, typed)));
        } else {
            QVERIFY(rec.shown().isEmpty());
        }
        // Whichever way the editor was closed, the record must not be left in an unfinished edit.
        QVERIFY(!w->data().ctsb().isEditing());
    }

    // Built alone over a context: the remark editor shows the current
    // record's remark, read-only when asked, and writes a changed one.
    void remarkEditorAlone() {
        RecordingPresenter rec;
        exec(*m_kv, "update djmnl set sm = '旧' where id = 11");
        auto c = test::loggedInContext(m_dbs->names(), kDept, "gly",
                                       QDateTime(QDate(2025, 12, 26), QTime(9, 30)));
        test::openShownData(*c);
        // Row 0 is record 11, the one whose remark was set above; the next line makes sure of it.
        c->data().ctsb().moveTo(0);
        QCOMPARE(c->data().ctsb().text("hzzyh"), QStringLiteral("A1"));
        {
            // The scope closes this read-only editor before the second one is built on the same
            // record.
            client::TdbeditForm locked(*c, true, nullptr);
            locked.show();
            QVERIFY(locked.editor()->isReadOnly());
            QCOMPARE(locked.editor()->toPlainText(), QStringLiteral("旧"));
        }
        client::TdbeditForm editor(*c, false, nullptr);
        editor.show();
        QVERIFY(!editor.editor()->isReadOnly());
        editor.editor()->setPlainText(QStringLiteral("新"));
        // Called directly: the editor was opened with show(), so no modal loop is waiting and
        // onRemarkEditor is not needed.
        editor.Button5Click();
        QCOMPARE(ask("select sm from djmnl where id = 11"), QStringLiteral("新"));
        QVERIFY(rec.shown().isEmpty());
    }

    // Another client changes or submits the record that this client's older
    // list shows. A submitted record is neither changed nor deleted: the user
    // is told, the row is read again, nothing else is lost.
    void anotherClientMeanwhile_data() {
        QTest::addColumn<QString>("meanwhile");  // the other client's statement
        QTest::addColumn<QString>("command");
        QTest::addColumn<QString>("message");  // the last message shown; "" none
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("server");  // hzxm,sftj,sm,attachments of record 11
        QTest::addColumn<QString>("listed");  // hzxm,sftj of record 11 in the list
        // Sets the name and the remark along with the flag, so that a write from this client would
        // show up as one of these values lost.
        const QString submitted =
            "update djmnl set sftj = true, hzxm = '他改', sm = '他的' where id = 11";
        const QString refused = "已经提交，不能修改！";
        QTest::newRow("save after a submission") << submitted << "save" << refused << "请检查"
                                                 << "他改,1,他的,1"
                                                 << "他改,1";
        QTest::newRow("submit after a submission") << submitted << "submit" << refused << "请检查"
                                                   << "他改,1,他的,1"
                                                   << "他改,1";
        QTest::newRow("delete after a submission") << submitted << "delete"
                                                   << "已经提交，不能删除！"
                                                   << "请检查"
                                                   << "他改,1,他的,1"
                                                   << "他改,1";
        QTest::newRow("remark after a submission") << submitted << "remark" << refused << "请检查"
                                                   << "他改,1,他的,1"
                                                   << "他改,1";
        // Moving off the row posts it without any command button, and the refusal then carries the
        // application's name as its title.
        QTest::newRow("grid edit posted by moving, after a submission")
            << submitted << "grid" << refused << "Osvika"
            << "他改,1,他的,1"
            << "他改,1";
        // The pending edit is posted before a record is added. Since it is refused, no record is
        // added either, and the row count checked at the end stays the same.
        QTest::newRow("add posts the pending edit first, after a submission")
            << submitted << "add" << refused << "请检查"
            << "他改,1,他的,1"
            << "他改,1";
        // The other client changed jbzd and this one hzxm. Changes to different columns do not
        // clash, so the save goes through without a message.
        QTest::newRow("save after another column changed")
            << "update djmnl set jbzd = '他改' where id = 11"
            << "save"
            << ""
            << ""
            << "我改,0,NULL,1"
            << "我改,0";
        // The list still shows the record as not submitted, but the withdrawal reaches the server
        // all the same: sftj goes from 1 back to 0.
        QTest::newRow("F8 withdraws whatever the list shows")
            << "update djmnl set sftj = true where id = 11"
            << "F8"
            << "决定取消提交吗？"
            << "提  示"
            << "张三,0,NULL,1"
            << "张三,0";
    }
    void anotherClientMeanwhile() {
        QFETCH(QString, meanwhile);
        QFETCH(QString, command);
        QFETCH(QString, message);
        QFETCH(QString, title);
        QFETCH(QString, server);
        QFETCH(QString, listed);
        RecordingPresenter rec;
        auto w = window();
        moveTo(*w, "A1");
        db::DataSet& list = w->data().ctsb();
        const int rows = list.recordCount();
        // The commands save, add and grid need a pending edit to post. The other four act on the
        // record as it is listed.
        if (command != u"F8" && command != u"submit" && command != u"delete" &&
            command != u"remark")
            list.setValue("hzxm", QStringLiteral("我改"));
        exec(*m_kv, meanwhile);
        // Answers the questions that delete and F8 ask; the other commands are expected to show at
        // most a refusal.
        rec.answer(MessageAnswer::Yes);
        if (command == u"save") w->button("btn8")->click();
        if (command == u"submit") w->button("btn6")->click();
        if (command == u"delete") w->button("btn7")->click();
        if (command == u"add") w->button("BitBtn1")->click();
        if (command == u"F8") {
            w->grid()->setFocus();
            QTest::keyClick(w->grid(), Qt::Key_F8);
        }
        if (command == u"grid") {
            w->grid()->setFocus();
            // The Down key leaves the edited row, and that posts it.
            QTest::keyClick(w->grid(), Qt::Key_Down);
        }
        if (command == u"remark") {
            onRemarkEditor(w.get(), [&](client::TdbeditForm& editor) {
                editor.editor()->setPlainText(QStringLiteral("我的备注"));
                editor.findChild<QPushButton*>("Button5")->click();
                // Refused: the editor stays with the text, now read-only.
                QVERIFY(editor.isVisible());
                QCOMPARE(editor.editor()->toPlainText(), QStringLiteral("我的备注"));
                QVERIFY(editor.editor()->isReadOnly());
            });
            w->DBGridEh1Columns10EditButtons0Click();
        }
        // The last message counts, since a delete may ask its question before the refusal appears.
        QCOMPARE(rec.shown().isEmpty() ? QString() : rec.shown().last().text, message);
        if (!message.isEmpty()) QCOMPARE(rec.shown().last().title, title);
        QCOMPARE(ask("select concat_ws(',', hzxm, sftj, ifnull(sm, 'NULL'), (select count(*) "
                     "from grxp where grxp.id = djmnl.id)) from djmnl where id = 11"),
                 server);
        QVERIFY(!list.isEditing());
        QCOMPARE(list.recordCount(), rows);
        // The grid command may have moved on to another row. The other client leaves hzzyh alone,
        // so A1 still finds record 11.
        moveTo(*w, "A1");
        QCOMPARE(list.text("hzxm") + u',' + QString::number(list.boolValue("sftj")), listed);
        QCOMPARE(w->grid()->isReadOnly(), list.boolValue("sftj"));  // the read-only rule ran
    }

    // A delete the server refuses shows its error after the question and the
    // record stays listed; what is stored is checked in tests/records
    // (deleteIsAllOrNothing, deleteSurvivesALostReply).
    void refusedDeleteIsShown() {
        // Makes the server refuse the delete with a known text. It is created after init() has
        // emptied the table, which it would otherwise block.
        QVERIFY(TestServer::runSql(
            "create trigger keep_djmnl before delete on djmnl for each row "
            "signal sqlstate '45000' set message_text = 'record kept by trigger'",
            m_dbs->names().kvom));
        RecordingPresenter rec;
        auto w = window();
        moveTo(*w, "C3");
        db::DataSet& list = w->data().ctsb();
        const int rows = list.recordCount();
        rec.answer(MessageAnswer::Yes);
        w->button("btn7")->click();
        // Dropped before the first check, because a failed check returns at once and the trigger
        // would then stop init() from emptying the table for the following tests.
        QVERIFY(TestServer::runSql("drop trigger keep_djmnl", m_dbs->names().kvom));
        // The question and then the server's own error text.
        QCOMPARE(rec.shown().size(), 2);
        QCOMPARE(rec.shown()[1].text, QStringLiteral("record kept by trigger"));
        QCOMPARE(list.recordCount(), rows);
        QCOMPARE(list.text("hzzyh"), QStringLiteral("C3"));
    }

    // A view switch posts what was typed first, in the row or still in the
    // cell editor; when that post fails the list stays as it was, with the
    // typed value, and the error is shown.
    void viewSwitchPostsFirst_data() {
        QTest::addColumn<QString>("view");
        QTest::addColumn<bool>("inEditor");  // typed into the open cell editor, else the row
        QTest::addColumn<QString>("typed");  // into 住院号 of record 11
        QTest::addColumn<bool>("fails");
        const QString tooLong(30, u'长');  // more than the column holds: strict mode refuses
        // Three views, typed in the row or in the cell editor, with a post that succeeds or fails:
        // twelve rows.
        for (const char* view : {"显示5年", "显示全部", "F12"}) {
            for (const bool inEditor : {false, true}) {
                const char* where = inEditor ? "cell editor" : "row";
                QTest::addRow("%s, %s, post succeeds", view, where)
                    << view << inEditor << "A1-改" << false;
                QTest::addRow("%s, %s, post fails", view, where)
                    << view << inEditor << tooLong << true;
            }
        }
    }
    void viewSwitchPostsFirst() {
        QFETCH(QString, view);
        QFETCH(bool, inEditor);
        QFETCH(QString, typed);
        QFETCH(bool, fails);
        RecordingPresenter rec;
        auto w = window();
        db::DataSet& list = w->data().ctsb();
        // A copy taken before the switch, to tell afterwards whether the list kept its query.
        const db::Query before = list.query();
        const int rows = list.recordCount();
        moveTo(*w, "A1");
        if (inEditor)
            typeIntoCell(*w, 1, typed);
        else
            list.setValue("hzzyh", typed);
        switchView(*w, view);
        QCOMPARE(ask("select hzzyh from djmnl where id = 11"), fails ? "A1" : typed);
        if (fails) {
            QCOMPARE(rec.shown().size(), 1);
            QCOMPARE(rec.shown()[0].title, QStringLiteral("Osvika"));
            QVERIFY(list.isEditing());
            QCOMPARE(list.text("hzzyh"), typed);
            // A failed post must leave the view entirely alone: the same query, the same
            // remembered view and the same rows. Reading the list again would throw the typed
            // value away.
            QCOMPARE(list.query(), before);
            QCOMPARE(w->context().records().rememberedView(), before);
            QCOMPARE(list.recordCount(), rows);
        } else {
            QVERIFY(rec.shown().isEmpty());
            QVERIFY(!list.isEditing());
            // The successful switch replaces the query. The two menu views also become the
            // remembered view.
            QVERIFY(list.query() != before);
            QCOMPARE(w->context().records().rememberedView() == before,
                     view == u"F12");  // F12 is not remembered
        }
    }

    // The command buttons take no focus, so the cell editor is still open
    // when one is clicked: what it holds is written with the record, and a
    // value the cell refuses stops the command.
    void commandsTakeTheOpenEditor_data() {
        QTest::addColumn<QString>("button");
        QTest::addColumn<int>("column");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("checkSql");
        QTest::addColumn<QString>("expected");
        QTest::addColumn<bool>("refused");
        const QString hzzyh = QStringLiteral("select hzzyh from djmnl where id = 11");
        const QString hzln = QStringLiteral("select hzln from djmnl where id = 11");
        QTest::newRow("保存") << "btn8" << 1 << "A1-改" << hzzyh << "A1-改" << false;
        QTest::newRow("提交") << "btn6" << 1 << "A1-改" << hzzyh << "A1-改" << false;
        // Same input as the row above, but checks the flag: the typed value and the submission
        // both reach the server.
        QTest::newRow("提交 takes it too") << "btn6" << 1 << "A1-改"
                                           << "select count(*) from djmnl where id = 11 and sftj"
                                           << "1" << false;
        QTest::newRow("添加") << "BitBtn1" << 1 << "A1-改" << hzzyh << "A1-改" << false;
        // A re-add, too, first stores the value typed into the record it copies from.
        QTest::newRow("再次") << "btn1" << 1 << "A1-改" << hzzyh << "A1-改" << false;
        QTest::newRow("保存, age refused") << "btn8" << 4 << "abc" << hzln << "40" << true;
        QTest::newRow("提交, age refused") << "btn6" << 4 << "abc"
                                           << "select count(*) from djmnl where id = 11 and sftj"
                                           << "0" << true;
        // Column 4 is the age, which cannot take letters. The command stops before it adds
        // anything, so the count stays at three.
        QTest::newRow("添加, age refused") << "BitBtn1" << 4 << "abc"
                                           << "select count(*) from djmnl"
                                           << "3" << true;
    }
    void commandsTakeTheOpenEditor() {
        QFETCH(QString, button);
        QFETCH(int, column);
        QFETCH(QString, typed);
        QFETCH(QString, checkSql);
        QFETCH(QString, expected);
        QFETCH(bool, refused);
        RecordingPresenter rec;
        // Queued for every row, although it is there for one command only.
        rec.answer(MessageAnswer::Yes);  // the re-add question
        auto w = window();
        moveTo(*w, "A1");
        QLineEdit* editor = typeIntoCell(*w, column, typed);
        QVERIFY(editor);
        // A real mouse press, not click(): it would move the focus, and so disturb the open
        // editor, if the button accepted focus.
        QTest::mouseClick(w->button(button), Qt::LeftButton);
        QCOMPARE(ask(checkSql), expected);
        if (refused) {
            QVERIFY(!rec.shown().isEmpty());
            QVERIFY(rec.shown().last().text.contains(QStringLiteral("年龄")));
            // The editor is looked at only in the refused case, where it must still be open. After
            // a successful command it may be gone.
            QCOMPARE(editor->text(), typed);  // kept for correcting
        }
    }

    // A record saved among records of the same time keeps its place in the
    // list, and the grid stays on it.
    void savedRecordKeepsItsPlaceAmongEqualTimes() {
        // With equal times the time alone no longer decides the order, so a saved record could
        // change places with its neighbours.
        exec(*m_kv, "update djmnl set sssj = '2025-06-01 08:00:00'");
        RecordingPresenter rec;
        auto w = window();
        const QStringList order = columnOf(w->data().ctsb(), "hzzyh");
        QCOMPARE(order, (QStringList{"A1", "B2", "C3"}));
        moveTo(*w, "A1");
        QVERIFY(typeIntoCell(*w, 1, QStringLiteral("A1-改")));
        QTest::mouseClick(w->button("btn8"), Qt::LeftButton);
        QCOMPARE(ask("select hzzyh from djmnl where id = 11"), QStringLiteral("A1-改"));
        QCOMPARE(columnOf(w->data().ctsb(), "hzzyh"), (QStringList{"A1-改", "B2", "C3"}));
        // The data set and the grid each have a current row, and both have to stay on the saved
        // record.
        QCOMPARE(w->data().ctsb().recNo(), 0);
        QCOMPARE(w->grid()->currentIndex().row(), 0);
        QVERIFY(rec.shown().isEmpty());
    }

    // A cell value the row cannot take (letters for the age) stops the
    // switch: the grid's error is shown, the editor keeps the text.
    void viewSwitchStopsAtARefusedCell() {
        RecordingPresenter rec;
        auto w = window();
        db::DataSet& list = w->data().ctsb();
        const db::Query before = list.query();
        moveTo(*w, "A1");
        QLineEdit* editor = typeIntoCell(*w, 4, QStringLiteral("abc"));
        switchView(*w, QStringLiteral("显示全部"));
        QCOMPARE(rec.shown().size(), 1);
        QVERIFY(rec.shown()[0].text.contains(QStringLiteral("年龄")));
        // Neither the query nor the remembered view may change, since the switch stops before it
        // begins.
        QCOMPARE(list.query(), before);
        QCOMPARE(w->context().records().rememberedView(), before);
        QVERIFY(editor);
        const QModelIndex cell = w->grid()->model()->index(list.recNo(), 4);
        // The very same widget: the editor was not closed and opened again, so the user can go on
        // correcting the text.
        QCOMPARE(w->grid()->indexWidget(cell), editor);  // still open
        QCOMPARE(editor->text(), QStringLiteral("abc"));
        QCOMPARE(ask("select hzln from djmnl where id = 11"), QStringLiteral("40"));
    }
};

QTEST_MAIN(TestCommands)
#include "tst_commands.moc"
