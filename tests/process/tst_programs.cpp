// The three programs as the user meets them: started as processes on a
// virtual X screen (Xvfb), looked at and driven with xdotool, each from a
// copy of the program folder with its own use.ini and osvika.cnf.
#include <QColor>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <algorithm>
#include <functional>
#include <optional>

#include "ProcessSupport.h"
#include "db/Connection.h"

using namespace osvika;
using namespace osvika::test::process;

namespace {

// The styles in menu order with the window colour each gives, read from the
// style table of the sources ("Windows": the platform's plain grey).
QList<std::pair<QString, QColor>> styleTable() {
    QFile f(QStringLiteral(OSVIKA_SOURCE_DIR "/widgets/styles/styles.ini"));
    QList<std::pair<QString, QColor>> styles;
    if (!f.open(QIODevice::ReadOnly)) return styles;
    for (const QByteArray& raw : f.readAll().split('\n')) {
        const QString line = QString::fromUtf8(raw).trimmed();
        if (line.startsWith(u'['))
            styles.append({line.mid(1, line.size() - 2), QColor(0xef, 0xef, 0xef)});
        if (line.startsWith(QLatin1String("window=")) && !styles.isEmpty())
            styles.last().second = QColor::fromString(line.mid(7));
    }
    std::sort(styles.begin(), styles.end(), [](const auto& a, const auto& b) {
        return a.first.compare(b.first, Qt::CaseInsensitive) < 0;
    });
    return styles;
}

}  // namespace

class TestPrograms : public QObject, public ClientOnScreen {
    Q_OBJECT

private slots:
    void initTestCase() {
        keepScreenshotsIn(QStringLiteral("tst_programs_screens"));
        QVERIFY(makeClientDatabases());
        db::Connection c(TestServer::settings(QStringLiteral("dolq")));
        c.open();
        test::exec(c,
                   "insert into yhm (xm, xmpy, mm, gzrynb, qx, ksmpy_1, ksm_1, ksm) "
                   "values (:v, :v, :v, 'y', '', :v, :v, :v)",
                   {"李无科", "LWK", "wjg", "无此科", "无此科", "无此科"});
        db::Connection k(TestServer::settings(QStringLiteral("kvom")));
        k.open();
        for (int i = 0; i < 30; ++i) {
            test::exec(k,
                       "insert into djmnl (sssj, ksmpy, ksmid, hzxm, hzzyh) "
                       "values (now(), :v, 100000, :v, :v)",
                       {"肾病内科", QStringLiteral("患者%1").arg(i), QString::number(1000 + i)});
        }
    }
    void cleanupTestCase() {
        endScreen();
        dropClientDatabases();
    }

    // Closing the main window and answering 是 ends the process, so the lock
    // is free for the next start.
    void exitEndsTheProcess() {
        QVERIFY(newScreen({1280, 800}));
        Install in;
        QVERIFY(in.ok());
        QProcess p;
        Reaper r{p, snap()};
        const auto main = startLoggedIn(p, in);
        QVERIFY2(main, "the main window did not appear after the login");
        QVERIFY(closeAndConfirm(p, *main));
        QVERIFY2(ended(p, kHangMs), "the client still runs after 是");
        QCOMPARE(p.exitStatus(), QProcess::NormalExit);
        QCOMPARE(p.exitCode(), 0);

        // A second start gets the login, not "already running"; giving up
        // (Tab to "放弃", Enter) ends it.
        QProcess second;
        Reaper r2{second, snap()};
        in.start(second, *m_screen, QStringLiteral("mervane"));
        const auto login = m_x->waitFor(second.processId(), kLoginTitle);
        QVERIFY2(login, qPrintable(m_x->titles(second.processId()).join(u'|')));
        m_x->keys(*login, {"Tab", "Tab", "Tab", "Return"});
        QVERIFY2(ended(second, kHangMs), "giving up the login did not end the client");
    }

    // No answer to the exit question: the window and the process stay.
    void exitQuestionNoKeepsRunning() {
        QVERIFY(newScreen({1280, 800}));
        Install in;
        QVERIFY(in.ok());
        QProcess p;
        Reaper r{p, snap()};
        const auto main = startLoggedIn(p, in);
        QVERIFY(main);
        QVERIFY(m_x->requestClose(*main));
        const auto question = m_x->waitFor(p.processId(), kQuestionTitle);
        QVERIFY(question);
        m_x->keys(*question, {"Tab", "Return"});  // 否
        QVERIFY(!ended(p, 1500));
        QCOMPARE(m_x->titles(p.processId()), QStringList{kMainTitle});
        QVERIFY(closeAndConfirm(p, *main));
        QVERIFY(ended(p, kHangMs));
    }

