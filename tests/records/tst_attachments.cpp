#include <sys/stat.h>

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include "common/Error.h"
#include "common/Gbk.h"
#include "common/UseIni.h"
#include "db/BlobStream.h"
#include "db/DbError.h"
#include "db/MainData.h"
#include "db/Statement.h"
#include "db/Transaction.h"
#include "records/Attachments.h"
#include "records/RecordList.h"
#include "support/TestServer.h"

using namespace osvika;
using records::AttachmentKind;
using records::Attachments;
using test::exec;
using test::firstValue;
using test::TestServer;

Q_DECLARE_METATYPE(osvika::records::AttachmentKind)

namespace {
const QString kDept = QStringLiteral("肾病内科");

// The record list of a logged-in user with the list open, no window.
struct Session {
    db::MainData data;
    records::RecordList records;
    explicit Session(const db::DatabaseNames& names)
        : data(names), records(data, [] { return QDateTime(QDate(2025, 12, 26), QTime(9, 0)); }) {
        data.connectAll(QStringLiteral("127.0.0.1"), TestServer::port(), TestServer::optionFile());
        db::AppState& s = data.state();
        s.userName = QStringLiteral("王建国");
        s.deptCode = kDept;
        s.userRights = QStringLiteral("gly");
    }
    void show(const QString& ini) {
        common::UseIni use(ini);
        QVERIFY(records.openDepartment());
        QVERIFY(records.openItems());
        records.chooseItem(use);
        records.open(records.defaultView(records.now()), true);
    }
    void moveToRecord(qint64 id) {
        db::DataSet& list = records.dataSet();
        for (int r = 0; r < list.recordCount(); ++r) {
            if (list.value(r, list.fieldIndex("id")).toLongLong() == id) {
                list.moveTo(r);
                return;
            }
        }
        QFAIL("record not listed");
    }
};

QByteArray someBytes(qsizetype size, quint32 seed) {
    QByteArray b(size, Qt::Uninitialized);
    QRandomGenerator gen(seed);
    gen.fillRange(reinterpret_cast<quint32*>(b.data()), size / 4);
    for (qsizetype i = size / 4 * 4; i < size; ++i) b[i] = char(i);
    return b;
}

QString writeFile(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size()) return {};
    return path;
}

// Where the copy of this program that saves onto a full disk writes.
QString fullDiskFolder() {
    return qEnvironmentVariable("OSVIKA_FULL_DISK_DIR");
}

QByteArray md5(const QByteArray& b) {
    return QCryptographicHash::hash(b, QCryptographicHash::Md5).toHex();
}
}  // namespace

class TestAttachments : public QObject {
    Q_OBJECT
    std::unique_ptr<test::TestDatabases> m_dbs;
    std::unique_ptr<db::Connection> m_kv;
    QTemporaryDir m_dir;
    QString m_ini;

    std::unique_ptr<Session> session(qint64 record = 1) {
        auto s = std::make_unique<Session>(m_dbs->names());
        s->show(m_ini);
        s->moveToRecord(record);
        return s;
    }
    QString file(const QString& name, const QByteArray& bytes) {
        return writeFile(m_dir.filePath(name), bytes);
    }
    QString value(const QString& sql) { return firstValue(*m_kv, sql); }
    // The titles, kinds and files' hashes of a record's rows, in key order.
    QStringList stored(qint64 record) {
        db::Statement st(*m_kv,
                         "select xrnb, bt, byxm, md5(gzz_2), md5(gzz_1) from grxp where id = :id "
                         "order by iid");
        st.execute({{"id", record}});
        QStringList out;
        while (st.fetch()) {
            QStringList cells;
            for (int c = 0; c < 5; ++c)
                cells << (st.isNull(c) ? QStringLiteral("NULL") : common::fromGbk(st.bytes(c)));
            out << cells.join(u'|');
        }
        return out;
    }

private slots:
    void initTestCase() {
        // The copy of this program that saves onto a full disk has databases of its own.
        m_dbs = std::make_unique<test::TestDatabases>(
            fullDiskFolder().isEmpty() ? QStringLiteral("att") : QStringLiteral("attfull"));
        QVERIFY(m_dbs->ok());
        m_ini = m_dir.filePath(QStringLiteral("use.ini"));
        db::Connection tx(TestServer::settings(m_dbs->names().dolq));
        tx.open();
        exec(tx, "insert into ksm (ksmpy) values (:v)", {kDept});
        m_kv = std::make_unique<db::Connection>(TestServer::settings(m_dbs->names().kvom));
        m_kv->open();
        exec(*m_kv, "insert into ccnb (id, ksmpy, xml) values (100000, :v, '肾脏穿刺')", {kDept});
    }
    void init() {
        exec(*m_kv, "delete from grxp");
        exec(*m_kv, "delete from djmnl");
        exec(*m_kv, "drop trigger if exists grxp_refuse");
        exec(*m_kv, "drop trigger if exists grxp_hold");
        exec(*m_kv, "create table if not exists grxp_slow (v int)");
        exec(*m_kv, "delete from grxp_slow");
        exec(*m_kv,
             "alter table grxp add column if not exists osvika_token char(32), "
             "add unique key if not exists grxp_token (osvika_token)");
        exec(*m_kv,
             "insert into djmnl (id, hzzyh, hzxm, sftj, sssj, ksmpy, ksmid, xs, xs_1) values "
             "(1, 'H1', '钱七', 0, '2025-05-01', :v, '100000', null, null), "
             "(2, 'H2', '赵六', 1, '2025-06-01', :v, '100000', '报告', '图')",
             {kDept, kDept});
    }

