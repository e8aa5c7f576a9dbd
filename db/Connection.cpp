#include "db/Connection.h"

#include <errmsg.h>
#include <mysql.h>

#include <QFile>
#include <vector>

#include "common/Gbk.h"
#include "db/DbError.h"
#include "db/Statement.h"

namespace osvika::db {

namespace {

struct PoolEntry {
    QString key;
    MYSQL* mysql;
};

std::vector<PoolEntry>& pool() {
    static std::vector<PoolEntry> p;
    return p;
}

QString poolKey(const ConnectionSettings& s) {
    return s.host + u'\x1f' + QString::number(s.port) + u'\x1f' + s.database + u'\x1f' +
           s.optionFile;
}

DbError errorOf(MYSQL* m) {
    return DbError(mysql_errno(m), QString::fromLatin1(mysql_sqlstate(m)),
                   common::fromGbk(mysql_error(m)));
}

MYSQL* connectNew(const ConnectionSettings& s) {
    MYSQL* m = mysql_init(nullptr);
    if (!m)
        throw DbError(CR_OUT_OF_MEMORY, QStringLiteral("HY000"), QStringLiteral("out of memory"));
    const unsigned connectTimeout = static_cast<unsigned>(s.connectTimeoutSec);
    const unsigned readTimeout = static_cast<unsigned>(s.readTimeoutSec);
    const unsigned writeTimeout = static_cast<unsigned>(s.writeTimeoutSec);
    const unsigned long maxPacket = 1024UL * 1024UL * 1024UL;
    const my_bool reportTruncation = 1;
    mysql_optionsv(m, MYSQL_OPT_CONNECT_TIMEOUT, &connectTimeout);
    mysql_optionsv(m, MYSQL_OPT_READ_TIMEOUT, &readTimeout);
    mysql_optionsv(m, MYSQL_OPT_WRITE_TIMEOUT, &writeTimeout);
    mysql_optionsv(m, MYSQL_OPT_MAX_ALLOWED_PACKET, &maxPacket);
    mysql_optionsv(m, MYSQL_REPORT_DATA_TRUNCATION, &reportTruncation);
    mysql_optionsv(m, MARIADB_OPT_USER, "root");
    if (!s.optionFile.isEmpty() && QFile::exists(s.optionFile)) {
        const QByteArray file = QFile::encodeName(s.optionFile);
        mysql_optionsv(m, MYSQL_READ_DEFAULT_FILE, file.constData());
    }
    // After the option file so that a default-character-set there cannot win.
    mysql_optionsv(m, MYSQL_SET_CHARSET_NAME, "latin1");
    const QByteArray host = s.host.toUtf8();
    const QByteArray db = common::toGbk(s.database);
    if (!mysql_real_connect(m, host.constData(), nullptr, nullptr,
                            db.isEmpty() ? nullptr : db.constData(), s.port, nullptr,
                            CLIENT_FOUND_ROWS)) {
        DbError e = errorOf(m);
        mysql_close(m);
        throw e;
    }
    return m;
}

}  // namespace

std::optional<quint16> parsePort(const QString& text) {
    const QString t = text.trimmed();
    if (t.isEmpty() || t.size() > 5) return std::nullopt;
    for (const QChar c : t) {
        if (c < u'0' || c > u'9') return std::nullopt;
    }
    const int v = t.toInt();
    if (v <= 0 || v > 65535) return std::nullopt;
    return static_cast<quint16>(v);
}

Connection::Connection() = default;

Connection::Connection(ConnectionSettings settings) : m_settings(std::move(settings)) {}

Connection::~Connection() {
    close();
}

void Connection::setSettings(ConnectionSettings settings) {
    close();
    m_settings = std::move(settings);
}

void Connection::open() {
    if (m_mysql) return;
    const QString key = poolKey(m_settings);
    auto& p = pool();
    for (auto it = p.begin(); it != p.end();) {
        if (it->key != key) {
            ++it;
            continue;
        }
        MYSQL* m = it->mysql;
        it = p.erase(it);
        if (mysql_ping(m) == 0) {
            m_mysql = m;
            m_wanted = true;
            return;
        }
        mysql_close(m);
    }
    m_mysql = connectNew(m_settings);
    m_wanted = true;
}

void Connection::close() {
    m_wanted = false;
    if (!m_mysql) return;
    auto& p = pool();
    if (static_cast<int>(p.size()) < kMaxPooled && mysql_errno(m_mysql) == 0) {
        p.push_back({poolKey(m_settings), m_mysql});
    } else {
        mysql_close(m_mysql);
    }
    m_mysql = nullptr;
}

MYSQL* Connection::handle() {
    if (!m_mysql) {
        if (!m_wanted)
            throw DbError(CR_SERVER_GONE_ERROR, QStringLiteral("HY000"),
                          QStringLiteral("连接未打开"));
        m_mysql = connectNew(m_settings);
    }
    return m_mysql;
}

void Connection::fail() {
    DbError e = m_mysql ? errorOf(m_mysql) : DbError(QStringLiteral("连接未打开"));
    if (e.isConnectionLost()) dropBroken();
    throw e;
}

void Connection::dropBroken() {
    if (!m_mysql) return;
    mysql_close(m_mysql);
    m_mysql = nullptr;
}

quint64 Connection::execute(const Query& query) {
    Statement st(*this, query.sql);
    st.execute(query.params);
    return st.affectedRows();
}

QVariant Connection::scalar(const Query& query) {
    Statement st(*this, query.sql);
    st.execute(query.params);
    return st.fetchScalar();
}

int Connection::pooledCount() {
    return static_cast<int>(pool().size());
}

void Connection::clearPool() {
    for (auto& e : pool()) mysql_close(e.mysql);
    pool().clear();
}

}  // namespace osvika::db
