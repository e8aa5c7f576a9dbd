// What is typed lands where the user points and stays there: the client as
// a process on a virtual X screen, driven with real clicks and keys through
// the X server (xdotool), judged by what the database holds afterwards.
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QMap>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>
#include <csignal>
#include <functional>
#include <optional>

#include "ProcessSupport.h"
#include "db/Connection.h"
#include "records/Journal.h"

using namespace osvika;
using namespace osvika::test::process;

namespace {

const QString kSettingsTitle = QStringLiteral("系统设置");
const QString kRemarkTitle = QStringLiteral("备注编辑器");
const QString kRestoreTitle = QStringLiteral("恢复未保存的内容");
const QRgb kHighlight = qRgb(0x2f, 0x6d, 0xb5);  // the style "Sky" the client starts in
const QRgb kFooter = qRgb(0x00, 0xff, 0xff);     // the footer row's aqua

// Where the record list's cells are on the screen, read off its grid lines.
struct GridCells {
    QList<int> columnEdges;  // x of each column's right line, in display order
    QList<int> rowEdges;     // y of the line under the titles, then under each row
    int left = 0;
    int current = -1;  // the row drawn with the current row's frame
    int footerTop = -1;

    QPoint centre(int row, int column) const {
        const int x0 = column == 0 ? left : columnEdges[column - 1];
        return {(x0 + columnEdges[column]) / 2, (rowEdges[row] + rowEdges[row + 1]) / 2};
    }
    int rows() const { return int(rowEdges.size()) - 1; }
};

const QRgb kGridLine = qRgb(0xca, 0xcd, 0xd1);  // the grid lines in "Sky"
const QRgb kBase = qRgb(0xff, 0xff, 0xff);

// Places in the settings window (760 x 460, fixed), from its top left.
const QPoint kChoiceTab(55, 18);
const QPoint kItemsTab(150, 18);
const QPoint kDictionariesTab(245, 18);
const QPoint kOkButton(264, 222);         // BitBtn4 "确定"
const QPoint kCancelButton(380, 222);     // BitBtn5 "取消"
const QPoint kAddItem(135, 409);          // BitBtn1
const QPoint kAddPathology(54, 397);      // BitBtn7
const QPoint kAddComplication(307, 397);  // BitBtn12
const QPoint kAddClinical(542, 397);      // BitBtn10

}  // namespace

class TestTyping : public QObject, public ClientOnScreen {
    Q_OBJECT

    // A second client, on a screen of its own.
    static std::optional<QString> startSecondClient(QProcess& p, const Install& in,
                                                    const Screen& screen, const X& x) {
        in.start(p, screen, QStringLiteral("mervane"));
        return logIn(x, p.processId(), kMainTitle);
    }
    // Logs in and waits for the window that comes before the main window
    // (the offer of unsaved values).
    std::optional<QString> startLoggedInUntil(QProcess& p, const Install& in,
                                              const QString& first) {
        in.start(p, *m_screen, QStringLiteral("mervane"));
        return logIn(*m_x, p.processId(), first);
    }
    // The journal the client keeps in the install's data folder: each
    // record's patient and its fields with the values typed.
    static QList<QPair<QString, QMap<QString, QString>>> journaled(const Install& in) {
        QList<QPair<QString, QMap<QString, QString>>> out;
        QDirIterator it(in.dataHome(), {QStringLiteral("*.sqlite")}, QDir::Files,
                        QDirIterator::Subdirectories);
        while (it.hasNext()) {
            for (const records::JournalRecord& r : records::Journal(it.next()).records()) {
                QMap<QString, QString> values;
                for (const records::JournalRecord::Value& v : r.values)
                    values.insert(v.field, v.value.toString());
                out.append({r.patient, values});
            }
        }
        return out;
    }
    // A question box of `pid` other than `notThis`, once it is there.
    std::optional<QString> anotherQuestion(qint64 pid, const QString& notThis) {
        std::optional<QString> found;
        eventually([&] {
            for (const QString& id : m_x->windows(pid)) {
                if (id != notThis && m_x->title(id) == kQuestionTitle) found = id;
            }
            return found.has_value();
        });
        if (found) QTest::qWait(300);
        return found;
    }

    // The record list's cells as the screen shows them inside `main`: the
    // rows from the horizontal lines under the first column (the title row
    // is as high as the first row), the columns from the vertical lines of
    // a row that is not the current one.
    std::optional<GridCells> findCells(const Geometry& main) const {
        const QImage img = m_x->image();
        GridCells cells;
        cells.left = main.x + 1;
        const int x = main.x + 3;
        for (int y = main.y; y < main.y + main.height; ++y) {
            const QRgb c = img.pixel(x, y);
            if (c == kFooter) {
                cells.footerTop = y;
                break;
            }
            if (c == kGridLine) cells.rowEdges << y;
        }
        if (cells.rowEdges.size() < 2) return std::nullopt;
        cells.rowEdges.prepend(2 * cells.rowEdges[0] - cells.rowEdges[1]);
        int plain = -1;
        for (int r = 0; r < cells.rows(); ++r) {
            const QRgb c = img.pixel(x, cells.rowEdges[r] + 1);
            if (c == kHighlight) cells.current = r;
            if (c == kBase && plain < 0) plain = r;
        }
        if (plain < 0) return std::nullopt;
        for (int cx = main.x; cx < main.x + main.width; ++cx) {
            if (img.pixel(cx, cells.rowEdges[plain] + 1) == kGridLine) cells.columnEdges << cx;
        }
        if (cells.columnEdges.size() < 12) return std::nullopt;
        return cells;
    }

