#include "widgets/Styles.h"

#include <QApplication>
#include <QPalette>
#include <QStyleFactory>

namespace osvika::widgets {

namespace {

struct StyleDef {
    QString name;
    QColor window;
    QColor base;
    QColor alternate;
    QColor button;
    QColor highlight;
    QColor text;
};

// Light, calm colours that keep black text readable for a long working day.
const std::vector<StyleDef>& styles() {
    static const std::vector<StyleDef> defs{
        {QStringLiteral("Sky"), QColor(0xdc, 0xe9, 0xf7), QColor(0xff, 0xff, 0xff),
         QColor(0xee, 0xf4, 0xfb), QColor(0xc9, 0xdc, 0xf2), QColor(0x3a, 0x7b, 0xc8),
         QColor(0x10, 0x1c, 0x2c)},
    };
    return defs;
}

QPalette paletteFor(const StyleDef& s) {
    QPalette p;
    p.setColor(QPalette::Window, s.window);
    p.setColor(QPalette::WindowText, s.text);
    p.setColor(QPalette::Base, s.base);
    p.setColor(QPalette::AlternateBase, s.alternate);
    p.setColor(QPalette::Text, s.text);
    p.setColor(QPalette::Button, s.button);
    p.setColor(QPalette::ButtonText, s.text);
    p.setColor(QPalette::Highlight, s.highlight);
    p.setColor(QPalette::HighlightedText, Qt::white);
    p.setColor(QPalette::ToolTipBase, QColor(0xff, 0xff, 0xe1));
    p.setColor(QPalette::ToolTipText, Qt::black);
    p.setColor(QPalette::PlaceholderText, s.text.lighter(250));
    p.setColor(QPalette::Disabled, QPalette::Text, QColor(0x80, 0x80, 0x80));
    p.setColor(QPalette::Disabled, QPalette::WindowText, QColor(0x80, 0x80, 0x80));
    p.setColor(QPalette::Disabled, QPalette::ButtonText, QColor(0x80, 0x80, 0x80));
    return p;
}

}  // namespace

QStringList styleNames() {
    QStringList names;
    for (const StyleDef& s : styles()) names << s.name;
    return names;
}

bool applyStyle(const QString& name) {
    for (const StyleDef& s : styles()) {
        if (s.name.compare(name, Qt::CaseInsensitive) != 0) continue;
        if (QStyle* base = QStyleFactory::create(QStringLiteral("Fusion")))
            QApplication::setStyle(base);
        QApplication::setPalette(paletteFor(s));
        return true;
    }
    return false;
}

}  // namespace osvika::widgets
