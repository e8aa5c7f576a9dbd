#include <QAbstractScrollArea>
#include <QCloseEvent>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QDataStream>
#include <QFile>
#include <QFileDialog>
#include <QIcon>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QMimeData>
#include <QPointer>
#include <QProgressDialog>
#include <QPushButton>
#include <QScopeGuard>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QTreeView>
#include <QUrl>

#include "../widgets/tst_jpegview_support.h"
#include "ClientFixture.h"
#include "client/RecordListColumns.h"
#include "client/pdfgl.h"
#include "client/tsserv.h"
#include "client/xpgl.h"
#include "common/Platform.h"
#include "db/BlobStream.h"
#include "db/Statement.h"
#include "support/HostileFiles.h"
#include "support/RecordingPresenter.h"
#include "support/TestServer.h"
#include "widgets/JpegView.h"
#include "widgets/PdfPane.h"
#include "widgets/PrintPreview.h"
#include "widgets/grid/DataGrid.h"
#include "widgets/render/RenderProcess.h"
#include "widgets/render/RenderProtocol.h"

using namespace osvika;
using client::TpdfglForm;
using client::TxpglForm;
using records::AttachmentKind;
using test::exec;
using test::firstValue;
using test::kDept;
using test::RecordingPresenter;
using test::TestServer;

// Lets the enum travel through test data columns and QFETCH. It stands outside the namespaces
// because the macro specializes a Qt template.
Q_DECLARE_METATYPE(osvika::records::AttachmentKind)

namespace {

// A PDF of `pages` pages ("Page n" on each) with an outline of two entries
// (to the first and the last page). Written out by hand: QPdfWriter cannot
// write an outline.
QByteArray pdfWithOutline(int pages) {
    QList<QByteArray> objects;  // object n is objects[n - 1]
    // Objects 1 to 6 are fixed: catalog, page tree, outline, its two entries and the font. Page p
    // then takes object 7 + 2p and its content the one after, so three pages are 7, 9 and 11 with
    // contents 8, 10 and 12.
    const int firstPage = 7;
    QByteArray kids;
    for (int p = 0; p < pages; ++p) kids += QByteArray::number(firstPage + 2 * p) + " 0 R ";
    // For three pages this is 7 + 2 * 2 = 11. With one page both outline entries lead to object 7;
    // at least one page is needed, since the entries name it.
    const QByteArray last = QByteArray::number(firstPage + 2 * (pages - 1));
    objects << "<< /Type /Catalog /Pages 2 0 R /Outlines 3 0 R /PageMode /UseOutlines >>";
    objects << "<< /Type /Pages /Kids [" + kids + "] /Count " + QByteArray::number(pages) + " >>";
    objects << "<< /Type /Outlines /First 4 0 R /Last 5 0 R /Count 2 >>";
    // The destination is the top of the page, 842 being the height in the MediaBox; the final 0
    // leaves the zoom as it is.
    objects << "<< /Title (Befund) /Parent 3 0 R /Next 5 0 R /Dest [7 0 R /XYZ 0 842 0] >>";
    objects << "<< /Title (Anhang) /Parent 3 0 R /Prev 4 0 R /Dest [" + last +
                   " 0 R /XYZ 0 842 0] >>";
    objects << "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>";
    // Page and content must be appended in this order, since their numbers follow from their
    // position in the list.
    for (int p = 0; p < pages; ++p) {
        const QByteArray text =
            "BT /F1 48 Tf 100 700 Td (Page " + QByteArray::number(p + 1) + ") Tj ET";
        objects << "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Resources << /Font << "
                   "/F1 6 0 R >> >> /Contents " +
                       QByteArray::number(firstPage + 2 * p + 1) + " 0 R >>";
        // The length counts only the text itself, not the line breaks that separate it from the
        // stream keywords.
        objects << "<< /Length " + QByteArray::number(text.size()) + " >>\nstream\n" + text +
                       "\nendstream";
    }
    QByteArray pdf = "%PDF-1.4\n";
    QList<qsizetype> offsets;
    for (int i = 0; i < objects.size(); ++i) {
        // Taken before the object is appended, so it is the position of the object's first byte,
        // which the cross-reference table has to name.
        offsets << pdf.size();
        pdf += QByteArray::number(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
    }
    const qsizetype xref = pdf.size();
    // One entry more than there are objects, because entry 0 is the head of the free list: 12
    // objects for three pages give 13.
    pdf += "xref\n0 " + QByteArray::number(objects.size() + 1) + "\n0000000000 65535 f \n";
    // A table entry has to be exactly 20 bytes long: ten digits, then ten more characters
    // including the blank before the line break. Dropping that blank would shift the entries after
    // it.
    for (const qsizetype o : offsets)
        pdf += QByteArray::number(o).rightJustified(10, '0') + " 00000 n \n";
    pdf += "trailer\n<< /Size " + QByteArray::number(objects.size() + 1) +
           " /Root 1 0 R >>\nstartxref\n" + QByteArray::number(xref) + "\n%%EOF\n";
    return pdf;
}

// Runs `step` on the file dialog named `name` once it is the active modal window.
void onDialog(QObject* context, const QString& name, std::function<void(QFileDialog&)> step) {
    // Belongs to the context, so a poll for a dialog that does not appear ends with the window it
    // was set up for.
    auto* timer = new QTimer(context);
    QObject::connect(timer, &QTimer::timeout, context, [timer, name, step = std::move(step)] {
        // Another modal window, or a file dialog with a different name, is passed over and the
        // polling goes on.
        auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        if (!dialog || dialog->objectName() != name) return;
        // The steps wait with QTRY_COMPARE, which handles events; a timer still running would
        // start the step again in the middle of itself.
        timer->stop();
        timer->deleteLater();
        step(*dialog);
    });
    timer->start(10);
}

// Reads the titles by row number, so the current row, which several tests check afterwards, is not
// moved.
QStringList rows(const db::DataSet& zp) {
    QStringList out;
    for (int r = 0; r < zp.recordCount(); ++r) out << zp.value(r, zp.fieldIndex("bt")).toString();
    return out;
}

}  // namespace

class TestXpgl : public QObject {
    Q_OBJECT
    std::unique_ptr<test::TestDatabases> m_dbs;
    // Seeds rows and reads results apart from the forms' data sets, so that it sees what was
    // stored and not what is pending.
    std::unique_ptr<db::Connection> m_kv;
    // Shared by the forms a test builds: created in init and dropped in cleanup, after the test's
    // local window is gone.
    std::unique_ptr<client::ClientContext> m_context;
    // Serves as the program directory, as the source of the files to add and as the target for
    // saving out. It lives for the whole run, so files written by one test are still there in the
    // next.
    QTemporaryDir m_dir;
    QByteArray m_photo;  // 1200 x 800 stored, EXIF orientation 6: shown 800 x 1200
    QByteArray m_pdf;

