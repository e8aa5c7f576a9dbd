// What the user does on the record list after it opened, on the
// administrator's all view (F12), each beside a plain reference in the
// same run:
//   - a title click sorting by a text (patient name, pathology diagnosis),
//     a number (age) and the time (from the local order, which is by time,
//     and from the order by age), and a second click turning it round,
//     against std::stable_sort of the same keys, read out beforehand in the
//     order the sort starts from;
//   - one keystroke of incremental search that finds nothing (a scan of the
//     whole column), against a byte-compare loop over the column's GBK
//     bytes and a decode-and-compare loop over the same bytes;
//   - the first such keystroke after a sort by another column, against the
//     steady keystroke;
//   - number and time sorts also against an LSD radix sort of the same keys
//     read out beforehand as 64-bit integers, and their first round apart
//     (the later ones find the keys kept from the sorts before).
//
//   bench_grid_actions --option-file F --port P --prefix B [--runs 5]
//   (OSVIKA_BENCH_ONLY=search, or a word of a sort's title: that alone)
//
// Prints one line per action: median ms of the grid, of the reference, ratio.
#include <QApplication>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "bench/Measure.h"
#include "client/RecordListColumns.h"
#include "client/tsserv.h"
#include "common/Gbk.h"
#include "db/DataSet.h"
#include "widgets/grid/DataGrid.h"

using namespace osvika;
using bench::median;
using bench::msSince;

namespace {

struct Result {
    std::vector<double> grid, reference, radix;
};

void print(const char* what, const Result& r) {
    const double g = median(r.grid), ref = median(r.reference);
    std::printf("%-44s grid %9.1f ms | reference %9.1f ms | ratio %5.2f", what, g, ref,
                ref > 0 ? g / ref : 0.0);
    if (!r.radix.empty()) {
        const double radix = median(r.radix);
        std::printf(" | radix %7.1f ms | ratio %5.2f", radix, radix > 0 ? g / radix : 0.0);
    }
    std::printf("\n");
}

// The column's text cells as the server sent them, read out once.
std::vector<std::string> textColumn(const db::DataSet& ds, int field) {
    std::vector<std::string> out(size_t(ds.recordCount()));
    for (int r = 0; r < ds.recordCount(); ++r) {
        const QByteArray b = ds.rawBytes(r, field);
        out[size_t(r)].assign(b.constData(), size_t(b.size()));
    }
    return out;
}

// std::stable_sort of (key, row) for text keys; NULL reads as empty.
double referenceTextSort(const std::vector<std::string>& keys) {
    std::vector<std::pair<const std::string*, quint32>> v(keys.size());
    for (size_t i = 0; i < keys.size(); ++i) v[i] = {&keys[i], quint32(i)};
    QElapsedTimer t;
    t.start();
    std::stable_sort(v.begin(), v.end(),
                     [](const auto& a, const auto& b) { return *a.first < *b.first; });
    return msSince(t);
}

// An LSD radix sort of (key, row) pairs by the bytes in which the keys
// differ, the keys read out beforehand: the floor of a sort by a number or
// a time held as one 64-bit integer.
double referenceRadixSort(const std::vector<qint64>& values) {
    const size_t n = values.size();
    std::vector<quint64> keys(n), keys2(n);
    std::vector<quint32> rows(n), rows2(n);
    QElapsedTimer t;
    t.start();
    quint64 all = ~quint64(0), any = 0;
    for (size_t i = 0; i < n; ++i) {
        keys[i] = quint64(values[i]) ^ (quint64(1) << 63);
        rows[i] = quint32(i);
        all &= keys[i];
        any |= keys[i];
    }
    for (int shift = 0; shift < 64; shift += 8) {
        if ((((all ^ any) >> shift) & 0xff) == 0) continue;
        std::array<quint32, 256> start{};
        for (const quint64 k : keys) ++start[(k >> shift) & 0xff];
        quint32 sum = 0;
        for (quint32& c : start) sum += std::exchange(c, sum);
        for (size_t i = 0; i < n; ++i) {
            const quint32 at = start[(keys[i] >> shift) & 0xff]++;
            keys2[at] = keys[i];
            rows2[at] = rows[i];
        }
        keys.swap(keys2);
        rows.swap(rows2);
    }
    const double ms = msSince(t);
    if (n > 1 && keys[0] > keys[n - 1]) std::printf("radix reference out of order\n");
    return ms;
}

double referenceIntegerSort(const std::vector<qint64>& keys) {
    std::vector<std::pair<qint64, quint32>> v(keys.size());
    for (size_t i = 0; i < keys.size(); ++i) v[i] = {keys[i], quint32(i)};
    QElapsedTimer t;
    t.start();
    std::stable_sort(v.begin(), v.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    return msSince(t);
}

}  // namespace

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    const QStringList args = QCoreApplication::arguments();
    const auto opt = [&args](const QString& name, const QString& dflt = {}) {
        return bench::option(args, name, dflt);
    };
    const QString prefix = opt(QStringLiteral("--prefix"));
    const int runs = opt(QStringLiteral("--runs"), QStringLiteral("5")).toInt();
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
    widgets::DataGrid* grid = w.grid();
    w.DBGridEh1KeyUp(Qt::Key_F12);
    grid->viewport()->repaint();
    db::DataSet& list = w.data().ctsb();
    std::printf("rows %d\n", list.recordCount());

