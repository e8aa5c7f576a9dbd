/*
 * Gives the database tests their private server and their own copies of the schema. Starting,
 * stopping and bulk SQL go through the dbserver script, while exec and firstValue use the
 * program's own connection classes. Directory, option file and port are worked out anew on each
 * call, all from dir(). TestDatabases creates its databases in the constructor and drops them in
 * the destructor, so a test checks ok() before using them.
 */
#include "support/TestServer.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTest>

#include "common/Gbk.h"
#include "db/Statement.h"

namespace osvika::test {

// Without the environment variable the result depends on the directory the test is run from.
QString TestServer::dir() {
    const QString d = qEnvironmentVariable("OSVIKA_TEST_DB_DIR");
    return d.isEmpty() ? QDir::current().absoluteFilePath(QStringLiteral("testdb")) : d;
}

QString TestServer::optionFile() {
    return dir() + QStringLiteral("/osvika.cnf");
}

// Returns 0 if the file cannot be opened or has no such line. The multiline option lets ^ and $
// match at each line, so the line "port=3307" gives 3307, while "port = 3307" with blanks does not
// match.
quint16 TestServer::port() {
    QFile f(optionFile());
    if (!f.open(QIODevice::ReadOnly)) return 0;
    const QString text = QString::fromLatin1(f.readAll());
    const auto m =
        QRegularExpression(QStringLiteral(R"(^port=(\d+)$)"), QRegularExpression::MultilineOption)
            .match(text);
    return m.hasMatch() ? quint16(m.captured(1).toUInt()) : 0;
}

db::ConnectionSettings TestServer::settings(const QString& database) {
    db::ConnectionSettings s;
    s.host = QStringLiteral("127.0.0.1");
    s.port = port();
    s.database = database;
    s.optionFile = optionFile();
    return s;
}

static bool runScript(const QStringList& args, const QByteArray& input = {}) {
    QProcess p;
    p.start(QStringLiteral(OSVIKA_SOURCE_DIR "/scripts/dbserver"), args);
    if (!p.waitForStarted()) return false;
    p.write(input);
    // Signals end of input once the bytes are written; a client reading SQL from standard input
    // would otherwise wait for more.
    p.closeWriteChannel();
    p.waitForFinished(120000);
    if (p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
        qWarning("dbserver %s failed: %s", qPrintable(args.join(u' ')),
                 p.readAllStandardError().constData());
        return false;
    }
    return true;
}

bool TestServer::runSql(const QString& sql, const QString& database) {
    QStringList args{QStringLiteral("sql"), dir()};
    if (!database.isEmpty()) args << database;
    return runScript(args, sql.toUtf8());
}

bool TestServer::stop() {
    return runScript({QStringLiteral("stop"), dir()});
}

// Starts again on the same data and port: the option file keeps them.
bool TestServer::start() {
    return runScript({QStringLiteral("restart"), dir()});
}

void exec(db::Connection& c, const QString& sql, const QVariantList& values) {
    db::Statement(c, sql).executePositional(values);
}

// If schema.sql cannot be opened, the constructor returns early and m_ok stays false.
TestDatabases::TestDatabases(const QString& prefix) : m_prefix(prefix) {
    m_names.dolq = prefix + QStringLiteral("_dolq");
    m_names.jb = prefix + QStringLiteral("_jb");
    m_names.kvom = prefix + QStringLiteral("_kvom");
    QFile f(QStringLiteral(OSVIKA_SOURCE_DIR "/db/schema.sql"));
    if (!f.open(QIODevice::ReadOnly)) return;
    QString schema = QString::fromUtf8(f.readAll());
    QString drops;
    for (const char* db : {"dolq", "jb", "kvom", "mervane"}) {
        // The back-quotes are part of the pattern, so only whole quoted names change: with prefix
        // demo, `jb` becomes `demo_jb`. A database name written without them in the schema would
        // keep its shared name.
        const QString from = QStringLiteral("`%1`").arg(QLatin1String(db));
        const QString to = QStringLiteral("`%1_%2`").arg(prefix, QLatin1String(db));
        schema.replace(from, to);
        drops += QStringLiteral("DROP DATABASE IF EXISTS %1;\n").arg(to);
    }
    // The drops run first, so databases left behind by a run that broke off do not get in the way.
    m_ok = TestServer::runSql(drops + schema);
}

TestDatabases::~TestDatabases() {
    QString drops;
    for (const char* db : {"dolq", "jb", "kvom", "mervane"})
        drops +=
            QStringLiteral("DROP DATABASE IF EXISTS `%1_%2`;\n").arg(m_prefix, QLatin1String(db));
    TestServer::runSql(drops);
}

// The tables are listed by hand here and again in toOldCollation, so a new table has to be added
// to both. The _mervane database is left as it is.
bool TestDatabases::clear() {
    QString sql;
    const QStringList dolq{"yhm", "dw", "ksm", "zdmicd10"};
    const QStringList kvom{"djmnl", "grxp", "ccnb", "blzdm", "lczdm", "shcz", "sj"};
    for (const QString& t : dolq)
        sql += QStringLiteral("DELETE FROM `%1`.`%2`;\n").arg(m_names.dolq, t);
    sql += QStringLiteral("DELETE FROM `%1`.cwbh;\n").arg(m_names.jb);
    for (const QString& t : kvom)
        sql += QStringLiteral("DELETE FROM `%1`.`%2`;\n").arg(m_names.kvom, t);
    return TestServer::runSql(sql);
}

QString firstValue(db::Connection& c, const QString& sql) {
    db::Statement st(c, sql);
    st.execute({});
    if (!st.fetch()) return QStringLiteral("<no row>");
    // Tested before the kind, so a NULL in an integer column also comes back as "NULL".
    if (st.isNull(0)) return QStringLiteral("NULL");
    if (st.fields()[0].kind == db::FieldKind::Integer) return QString::number(st.intValue(0));
    return common::fromGbk(st.bytes(0));
}

// CONVERT TO changes the text columns and their contents, not just the default for columns added
// later.
bool TestDatabases::toOldCollation() const {
    const std::pair<QString, QStringList> tables[] = {
        {m_names.dolq, {"yhm", "dw", "ksm", "zdmicd10"}},
        {m_names.jb, {"cwbh"}},
        {m_names.kvom, {"djmnl", "grxp", "ccnb", "blzdm", "lczdm", "shcz", "sj"}}};
    QString sql;
    for (const auto& [db, names] : tables) {
        for (const QString& t : names)
            sql += QStringLiteral(
                       "ALTER TABLE `%1`.`%2` CONVERT TO CHARACTER SET latin1 COLLATE "
                       "latin1_swedish_ci;\n")
                       .arg(db, t);
    }
    return TestServer::runSql(sql);
}

}  // namespace osvika::test