    QString file(const QString& name, const QByteArray& bytes) {
        QFile f(m_dir.filePath(name));
        if (!f.open(QIODevice::WriteOnly)) return {};
        f.write(bytes);
        return f.fileName();
    }
    QString value(const QString& sql) { return firstValue(*m_kv, sql); }
    void moveToRecord(qint64 id) {
        db::DataSet& list = m_context->data().ctsb();
        for (int r = 0; r < list.recordCount(); ++r) {
            if (list.value(r, list.fieldIndex("id")).toLongLong() == id) list.moveTo(r);
        }
        QCOMPARE(list.intValue("id"), id);
    }
    // The window as the record list opens it for record `id`, shown.
    std::unique_ptr<TxpglForm> window(AttachmentKind kind, qint64 id) {
        moveToRecord(id);
        const bool readOnly = m_context->records().isSubmitted();
        std::unique_ptr<TxpglForm> w;
        if (kind == AttachmentKind::Picture)
            w = std::make_unique<TxpglForm>(*m_context, readOnly, nullptr);
        else
            w = std::make_unique<TpdfglForm>(*m_context, readOnly, nullptr);
        w->show();
        if (!QTest::qWaitForWindowExposed(w.get())) return nullptr;
        return w;
    }
    void insertAttachment(qint64 id, const char* kind, const QString& title,
                          const QByteArray& bytes) {
        const QString column = QString::fromLatin1(kind) == "jpg" ? "gzz_2" : "gzz_1";
        exec(*m_kv,
             QStringLiteral("insert into grxp (id, xrnb, bt, %1) values (:i, :k, :t, :b)")
                 .arg(column),
             {id, QString::fromLatin1(kind), title, bytes});
    }

private slots:
    void initTestCase() {
        QApplication::setApplicationName("Osvika");
        widgets::RenderProcess::setProgramForTesting(QStringLiteral(OSVIKA_RENDER_PROGRAM));
        m_dbs = std::make_unique<test::TestDatabases>(QStringLiteral("xp"));
        QVERIFY(m_dbs->ok());
        common::setProgramDirForTesting(m_dir.path());
        db::Connection tx(TestServer::settings(m_dbs->names().dolq));
        tx.open();
        exec(tx, "insert into ksm (ksmpy) values (:v)", {kDept});
        m_kv = std::make_unique<db::Connection>(TestServer::settings(m_dbs->names().kvom));
        m_kv->open();
        exec(*m_kv, "insert into ccnb (id, ksmpy, xml) values (100000, :v, '肾脏穿刺')", {kDept});
        m_photo = test::writeJpeg(test::quarters(1200, 800), 6);
        m_pdf = pdfWithOutline(3);
    }
    void init() {
        exec(*m_kv, "delete from grxp");
        exec(*m_kv, "delete from djmnl");
        exec(*m_kv,
             "insert into djmnl (id, hzzyh, hzxm, sftj, sssj, ksmpy, ksmid, xs, xs_1) values "
             "(1, 'H1', '钱七', 0, '2025-05-01', :v, '100000', null, null), "
             "(2, 'H2', '赵六', 1, '2025-06-01', :v, '100000', null, '图')",
             {kDept, kDept});
        m_context = test::loggedInContext(m_dbs->names(), kDept, QString(),
                                          QDateTime(QDate(2025, 12, 26), QTime(9, 0)));
        test::openShownData(*m_context);
    }
    void cleanup() { m_context.reset(); }

    // An empty record: caption, footer 0, no view, the two messages; then a
    // picture from the open dialog (with the window's filters) shows turned
    // as its EXIF tag says.
    void emptyThenAddFromDialog() {
        RecordingPresenter rec;
        auto w = window(AttachmentKind::Picture, 1);
        QVERIFY(w);
        QCOMPARE(w->windowTitle(), QStringLiteral("钱七的图片管理"));
        QCOMPARE(w->grid()->footerText(0), QStringLiteral("0"));
        QVERIFY(!w->pictureView()->isVisible());
        QVERIFY(w->findChild<QWidget*>("GridPanel2")->isEnabled());
        w->Button4Click();
        w->N3Click();
        QCOMPARE(rec.shown().size(), 2);
        QCOMPARE(rec.shown()[0].text, QStringLiteral("没有记录\n\n不能删除!"));
        QCOMPARE(rec.shown()[0].title, QStringLiteral("小错误"));
        QCOMPARE(rec.shown()[1].text, QStringLiteral("没有记录\n\n不能导出图片!"));

        const QString photo = file("photo.jpg", m_photo);
        QStringList filters;
        onDialog(w.get(), "OpenPictureDialog1", [&](QFileDialog& d) {
            filters = d.nameFilters();
            d.setDirectory(m_dir.path());
            // Typed into the name box as the user would (selectFile leaves a
            // focused box alone).
            d.findChild<QLineEdit*>("fileNameEdit")->setText(QFileInfo(photo).fileName());
            QTRY_COMPARE(d.selectedFiles(), QStringList{photo});
            static_cast<QDialog&>(d).done(QDialog::Accepted);  // as OK does
        });
        QTest::mouseClick(w->findChild<QPushButton*>("Button10"), Qt::LeftButton);
        QCOMPARE(filters, (QStringList{"JPEG Image File (*.jpg)", "JPEG Image File (*.jpeg)"}));
        QCOMPARE(rows(w->attachments().dataSet()), QStringList{"未命名图片"});
        QCOMPARE(w->grid()->footerText(0), QStringLiteral("1"));
        QVERIFY(w->pictureView()->isVisible());
        QTRY_COMPARE(w->pictureView()->pictureSize(), QSize(800, 1200));
        QCOMPARE(rec.shown().size(), 2);
        QCOMPARE(value("select length(gzz_2) from grxp"), QString::number(m_photo.size()));
    }

