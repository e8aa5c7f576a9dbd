// The record list on the administrator's all view (F12): time from the open
// to the first screen painted, against the data set's own open of the same
// rows in the same run; the time until the last row is in and painted,
// against the list opened and painted as before its rows came in its order
// (a table scan, every row read and sorted on the client, then the first
// screen); then the end of the list, page-down repaints, and a stop of the
// open half-way (the list closed right after the first screen).
//
//   bench_grid_open --option-file F --port P --prefix B [--runs 3]
//
// Each measurement runs in a fresh child process (offscreen platform, the
// same raster painting) so that its peak memory belongs to it alone.
#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QKeyEvent>
#include <QProcess>
#include <algorithm>
#include <cstdio>
#include <vector>

#include "bench/Measure.h"
#include "client/tsserv.h"
#include "db/Statement.h"
#include "widgets/grid/DataGrid.h"

using namespace osvika;
using bench::bytesSent;
using bench::median;
using bench::msSince;
using bench::peakKb;
using bench::rssKb;

namespace {

int child(const QString& mode, const QString& optionFile, quint16 port, const QString& prefix) {
    client::Ttsserform w(bench::databaseNames(prefix));
    w.data().connectAll(QStringLiteral("127.0.0.1"), port, optionFile);
    db::AppState& s = w.state();
    s.deptCode = QStringLiteral("肾病内科");
    s.itemId = QStringLiteral("100000");
    s.userRights = QStringLiteral("gly");
    db::DataSet& list = w.data().ctsb();
    db::Connection& conn = w.data().djml();

    if (mode == QLatin1String("unordered")) {
        // The reference of the whole open: the list opened and painted as
        // before its rows came in its order: the table scanned unordered,
        // every row read, sorted on the client, then the first screen.
        db::Query view = w.allView();
        view.sql = view.sql.replace(QStringLiteral(" force index (djmnl_scope)"), QString())
                       .replace(QStringLiteral(" order by sssj, id"), QString());
        w.resize(1280, 800);
        w.show();
        QApplication::processEvents();
        QElapsedTimer t;
        t.start();
        list.setQuery(view);
        list.open();
        w.grid()->viewport()->repaint();
        std::printf("%d %.3f 0 0\n", list.recordCount(), msSince(t));
        return 0;
    }
    if (mode == QLatin1String("dataset")) {
        list.setQuery(w.allView());
        const long before = rssKb();
        const qint64 sentBefore = bytesSent(conn);
        QElapsedTimer t;
        t.start();
        list.open();
        const double ms = msSince(t);
        std::printf("%d %.3f %lld %ld\n", list.recordCount(), ms,
                    static_cast<long long>(bytesSent(conn) - sentBefore), peakKb() - before);
        return 0;
    }

    w.resize(1280, 800);
    w.show();
    QApplication::processEvents();
    widgets::DataGrid* grid = w.grid();
    const long before = rssKb();
    QElapsedTimer t;
    t.start();
    w.DBGridEh1KeyUp(Qt::Key_F12);
    grid->viewport()->repaint();
    const double firstScreen = msSince(t);
    // The rest arrives between events, painted as it comes.
    while (list.isStreaming()) QApplication::processEvents();
    grid->viewport()->repaint();
    const double whole = msSince(t);

    grid->setFocus();
    const auto key = [&](int k, Qt::KeyboardModifiers m = Qt::NoModifier) {
        QKeyEvent press(QEvent::KeyPress, k, m);
        QApplication::sendEvent(grid, &press);
        grid->viewport()->repaint();
    };
    t.restart();
    key(Qt::Key_End, Qt::ControlModifier);
    const double toEnd = msSince(t);
    key(Qt::Key_Home, Qt::ControlModifier);
    std::vector<double> pages;
    const int pageCount = qEnvironmentVariableIsSet("OSVIKA_BENCH_PAGES")
                              ? qEnvironmentVariableIntValue("OSVIKA_BENCH_PAGES")
                              : 60;
    for (int i = 0; i < pageCount; ++i) {
        t.restart();
        key(Qt::Key_PageDown);
        pages.push_back(msSince(t));
    }
    std::sort(pages.begin(), pages.end());
    const int rows = list.recordCount();
    // A stop half-way: the list opened again and closed at once, then a
    // statement on the list's connection.
    list.close();
    w.DBGridEh1KeyUp(Qt::Key_F12);
    t.restart();
    list.close();
    (void)conn.scalar({QStringLiteral("select 1"), {}});
    const double cancel = msSince(t);
    std::printf("%d %.3f %.3f %.3f %.3f %ld %.3f %.3f\n", rows, firstScreen, toEnd,
                pages[pages.size() / 2], pages[pages.size() * 95 / 100], peakKb() - before, whole,
                cancel);
    return 0;
}

// Returns the fields the child printed, however many there are. Under four it also shows the
// child's error text, but stopping is left to the caller.
QList<QByteArray> runChild(const QStringList& args) {
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Set for the child alone; the parent creates just a QCoreApplication and needs no platform
    // plugin.
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    p.setProcessEnvironment(env);
    p.start(QCoreApplication::applicationFilePath(), args);
    p.waitForFinished(-1);
    const QList<QByteArray> f = p.readAllStandardOutput().trimmed().split(' ');
    if (f.size() < 4)
        std::fprintf(stderr, "child failed: %s\n", p.readAllStandardError().constData());
    return f;
}

}  // namespace

