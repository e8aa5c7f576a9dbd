// Switching the style with the main window open over the record list (all
// view): the time from the choice to the repainted window, against one plain
// repaint of the same window (every widget of it painted anew) in the same
// run.
//
//   bench_style_switch --option-file F --port P --prefix B [--runs 20]
//
// Offscreen platform, raster painting; each switch goes between two
// coloured styles, and to and from the platform's plain look.
#include <QApplication>
#include <QElapsedTimer>
#include <algorithm>
#include <cstdio>
#include <vector>

#include "bench/Measure.h"
#include "client/tsserv.h"
#include "widgets/Styles.h"
#include "widgets/grid/DataGrid.h"

using namespace osvika;
using bench::median;
using bench::msSince;

namespace {

// Everything the event loop owes the window, then one full repaint.
double paintedAfter(client::Ttsserform& w, const std::function<void()>& change) {
    QElapsedTimer t;
    t.start();
    change();
    QApplication::processEvents();
    w.repaint();
    return msSince(t);
}

}  // namespace

int main(int argc, char* argv[]) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const QStringList args = QCoreApplication::arguments();
    const auto opt = [&args](const QString& name, const QString& dflt = {}) {
        return bench::option(args, name, dflt);
    };
    const QString prefix = opt(QStringLiteral("--prefix"));
    const int runs = opt(QStringLiteral("--runs"), QStringLiteral("20")).toInt();
    widgets::applyStyle(QStringLiteral("Sky"));

    db::DatabaseNames names{prefix + QStringLiteral("_dolq"), prefix + QStringLiteral("_jb"),
                            prefix + QStringLiteral("_kvom")};
    client::Ttsserform w(names);
    w.data().connectAll(QStringLiteral("127.0.0.1"),
                        quint16(opt(QStringLiteral("--port")).toUInt()),
                        opt(QStringLiteral("--option-file")));
    db::AppState& s = w.state();
    s.deptCode = QStringLiteral("肾病内科");
    s.itemId = QStringLiteral("100000");
    s.userRights = QStringLiteral("gly");
    w.resize(1280, 800);
    w.show();
    QApplication::processEvents();
    w.DBGridEh1KeyUp(Qt::Key_F12);
    w.DBGridEh1GetCellParams(true);
    paintedAfter(w, [] {});

    std::vector<double> plain, coloured, platform;
    const QStringList pair{QStringLiteral("Carbon"), QStringLiteral("Sky")};
    for (int r = 0; r < runs; ++r) {
        // Every widget of the window painted anew, as a change of colours needs.
        plain.push_back(paintedAfter(w, [&] {
            w.update();
            for (QWidget* c : w.findChildren<QWidget*>()) c->update();
        }));
        coloured.push_back(paintedAfter(w, [&] { widgets::applyStyle(pair[r % 2]); }));
    }
    for (int r = 0; r < runs; ++r) {
        platform.push_back(paintedAfter(w, [&] {
            widgets::applyStyle(r % 2 ? QStringLiteral("Sky") : QStringLiteral("Windows"));
        }));
    }
    const double p = median(plain);
    std::printf(
        "rows %d | plain repaint %.1f ms | coloured style switch %.1f ms (ratio %.2f) | to and "
        "from the platform look %.1f ms (ratio %.2f)\n",
        w.data().ctsb().recordCount(), p, median(coloured), median(coloured) / p, median(platform),
        median(platform) / p);
    return 0;
}
