#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <QFile>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <csignal>

#include "records/Journal.h"

using namespace osvika;
using records::Journal;
using records::JournalError;
using records::JournalRecord;

namespace {
const QDateTime kAt = QDateTime::fromString(QStringLiteral("2026-03-04T10:20:30.456"), Qt::ISODate);

// A pragma's answer, read with a connection of its own as a later start would.
QString pragma(const QString& path, const char* sql) {
    sqlite3* db = nullptr;
    sqlite3_open_v2(QFile::encodeName(path).constData(), &db, SQLITE_OPEN_READONLY, nullptr);
    sqlite3_stmt* st = nullptr;
    QString out;
    if (sqlite3_prepare_v2(db, sql, -1, &st, nullptr) == SQLITE_OK &&
        sqlite3_step(st) == SQLITE_ROW)
        out = QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)));
    sqlite3_finalize(st);
    sqlite3_close(db);
    return out;
}

// The permission bits of a file or folder; -1 where there is none.
int modeOf(const QString& path) {
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0) return -1;
    return int(st.st_mode & 07777);
}

QByteArray readAll(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}
}  // namespace

class TestJournal : public QObject {
    Q_OBJECT
    QTemporaryDir m_dir;
    QString file(const char* name) const { return m_dir.filePath(QLatin1String(name)); }

private slots:
    void initTestCase() {
        QVERIFY(m_dir.isValid());
        QStandardPaths::setTestModeEnabled(true);
        // A write past the file-size limit fails with EFBIG instead of ending the test.
        std::signal(SIGXFSZ, SIG_IGN);
    }

    // Each kind of cell value comes back from a journal opened anew as it
    // was typed, type included.
    void valuesSurviveReopen_data() {
        QTest::addColumn<QVariant>("value");
        QTest::newRow("text") << QVariant(QStringLiteral("IgA肾病 \"引号\"\n第二行"));
        QTest::newRow("empty text") << QVariant(QString(""));
        QTest::newRow("null") << QVariant();
        QTest::newRow("integer") << QVariant(qlonglong(9007199254740993LL));
        QTest::newRow("int") << QVariant(-45);
        QTest::newRow("boolean") << QVariant(true);
        QTest::newRow("float") << QVariant(0.1);
        QTest::newRow("date and time") << QVariant(kAt);
        QTest::newRow("date") << QVariant(QDate(2025, 12, 31));
        QTest::newRow("time") << QVariant(QTime(23, 59, 58, 7));
        QTest::newRow("bytes") << QVariant(QByteArray("\xc4\xe3\x00\xff", 4));
    }
    void valuesSurviveReopen() {
        QFETCH(QVariant, value);
        const QString path = file("values.sqlite");
        QFile::remove(path);
        {
            Journal j(path);
            j.write(QStringLiteral("11"), qlonglong(11), true, QStringLiteral("张三"),
                    {{QStringLiteral("jbzd"), value}}, kAt);
        }
        const Journal again(path);
        const std::vector<JournalRecord> records = again.records();
        QCOMPARE(records.size(), size_t(1));
        const JournalRecord& r = records.front();
        QCOMPARE(r.tag, QStringLiteral("11"));
        QCOMPARE(r.key, QVariant(qlonglong(11)));
        QVERIFY(r.inserted);
        QCOMPARE(r.patient, QStringLiteral("张三"));
        QCOMPARE(r.values.size(), size_t(1));
        QCOMPARE(r.values.front().field, QStringLiteral("jbzd"));
        QCOMPARE(r.values.front().at, kAt);
        const QVariant back = r.values.front().value;
        QCOMPARE(back.isNull(), value.isNull());
        if (!value.isNull()) {
            QCOMPARE(back.typeId(), value.typeId());
            QCOMPARE(back, value);
        }
    }

