/*
 * Turns the command line into a DemoOptions and hands it to generateDemoData, which does all the
 * database work. The port and record count are checked before that call, so bad input ends with
 * code 2 before the generator has started. A DbError ends the program with code 1. Progress lines
 * and errors go to stderr.
 */
#include <QCommandLineParser>
#include <QGuiApplication>
#include <cstdio>

#include "db/Connection.h"
#include "db/DbError.h"
#include "tools/demodata/DemoData.h"

using namespace osvika;

int main(int argc, char* argv[]) {
    // Must come before QGuiApplication is constructed, since Qt chooses its platform plugin there.
    // "offscreen" needs no display; a value already set in the environment is kept.
    qputenv("QT_QPA_PLATFORM",
            qgetenv("QT_QPA_PLATFORM").isEmpty() ? "offscreen" : qgetenv("QT_QPA_PLATFORM"));
    QGuiApplication app(argc, argv);
    QCommandLineParser p;
    p.setApplicationDescription(QStringLiteral("Fills an Osvika schema with demo data."));
    p.addHelpOption();
    p.addOption({QStringLiteral("option-file"),
                 QStringLiteral("MySQL option file with user and password."), "file"});
    p.addOption({QStringLiteral("host"), QStringLiteral("Server address (default 127.0.0.1)."),
                 "host", "127.0.0.1"});
    p.addOption({QStringLiteral("port"), QStringLiteral("Server port."), "port", "3306"});
    p.addOption({QStringLiteral("prefix"),
                 QStringLiteral("Prefix of the database names (PREFIX_kvom)."), "prefix"});
    p.addOption(
        {QStringLiteral("records"), QStringLiteral("Number of registrations."), "n", "600"});
    p.addOption(
        {QStringLiteral("attachments"), QStringLiteral("Pictures and reports."), "n", "12"});
    p.addOption({QStringLiteral("session-sql"),
                 QStringLiteral("SQL run first on every connection (repeatable)."), "sql"});
    p.process(app);

    tools::DemoOptions o;
    o.optionFile = p.value(QStringLiteral("option-file"));
    o.host = p.value(QStringLiteral("host"));
    const auto port = db::parsePort(p.value(QStringLiteral("port")));
    bool ok = false;
    o.records = p.value(QStringLiteral("records")).toInt(&ok);
    o.attachments = p.value(QStringLiteral("attachments")).toInt();
    // Zero records is accepted; a negative or unreadable number is not.
    if (!port || !ok || o.records < 0) {
        std::fprintf(stderr, "osvika-demodata: bad --port or --records\n");
        return 2;
    }
    o.port = *port;
    o.sessionSql = p.values(QStringLiteral("session-sql"));
    const QString prefix = p.value(QStringLiteral("prefix"));
    // Without a prefix the defaults in DemoOptions stand. With "test" the names become test_dolq,
    // test_jb, test_kvom and test_mervane.
    if (!prefix.isEmpty()) {
        o.names.dolq = prefix + QStringLiteral("_dolq");
        o.names.jb = prefix + QStringLiteral("_jb");
        o.names.kvom = prefix + QStringLiteral("_kvom");
        o.updateDatabase = prefix + QStringLiteral("_mervane");
    }
    try {
        tools::generateDemoData(
            o, [](const QString& s) { std::fprintf(stderr, "%s\n", qPrintable(s)); });
    } catch (const db::DbError& e) {
        std::fprintf(stderr, "osvika-demodata: %s\n", qPrintable(e.message()));
        return 1;
    }
    return 0;
}
