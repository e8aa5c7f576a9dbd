/*
 * Checks the named colour styles: the list of names, the legibility of each palette, the contrast
 * formula itself, and that a style reaches windows already open. The contrast test runs once per
 * name from styleNames, so a new style is covered as soon as it is listed. Both it and the
 * luminance helper rest on contrastRatio, whose values are pinned in a test of their own. The last
 * test changes the look of the whole application and depends on the event loop running between
 * steps.
 */
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>

#include "widgets/Styles.h"

using namespace osvika;
using widgets::contrastRatio;

namespace {
// The least contrast WCAG asks for between normal-sized text and its background.
constexpr double kNormalText = 4.5;

// Nothing is darker than black, so the colour is the lighter side of the ratio. White gives 21 *
// 0.05 - 0.05 = 1, black 1 * 0.05 - 0.05 = 0.
double luminance(const QColor& c) {
    // Relative luminance through the ratio against black: (L + 0.05) / 0.05.
    return contrastRatio(c, Qt::black) * 0.05 - 0.05;
}

// The colours the program paints itself, whatever the style: submitted
// rows, the markers of reports and pictures, the footer, odd rows.
const QList<QColor> kFixedColours{QColor(0xc8, 0xc8, 0xc8), QColor(0x00, 0xff, 0x00),
                                  QColor(0x00, 0xff, 0xff), QColor(0xff, 0xff, 0xe1),
                                  QColor(0xff, 0xff, 0xff)};
}  // namespace

class TestStyles : public QObject {
    Q_OBJECT

private slots:
    void namesInMenuOrder() {
        // Compared as a whole, so adding, renaming or moving a style means changing this list as
        // well.
        const QStringList expected{"Amakrits",
                                   "Amethyst Kamri",
                                   "Aqua Graphite",
                                   "Aqua Light Slate",
                                   "Auric",
                                   "Carbon",
                                   "Charcoal Dark Slate",
                                   "Cobalt XEMedia",
                                   "Cyan Dusk",
                                   "Cyan Night",
                                   "Emerald Light Slate",
                                   "Glossy",
                                   "Glow",
                                   "Golden Graphite",
                                   "Iceberg Classico",
                                   "Lavender Classico",
                                   "Light",
                                   "Luna",
                                   "Obsidian",
                                   "Onyx Blue",
                                   "Ruby Graphite",
                                   "Sapphire Kamri",
                                   "Silver",
                                   "Sky",
                                   "Slate Classico",
                                   "Smokey Quartz Kamri",
                                   "Tablet Dark",
                                   "Tablet Light",
                                   "Turquoise Gray",
                                   "Windows",
                                   "Windows10",
                                   "Windows10 Blue",
                                   "Windows10 Dark",
                                   "Windows10 Green",
                                   "Windows10 Purple",
                                   "Windows10 SlateGray"};
        QCOMPARE(widgets::styleNames(), expected);
        // An unknown name gives no palette and is refused when applied, rather than falling back
        // to some default.
        QVERIFY(!widgets::stylePalette(QStringLiteral("Nosuch")));
        QVERIFY(!widgets::applyStyle(QStringLiteral("Nosuch")));
    }