    // Several files at once and files dropped onto the window, each a row
    // in the order given; a dropped file of another type is left out.
    void severalAndDropped() {
        RecordingPresenter rec;
        auto w = window(AttachmentKind::Picture, 1);
        QVERIFY(w);
        w->addFiles({file("a.jpg", m_photo), file("b.jpeg", m_photo)});
        // The file added last is the current row, so this retitles the second one. The title is
        // still pending when the drop below adds a row, and has to survive that.
        w->attachments().dataSet().setValue("bt", QStringLiteral("第二张"));
        QMimeData mime;
        mime.setUrls({QUrl::fromLocalFile(file("c.JPG", m_photo)),
                      QUrl::fromLocalFile(file("notes.txt", "text"))});
        // One usable file among those dragged is enough for the window to accept; the text file is
        // sorted out at the drop. The upper-case ending of c.JPG counts as a picture.
        QDragEnterEvent enter(QPoint(50, 50), Qt::CopyAction, &mime, Qt::LeftButton, {});
        QApplication::sendEvent(w.get(), &enter);
        QVERIFY(enter.isAccepted());
        QDropEvent drop(QPointF(50, 50), Qt::CopyAction, &mime, Qt::LeftButton, {});
        QApplication::sendEvent(w.get(), &drop);
        QCOMPARE(rows(w->attachments().dataSet()),
                 (QStringList{"未命名图片", "第二张", "未命名图片"}));
        QCOMPARE(value("select count(*) from grxp where id = 1 and xrnb = 'jpg'"),
                 QStringLiteral("3"));
        // The row added last is the current one, index 2 of three.
        QCOMPARE(w->attachments().dataSet().recNo(), 2);
        QVERIFY(rec.shown().isEmpty());
    }

    // A file of tens of megabytes goes up and comes back in pieces with the
    // progress dialog moving and the window's events handled in between.
    void largeFileWithProgress() {
        RecordingPresenter rec;
        auto w = window(AttachmentKind::Picture, 1);
        QVERIFY(w);
        // A JPEG ends at its end marker: the rest is carried but not decoded.
        const QByteArray big = m_photo + QByteArray(40 * 1024 * 1024, '\0');
        const QString path = file("big.jpg", big);
        int ticks = 0;
        int furthest = 0;
        bool poked = false;
        bool dismissed = false;
        // The upload's dialog; the read of the stored file that follows has its own.
        QPointer<QProgressDialog> upload;
        QTimer timer;
        connect(&timer, &QTimer::timeout, this, [&] {
            ++ticks;
            auto* p = w->findChild<QProgressDialog*>("transferProgress");
            if (!p) return;
            furthest = std::max(furthest, p->value());
            if (!poked) {
                // Neither Esc nor its frame takes it away mid-transfer.
                poked = true;
                upload = p;
                p->show();
                QTest::keyClick(p, Qt::Key_Escape);
                QCloseEvent close;
                QApplication::sendEvent(p, &close);
            } else if (p == upload && (!p->isVisible() || p->wasCanceled())) {
                dismissed = true;
            }
        });
        timer.start(0);
        w->addFiles({path});
        timer.stop();
        QVERIFY(ticks > 40);
        QCOMPARE(furthest, 1000);
        QVERIFY(poked);
        QVERIFY(!dismissed);
        QCOMPARE(value("select length(gzz_2) from grxp"), QString::number(big.size()));
        QTRY_COMPARE(w->pictureView()->pictureSize(), QSize(800, 1200));
        QVERIFY(w->findChild<QProgressDialog*>("transferProgress") == nullptr);
        QVERIFY(rec.shown().isEmpty());
    }

    // The server holds the insert (a lock it waits for): the progress
    // dialog shows while it waits, and its cancel button stops the insert on
    // the server with nothing stored.
    void cancelStopsAHeldUpload() {
        exec(*m_kv, "drop trigger if exists grxp_hold");
        exec(*m_kv,
             "create trigger grxp_hold before insert on grxp for each row "
             "begin if get_lock('osvika_hold_xpgl', 600) then do release_lock('osvika_hold_xpgl'); "
             "end if; "
             "end");
        const auto dropTrigger = qScopeGuard([&] { exec(*m_kv, "drop trigger grxp_hold"); });
        db::Connection holder(TestServer::settings(m_dbs->names().kvom));
        holder.open();
        QCOMPARE(firstValue(holder, "select get_lock('osvika_hold_xpgl', 0)"), QStringLiteral("1"));
        RecordingPresenter rec;
        auto w = window(AttachmentKind::Picture, 1);
        QVERIFY(w);
        const QString path = file("held.jpg", m_photo + QByteArray(3 * 1024 * 1024, '\0'));
        const QString waiting = QStringLiteral(
            "select count(*) from information_schema.processlist where id = %1 "
            "and state like '%lock%'");
        bool clicked = false;
        QTimer timer;
        connect(&timer, &QTimer::timeout, this, [&] {
            auto* p = w->findChild<QProgressDialog*>("transferProgress");
            if (clicked || !p || !p->isVisible()) return;
            if (value(waiting.arg(m_context->data().djml().threadId())) != u"1") return;
            auto* cancel = p->findChild<QPushButton*>();
            QVERIFY(cancel);
            QCOMPARE(cancel->text(), QStringLiteral("取消"));
            QTest::mouseClick(cancel, Qt::LeftButton);
            clicked = true;
        });
        timer.start(20);
        try {
            w->addFiles({path});
            QFAIL("not stopped");
        } catch (const db::TransferCancelled& e) {
            QVERIFY(e.outcomeKnown());
        }
        timer.stop();
        QVERIFY(clicked);
        // The server answers the killed statement before its session lets go
        // of the statement's text.
        QTRY_COMPARE_WITH_TIMEOUT(value("select count(*) from information_schema.processlist "
                                        "where info like 'insert into grxp%' and db = database()"),
                                  QStringLiteral("0"), 120000);
        QCOMPARE(firstValue(holder, "select release_lock('osvika_hold_xpgl')"),
                 QStringLiteral("1"));
        QCOMPARE(value("select count(*) from grxp"), QStringLiteral("0"));
        QCOMPARE(w->attachments().count(), 0);
        QVERIFY(w->findChild<QProgressDialog*>("transferProgress") == nullptr);
    }

