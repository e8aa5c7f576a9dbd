#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QTest>

#include "GridFixture.h"
#include "common/Gbk.h"
#include "support/RecordingPresenter.h"

using namespace osvika;
using test::RecordingPresenter;

// Editing in the grid, written to the server: cell editors and pick lists,
// the keys that move between cells, refused values and read-only grids.
class TestGridEditing : public QObject, public test::GridFixture {
    Q_OBJECT
public:
    TestGridEditing() : GridFixture(QStringLiteral("gridedit")) {}

private slots:
    void initTestCase() { startUp(); }
    void init() { makeGrid(); }
    void cleanup() { dropGrid(); }

    void enterMovesLikeTab() {
        m_grid->setFocus();
        m_grid->setCurrentIndex(m_grid->model()->index(0, Sex));
        QTest::keyClick(m_grid, Qt::Key_Return);
        QCOMPARE(m_grid->currentIndex(), m_grid->model()->index(0, Remark));
        m_grid->setCurrentIndex(m_grid->model()->index(0, Done));
        QTest::keyClick(m_grid, Qt::Key_Enter);
        QCOMPARE(m_grid->currentIndex(), m_grid->model()->index(1, Time));
        QCOMPARE(m_ds->recNo(), 1);
    }

    // A pick-list cell: typing puts the row in edit, moving to another row posts it.
    void pickListEditPosts() {
        m_grid->setFocus();
        const QModelIndex index = m_grid->model()->index(0, Name);  // id 2
        m_grid->setCurrentIndex(index);
        m_grid->edit(index);
        auto* box = m_grid->findChild<QComboBox*>();
        QVERIFY(box);
        QCOMPARE(box->count(), 3);
        box->setEditText("李四");
        QTest::keyClick(box->lineEdit(), Qt::Key_Return);
        QVERIFY(m_ds->isEditing());
        QCOMPARE(m_grid->currentIndex(), m_grid->model()->index(0, Sex));
        QCOMPARE(stored(2, "hzxm"), QStringLiteral("a"));
        m_grid->setCurrentIndex(m_grid->model()->index(1, Name));
        QVERIFY(!m_ds->isEditing());
        QCOMPARE(m_ds->recNo(), 1);
        QCOMPARE(stored(2, "hzxm"),
                 QString::fromLatin1(common::toGbk(u"李四")));  // GBK bytes on the server
        m_ds->moveTo(0);
        QCOMPARE(m_ds->text("hzxm"), QStringLiteral("李四"));
        m_ds->reopen();
        QCOMPARE(cell(0, Name), QStringLiteral("李四"));
    }

    // Typing into a cell replaces its text, in a pick-list cell as in any other.
    void typingReplacesTheText_data() {
        QTest::addColumn<int>("column");
        QTest::newRow("plain cell") << int(No);
        QTest::newRow("pick-list cell") << int(Name);
    }

    void typingReplacesTheText() {
        QFETCH(int, column);
        activate();
        m_grid->setCurrentIndex(at(0, column));
        QTest::keyClick(m_grid, Qt::Key_X);  // opens the editor with the key
        QLineEdit* editor = openEditor();
        QVERIFY(editor);
        QTest::keyClick(editor, Qt::Key_Y);
        QCOMPARE(editor->text(), QStringLiteral("xy"));
    }

    void escapeCancelsTheRow() {
        m_grid->setFocus();
        m_grid->model()->setData(m_grid->model()->index(1, No), "999");
        QVERIFY(m_ds->isEditing());
        QTest::keyClick(m_grid, Qt::Key_Escape);
        QVERIFY(!m_ds->isEditing());
        QCOMPARE(cell(1, No), QStringLiteral("300303"));
    }

    void gridNeverInsertsPastTheGuard() {
        m_ds->setBeforeInsert([](db::DataSet&) { return false; });
        m_grid->setFocus();
        m_grid->setCurrentIndex(m_grid->model()->index(3, No));
        QTest::keyClick(m_grid, Qt::Key_Down);
        QTest::keyClick(m_grid, Qt::Key_Insert);
        QCOMPARE(m_grid->model()->rowCount(), 4);
        QVERIFY(!m_ds->isEditing());
        // Typing into an empty list starts no row either.
        m_ds->setSql("select * from djmnl where id < 0");
        m_ds->open();
        QCOMPARE(m_grid->model()->rowCount(), 0);
        QCOMPARE(m_grid->footerText(Name), QStringLiteral("0"));
        QCOMPARE(m_grid->footerText(No), QStringLiteral("合计："));
        QTest::keyClicks(m_grid, "x");
        QTest::keyClick(m_grid, Qt::Key_Down);
        QCOMPARE(m_grid->model()->rowCount(), 0);

        m_ds->setBeforeInsert({});  // without a guard, moving below the last row appends
        QTest::keyClick(m_grid, Qt::Key_Down);
        QCOMPARE(m_grid->model()->rowCount(), 1);
        QVERIFY(m_ds->state() == db::DataSet::State::Insert);
    }