    // The test's own connections: its set-up statements and checks may wait
    // long on busy cores (a million rows written, the client's reads of the
    // table ending), far more than a client's read timeout.
    static db::ConnectionSettings ownSettings() {
        db::ConnectionSettings s = TestServer::settings(QStringLiteral("kvom"));
        s.readTimeoutSec = 600;
        return s;
    }
    QString value(const QString& sql) {
        db::Connection k(ownSettings());
        k.open();
        return test::firstValue(k, sql);
    }
    void resetRecords(int count) {
        db::Connection k(ownSettings());
        k.open();
        test::exec(k, "delete from djmnl");
        for (int i = 0; i < count; ++i) {
            test::exec(k,
                       "insert into djmnl (sssj, ksmpy, ksmid, hzxm, hzzyh) "
                       "values (now() - interval :v day, :v, 100000, :v, :v)",
                       {count - i, "肾病内科", QStringLiteral("患者%1").arg(i),
                        QString::number(1000 + i)});
        }
    }

private slots:
    void initTestCase() {
        keepScreenshotsIn(QStringLiteral("tst_typing_screens"));
        QVERIFY(makeClientDatabases());
    }
    void cleanupTestCase() {
        endScreen();
        dropClientDatabases();
    }

    void init() {
        db::Connection k(ownSettings());
        k.open();
        for (const char* sql : {"delete from blzdm", "delete from lczdm", "delete from shcz",
                                "delete from ccnb where id <> 100000"})
            test::exec(k, QString::fromLatin1(sql));
        resetRecords(4);
    }

    // A click on a cell makes exactly that cell current, an open cell
    // editor of the same or another row or none, so the keys typed next
    // edit it; what was typed before is kept in its own cell.
    void clickMakesThatCellCurrent_data() {
        QTest::addColumn<int>("from");  // the column typed into first; -1: none
        QTest::addColumn<int>("toRow");
        QTest::addColumn<int>("toColumn");
        // Rows in date order: row i is 患者i; the last is current at the start.
        // Column 1 is 住院号 (frozen), 4 is 年龄.
        QTest::newRow("住院号, then 年龄 of the same row") << 1 << 0 << 4;
        QTest::newRow("住院号, then 年龄 of another row") << 1 << 2 << 4;
        QTest::newRow("年龄, then 住院号 of the same row") << 4 << 0 << 1;
        QTest::newRow("年龄, then 住院号 of another row") << 4 << 2 << 1;
        // Column 3, 性别, edits in a drop-down of its pick list.
        QTest::newRow("性别, then 年龄 of the same row") << 3 << 0 << 4;
        QTest::newRow("no editor, 年龄 of another row") << -1 << 1 << 4;
        QTest::newRow("no editor, 住院号 of the current row") << -1 << 3 << 1;
    }
    void clickMakesThatCellCurrent() {
        QFETCH(int, from);
        QFETCH(int, toRow);
        QFETCH(int, toColumn);
        QVERIFY(newScreen({1280, 800}));
        Install in;
        QVERIFY(in.ok());
        QProcess p;
        Reaper r{p, snap()};
        const auto main = startLoggedIn(p, in);
        QVERIFY(main);
        const auto cells = findCells(m_x->geometry(*main));
        QVERIFY2(cells && cells->rows() >= 4, "the record list's cells were not found");
        const QMap<int, QString> typedInto{
            {1, QStringLiteral("Z1001A")}, {3, QStringLiteral("女")}, {4, QStringLiteral("37")}};
        if (from >= 0) {
            m_x->click(cells->centre(0, from));
            m_x->type(*main, typedInto[from]);
        }
        m_x->click(cells->centre(toRow, toColumn));
        m_x->type(*main, QStringLiteral("42"));
        m_x->keys(*main, {"Return"});
        QVERIFY(exitClient(p, *main));

        const QMap<int, QString> fields{
            {1, QStringLiteral("hzzyh")}, {3, QStringLiteral("xb")}, {4, QStringLiteral("hzln")}};
        for (int i = 0; i < 4; ++i) {
            for (auto f = fields.cbegin(); f != fields.cend(); ++f) {
                QString wanted = f.key() == 1 ? QString::number(1000 + i) : QStringLiteral("NULL");
                if (i == 0 && f.key() == from) wanted = typedInto[from];
                if (i == toRow && f.key() == toColumn) wanted = QStringLiteral("42");
                QCOMPARE(value(QStringLiteral("select %1 from djmnl where hzxm = '患者%2'")
                                   .arg(f.value())
                                   .arg(i)),
                         wanted);
            }
        }
    }