    // Titles exactly as given, as the window system shows them.
    void titlesAsGiven() {
        QVERIFY(newScreen({1280, 800}));
        Install in;
        QVERIFY(in.ok());
        QProcess p;
        Reaper r{p, snap()};
        in.start(p, *m_screen, QStringLiteral("mervane"));
        QVERIFY(m_x->waitFor(p.processId(), kLoginTitle));
        QCOMPARE(m_x->titles(p.processId()), QStringList{kLoginTitle});

        // A second copy meanwhile: its message, then it ends; the first stays.
        QProcess copy;
        Reaper rc{copy, snap()};
        in.start(copy, *m_screen, QStringLiteral("mervane"));
        const auto running = m_x->waitFor(copy.processId(), QStringLiteral("系统信息"));
        QVERIFY2(running, qPrintable(m_x->titles(copy.processId()).join(u'|')));
        m_x->keys(*running, {"Return"});
        QVERIFY(ended(copy, kHangMs));
        QCOMPARE(m_x->titles(p.processId()), QStringList{kLoginTitle});
        p.kill();
        p.waitForFinished();

        // A server that does not answer: the fatal error's box.
        in.writeServer(QStringLiteral("127.0.0.1"), QStringLiteral("1"));
        QProcess failing;
        Reaper rf{failing, snap()};
        in.start(failing, *m_screen, QStringLiteral("mervane"));
        const auto fatal = m_x->waitFor(failing.processId(), QStringLiteral("严重错误"));
        QVERIFY2(fatal, qPrintable(m_x->titles(failing.processId()).join(u'|')));
        m_x->keys(*fatal, {"Return"});
        QVERIFY(ended(failing, kHangMs));

        QProcess setup;
        Reaper rs{setup, snap()};
        in.start(setup, *m_screen, QStringLiteral("setup"));
        QVERIFY2(m_x->waitFor(setup.processId(), QStringLiteral("客户端设置")),
                 qPrintable(m_x->titles(setup.processId()).join(u'|')));
    }

    // The main window appears only once the show step has filled it, never
    // behind the message of a missing department.
    void noEmptyMainWindow() {
        QVERIFY(newScreen({1280, 800}));
        Install in;
        QVERIFY(in.ok());
        QProcess p;
        Reaper r{p, snap()};
        in.start(p, *m_screen, QStringLiteral("mervane"));
        const auto login = m_x->waitFor(p.processId(), kLoginTitle);
        QVERIFY(login);
        m_x->keys(*login, {"ctrl+a", "BackSpace"});
        m_x->type(*login, QStringLiteral("LWK"));
        m_x->keys(*login, {"Tab"});
        m_x->type(*login, QStringLiteral("wjg"));
        m_x->keys(*login, {"Return"});  // Enter in the password box logs in
        const auto box = m_x->waitFor(p.processId(), QStringLiteral("严重错误"));
        QVERIFY2(box, qPrintable(m_x->titles(p.processId()).join(u'|')));
        shot("missing-department");
        QCOMPARE(m_x->titles(p.processId()), QStringList{QStringLiteral("严重错误")});
        m_x->keys(*box, {"Return"});
        QVERIFY(ended(p, kHangMs));

        // A good login: the first title the main window shows is its own.
        QProcess good;
        Reaper rg{good, snap()};
        in.start(good, *m_screen, QStringLiteral("mervane"));
        QVERIFY(m_x->waitFor(good.processId(), kLoginTitle));
        QStringList seen;
        QElapsedTimer t;
        t.start();
        bool loginSent = false;
        while (t.elapsed() < kHangMs) {
            const QStringList titles = m_x->titles(good.processId());
            for (const QString& title : titles) {
                if (!seen.contains(title)) seen << title;
            }
            if (titles.contains(kMainTitle)) break;
            if (!loginSent) {
                const auto id = m_x->waitFor(good.processId(), kLoginTitle);
                QVERIFY(id);
                m_x->keys(*id, {"ctrl+a", "BackSpace"});
                m_x->type(*id, QStringLiteral("WJG"));
                m_x->keys(*id, {"Tab"});
                m_x->type(*id, QStringLiteral("wjg"));
                m_x->keys(*id, {"Return"});
                loginSent = true;
            }
            QTest::qWait(20);
        }
        QVERIFY2(seen == (QStringList{kLoginTitle, kMainTitle}),
                 qPrintable(seen.join(QStringLiteral(" | "))));
    }

