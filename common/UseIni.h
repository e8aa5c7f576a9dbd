#pragma once

#include <QString>
#include <optional>

#include "common/IniFile.h"

namespace osvika::common {

// use.ini, the settings file the three programs share, through its keys.
// Every key and every reader's default is spelled here once; each access
// opens the file, and each write changes one key and keeps every other byte
// of the file (IniFile). Setters return false when the file could not take
// the value.
class UseIni {
public:
    // The file beside the running program; for a package install the
    // user's copy, each key missing there read from the site default
    // (SettingsPlace.h).
    UseIni();
    explicit UseIni(QString path);
    static QString defaultPath();
    const QString& path() const { return m_ini.path(); }

    // [servers] ip: the database server. Each program has its own default
    // (the client "localhost", update the deployment's server, setup the
    // machine's address).
    QString serverAddress(const QString& fallback) const;
    bool setServerAddress(const QString& address);
    // [servers] port: decimal text, "3306" by default.
    QString serverPort() const;
    bool setServerPort(const QString& port);
    // [servers] ip2/port2 … ip9/port9: further servers with the same
    // databases (the other nodes of a cluster), tried in this order after
    // ip/port when a server cannot be reached. Read up to the first ipN that
    // is missing or empty; a missing portN is "3306".
    struct Server {
        QString address;
        QString port;
        bool operator==(const Server&) const = default;
    };
    static constexpr int kMaxServers = 9;
    QList<Server> furtherServers() const;

    // [ccnb]: the pathology item last in use, with the department it was
    // remembered for and its name.
    QString rememberedItemId() const;    // ccnbid, "100000"
    QString rememberedItemDept() const;  // ccnbksm, "肾病内科"
    QString rememberedItemName() const;  // ccnbxm, "肾脏穿刺"
    // Writes ccnbid, ccnbksm and ccnbxm in that order; false when any failed.
    bool setRememberedItem(const QString& id, const QString& dept, const QString& name);

    // [Configure] Skins: the style picked in the settings window, "Luna" by
    // default. The client does not apply it at start-up.
    QString skin() const;
    bool setSkin(const QString& name);

    static const QString kServersSection;
    static const QString kItemSection;
    static const QString kConfigureSection;

private:
    QString read(const QString& section, const QString& key, const QString& fallback = {}) const;
    bool write(const QString& section, const QString& key, const QString& value);

    IniFile m_ini;
    std::optional<IniFile> m_site;
};

}  // namespace osvika::common