    // Keys typed into the read-only grid of a submitted record search the
    // column; the search lands on a record that can be edited, and the keys
    // that keep coming go on searching instead of replacing its value. A
    // click on a cell ends the search: what is typed then edits that cell.
    void keysOfASearchEditNothing() {
        {
            db::Connection k(ownSettings());
            k.open();
            test::exec(k, "update djmnl set hzln = 25 where hzxm = '患者0'");
            test::exec(k, "update djmnl set hzln = 30 where hzxm = '患者1'");
            test::exec(k, "update djmnl set hzln = 40 where hzxm = '患者2'");
            test::exec(k, "update djmnl set hzln = 50, sftj = true where hzxm = '患者3'");
        }
        QVERIFY(newScreen({1280, 800}));
        Install in;
        QVERIFY(in.ok());
        QProcess p;
        Reaper r{p, snap()};
        const auto main = startLoggedIn(p, in);
        QVERIFY(main);
        const auto cells = findCells(m_x->geometry(*main));
        QVERIFY2(cells && cells->rows() >= 4, "the record list's cells were not found");
        // Row 3, the submitted record, is current at the start; column 4 is 年龄.
        m_x->click(cells->centre(3, 4));
        // "2" finds 患者0 (25); "1" goes on searching for "21".
        m_x->type(*main, QStringLiteral("21"));
        m_x->keys(*main, {"Tab"});
        m_x->type(*main, QStringLiteral("孙海涛"));
        m_x->keys(*main, {"Tab"});
        m_x->click(cells->centre(1, 4));
        m_x->type(*main, QStringLiteral("42"));
        m_x->keys(*main, {"Return"});
        QVERIFY(exitClient(p, *main));

        const QString age = QStringLiteral("select hzln from djmnl where hzxm = '%1'");
        QCOMPARE(value(age.arg(QStringLiteral("患者0"))), QStringLiteral("25"));
        QCOMPARE(value(age.arg(QStringLiteral("患者1"))), QStringLiteral("42"));
        QCOMPARE(value(age.arg(QStringLiteral("患者2"))), QStringLiteral("40"));
        QCOMPARE(value(age.arg(QStringLiteral("患者3"))), QStringLiteral("50"));
        QCOMPARE(
            value(QStringLiteral("select ifnull(zs_1, 'NULL') from djmnl where hzxm = '患者3'")),
            QStringLiteral("NULL"));
    }

    // A title clicked and a value typed while the rows of the
    // administrator's look at every record (F12) are still arriving wait for
    // the rest: the sort takes every row and the value lands in the cell
    // pointed at once the list is sorted. The client is held (SIGSTOP) while
    // the clicks and keys are given, so the server is seen still sending
    // rows when they come.
    void keysWhileTheListArrivesLandRight() {
        const int count = 1000000;
        // A million rows go at once, before the next test's set-up deletes row by row.
        const auto emptied = qScopeGuard([] {
            try {
                db::Connection k(ownSettings());
                k.open();
                test::exec(k, "truncate table djmnl");
            } catch (const std::exception& e) {
                // Never out of a destructor; the next set-up deletes them.
                qWarning("the million records were not emptied: %s", e.what());
            }
        });
        {
            db::Connection k(ownSettings());
            k.open();
            test::exec(k, "delete from djmnl");
            test::exec(k, "set max_recursive_iterations = 100000");
            // Years old, in time order as made; in pieces, each well within
            // the connection's read timeout on a loaded machine.
            constexpr int kPiece = 50000;
            for (int from = 0; from < count; from += kPiece) {
                test::exec(k,
                           "insert into djmnl (sssj, ksmpy, ksmid, hzxm, hzzyh) "
                           "with recursive n(i) as (select :v union all select i + 1 from n "
                           "where i < :v) select now() - interval 2000 day + interval i second, "
                           ":v, '100000', concat('患者', i), concat('Z', lpad(i, 7, '0')) from n",
                           {from + 1, from + kPiece, "肾病内科"});
            }
            // The default view's records; the newest, where the list opens
            // and which F12 keeps current, sorts first by 住院号: sorted,
            // it is the first row whichever way the view scrolled.
            test::exec(k,
                       "insert into djmnl (sssj, ksmpy, ksmid, hzxm, hzzyh) values "
                       "(now() - interval 4 day, :v, '100000', '近0', 'Z9999997'), "
                       "(now() - interval 3 day, :v, '100000', '近1', 'Z9999998'), "
                       "(now() - interval 2 day, :v, '100000', '近2', 'Z9999999'), "
                       "(now() - interval 1 day, :v, '100000', '近3', 'A0000001')",
                       {"肾病内科", "肾病内科", "肾病内科", "肾病内科"});
        }
        const auto sending = [this] {
            return value(QStringLiteral(
                       "select count(*) from information_schema.processlist where db = "
                       "database() and info like 'select * from djmnl force index%'")) != "0";
        };
        QVERIFY(newScreen({1280, 800}));
        Install in;
        QVERIFY(in.ok());
        QProcess p;
        Reaper r{p, snap()};
        const auto main = startLoggedIn(p, in);
        QVERIFY(main);
        std::optional<GridCells> cells;
        QVERIFY2(eventually([&] {
                     cells = findCells(m_x->geometry(*main));
                     return cells && cells->rows() >= 4;
                 }),
                 "the record list's cells were not found");
        m_x->keys(*main, {"F12"});
        QVERIFY(eventually(sending));
        ::kill(pid_t(p.processId()), SIGSTOP);
        const auto resume = qScopeGuard([&] { ::kill(pid_t(p.processId()), SIGCONT); });
        QVERIFY2(sending(), "the list had arrived whole before anything could be typed");
        // 住院号's title, then 年龄 of the first row, while rows arrive.
        const QPoint first = cells->centre(0, 1);
        const int titleHeight = cells->rowEdges[1] - cells->rowEdges[0];
        m_x->click({first.x(), cells->rowEdges[0] - titleHeight / 2});
        m_x->click(cells->centre(0, 4));
        m_x->type(*main, QStringLiteral("42"));
        m_x->keys(*main, {"Return"});
        QVERIFY(sending());
        ::kill(pid_t(p.processId()), SIGCONT);
        QVERIFY(exitClient(p, *main));
        QCOMPARE(value(QStringLiteral("select hzzyh from djmnl where hzln = 42")),
                 QStringLiteral("A0000001"));
        QCOMPARE(value(QStringLiteral("select count(*) from djmnl where hzln is not null")),
                 QStringLiteral("1"));
    }