    // Files become rows of the record in the order given, each byte for
    // byte, with the kind, the new title and the patient's name; the last
    // one is current, the list in the server's order.
    void addKeepsOrderAndBytes_data() {
        QTest::addColumn<AttachmentKind>("kind");
        QTest::addColumn<QString>("expect");  // kind|title|byxm, then the bytes' column
        QTest::newRow("pictures") << AttachmentKind::Picture << "jpg|未命名图片|钱七|%1|NULL";
        QTest::newRow("reports") << AttachmentKind::Report << "pdf|未命名文件|钱七|NULL|%1";
    }
    void addKeepsOrderAndBytes() {
        QFETCH(AttachmentKind, kind);
        QFETCH(QString, expect);
        auto s = session();
        Attachments att(s->data, kind);
        att.open();
        QCOMPARE(att.count(), 0);
        QVERIFY(!att.hasDocument());
        const QByteArray a = someBytes(3 * 1024 * 1024 + 17, 1);  // several pieces
        const QByteArray b = someBytes(100, 2);
        const QByteArray empty;
        att.add({file("a.bin", a)});
        QCOMPARE(att.count(), 1);
        att.add({file("b.bin", b), file("empty.bin", empty)});
        QCOMPARE(att.count(), 3);
        QCOMPARE(att.dataSet().recNo(), 2);
        QVERIFY(att.hasDocument());  // an empty file is an empty value, not NULL
        QCOMPARE(att.documentSize(), 0);
        QCOMPARE(stored(1), (QStringList{expect.arg(QString::fromLatin1(md5(a))),
                                         expect.arg(QString::fromLatin1(md5(b))),
                                         expect.arg(QString::fromLatin1(md5(empty)))}));
        att.dataSet().moveTo(0);
        QCOMPARE(att.readDocument(), a);
        QCOMPARE(att.documentSize(), a.size());
    }

    // Each window lists its own kind only.
    void kindsNeverMix() {
        exec(*m_kv,
             "insert into grxp (id, xrnb, bt, gzz_2, gzz_1) values "
             "(1, 'jpg', 'p1', 'J', null), (1, 'pdf', 'r1', null, 'P'), (1, 'pdf', 'r2', null, "
             "'Q'), (2, 'jpg', 'other record', 'X', null)");
        auto s = session();
        Attachments pictures(s->data, AttachmentKind::Picture);
        pictures.open();
        QCOMPARE(pictures.count(), 1);
        QCOMPARE(pictures.dataSet().text("bt"), QStringLiteral("p1"));
        QCOMPARE(pictures.readDocument(), QByteArray("J"));
        Attachments reports(s->data, AttachmentKind::Report);
        reports.open();
        QCOMPARE(reports.count(), 2);
        QCOMPARE(reports.readDocument(), QByteArray("P"));
        reports.dataSet().next();
        QCOMPARE(reports.readDocument(), QByteArray("Q"));
    }

