/*
 * Drives the date-range dialog from the main window for both its purposes, export and print. A
 * fixed login time and four stored records decide which rows appear: of these, only R1 and R2 are
 * submitted and in the default range. btn3Click and btn5Click block while the dialog is open, so
 * each test first registers a callback for it, and callbacks nest for the save dialog and the
 * preview. What the range showed must be read inside the callback, because the main window has its
 * own list, columns and colours back once the click returns.
 */
#include <QAction>
#include <QDateEdit>
#include <QFile>
#include <QFileDialog>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include "ClientFixture.h"
#include "client/RecordListColumns.h"
#include "client/dy.h"
#include "client/tsserv.h"
#include "common/Gbk.h"
#include "common/Platform.h"
#include "db/DataSet.h"
#include "support/RecordingPresenter.h"
#include "support/TestServer.h"
#include "widgets/PrintPreview.h"
#include "widgets/grid/DataGrid.h"

using namespace osvika;
using client::Tdyform;
using client::Ttsserform;
using common::MessageAnswer;
using test::exec;
using test::kDept;
using test::RecordingPresenter;
using test::TestServer;

namespace {
// Sorted, so comparisons do not depend on the order in which the list holds its records.
QStringList listed(const db::DataSet& list) {
    QStringList out;
    for (int r = 0; r < list.recordCount(); ++r)
        out << list.value(r, list.fieldIndex("hzzyh")).toString();
    out.sort();
    return out;
}

// Puts `path` into a file dialog. While the dialog still reads the new
// folder it may keep the name it had; the name is then typed into its box,
// as a user would.
void chooseFile(QFileDialog& d, const QString& path) {
    d.selectFile(path);
    if (d.selectedFiles() != QStringList{path}) {
        // fileNameEdit is the name Qt gives the box in its own widget dialog. Only the bare file
        // name goes in, since selectFile has already been given the folder.
        if (auto* edit = d.findChild<QLineEdit*>(QStringLiteral("fileNameEdit")))
            edit->setText(QFileInfo(path).fileName());
    }
    QCOMPARE(d.selectedFiles(), QStringList{path});
}

// Chooses `path` with file type `type` in a save dialog, or cancels it.
void answerSaveDialog(QObject* context, const QString& path, int type) {
    // Only registers the callback and returns; the dialog opens later, when the caller clicks
    // Button1. Path and type are therefore captured by value, as this function's parameters are
    // gone by then.
    test::whenModal<QFileDialog>(context, [path, type](QFileDialog& d) {
        QCOMPARE(d.nameFilters(), Tdyform::kFileTypes);
        if (path.isEmpty()) {
            d.reject();
            return;
        }
        // The type comes before the name, because changing the type in a save dialog can replace
        // the extension of a name already entered, and a.xls under the text type must stay a.xls.
        d.selectNameFilter(Tdyform::kFileTypes[type]);
        chooseFile(d, path);
        QMetaObject::invokeMethod(&d, "accept");
    });
}

// Without a colour the role has no value and the result is an invalid QColor, which print() uses
// to tell an uncoloured row from a white one.
QColor background(const widgets::DataGrid& grid, int row) {
    return grid.model()->index(row, client::Patient).data(Qt::BackgroundRole).value<QColor>();
}
}  // namespace

// The date-range dialog with the main window around it: the range, print
// through the preview, export through the save dialog, and the list, its
// columns and colours back afterwards.
class TestDy : public QObject {
    Q_OBJECT
    std::unique_ptr<test::TestDatabases> m_dbs;
    // Stays open for the whole run, so that single tests can add records of their own. They must
    // delete them again, as the other tests count on exactly the four records from initTestCase.
    std::unique_ptr<db::Connection> m_kv;
    QTemporaryDir m_dir;