    // A date typed into 时间 the short way the cell shows it, or in full,
    // with or without a time, is the date stored.
    void shortDateTypedIsStored_data() {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("stored");
        QTest::newRow("yy-mm-dd") << "26-12-25"
                                  << "2026-12-25 00:00:00";
        QTest::newRow("yymmdd") << "261225"
                                << "2026-12-25 00:00:00";
        QTest::newRow("yyyy-mm-dd") << "2026-12-25"
                                    << "2026-12-25 00:00:00";
        QTest::newRow("yy-mm-dd hh:mm") << "26-12-25 08:30"
                                        << "2026-12-25 08:30:00";
        QTest::newRow("yyyy-mm-dd hh:mm:ss") << "2026-12-25 08:30:15"
                                             << "2026-12-25 08:30:15";
    }
    void shortDateTypedIsStored() {
        QFETCH(QString, typed);
        QFETCH(QString, stored);
        QVERIFY(newScreen({1280, 800}));
        Install in;
        QVERIFY(in.ok());
        QProcess p;
        Reaper r{p, snap()};
        const auto main = startLoggedIn(p, in);
        QVERIFY(main);
        const auto cells = findCells(m_x->geometry(*main));
        QVERIFY(cells);
        m_x->click(cells->centre(0, 0));  // 时间 of 患者0
        m_x->type(*main, typed);
        m_x->keys(*main, {"Return"});
        QVERIFY(exitClient(p, *main));
        QCOMPARE(value("select date_format(sssj, '%Y-%m-%d %H:%i:%s') from djmnl "
                       "where hzxm = '患者0'"),
                 stored);
    }

    // After 添加 or 再添加 the keys typed go to the new record's 住院号,
    // whichever column the previous record was left in.
    void newRecordStartsOnInpatientNo_data() {
        QTest::addColumn<QString>("key");
        QTest::addColumn<bool>("asked");
        QTest::newRow("添加") << "alt+a" << false;
        QTest::newRow("再添加") << "alt+r" << true;
    }
    void newRecordStartsOnInpatientNo() {
        QFETCH(QString, key);
        QFETCH(bool, asked);
        QVERIFY(newScreen({1280, 800}));
        Install in;
        QVERIFY(in.ok());
        QProcess p;
        Reaper r{p, snap()};
        const auto main = startLoggedIn(p, in);
        QVERIFY(main);
        const auto cells = findCells(m_x->geometry(*main));
        QVERIFY(cells);
        m_x->click(cells->centre(0, 4));  // 年龄 of 患者0, left without typing
        m_x->keys(*main, {key});
        if (asked) {
            const auto question = m_x->waitFor(p.processId(), kQuestionTitle);
            QVERIFY(question);
            m_x->keys(*question, {"Return"});  // 是
            QVERIFY(m_x->gone(p.processId(), kQuestionTitle));
        }
        QVERIFY(eventually([&] { return value("select count(*) from djmnl") == "5"; }));
        m_x->type(*main, QStringLiteral("Z777"));
        m_x->keys(*main, {"Return"});
        QVERIFY(exitClient(p, *main));
        QCOMPARE(value("select count(*) from djmnl where hzzyh = 'Z777'"), QStringLiteral("1"));
        QCOMPARE(value("select count(*) from djmnl where hzln is not null"), QStringLiteral("0"));
    }

    // 否 to the exit question leaves an open cell editor as it was: what is
    // typed next goes on in it.
    void exitQuestionNoKeepsTheEditor() {
        QVERIFY(newScreen({1280, 800}));
        Install in;
        QVERIFY(in.ok());
        QProcess p;
        Reaper r{p, snap()};
        const auto main = startLoggedIn(p, in);
        QVERIFY(main);
        const auto cells = findCells(m_x->geometry(*main));
        QVERIFY(cells);
        m_x->click(cells->centre(0, 1));
        m_x->type(*main, QStringLiteral("Z1001A"));
        QVERIFY(requestWindowClose(m_x->display(), main->toULong()));
        const auto question = m_x->waitFor(p.processId(), kQuestionTitle);
        QVERIFY(question);
        m_x->keys(*question, {"Tab", "Return"});  // 否
        QVERIFY(m_x->gone(p.processId(), kQuestionTitle));
        m_x->type(*main, QStringLiteral("B"));
        m_x->keys(*main, {"Return"});
        QVERIFY(exitClient(p, *main));
        QCOMPARE(value("select hzzyh from djmnl where hzxm = '患者0'"), QStringLiteral("Z1001AB"));
    }