    // The server refuses the value: the error is shown, the row stays in
    // edit with what was typed and the grid stays on it.
    void failedPostKeepsTheRow() {
        RecordingPresenter rec;
        m_grid->setFocus();
        m_grid->setCurrentIndex(m_grid->model()->index(0, No));
        QVERIFY(m_grid->model()->setData(m_grid->model()->index(0, No),
                                         QString(30, u'9')));  // column holds 20
        m_grid->setCurrentIndex(m_grid->model()->index(2, No));
        QCOMPARE(rec.shown().size(), 1);
        QCOMPARE(rec.shown()[0].title, QStringLiteral("Osvika"));
        QVERIFY(m_ds->isEditing());
        QCOMPARE(m_ds->recNo(), 0);
        QTRY_COMPARE(m_grid->currentIndex().row(), 0);
        QCOMPARE(cell(0, No), QString(30, u'9'));
        m_grid->model()->setData(m_grid->model()->index(0, No), "12345");
        m_grid->setCurrentIndex(m_grid->model()->index(2, No));
        QCOMPARE(rec.shown().size(), 1);
        QVERIFY(!m_ds->isEditing());
        QCOMPARE(stored(2, "hzzyh"), QStringLiteral("12345"));
    }

    // A value the field cannot take: the error names the column as titled,
    // the editor stays with the text, the cursor and the row stay (nothing of
    // the row is written). A value that fits then goes in as usual.
    void refusedValueKeepsTheEditor_data() {
        QTest::addColumn<int>("column");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("leave");
        QTest::addColumn<QString>("good");
        QTest::addColumn<QString>("expression");
        QTest::addColumn<QString>("expected");
        const QString age = "cast(hzln as char)";
        const QString time = "cast(sssj as char)";
        QTest::newRow("letters into 年龄, Enter") << int(Done) << "abc"
                                                  << "enter"
                                                  << "41" << age << "41";
        QTest::newRow("letters into 年龄, Tab") << int(Done) << "abc"
                                                << "tab"
                                                << "41" << age << "41";
        QTest::newRow("letters into 年龄, Down") << int(Done) << "4x"
                                                 << "down"
                                                 << "41" << age << "41";
        QTest::newRow("letters into 年龄, click on another row") << int(Done) << "abc"
                                                                 << "click"
                                                                 << "41" << age << "41";
        QTest::newRow("no date, Enter") << int(Time) << "2025-02-30"
                                        << "enter"
                                        << "2025-01-16" << time << "2025-01-16 00:00:00";
        QTest::newRow("no date, Page Down") << int(Time) << "tomorrow"
                                            << "pagedown"
                                            << "2025-01-16" << time << "2025-01-16 00:00:00";
    }

    void refusedValueKeepsTheEditor() {
        QFETCH(int, column);
        QFETCH(QString, typed);
        QFETCH(QString, leave);
        QFETCH(QString, good);
        QFETCH(QString, expression);
        QFETCH(QString, expected);
        RecordingPresenter rec;
        activate();
        QVERIFY(m_grid->model()->setData(at(0, No), "555"));  // typed before, id 2
        QLineEdit* editor = typeInto(0, column, typed);
        QVERIFY(editor);
        const auto leaveBy = [&](QLineEdit* e) {
            if (leave == "enter") QTest::keyClick(e, Qt::Key_Return);
            if (leave == "tab") QTest::keyClick(e, Qt::Key_Tab);
            if (leave == "down") QTest::keyClick(e, Qt::Key_Down);
            if (leave == "pagedown") QTest::keyClick(e, Qt::Key_PageDown);
            if (leave == "click")
                QTest::mouseClick(m_grid->viewport(), Qt::LeftButton, {},
                                  m_grid->visualRect(at(2, No)).center());
            QApplication::processEvents();
        };
        leaveBy(editor);
        QCOMPARE(rec.shown().size(), 1);
        const QString title = columns()[size_t(column)].title;
        QVERIFY2(rec.shown()[0].text.contains(title), qPrintable(rec.shown()[0].text));
        QVERIFY(!rec.shown()[0].text.contains(columns()[size_t(column)].field));
        QCOMPARE(openEditor(), editor);
        QCOMPARE(editor->text(), typed);
        QCOMPARE(m_grid->currentIndex(), at(0, column));
        QCOMPARE(m_ds->recNo(), 0);
        QVERIFY(m_ds->isEditing());
        QCOMPARE(stored(2, "hzzyh"), QStringLiteral("200202"));  // nothing written yet

        editor->setText(good);
        QTest::keyClick(editor, Qt::Key_Down);
        QTRY_COMPARE(m_ds->recNo(), 1);
        QCOMPARE(rec.shown().size(), 1);
        QCOMPARE(stored(2, qPrintable(expression)), expected);
        QCOMPARE(stored(2, "hzzyh"), QStringLiteral("555"));
    }