    // The same field again keeps the latest value; records stay in the
    // order they were first typed into; forget takes one record only.
    void laterValuesReplaceAndForgetTakesOne() {
        const QString path = file("order.sqlite");
        Journal j(path);
        j.write("13", 13, true, "王五", {{"hzxm", "王五"}, {"jbzd", "a"}}, kAt);
        j.write("new-1", {}, false, {}, {{"hzzyh", "N1"}}, kAt.addSecs(1));
        j.write("11", 11, true, "张三", {{"hzln", 41}}, kAt.addSecs(2));
        j.write("13", 13, true, "王五六", {{"jbzd", "b"}}, kAt.addSecs(3));
        QCOMPARE(j.recordCount(), 3);
        std::vector<JournalRecord> r = Journal(path).records();
        QCOMPARE(r.size(), size_t(3));
        QCOMPARE(r[0].tag, QStringLiteral("13"));
        QCOMPARE(r[0].patient, QStringLiteral("王五六"));
        QCOMPARE(r[0].values.size(), size_t(2));
        QCOMPARE(r[0].values[1].field, QStringLiteral("jbzd"));
        QCOMPARE(r[0].values[1].value, QVariant(QStringLiteral("b")));
        QCOMPARE(r[1].tag, QStringLiteral("new-1"));
        QVERIFY(!r[1].inserted);
        QVERIFY(r[1].key.isNull());
        QCOMPARE(r[2].tag, QStringLiteral("11"));
        j.forget("13");
        r = Journal(path).records();
        QCOMPARE(r.size(), size_t(2));
        QCOMPARE(r[0].tag, QStringLiteral("new-1"));
        j.clear();
        QCOMPARE(Journal(path).recordCount(), 0);
    }

    // What makes a written entry survive a power cut: WAL kept in the file.
    void fileIsWriteAheadLogged() {
        const QString path = file("wal.sqlite");
        Journal j(path);
        j.write("1", 1, true, {}, {{"hzxm", "x"}}, kAt);
        QCOMPARE(pragma(path, "pragma journal_mode"), QStringLiteral("wal"));
    }

    // Patients' names and diagnoses are the user's only, whatever the umask:
    // a new folder and every file of the journal, the side files SQLite
    // makes included, and an older journal made with looser modes.
    void filesAreTheUsersOnly_data() {
        QTest::addColumn<bool>("existing");
        QTest::newRow("new") << false;
        QTest::newRow("existing, made readable") << true;
    }
    void filesAreTheUsersOnly() {
        QFETCH(bool, existing);
        const mode_t oldMask = ::umask(022);
        auto restore = qScopeGuard([oldMask] { ::umask(oldMask); });
        const QString folder = file(existing ? "modes-old/journal" : "modes-new/journal");
        const QString path = folder + QStringLiteral("/j.sqlite");
        if (existing) {
            {
                Journal j(path);
                j.write("1", 1, true, QStringLiteral("张三"), {{"jbzd", "IgA肾病"}}, kAt);
            }
            // A program that ended without closing the journal leaves its
            // side files behind.
            for (const char* suffix : {"-wal", "-shm"})
                QVERIFY(QFile(path + QLatin1String(suffix)).open(QIODevice::WriteOnly));
            for (const char* suffix : {"", "-wal", "-shm"})
                QVERIFY(::chmod(QFile::encodeName(path + QLatin1String(suffix)).constData(),
                                0644) == 0);
            QVERIFY(::chmod(QFile::encodeName(folder).constData(), 0755) == 0);
            QCOMPARE(modeOf(path), 0644);
        }
        Journal j(path);
        j.write("2", 2, true, QStringLiteral("李四"), {{"jbzd", "微小病变"}}, kAt);
        QCOMPARE(modeOf(folder), 0700);
        for (const char* suffix : {"", "-wal", "-shm"}) {
            const QString f = path + QLatin1String(suffix);
            QVERIFY2(modeOf(f) == 0600,
                     qPrintable(f + QStringLiteral(": ") + QString::number(modeOf(f), 8)));
        }
    }