    // A stored file that is no JPEG is reported when moved onto; the view
    // keeps the picture it showed.
    void notAJpegReportedViewKept() {
        insertAttachment(1, "jpg", "good", m_photo);
        insertAttachment(1, "jpg", "text", "plain text named .jpg");
        RecordingPresenter rec;
        auto w = window(AttachmentKind::Picture, 1);
        QVERIFY(w);
        QTRY_COMPARE(w->pictureView()->pictureSize(), QSize(800, 1200));
        QTest::keyClick(w->grid(), Qt::Key_Down);
        QCOMPARE(w->attachments().dataSet().recNo(), 1);
        QTRY_COMPARE(rec.shown().size(), 1);
        QCOMPARE(rec.shown()[0].title, QStringLiteral("Osvika"));
        QCOMPARE(rec.shown()[0].text, QStringLiteral("不能显示图片“text”：不是 JPEG 文件"));
        QVERIFY(w->pictureView()->isVisible());
        QCOMPARE(w->pictureView()->pictureSize(), QSize(800, 1200));
    }

    // Adding a file the view cannot show: the row is stored and the error
    // shown once, after the transfer's progress dialog has gone; the picture
    // view keeps the picture it showed, the report view is left empty.
    void addedFileNotShowable_data() {
        QTest::addColumn<AttachmentKind>("kind");
        QTest::newRow("picture") << AttachmentKind::Picture;
        QTest::newRow("report") << AttachmentKind::Report;
    }
    void addedFileNotShowable() {
        QFETCH(AttachmentKind, kind);
        const bool picture = kind == AttachmentKind::Picture;
        const char* type = picture ? "jpg" : "pdf";
        insertAttachment(1, type, "eins", picture ? m_photo : m_pdf);
        insertAttachment(
            1, type, "zwei",
            picture ? test::writeJpeg(test::quarters(300, 200), 1) : pdfWithOutline(1));
        RecordingPresenter rec;
        auto w = window(kind, 1);
        QVERIFY(w);
        // On the second row, so a view that went back to the first shows.
        QTest::keyClick(w->grid(), Qt::Key_Down);
        QCOMPARE(w->attachments().dataSet().recNo(), 1);
        if (picture)
            QTRY_COMPARE(w->pictureView()->pictureSize(), QSize(300, 200));
        else
            QTRY_COMPARE(w->reportView()->pageCount(), 1);
        QCOMPARE(rec.shown().size(), 0);

        int progressAtMessage = 0;
        common::MessagePresenter recording;
        recording = common::setMessagePresenter([&](const common::Message& m) {
            progressAtMessage += int(w->findChildren<QProgressDialog*>().size());
            return recording(m);
        });
        const auto restore = qScopeGuard([&] { common::setMessagePresenter(recording); });

        QMimeData mime;
        mime.setUrls({QUrl::fromLocalFile(
            file(picture ? "fake.jpg" : "fake.pdf", "just some text, named as the type"))});
        QDragEnterEvent enter(QPoint(50, 50), Qt::CopyAction, &mime, Qt::LeftButton, {});
        QApplication::sendEvent(w.get(), &enter);
        QVERIFY(enter.isAccepted());
        QDropEvent drop(QPointF(50, 50), Qt::CopyAction, &mime, Qt::LeftButton, {});
        QApplication::sendEvent(w.get(), &drop);

        QTRY_COMPARE(rec.shown().size(), 1);
        QCOMPARE(progressAtMessage, 0);
        // The window's own message, not the general error display.
        QCOMPARE(rec.shown()[0].title, QStringLiteral("小错误"));
        QCOMPARE(rec.shown()[0].icon, common::MessageIcon::Warning);
        QCOMPARE(value(QStringLiteral("select count(*) from grxp where id = 1 and xrnb = '%1'")
                           .arg(QLatin1String(type))),
                 QStringLiteral("3"));
        QCOMPARE(rows(w->attachments().dataSet()),
                 (QStringList{"eins", "zwei", picture ? "未命名图片" : "未命名文件"}));
        QCOMPARE(w->attachments().dataSet().recNo(), 2);
        // In the program's words, with the name of the file the user chose,
        // what was wrong with it and what became of it.
        QCOMPARE(rec.shown()[0].text,
                 picture ? QStringLiteral("不能显示图片“fake.jpg”：不是 JPEG 文件。\n\n"
                                          "图片已添加，可以选中后删除。")
                         : QStringLiteral("不能显示报告“fake.pdf”：不是 PDF 文件。\n\n"
                                          "报告已添加，可以选中后删除。"));
        if (picture) {
            QVERIFY(w->pictureView()->isVisible());
            QCOMPARE(w->pictureView()->pictureSize(), QSize(300, 200));
        } else {
            QVERIFY(!w->reportView()->isEnabled());
        }
        QVERIFY(w->findChildren<QProgressDialog*>().isEmpty());
    }

    // No keeps the row and stores its pending title; Yes deletes it.
    void deleteNoThenYes() {
        insertAttachment(1, "jpg", "eins", m_photo);
        insertAttachment(1, "jpg", "zwei", m_photo);
        RecordingPresenter rec;
        auto w = window(AttachmentKind::Picture, 1);
        QVERIFY(w);
        // Set but not posted, so the title is pending when the delete question comes up.
        w->attachments().dataSet().setValue("bt", QStringLiteral("一"));
        // The answer is laid down beforehand, because the question is asked and answered inside
        // the click.
        rec.answer(common::MessageAnswer::No);
        w->Button4Click();
        QCOMPARE(rec.shown().last().text, QStringLiteral("决定删除  \"一\" 的图片记录吗？"));
        QCOMPARE(rec.shown().last().title, QStringLiteral("我的决定"));
        // The pending title has reached the database although the deletion was declined. Ordering
        // by iid lists the rows as they were inserted.
        QCOMPARE(value("select group_concat(bt order by iid) from grxp"),
                 QStringLiteral("一,zwei"));
        rec.answer(common::MessageAnswer::Yes);
        // Declining left the first row current, so the second attempt deletes the same one and
        // zwei remains.
        w->Button4Click();
        QCOMPARE(value("select group_concat(bt order by iid) from grxp"), QStringLiteral("zwei"));
        QCOMPARE(w->grid()->footerText(0), QStringLiteral("1"));
    }