    // A row without a file (NULL) shows nothing and saves out as an empty file.
    void nullBlob() {
        exec(*m_kv, "insert into grxp (id, xrnb, bt, gzz_2) values (1, 'jpg', 'leer', null)");
        auto s = session();
        Attachments att(s->data, AttachmentKind::Picture);
        att.open();
        QCOMPARE(att.count(), 1);
        QVERIFY(!att.hasDocument());
        QVERIFY(att.readDocument().isEmpty());
        const QString out = m_dir.filePath("null.jpg");
        writeFile(out, "old content");
        att.saveDocument(out);
        QCOMPARE(QFileInfo(out).size(), 0);
    }

    void storeTitle() {
        exec(*m_kv, "insert into grxp (id, xrnb, bt, gzz_2) values (1, 'jpg', 'alt', 'x')");
        auto s = session();
        Attachments att(s->data, AttachmentKind::Picture);
        att.open();
        att.dataSet().setValue("bt", QStringLiteral("左肾穿刺"));
        att.storeCurrent();
        QCOMPARE(value("select bt from grxp where id = 1"), QStringLiteral("左肾穿刺"));
        // A change left pending when the list closes is dropped.
        att.dataSet().setValue("bt", QStringLiteral("不保存"));
        att.close();
        QCOMPARE(value("select bt from grxp where id = 1"), QStringLiteral("左肾穿刺"));
    }

    // Yes deletes the current row; No keeps it and stores its pending title.
    void removeYesAndNo() {
        exec(*m_kv,
             "insert into grxp (id, xrnb, bt, gzz_2) values (1, 'jpg', 'a', 'x'), (1, 'jpg', 'b', "
             "'y')");
        auto s = session();
        Attachments att(s->data, AttachmentKind::Picture);
        att.open();
        att.dataSet().setValue("bt", QStringLiteral("a2"));
        att.removeCurrent(false);
        QCOMPARE(att.count(), 2);
        QCOMPARE(value("select group_concat(bt order by iid) from grxp where id = 1"),
                 QStringLiteral("a2,b"));
        att.removeCurrent(true);
        QCOMPARE(att.count(), 1);
        QCOMPARE(value("select group_concat(bt order by iid) from grxp where id = 1"),
                 QStringLiteral("b"));
        att.removeCurrent(true);
        QCOMPARE(att.count(), 0);
        QCOMPARE(value("select count(*) from grxp"), QStringLiteral("0"));
        att.removeCurrent(true);  // an empty list: nothing
    }

    // The marker follows the list when the record is not submitted: set,
    // cleared after the last one is deleted, corrected when it was wrong;
    // a submitted record keeps what it had.
    void marker_data() {
        QTest::addColumn<AttachmentKind>("kind");
        QTest::addColumn<QString>("column");
        QTest::addColumn<QString>("mark");
        QTest::newRow("pictures") << AttachmentKind::Picture << "xs_1"
                                  << "图";
        QTest::newRow("reports") << AttachmentKind::Report << "xs"
                                 << "报告";
    }
    void marker() {
        QFETCH(AttachmentKind, kind);
        QFETCH(QString, column);
        QFETCH(QString, mark);
        const QString markerOf1 = QStringLiteral("select %1 from djmnl where id = 1").arg(column);
        auto s = session();
        Attachments att(s->data, kind);
        // Not read (as after a failed open): the marker is left alone.
        exec(*m_kv, QStringLiteral("update djmnl set %1 = :m where id = 1").arg(column), {mark});
        att.writeMarker(false);
        QCOMPARE(value(markerOf1), mark);
        att.open();
        att.add({file("m.bin", "abc")});
        att.writeMarker(false);
        QCOMPARE(value(markerOf1), mark);
        att.removeCurrent(true);
        att.writeMarker(false);
        QCOMPARE(value(markerOf1), QStringLiteral("NULL"));
        // Wrong before: marked, though nothing is stored.
        exec(*m_kv, QStringLiteral("update djmnl set %1 = :m where id = 1").arg(column), {mark});
        s->records.open(s->records.defaultView(s->records.now()), true);
        s->moveToRecord(1);
        att.open();
        att.writeMarker(false);
        QCOMPARE(value(markerOf1), QStringLiteral("NULL"));
        // Submitted: left as it is, also when it does not match.
        s->moveToRecord(2);
        att.open();
        QCOMPARE(att.count(), 0);
        att.writeMarker(true);
        QCOMPARE(value(QStringLiteral("select %1 from djmnl where id = 2").arg(column)), mark);
    }

