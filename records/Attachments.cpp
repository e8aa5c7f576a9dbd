#include "records/Attachments.h"

#include <QBuffer>
#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <exception>

#ifdef Q_OS_UNIX
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "common/Error.h"
#include "common/StagedFile.h"
#include "db/BlobStream.h"
#include "db/Connection.h"
#include "db/DataSet.h"
#include "db/DbError.h"
#include "db/MainData.h"
#include "db/Statement.h"
#include "db/TableWriter.h"

namespace osvika::records {

namespace {

// Both kinds share the table grxp: kind is matched against xrnb, and each has its own column for
// the bytes. blobColumn is pasted into the SQL text, so it must stay a fixed column name.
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

QString notRegular(const QString& path) {
    return QStringLiteral("\"%1\" 不是普通文件（而是设备、管道或文件夹），不能作为附件添加。")
        .arg(QFileInfo(path).fileName());
}

// Opens `path` for reading only when it is a regular file: a device would
// give bytes for ever and a pipe would block. Opened without waiting (a pipe
// without a writer would block the open itself), and the opened file is
// checked, so that a pipe put in its place after the check is refused too.
void openRegularFile(const QString& path, QFile& file) {
    const auto cannotRead = [&](const QString& reason) {
        return common::Error(QStringLiteral("不能读取文件 \"%1\": %2").arg(path, reason));
    };
#ifdef Q_OS_UNIX
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) throw cannotRead(QString::fromLocal8Bit(std::strerror(errno)));
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        throw common::Error(notRegular(path));
    }
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        throw cannotRead(file.errorString());
    }
#else
    file.setFileName(path);
    if (!file.open(QIODevice::ReadOnly)) throw cannotRead(file.errorString());
    if (file.isSequential()) throw common::Error(notRegular(path));
#endif
}

constexpr unsigned kDuplicateKey = 1062;  // the server's ER_DUP_ENTRY

QByteArray sha256Of(QFile& file) {
    QCryptographicHash hash(QCryptographicHash::Sha256);
    hash.addData(&file);
    file.seek(0);
    return hash.result().toHex();
}

}  // namespace

// A row that an insert whose outcome was not known may have stored.
// Key 0: not stored yet, sent again under `token` when the same bytes are.
struct Attachments::Arrived {
    quint64 key;
    qint64 size;
    QByteArray sha256;  // hex
    QString token;
};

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

// Without a current record m_recordId stays invalid and m_patient empty; the list is opened all
// the same, and add() then refuses to store anything.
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
    // Drops an edit still under way; a caller that wants to keep it calls storeCurrent() first.
    zp.cancel();
    zp.close();
}

int Attachments::count() const {
    const db::DataSet& zp = m_data.zp();
    return zp.isActive() ? zp.recordCount() : 0;
}

// A stored file of 0 bytes counts as a document, only a NULL length does not. documentSize() gives
// 0 in both cases, so it cannot tell them apart.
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

