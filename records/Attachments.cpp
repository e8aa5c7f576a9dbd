#include "records/Attachments.h"

#include <QBuffer>
#include <QFile>
#include <QFileInfo>
#include <exception>

#include "common/Error.h"
#include "common/StagedFile.h"
#include "db/BlobStream.h"
#include "db/Connection.h"
#include "db/DataSet.h"
#include "db/MainData.h"

namespace osvika::records {

namespace {

const AttachmentSettings kPicture{.kind = QStringLiteral("jpg"),
                                  .blobColumn = QStringLiteral("gzz_2"),
                                  .newTitle = QStringLiteral("未命名图片"),
                                  .markerColumn = QStringLiteral("xs_1"),
                                  .marker = QStringLiteral("图"),
                                  .extension = QStringLiteral(".jpg")};
const AttachmentSettings kReport{.kind = QStringLiteral("pdf"),
                                 .blobColumn = QStringLiteral("gzz_1"),
                                 .newTitle = QStringLiteral("未命名文件"),
                                 .markerColumn = QStringLiteral("xs"),
                                 .marker = QStringLiteral("报告"),
                                 .extension = QStringLiteral(".pdf")};

QString tooLarge(const QString& path, qint64 size, qint64 limit) {
    return QStringLiteral(
               "文件 \"%1\" 有 %2 字节，超过服务器允许的最大值 %3 字节"
               "（max_allowed_packet），没有保存任何文件。")
        .arg(QFileInfo(path).fileName())
        .arg(size)
        .arg(limit);
}

}  // namespace

const QString Attachments::kSizeColumn = QStringLiteral("osvika_size");

const AttachmentSettings& attachmentSettings(AttachmentKind kind) {
    return kind == AttachmentKind::Picture ? kPicture : kReport;
}

Attachments::Attachments(db::MainData& data, AttachmentKind kind) : m_data(data), m_kind(kind) {}

db::DataSet& Attachments::dataSet() {
    return m_data.zp();
}

void Attachments::requireOpen() const {
    if (!m_data.zp().isActive()) throw common::Error(QStringLiteral("附件列表没有打开"));
}

void Attachments::open() {
    const db::DataSet& list = m_data.ctsb();
    const bool hasRecord = list.isActive() && !list.isEmpty();
    m_recordId = hasRecord ? list.value(QStringLiteral("id")) : QVariant();
    m_patient = hasRecord ? list.text(QStringLiteral("hzxm")) : QString();
    db::DataSet& zp = dataSet();
    zp.close();
    // Every column but the bytes, and their length, which also tells a row
    // without a file from one with an empty file.
    zp.setQuery({QStringLiteral("select iid, id, xrnb, bt, byxm, octet_length(%1) as %2 "
                                "from grxp where id = :id and xrnb = :xrnb")
                     .arg(settings().blobColumn, kSizeColumn),
                 {{QStringLiteral("id"), m_recordId}, {QStringLiteral("xrnb"), settings().kind}}});
    zp.open();
}

void Attachments::close() {
    db::DataSet& zp = dataSet();
    zp.cancel();
    zp.close();
}

int Attachments::count() const {
    const db::DataSet& zp = m_data.zp();
    return zp.isActive() ? zp.recordCount() : 0;
}

bool Attachments::hasDocument() const {
    const db::DataSet& zp = m_data.zp();
    return zp.isActive() && !zp.isEmpty() && !zp.value(kSizeColumn).isNull();
}

qint64 Attachments::documentSize() const {
    return hasDocument() ? m_data.zp().intValue(kSizeColumn) : 0;
}

qint64 Attachments::largestFile() {
    return db::BlobStream::largestValue(m_data.djml());
}

void Attachments::add(const QStringList& paths, const Progress& progress) {
    requireOpen();
    if (paths.isEmpty()) return;
    if (!m_recordId.isValid() || m_recordId.isNull())
        throw common::Error(QStringLiteral("没有记录，不能添加"));
    db::DataSet& zp = dataSet();
    zp.post();  // as moving to the new row would
    const qint64 limit = largestFile();
    for (const QString& path : paths) {
        const QFileInfo info(path);
        if (info.size() > limit) throw common::Error(tooLarge(path, info.size(), limit));
    }
    const QString sql = QStringLiteral(
                            "insert into grxp (id, xrnb, bt, byxm, %1) "
                            "values (:id, :xrnb, :bt, :byxm, :bytes)")
                            .arg(settings().blobColumn);
    const db::Params params{{QStringLiteral("id"), m_recordId},
                            {QStringLiteral("xrnb"), settings().kind},
                            {QStringLiteral("bt"), settings().newTitle},
                            {QStringLiteral("byxm"), m_patient.isEmpty() ? QVariant() : m_patient}};
    quint64 lastKey = 0;
    std::exception_ptr failure;
    try {
        const db::LongTransfer longTransfer(m_data.djml());
        for (const QString& path : paths) {
            QFile file(path);
            if (!file.open(QIODevice::ReadOnly))
                throw common::Error(
                    QStringLiteral("不能读取文件 \"%1\": %2").arg(path, file.errorString()));
            lastKey = db::BlobStream::write(m_data.djml(), sql, params, QStringLiteral("bytes"),
                                            file, progress);
        }
    } catch (...) {
        failure = std::current_exception();
    }
    // What was stored shows, also when a later file failed.
    if (lastKey != 0) {
        zp.reopen();
        const int key = zp.requireField(QStringLiteral("iid"));
        for (int r = zp.recordCount() - 1; r >= 0; --r) {
            if (zp.value(r, key).toULongLong() == lastKey) {
                zp.moveTo(r);
                break;
            }
        }
    }
    if (failure) std::rethrow_exception(failure);
}

void Attachments::storeCurrent() {
    db::DataSet& zp = dataSet();
    if (!zp.isActive() || zp.isEmpty()) return;
    zp.post();
}

void Attachments::removeCurrent(bool confirmed) {
    db::DataSet& zp = dataSet();
    requireOpen();
    if (confirmed && !zp.isEmpty()) zp.remove();
    storeCurrent();
}

QByteArray Attachments::readDocument(const Progress& progress) {
    if (!hasDocument()) return {};
    QByteArray bytes;
    bytes.reserve(documentSize());
    QBuffer out(&bytes);
    out.open(QIODevice::WriteOnly);
    const db::LongTransfer longTransfer(m_data.djml());
    db::BlobStream::read(
        m_data.djml(),
        QStringLiteral("select %1 from grxp where iid = :iid").arg(settings().blobColumn),
        {{QStringLiteral("iid"), m_data.zp().value(QStringLiteral("iid"))}}, out, progress);
    return bytes;
}

QString Attachments::proposedFileName() const {
    const db::DataSet& zp = m_data.zp();
    const QString title =
        zp.isActive() && !zp.isEmpty() ? zp.text(QStringLiteral("bt")) : QString();
    return m_patient + title + settings().extension;
}

void Attachments::saveDocument(const QString& path, const Progress& progress) {
    requireOpen();
    db::DataSet& zp = dataSet();
    if (zp.isEmpty()) throw common::Error(QStringLiteral("没有记录"));
    // Put in place only when whole; a full disk is told as such.
    common::StagedFile out(path);
    if (!out.open(QIODevice::WriteOnly))
        throw common::Error(QStringLiteral("不能创建文件 \"%1\": %2").arg(path, out.errorString()));
    if (hasDocument()) {
        const db::LongTransfer longTransfer(m_data.djml());
        db::BlobStream::read(
            m_data.djml(),
            QStringLiteral("select %1 from grxp where iid = :iid").arg(settings().blobColumn),
            {{QStringLiteral("iid"), zp.value(QStringLiteral("iid"))}}, out, progress);
    }
    if (!out.commit())
        throw common::Error(QStringLiteral("不能写入文件 \"%1\": %2").arg(path, out.errorString()));
}

void Attachments::writeMarker(bool locked) {
    // Without the list read (its open failed) the count is unknown: a marker
    // written from it would wipe a correct one.
    if (locked || !m_data.zp().isActive()) return;
    db::DataSet& list = m_data.ctsb();
    if (!list.isActive() || list.isEmpty()) return;
    list.edit();
    if (!list.isEditing()) return;
    list.setValue(settings().markerColumn, count() > 0 ? settings().marker : QString());
    list.post();
}

}  // namespace osvika::records