    // A current row that grows when its remark is saved is still shown
    // whole, above the footer, however long the list.
    void grownRowStaysWhole() {
        resetRecords(60);
        QVERIFY(newScreen({1280, 800}));
        Install in;
        QVERIFY(in.ok());
        QProcess p;
        Reaper r{p, snap()};
        const auto main = startLoggedIn(p, in);
        QVERIFY(main);
        const Geometry m = m_x->geometry(*main);
        const auto cells = findCells(m);
        QVERIFY(cells && cells->current >= 0 && cells->footerTop > 0);
        // The remark's cell button, at the right end of its cell (column 11).
        const QPoint remark = cells->centre(cells->current, 11);
        m_x->click({cells->columnEdges[11] - 6, remark.y()});
        const auto editor = m_x->waitFor(p.processId(), kRemarkTitle);
        QVERIFY(editor);
        m_x->type(*editor, QStringLiteral("first line"));
        for (const char* line : {"second line", "third line", "fourth line"}) {
            m_x->keys(*editor, {"Return"});
            m_x->type(*editor, QString::fromLatin1(line));
        }
        const Geometry e = m_x->geometry(*editor);
        m_x->click({e.x + e.width / 4, e.y + e.height - 20});  // Button5 "确  定"
        QVERIFY(m_x->gone(p.processId(), kRemarkTitle));
        QTRY_VERIFY_WITH_TIMEOUT(
            value("select sm from djmnl where hzxm = '患者59'").contains("fourth"), kHangMs);
        QTest::qWait(300);
        // The current row's frame: its top and its bottom line, both above
        // the footer.
        const QImage img = m_x->image();
        QList<int> frame;
        QStringList seen;
        for (int y = m.y; y < cells->footerTop; ++y) {
            if (img.pixel(m.x + 3, y) == kHighlight && img.pixel(m.x + 3, y - 1) != kHighlight) {
                frame << y;
                seen << QString::number(y);
            }
        }
        QVERIFY2(frame.size() == 2, qPrintable(QStringLiteral("frame lines at %1, footer at %2")
                                                   .arg(seen.join(u','))
                                                   .arg(cells->footerTop)));
        QVERIFY(frame[1] - frame[0] > 2 * (cells->rowEdges[1] - cells->rowEdges[0]));
        QVERIFY(exitClient(p, *main));
    }

    // The remark editor keeps its size; Esc closes it like 关  闭: it asks
    // nothing and writes nothing.
    void remarkEditorFixedAndEscWritesNothing() {
        QVERIFY(newScreen({1280, 800}));
        Install in;
        QVERIFY(in.ok());
        QProcess p;
        Reaper r{p, snap()};
        const auto main = startLoggedIn(p, in);
        QVERIFY(main);
        const auto cells = findCells(m_x->geometry(*main));
        QVERIFY(cells && cells->current >= 0);
        m_x->click({cells->columnEdges[11] - 6, cells->centre(cells->current, 11).y()});
        const auto editor = m_x->waitFor(p.processId(), kRemarkTitle);
        QVERIFY(editor);
        const Geometry e = m_x->geometry(*editor);
        const auto [least, greatest] = sizeLimits(m_x->display(), editor->toULong());
        QCOMPARE(least, QSize(e.width, e.height));
        QCOMPARE(greatest, QSize(e.width, e.height));
        m_x->type(*editor, QStringLiteral("ESCAPED"));
        m_x->keys(*editor, {"Escape"});
        QVERIFY(m_x->gone(p.processId(), kRemarkTitle));
        QCOMPARE(m_x->titles(p.processId()), QStringList{kMainTitle});
        QVERIFY(exitClient(p, *main));
        QCOMPARE(value("select count(*) from djmnl where sm is not null"), QStringLiteral("0"));
    }

