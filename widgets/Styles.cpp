/*
 * Turns a table of named styles, read from the program's resources on first use, into palettes for
 * the whole application. applyStyle and stylePalette look a name up in that table; a style then
 * either gives its own colours, which paletteFor spreads over the palette's roles, or stands for
 * the platform's look, which platformPalette corrects for contrast. Styles with their own colours
 * share one widget style, ColouredStyle. The platform's look has to be recorded before that style
 * first replaces it, so applyStyle does this ahead of any change. The contrast functions serve
 * both the palettes and callers that paint text on a colour of their own.
 */
#include "widgets/Styles.h"

#include <QApplication>
#include <QFile>
#include <QPainter>
#include <QProxyStyle>
#include <QStyleFactory>
#include <QStyleOption>
#include <algorithm>
#include <cmath>
#include <map>
#include <vector>

#include "common/Error.h"

namespace osvika::widgets {

namespace {

// The least contrast ratio accepted for text, both on the platform's highlight and in
// readableTextOn.
constexpr double kReadable = 4.5;
const char* const kCurrentProperty = "osvikaStyle";

// One section of the table. With `platform` set, its colours are not used; a colour the section
// does not give comes back as an invalid QColor.
struct StyleDef {
    QString name;
    bool platform = false;
    std::map<QString, QColor> colours;
    QColor colour(const QString& key) const {
        const auto it = colours.find(key);
        return it == colours.end() ? QColor() : it->second;
    }
};

// A throw here leaves the static in styles() uninitialised, so the next call tries to read the
// table again.
QByteArray styleTable() {
    QFile f(QStringLiteral(":/osvika/styles.ini"));
    if (!f.open(QIODevice::ReadOnly))
        throw common::Error(QStringLiteral("the program's styles are damaged"));
    return f.readAll();
}

// The style table: [name] sections of key=value lines, # comments.
std::vector<StyleDef> parse(const QByteArray& text) {
    std::vector<StyleDef> defs;
    for (const QByteArray& rawLine : text.split('\n')) {
        const QString line = QString::fromUtf8(rawLine).trimmed();
        // Only a # at the start of a line makes a comment, so a value such as #ffffff is kept.
        if (line.isEmpty() || line.startsWith(u'#')) continue;
        if (line.startsWith(u'[') && line.endsWith(u']')) {
            defs.push_back({line.mid(1, line.size() - 2), false, {}});
            continue;
        }
        const qsizetype eq = line.indexOf(u'=');
        // Lines before the first section are dropped, which also guarantees that defs.back() below
        // exists.
        if (defs.empty() || eq < 0) continue;
        const QString key = line.left(eq).trimmed();
        const QString value = line.mid(eq + 1).trimmed();
        if (key == QLatin1String("look"))
            defs.back().platform = value == QLatin1String("platform");
        else
            defs.back().colours[key] = QColor::fromString(value);
    }
    std::sort(defs.begin(), defs.end(), [](const StyleDef& a, const StyleDef& b) {
        return a.name.compare(b.name, Qt::CaseInsensitive) < 0;
    });
    return defs;
}

// Parsed once and never changed afterwards, so the pointers find() hands out stay valid.
const std::vector<StyleDef>& styles() {
    static const std::vector<StyleDef> defs = parse(styleTable());
    return defs;
}

const StyleDef* find(const QString& name) {
    for (const StyleDef& s : styles()) {
        if (s.name.compare(name, Qt::CaseInsensitive) == 0) return &s;
    }
    return nullptr;
}

// A straight blend of the RGB channels: t = 0 gives a, t = 1 gives b. Alpha is not carried over;
// the result is opaque.
QColor mix(const QColor& a, const QColor& b, double t) {
    return QColor::fromRgbF(float(a.redF() * (1 - t) + b.redF() * t),
                            float(a.greenF() * (1 - t) + b.greenF() * t),
                            float(a.blueF() * (1 - t) + b.blueF() * t));
}

// Relative luminance, 0 for black to 1 for white. The channels are made linear before they are
// weighted, so a grey at half value comes to about 0.21, not 0.5.
double luminance(const QColor& c) {
    const auto lin = [](double v) {
        return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
    };
    const QColor rgb = c.toRgb();
    return 0.2126 * lin(rgb.redF()) + 0.7152 * lin(rgb.greenF()) + 0.0722 * lin(rgb.blueF());
}

// The whole palette from the colours a style gives.
QPalette paletteFor(const StyleDef& s) {
    const QColor window = s.colour(QStringLiteral("window"));
    const QColor base = s.colour(QStringLiteral("base"));
    const QColor text = s.colour(QStringLiteral("text"));
    const QColor button = s.colour(QStringLiteral("button"));
    const QColor highlight = s.colour(QStringLiteral("highlight"));
    const QColor highlighted = s.colour(QStringLiteral("highlightedText"));
    const bool dark = luminance(window) < 0.2;
    // This constructor derives every role from two colours; the lines below then replace roles one
    // by one.
    QPalette p(button, window);
    p.setColor(QPalette::Window, window);
    p.setColor(QPalette::WindowText, text);
    p.setColor(QPalette::Base, base);
    p.setColor(QPalette::AlternateBase, mix(base, window, 0.5));
    p.setColor(QPalette::Text, text);
    p.setColor(QPalette::Button, button);
    p.setColor(QPalette::ButtonText, text);
    p.setColor(QPalette::BrightText, dark ? QColor(Qt::white) : QColor(Qt::red).darker(130));
    p.setColor(QPalette::Highlight, highlight);
    p.setColor(QPalette::HighlightedText, highlighted);
    p.setColor(QPalette::ToolTipBase, dark ? button : QColor(0xff, 0xff, 0xe1));
    p.setColor(QPalette::ToolTipText, dark ? text : QColor(Qt::black));
    p.setColor(QPalette::PlaceholderText, mix(text, base, 0.32));
    // On a dark window the highlight is pulled halfway towards the text colour, so that links
    // stand out from the background.
    p.setColor(QPalette::Link, dark ? mix(highlight, text, 0.5) : highlight);
    p.setColor(QPalette::LinkVisited, dark ? mix(highlight, text, 0.35) : highlight.darker(120));
    // The bevel shades keep their order around the button colour, from Light down to Dark. The
    // numbers are percentages: darker(170) takes a brightness of 200 to about 117.
    p.setColor(QPalette::Light, button.lighter(dark ? 140 : 125));
    p.setColor(QPalette::Midlight, button.lighter(dark ? 120 : 110));
    p.setColor(QPalette::Mid, button.darker(dark ? 115 : 130));
    p.setColor(QPalette::Dark, button.darker(dark ? 140 : 170));
    p.setColor(QPalette::Shadow, dark ? QColor(Qt::black) : button.darker(300));
    // Not focused: the same highlight, so the current row reads the same.
    for (const auto role : {QPalette::Highlight, QPalette::HighlightedText})
        p.setColor(QPalette::Inactive, role, p.color(QPalette::Active, role));
    // setColor without a group writes all three groups, so the disabled colours have to come after
    // the general ones.
    const QColor disabled = mix(text, window, 0.5);
    for (const auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        p.setColor(QPalette::Disabled, role, disabled);
    p.setColor(QPalette::Disabled, QPalette::Highlight, mix(highlight, window, 0.5));
    p.setColor(QPalette::Disabled, QPalette::Base, window);
    return p;
}

// The common look drawn in the style's colours; grid lines follow the
// palette, a little towards the text from the cells' own colour.
class ColouredStyle : public QProxyStyle {
public:
    ColouredStyle() : QProxyStyle(QStringLiteral("Fusion")) {}
    int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                  QStyleHintReturn* returnData) const override {
        // The hint returns a colour packed into an int. It needs the option's palette; without an
        // option the base style answers. Black text on a white base gives a grey of about 199.
        if (hint == SH_Table_GridLineColor && option)
            return int(mix(option->palette.color(QPalette::Base),
                           option->palette.color(QPalette::Text), 0.22)
                           .rgba());
        return QProxyStyle::styleHint(hint, option, widget, returnData);
    }
    // Fusion outlines a check box a shade darker than the window, which
    // vanishes on a dark one: the frame is drawn in a colour that shows.
    void drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                       const QWidget* widget) const override {
        // The base style draws first, so that the frame lands on top of its outline.
        QProxyStyle::drawPrimitive(element, option, painter, widget);
        if (element != PE_IndicatorCheckBox && element != PE_IndicatorItemViewItemCheck) return;
        drawCheckFrame(element, option, painter);
    }

private:
    static void drawCheckFrame(PrimitiveElement element, const QStyleOption* option,
                               QPainter* painter) {
        const QPalette& p = option->palette;
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing, false);
        painter->setBrush(Qt::NoBrush);
        painter->setPen(mix(p.color(QPalette::Base), p.color(QPalette::Text), 0.55));
        QRect r = option->rect;
        if (element == PE_IndicatorItemViewItemCheck) {
            // Fusion draws the item view's box centred, at most 13 pixels.
            const int side = std::min({r.width(), r.height(), 13});
            // A cell 20 wide and 18 high gets a side of 13, set in by 3 and 2. This has to match
            // where Fusion puts the box, or two frames would show.
            r = QRect(r.x() + (r.width() - side) / 2, r.y() + (r.height() - side) / 2, side, side);
        }
        // A one-pixel pen draws a rectangle one pixel wider and higher than its size, hence the
        // -1.
        painter->drawRect(r.adjusted(0, 0, -1, -1));
        painter->restore();
    }
};