    // At any scale the main window fits the screen, a remembered size larger
    // than the screen included.
    void mainWindowFitsTheScreen_data() {
        QTest::addColumn<QSize>("screen");
        QTest::addColumn<QString>("scale");
        QTest::addColumn<QSize>("remembered");  // empty: first run
        QTest::newRow("1280x800") << QSize(1280, 800) << "" << QSize();
        QTest::newRow("1280x800 at 1.5") << QSize(1280, 800) << "1.5" << QSize();
        QTest::newRow("1280x800 at 1.5, remembered larger")
            << QSize(1280, 800) << "1.5" << QSize(1600, 1000);
        QTest::newRow("1024x600 at 1.25") << QSize(1024, 600) << "1.25" << QSize();
        QTest::newRow("1920x1080") << QSize(1920, 1080) << "" << QSize();
    }
    void mainWindowFitsTheScreen() {
        QFETCH(QSize, screen);
        QFETCH(QString, scale);
        QFETCH(QSize, remembered);
        QVERIFY(newScreen(screen));
        Install in;
        QVERIFY(in.ok());
        if (remembered.isValid()) {
            common::IniFile ini = in.placementIni();
            ini.writeString("tsserform", "left", "-50");
            ini.writeString("tsserform", "top", "10");
            ini.writeString("tsserform", "width", QString::number(remembered.width()));
            ini.writeString("tsserform", "height", QString::number(remembered.height()));
        }
        QProcess p;
        Reaper r{p, snap()};
        const auto main = startLoggedIn(p, in, scale);
        QVERIFY(main);
        // The window may be placed and sized after it is mapped: wait until
        // it fits, then check it with what it shows.
        const auto fits = [&](const Geometry& g) {
            return g.x >= 0 && g.y >= 0 && g.x + g.width <= screen.width() &&
                   g.y + g.height <= screen.height() && g.width * 10 >= screen.width() * 8 &&
                   g.height * 10 >= screen.height() * 8;
        };
        eventually([&] { return fits(m_x->geometry(*main)); });
        shot(QTest::currentDataTag());
        const Geometry g = m_x->geometry(*main);
        const QString where =
            QStringLiteral("%1,%2 %3x%4").arg(g.x).arg(g.y).arg(g.width).arg(g.height);
        QVERIFY2(g.x >= 0 && g.y >= 0, qPrintable(where));
        QVERIFY2(g.x + g.width <= screen.width(), qPrintable(where));
        QVERIFY2(g.y + g.height <= screen.height(), qPrintable(where));
        // Most of the screen, not a fixed size in a corner of it.
        QVERIFY2(g.width * 10 >= screen.width() * 8, qPrintable(where));
        QVERIFY2(g.height * 10 >= screen.height() * 8, qPrintable(where));
        QVERIFY(closeAndConfirm(p, *main));
        QVERIFY(ended(p, kHangMs));
    }

    // Size, position and maximised state come back at the next start, from
    // a file of their own: use.ini stays as it was.
    void placementRemembered() {
        QVERIFY(newScreen({1280, 800}));
        Install in;
        QVERIFY(in.ok());
        QProcess p;
        Reaper r{p, snap()};
        auto main = startLoggedIn(p, in);
        QVERIFY(main);
        m_x->xdo({"windowsize", "--sync", *main, "900", "600"});
        m_x->xdo({"windowmove", "--sync", *main, "70", "40"});
        // The client sees the move before the close that follows it: the X
        // server delivers its events in order.
        QVERIFY(closeAndConfirm(p, *main));
        QVERIFY(ended(p, kHangMs));
        const common::IniFile place = in.placementIni();
        QCOMPARE(place.readString("tsserform", "width"), QStringLiteral("900"));
        QCOMPARE(place.readString("tsserform", "height"), QStringLiteral("600"));
        QCOMPARE(place.readString("tsserform", "left"), QStringLiteral("70"));
        QCOMPARE(place.readString("tsserform", "top"), QStringLiteral("40"));
        QCOMPARE(place.readString("tsserform", "maximized"), QStringLiteral("0"));
        const common::IniFile ini = in.useIni();
        QCOMPARE(ini.readString("servers", "port"), QString::number(TestServer::port()));
        QCOMPARE(ini.readString("ccnb", "ccnbid"), QStringLiteral("100000"));
        QCOMPARE(ini.readString("tsserform", "width", QStringLiteral("none")),
                 QStringLiteral("none"));

        QProcess again;
        Reaper ra{again, snap()};
        main = startLoggedIn(again, in);
        QVERIFY(main);
        eventually([&] {
            const Geometry now = m_x->geometry(*main);
            return now.x == 70 && now.y == 40 && now.width == 900 && now.height == 600;
        });
        const Geometry g = m_x->geometry(*main);
        QCOMPARE(g.x, 70);
        QCOMPARE(g.y, 40);
        QCOMPARE(g.width, 900);
        QCOMPARE(g.height, 600);
        QVERIFY(closeAndConfirm(again, *main));
        QVERIFY(ended(again, kHangMs));

        // Maximised: the window asks the window system for it, and says so
        // again at the next start.
        in.placementIni().writeString("tsserform", "maximized", "1");
        QProcess maximised;
        Reaper rm{maximised, snap()};
        main = startLoggedIn(maximised, in);
        QVERIFY(main);
        const QStringList states = m_x->states(*main);
        QVERIFY2(states.contains(QLatin1String("_NET_WM_STATE_MAXIMIZED_VERT")),
                 qPrintable(states.join(u' ')));
        QVERIFY2(states.contains(QLatin1String("_NET_WM_STATE_MAXIMIZED_HORZ")),
                 qPrintable(states.join(u' ')));
        QVERIFY(closeAndConfirm(maximised, *main));
        QVERIFY(ended(maximised, kHangMs));
        QCOMPARE(in.placementIni().readString("tsserform", "maximized"), QStringLiteral("1"));
        QCOMPARE(in.placementIni().readString("tsserform", "width"), QStringLiteral("900"));
    }