    // Two clients change the same record, each on a screen of its own: the
    // second one's post asks before it would write over the first one's
    // change, and each answer does what it says; a change of another field
    // merges without a question.
    void secondClientIsAskedBeforeOverwriting_data() {
        QTest::addColumn<int>("column");        // typed into by the second client
        QTest::addColumn<QString>("answer");    // the key pressed in the question; none asked
        QTest::addColumn<QString>("atExit");    // the key for the question again at exit
        QTest::addColumn<QString>("expected");  // hzln,hzzyh of 患者0 afterwards
        // Column 4 is 年龄 (the first client types 41 there), 1 is 住院号.
        QTest::newRow("keep mine") << 4 << "y"
                                   << ""
                                   << "52,1000";
        QTest::newRow("take theirs") << 4 << "n"
                                     << ""
                                     << "41,1000";
        QTest::newRow("cancel keeps the edit, asked again at exit") << 4 << "Return"
                                                                    << "y"
                                                                    << "52,1000";
        QTest::newRow("another field merges") << 1 << ""
                                              << ""
                                              << "41,Z9";
    }
    void secondClientIsAskedBeforeOverwriting() {
        QFETCH(int, column);
        QFETCH(QString, answer);
        QFETCH(QString, atExit);
        QFETCH(QString, expected);
        QVERIFY(newScreen({1280, 800}));
        Screen screenB;
        QVERIFY(screenB.start({1280, 800}));
        const X xb(screenB);
        Install inA;
        Install inB;
        QVERIFY(inA.ok() && inB.ok());
        QProcess a;
        QProcess b;
        Reaper ra{a, snap()};
        Reaper rb{b, {}};
        const auto mainA = startLoggedIn(a, inA);
        QVERIFY(mainA);
        const auto mainB = startSecondClient(b, inB, screenB, xb);
        QVERIFY(mainB);
        const auto cells = findCells(m_x->geometry(*mainA));
        QVERIFY(cells && cells->rows() >= 4);
        // Both screens show the list at the same place.
        const Geometry ga = m_x->geometry(*mainA);
        const Geometry gb = xb.geometry(*mainB);
        QCOMPARE(QRect(gb.x, gb.y, gb.width, gb.height), QRect(ga.x, ga.y, ga.width, ga.height));
        const QString sql =
            "select concat_ws(',', ifnull(hzln, '-'), hzzyh) from djmnl where hzxm "
            "= '患者0'";
        // The first client writes 年龄 of 患者0 by moving to another row.
        m_x->click(cells->centre(0, 4));
        m_x->type(*mainA, QStringLiteral("41"));
        m_x->click(cells->centre(2, 4));
        QVERIFY(eventually([&] { return value(sql) == QStringLiteral("41,1000"); }));
        // The second client, which read the row before, types into it and moves on.
        xb.click(cells->centre(0, column));
        xb.type(*mainB, column == 4 ? QStringLiteral("52") : QStringLiteral("Z9"));
        xb.click(cells->centre(2, 4));
        if (answer.isEmpty()) {
            QVERIFY(eventually([&] { return value(sql) == expected; }));
            QCOMPARE(xb.titles(b.processId()), QStringList{kMainTitle});
        } else {
            const auto question = xb.waitFor(b.processId(), kQuestionTitle);
            QVERIFY(question);
            QCOMPARE(value(sql), QStringLiteral("41,1000"));  // nothing written yet
            xb.keys(*question, {answer});
            QVERIFY(xb.gone(b.processId(), kQuestionTitle));
        }
        // The second client ends: 是 to the exit question, then the question
        // about the same change again when the edit went on.
        QVERIFY(requestWindowClose(xb.display(), mainB->toULong()));
        const auto exitQuestion = xb.waitFor(b.processId(), kQuestionTitle);
        QVERIFY(exitQuestion);
        xb.keys(*exitQuestion, {"Return"});
        if (!atExit.isEmpty()) {
            QVERIFY(eventually([&] { return !xb.windows(b.processId()).contains(*exitQuestion); }));
            const auto again = xb.waitFor(b.processId(), kQuestionTitle);
            QVERIFY(again);
            xb.keys(*again, {atExit});
        }
        QVERIFY(ended(b, kHangMs));
        QVERIFY(exitClient(a, *mainA));
        QCOMPARE(value(sql), expected);
    }

    // Each command's key, the one its hint shows, runs it while a cell is
    // being typed into; the letters of those keys, typed alone or with
    // Shift, still land in the cell.
    void commandKeysRunCommands_data() {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("sql");     // what the database holds once the command ran
        QTest::addColumn<QString>("wanted");  // ... and what it must hold
        QTest::addColumn<QString>("window");  // or the window the command opens
        QTest::newRow("Alt+S saves") << "alt+s"
                                     << "select hzzyh from djmnl where hzxm = '患者0'"
                                     << "aSdRuPtEqO"
                                     << "";
        QTest::newRow("Alt+A adds") << "alt+a"
                                    << "select concat(count(*), ',', "
                                       "sum(hzzyh = 'aSdRuPtEqO')) from djmnl"
                                    << "5,1"
                                    << "";
        QTest::newRow("Alt+O opens the settings") << "alt+o"
                                                  << ""
                                                  << "" << kSettingsTitle;
    }
    void commandKeysRunCommands() {
        QFETCH(QString, key);
        QFETCH(QString, sql);
        QFETCH(QString, wanted);
        QFETCH(QString, window);
        QVERIFY(newScreen({1280, 800}));
        Install in;
        QVERIFY(in.ok());
        QProcess p;
        Reaper r{p, snap()};
        const auto main = startLoggedIn(p, in);
        QVERIFY(main);
        const auto cells = findCells(m_x->geometry(*main));
        QVERIFY(cells);
        m_x->click(cells->centre(0, 1));  // 住院号 of 患者0
        m_x->type(*main, QStringLiteral("aSdRuPtEqO"));
        m_x->keys(*main, {key});
        if (!window.isEmpty()) {
            const auto opened = m_x->waitFor(p.processId(), window);
            QVERIFY(opened);
            QVERIFY(requestWindowClose(m_x->display(), opened->toULong()));
            QVERIFY(m_x->gone(p.processId(), window));
            QVERIFY(exitClient(p, *main));
            QCOMPARE(value("select hzzyh from djmnl where hzxm = '患者0'"),
                     QStringLiteral("aSdRuPtEqO"));
            return;
        }
        QVERIFY2(eventually([&] { return value(sql) == wanted; }),
                 qPrintable(QStringLiteral("%1 gave %2").arg(key, value(sql))));
        QVERIFY(exitClient(p, *main));
        QCOMPARE(value(sql), wanted);
    }