    void contrast_data() {
        QTest::addColumn<QString>("name");
        for (const QString& n : widgets::styleNames()) QTest::newRow(n.toUtf8()) << n;
    }
    // Every text against the colour it is drawn on, WCAG 4.5:1 for normal
    // text; disabled text still visible and unlike enabled text; the dark
    // styles dark throughout.
    void contrast() {
        QFETCH(QString, name);
        const auto palette = widgets::stylePalette(name);
        // A failed QVERIFY leaves the function, so the dereference below is reached with a palette
        // present.
        QVERIFY(palette);
        const QPalette& p = *palette;
        const struct {
            QPalette::ColorRole text, background;
        } pairs[] = {
            {QPalette::Text, QPalette::Base},
            {QPalette::Text, QPalette::AlternateBase},
            {QPalette::WindowText, QPalette::Window},
            {QPalette::ButtonText, QPalette::Button},
            {QPalette::HighlightedText, QPalette::Highlight},
            {QPalette::ToolTipText, QPalette::ToolTipBase},
            {QPalette::PlaceholderText, QPalette::Base},
            {QPalette::Link, QPalette::Base},
        };
        // The disabled group is left out here because it has lower limits of its own further down.
        for (const QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive}) {
            for (const auto& pair : pairs) {
                const double ratio =
                    contrastRatio(p.color(group, pair.text), p.color(group, pair.background));
                // Reports the roles and the group as enum numbers, since the row tag tells only
                // which style failed.
                if (ratio < kNormalText)
                    QFAIL(qPrintable(QStringLiteral("%1 on %2 (group %3): %4")
                                         .arg(int(pair.text))
                                         .arg(int(pair.background))
                                         .arg(int(group))
                                         .arg(ratio)));
            }
        }
        // Headers of the grids draw button text on the button colour a
        // shade lighter or darker.
        const QColor button = p.color(QPalette::Button);
        // The factors are per cent of the HSV brightness: lighter(110) turns 200 into 220,
        // darker(106) into about 189. Button text has to pass on both shades.
        for (const QColor& shade : {button.lighter(110), button.darker(106)})
            QVERIFY(contrastRatio(p.color(QPalette::ButtonText), shade) >= kNormalText);
        // Disabled text is measured twice: against the window, to stay visible, and against the
        // same role when active, to look different. Text and ButtonText are also measured on the
        // window colour here, not on Base or Button.
        for (const auto role : {QPalette::WindowText, QPalette::ButtonText, QPalette::Text}) {
            const QColor disabled = p.color(QPalette::Disabled, role);
            QVERIFY(contrastRatio(disabled, p.color(QPalette::Window)) >= 2.5);
            QVERIFY(contrastRatio(disabled, p.color(QPalette::Active, role)) >= 1.5);
        }
        // A window luminance below 0.2 makes a style dark, and then the other backgrounds must
        // stay below it too. The grey #777 has a ratio of 4.48 to white, so 1.05 / 4.48 - 0.05 =
        // 0.18 would still count as dark.
        if (luminance(p.color(QPalette::Window)) < 0.2) {
            for (const auto role :
                 {QPalette::Base, QPalette::Button, QPalette::ToolTipBase, QPalette::AlternateBase})
                QVERIFY2(luminance(p.color(role)) < 0.2, qPrintable(QString::number(int(role))));
        }
        // Text on the program's own colours: the grid picks a text colour
        // that reads on them.
        for (const QColor& fixed : kFixedColours) {
            // The style's own text colour is only the preferred one; whatever comes back must
            // reach the limit on the fixed colour.
            for (const auto role : {QPalette::Text, QPalette::WindowText}) {
                const QColor text = widgets::readableTextOn(fixed, p.color(role));
                QVERIFY(contrastRatio(text, fixed) >= kNormalText);
            }
        }
        // Text on Base has already passed the limit above, so the preferred colour must come back
        // unchanged.
        QCOMPARE(widgets::readableTextOn(p.color(QPalette::Base), p.color(QPalette::Text)),
                 p.color(QPalette::Text));
    }

    void contrastRatioValues_data() {
        QTest::addColumn<QColor>("a");
        QTest::addColumn<QColor>("b");
        QTest::addColumn<double>("ratio");
        // The largest possible ratio: (1 + 0.05) / (0 + 0.05) = 21.
        QTest::newRow("black on white") << QColor(Qt::black) << QColor(Qt::white) << 21.0;
        QTest::newRow("same") << QColor(0x33, 0x66, 0x99) << QColor(0x33, 0x66, 0x99) << 1.0;
        // The WCAG reference value for #777 on white.
        QTest::newRow("grey 77") << QColor(0x77, 0x77, 0x77) << QColor(Qt::white) << 4.48;
    }
    void contrastRatioValues() {
        QFETCH(QColor, a);
        QFETCH(QColor, b);
        QFETCH(double, ratio);
        QVERIFY(qAbs(contrastRatio(a, b) - ratio) < 0.01);
        // The order of the two colours must not matter, so callers need not know which is lighter.
        QVERIFY(qAbs(contrastRatio(b, a) - ratio) < 0.01);
    }

    // A style reaches every open window at once, and the next style
    // replaces it; "Windows" is the platform's plain look.
    void appliesToOpenWindows() {
        // Both windows exist before a style is applied, so the test covers updating them and not
        // just creating them in the new colours.
        QWidget first;
        auto* edit = new QLineEdit(&first);
        // The layout installs itself on the window and is owned by it; the widgets are children of
        // their windows as well, so nothing here is deleted by hand.
        new QVBoxLayout(&first);
        first.layout()->addWidget(edit);
        QWidget second;
        auto* button = new QPushButton(QStringLiteral("确定"), &second);
        first.show();
        second.show();
        QVERIFY(QTest::qWaitForWindowExposed(&first));
        // The last name is in lower case on purpose of the lookup: it must be found regardless of
        // case, and currentStyle must afterwards report the listed spelling.
        for (const QString& name : {QStringLiteral("Carbon"), QStringLiteral("Sky"),
                                    QStringLiteral("Windows10 Dark"), QStringLiteral("windows")}) {
            QVERIFY(widgets::applyStyle(name));
            const QPalette expected = *widgets::stylePalette(name);
            QCOMPARE(widgets::currentStyle().toLower(), name.toLower());
            // The windows take it up when the event loop next runs.
            QTRY_COMPARE(edit->palette().color(QPalette::Base), expected.color(QPalette::Base));
            QTRY_COMPARE(button->palette().color(QPalette::Button),
                         expected.color(QPalette::Button));
            QTRY_COMPARE(second.palette().color(QPalette::Window),
                         expected.color(QPalette::Window));
            // What is drawn is the new colour.
            const QImage shot = first.grab().toImage();
            // The pixel lies in the layout's margin, outside the line edit, so it shows the bare
            // window background.
            QCOMPARE(shot.pixelColor(1, 1), expected.color(QPalette::Window));
        }
        QCOMPARE(widgets::currentStyle(), QStringLiteral("Windows"));
        // The loop ended on the platform's look; a named style must still apply after it.
        QVERIFY(widgets::applyStyle(QStringLiteral("Sky")));
    }
};

QTEST_MAIN(TestStyles)
#include "tst_styles.moc"
