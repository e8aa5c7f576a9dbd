// Stored files built to break a decoder, met as the user meets them: the
// client on a virtual screen, the file's row chosen in its attachment window
// with the keyboard. Whatever the file does to the library that decodes it,
// the client answers the next key at once, stays small and lets the row be
// deleted.
#include <unistd.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTest>

#include "ProcessSupport.h"
#include "db/Connection.h"
#include "support/HostileFiles.h"

using namespace osvika;
using namespace osvika::test::process;
using test::TestServer;

namespace {

// A key is answered within this: a bound only a client held up by the
// decoder reaches (decoding in the client itself took 9 to 19 s before Esc
// was seen), never a measurement; the figure itself is printed. Here it
// answers in about 10 ms, and a busy machine has taken over 400.
constexpr int kAnswerMs = 5000;
// The client's peak resident memory stays under this: what it takes with a
// sound picture and report shown, with room to spare. A decode in the client
// itself peaked at 716 MB for the picture and grew to 12 GB for the reports.
constexpr qint64 kPeakKiB = 400 * 1024;

struct ProcStat {
    qint64 parent = 0;
    QByteArray name;
    qint64 cpuMs = 0;
};

// From /proc/<pid>/stat: the name stands in parentheses and may hold blanks.
std::optional<ProcStat> procStat(qint64 pid) {
    QFile f(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!f.open(QIODevice::ReadOnly)) return std::nullopt;
    const QByteArray line = f.readAll();
    const qsizetype open = line.indexOf('(');
    const qsizetype close = line.lastIndexOf(')');
    if (open < 0 || close < open) return std::nullopt;
    const QList<QByteArray> fields = line.mid(close + 2).split(' ');
    if (fields.size() < 13) return std::nullopt;
    ProcStat s;
    s.name = line.mid(open + 1, close - open - 1);
    s.parent = fields[1].toLongLong();
    const qint64 ticks = fields[11].toLongLong() + fields[12].toLongLong();
    s.cpuMs = ticks * 1000 / sysconf(_SC_CLK_TCK);
    return s;
}

// The CPU time the client's renderer processes have used, the most of any.
qint64 busiestRendererMs(qint64 client) {
    qint64 most = -1;
    for (const QString& entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        bool number = false;
        const qint64 pid = entry.toLongLong(&number);
        if (!number) continue;
        const auto s = procStat(pid);
        if (s && s->parent == client && s->name == "osvika-render") most = std::max(most, s->cpuMs);
    }
    return most;
}

qint64 peakResidentKiB(qint64 pid) {
    QFile f(QStringLiteral("/proc/%1/status").arg(pid));
    if (!f.open(QIODevice::ReadOnly)) return -1;
    for (const QByteArray& line : f.readAll().split('\n')) {
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong();
    }
    return -1;
}

}  // namespace

class TestHostile : public QObject, public ClientOnScreen {
    Q_OBJECT
    qint64 m_record = 0;

    QString kvom(const QString& sql, const QVariantList& params = {}) {
        db::Connection k(TestServer::settings(QStringLiteral("kvom")));
        k.open();
        if (sql.startsWith(QLatin1String("select"))) return test::firstValue(k, sql);
        test::exec(k, sql, params);
        return {};
    }
    // The attachment window from the cell button of the first record: the
    // picture column is the last, the report column the one before it.
    std::optional<QString> openAttachments(QProcess& p, const QString& main, bool picture) {
        m_x->keys(main, {"ctrl+Home"});
        const Geometry m = m_x->geometry(main);
        const int x = m.x + m.width - 12 - (picture ? 0 : 64);
        click(x, m.y + 29);
        return m_x->waitFor(p.processId(), picture ? QStringLiteral("患者0的图片管理")
                                                   : QStringLiteral("患者0的报告管理"));
    }

    // A move that --sync can see (to where the pointer is already would wait
    // for ever), then the click.
    void click(int x, int y) {
        m_x->xdo({"mousemove", "--sync", "0", "0"});
        m_x->xdo({"mousemove", "--sync", QString::number(x), QString::number(y), "click", "1"});
    }

private slots:
    void initTestCase() {
        keepScreenshotsIn(QStringLiteral("tst_hostile_screens"));
        QVERIFY(makeClientDatabases());
        kvom(
            "insert into djmnl (sssj, ksmpy, ksmid, hzxm, hzzyh) values (now(), :v, 100000, :v, "
            ":v)",
            {"肾病内科", "患者0", "1000"});
        m_record = kvom("select id from djmnl").toLongLong();
        QVERIFY(m_record > 0);
        QVERIFY(newScreen());
    }
    void cleanupTestCase() {
        endScreen();
        dropClientDatabases();
    }