int main(int argc, char* argv[]) {
    QStringList args;
    for (int i = 0; i < argc; ++i) args << QString::fromLocal8Bit(argv[i]);
    if (args.contains(QStringLiteral("--child"))) {
        QApplication app(argc, argv);
        const qsizetype i = args.indexOf(QStringLiteral("--child"));
        const bench::ServerOptions server(args, 3);
        return child(args.value(i + 1), server.optionFile, server.port, server.prefix);
    }
    QCoreApplication app(argc, argv);
    const int runs = bench::ServerOptions(args, 3).runs;

    std::vector<double> open, unordered, first, whole, wholeRatio, cancel, end, page, page95;
    double rows = 0, sent = 0, gridMem = 0;
    for (int r = 0; r < runs; ++r) {
        const QList<QByteArray> d =
            runChild(args.mid(1) << QStringLiteral("--child") << QStringLiteral("dataset"));
        const QList<QByteArray> u =
            runChild(args.mid(1) << QStringLiteral("--child") << QStringLiteral("unordered"));
        const QList<QByteArray> g =
            runChild(args.mid(1) << QStringLiteral("--child") << QStringLiteral("grid"));
        if (d.size() < 4 || u.size() < 4 || g.size() < 8) return 1;
        cancel.push_back(g[7].toDouble());
        unordered.push_back(u[1].toDouble());
        whole.push_back(g[6].toDouble());
        wholeRatio.push_back(g[6].toDouble() / u[1].toDouble());
        rows = d[0].toDouble();
        open.push_back(d[1].toDouble());
        sent = d[2].toDouble();
        first.push_back(g[1].toDouble());
        end.push_back(g[2].toDouble());
        page.push_back(g[3].toDouble());
        page95.push_back(g[4].toDouble());
        gridMem = std::max(gridMem, g[5].toDouble() * 1024);
    }
    const double o = median(open), f = median(first);
    std::printf(
        "rows %.0f | data set open %.0f ms | first screen %.1f ms | whole open %.0f ms, %.2f x "
        "the unordered open and paint (%.0f ms) | stop half-way %.1f ms | ratio %.2f | to the end "
        "%.1f ms | "
        "page down median %.2f ms, p95 %.2f ms | result set %.1f MB | peak memory growth %.1f MB | "
        "memory ratio %.2f\n",
        rows, o, f, median(whole), median(wholeRatio), median(unordered), median(cancel), f / o,
        median(end), median(page), median(page95), sent / 1e6, gridMem / 1e6, gridMem / sent);
    return 0;
}
