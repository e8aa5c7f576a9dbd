// An export run as a process of its own, for what a test cannot do to
// itself: be killed in the middle of an export, or write onto a file
// system that is full.
//
//   export_child stall TYPE PATH   prints "writing" once rows are being
//                                  written, then waits to be killed
//   export_child run TYPE PATH     prints the outcome, the error text and
//                                  the files then in PATH's folder
// "stall-named" and "run-named" write through a named temporary file, as on
// a file system without unnamed ones.
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <cstdio>

#include "common/StagedFile.h"
#include "exports/Table.h"
#include "exports/TextWriter.h"
#include "exports/XlsWriter.h"
#include "exports/XlsxWriter.h"

using namespace osvika;

int main(int argc, char** argv) {
    const QCoreApplication app(argc, argv);
    if (argc != 4) return 2;
    const QString mode = QString::fromLocal8Bit(argv[1]);
    const QString type = QString::fromLocal8Bit(argv[2]);
    const QString path = QString::fromLocal8Bit(argv[3]);
    exports::Table table;
    table.rows = 5000;
    table.columns = {
        {.title = QStringLiteral("患者名"),
         .text = [](int r) { return QStringLiteral("患者%1").arg(r); }},
        {.title = QStringLiteral("备注"),
         .text = [](int r) { return QStringLiteral("复查%1 ").arg(r).repeated(20); }},
    };
    const auto stall = [](qint64 done, qint64) {
        if (done > 0) {
            std::fputs("writing\n", stdout);
            std::fflush(stdout);
            std::getchar();  // until killed; the test never writes to it
        }
        return true;
    };
    exports::Progress progress;
    if (mode.startsWith(u"stall")) progress = stall;
    if (mode.endsWith(u"-named")) common::StagedFile::setUnnamedFilesForTesting(false);
    const exports::Result r = type == u"txt"   ? exports::writeText(table, path, progress)
                              : type == u"xls" ? exports::writeXls(table, path, progress)
                                               : exports::writeXlsx(table, path, progress);
    const char* outcome = r.outcome == exports::Outcome::Written  ? "written"
                          : r.outcome == exports::Outcome::Failed ? "failed"
                                                                  : "cancelled";
    const QStringList files = QDir(QFileInfo(path).absolutePath())
                                  .entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot);
    std::printf("%s\n%s\n%s\n", outcome, r.error.toUtf8().constData(),
                files.join(u',').toUtf8().constData());
    return 0;
}