    // A record added a moment ago gets the file under the id the server gave it.
    void newRecordGetsItsId() {
        auto s = session();
        s->records.add();
        const qint64 id = s->records.dataSet().intValue("id");
        QVERIFY(id > 2);
        Attachments att(s->data, AttachmentKind::Picture);
        att.open();
        QCOMPARE(att.recordId().toLongLong(), id);
        att.add({file("n.bin", "new")});
        QCOMPARE(value(QStringLiteral("select count(*) from grxp where id = %1").arg(id)),
                 QStringLiteral("1"));
        att.writeMarker(false);
        QCOMPARE(value(QStringLiteral("select xs_1 from djmnl where id = %1").arg(id)),
                 QStringLiteral("图"));
    }

    // A file larger than the server takes is refused before any row is
    // written, the others of the same choice included; the message names
    // the limit.
    void oversizedRefusedBeforeAnyRow() {
        auto s = session();
        Attachments att(s->data, AttachmentKind::Report);
        att.open();
        const qint64 limit = att.largestFile();
        QCOMPARE(limit,
                 db::BlobStream::maxAllowedPacket(s->data.djml()) - db::BlobStream::kPacketReserve);
        const QString small = file("small.pdf", "%PDF-1.4");
        // Sparse: its size counts, not its disk space.
        const QString big = m_dir.filePath("big.pdf");
        {
            QFile f(big);
            QVERIFY(f.open(QIODevice::WriteOnly));
            QVERIFY(f.resize(limit + 1));
        }
        try {
            att.add({small, big});
            QFAIL("no error");
        } catch (const common::Error& e) {
            QVERIFY2(e.message().contains(QString::number(limit)), qPrintable(e.message()));
            QVERIFY(e.message().contains(QStringLiteral("big.pdf")));
        }
        QCOMPARE(value("select count(*) from grxp"), QStringLiteral("0"));
        QCOMPARE(att.count(), 0);
    }

    // A file that cannot be read, or a row the server refuses, is not
    // stored and the reason is thrown; what was added before it stays and
    // shows.
    void failedAddStoresNothingOfThatFile_data() {
        QTest::addColumn<bool>("serverRefuses");
        QTest::newRow("missing file") << false;
        QTest::newRow("server refuses") << true;
    }
    void failedAddStoresNothingOfThatFile() {
        QFETCH(bool, serverRefuses);
        auto s = session();
        Attachments att(s->data, AttachmentKind::Picture);
        att.open();
        att.add({file("first.jpg", "1")});
        QString second = m_dir.filePath("missing.jpg");
        if (serverRefuses) {
            second = file("second.jpg", "2");
            exec(*m_kv,
                 "create trigger grxp_refuse before insert on grxp for each row "
                 "signal sqlstate '45000' set message_text = 'refused by trigger'");
        }
        QString message;
        try {
            att.add({file("third.jpg", "3"), second, file("fourth.jpg", "4")});
        } catch (const common::Error& e) {
            message = e.message();
        }
        QVERIFY(message.contains(serverRefuses ? QStringLiteral("refused by trigger")
                                               : QStringLiteral("missing.jpg")));
        const QString expected = serverRefuses ? QStringLiteral("1") : QStringLiteral("1,3");
        QCOMPARE(value("select group_concat(gzz_2 order by iid) from grxp"), expected);
        QCOMPARE(att.count(), serverRefuses ? 1 : 2);
        QCOMPARE(att.readDocument(), serverRefuses ? QByteArray("1") : QByteArray("3"));
    }

    // Saving out writes the stored bytes under the chosen name; a name that
    // cannot be written leaves nothing behind; an existing file is replaced.
    void saveOut() {
        const QByteArray bytes = someBytes(2 * 1024 * 1024 + 5, 9);
        auto s = session();
        Attachments att(s->data, AttachmentKind::Report);
        att.open();
        att.add({file("in.pdf", bytes)});
        QCOMPARE(att.proposedFileName(), QStringLiteral("钱七未命名文件.pdf"));
        const QString out = m_dir.filePath(att.proposedFileName());
        writeFile(out, "older and other");
        att.saveDocument(out);
        QFile f(out);
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(f.readAll(), bytes);
        const QString nowhere = m_dir.filePath("no/such/dir/x.pdf");
        QVERIFY_THROWS_EXCEPTION(common::Error, att.saveDocument(nowhere));
        QVERIFY(!QFileInfo::exists(nowhere));
        QCOMPARE(QDir(m_dir.path()).entryList({"*.pdf.*"}, QDir::Files), QStringList());
    }