    struct SortCase {
        const char* title;
        int column;
        const char* field;
        bool text;
        int from = -1;  // sorted by this column first (untimed)
    };
    const SortCase cases[] = {
        {"sort by patient name (text)", client::Patient, "hzxm", true},
        {"sort by pathology diagnosis (text)", client::PathologyDiagnosis, "blzd", true},
        {"sort by age (number)", client::Age, "hzln", false},
        {"sort by time, descending (date)", client::Time, "sssj", false},
        {"sort by time from the order by age (date)", client::Time, "sssj", false, client::Age},
    };
    // OSVIKA_BENCH_ONLY=search, or a word of one sort's title, runs that
    // alone (for a profile).
    const QByteArray only = qgetenv("OSVIKA_BENCH_ONLY");
    for (const SortCase& c : cases) {
        if (!only.isEmpty() && !QByteArray(c.title).contains(only)) continue;
        const int field = list.fieldIndex(QString::fromLatin1(c.field));
        Result first, second;
        // Back to the same order first, so every run sorts the same rows.
        const auto start = [&] {
            grid->sortByColumns({});
            if (c.from >= 0) grid->sortByColumns({{c.from, false}});
        };
        for (int r = 0; r < runs; ++r) {
            start();
            const bool down = c.column == client::Time && c.from < 0;
            QElapsedTimer t;
            t.start();
            grid->sortByColumns({{c.column, down}});
            grid->viewport()->repaint();
            first.grid.push_back(msSince(t));
            t.restart();
            grid->sortByColumns({{c.column, !down}});
            grid->viewport()->repaint();
            second.grid.push_back(msSince(t));
            start();
            if (c.text) {
                const std::vector<std::string> keys = textColumn(list, field);
                first.reference.push_back(referenceTextSort(keys));
            } else {
                std::vector<qint64> keys(size_t(list.recordCount()));
                for (int i = 0; i < list.recordCount(); ++i) {
                    const QVariant v = list.value(i, field);
                    keys[size_t(i)] = v.metaType().id() == QMetaType::QDateTime
                                          ? v.toDateTime().toMSecsSinceEpoch()
                                          : v.toLongLong();
                }
                first.reference.push_back(referenceIntegerSort(keys));
                first.radix.push_back(referenceRadixSort(keys));
            }
            second.reference.push_back(first.reference.back());
        }
        print(c.title, first);
        // The data set keeps the keys of the two number or date columns it
        // sorted by last: the age's first round reads its keys from the rows
        // (the time's were kept by the sorts back to the list's order).
        if (!c.text && !first.grid.empty())
            std::printf("%-44s grid %9.1f ms | radix %7.1f ms | ratio %5.2f\n", "  first round",
                        first.grid.front(), median(first.radix),
                        median(first.radix) > 0 ? first.grid.front() / median(first.radix) : 0.0);
        print("  second click (turned round)", second);
    }

    // One keystroke of incremental search that finds nothing: the whole column.
    if (!only.isEmpty() && only != "search") return 0;
    grid->sortByColumns({});
    grid->setReadOnly(true);
    grid->setFocus();
    grid->setCurrentIndex(grid->model()->index(0, client::Patient));
    const int name = list.fieldIndex(QStringLiteral("hzxm"));
    const std::vector<std::string> column = textColumn(list, name);
    const QString missing = QStringLiteral("龘");
    Result search, decoded;
    for (int r = 0; r < runs; ++r) {
        QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, missing);
        QElapsedTimer t;
        t.start();
        QApplication::sendEvent(grid, &press);
        search.grid.push_back(msSince(t));
        t.restart();
        const std::string needle = common::toGbk(missing).toStdString();
        int hits = 0;
        for (const std::string& cell : column)
            hits += cell.size() >= needle.size() &&
                    std::memcmp(cell.data(), needle.data(), needle.size()) == 0;
        search.reference.push_back(msSince(t));
        t.restart();
        for (const std::string& cell : column)
            hits += common::fromGbk(QByteArrayView(cell.data(), qsizetype(cell.size())))
                        .startsWith(missing, Qt::CaseInsensitive);
        decoded.reference.push_back(msSince(t));
        if (hits != 0) std::printf("unexpected hits %d\n", hits);
    }
    decoded.grid = search.grid;
    // The first keystroke after the rows changed also reads the column's
    // cells once; the ones after it find them kept.
    std::printf("%-44s grid %9.1f ms\n", "first search keystroke after a change",
                search.grid.front());
    print("search keystroke vs byte-compare loop", search);
    print("search keystroke vs decode-and-compare loop", decoded);

    // The first keystroke after a title click on another column, against
    // the steady keystrokes above (all but the first, which read the cells).
    Result afterSort;
    afterSort.reference.assign(search.grid.begin() + 1, search.grid.end());
    std::vector<double> keptDown, keptTurned;  // the clicks before them
    for (int r = 0; r < runs; ++r) {
        QElapsedTimer click;
        click.start();
        grid->sortByColumns({{client::Time, r % 2 == 0}});
        grid->viewport()->repaint();
        (r % 2 == 0 ? keptDown : keptTurned).push_back(msSince(click));
        grid->setCurrentIndex(grid->model()->index(0, client::Patient));
        // The window makes the grid editable again for a record it may
        // change; the keystroke must search, never type into the record.
        grid->setReadOnly(true);
        QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, missing);
        QElapsedTimer t;
        t.start();
        QApplication::sendEvent(grid, &press);
        afterSort.grid.push_back(msSince(t));
    }
    print("first keystroke after a sort vs a steady one", afterSort);
    // Those clicks moved the search's cells along with the rows.
    std::printf("%-44s grid %9.1f ms\n", "  time sort, search's cells kept", median(keptDown));
    std::printf("%-44s grid %9.1f ms\n", "  turned round, search's cells kept", median(keptTurned));
    return 0;
}