    // Esc released in the grid closes the window; the marker follows the
    // list for a record that is not submitted, and stays for one that is.
    void escClosesAndMarks_data() {
        QTest::addColumn<AttachmentKind>("kind");
        QTest::addColumn<qint64>("record");
        QTest::addColumn<bool>("add");
        QTest::addColumn<QString>("sql");
        QTest::addColumn<QString>("expected");
        // The picture marker is kept in xs_1 and the report marker in xs, so each window is
        // checked against its own column.
        QTest::newRow("picture added")
            << AttachmentKind::Picture << qint64(1) << true << "select xs_1 from djmnl where id = 1"
            << "图";
        QTest::newRow("report added")
            << AttachmentKind::Report << qint64(1) << true << "select xs from djmnl where id = 1"
            << "报告";
        // The marker was null to begin with and the list is empty, so closing leaves it null,
        // which the helper returns as the text NULL.
        QTest::newRow("no reports")
            << AttachmentKind::Report << qint64(1) << false << "select xs from djmnl where id = 1"
            << "NULL";
        // Record 2 is submitted and marked "图" without a picture.
        QTest::newRow("submitted keeps") << AttachmentKind::Picture << qint64(2) << false
                                         << "select xs_1 from djmnl where id = 2"
                                         << "图";
    }
    void escClosesAndMarks() {
        QFETCH(AttachmentKind, kind);
        QFETCH(qint64, record);
        QFETCH(bool, add);
        QFETCH(QString, sql);
        QFETCH(QString, expected);
        RecordingPresenter rec;
        auto w = window(kind, record);
        QVERIFY(w);
        // The file has no ending: addFiles takes what it is given, and the filtering by name
        // belongs to the dialog and the drop.
        if (add) w->addFiles({file("x", kind == AttachmentKind::Picture ? m_photo : m_pdf)});
        w->grid()->setFocus();
        QTest::keyClick(w->grid(), Qt::Key_Escape);
        QVERIFY(!w->isVisible());
        QCOMPARE(value(sql), expected);
        // Closing the window also closes the attachment list in the shared context.
        QVERIFY(!m_context->data().zp().isActive());
        QVERIFY(rec.shown().isEmpty());
    }

    // Save out: the proposed name in the save dialog, the bytes exactly.
    void saveOut() {
        insertAttachment(1, "jpg", "未命名图片", m_photo);
        RecordingPresenter rec;
        auto w = window(AttachmentKind::Picture, 1);
        QVERIFY(w);
        QString proposed;
        onDialog(w.get(), "SavePictureDialog1", [&](QFileDialog& d) {
            // Read before anything is typed, so this is the form's own proposal: the patient's
            // name, then the title, then the ending, as in 钱七 + 未命名图片 + .jpg.
            proposed = QFileInfo(d.selectedFiles().value(0)).fileName();
            // Redirects the dialog to the temporary directory; the name is then typed again and
            // the step waits until it resolves to a path there.
            d.setDirectory(m_dir.path());
            d.findChild<QLineEdit*>("fileNameEdit")->setText(proposed);
            QTRY_COMPARE(d.selectedFiles(), QStringList{m_dir.filePath(proposed)});
            static_cast<QDialog&>(d).done(QDialog::Accepted);  // as OK does
        });
        // Triggering the menu item blocks until the step above has accepted the dialog, so the
        // file can be read straight away.
        w->popupMenu()->actions().first()->trigger();
        QCOMPARE(proposed, QStringLiteral("钱七未命名图片.jpg"));
        QFile out(m_dir.filePath(proposed));
        QVERIFY(out.open(QIODevice::ReadOnly));
        QCOMPARE(out.readAll(), m_photo);
        QVERIFY(rec.shown().isEmpty());
    }

    // A name typed without an extension is saved with the type's own. The
    // dialogs start in the user's documents folder (or where the last of
    // them was left), never in the program's folder; after a save the next
    // open dialog starts where the file went.
    void saveAddsExtensionAndDialogsFollowTheFolder_data() {
        QTest::addColumn<AttachmentKind>("kind");
        QTest::newRow("picture") << AttachmentKind::Picture;
        QTest::newRow("report") << AttachmentKind::Report;
    }
    void saveAddsExtensionAndDialogsFollowTheFolder() {
        QFETCH(AttachmentKind, kind);
        const bool picture = kind == AttachmentKind::Picture;
        const QByteArray bytes = picture ? m_photo : m_pdf;
        insertAttachment(1, picture ? "jpg" : "pdf", "无扩展名", bytes);
        RecordingPresenter rec;
        auto w = window(kind, 1);
        QVERIFY(w);
        const QString folder = m_dir.filePath(picture ? "pictures" : "reports");
        QVERIFY(QDir().mkpath(folder));
        QString startedIn;
        onDialog(w.get(), picture ? "SavePictureDialog1" : "SaveDialog1", [&](QFileDialog& d) {
            startedIn = d.directory().absolutePath();
            d.setDirectory(folder);
            d.findChild<QLineEdit*>("fileNameEdit")->setText(QStringLiteral("导出的文件"));
            static_cast<QDialog&>(d).done(QDialog::Accepted);  // as OK does
        });
        w->N3Click();
        QVERIFY2(
            startedIn != QDir::currentPath() &&
                startedIn != QFileInfo(QCoreApplication::applicationDirPath()).absoluteFilePath(),
            qPrintable(startedIn));
        QVERIFY2(startedIn == widgets::documentsFolder() || startedIn == m_dir.path() ||
                     startedIn.startsWith(m_dir.path() + u'/'),
                 qPrintable(startedIn));
        QFile saved(folder + (picture ? QStringLiteral("/导出的文件.jpg")
                                      : QStringLiteral("/导出的文件.pdf")));
        QVERIFY2(saved.open(QIODevice::ReadOnly), qPrintable(QDir(folder).entryList().join(u',')));
        QCOMPARE(saved.readAll(), bytes);
        QString openedIn;
        onDialog(w.get(), picture ? "OpenPictureDialog1" : "OpenDialog1", [&](QFileDialog& d) {
            openedIn = d.directory().absolutePath();
            static_cast<QDialog&>(d).done(QDialog::Rejected);
        });
        w->Button10Click();
        QCOMPARE(openedIn, folder);
        QVERIFY(rec.shown().isEmpty());
    }

