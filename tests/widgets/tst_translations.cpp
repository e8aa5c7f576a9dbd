/*
 * Installs the Chinese translations and checks the labels a message box gives its standard
 * buttons.
 */
#include <QMessageBox>
#include <QPushButton>
#include <QTest>

#include "widgets/Translations.h"

// The standard buttons of every message box speak Chinese whatever the locale.
class TestTranslations : public QObject {
    Q_OBJECT
private slots:
    void standardButtonsInChinese() {
        QVERIFY(osvika::widgets::installChineseTranslations());
        QMessageBox box(QMessageBox::Question, "t", "x", QMessageBox::Yes | QMessageBox::No);
        // The ampersand marks the shortcut key and is not part of the visible label, so it is
        // removed before comparing.
        QCOMPARE(box.button(QMessageBox::Yes)->text().remove(u'&'), QStringLiteral("是(Y)"));
        QCOMPARE(box.button(QMessageBox::No)->text().remove(u'&'), QStringLiteral("否(N)"));
    }
};

QTEST_MAIN(TestTranslations)
#include "tst_translations.moc"
