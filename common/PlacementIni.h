#pragma once

#include <QRect>
#include <QString>

#include "common/IniFile.h"

namespace osvika::common {

// placement.ini, [tsserform]: where the main window was when it last
// closed. A file of its own beside yh.ini (the user's copy for a package
// install): use.ini is what the three programs share, and the place of one
// user's window is none of theirs. Missing numbers read as 0, so a file
// without them gives an invalid geometry.
class PlacementIni {
public:
    PlacementIni();
    explicit PlacementIni(QString path);
    static QString defaultPath();
    const QString& path() const { return m_ini.path(); }

    struct WindowPlacement {
        QRect geometry;
        bool maximized = false;
    };
    WindowPlacement windowPlacement() const;
    // Writes left, top, width, height and maximized in that order; false
    // when the file could not take them.
    bool setWindowPlacement(const WindowPlacement& placement);

    static const QString kSection;

private:
    IniFile m_ini;
    bool m_userCopy;  // a package install: the user's folder may be missing
};

}  // namespace osvika::common