    // The login time is fixed at 2025-12-26, so the results do not change with the day of the run.
    // The dialog's default range, 2025-11-26 to 2025-12-26, ends on that day.
    std::unique_ptr<Ttsserform> window() {
        auto w = test::loggedInWindow(m_dbs->names(), kDept, QStringLiteral("gly"),
                                      QDateTime(QDate(2025, 12, 26), QTime(9, 30)));
        w->FormShow();
        w->show();
        return w;
    }
    // What the main window must look like once print or export is over.
    static void checkRestored(Ttsserform& w) {
        // All four records, thus also the unsubmitted U1 and O1 from January, which a leftover
        // export range would hide. A failed QCOMPARE normally leaves only the function it stands
        // in, so the tests call this check last.
        QCOMPARE(listed(w.data().ctsb()), (QStringList{"O1", "R1", "R2", "U1"}));
        QVERIFY(!w.grid()->isColumnHidden(client::Report));
        QVERIFY(!w.grid()->isColumnHidden(client::Picture));
        // The submitted colouring is bound again.
        db::DataSet& list = w.data().ctsb();
        for (int r = 0; r < list.recordCount(); ++r) {
            const bool submitted = list.value(r, list.fieldIndex("sftj")).toBool();
            QCOMPARE(background(*w.grid(), r),
                     submitted ? QColor(0xc8, 0xc8, 0xc8) : QColor(Qt::white));
        }
        QVERIFY(!w.findChild<Tdyform*>());
    }

private slots:
    void initTestCase() {
        QApplication::setApplicationName("Osvika");
        // The file dialogs keep their state in a settings file of their own here.
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(m_dir.filePath("config")));
        m_dbs = std::make_unique<test::TestDatabases>(QStringLiteral("dy"));
        QVERIFY(m_dbs->ok());
        common::setProgramDirForTesting(m_dir.path());
        db::Connection tx(TestServer::settings(m_dbs->names().dolq));
        tx.open();
        exec(tx, "insert into ksm (ksmpy) values (:v)", {kDept});
        m_kv = std::make_unique<db::Connection>(TestServer::settings(m_dbs->names().kvom));
        m_kv->open();
        exec(*m_kv, "insert into ccnb (id, ksmpy, xml) values (100000, :v, '肾脏穿刺')", {kDept});
        // Only R1 and R2 pass both conditions of the default range. R2 lies exactly on its first
        // moment, 2025-11-26 00:00:00, so the start counts as included. U1 is in the range but not
        // submitted; O1 is submitted but months too early.
        const QList<QVariantList> rows{
            {1, "R1", "张三", 40, 1, "2025-12-01 10:00:00", "复查\r\n再议"},
            {2, "R2", "李四", 50, 1, "2025-11-26 00:00:00", ""},
            {3, "U1", "王五", 60, 0, "2025-12-02 10:00:00", ""},
            {4, "O1", "赵六", 70, 1, "2025-01-05 10:00:00", ""}};
        for (const QVariantList& r : rows) {
            exec(*m_kv,
                 "insert into djmnl (id, hzzyh, hzxm, hzln, sftj, sssj, sm, ksmpy, ksmid) values "
                 "(:v, :v, :v, :v, :v, :v, :v, :v, '100000')",
                 r + QVariantList{kDept});
        }
    }

    void dialog() {
        const auto w = window();
        // Runs while btn3Click waits in the dialog. The callback has to close it through Button2
        // at the end, otherwise btn3Click would not return.
        test::whenModal<Tdyform>(w.get(), [](Tdyform& d) {
            QCOMPARE(d.windowTitle(), QStringLiteral("时间选择"));
            QCOMPARE(d.findChild<QGroupBox*>("GroupBox1")->title(), QStringLiteral("起始时间"));
            QCOMPARE(d.findChild<QGroupBox*>("GroupBox2")->title(), QStringLiteral("终止时间"));
            QCOMPARE(d.findChild<QDateEdit*>("DateTimePicker1")->date(), QDate(2025, 11, 26));
            QCOMPARE(d.findChild<QDateEdit*>("DateTimePicker2")->date(), QDate(2025, 12, 26));
            QCOMPARE(d.findChild<QPushButton*>("Button1")->text(), QStringLiteral("确  定"));
            QCOMPARE(d.findChild<QPushButton*>("Button2")->text(), QStringLiteral("关  闭"));
            QCOMPARE(d.purpose(), Tdyform::Purpose::Export);
            // Under the pickers, what the range takes.
            const auto* note = d.findChild<QLabel*>("RangeNote");
            QVERIFY(note);
            QCOMPARE(note->text(), QStringLiteral("只导出已提交的记录。"));
            // A click into the start's day, then digits, changes the day.
            auto* start = d.findChild<QDateEdit*>("DateTimePicker1");
            auto* text = start->findChild<QLineEdit*>();
            const QFontMetrics fm = text->fontMetrics();
            // Aims at the middle of the day's first digit: past the eight characters before the
            // day, as in 2025-11-, plus half a digit's width. A click there selects the day alone,
            // so typing 05 turns 2025-11-26 into 2025-11-05 and leaves year and month as they
            // were.
            const QPoint day(text->contentsRect().left() + 4 +
                                 fm.horizontalAdvance(text->text().left(8)) +
                                 fm.horizontalAdvance(u'2') / 2,
                             text->height() / 2);
            QTest::mouseClick(text, Qt::LeftButton, {}, day);
            QTRY_VERIFY(!text->selectedText().isEmpty());
            QTest::keyClicks(start, "05");
            QCOMPARE(start->date(), QDate(2025, 11, 5));
            QTest::mouseClick(d.findChild<QPushButton*>("Button2"), Qt::LeftButton);
        });
        w->btn3Click();
        checkRestored(*w);
    }

    void exportFile_data() {
        QTest::addColumn<QString>("name");      // typed in the save dialog; empty: cancelled
        QTest::addColumn<int>("type");          // the chosen file type
        QTest::addColumn<QString>("existing");  // a file there before, by this name
        QTest::addColumn<QList<MessageAnswer>>("answers");
        QTest::addColumn<QString>("written");  // the file written; empty: none
        QTest::addColumn<QStringList>("messages");
        const QString ok = QStringLiteral("导出成功！");
        const QString q = QStringLiteral("文件已存在，要覆盖吗？");
        const QList<MessageAnswer> none;
        QTest::newRow("no extension, text")
            << "记录" << 0 << "" << none << "记录.txt" << QStringList{ok};
        QTest::newRow("no extension, xls")
            << "记录" << 1 << "" << none << "记录.xls" << QStringList{ok};
        QTest::newRow("no extension, xlsx")
            << "a" << 2 << "" << none << "a.xlsx" << QStringList{ok};
        QTest::newRow("ends in .xlsx, xlsx")
            << "a.xlsx" << 2 << "" << none << "a.xlsx" << QStringList{ok};
        // An extension that already fits the type is kept, whatever its case: A.XLSX does not
        // become A.XLSX.xlsx.
        QTest::newRow("ends in .XLSX, xlsx")
            << "A.XLSX" << 2 << "" << none << "A.XLSX" << QStringList{ok};
        QTest::newRow("an existing .xlsx, Yes")
            << "old.xlsx" << 2 << "old.xlsx" << QList{MessageAnswer::Yes} << "old.xlsx"
            << QStringList{q, ok};
        QTest::newRow("ends in XLS, xls")
            << "a.XLS" << 1 << "" << none << "a.XLS" << QStringList{ok};
        // An extension of another type does not stand in for the right one: a.xls saved as text
        // becomes a.xls.txt.
        QTest::newRow(".xls, text type")
            << "a.xls" << 0 << "" << none << "a.xls.txt" << QStringList{ok};
        // The name typed is old, yet the question is about old.txt, so the extension must be added
        // before the check for an existing file.
        QTest::newRow("exists, No")
            << "old" << 0 << "old.txt" << QList{MessageAnswer::No} << "" << QStringList{q};
        QTest::newRow("exists, Yes") << "old" << 0 << "old.txt" << QList{MessageAnswer::Yes}
                                     << "old.txt" << QStringList{q, ok};
        QTest::newRow("save dialog cancelled") << "" << 0 << "" << none << "" << QStringList{};
    }
    void exportFile() {
        QFETCH(QString, name);
        QFETCH(int, type);
        QFETCH(QString, existing);
        QFETCH(QList<MessageAnswer>, answers);
        QFETCH(QString, written);
        QFETCH(QStringList, messages);
        const QTemporaryDir dir;
        if (!existing.isEmpty()) {
            QFile f(dir.filePath(existing));
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write("old");
        }
        const auto w = window();
        RecordingPresenter presenter;
        for (MessageAnswer a : answers) presenter.answer(a);
        QStringList rangeRows;
        test::whenModal<Tdyform>(w.get(), [&](Tdyform& d) {
            const QString path = name.isEmpty() ? name : dir.filePath(name);
            answerSaveDialog(&d, path, type);
            QTest::mouseClick(d.findChild<QPushButton*>("Button1"), Qt::LeftButton);
            // The inner click has returned, so saving and its messages are over, but btn3Click has
            // not, and the list still holds the range. This is the last moment to read it.
            rangeRows = listed(w->data().ctsb());
            QVERIFY(!d.isVisible());
        });
        w->btn3Click();
        QCOMPARE(rangeRows, (QStringList{"R1", "R2"}));
        QStringList shown;
        for (const common::Message& m : presenter.shown()) shown << m.text;
        QCOMPARE(shown, messages);
        if (!messages.isEmpty() && messages.last() != QStringLiteral("文件已存在，要覆盖吗？")) {
            QCOMPARE(presenter.shown().last().title, QStringLiteral("提示"));
            QCOMPARE(presenter.shown().last().icon, common::MessageIcon::Information);
        }
        // Hidden files are listed too, so a temporary file left behind would also fail the
        // comparison. An overwritten file counts once: old.txt as both existing and written gives
        // one expected name.
        const QStringList files = QDir(dir.path()).entryList(QDir::Files | QDir::Hidden);
        QStringList expected;
        if (!written.isEmpty()) expected << written;
        if (!existing.isEmpty() && existing != written) expected << existing;
        expected.sort();
        QCOMPARE(files, expected);
        if (!existing.isEmpty() && written.isEmpty()) {
            QFile f(dir.filePath(existing));
            QVERIFY(f.open(QIODevice::ReadOnly));
            QCOMPARE(f.readAll(), QByteArray("old"));
        }
        if (written.endsWith(u".txt")) {
            QFile f(dir.filePath(written));
            QVERIFY(f.open(QIODevice::ReadOnly));
            const QStringList lines = common::fromGbk(f.readAll()).split(QStringLiteral("\r\n"));
            // R1's remark contains a line break, yet the file must split into exactly four parts,
            // so a break inside a value may not be written as a line end. A line end after the
            // footer would give an empty fifth part.
            QCOMPARE(lines.size(), 4);  // titles, two records, footer
            QVERIFY(lines[0].startsWith(QStringLiteral("时  间\t住院号\t患者名")));
            QVERIFY(!lines[0].contains(QStringLiteral("报告")));
            QVERIFY(!lines[0].contains(QStringLiteral("图片")));
            QVERIFY(lines[1].contains(QStringLiteral("\tR2\t")) || lines[2].contains("\tR2\t"));
            QVERIFY(lines[3].contains(QStringLiteral("合计：")));
        }
        checkRestored(*w);
    }

    // A file that cannot be written (here the name turns into a folder
    // while the overwrite question is open): the failure message, no file.
    void exportFails() {
        const QTemporaryDir dir;
        const QString old = dir.filePath(QStringLiteral("old.txt"));
        {
            QFile f(old);
            QVERIFY(f.open(QIODevice::WriteOnly));
        }
        QList<common::Message> shown;
        // A presenter of its own, because answering has to change the disk. On the Yes/No question
        // the file is deleted and a folder made under the same name, so Yes sends the export to a
        // path that cannot be opened for writing.
        const common::MessagePresenter previous =
            common::setMessagePresenter([&](const common::Message& m) {
                shown << m;
                if (m.buttons != common::MessageButtons::YesNo) return MessageAnswer::Ok;
                QFile::remove(old);
                QDir(dir.path()).mkdir(QStringLiteral("old.txt"));
                return MessageAnswer::Yes;
            });
        const auto w = window();
        test::whenModal<Tdyform>(w.get(), [&](Tdyform& d) {
            // Typed without the extension, as in the rows above: the file
            // dialog takes an existing file's name only once it has read the folder.
            answerSaveDialog(&d, dir.filePath(QStringLiteral("old")), 0);
            QTest::mouseClick(d.findChild<QPushButton*>("Button1"), Qt::LeftButton);
        });
        w->btn3Click();
        // Put back before the first comparison: a failed one leaves the function early, and the
        // lambda refers to locals that would then be gone.
        common::setMessagePresenter(previous);
        QCOMPARE(shown.size(), 2);
        QCOMPARE(shown[0].text, QStringLiteral("文件已存在，要覆盖吗？"));
        QCOMPARE(shown[0].title, QStringLiteral("我的决定"));
        QCOMPARE(shown[1].text, QStringLiteral("导出失败，请检查！"));
        QCOMPARE(shown[1].title, QStringLiteral("提示"));
        QCOMPARE(shown[1].icon, common::MessageIcon::Information);
        QVERIFY(QFileInfo(old).isDir());
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{});
        checkRestored(*w);
    }

    // A remark longer than a spreadsheet cell holds is written in part and
    // named in the success message; the .xls keeps a remark beyond one record
    // whole, the text file every one.
    void exportLongRemark_data() {
        QTest::addColumn<int>("type");
        QTest::addColumn<bool>("cut");
        QTest::newRow("text") << 0 << false;
        QTest::newRow("xls") << 1 << true;
        QTest::newRow("xlsx") << 2 << true;
    }
    void exportLongRemark() {
        QFETCH(int, type);
        QFETCH(bool, cut);
        // 40000 characters exceed the 32767 a spreadsheet cell takes, so .xls and .xlsx lose the
        // last 7233. The date and sftj place the record in the default range.
        exec(*m_kv,
             "insert into djmnl (id, hzzyh, hzxm, sftj, sssj, sm, ksmpy, ksmid) values (60, 'L1', "
             "'孙八', 1, '2025-12-10', :v, :v, '100000')",
             {QString(40000, u'x'), kDept});
        // Deletes the record also when a check fails and leaves the function early; a leftover L1
        // would appear in the lists of the tests that follow.
        const auto cleanUp =
            qScopeGuard([this] { exec(*m_kv, "delete from djmnl where id = 60"); });
        const QTemporaryDir dir;
        const auto w = window();
        RecordingPresenter presenter;
        int row = -1;
        test::whenModal<Tdyform>(w.get(), [&](Tdyform& d) {
            answerSaveDialog(&d, dir.filePath(QStringLiteral("long")), type);
            QTest::mouseClick(d.findChild<QPushButton*>("Button1"), Qt::LeftButton);
            // The message names the record by its place in the exported range, so the place must
            // be taken here, before the main list returns. Rows count from 0 and the message from
            // 1: row 2 is named as 第3条.
            const db::DataSet& list = w->data().ctsb();
            for (int r = 0; r < list.recordCount(); ++r) {
                if (list.value(r, list.fieldIndex("hzzyh")).toString() == u"L1") row = r;
            }
        });
        w->btn3Click();
        QVERIFY(row >= 0);
        QCOMPARE(presenter.shown().size(), 1);
        const QString expected =
            cut ? QStringLiteral(
                      "导出成功！\n\n有1个单元格超过32767个字符，只导出了前32767个字符："
                      "第%1条记录的“备注”")
                      .arg(row + 1)
                : QStringLiteral("导出成功！");
        QCOMPARE(presenter.shown()[0].text, expected);
    }

    // An empty range is not exported; the dialog stays for another range.
    void nothingToExport() {
        const auto w = window();
        RecordingPresenter presenter;
        test::whenModal<Tdyform>(w.get(), [&](Tdyform& d) {
            // A start after the range's end of 2025-12-26, so no record can match.
            d.findChild<QDateEdit*>("DateTimePicker1")->setDate(QDate(2026, 1, 1));
            QTest::mouseClick(d.findChild<QPushButton*>("Button1"), Qt::LeftButton);
            QVERIFY(d.isVisible());
            QTest::mouseClick(d.findChild<QPushButton*>("Button2"), Qt::LeftButton);
        });
        w->btn3Click();
        QCOMPARE(presenter.shown().size(), 1);
        QCOMPARE(presenter.shown()[0].text, QStringLiteral("没有可导出的记录！"));
        QCOMPARE(presenter.shown()[0].title, QStringLiteral("小错误"));
        QCOMPARE(presenter.shown()[0].icon, common::MessageIcon::Error);
        checkRestored(*w);
    }

    // Printed through the preview (saved as PDF from it): the range's
    // records without the attachment columns and without the submitted
    // colouring, header, footer and page numbers; afterwards the remembered
    // list, also after the administrator's look at every record.
    void print_data() {
        QTest::addColumn<bool>("f12");
        QTest::newRow("from the list") << false;
        QTest::newRow("after F12") << true;
    }
    void print() {
        QFETCH(bool, f12);
        const auto w = window();
        if (f12) {
            // Stored after the window has loaded its list, so it shows up once F12 has reloaded
            // it. Its date in 2001 keeps it out of the printed range.
            exec(*m_kv,
                 "insert into djmnl (id, hzzyh, hzxm, sftj, sssj, ksmpy, ksmid) values (99, 'OLD', "
                 "'钱七', 1, '2001-01-01', :v, '100000')",
                 {kDept});
            QTest::keyClick(w->grid(), Qt::Key_F12);
            QVERIFY(listed(w->data().ctsb()).contains("OLD"));
        }
        const QTemporaryDir dir;
        const QString pdf = dir.filePath(QStringLiteral("print.pdf"));
        // This flag and the purpose start with the opposite of what is expected, so a callback
        // that never ran makes the test fail.
        bool uncoloured = false;
        Tdyform::Purpose purpose = Tdyform::Purpose::Export;
        QString note;
        // The main window's commands behind the preview and its save dialog
        // look as they did, not disabled.
        QList<bool> commandsBehind;
        const auto commandsUsable = [&w] {
            for (const char* name : {"BitBtn1", "btn8", "btn5", "btn3"}) {
                if (!w->button(QLatin1String(name))->isEnabled()) return false;
            }
            return true;
        };
        // Three levels, each registered before the call that opens it: Button1 opens the preview,
        // PdfAction the save dialog. CloseAction then closes the preview so that the click on
        // Button1 can return.
        test::whenModal<Tdyform>(w.get(), [&](Tdyform& d) {
            purpose = d.purpose();
            if (const auto* l = d.findChild<QLabel*>("RangeNote")) note = l->text();
            test::whenModal<widgets::PrintPreview>(&d, [&](widgets::PrintPreview& p) {
                // While the preview is open, the model must give no colour at all, not even the
                // white of an unsubmitted row.
                uncoloured = !background(*w->grid(), 0).isValid();
                commandsBehind << commandsUsable();
                test::whenModal<QFileDialog>(&p, [&](QFileDialog& f) {
                    commandsBehind << commandsUsable();
                    chooseFile(f, pdf);
                    QMetaObject::invokeMethod(&f, "accept");
                });
                p.findChild<QAction*>("PdfAction")->trigger();
                p.findChild<QAction*>("CloseAction")->trigger();
            });
            QTest::mouseClick(d.findChild<QPushButton*>("Button1"), Qt::LeftButton);
        });
        w->btn5Click();
        // The record is still stored while btn5Click runs, so its absence in checkRestored shows
        // that the remembered list came back and not the one from F12.
        if (f12) exec(*m_kv, "delete from djmnl where id = 99");
        QCOMPARE(purpose, Tdyform::Purpose::Print);
        QCOMPARE(commandsBehind, (QList<bool>{true, true}));
        QCOMPARE(note, QStringLiteral("只打印已提交的记录。"));
        QVERIFY(uncoloured);
        QProcess p;
        // Needs pdftotext on the machine. The last argument sends the text to standard output, and
        // waitForFinished gives false when the program cannot start.
        p.start(QStringLiteral("pdftotext"), {QStringLiteral("-layout"), pdf, QStringLiteral("-")});
        QVERIFY(p.waitForFinished(60000));
        const QString text = QString::fromUtf8(p.readAllStandardOutput());
        QCOMPARE(text.count(u'\f'), 1);  // one page
        QVERIFY2(text.contains(QStringLiteral("2025-11-26～2025-12-26肾内科肾脏穿刺登记单")),
                 qPrintable(text));
        QVERIFY(text.contains(QStringLiteral("第一医院肾内科")));
        QVERIFY(text.contains(QStringLiteral("第1页 共1页")));
        QVERIFY(text.contains(QStringLiteral("R1")));
        QVERIFY(text.contains(QStringLiteral("R2")));
        // U1 is kept out for not being submitted and O1 for its date, so both conditions are
        // checked.
        QVERIFY(!text.contains(QStringLiteral("U1")));
        QVERIFY(!text.contains(QStringLiteral("O1")));
        QVERIFY(!text.contains(QStringLiteral("报告")));
        QVERIFY(!text.contains(QStringLiteral("图片")));
        QVERIFY(text.contains(QStringLiteral("合计：")));
        checkRestored(*w);
    }
};

// QTEST_MAIN creates the application before initTestCase runs, so the application name and the
// settings path are set there, ahead of the first window and file dialog.
QTEST_MAIN(TestDy)
#include "tst_dy.moc"