    // A date cell's editor (64 px, as 时间) is wide enough for the date and
    // time it holds, and stays inside the rows' area.
    void dateEditorShowsItsText() {
        activate();
        m_grid->setColumnWidth(Time, 64);
        m_grid->setCurrentIndex(at(0, Time));
        QTest::keyClick(m_grid, Qt::Key_F2);
        QLineEdit* editor = openEditor();
        QVERIFY(editor);
        QCOMPARE(editor->text(), at(0, Time).data(Qt::EditRole).toString());
        QCOMPARE(editor->text().size(), 19);  // yyyy-MM-dd hh:mm:ss
        QVERIFY2(editor->width() > editor->fontMetrics().horizontalAdvance(editor->text()),
                 qPrintable(QString::number(editor->width())));
        QVERIFY(editor->geometry().right() < editor->parentWidget()->width());
    }

    // A date typed the way the cell shows it is taken; a text that is no
    // date is refused with the forms that are taken.
    void dateTypedShortOrRefusedWithItsForms_data() {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("expected");  // empty: refused
        QTest::newRow("yy-mm-dd") << "25-01-16"
                                  << "2025-01-16 00:00:00";
        QTest::newRow("yymmdd") << "250116"
                                << "2025-01-16 00:00:00";
        QTest::newRow("slashes") << "25/01/16"
                                 << "";
    }
    void dateTypedShortOrRefusedWithItsForms() {
        QFETCH(QString, typed);
        QFETCH(QString, expected);
        RecordingPresenter rec;
        activate();
        QLineEdit* editor = typeInto(0, Time, typed);
        QVERIFY(editor);
        QTest::keyClick(editor, Qt::Key_Return);
        if (expected.isEmpty()) {
            QCOMPARE(rec.shown().size(), 1);
            QVERIFY2(rec.shown()[0].text.contains(QStringLiteral("yy-mm-dd")) &&
                         rec.shown()[0].text.contains(QStringLiteral("yymmdd")),
                     qPrintable(rec.shown()[0].text));
            return;
        }
        QCOMPARE(rec.shown().size(), 0);
        m_grid->setCurrentIndex(at(2, No));
        QTRY_COMPARE(m_ds->recNo(), 2);
        QCOMPARE(stored(2, "cast(sssj as char)"), expected);
    }

    // Enter and Tab go from cell to cell but not round to the first row.
    void noWrapFromTheLastCell_data() {
        QTest::addColumn<int>("row");
        QTest::addColumn<int>("column");
        QTest::addColumn<int>("key");
        QTest::addColumn<QString>("typed");  // empty: no editor open
        QTest::newRow("Enter") << 3 << int(Done) << int(Qt::Key_Return) << "";
        QTest::newRow("Tab") << 3 << int(Done) << int(Qt::Key_Tab) << "";
        QTest::newRow("Shift+Tab on the first cell")
            << 0 << int(Time) << int(Qt::Key_Backtab) << "";
        QTest::newRow("Enter in an editor") << 3 << int(Done) << int(Qt::Key_Return) << "77";
        QTest::newRow("Tab in an editor") << 3 << int(Done) << int(Qt::Key_Tab) << "77";
    }

    void noWrapFromTheLastCell() {
        QFETCH(int, row);
        QFETCH(int, column);
        QFETCH(int, key);
        QFETCH(QString, typed);
        RecordingPresenter rec;
        activate();
        m_grid->setCurrentIndex(at(row, column));
        if (typed.isEmpty()) {
            QTest::keyClick(m_grid, Qt::Key(key));
        } else {
            QLineEdit* editor = typeInto(row, column, typed);
            QVERIFY(editor);
            QTest::keyClick(editor, Qt::Key(key));
        }
        QApplication::processEvents();
        QCOMPARE(m_grid->currentIndex(), at(row, column));
        QCOMPARE(m_ds->recNo(), row);
        QCOMPARE(QApplication::focusWidget(), m_grid);
        QVERIFY(!openEditor());  // closed, not opened again on the same cell
        QVERIFY(rec.shown().isEmpty());
        if (!typed.isEmpty()) {
            QCOMPARE(cell(row, column), typed);
            QVERIFY(m_ds->isEditing());  // taken, posted when the row is left
        }
    }