    // A name typed into a settings grid right after 添加 is kept whole
    // however the grid is left: another page, 确定, 取消, Esc on the
    // window, the frame's close, a button of another grid.
    void settingsGridKeepsWhatIsTyped_data() {
        QTest::addColumn<QString>("table");
        QTest::addColumn<QPoint>("add");
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("delay");  // between keys, ms
        QTest::addColumn<QString>("leave");
        QTest::newRow("病理诊断名, page, 取消")
            << "blzdm" << kAddPathology << "KLMNOP" << 40 << "page, 取消";
        QTest::newRow("并发症, page, 取消")
            << "shcz" << kAddComplication << "TYPEDCAN" << 40 << "page, 取消";
        QTest::newRow("items, the choice page")
            << "ccnb" << kAddItem << "XINXIANGMU" << 40 << "page, 取消";
        QTest::newRow("病理诊断名 slowly, page, 确定")
            << "blzdm" << kAddPathology << "KLMNOP" << 250 << "page, 确定";
        QTest::newRow("临床诊断名, page, frame close")
            << "lczdm" << kAddClinical << "急性肾小管坏死" << 40 << "page, frame";
        QTest::newRow("临床诊断名, page, Esc")
            << "lczdm" << kAddClinical << "ESCAPING" << 40 << "page, Esc";
        QTest::newRow("病理诊断名, another grid's 添加")
            << "blzdm" << kAddPathology << "OTHERBUTTON" << 40 << "button, frame";
        // Esc in the cell itself cancels the editor: the row keeps no name.
        QTest::newRow("病理诊断名, Esc in the cell, frame close")
            << "blzdm" << kAddPathology << "CANCELLED" << 40 << "cell Esc, frame";
    }
    void settingsGridKeepsWhatIsTyped() {
        QFETCH(QString, table);
        QFETCH(QPoint, add);
        QFETCH(QString, text);
        QFETCH(int, delay);
        QFETCH(QString, leave);
        QVERIFY(newScreen({1280, 800}));
        Install in;
        QVERIFY(in.ok());
        QProcess p;
        Reaper r{p, snap()};
        const auto main = startLoggedIn(p, in);
        QVERIFY(main);
        const Geometry m = m_x->geometry(*main);
        m_x->click({m.x + m.width * 19 / 20, m.y + m.height - 40});  // "设  置"
        const auto settings = m_x->waitFor(p.processId(), kSettingsTitle);
        QVERIFY(settings);
        const Geometry g = m_x->geometry(*settings);
        const auto at = [&g](const QPoint& offset) { return QPoint(g.x, g.y) + offset; };
        const QString count = QStringLiteral("select count(*) from %1").arg(table);
        const QString before = value(count);
        m_x->click(at(table == QLatin1String("ccnb") ? kItemsTab : kDictionariesTab));
        m_x->click(at(add));
        QTRY_COMPARE_WITH_TIMEOUT(value(count), QString::number(before.toInt() + 1), kHangMs);
        m_x->type(*settings, text, delay);

        if (leave.startsWith(QLatin1String("page")))
            m_x->click(at(leave == QLatin1String("page, frame") ? kItemsTab : kChoiceTab));
        if (leave.startsWith(QLatin1String("button"))) m_x->click(at(kAddClinical));
        if (leave.startsWith(QLatin1String("cell Esc"))) m_x->keys(*settings, {"Escape"});
        if (leave.endsWith(u"取消")) m_x->click(at(kCancelButton));
        if (leave.endsWith(u"确定")) m_x->click(at(kOkButton));
        if (leave.endsWith(QLatin1String("Esc"))) m_x->keys(*settings, {"Escape"});
        if (leave.endsWith(QLatin1String("frame")))
            QVERIFY(requestWindowClose(m_x->display(), settings->toULong()));
        QVERIFY(m_x->gone(p.processId(), kSettingsTitle));
        QVERIFY(exitClient(p, *main));
        // The row added: the first after those there before.
        QCOMPARE(value(QStringLiteral("select xml from %1 order by id limit 1 offset %2")
                           .arg(table)
                           .arg(before)),
                 leave.startsWith(QLatin1String("cell Esc")) ? QStringLiteral("NULL") : text);
    }