// The platform's own colours, with the highlight darkened where the text
// on it would not read (Fusion's light blue under white) and disabled text
// kept legible.
QPalette platformPalette(const QStyle& style) {
    // Works on a copy of the style's palette, so the style itself is unchanged.
    QPalette p = style.standardPalette();
    for (const auto group : {QPalette::Active, QPalette::Inactive}) {
        QColor h = p.color(group, QPalette::Highlight);
        const QColor text = p.color(group, QPalette::HighlightedText);
        // Each step moves the highlight about 10 percent away from the text, darker under light
        // text and lighter under dark. The count bounds the loop, since a black highlight stays
        // black however often it is lightened.
        for (int i = 0; i < 20 && contrastRatio(text, h) < kReadable; ++i)
            h = luminance(text) > 0.5 ? h.darker(110) : h.lighter(110);
        p.setColor(group, QPalette::Highlight, h);
    }
    // Disabled text faded, but still to be read.
    const QColor window = p.color(QPalette::Window);
    // Only roles below 2.5 are replaced; the platform's other disabled colours stay as they are.
    for (const auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText}) {
        if (contrastRatio(p.color(QPalette::Disabled, role), window) < 2.5)
            p.setColor(QPalette::Disabled, role, mix(p.color(QPalette::Active, role), window, 0.5));
    }
    return p;
}