    // "统   计" opens the statistics window titled "统计" over the middle of the
    // main window, modal and whole on the screen; closing it by its frame
    // leaves the main window.
    void statisticsWindowOverTheMainWindow_data() {
        QTest::addColumn<QSize>("screen");
        QTest::newRow("1280x900") << QSize(1280, 900);
        QTest::newRow("1024x600") << QSize(1024, 600);
    }
    void statisticsWindowOverTheMainWindow() {
        QFETCH(QSize, screen);
        QVERIFY(newScreen(screen));
        Install in;
        QVERIFY(in.ok());
        QProcess p;
        Reaper reaper{p, snap()};
        const auto main = startLoggedIn(p, in);
        QVERIFY(main);
        const Geometry m = m_x->geometry(*main);
        // The command bar: ten equal columns just above the status bar;
        // "统   计" is the seventh.
        m_x->xdo({"mousemove", "--sync", QString::number(m.x + m.width * 13 / 20),
                  QString::number(m.y + m.height - 40), "click", "1"});
        const auto stats = m_x->waitFor(p.processId(), QStringLiteral("统计"));
        QVERIFY(stats);
        const Geometry s = m_x->geometry(*stats);
        QVERIFY2(std::abs((s.x + s.width / 2) - (m.x + m.width / 2)) <= 2 &&
                     std::abs((s.y + s.height / 2) - (m.y + m.height / 2)) <= 2,
                 qPrintable(QStringLiteral("main %1,%2 %3x%4, statistics %5,%6 %7x%8")
                                .arg(m.x)
                                .arg(m.y)
                                .arg(m.width)
                                .arg(m.height)
                                .arg(s.x)
                                .arg(s.y)
                                .arg(s.width)
                                .arg(s.height)));
        QVERIFY(s.x >= 0 && s.y >= 0 && s.x + s.width <= screen.width() &&
                s.y + s.height <= screen.height());
        QVERIFY2(m_x->states(*stats).contains(QLatin1String("_NET_WM_STATE_MODAL")),
                 qPrintable(m_x->states(*stats).join(u' ')));
        shot(qPrintable(QStringLiteral("statistics window %1").arg(QTest::currentDataTag())));
        QVERIFY(m_x->requestClose(*stats));
        QElapsedTimer t;
        t.start();
        while (m_x->titles(p.processId()).contains(QStringLiteral("统计")) && t.elapsed() < kHangMs)
            QTest::qWait(50);
        QCOMPARE(m_x->titles(p.processId()), QStringList{kMainTitle});
        QVERIFY(closeAndConfirm(p, *main));
        QVERIFY(ended(p, kHangMs));
    }

    // "打  印" opens "时间选择", whose "确  定" opens the preview "打印预览",
    // modal and whole on the screen, closed by its frame; "查    询" opens
    // "患者查询", closed by Enter on its focused "放  弃"; the main window stays.
    void printAndQueryWindowsAsTitled() {
        QVERIFY(newScreen({1280, 900}));
        Install in;
        QVERIFY(in.ok());
        QProcess p;
        Reaper reaper{p, snap()};
        const auto main = startLoggedIn(p, in);
        QVERIFY(main);
        const Geometry m = m_x->geometry(*main);
        const auto click = [this](int x, int y) {
            m_x->xdo({"mousemove", "--sync", QString::number(x), QString::number(y), "click", "1"});
        };
        const auto closed = [&](const QString& title) {
            QElapsedTimer t;
            t.start();
            while (m_x->titles(p.processId()).contains(title) && t.elapsed() < kHangMs)
                QTest::qWait(50);
            return m_x->titles(p.processId()) == QStringList{kMainTitle};
        };
        // The command bar: ten equal columns; "打  印" is the sixth.
        click(m.x + m.width * 11 / 20, m.y + m.height - 40);
        const auto range = m_x->waitFor(p.processId(), QStringLiteral("时间选择"));
        QVERIFY2(range, qPrintable(m_x->titles(p.processId()).join(u'|')));
        QVERIFY(m_x->states(*range).contains(QLatin1String("_NET_WM_STATE_MODAL")));
        const Geometry d = m_x->geometry(*range);
        // "确  定" sits left of the middle of the bottom row.
        click(d.x + d.width / 3, d.y + d.height - 26);
        const auto preview = m_x->waitFor(p.processId(), QStringLiteral("打印预览"));
        QVERIFY2(preview, qPrintable(m_x->titles(p.processId()).join(u'|')));
        QVERIFY(m_x->states(*preview).contains(QLatin1String("_NET_WM_STATE_MODAL")));
        const Geometry v = m_x->geometry(*preview);
        QVERIFY(v.x >= 0 && v.y >= 0 && v.x + v.width <= 1280 && v.y + v.height <= 900);
        shot("print preview");
        QVERIFY(m_x->requestClose(*preview));
        QVERIFY(closed(QStringLiteral("打印预览")));

        click(m.x + m.width * 17 / 20, m.y + m.height - 40);
        const auto query = m_x->waitFor(p.processId(), QStringLiteral("患者查询"));
        QVERIFY2(query, qPrintable(m_x->titles(p.processId()).join(u'|')));
        QVERIFY(m_x->states(*query).contains(QLatin1String("_NET_WM_STATE_MODAL")));
        shot("patient query");
        // Tab to "放  弃" (after the two boxes and their buttons), Enter presses it.
        m_x->keys(*query, {"Tab", "Tab", "Tab", "Tab", "Return"});
        QVERIFY(closed(QStringLiteral("患者查询")));
        QVERIFY(closeAndConfirm(p, *main));
        QVERIFY(ended(p, kHangMs));
    }