    // The pop-up menu opens where the user asks for it: a right click on a
    // row of the grid or on the picture, and the Menu key (or Shift+F10),
    // which the window system hands to the window as a keyboard context-menu
    // event; its one item saves the current file out.
    void contextMenuSavesOut_data() {
        QTest::addColumn<AttachmentKind>("kind");
        QTest::addColumn<QString>("how");
        QTest::newRow("picture, grid row") << AttachmentKind::Picture << "grid";
        QTest::newRow("picture, on the picture") << AttachmentKind::Picture << "picture";
        QTest::newRow("picture, menu key") << AttachmentKind::Picture << "key";
        QTest::newRow("report, grid row") << AttachmentKind::Report << "grid";
        QTest::newRow("report, menu key") << AttachmentKind::Report << "key";
    }
    void contextMenuSavesOut() {
        QFETCH(AttachmentKind, kind);
        QFETCH(QString, how);
        const bool picture = kind == AttachmentKind::Picture;
        const QByteArray bytes = picture ? m_photo : m_pdf;
        insertAttachment(1, picture ? "jpg" : "pdf", "第一", bytes);
        RecordingPresenter rec;
        auto w = window(kind, 1);
        QVERIFY(w);
        w->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(w.get()));
        QMenu* menu = w->popupMenu();
        QVERIFY(!menu->isVisible());
        // Stays null for the menu key, and thereby selects between the mouse and the keyboard path
        // below.
        QWidget* target = nullptr;
        QPoint at;
        if (how == "grid") {
            target = w->grid()->viewport();
            at = w->grid()->visualRect(w->grid()->model()->index(0, 0)).center();
        } else if (how == "picture") {
            QVERIFY(w->pictureView()->isVisible());
            target = w->pictureView()->viewport();
            at = QPoint(60, 80);
        }
        if (target) {
            // Through the window, as a real right click comes.
            QTest::mouseClick(w->windowHandle(), Qt::RightButton, {}, target->mapTo(w.get(), at));
        } else {
            // A context-menu event from the keyboard is passed to the widget that has the focus,
            // so the grid must hold it before the event is sent.
            w->grid()->setFocus();
            QTRY_VERIFY(w->grid()->hasFocus());
            QContextMenuEvent key(QContextMenuEvent::Keyboard, QPoint(10, 10),
                                  w->mapToGlobal(QPoint(10, 10)));
            QApplication::sendEvent(w->windowHandle(), &key);
        }
        QTRY_VERIFY(menu->isVisible());
        QCOMPARE(menu->actions().size(), 1);
        QAction* item = menu->actions().first();
        QCOMPARE(item->text(), picture ? QStringLiteral("图片另存为") : QStringLiteral("另存为"));
        // Compared one pixel in from the click, a point that lies inside a menu whose corner opens
        // at the click. The keyboard case has no clicked point to compare with.
        if (target) QVERIFY(menu->geometry().contains(target->mapToGlobal(at) + QPoint(1, 1)));

