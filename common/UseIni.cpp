/*
 * Gives the settings in use.ini their own getters and setters, each tied to a fixed section and
 * key. They go through the object's IniFile, which opens the file anew for each key, so a change
 * made by another program shows up at the next read. Getters fall back to a default when the file
 * or key is missing, and setters return false when a value could not be stored.
 */
#include "common/UseIni.h"

#include "common/Platform.h"

namespace osvika::common {

const QString UseIni::kServersSection = QStringLiteral("servers");
const QString UseIni::kItemSection = QStringLiteral("ccnb");
const QString UseIni::kConfigureSection = QStringLiteral("Configure");
const QString UseIni::kPlacementSection = QStringLiteral("tsserform");

namespace {
const QString kIp = QStringLiteral("ip");
const QString kPort = QStringLiteral("port");
const QString kItemId = QStringLiteral("ccnbid");
const QString kItemDept = QStringLiteral("ccnbksm");
const QString kItemName = QStringLiteral("ccnbxm");
const QString kSkins = QStringLiteral("Skins");
}  // namespace

// The path is fixed here, so a test must call setProgramDirForTesting() before it builds the
// object.
UseIni::UseIni() : m_ini(defaultPath()) {}

UseIni::UseIni(QString path) : m_ini(std::move(path)) {}

QString UseIni::defaultPath() {
    return programDir() + QStringLiteral("/use.ini");
}

QString UseIni::serverAddress(const QString& fallback) const {
    return m_ini.readString(kServersSection, kIp, fallback);
}

bool UseIni::setServerAddress(const QString& address) {
    return m_ini.writeString(kServersSection, kIp, address);
}

// The default does not cover an empty entry: "port=" with nothing after it gives an empty text.
QString UseIni::serverPort() const {
    return m_ini.readString(kServersSection, kPort, QStringLiteral("3306"));
}

bool UseIni::setServerPort(const QString& port) {
    return m_ini.writeString(kServersSection, kPort, port);
}

// Reads ip2, port2, ip3, port3 and so on up to kMaxServers, stopping at the first missing or blank
// address: with ip2 and ip4 set but no ip3, the list ends after ip2.
QList<UseIni::Server> UseIni::furtherServers() const {
    QList<Server> servers;
    for (int n = 2; n <= kMaxServers; ++n) {
        const QString address = m_ini.readString(kServersSection, kIp + QString::number(n), {});
        if (address.trimmed().isEmpty()) break;
        servers.append({address, m_ini.readString(kServersSection, kPort + QString::number(n),
                                                  QStringLiteral("3306"))});
    }
    return servers;
}

QString UseIni::rememberedItemId() const {
    return m_ini.readString(kItemSection, kItemId, QStringLiteral("100000"));
}

QString UseIni::rememberedItemDept() const {
    return m_ini.readString(kItemSection, kItemDept, QStringLiteral("肾病内科"));
}

QString UseIni::rememberedItemName() const {
    return m_ini.readString(kItemSection, kItemName, QStringLiteral("肾脏穿刺"));
}

bool UseIni::setRememberedItem(const QString& id, const QString& dept, const QString& name) {
    // Each key is written even when an earlier one failed, as three
    // separate profile writes would be.
    bool ok = m_ini.writeString(kItemSection, kItemId, id);
    // The write stands left of && so that it runs even if ok is already false. A false result
    // therefore means at least one key failed, not that none was stored.
    ok = m_ini.writeString(kItemSection, kItemDept, dept) && ok;
    ok = m_ini.writeString(kItemSection, kItemName, name) && ok;
    return ok;
}

QString UseIni::skin() const {
    return m_ini.readString(kConfigureSection, kSkins, QStringLiteral("Luna"));
}

bool UseIni::setSkin(const QString& name) {
    return m_ini.writeString(kConfigureSection, kSkins, name);
}

// A missing or non-numeric entry counts as 0, so a file without a saved placement gives an empty
// rectangle at 0, 0 that is not maximized.
UseIni::WindowPlacement UseIni::windowPlacement() const {
    const auto number = [this](const char* key) {
        return m_ini.readString(kPlacementSection, QLatin1String(key)).toInt();
    };
    return {QRect(number("left"), number("top"), number("width"), number("height")),
            number("maximized") == 1};
}

bool UseIni::setWindowPlacement(const WindowPlacement& placement) {
    const QRect& g = placement.geometry;
    // These names must match the ones windowPlacement() reads; the numbers are x, y, width and
    // height, as QRect's constructor takes them there.
    const std::pair<const char*, int> values[] = {{"left", g.x()},
                                                  {"top", g.y()},
                                                  {"width", g.width()},
                                                  {"height", g.height()},
                                                  {"maximized", placement.maximized ? 1 : 0}};
    bool ok = true;
    for (const auto& [key, value] : values)
        ok = m_ini.writeString(kPlacementSection, QLatin1String(key), QString::number(value)) && ok;
    return ok;
}

}  // namespace osvika::common
