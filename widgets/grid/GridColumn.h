#pragma once

#include <QColor>
#include <QString>
#include <QStringList>
#include <functional>

namespace osvika::widgets {

// How the data grid shows one field. Every grid of the program is configured
// with a list of these.
struct GridColumn {
    enum class Button { None, DropDown, Ellipsis };
    enum class Footer { None, Text, Count, Sum };

    // Members all have initialisers, so a table may name only what it sets
    // (designated initialisers) without a missing-initialiser warning.
    QString field{};
    QString title{};
    QString hint{};
    Qt::Alignment alignment = Qt::AlignLeft | Qt::AlignVCenter;
    // Date and time display format as the users' grids write it:
    // yyyy/yy year, mm month, dd day, hh hour, nn minute, ss second.
    QString displayFormat{};
    int width = 64;
    bool fixedWidth = true;  // false: shares the rest of the grid's width in proportion to `width`
    QStringList pickList{};  // offered in a drop-down; any text can still be typed
    int dropDownRows = 7;
    Button button = Button::None;
    std::function<void()> onButton{};
    bool titleButton = false;  // a title click sorts by this column
    bool checkBox = false;
    bool readOnly = false;
    bool multiLine = false;  // wraps; rows grow to fit it, a cut-off text ends in an ellipsis
    bool visible = true;
    Footer footer = Footer::None;
    QString footerText{};
    Qt::Alignment footerAlignment = Qt::AlignLeft | Qt::AlignVCenter;
};

// Turns a display format of the kind above into a Qt date-time format.
QString qtDateTimeFormat(const QString& displayFormat);

}  // namespace osvika::widgets
