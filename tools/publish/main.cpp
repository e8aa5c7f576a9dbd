// osvika-publish: signs a program file and stores it with its signature in
// table sj, where the update program fetches it.
//   osvika-publish keygen DIR
//   osvika-publish publish --key DIR/update.key [--option-file F --host H --port P]
//                  [--database mervane --column wj_kvom] [--version N --version-database kvom] FILE
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFile>
#include <cstdio>

#include "db/Connection.h"
#include "db/DbError.h"
#include "tools/publish/Publish.h"

using namespace osvika;

namespace {
int fail(const QString& text) {
    std::fprintf(stderr, "osvika-publish: %s\n", qPrintable(text));
    return 1;
}
}  // namespace

int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    QCommandLineParser p;
    p.setApplicationDescription(
        QStringLiteral("Signs program files for the update program and stores them in sj."));
    p.addHelpOption();
    p.addPositionalArgument(QStringLiteral("command"), QStringLiteral("keygen DIR | publish FILE"));
    p.addOption({QStringLiteral("key"), QStringLiteral("Secret key file (update.key)."), "file"});
    p.addOption({QStringLiteral("option-file"),
                 QStringLiteral("MySQL option file with user and password."), "file"});
    p.addOption({QStringLiteral("host"), QStringLiteral("Server address."), "host", "127.0.0.1"});
    p.addOption({QStringLiteral("port"), QStringLiteral("Server port."), "port", "3306"});
    p.addOption({QStringLiteral("database"), QStringLiteral("Database of the sj table."), "name",
                 "mervane"});
    p.addOption({QStringLiteral("column"), QStringLiteral("Column of the program file."), "name",
                 "wj_kvom"});
    p.addOption(
        {QStringLiteral("version"), QStringLiteral("Also set bb_kvom to this number."), "n"});
    p.addOption({QStringLiteral("version-database"), QStringLiteral("Database of the version row."),
                 "name", "kvom"});
    p.process(app);
    const QStringList args = p.positionalArguments();
    if (args.size() != 2) p.showHelp(2);

    try {
        if (args[0] == QLatin1String("keygen")) {
            QString error;
            if (!tools::writeKeyPair(tools::generateKeyPair(), args[1], &error)) return fail(error);
            return 0;
        }
        if (args[0] != QLatin1String("publish")) p.showHelp(2);
        const QByteArray key = tools::readSecretKey(p.value(QStringLiteral("key")));
        if (key.isEmpty()) return fail(QStringLiteral("no valid secret key in --key"));
        QFile f(args[1]);
        if (!f.open(QIODevice::ReadOnly))
            return fail(args[1] + QStringLiteral(": ") + f.errorString());
        const QByteArray file = f.readAll();
        if (file.isEmpty()) return fail(args[1] + QStringLiteral(" is empty"));
        db::ConnectionSettings s;
        s.host = p.value(QStringLiteral("host"));
        const auto port = db::parsePort(p.value(QStringLiteral("port")));
        if (!port) return fail(QStringLiteral("bad --port"));
        s.port = *port;
        s.optionFile = p.value(QStringLiteral("option-file"));
        db::Connection conn(s);
        conn.open();
        tools::publishProgram(conn, p.value(QStringLiteral("database")),
                              p.value(QStringLiteral("column")), file, key);
        if (p.isSet(QStringLiteral("version"))) {
            bool ok = false;
            const int v = p.value(QStringLiteral("version")).toInt(&ok);
            if (!ok) return fail(QStringLiteral("bad --version"));
            tools::setVersion(conn, p.value(QStringLiteral("version-database")), v);
        }
        std::printf("published %s (%lld bytes)\n", qPrintable(args[1]),
                    static_cast<long long>(file.size()));
        return 0;
    } catch (const db::DbError& e) {
        return fail(e.message());
    } catch (const std::exception& e) {
        return fail(QString::fromLocal8Bit(e.what()));
    }
}
