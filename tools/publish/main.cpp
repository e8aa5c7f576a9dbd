// osvika-publish: signs an installer of the programs as a version and stores
// it with its signature in table sj, where the update program fetches it,
// and announces the version to the clients.
//   osvika-publish keygen DIR
//   osvika-publish publish --key DIR/update.key --version N [--option-file F --host H --port P]
//                  [--database mervane --column wj_kvom --version-database kvom] PROGRAMS|INSTALLER
// PROGRAMS, a folder holding mervane, update, setup and osvika-render: the Linux installer
// is built from them. INSTALLER, a file: published as it is (the Windows
// installer of the release).
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <cstdio>

#include "common/Error.h"
#include "db/Connection.h"
#include "tools/publish/Publish.h"

using namespace osvika;

namespace {
// Returns 1 for failures at work; wrong usage ends with 2 through showHelp().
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
    p.addPositionalArgument(
        QStringLiteral("command"),
        QStringLiteral(
            "keygen DIR | publish PROGRAMS-FOLDER (Linux installer built from "
            "mervane, update, setup, osvika-render) | publish INSTALLER-FILE (taken as it is)"));
    p.addOption({QStringLiteral("key"), QStringLiteral("Secret key file (update.key)."), "file"});
    p.addOption({QStringLiteral("option-file"),
                 QStringLiteral("MySQL option file with user and password."), "file"});
    p.addOption({QStringLiteral("host"), QStringLiteral("Server address."), "host", "127.0.0.1"});
    p.addOption({QStringLiteral("port"), QStringLiteral("Server port."), "port", "3306"});
    p.addOption({QStringLiteral("database"), QStringLiteral("Database of the sj table."), "name",
                 "mervane"});
    p.addOption({QStringLiteral("column"), QStringLiteral("Column of the program file."), "name",
                 "wj_kvom"});
    p.addOption({QStringLiteral("version"),
                 QStringLiteral("Version number the file is signed as; also set as bb_kvom."),
                 "n"});
    p.addOption({QStringLiteral("version-database"), QStringLiteral("Database of the version row."),
                 "name", "kvom"});
    // Ends the program itself on --help or an unknown option.
    p.process(app);
    const QStringList args = p.positionalArguments();
    // Both commands take exactly one argument, so two words are expected; showHelp() does not
    // return.
    if (args.size() != 2) p.showHelp(2);

    try {
        // keygen needs neither a key, a version nor a server, so it is finished before those
        // options are looked at.
        if (args[0] == QLatin1String("keygen")) {
            QString error;
            if (!tools::writeKeyPair(tools::generateKeyPair(), args[1], &error)) return fail(error);
            return 0;
        }
        if (args[0] != QLatin1String("publish")) p.showHelp(2);
        // Key and version are checked before the installer is built and the server contacted, so a
        // mistyped option changes nothing in the database.
        const QByteArray key = tools::readSecretKey(p.value(QStringLiteral("key")));
        if (key.isEmpty()) return fail(QStringLiteral("no valid secret key in --key"));
        bool versionOk = false;
        // Without --version the value is an empty string, which toInt() reports as not a number. 0
        // and -3 do parse and are refused by the range test.
        const int version = p.value(QStringLiteral("version")).toInt(&versionOk);
        if (!versionOk || version <= 0)
            return fail(QStringLiteral("--version N is needed: the number the file is signed as"));
        QByteArray file;
        if (QFileInfo(args[1]).isDir()) {
#ifdef Q_OS_WIN
            return fail(QStringLiteral("pass the installer that the release builds, not a folder"));
#else
            // The version goes into the script only as a comment; what the update program compares
            // is the version in the signature, made from the same number below.
            file = tools::buildLinuxInstaller(args[1], version);
#endif
        } else {
            // A single file is taken unchanged and its kind is not examined, so the operator must
            // pass the installer that fits the column.
            QFile f(args[1]);
            if (!f.open(QIODevice::ReadOnly))
                return fail(args[1] + QStringLiteral(": ") + f.errorString());
            file = f.readAll();
        }
        if (file.isEmpty()) return fail(args[1] + QStringLiteral(" is empty"));
        db::ConnectionSettings s;
        s.host = p.value(QStringLiteral("host"));
        // An unusable port gives no value, and the run stops before a connection is tried.
        const auto port = db::parsePort(p.value(QStringLiteral("port")));
        if (!port) return fail(QStringLiteral("bad --port"));
        s.port = *port;
        s.optionFile = p.value(QStringLiteral("option-file"));
        db::Connection conn(s);
        conn.open();
        // The file goes in first and the version is announced afterwards. If storing throws, the
        // version row stays as it was and clients are not sent to fetch a file that is not there.
        tools::publishProgram(conn, p.value(QStringLiteral("database")),
                              p.value(QStringLiteral("column")), file, version, key);
        // The version row may lie in another database than the file: by default the file goes to
        // mervane and the version to kvom. Both writes use the same connection, so its user needs
        // rights on both.
        tools::setVersion(conn, p.value(QStringLiteral("version-database")), version);
        // The width of qsizetype depends on the platform, so the size is cast to match %lld.
        std::printf("published %s as version %d (%lld bytes)\n", qPrintable(args[1]), version,
                    static_cast<long long>(file.size()));
        return 0;
    } catch (const common::Error& e) {
        return fail(e.message());
    } catch (const std::exception& e) {
        // Standard exceptions land here, such as the std::invalid_argument that publishProgram()
        // throws; what() gives 8-bit text that has to be converted.
        return fail(QString::fromLocal8Bit(e.what()));
    }
}