    // The picture cell's button of the current record opens the picture
    // window titled "<patient>的图片管理" over the middle of the main window,
    // modal and whole on the screen; Esc released closes it and leaves the
    // main window.
    void pictureWindowFromItsCellButton() {
        QVERIFY(newScreen({1280, 800}));
        Install in;
        QVERIFY(in.ok());
        QProcess p;
        Reaper reaper{p, snap()};
        const auto main = startLoggedIn(p, in);
        QVERIFY(main);
        // The first record current and in view; its picture cell is the
        // last column, its button at the cell's right end.
        m_x->keys(*main, {"ctrl+Home"});
        QTest::qWait(200);
        const Geometry m = m_x->geometry(*main);
        m_x->xdo({"mousemove", "--sync", QString::number(m.x + m.width - 12),
                  QString::number(m.y + 29), "click", "1"});
        const QString title = QStringLiteral("患者0的图片管理");
        const auto pictures = m_x->waitFor(p.processId(), title);
        QVERIFY(pictures);
        const Geometry w = m_x->geometry(*pictures);
        QVERIFY2(std::abs((w.x + w.width / 2) - (m.x + m.width / 2)) <= 2 &&
                     std::abs((w.y + w.height / 2) - (m.y + m.height / 2)) <= 2,
                 qPrintable(QStringLiteral("main %1,%2 %3x%4, pictures %5,%6 %7x%8")
                                .arg(m.x)
                                .arg(m.y)
                                .arg(m.width)
                                .arg(m.height)
                                .arg(w.x)
                                .arg(w.y)
                                .arg(w.width)
                                .arg(w.height)));
        QVERIFY(w.x >= 0 && w.y >= 0 && w.x + w.width <= 1280 && w.y + w.height <= 800);
        QVERIFY2(m_x->states(*pictures).contains(QLatin1String("_NET_WM_STATE_MODAL")),
                 qPrintable(m_x->states(*pictures).join(u' ')));
        shot("picture window");
        m_x->keys(*pictures, {"Escape"});
        QElapsedTimer t;
        t.start();
        while (m_x->titles(p.processId()).contains(title) && t.elapsed() < kHangMs)
            QTest::qWait(50);
        QCOMPARE(m_x->titles(p.processId()), QStringList{kMainTitle});
        QVERIFY(closeAndConfirm(p, *main));
        QVERIFY(ended(p, kHangMs));
    }

