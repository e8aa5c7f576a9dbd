// An export run as a process of its own, for what a test cannot do to
// itself: be killed in the middle of an export, or write onto a file
// system that is full.
//
//   gridexport_child stall TYPE PATH   prints "writing" once rows are being
//                                      written, then waits to be killed
//   gridexport_child run TYPE PATH     prints the outcome, the error text and
//                                      the files then in PATH's folder
// "stall-named" and "run-named" write through a named temporary file, as on
// a file system without unnamed ones.
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QStandardItemModel>
#include <cstdio>

#include "common/StagedFile.h"
#include "widgets/GridExport.h"

using osvika::widgets::GridExport;

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc != 4) return 2;
    const QString mode = QString::fromLocal8Bit(argv[1]);
    const QString type = QString::fromLocal8Bit(argv[2]);
    const QString path = QString::fromLocal8Bit(argv[3]);
    constexpr int kRows = 5000;
    QStandardItemModel model(kRows, 2);
    model.setHorizontalHeaderLabels({QStringLiteral("患者名"), QStringLiteral("备注")});
    for (int r = 0; r < kRows; ++r) {
        model.setItem(r, 0, new QStandardItem(QStringLiteral("患者%1").arg(r)));
        model.setItem(r, 1, new QStandardItem(QStringLiteral("复查%1 ").arg(r).repeated(20)));
    }
    const GridExport ex(model, {{0}, {1}}, {});
    const auto stall = [](qint64 done, qint64) {
        if (done > 0) {
            std::fputs("writing\n", stdout);
            std::fflush(stdout);
            std::getchar();  // until killed; the test never writes to it
        }
        return true;
    };
    GridExport::Progress progress;
    if (mode.startsWith(u"stall")) progress = stall;
    if (mode.endsWith(u"-named")) osvika::common::StagedFile::setUnnamedFilesForTesting(false);
    const GridExport::Result r = type == u"txt"   ? ex.writeText(path, progress)
                                 : type == u"xls" ? ex.writeXls(path, progress)
                                                  : ex.writeXlsx(path, progress);
    const char* outcome = r.outcome == GridExport::Outcome::Written  ? "written"
                          : r.outcome == GridExport::Outcome::Failed ? "failed"
                                                                     : "cancelled";
    const QStringList files = QDir(QFileInfo(path).absolutePath())
                                  .entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot);
    std::printf("%s\n%s\n%s\n", outcome, r.error.toUtf8().constData(),
                files.join(u',').toUtf8().constData());
    return 0;
}
