#include <QDateEdit>
#include <QLineEdit>
#include <QTest>

#include "widgets/DatePicker.h"

using namespace osvika;

// A click into a date picker and digits typed then change the part clicked.
class TestDatePicker : public QObject {
    Q_OBJECT

    // The middle of character `at` of the picker's text, where a click lands.
    static QPoint charCentre(QLineEdit* text, int at) {
        const QFontMetrics fm = text->fontMetrics();
        const QString t = text->text();
        const int left = fm.horizontalAdvance(t.left(at));
        const int width = fm.horizontalAdvance(t.mid(at, 1));
        const QRect r = text->contentsRect();
        return {r.left() + text->textMargins().left() + 2 + left + width / 2, r.center().y()};
    }

    // A picker as the dialogs make it, showing `date`, clicked on character
    // `at`; `text` is its text box (null when it has none or never showed).
    static void clickInto(QDateEdit& picker, const QDate& date, int at, QLineEdit*& text) {
        picker.setDisplayFormat(QStringLiteral("yyyy-MM-dd"));
        picker.setCalendarPopup(true);
        picker.setDate(date);
        picker.setMinimumWidth(160);
        widgets::selectPartOnClick(&picker);
        picker.show();
        if (!QTest::qWaitForWindowExposed(&picker)) return;
        text = picker.findChild<QLineEdit*>();
        if (text) QTest::mouseClick(text, Qt::LeftButton, {}, charCentre(text, at));
    }

private slots:
    void clickThenDigits_data() {
        QTest::addColumn<int>("at");  // character clicked in "2025-11-26"
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QDate>("wanted");
        QTest::newRow("year") << 2 << "2024" << QDate(2024, 11, 26);
        QTest::newRow("month") << 6 << "03" << QDate(2025, 3, 26);
        QTest::newRow("day") << 9 << "05" << QDate(2025, 11, 5);
        QTest::newRow("day, one digit") << 8 << "7" << QDate(2025, 11, 7);
    }
    void clickThenDigits() {
        QFETCH(int, at);
        QFETCH(QString, typed);
        QFETCH(QDate, wanted);
        QDateEdit picker;
        QLineEdit* text = nullptr;
        clickInto(picker, QDate(2025, 11, 26), at, text);
        QVERIFY(text);
        QTRY_VERIFY(!text->selectedText().isEmpty());
        QTest::keyClicks(&picker, typed);
        QCOMPARE(picker.date(), wanted);
    }

    // The whole text selected (Ctrl+A) and a whole date typed over it.
    void wholeDateTyped_data() {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QDate>("wanted");
        QTest::newRow("an earlier year") << "2020-01-01" << QDate(2020, 1, 1);
        QTest::newRow("a year before that") << "2019-05-05" << QDate(2019, 5, 5);
        QTest::newRow("the same year") << "2025-11-01" << QDate(2025, 11, 1);
        QTest::newRow("digits only") << "20200101" << QDate(2020, 1, 1);
    }
    void wholeDateTyped() {
        QFETCH(QString, typed);
        QFETCH(QDate, wanted);
        QDateEdit picker;
        QLineEdit* text = nullptr;
        clickInto(picker, QDate(2026, 11, 26), 2, text);
        QVERIFY(text);
        QTRY_VERIFY(!text->selectedText().isEmpty());
        QTest::keyClick(&picker, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClicks(&picker, typed);
        QCOMPARE(picker.date(), wanted);
    }
};

QTEST_MAIN(TestDatePicker)
#include "tst_datepicker.moc"