    // The settings window over the main window; every style through its
    // menu (keyboard only) repaints both windows in the style's own window
    // colour at once; the choice is written, and the next start is "Sky".
    void settingsWindowInEveryStyle() {
        QVERIFY(newScreen({1280, 900}));
        Install in;
        QVERIFY(in.ok());
        const QList<std::pair<QString, QColor>> styles = styleTable();
        QCOMPARE(styles.size(), 36);
        QProcess p;
        Reaper reaper{p, snap()};
        const auto main = startLoggedIn(p, in);
        QVERIFY(main);
        const Geometry m = m_x->geometry(*main);
        // "设  置" is the tenth of ten equal columns of the command bar.
        m_x->xdo({"mousemove", "--sync", QString::number(m.x + m.width * 19 / 20),
                  QString::number(m.y + m.height - 40), "click", "1"});
        const auto settings = m_x->waitFor(p.processId(), QStringLiteral("系统设置"));
        QVERIFY(settings);
        QVERIFY2(m_x->states(*settings).contains(QLatin1String("_NET_WM_STATE_MODAL")),
                 qPrintable(m_x->states(*settings).join(u' ')));
        const Geometry s = m_x->geometry(*settings);
        // The item box has the focus; three tabs on, the style button.
        m_x->keys(*settings, {"Tab", "Tab", "Tab"});
        for (int i = 0; i < styles.size(); ++i) {
            const auto& [name, window] = styles[i];
            // The menu grabs the keyboard: keys go to it, one at a time.
            // Opened by a key the menu has no entry marked: Down marks
            // "换   肤", Right opens its list on the first style.
            // Each key waits for the menu it opens; keys within an open
            // menu arrive in order.
            m_x->xdo({"key", "space"});
            QVERIFY2(m_x->waitForWindowCount(p.processId(), 3), "the menu did not open");
            m_x->xdo({"key", "Down", "Right"});
            QVERIFY2(m_x->waitForWindowCount(p.processId(), 4), "the style list did not open");
            for (int k = 0; k < i; ++k) m_x->xdo({"key", "Down"});
            m_x->xdo({"key", "Return"});
            QVERIFY2(m_x->waitForWindowCount(p.processId(), 2), "the menu did not close");
            // The repaint follows the choice: look until both status bars
            // show the style (or a hang), then judge the last picture.
            const QString file = m_artifacts + QStringLiteral("/style %1.png").arg(name);
            QImage shot;
            const QColor wanted = window;  // clang 14 cannot capture a structured binding
            const auto painted = [&] {
                m_x->screenshot(file);
                shot = QImage(file);
                return !shot.isNull() && shot.pixelColor(m.x + 4, m.y + m.height - 2) == wanted &&
                       shot.pixelColor(s.x + 4, s.y + s.height - 2) == wanted;
            };
            eventually(painted);
            QVERIFY(!shot.isNull());
            // The bottom edges of the two windows' status bars.
            const QColor mainColour = shot.pixelColor(m.x + 4, m.y + m.height - 2);
            const QColor settingsColour = shot.pixelColor(s.x + 4, s.y + s.height - 2);
            QVERIFY2(mainColour == window && settingsColour == window,
                     qPrintable(
                         QStringLiteral("%1: main %2, settings %3, wanted %4")
                             .arg(name, mainColour.name(), settingsColour.name(), window.name())));
            QTRY_COMPARE_WITH_TIMEOUT(
                in.useIni().readString(QStringLiteral("Configure"), QStringLiteral("Skins")), name,
                kHangMs);
        }
        m_x->keys(*settings, {"Escape"});
        QElapsedTimer t;
        t.start();
        while (m_x->titles(p.processId()).contains(QStringLiteral("系统设置")) &&
               t.elapsed() < kHangMs)
            QTest::qWait(50);
        QCOMPARE(m_x->titles(p.processId()), QStringList{kMainTitle});
        QVERIFY(closeAndConfirm(p, *main));
        QVERIFY(ended(p, kHangMs));

        QProcess again;
        Reaper r2{again, snap()};
        in.start(again, *m_screen, QStringLiteral("mervane"));
        const auto login = m_x->waitFor(again.processId(), kLoginTitle);
        QVERIFY(login);
        const Geometry l = m_x->geometry(*login);
        const QString file = m_artifacts + QStringLiteral("/style at the next start.png");
        eventually([&] {
            m_x->screenshot(file);
            return QImage(file).pixelColor(l.x + 4, l.y + l.height - 2) == styles[23].second;
        });
        QCOMPARE(QImage(file).pixelColor(l.x + 4, l.y + l.height - 2).name(),
                 styles[23].second.name());  // Sky
        QCOMPARE(styles[23].first, QStringLiteral("Sky"));
    }

    // Print and the patient query show other rows for a while; afterwards
    // the list is back on the record the user was on, not on the oldest:
    // what is typed next lands in that record.
    void listComesBackOnTheUsersRecord_data() {
        QTest::addColumn<QString>("through");
        QTest::newRow("print") << "print";
        QTest::newRow("patient query") << "query";
    }
    void listComesBackOnTheUsersRecord() {
        QFETCH(QString, through);
        QVERIFY(newScreen({1280, 800}));
        Install in;
        QVERIFY(in.ok());
        const QString typed = QStringLiteral("BACK") + through.left(1).toUpper();
        QProcess p;
        Reaper reaper{p, snap()};
        const auto main = startLoggedIn(p, in);
        QVERIFY(main);
        // The sixth record (患者5), its hospital number the current cell.
        m_x->keys(*main, {"ctrl+Home", "Right", "Down", "Down", "Down", "Down", "Down"});
        const Geometry m = m_x->geometry(*main);
        const auto click = [this](int x, int y) {
            m_x->xdo({"mousemove", "--sync", QString::number(x), QString::number(y), "click", "1"});
        };
        const auto closed = [&](const QString& title) {
            return eventually(
                       [&] { return m_x->titles(p.processId()) == QStringList{kMainTitle}; }) &&
                   !m_x->titles(p.processId()).contains(title);
        };
        if (through == u"print") {
            // "打  印", the sixth of ten columns of the command bar; "确  定"
            // left of the middle of the range dialog's bottom row.
            click(m.x + m.width * 11 / 20, m.y + m.height - 40);
            const auto range = m_x->waitFor(p.processId(), QStringLiteral("时间选择"));
            QVERIFY(range);
            const Geometry d = m_x->geometry(*range);
            click(d.x + d.width / 3, d.y + d.height - 26);
            const auto preview = m_x->waitFor(p.processId(), QStringLiteral("打印预览"));
            QVERIFY(preview);
            QVERIFY(m_x->requestClose(*preview));
            QVERIFY(closed(QStringLiteral("打印预览")));
        } else {
            // "查    询", the ninth column: the hospital number box is two
            // tabs on; Enter there searches, the hit closes the dialog.
            click(m.x + m.width * 17 / 20, m.y + m.height - 40);
            const auto query = m_x->waitFor(p.processId(), QStringLiteral("患者查询"));
            QVERIFY(query);
            m_x->keys(*query, {"Tab", "Tab"});
            m_x->type(*query, QStringLiteral("1012"));
            m_x->keys(*query, {"Return"});
            QVERIFY(closed(QStringLiteral("患者查询")));
            // "编    辑" on the same button brings the list back.
            click(m.x + m.width * 17 / 20, m.y + m.height - 40);
        }
        // Within the current row, to its hospital number.
        m_x->keys(*main, {"Home", "Right"});
        m_x->type(*main, typed);
        m_x->keys(*main, {"Down"});  // leaving the row posts it
        db::Connection k(TestServer::settings(QStringLiteral("kvom")));
        k.open();
        const QString sql = QStringLiteral("select hzxm from djmnl where hzzyh = '%1'").arg(typed);
        eventually([&] { return test::firstValue(k, sql) != u"<no row>"; });
        QCOMPARE(test::firstValue(k, sql), QStringLiteral("患者5"));
        QVERIFY(closeAndConfirm(p, *main));
        QVERIFY(ended(p, kHangMs));
    }