    // A read-only grid, or a grid over a read-only data set, starts neither
    // a new row nor an edit, even where the data set has no insert guard.
    void readOnlyGridStartsNothing_data() {
        QTest::addColumn<QString>("how");
        QTest::addColumn<bool>("dataSet");  // read-only: the data set, not the grid
        const QList<std::pair<const char*, const char*>> ways{
            {"Down at the last row", "down"},
            {"Insert", "insert"},
            {"F2", "f2"},
            {"typing", "typing"},
            {"double click", "dblclick"},
            {"a value set through the model", "setdata"}};
        for (const bool dataSet : {false, true}) {
            for (const auto& [name, how] : ways) {
                QTest::addRow("%s: %s", dataSet ? "data set" : "grid", name)
                    << QString(how) << dataSet;
            }
        }
    }

    void readOnlyGridStartsNothing() {
        QFETCH(QString, how);
        QFETCH(bool, dataSet);
        RecordingPresenter rec;
        m_ds->setBeforeInsert({});
        if (dataSet)
            m_ds->setReadOnly(true);
        else
            m_grid->setReadOnly(true);
        activate();
        m_grid->setCurrentIndex(at(3, No));
        if (how == "down") QTest::keyClick(m_grid, Qt::Key_Down);
        if (how == "insert") QTest::keyClick(m_grid, Qt::Key_Insert);
        if (how == "f2") QTest::keyClick(m_grid, Qt::Key_F2);
        if (how == "typing") QTest::keyClicks(m_grid, "9");
        if (how == "dblclick") {
            const QPoint p = m_grid->visualRect(at(3, No)).center();
            QTest::mouseDClick(m_grid->viewport(), Qt::LeftButton, {}, p);
        }
        if (how == "setdata") QVERIFY(!m_grid->model()->setData(at(3, No), "1"));
        QApplication::processEvents();
        QCOMPARE(m_grid->model()->rowCount(), 4);
        QCOMPARE(m_ds->recordCount(), 4);
        QVERIFY(!m_ds->isEditing());
        QVERIFY(!openEditor());
        QVERIFY(rec.shown().isEmpty());
        QCOMPARE(cell(3, No), QStringLiteral("100404"));
    }

    // A long text typed into a cell stays in the cell's editor, which keeps
    // to its cell instead of covering the cells to its right.
    void editorKeepsToItsCell() {
        activate();
        QLineEdit* e = typeInto(1, Remark, QString(60, QChar(0x5B57)));
        QVERIFY(e);
        QApplication::processEvents();
        const int right = m_grid->columnViewportPosition(Remark) + m_grid->columnWidth(Remark);
        QVERIFY2(e->geometry().right() < right,
                 qPrintable(QStringLiteral("%1 >= %2").arg(e->geometry().right()).arg(right)));
        QTest::keyClick(e, Qt::Key_Return);
        QCOMPARE(cell(1, Remark), QString(60, QChar(0x5B57)));
    }

    // In a narrow pick-list column (性别, 40 px) the drop-down's arrow
    // leaves its entries room enough to be read whole, whatever the font.
    void narrowPickListShowsItsEntries_data() {
        QTest::addColumn<int>("pixels");  // the grid's font size
        QTest::newRow("12 px") << 12;
        QTest::newRow("20 px") << 20;
    }
    void narrowPickListShowsItsEntries() {
        QFETCH(int, pixels);
        QFont font = m_grid->font();
        font.setPixelSize(pixels);
        m_grid->setFont(font);
        m_grid->setPickList(Sex, {QStringLiteral("男"), QStringLiteral("女")});
        m_grid->setColumnWidth(Sex, 40);
        activate();
        QLineEdit* e = typeInto(1, Sex, QStringLiteral("女"));
        QVERIFY(e);
        QApplication::processEvents();
        // A line edit keeps 2 px on each side of its text.
        const int room = e->contentsRect().width() - 4;
        const int needs = e->fontMetrics().horizontalAdvance(QStringLiteral("女"));
        QVERIFY2(room >= needs, qPrintable(QStringLiteral("%1 px for %2").arg(room).arg(needs)));
        QTest::keyClick(e, Qt::Key_Return);
        QCOMPARE(cell(1, Sex), QStringLiteral("女"));
    }
};

QTEST_MAIN(TestGridEditing)
#include "tst_gridediting.moc"