void Attachments::add(const QStringList& paths, const Progress& progress, const Stop& stop) {
    requireOpen();
    if (paths.isEmpty()) return;
    if (!m_recordId.isValid() || m_recordId.isNull())
        throw common::Error(QStringLiteral("没有记录，不能添加"));
    db::DataSet& zp = dataSet();
    zp.post();  // as moving to the new row would
    const qint64 limit = largestFile();
    for (const QString& path : paths) {
        const QFileInfo info(path);
        if (info.exists() && !info.isFile())
            throw common::Error(notRegular(path) + QStringLiteral("没有保存任何文件。"));
        if (info.size() > limit) throw common::Error(tooLarge(path, info.size(), limit));
    }
    db::Connection& conn = m_data.djml();
    // A table with the insert token gets one with every row: after a lost
    // reply the row is found by it on any server, and a late commit of the
    // lost insert fails on it once the file is sent again under it.
    const bool tokened = hasToken();
    const QString sql =
        QStringLiteral(
            "insert into grxp (id, xrnb, bt, byxm, %1%2) "
            "values (:id, :xrnb, :bt, :byxm, :bytes%3)")
            .arg(settings().blobColumn,
                 tokened ? QStringLiteral(", ") + QLatin1String(db::kInsertTokenColumn) : QString(),
                 tokened ? QStringLiteral(", :osvika_token") : QString());
    const db::Params values{{QStringLiteral("id"), m_recordId},
                            {QStringLiteral("xrnb"), settings().kind},
                            {QStringLiteral("bt"), settings().newTitle},
                            {QStringLiteral("byxm"), m_patient.isEmpty() ? QVariant() : m_patient}};
    quint64 lastKey = 0;
    std::exception_ptr failure;
    try {
        const db::LongTransfer longTransfer(conn);
        std::vector<Arrived> arrived = takeLostInsert();
        for (const QString& path : paths) {
            QFile file;
            openRegularFile(path, file);
            if (file.size() > limit) throw common::Error(tooLarge(path, file.size(), limit));
            QByteArray hash;
            QString token;
            if (const auto it = std::find_if(arrived.begin(), arrived.end(),
                                             [&](const Arrived& a) {
                                                 if (a.size != file.size()) return false;
                                                 if (hash.isEmpty()) hash = sha256Of(file);
                                                 return a.sha256 == hash;
                                             });
                it != arrived.end()) {
                const Arrived found = *it;
                arrived.erase(it);
                if (found.key != 0) {
                    // Added again after its reply was lost, and it had arrived.
                    lastKey = found.key;
                    continue;
                }
                token = found.token;
            }
            const bool resent = !token.isEmpty();
            if (tokened && !resent) token = db::newInsertToken();
            db::Params params = values;
            if (tokened) params.insert(QStringLiteral("osvika_token"), token);
            db::LostBlobInsert pending{.sessionLock = {},
                                       .maxKeyBefore = {},
                                       .values = values,
                                       .token = tokened ? token : QString(),
                                       .size = 0,
                                       .sha256 = {}};
            if (!tokened)
                pending.maxKeyBefore = db::BlobStream::largestKey(conn, QStringLiteral("grxp"),
                                                                  QStringLiteral("iid"), stop);
            pending.sessionLock = conn.sessionLock();  // the session the insert goes to
            bool outcomeUnknown = false;
            try {
                lastKey = db::BlobStream::write(conn, sql, params, QStringLiteral("bytes"), file,
                                                progress, stop, &outcomeUnknown);
            } catch (const db::DbError& e) {
                // The token sent again is taken: the lost insert did commit
                // after all, with these bytes; that row is this file.
                if (resent && e.code() == kDuplicateKey) {
                    lastKey = keyOfToken(token);
                    if (lastKey != 0) continue;
                }
                if (outcomeUnknown) noteLost(std::move(pending), file, hash);
                throw;
            } catch (...) {
                if (outcomeUnknown) noteLost(std::move(pending), file, hash);
                throw;
            }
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

void Attachments::noteLost(db::LostBlobInsert pending, QFile& file, const QByteArray& hash) {
    if (!pending.token.isEmpty()) {
        // What the file added again is known by, to be sent under the same token.
        pending.size = file.size();
        pending.sha256 = hash;
        if (pending.sha256.isEmpty() && file.seek(0)) pending.sha256 = sha256Of(file);
    }
    m_data.lostAttachment() = std::move(pending);
}

bool Attachments::hasToken() {
    // The list reads named columns only: asked once (a database from before
    // the token has none).
    if (!m_tokened)
        m_tokened = m_data.djml()
                        .scalar({QStringLiteral("select count(*) from information_schema.columns "
                                                "where table_schema = database() and table_name "
                                                "= 'grxp' and column_name = :c"),
                                 {{QStringLiteral("c"), QLatin1String(db::kInsertTokenColumn)}}})
                        .toLongLong() > 0;
    return *m_tokened;
}

quint64 Attachments::keyOfToken(const QString& token) {
    return m_data.djml()
        .scalar({QStringLiteral("select iid from grxp where %1 = :osvika_token")
                     .arg(QLatin1String(db::kInsertTokenColumn)),
                 {{QStringLiteral("osvika_token"), token}}})
        .toULongLong();
}

// After an insert whose outcome was not known: the row with its token, or
// (without one) once its session has ended, the rows above the key before it
// with the values it sent are what it may have stored. A file added now with
// the same bytes is taken as one of them instead of being stored twice; with
// a token and no such row, it is sent again under that token.
std::vector<Attachments::Arrived> Attachments::takeLostInsert() {
    std::optional<db::LostBlobInsert>& lost = m_data.lostAttachment();
    if (!lost) return {};
    db::Connection& conn = m_data.djml();
    if (lost->token.isEmpty())
        db::awaitLostSession(conn, lost->sessionLock, db::TableWriter::kLostInsertWaitMs);
    const db::LostBlobInsert sent = std::move(*lost);
    lost.reset();
    // Files added to another record, or of the other kind, are no repeat of it.
    if (sent.values.value(QStringLiteral("id")) != m_recordId ||
        sent.values.value(QStringLiteral("xrnb")) != settings().kind)
        return {};
    std::vector<Arrived> rows;
    if (!sent.token.isEmpty()) {
        // Only the key: the stored bytes are those sent under the token.
        const quint64 key = keyOfToken(sent.token);
        rows.push_back({.key = key, .size = sent.size, .sha256 = sent.sha256, .token = sent.token});
        return rows;
    }
    db::Params params = sent.values;
    params.insert(QStringLiteral("max"), sent.maxKeyBefore);
    db::Statement st(conn, QStringLiteral("select iid, octet_length(%1), sha2(%1, 256) from grxp "
                                          "where (:max is null or iid > :max) and id = :id and "
                                          "xrnb = :xrnb and bt <=> :bt and byxm <=> :byxm and "
                                          "%1 is not null order by iid")
                               .arg(settings().blobColumn));
    st.execute(params);
    while (st.fetch())
        rows.push_back({.key = quint64(st.intValue(0)),
                        .size = st.intValue(1),
                        .sha256 = st.bytes(2).toByteArray(),
                        .token = {}});
    return rows;
}

void Attachments::storeCurrent() {
    db::DataSet& zp = dataSet();
    if (!zp.isActive() || zp.isEmpty()) return;
    zp.post();
}

// Unconfirmed, nothing is deleted, but a pending edit is still posted.
void Attachments::removeCurrent(bool confirmed) {
    db::DataSet& zp = dataSet();
    requireOpen();
    if (confirmed && !zp.isEmpty()) zp.remove();
    storeCurrent();
}

db::BlobCell Attachments::currentCell() {
    return {.table = QStringLiteral("grxp"),
            .column = settings().blobColumn,
            .keyColumn = QStringLiteral("iid"),
            .key = m_data.zp().value(QStringLiteral("iid")),
            .size = documentSize()};
}

QByteArray Attachments::readDocument(const Progress& progress, const Stop& stop) {
    if (!hasDocument()) return {};
    QByteArray bytes;
    bytes.reserve(documentSize());
    QBuffer out(&bytes);
    out.open(QIODevice::WriteOnly);
    const db::LongTransfer longTransfer(m_data.djml());
    db::BlobStream::read(m_data.djml(), currentCell(), out, progress, stop);
    return bytes;
}

QString Attachments::proposedFileName() const {
    const db::DataSet& zp = m_data.zp();
    const QString title =
        zp.isActive() && !zp.isEmpty() ? zp.text(QStringLiteral("bt")) : QString();
    return m_patient + title + settings().extension;
}

void Attachments::saveDocument(const QString& path, const Progress& progress, const Stop& stop) {
    requireOpen();
    db::DataSet& zp = dataSet();
    if (zp.isEmpty()) throw common::Error(QStringLiteral("没有记录"));
    // Put in place only when whole; a full disk is told as such.
    common::StagedFile out(path);
    if (!out.open(QIODevice::WriteOnly))
        throw common::Error(QStringLiteral("不能创建文件 \"%1\": %2").arg(path, out.errorString()));
    if (hasDocument()) {
        const db::LongTransfer longTransfer(m_data.djml());
        db::BlobStream::read(m_data.djml(), currentCell(), out, progress, stop);
    }
    if (!out.commit())
        throw common::Error(QStringLiteral("不能写入文件 \"%1\": %2").arg(path, out.errorString()));
}

// The count belongs to the record of the last open(), but the marker goes to the current row of
// ctsb(), so that row must still be the same record. One picture or more writes 图 to xs_1, none
// clears it.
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