    // Enter on a focused push button clicks it in the set-up program.
    // A use.ini others may write: each program says so with the file's name
    // and ends on OK, before any window of its own; nothing is written.
    void unsafeFolderEndsEveryProgram_data() {
        QTest::addColumn<QString>("program");
        QTest::addColumn<QStringList>("args");
        QTest::newRow("mervane") << "mervane" << QStringList{};
        QTest::newRow("update") << "update" << QStringList{"wj_kvom", "mervane", "mervane"};
        QTest::newRow("setup") << "setup" << QStringList{};
    }
    void unsafeFolderEndsEveryProgram() {
        QFETCH(QString, program);
        QFETCH(QStringList, args);
        QVERIFY(newScreen({1280, 800}));
        Install in;
        QVERIFY(in.ok());
        const QString ini = in.path(QStringLiteral("use.ini"));
        QVERIFY(QFile::setPermissions(ini, QFile::permissions(ini) | QFile::WriteGroup));
        QFile f(ini);
        QVERIFY(f.open(QIODevice::ReadOnly));
        const QByteArray before = f.readAll();
        f.close();
        QProcess p;
        Reaper r{p, snap()};
        in.start(p, *m_screen, program, {}, args);
        const auto w = m_x->waitFor(p.processId(), QStringLiteral("严重错误"));
        QVERIFY(w);
        QCOMPARE(m_x->titles(p.processId()), QStringList{QStringLiteral("严重错误")});
        m_x->keys(*w, {"Return"});
        QVERIFY2(ended(p, 10000), qPrintable(m_x->titles(p.processId()).join(u'|')));
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(f.readAll(), before);
    }

    void enterClicksTheFocusedButtonInSetup() {
        QVERIFY(newScreen({1280, 800}));
        Install in;
        QVERIFY(in.ok());
        QFile::remove(in.path(QStringLiteral("use.ini")));
        QProcess p;
        Reaper r{p, snap()};
        in.start(p, *m_screen, QStringLiteral("setup"));
        const auto w = m_x->waitFor(p.processId(), QStringLiteral("客户端设置"));
        QVERIFY(w);
        shot("setup");
        // The address box has the focus; Tab to the port box, Tab to "保  存".
        m_x->keys(*w, {"End", "shift+Home", "BackSpace"});
        m_x->type(*w, QStringLiteral("10.0.0.7"));
        m_x->keys(*w, {"Return"});  // Enter in a box saves nothing
        QTest::qWait(300);
        QVERIFY(!QFile::exists(in.path(QStringLiteral("use.ini"))));
        m_x->keys(*w, {"Tab", "Tab", "Return"});
        QTRY_COMPARE_WITH_TIMEOUT(in.useIni().readString("servers", "ip"),
                                  QStringLiteral("10.0.0.7"), kHangMs);
        QVERIFY(p.state() == QProcess::Running);  // saving leaves the window open
        m_x->keys(*w, {"Tab", "KP_Enter"});       // "关  闭", the keypad's Enter
        QVERIFY2(ended(p, kHangMs), "Enter on 关  闭 did not close the set-up program");
    }

    // Ctrl+A in the address box selects it, so typing replaces it; an
    // address that names no server is refused with a message and nothing
    // is written.
    void setupSelectAllAndAddressCheck() {
        QVERIFY(newScreen({1280, 800}));
        Install in;
        QVERIFY(in.ok());
        QFile::remove(in.path(QStringLiteral("use.ini")));
        QProcess p;
        Reaper r{p, snap()};
        in.start(p, *m_screen, QStringLiteral("setup"));
        const auto w = m_x->waitFor(p.processId(), QStringLiteral("客户端设置"));
        QVERIFY(w);
        m_x->keys(*w, {"ctrl+a"});
        m_x->type(*w, QStringLiteral("192.0.2.9"));
        m_x->keys(*w, {"Tab", "Tab", "Return"});  // "保  存"
        QTRY_COMPARE_WITH_TIMEOUT(in.useIni().readString("servers", "ip"),
                                  QStringLiteral("192.0.2.9"), kHangMs);
        // The port is written after the address: the file is whole once it is there.
        QTRY_COMPARE_WITH_TIMEOUT(in.useIni().readString("servers", "port"), QStringLiteral("3306"),
                                  kHangMs);
        const QByteArray saved = [&] {
            QFile f(in.path(QStringLiteral("use.ini")));
            return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
        }();
        // Back to the address box: two addresses run together.
        m_x->keys(*w, {"shift+Tab", "shift+Tab", "ctrl+a"});
        m_x->type(*w, QStringLiteral("192.0.2.127.0.0.1"));
        m_x->keys(*w, {"Tab", "Tab", "Return"});
        const auto refusal = m_x->waitFor(p.processId(), QStringLiteral("错误"));
        QVERIFY2(refusal, qPrintable(m_x->titles(p.processId()).join(u'|')));
        shot("setup-refused-address");
        m_x->keys(*refusal, {"Return"});
        QFile f(in.path(QStringLiteral("use.ini")));
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(f.readAll(), saved);
        QVERIFY(p.state() == QProcess::Running);
    }