// The first call fixes the answer for the life of the program. Were it made after applyStyle had
// set a style, it would record that style instead.
QString platformStyleKey() {
    // The look the application had before any style of ours replaced it.
    static const QString key = [] {
        const QString name = QApplication::style() ? QApplication::style()->name() : QString();
        return name.isEmpty() ? QStringLiteral("Fusion") : name;
    }();
    return key;
}

}  // namespace

QStringList styleNames() {
    QStringList names;
    for (const StyleDef& s : styles()) names << s.name;
    return names;
}

std::optional<QPalette> stylePalette(const QString& name) {
    const StyleDef* s = find(name);
    if (!s) return std::nullopt;
    if (!s->platform) return paletteFor(*s);
    // Built only to be asked for its palette, then deleted; the application's own style is not
    // touched.
    QStyle* platform = QStyleFactory::create(platformStyleKey());
    if (!platform) return QPalette();
    const QPalette p = platformPalette(*platform);
    delete platform;
    return p;
}

bool applyStyle(const QString& name) {
    const StyleDef* s = find(name);
    if (!s) return false;
    // Called for its side effect: it records the platform's look before setStyle below can replace
    // it.
    platformStyleKey();
    if (s->platform) {
        if (QStyle* plain = QStyleFactory::create(platformStyleKey())) {
            // The application takes ownership of the style, so it is not deleted here and can
            // still be asked for its palette.
            QApplication::setStyle(plain);
            QApplication::setPalette(platformPalette(*plain));
        }
    } else {
        // One coloured style serves every palette: switching between two
        // of them only changes the colours, which is a repaint.
        if (!dynamic_cast<ColouredStyle*>(QApplication::style()))
            QApplication::setStyle(new ColouredStyle);
        QApplication::setPalette(paletteFor(*s));
    }
    // Keeps the table's spelling, not the caller's: a request for "SKY" that matches [Sky] stores
    // "Sky".
    qApp->setProperty(kCurrentProperty, s->name);
    return true;
}

QString currentStyle() {
    return qApp ? qApp->property(kCurrentProperty).toString() : QString();
}

// The order of the two colours does not matter. Black and white give 1.05 / 0.05 = 21, two equal
// colours 1.
double contrastRatio(const QColor& a, const QColor& b) {
    const double la = luminance(a);
    const double lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

QColor readableTextOn(const QColor& background, const QColor& preferred) {
    // An invalid background means there is no colour to read against, so the preferred one stands.
    if (!background.isValid()) return preferred;
    // Grids ask once per painted cell, nearly always for the same pair.
    thread_local QRgb lastBackground = 0;
    thread_local QRgb lastPreferred = 0;
    // Invalid until the first answer is stored, so the zero keys above are not taken for a
    // remembered pair.
    thread_local QColor lastAnswer;
    if (lastAnswer.isValid() && background.rgba() == lastBackground &&
        preferred.rgba() == lastPreferred)
        return lastAnswer;
    QColor answer = preferred;
    // For a grey of luminance 0.21, black reaches about 5.3 and white about 4.0, so black is
    // chosen if the preferred colour falls short; a tie also goes to black.
    if (contrastRatio(background, preferred) < kReadable) {
        const QColor black(Qt::black);
        const QColor white(Qt::white);
        answer =
            contrastRatio(background, black) >= contrastRatio(background, white) ? black : white;
    }
    lastBackground = background.rgba();
    lastPreferred = preferred.rgba();
    lastAnswer = answer;
    return answer;
}

}  // namespace osvika::widgets
