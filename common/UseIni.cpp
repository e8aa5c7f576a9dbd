/*
 * Reads and writes the shared settings through two private helpers, so the named getters and
 * setters only choose a section, a key and a default. A read tries the file in m_ini first, then
 * the optional site file, then the caller's default. A write goes to m_ini alone, so the site file
 * is never changed from here.
 */
#include "common/UseIni.h"

#include "common/Platform.h"
#include "common/SettingsPlace.h"

namespace osvika::common {

const QString UseIni::kServersSection = QStringLiteral("servers");
const QString UseIni::kItemSection = QStringLiteral("ccnb");
const QString UseIni::kConfigureSection = QStringLiteral("Configure");

namespace {
const QString kIp = QStringLiteral("ip");
const QString kPort = QStringLiteral("port");
const QString kItemId = QStringLiteral("ccnbid");
const QString kItemDept = QStringLiteral("ccnbksm");
const QString kItemName = QStringLiteral("ccnbxm");
const QString kSkins = QStringLiteral("Skins");
}  // namespace

UseIni::UseIni() : m_ini(defaultPath()) {
    const QString site = siteDefaultPath(QStringLiteral("use.ini"));
    // With no site path m_site stays empty: reads then go straight from m_ini to the caller's
    // default, and writes skip the directory step.
    if (!site.isEmpty()) m_site.emplace(site);
}

// Leaves m_site empty, so a file named by path gets no site defaults and its folder is not created
// on write.
UseIni::UseIni(QString path) : m_ini(std::move(path)) {}

QString UseIni::defaultPath() {
    return settingsWritePath(QStringLiteral("use.ini"));
}

QString UseIni::read(const QString& section, const QString& key, const QString& fallback) const {
    // The site lookup is the fallback argument, so it is evaluated on each read, even when m_ini
    // has the key.
    return m_ini.readString(section, key,
                            m_site ? m_site->readString(section, key, fallback) : fallback);
}

bool UseIni::write(const QString& section, const QString& key, const QString& value) {
    // Must come before the write, which is not tried when the directory cannot be made.
    if (m_site && !makeSettingsWriteDir()) return false;
    return m_ini.writeString(section, key, value);
}

QString UseIni::serverAddress(const QString& fallback) const {
    return read(kServersSection, kIp, fallback);
}

bool UseIni::setServerAddress(const QString& address) {
    return write(kServersSection, kIp, address);
}

QString UseIni::serverPort() const {
    return read(kServersSection, kPort, QStringLiteral("3306"));
}

bool UseIni::setServerPort(const QString& port) {
    return write(kServersSection, kPort, port);
}

QList<UseIni::Server> UseIni::furtherServers() const {
    QList<Server> servers;
    for (int n = 2; n <= kMaxServers; ++n) {
        const QString address = read(kServersSection, kIp + QString::number(n), {});
        // Blanks count as empty, and a gap ends the list: with ip2 and ip4 set but no ip3, only
        // ip2 is returned. The address itself is appended untrimmed.
        if (address.trimmed().isEmpty()) break;
        servers.append(
            {address, read(kServersSection, kPort + QString::number(n), QStringLiteral("3306"))});
    }
    return servers;
}

QString UseIni::rememberedItemId() const {
    return read(kItemSection, kItemId, QStringLiteral("100000"));
}

QString UseIni::rememberedItemDept() const {
    return read(kItemSection, kItemDept, QStringLiteral("肾病内科"));
}

QString UseIni::rememberedItemName() const {
    return read(kItemSection, kItemName, QStringLiteral("肾脏穿刺"));
}

bool UseIni::setRememberedItem(const QString& id, const QString& dept, const QString& name) {
    // Each key is written even when an earlier one failed, as three
    // separate profile writes would be.
    bool ok = write(kItemSection, kItemId, id);
    // write() stands left of && so that an earlier false cannot short-circuit it away.
    ok = write(kItemSection, kItemDept, dept) && ok;
    ok = write(kItemSection, kItemName, name) && ok;
    return ok;
}

QString UseIni::skin() const {
    return read(kConfigureSection, kSkins, QStringLiteral("Luna"));
}

bool UseIni::setSkin(const QString& name) {
    return write(kConfigureSection, kSkins, name);
}

}  // namespace osvika::common