    // Typed with real keys, a host name reaches the address box and is
    // saved; a port with a letter in it is refused as typed, not saved
    // with the letter dropped.
    void setupTakesHostNamesAndRefusesALetteredPort() {
        QVERIFY(newScreen({1280, 800}));
        Install in;
        QVERIFY(in.ok());
        QFile::remove(in.path(QStringLiteral("use.ini")));
        QProcess p;
        Reaper r{p, snap()};
        in.start(p, *m_screen, QStringLiteral("setup"));
        const auto w = m_x->waitFor(p.processId(), QStringLiteral("客户端设置"));
        QVERIFY(w);
        m_x->keys(*w, {"ctrl+a"});
        m_x->type(*w, QStringLiteral("db-1.hospital.lan"));
        m_x->keys(*w, {"Tab", "Tab", "Return"});  // "保  存"
        QTRY_COMPARE_WITH_TIMEOUT(in.useIni().readString("servers", "port"), QStringLiteral("3306"),
                                  kHangMs);
        QCOMPARE(in.useIni().readString("servers", "ip"), QStringLiteral("db-1.hospital.lan"));
        const QByteArray saved = [&] {
            QFile f(in.path(QStringLiteral("use.ini")));
            return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
        }();
        // Back to the port box.
        m_x->keys(*w, {"shift+Tab", "ctrl+a"});
        m_x->type(*w, QStringLiteral("30x50"));
        m_x->keys(*w, {"Tab", "Return"});
        const auto refusal = m_x->waitFor(p.processId(), QStringLiteral("错误"));
        QVERIFY2(refusal, qPrintable(m_x->titles(p.processId()).join(u'|')));
        m_x->keys(*refusal, {"Return"});
        QFile f(in.path(QStringLiteral("use.ini")));
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(f.readAll(), saved);
        QVERIFY(p.state() == QProcess::Running);
    }

    // Enter on the upgrade program's focused "关    闭" during its wait after
    // the download closes it: the download is abandoned (no failure message,
    // no up.exe) and the program to restart is started (here the set-up).
    void enterClicksTheFocusedButtonInUpdate() {
        QVERIFY(newScreen({1280, 800}));
        Install in;
        QVERIFY(in.ok());
        db::Connection c(TestServer::settings(QStringLiteral("mervane")));
        c.open();
        test::exec(c, "delete from sj");
        {
            // Large enough that the window waits on the server before its
            // 500 ms pause, so the key is in time on a busy machine too.
            test::exec(c, "insert into sj (wj_kvom, wj_kvom_sig) values (:v, :v)",
                       {QByteArray(64 << 20, 'x'), QByteArray("not a signature")});
        }
        QProcess p;
        Reaper r{p, snap()};
        in.start(p, *m_screen, QStringLiteral("update"), {},
                 {QStringLiteral("wj_kvom"), QStringLiteral("setup"), QStringLiteral("mervane")});
        const auto w = m_x->waitFor(p.processId(), QStringLiteral("升级程序"), kHangMs, 0);
        QVERIFY(w);
        m_x->keys(*w, {"Return"});
        QVERIFY2(ended(p, kHangMs), qPrintable(m_x->titles(p.processId()).join(u'|')));
        QVERIFY(!QFile::exists(in.path(QStringLiteral("up.exe"))));
        // The restarted program: its window, then it is ended by its id.
        QString restarted;
        QElapsedTimer t;
        t.start();
        while (restarted.isEmpty() && t.elapsed() < kHangMs) {
            const QString ids = m_x->xdo({"search", "--onlyvisible", "--name", "客户端设置"});
            restarted = ids.section(u'\n', 0, 0);
            if (restarted.isEmpty()) QTest::qWait(100);
        }
        QVERIFY2(!restarted.isEmpty(), "closing the upgrade program did not start the program");
        const qint64 pid = m_x->xdo({"getwindowpid", restarted}).trimmed().toLongLong();
        QVERIFY(pid > 0);
        QProcess::execute(QStringLiteral("kill"), {QString::number(pid)});
        test::exec(c, "delete from sj");
    }
};

QTEST_GUILESS_MAIN(TestPrograms)
#include "tst_programs.moc"