    // A sound file first (the row the window opens on), the hostile one
    // second: Down moves onto it; while its decoder works (or once it has
    // crashed), Esc closes the window within the bound; the client is still
    // there, under its memory bound; the row is deleted from the window.
    void hostileFileCostsOnlyTheRenderer_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<bool>("picture");
        for (const test::hostile::Case& c : test::hostile::all())
            QTest::newRow(qPrintable(c.name)) << c.bytes << c.picture;
    }
    void hostileFileCostsOnlyTheRenderer() {
        QFETCH(QByteArray, bytes);
        QFETCH(bool, picture);
        const QString column = picture ? QStringLiteral("gzz_2") : QStringLiteral("gzz_1");
        const QString kind = picture ? QStringLiteral("jpg") : QStringLiteral("pdf");
        const QString insert =
            QStringLiteral("insert into grxp (id, xrnb, bt, %1) values (:i, :k, :t, :b)")
                .arg(column);
        kvom(QStringLiteral("delete from grxp"));
        kvom(insert, {m_record, kind, QStringLiteral("好"),
                      picture ? test::hostile::progressiveJpeg(256) : test::hostile::plainPdf()});
        kvom(insert, {m_record, kind, QStringLiteral("坏"), bytes});

        Install in;
        QVERIFY(in.ok());
        QProcess p;
        Reaper reaper{p, snap()};
        const auto main = startLoggedIn(p, in);
        QVERIFY2(main, "the main window did not appear after the login");
        auto window = openAttachments(p, *main, picture);
        QVERIFY2(window, "the attachment window did not open");
        m_x->keys(*window, {"Down"});

        // Until the file's decoder has worked a while, or has already ended.
        QElapsedTimer working;
        working.start();
        while (busiestRendererMs(p.processId()) < 300 && working.elapsed() < 3000 &&
               p.state() == QProcess::Running)
            QTest::qWait(20);

        QVERIFY2(p.state() == QProcess::Running, "the client ended on the file");
        m_x->focus(*window);
        // From before the key is sent: xdotool's own start counts against the bound.
        QElapsedTimer answered;
        answered.start();
        m_x->xdo({"key", "--delay", "0", "Escape"});
        while (isViewable(m_screen->name(), window->toULong()) && answered.elapsed() < 30000)
            QTest::qWait(5);
        const qint64 ms = answered.elapsed();
        QVERIFY2(p.state() == QProcess::Running, "the client ended on the file");
        QVERIFY2(ms <= kAnswerMs,
                 qPrintable(QStringLiteral("Esc closed the window after %1 ms").arg(ms)));
        const qint64 peak = peakResidentKiB(p.processId());
        qInfo("Esc answered in %lld ms, the client's peak memory %lld KiB", ms, peak);
        QVERIFY2(peak > 0 && peak < kPeakKiB,
                 qPrintable(QStringLiteral("the client's peak memory: %1 KiB").arg(peak)));

        // The row can be deleted: the window again, Down, "删除" (the middle
        // button under the list), Yes.
        window = openAttachments(p, *main, picture);
        QVERIFY(window);
        m_x->keys(*window, {"Down"});
        const Geometry w = m_x->geometry(*window);
        click(w.x + 115, w.y + w.height - 17);
        const auto question = m_x->waitFor(p.processId(), QStringLiteral("我的决定"));
        QVERIFY2(question, "no delete question");
        m_x->keys(*question, {"Return"});
        QElapsedTimer deleted;
        deleted.start();
        while (kvom(QStringLiteral("select count(*) from grxp where bt = '坏'")) != "0" &&
               deleted.elapsed() < 10000)
            QTest::qWait(50);
        QCOMPARE(kvom(QStringLiteral("select count(*) from grxp where bt = '坏'")),
                 QStringLiteral("0"));
        QCOMPARE(kvom(QStringLiteral("select count(*) from grxp")), QStringLiteral("1"));
        QVERIFY(p.state() == QProcess::Running);
    }
};

QTEST_GUILESS_MAIN(TestHostile)
#include "tst_hostile.moc"