    // Saving out onto a full disk says so ("磁盘已满") and leaves no file.
    // This program runs again for it in a mount namespace of its own, over
    // a 64 KiB tmpfs, with the folder in OSVIKA_FULL_DISK_DIR.
    void saveOutOnFullDisk() {
        const QString full = fullDiskFolder();
        if (full.isEmpty()) {
            const QTemporaryDir dir;
            const QString mount = QStringLiteral("mount -t tmpfs -o size=64k tmpfs \"$1\"");
            const auto inNamespace = [&](const QString& then) {
                QProcess p;
                p.setProcessChannelMode(QProcess::ForwardedChannels);
                p.start(
                    QStringLiteral("unshare"),
                    {QStringLiteral("--map-root-user"), QStringLiteral("--mount"),
                     QStringLiteral("sh"), QStringLiteral("-c"), mount + then, QStringLiteral("sh"),
                     dir.path(), QCoreApplication::applicationFilePath()});
                return p.waitForFinished(300000) && p.exitStatus() == QProcess::NormalExit
                           ? p.exitCode()
                           : -1;
            };
            if (inNamespace({}) != 0) QSKIP("no private tmpfs here (unshare and mount)");
            QCOMPARE(inNamespace(QStringLiteral(
                         " && OSVIKA_FULL_DISK_DIR=\"$1\" exec \"$2\" saveOutOnFullDisk")),
                     0);
            return;
        }
        const QByteArray bytes = someBytes(256 * 1024, 3);
        auto s = session();
        Attachments att(s->data, AttachmentKind::Report);
        att.open();
        att.add({file("big.pdf", bytes)});
        QString error;
        try {
            att.saveDocument(full + QStringLiteral("/out.pdf"));
        } catch (const common::Error& e) {
            error = e.message();
        }
        QVERIFY2(error.endsWith(QStringLiteral("磁盘已满")), qPrintable(error));
        QCOMPARE(QDir(full).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot),
                 QStringList());
    }

    // Tens of megabytes go up and come back in pieces, byte for byte, with
    // progress after each piece up to the whole.
    void largeFileInPieces() {
        const qsizetype size = 60 * 1024 * 1024;
        const QByteArray bytes = someBytes(size, 60);
        const QString in = file("large.jpg", bytes);
        auto s = session();
        Attachments att(s->data, AttachmentKind::Picture);
        att.open();
        QList<qint64> up;
        att.add({in}, [&](qint64 done, qint64 total) {
            QCOMPARE(total, qint64(size));
            up << done;
        });
        QCOMPARE(up.size(), size / db::BlobStream::kPiece);
        QCOMPARE(up.last(), qint64(size));
        QCOMPARE(value("select length(gzz_2) from grxp"), QString::number(size));
        QCOMPARE(value("select md5(gzz_2) from grxp"), QString::fromLatin1(md5(bytes)));
        QList<qint64> down;
        const QString out = m_dir.filePath("large-out.jpg");
        att.saveDocument(out, [&](qint64 done, qint64) { down << done; });
        QCOMPARE(down.size(), up.size());
        QFile f(out);
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(md5(f.readAll()), md5(bytes));
        QCOMPARE(att.readDocument(), bytes);
    }

    // A large value comes down as the server sends it: the first piece is
    // reported while the server is still sending the rest (its session still
    // runs the statement), not after the whole value has been received.
    void readReportsPiecesAsTheyArrive() {
        const qsizetype size = 48 * 1024 * 1024 + 3;
        const QByteArray bytes = someBytes(size, 48);
        auto s = session();
        Attachments att(s->data, AttachmentKind::Report);
        att.open();
        att.add({file("big.pdf", bytes)});
        QList<qint64> steps;
        QString commandAtFirst;
        const QByteArray back = att.readDocument([&](qint64 done, qint64 total) {
            QCOMPARE(total, qint64(size));
            if (steps.isEmpty())
                commandAtFirst = firstValue(
                    *m_kv, QStringLiteral("select command from information_schema.processlist "
                                          "where id = %1")
                               .arg(s->data.djml().threadId()));
            steps << done;
        });
        QCOMPARE(commandAtFirst, QStringLiteral("Execute"));
        QCOMPARE(steps.first(), db::BlobStream::kPiece);
        QCOMPARE(steps.size(), size / db::BlobStream::kPiece + 1);
        QCOMPARE(steps.last(), qint64(size));
        QCOMPARE(md5(back), md5(bytes));
        // The connection goes on as before.
        QCOMPARE(att.count(), 1);
        att.open();
        QCOMPARE(att.documentSize(), size);
    }

    // A read or a save-out stopped midway: nothing is shown or left under
    // the chosen name, and the next read comes whole (the connection given
    // up for it is opened anew).
    void stoppedReadLeavesNothing_data() {
        QTest::addColumn<bool>("saveOut");
        QTest::newRow("shown") << false;
        QTest::newRow("saved out") << true;
    }
    void stoppedReadLeavesNothing() {
        QFETCH(bool, saveOut);
        const QByteArray bytes = someBytes(8 * 1024 * 1024, 8);
        auto s = session();
        Attachments att(s->data, AttachmentKind::Report);
        att.open();
        att.add({file("stop.pdf", bytes)});
        const QString out = m_dir.filePath("stopped.pdf");
        QFile::remove(out);
        qint64 reached = 0;
        const auto progress = [&](qint64 done, qint64) { reached = done; };
        const auto stopAfterTwo = [&] { return reached >= 2 * db::BlobStream::kPiece; };
        try {
            if (saveOut)
                att.saveDocument(out, progress, stopAfterTwo);
            else
                att.readDocument(progress, stopAfterTwo);
            QFAIL("not stopped");
        } catch (const db::TransferCancelled& e) {
            QVERIFY(e.outcomeKnown());
        }
        QCOMPARE(reached, 2 * db::BlobStream::kPiece);
        QVERIFY(!QFileInfo::exists(out));
        QCOMPARE(QDir(m_dir.path()).entryList({"stopped.pdf*"}, QDir::Files), QStringList());
        QCOMPARE(md5(att.readDocument()), md5(bytes));
    }

    // A device or a pipe chosen as the file would give bytes for ever or
    // block: only regular files are taken, and none of the choice is stored.
    void onlyRegularFilesAreTaken_data() {
        QTest::addColumn<QString>("kind");
        QTest::newRow("pipe") << "fifo";
        QTest::newRow("device") << "/dev/zero";
        QTest::newRow("link to a device") << "link";
        QTest::newRow("folder") << "folder";
    }
    void onlyRegularFilesAreTaken() {
        QFETCH(QString, kind);
        QString path = kind;
        if (kind == u"fifo") {
            path = m_dir.filePath("pipe.jpg");
            QFile::remove(path);
            QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
        } else if (kind == u"link") {
            path = m_dir.filePath("zero.jpg");
            QFile::remove(path);
            QVERIFY(QFile::link("/dev/zero", path));
        } else if (kind == u"folder") {
            path = m_dir.filePath("folder.jpg");
            QVERIFY(QDir().mkpath(path));
        }
        auto s = session();
        Attachments att(s->data, AttachmentKind::Picture);
        att.open();
        try {
            att.add({file("before.jpg", "ok"), path});
            QFAIL("no error");
        } catch (const common::Error& e) {
            QVERIFY2(e.message().contains(QStringLiteral("不是普通文件")), qPrintable(e.message()));
            QVERIFY2(e.message().contains(QFileInfo(path).fileName()), qPrintable(e.message()));
        }
        QCOMPARE(value("select count(*) from grxp"), QStringLiteral("0"));
        QCOMPARE(att.count(), 0);
    }

    // The server holds the upload (a lock it waits for: the table's, taken
    // by another client, or one in a trigger of the insert): a stop ends the
    // statement on the server (the insert killed from another connection),
    // nothing is stored, and the connection serves the next file.
    void stopEndsAnUploadTheServerHolds_data() {
        QTest::addColumn<bool>("tableLock");
        QTest::newRow("table locked by another client") << true;
        QTest::newRow("insert waiting for a lock") << false;
    }
    void stopEndsAnUploadTheServerHolds() {
        QFETCH(bool, tableLock);
        db::Connection holder(TestServer::settings(m_dbs->names().kvom));
        holder.open();
        if (!tableLock) {
            exec(*m_kv,
                 "create trigger grxp_hold before insert on grxp for each row begin if "
                 "get_lock('osvika_hold_attachments', 600) then do "
                 "release_lock('osvika_hold_attachments'); end if; end");
            QCOMPARE(firstValue(holder, "select get_lock('osvika_hold_attachments', 0)"),
                     QStringLiteral("1"));
        }
        auto s = session();
        Attachments att(s->data, AttachmentKind::Picture);
        att.open();
        if (tableLock) exec(holder, "lock tables grxp write");
        // Whatever fails, the lock goes (a held one would stay with the pooled handle).
        auto unlock = qScopeGuard([&] {
            if (tableLock) exec(holder, "unlock tables");
            firstValue(holder, "select release_lock('osvika_hold_attachments')");
        });
        const auto waitingForTheLock = [&] {
            return firstValue(*m_kv,
                              QStringLiteral("select count(*) from information_schema.processlist "
                                             "where id = %1 and state like '%lock%'")
                                  .arg(s->data.djml().threadId())) == u"1";
        };
        bool stoppedWhileWaiting = false;
        try {
            att.add({file("held.jpg", someBytes(3 * 1024 * 1024, 5))}, {}, [&] {
                stoppedWhileWaiting = waitingForTheLock();
                return stoppedWhileWaiting;
            });
            QFAIL("not stopped");
        } catch (const db::TransferCancelled& e) {
            QVERIFY(e.outcomeKnown());
            QVERIFY2(e.message().contains(QStringLiteral("没有保存")), qPrintable(e.message()));
        }
        QVERIFY(stoppedWhileWaiting);
        // Ended on the server while the lock is still held, so it cannot
        // come in later.
        QCOMPARE(firstValue(*m_kv,
                            "select count(*) from information_schema.processlist "
                            "where info like 'insert into grxp%' and db = database()"),
                 QStringLiteral("0"));
        unlock.dismiss();
        if (tableLock)
            exec(holder, "unlock tables");
        else
            QCOMPARE(firstValue(holder, "select release_lock('osvika_hold_attachments')"),
                     QStringLiteral("1"));
        QCOMPARE(value("select count(*) from grxp"), QStringLiteral("0"));
        QCOMPARE(att.count(), 0);
        att.add({file("next.jpg", "next")});
        QCOMPARE(value("select group_concat(gzz_2) from grxp"), QStringLiteral("next"));
        QCOMPARE(att.count(), 1);
    }

    // The reply to an insert is lost (a read timeout shorter than the lock
    // wait the server holds it in): adding the file again stores it once,
    // whether the lost insert arrived or not; another file, or the same file
    // added to another record, is stored. A database without the token
    // column keeps the older check.
    void lostInsertReplyAddedAgainStoredOnce_data() {
        QTest::addColumn<bool>("arrivedFirst");  // the lost insert commits before adding again
        QTest::addColumn<bool>("sameFile");
        QTest::addColumn<bool>("otherRecord");
        QTest::addColumn<bool>("tokened");  // grxp has the token column
        QTest::newRow("added again while it waits") << false << true << false << true;
        QTest::newRow("added again after it arrived") << true << true << false << true;
        QTest::newRow("another file after it arrived") << true << false << false << true;
        QTest::newRow("to another record after it arrived") << true << true << true << true;
        QTest::newRow("no token, added again while it waits") << false << true << false << false;
        QTest::newRow("no token, added again after it arrived") << true << true << false << false;
        QTest::newRow("no token, another file after it arrived") << true << false << false << false;
    }
    void lostInsertReplyAddedAgainStoredOnce() {
        QFETCH(bool, arrivedFirst);
        QFETCH(bool, sameFile);
        QFETCH(bool, otherRecord);
        QFETCH(bool, tokened);
        if (!tokened) exec(*m_kv, "alter table grxp drop key grxp_token, drop osvika_token");
        exec(*m_kv,
             "create trigger grxp_hold before insert on grxp for each row "
             "begin if (select count(*) from grxp_slow) > 0 and "
             "get_lock('osvika_hold_attachments', 600) "
             "then do release_lock('osvika_hold_attachments'); end if; end");
        exec(*m_kv, "insert into grxp_slow values (1)");
        db::Connection holder(TestServer::settings(m_dbs->names().kvom));
        holder.open();
        QCOMPARE(firstValue(holder, "select get_lock('osvika_hold_attachments', 0)"),
                 QStringLiteral("1"));
        auto s = session();
        db::ConnectionSettings short_ = s->data.djml().settings();
        short_.longReadTimeoutSec = 1;
        s->data.djml().setSettings(short_);
        s->data.djml().open();
        Attachments att(s->data, AttachmentKind::Picture);
        att.open();
        const QByteArray bytes = someBytes(2 * 1024 * 1024 + 1, 77);
        const QString path = file("lost.jpg", bytes);
        try {
            att.add({path});
            QFAIL("the insert's reply was not lost");
        } catch (const db::DbError& e) {
            QVERIFY2(e.isConnectionLost(), qPrintable(e.message()));
        }
        exec(*m_kv, "delete from grxp_slow");  // the next insert does not wait
        const QString running = QStringLiteral(
            "select count(*) from information_schema.processlist where info like 'insert into "
            "grxp%' and db = database()");
        if (arrivedFirst) {
            QCOMPARE(firstValue(holder, "select release_lock('osvika_hold_attachments')"),
                     QStringLiteral("1"));
            QTRY_COMPARE_WITH_TIMEOUT(value("select count(*) from grxp"), QStringLiteral("1"),
                                      10000);
        }
        const QByteArray other = someBytes(1000, 78);
        if (otherRecord) {
            s->moveToRecord(2);
            att.open();
        }
        att.add({sameFile ? path : file("other.jpg", other)});
        if (!arrivedFirst) firstValue(holder, "select release_lock('osvika_hold_attachments')");
        // Whatever still runs of the lost insert has ended before counting.
        QTRY_COMPARE_WITH_TIMEOUT(firstValue(*m_kv, running), QStringLiteral("0"), 10000);
        QStringList expected{QStringLiteral("jpg|未命名图片|钱七|%1|NULL").arg(md5(bytes))};
        if (!sameFile) expected << QStringLiteral("jpg|未命名图片|钱七|%1|NULL").arg(md5(other));
        QCOMPARE(stored(1), expected);
        if (otherRecord) {
            QCOMPARE(stored(2),
                     QStringList{QStringLiteral("jpg|未命名图片|赵六|%1|NULL").arg(md5(bytes))});
            expected = stored(2);
        }
        QCOMPARE(att.count(), expected.size());
        QCOMPARE(att.readDocument(), sameFile ? bytes : other);  // the one added is current
        QVERIFY(!s->data.lostAttachment());
    }

    // The lost insert's session has no named lock to tell it still lives (as
    // for a client moved to another cluster node) and goes on after the file
    // was added again, waiting on a row lock meanwhile: stored once, the
    // late one failing on the row's token.
    void lostInsertGoingOnLaterStoredOnce() {
        exec(*m_kv,
             "create trigger grxp_hold before insert on grxp for each row "
             "begin if @osvika_slow then do release_all_locks(); "
             "select count(*) into @osvika_held from grxp_slow for update; end if; end");
        exec(*m_kv, "insert into grxp_slow values (1)");
        db::Connection holder(TestServer::settings(m_dbs->names().kvom));
        holder.open();
        auto hold = std::make_unique<db::Transaction>(holder);
        firstValue(holder, "select count(*) from grxp_slow for update");
        auto s = session();
        db::ConnectionSettings short_ = s->data.djml().settings();
        short_.longReadTimeoutSec = 1;
        short_.lockWaitTimeoutSec = 120;
        s->data.djml().setSettings(short_);
        s->data.djml().open();
        exec(s->data.djml(), "set @osvika_slow = 1");  // this session only
        Attachments att(s->data, AttachmentKind::Picture);
        att.open();
        const QByteArray bytes = someBytes(1024 * 1024 + 3, 79);
        const QString path = file("late.jpg", bytes);
        try {
            att.add({path});
            QFAIL("the insert's reply was not lost");
        } catch (const db::DbError& e) {
            QVERIFY2(e.isConnectionLost(), qPrintable(e.message()));
        }
        // Inside the trigger the session shows the trigger's statement.
        const QString running = QStringLiteral(
            "select count(*) from information_schema.processlist where (info like 'insert into "
            "grxp%' or info like 'select count(*) into @osvika_held%') and db = database() and "
            "id <> connection_id()");
        QCOMPARE(value(running), QStringLiteral("1"));  // still waiting on the row lock
        att.add({path});
        hold.reset();  // the lost insert goes on now
        QTRY_COMPARE_WITH_TIMEOUT(value(running), QStringLiteral("0"), 30000);
        QCOMPARE(stored(1),
                 QStringList{QStringLiteral("jpg|未命名图片|钱七|%1|NULL").arg(md5(bytes))});
        QCOMPARE(att.count(), 1);
        QCOMPARE(att.readDocument(), bytes);
        QVERIFY(!s->data.lostAttachment());
    }
};

QTEST_GUILESS_MAIN(TestAttachments)
#include "tst_attachments.moc"