    // What was typed and not posted when the client died (or was left with
    // the server away) is offered at the next start before the list: 恢复
    // stores it once, 放弃 stores nothing and empties the journal.
    void unsavedOfferedAfterAbnormalEnd_data() {
        QTest::addColumn<QString>("typed");   // "cells": three of 患者0; "new": a new record's
        QTest::addColumn<QString>("end");     // kill, server kill, server exit
        QTest::addColumn<QString>("answer");  // 恢复 or 放弃
        QTest::newRow("three cells, kill, 恢复") << "cells"
                                                 << "kill"
                                                 << "恢复";
        QTest::newRow("three cells, kill, 放弃") << "cells"
                                                 << "kill"
                                                 << "放弃";
        QTest::newRow("new record, kill, 恢复") << "new"
                                                << "kill"
                                                << "恢复";
        QTest::newRow("new record, kill, 放弃") << "new"
                                                << "kill"
                                                << "放弃";
        QTest::newRow("server stopped, kill, 恢复") << "cells"
                                                    << "server kill"
                                                    << "恢复";
        QTest::newRow("server stopped, exit, 恢复") << "cells"
                                                    << "server exit"
                                                    << "恢复";
    }
    void unsavedOfferedAfterAbnormalEnd() {
        QFETCH(QString, typed);
        QFETCH(QString, end);
        QFETCH(QString, answer);
        QVERIFY(newScreen({1280, 800}));
        Install in;
        QVERIFY(in.ok());
        QProcess p;
        Reaper r{p, snap()};
        const auto serverBack = qScopeGuard([] { TestServer::start(); });
        const auto main = startLoggedIn(p, in);
        QVERIFY(main);
        const Geometry m = m_x->geometry(*main);
        std::optional<GridCells> cells = findCells(m);
        QVERIFY(cells);
        int row = 0;
        QMap<QString, QString> wanted{
            {"hzzyh", "Z7001"}, {"hzln", "37"}, {"xb", QStringLiteral("女")}};
        if (typed == "new") {
            m_x->click({m.x + m.width / 20, m.y + m.height - 40});  // "添  加"
            QTRY_COMPARE_WITH_TIMEOUT(value("select count(*) from djmnl"), QStringLiteral("5"),
                                      kHangMs);
            QVERIFY(eventually([&] {
                cells = findCells(m);
                return cells && cells->rows() >= 5 && cells->current == 4;
            }));
            row = 4;
            wanted = {{"hzzyh", "N7001"}};
        }
        if (end.startsWith("server")) QVERIFY(TestServer::stop());
        for (const auto& [column, text] : {std::pair{1, wanted.value("hzzyh")},
                                           {4, wanted.value("hzln")},
                                           {3, wanted.value("xb")}}) {
            if (text.isEmpty()) continue;
            m_x->click(cells->centre(row, column));
            m_x->type(*main, text);
        }
        m_x->keys(*main, {"Return"});
        // Each committed value is in the journal before anything is posted.
        QVERIFY(eventually([&] {
            QList<QPair<QString, QMap<QString, QString>>> j;
            try {
                j = journaled(in);
            } catch (const records::JournalError& e) {
                // Read while the client writes it: told, and read again.
                qWarning("%s", qPrintable(e.message()));
                return false;
            }
            if (j.size() != 1) return false;
            for (auto it = wanted.cbegin(); it != wanted.cend(); ++it) {
                if (j.front().second.value(it.key()) != it.value()) return false;
            }
            return true;
        }));
        if (end.endsWith("kill")) {
            p.kill();
            QVERIFY(ended(p, kHangMs));
        } else {
            // The exit says what is kept and ends all the same.
            QVERIFY(requestWindowClose(m_x->display(), main->toULong()));
            const auto question = m_x->waitFor(p.processId(), kQuestionTitle);
            QVERIFY(question);
            m_x->keys(*question, {"Return"});
            const auto kept = anotherQuestion(p.processId(), *question);
            QVERIFY(kept);
            m_x->keys(*kept, {"Return"});
            QVERIFY(ended(p, kHangMs));
        }
        if (end.startsWith("server")) QVERIFY(TestServer::start());
        const QString stored =
            "select concat_ws(',', count(*), max(hzzyh), ifnull(max(hzln), '-'), "
            "ifnull(max(xb), '-')) from djmnl where hzxm = '患者0' or hzzyh = 'N7001'";
        // Nothing reached the server: 患者0 as it was, no new 住院号.
        const QString before = QStringLiteral("1,1000,-,-");
        QCOMPARE(value(stored), before);
        QCOMPARE(journaled(in).size(), 1);

        QProcess again;
        Reaper r2{again, snap()};
        const auto restore = startLoggedInUntil(again, in, kRestoreTitle);
        QVERIFY(restore);
        m_x->keys(*restore,
                  answer == "恢复" ? QStringList{"Return"} : QStringList{"Tab", "Return"});
        QVERIFY(m_x->gone(again.processId(), kRestoreTitle));
        const auto main2 = m_x->waitFor(again.processId(), kMainTitle);
        QVERIFY(main2);
        QVERIFY(exitClient(again, *main2));
        QString after = before;
        if (answer == "恢复")
            after = typed == "new" ? "2,N7001,-,-" : QStringLiteral("1,Z7001,37,女");
        QCOMPARE(value(stored), after);
        QCOMPARE(value("select count(*) from djmnl"), QString::number(typed == "new" ? 5 : 4));
        QVERIFY(journaled(in).isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestTyping)
#include "tst_typing.moc"