        const QString out = m_dir.filePath(picture ? "menu.jpg" : "menu.pdf");
        // The directory is shared by the data rows, and a file left by an earlier row would pass
        // for the one this row should write.
        QFile::remove(out);
        // The two windows use different save dialogs, so the name to wait for depends on the kind.
        onDialog(w.get(), picture ? "SavePictureDialog1" : "SaveDialog1", [&](QFileDialog& d) {
            d.setDirectory(m_dir.path());
            d.findChild<QLineEdit*>("fileNameEdit")->setText(QFileInfo(out).fileName());
            QTRY_COMPARE(d.selectedFiles(), QStringList{out});
            static_cast<QDialog&>(d).done(QDialog::Accepted);  // as OK does
        });
        QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(item).center());
        QTRY_VERIFY(!menu->isVisible());
        QFile saved(out);
        QVERIFY(saved.open(QIODevice::ReadOnly));
        QCOMPARE(saved.readAll(), bytes);
        QVERIFY(rec.shown().isEmpty());
    }

    // The file dialogs as the window gives them: the types as written (the
    // two blanks of "PDF  File" kept), no places bar in the picture's save
    // dialog; and an Esc that closes a dialog stays with it: its release,
    // which the window system sends to the window once the dialog has gone,
    // leaves the window open.
    void dialogsAsGiven_data() {
        QTest::addColumn<AttachmentKind>("kind");
        QTest::addColumn<bool>("save");
        QTest::addColumn<QString>("dialog");
        QTest::addColumn<QStringList>("types");
        QTest::addColumn<bool>("places");
        QTest::newRow("picture, open")
            << AttachmentKind::Picture << false << "OpenPictureDialog1"
            << QStringList{"JPEG Image File (*.jpg)", "JPEG Image File (*.jpeg)"} << true;
        QTest::newRow("picture, save") << AttachmentKind::Picture << true << "SavePictureDialog1"
                                       << QStringList{"JPEG Image File (*.jpg)"} << false;
        QTest::newRow("report, open") << AttachmentKind::Report << false << "OpenDialog1"
                                      << QStringList{"PDF  File (*.pdf)"} << true;
        QTest::newRow("report, save") << AttachmentKind::Report << true << "SaveDialog1"
                                      << QStringList{"PDF File (*.pdf)"} << true;
    }
    void dialogsAsGiven() {
        QFETCH(AttachmentKind, kind);
        QFETCH(bool, save);
        QFETCH(QString, dialog);
        QFETCH(QStringList, types);
        QFETCH(bool, places);
        const bool picture = kind == AttachmentKind::Picture;
        insertAttachment(1, picture ? "jpg" : "pdf", "eins", picture ? m_photo : m_pdf);
        RecordingPresenter rec;
        auto w = window(kind, 1);
        QVERIFY(w);
        QStringList shownTypes;
        bool placesShown = false;
        bool seen = false;
        onDialog(w.get(), dialog, [&](QFileDialog& d) {
            seen = true;
            auto* combo = d.findChild<QComboBox*>("fileTypeCombo");
            for (int i = 0; combo && i < combo->count(); ++i) shownTypes << combo->itemText(i);
            auto* sidebar = d.findChild<QWidget*>("sidebar");
            placesShown = sidebar && sidebar->isVisible();
            QTest::keyPress(&d, Qt::Key_Escape);
        });
        if (save)
            w->N3Click();
        else
            w->Button10Click();
        QVERIFY(seen);
        QCOMPARE(shownTypes, types);
        QCOMPARE(placesShown, places);
        QTest::keyRelease(w->grid(), Qt::Key_Escape);
        QVERIFY(w->isVisible());
        QCOMPARE(rows(w->attachments().dataSet()), QStringList{"eins"});
        // An Esc of the window's own still closes it.
        QTest::keyClick(w->grid(), Qt::Key_Escape);
        QVERIFY(!w->isVisible());
        QVERIFY(rec.shown().isEmpty());
    }

    // What a stored file built to break a decoder costs: the renderer it
    // runs in. The window keeps answering while it works, then says why
    // it shows nothing (or no bookmarks); the row is still deleted.
    void hostileFile_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<bool>("picture");
        QTest::addColumn<QString>("said");
        for (const test::hostile::Case& c : test::hostile::all()) {
            const bool outline = c.name.contains(QLatin1String("outline"));
            QTest::newRow(qPrintable(c.name))
                << c.bytes << c.picture
                << (c.picture ? QStringLiteral("不能显示图片：显示用时过长")
                    : outline ? QStringLiteral("不能显示书签：")
                              : QStringLiteral("不能显示报告："));
        }
    }
    void hostileFile() {
        QFETCH(QByteArray, bytes);
        QFETCH(bool, picture);
        QFETCH(QString, said);
        insertAttachment(1, picture ? "jpg" : "pdf", "坏", bytes);
        RecordingPresenter rec;
        auto w = window(picture ? AttachmentKind::Picture : AttachmentKind::Report, 1);
        QVERIFY(w);
        // The event loop goes on while the file is decoded elsewhere.
        int ticks = 0;
        QTimer tick;
        connect(&tick, &QTimer::timeout, this, [&] { ++ticks; });
        tick.start(20);
        const auto message = [&] {
            if (picture) return w->pictureView()->message();
            if (!w->reportView()->message().isEmpty()) return w->reportView()->message();
            QAbstractItemModel* marks = w->reportView()->bookmarks()->model();
            return marks->rowCount() > 0 ? marks->index(0, 0).data().toString() : QString();
        };
        QTRY_VERIFY_WITH_TIMEOUT(message().startsWith(said), widgets::JpegView::kTimeoutMs + 15000);
        QVERIFY(ticks > 0);
        QVERIFY(rec.shown().isEmpty());
        if (!picture && said.contains(QStringLiteral("书签")))
            QCOMPARE(w->reportView()->pageCount(), 1);
        rec.answer(common::MessageAnswer::Yes);
        w->Button4Click();
        QCOMPARE(value("select count(*) from grxp"), QStringLiteral("0"));
    }

    // A submitted record: no buttons, no title edits, no drop; looking and
    // saving out still work.
    void submittedIsForLookingOnly() {
        insertAttachment(2, "jpg", "alt", m_photo);
        auto w = window(AttachmentKind::Picture, 2);
        QVERIFY(w);
        QVERIFY(!w->findChild<QWidget*>("GridPanel2")->isEnabled());
        QVERIFY(w->grid()->isReadOnly());
        QVERIFY(!w->acceptDrops());
        QVERIFY(w->pictureView()->isVisible());
        const QString out = m_dir.filePath("locked.jpg");
        // Calls the attachment list directly, without the dialog, to show that the lock does not
        // stop reading.
        w->attachments().saveDocument(out);
        QCOMPARE(QFileInfo(out).size(), m_photo.size());
        // Bypasses the disabled buttons and the refused drop: addFiles itself has to respect the
        // lock, so the count stays at 1.
        w->addFiles({file("y.jpg", m_photo)});
        QCOMPARE(value("select count(*) from grxp where id = 2"), QStringLiteral("1"));
    }

    // The report window: the document fitted to the width with thumbnails
    // and bookmarks; a stored file that is no PDF is reported and disables
    // the viewer, which comes back on a row with a document.
    void reportWindow() {
        insertAttachment(1, "pdf", "befund", m_pdf);
        insertAttachment(1, "pdf", "kaputt", "no pdf here");
        insertAttachment(1, "jpg", "picture", m_photo);
        RecordingPresenter rec;
        auto w = window(AttachmentKind::Report, 1);
        QVERIFY(w);
        QCOMPARE(w->windowTitle(), QStringLiteral("钱七的报告管理"));
        QCOMPARE(rows(w->attachments().dataSet()), (QStringList{"befund", "kaputt"}));
        widgets::PdfPane* pane = w->reportView();
        QVERIFY(pane->isEnabled());
        QTRY_COMPARE(pane->pageCount(), 3);
        // Fitted to the width: the first page rendered as wide as the view, less its margins.
        QTRY_VERIFY(!pane->pageImage(0).isNull());
        const int viewWidth = pane->view()->viewport()->width();
        QVERIFY2(
            pane->pageImage(0).width() <= viewWidth && pane->pageImage(0).width() >= viewWidth - 16,
            qPrintable(QStringLiteral("%1 in %2").arg(pane->pageImage(0).width()).arg(viewWidth)));
        // On white paper, with the page's text in dark ink.
        const QImage first = pane->pageImage(0);
        QCOMPARE(first.pixelColor(4, 4), QColor(Qt::white));
        int inked = 0;
        for (int y = 0; y < first.height(); y += 2) {
            for (int x = 0; x < first.width(); x += 2) inked += qGray(first.pixel(x, y)) < 100;
        }
        QVERIFY2(inked > 20 && inked < first.width() * first.height() / 40,
                 qPrintable(QString::number(inked)));
        QCOMPARE(pane->thumbnails()->model()->rowCount(), 3);
        QAbstractItemModel* marks = pane->bookmarks()->model();
        QTRY_COMPARE(marks->rowCount(), 2);
        QCOMPARE(marks->index(1, 0).data().toString(), QStringLiteral("Anhang"));
        pane->bookmarks()->activated(marks->index(1, 0));
        QCOMPARE(pane->currentPage(), 2);
        // Thumbnails come a moment after the page: blank first, then the page's text.
        const auto thumbnailInked = [&] {
            const QIcon icon = qvariant_cast<QIcon>(
                pane->thumbnails()->model()->index(0, 0).data(Qt::DecorationRole));
            const QImage img = icon.pixmap(pane->thumbnails()->iconSize()).toImage();
            // Dark text on a white page, not a dark page.
            if (qGray(img.pixel(3, 3)) < 200) return false;
            for (int y = 2; y < img.height() - 2; ++y) {
                for (int x = 2; x < img.width() - 2; ++x) {
                    if (qGray(img.pixel(x, y)) < 100) return true;
                }
            }
            return false;
        };
        QTRY_VERIFY(thumbnailInked());

        QTest::keyClick(w->grid(), Qt::Key_Down);
        QTRY_COMPARE(rec.shown().size(), 1);
        QCOMPARE(rec.shown()[0].text, QStringLiteral("不能显示报告“kaputt”：不是 PDF 文件"));
        QVERIFY(!pane->isEnabled());
        // Back on the first: at once, from the cache.
        QTest::keyClick(w->grid(), Qt::Key_Up);
        QCOMPARE(rec.shown().size(), 1);
        QVERIFY(pane->isEnabled());
        QCOMPARE(pane->pageCount(), 3);
        QCOMPARE(marks->rowCount(), 2);
    }

    // A page asked for without a height comes as tall as the page's
    // proportions make it at the width asked for, as the pane reckons it:
    // the pane asks for the first page so, with the document.
    void pageOfItsOwnHeight() {
        widgets::RenderProcess renderer;
        QList<QByteArray> replies;
        connect(&renderer, &widgets::RenderProcess::replied, this,
                [&replies](const QByteArray& body) { replies << body; });
        QByteArray open;
        QDataStream(&open, QIODevice::WriteOnly)
            << quint8(widgets::render::Request::PdfOpen) << m_pdf;
        renderer.send(open, 10000);
        QByteArray page;
        QDataStream(&page, QIODevice::WriteOnly)
            << quint8(widgets::render::Request::PdfPage) << qint32(0) << QSize(500, 0) << qint32(0);
        renderer.send(page, 10000);
        QTRY_COMPARE(replies.size(), 2);
        QDataStream document(replies[0]);
        quint8 kind = 0;
        QList<QSizeF> sizes;
        document >> kind >> sizes;
        QCOMPARE(widgets::render::Reply(kind), widgets::render::Reply::Document);
        QVERIFY(!sizes.isEmpty());
        QDataStream rendered(replies[1]);
        qint32 number = -1;
        qint32 tag = -1;
        rendered >> kind >> number >> tag;
        QCOMPARE(widgets::render::Reply(kind), widgets::render::Reply::Page);
        QCOMPARE(number, 0);
        const QImage image = widgets::render::readImage(rendered);
        QCOMPARE(image.size(), QSize(500, int(500 * sizes[0].height() / sizes[0].width())));
    }

    // The cell buttons of the record list open the windows modally for the
    // current record, read-only when it is submitted or a query's hit.
    void cellButtonsOpenTheWindows_data() {
        QTest::addColumn<int>("column");
        QTest::addColumn<qint64>("record");
        QTest::addColumn<QString>("title");
        QTest::addColumn<bool>("locked");
        QTest::addColumn<bool>("queryMode");
        QTest::newRow("reports") << int(client::Report) << qint64(1) << "钱七的报告管理" << false
                                 << false;
        QTest::newRow("pictures, submitted")
            << int(client::Picture) << qint64(2) << "赵六的图片管理" << true << false;
        QTest::newRow("pictures, query mode")
            << int(client::Picture) << qint64(1) << "钱七的图片管理" << true << true;
    }
    void cellButtonsOpenTheWindows() {
        QFETCH(int, column);
        QFETCH(qint64, record);
        QFETCH(QString, title);
        QFETCH(bool, locked);
        QFETCH(bool, queryMode);
        m_context.reset();
        auto main = test::loggedInWindow(m_dbs->names(), kDept, QString(),
                                         QDateTime(QDate(2025, 12, 26), QTime(9, 0)));
        main->FormShow();
        main->resize(1400, 700);
        main->show();
        QVERIFY(QTest::qWaitForWindowExposed(main.get()));
        records::ViewLease query;
        if (queryMode) {
            query = main->context().records().beginQuery();
            query.showRemembered();
        }
        db::DataSet& list = main->data().ctsb();
        for (int r = 0; r < list.recordCount(); ++r) {
            if (list.value(r, list.fieldIndex("id")).toLongLong() == record) list.moveTo(r);
        }
        widgets::DataGrid* grid = main->grid();
        const QModelIndex cell = grid->model()->index(list.recNo(), column);
        grid->scrollTo(cell);
        const QRect button = grid->cellButtonRect(cell);
        QVERIFY(!button.isEmpty());
        QString shownTitle;
        bool modal = false;
        bool lockedSeen = !locked;
        auto* timer = new QTimer(main.get());
        connect(timer, &QTimer::timeout, main.get(), [&, timer] {
            auto* form = qobject_cast<TxpglForm*>(QApplication::activeModalWidget());
            if (!form) return;
            timer->stop();
            shownTitle = form->windowTitle();
            modal = form->isModal();
            lockedSeen = form->readOnly();
            QTest::keyClick(form->grid(), Qt::Key_Escape);
        });
        timer->start(10);
        QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, button.center());
        QCOMPARE(shownTitle, title);
        QVERIFY(modal);
        QCOMPARE(lockedSeen, locked);
    }
};

// Supplies a main function that creates the QApplication the widgets need. The moc include has to
// follow because the class with Q_OBJECT is defined in this source file and not in a header.
QTEST_MAIN(TestXpgl)
#include "tst_xpgl.moc"