    // A damaged file is moved aside untouched and a new journal begins.
    void damagedFileMovedAside_data() {
        QTest::addColumn<QByteArray>("content");
        QTest::newRow("not a database") << QByteArray(8192, 'x');
        QByteArray header("SQLite format 3\0", 16);
        header += QByteArray(4096 - 16, '\xff');
        QTest::newRow("damaged header") << header;
    }
    void damagedFileMovedAside() {
        QFETCH(QByteArray, content);
        QTemporaryDir dir;
        const QString path = dir.filePath("j.sqlite");
        {
            QFile f(path);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(content);
        }
        Journal j(path);
        QVERIFY(!j.movedAside().isEmpty());
        QVERIFY(j.movedAside() != path);
        QCOMPARE(readAll(j.movedAside()), content);
        QCOMPARE(j.recordCount(), 0);
        j.write("1", 1, true, {}, {{"hzxm", "x"}}, kAt);
        QCOMPARE(Journal(path).recordCount(), 1);
        QVERIFY(Journal(path).movedAside().isEmpty());
    }

    // A journal that cannot be made says so, with the path, and leaves
    // nothing behind that would pass for one.
    void unopenableIsAnError() {
        const QString blocker = file("blocker");
        {
            QFile f(blocker);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write("not a folder");
        }
        try {
            Journal j(blocker + QStringLiteral("/journal/j.sqlite"));
            QFAIL("a journal under a file was opened");
        } catch (const JournalError& e) {
            QVERIFY2(e.message().contains(QStringLiteral("日志")), qPrintable(e.message()));
        }
        QCOMPARE(readAll(blocker), QByteArray("not a folder"));
    }

    // A full disk (here a file-size limit) fails the write with an error;
    // nothing of the failed write is claimed kept, and what was kept before stays.
    void fullDiskFailsTheWrite() {
        const QString path = file("full.sqlite");
        Journal j(path);
        j.write("1", 1, true, "张三", {{"hzxm", "张三"}}, kAt);
        rlimit old{};
        QCOMPARE(getrlimit(RLIMIT_FSIZE, &old), 0);
        const auto restore = qScopeGuard([&] { setrlimit(RLIMIT_FSIZE, &old); });
        rlimit small = old;
        small.rlim_cur = 64 * 1024;
        QCOMPARE(setrlimit(RLIMIT_FSIZE, &small), 0);
        const QString big(200000, QChar(u'肾'));
        QVERIFY_THROWS_EXCEPTION(JournalError, j.write("2", 2, true, "李四", {{"jbzd", big}}, kAt));
        setrlimit(RLIMIT_FSIZE, &old);
        const std::vector<JournalRecord> r = Journal(path).records();
        QCOMPARE(r.size(), size_t(1));
        QCOMPARE(r.front().tag, QStringLiteral("1"));
    }

    // One journal per server, database, department, item and user, in the
    // user's own data folder; the names never become part of the path.
    void pathPerScope() {
        const records::JournalScope base{"127.0.0.1:3306", "kvom", "肾病内科", "100000", "王建国"};
        const QString p = Journal::pathFor(base);
        QVERIFY(
            p.startsWith(QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation) +
                         QStringLiteral("/")));
        QVERIFY(!p.contains(QStringLiteral("王建国")));
        QCOMPARE(Journal::pathFor(base), p);
        for (int i = 0; i < 5; ++i) {
            records::JournalScope other = base;
            QString* parts[] = {&other.server, &other.database, &other.dept, &other.item,
                                &other.user};
            *parts[i] += QStringLiteral("x");
            QVERIFY2(Journal::pathFor(other) != p, qPrintable(QString::number(i)));
        }
        records::JournalScope shifted = base;
        shifted.dept = "肾病内科100000";
        shifted.item = "";
        QVERIFY(Journal::pathFor(shifted) != p);
    }
};

QTEST_GUILESS_MAIN(TestJournal)
#include "tst_journal.moc"
