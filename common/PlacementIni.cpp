/*
 * Keeps the main window's geometry and maximized state as five numbers in one section of an ini
 * file. The default constructor picks the path from the kind of installation and notes whether the
 * folder may have to be made before writing; a path given by the caller is used as it is.
 */
#include "common/PlacementIni.h"

#include <utility>

#include "common/SettingsPlace.h"

namespace osvika::common {

const QString PlacementIni::kSection = QStringLiteral("tsserform");

PlacementIni::PlacementIni() : m_ini(defaultPath()), m_userCopy(isPackageInstall()) {}

PlacementIni::PlacementIni(QString path) : m_ini(std::move(path)), m_userCopy(false) {}

QString PlacementIni::defaultPath() {
    return settingsWritePath(QStringLiteral("placement.ini"));
}

PlacementIni::WindowPlacement PlacementIni::windowPlacement() const {
    const auto number = [this](const char* key) {
        // A missing or non-numeric text gives 0 from toInt().
        return m_ini.readString(kSection, QLatin1String(key)).toInt();
    };
    return {QRect(number("left"), number("top"), number("width"), number("height")),
            number("maximized") == 1};
}

bool PlacementIni::setWindowPlacement(const WindowPlacement& placement) {
    if (m_userCopy && !makeSettingsWriteDir()) return false;
    const QRect& g = placement.geometry;
    const std::pair<const char*, int> values[] = {{"left", g.x()},
                                                  {"top", g.y()},
                                                  {"width", g.width()},
                                                  {"height", g.height()},
                                                  {"maximized", placement.maximized ? 1 : 0}};
    bool ok = true;
    // The write stands before "&& ok", so a failure at "top" still lets the three later keys be
    // written, and the result stays false.
    for (const auto& [key, value] : values)
        ok = m_ini.writeString(kSection, QLatin1String(key), QString::number(value)) && ok;
    return ok;
}

}  // namespace osvika::common
