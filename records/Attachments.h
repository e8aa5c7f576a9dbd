#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <functional>
#include <optional>
#include <vector>

class QFile;

namespace osvika::db {
class DataSet;
class MainData;
struct BlobCell;
struct LostBlobInsert;
}  // namespace osvika::db

namespace osvika::records {

// Pictures and PDF reports live in one table (grxp) and differ only in these.
enum class AttachmentKind { Picture, Report };

struct AttachmentSettings {
    QString kind;          // grxp.xrnb
    QString blobColumn;    // the column holding the file's bytes
    QString newTitle;      // bt of a new row
    QString markerColumn;  // the record's column that tells it has some
    QString marker;        // its value while there is at least one
    QString extension;     // of the proposed file name
};
const AttachmentSettings& attachmentSettings(AttachmentKind kind);

// The attachments of the record list's current record, of one kind, in the
// main window's data set zp (data source dzp): list, add, store a title,
// delete, read and save out, and the record's marker written when done.
//
// zp holds the rows without their bytes: a column `osvika_size` gives the
// length of the stored file (NULL when there is none), and the bytes move in
// pieces only when one row is shown, added or saved out, so a record with
// large files neither fills memory nor the connection when opened.
class Attachments {
public:
    // Moves so far and the total of one transfer (the total -1 when unknown).
    using Progress = std::function<void(qint64 done, qint64 total)>;
    // Asked after each piece and while the server has not answered (the
    // caller keeps its window painted there); true stops the transfer:
    // db::TransferCancelled is thrown and nothing of that file is stored.
    using Stop = std::function<bool()>;
    static const QString kSizeColumn;

    Attachments(db::MainData& data, AttachmentKind kind);

    AttachmentKind kind() const { return m_kind; }
    const AttachmentSettings& settings() const { return attachmentSettings(m_kind); }
    db::DataSet& dataSet();

    // The record's id and patient name, read from the list's current row
    // when open() ran.
    QVariant recordId() const { return m_recordId; }
    const QString& patientName() const { return m_patient; }

    // zp with the current record's rows of this kind, in the server's order.
    void open();
    // Drops a pending title change and closes zp.
    void close();

    int count() const;
    // The current row has a stored file; false on an empty list.
    bool hasDocument() const;
    qint64 documentSize() const;

    // The largest file the server accepts (its max_allowed_packet).
    qint64 largestFile();
    // Stores each file as a new row, in the given order; the last one added
    // becomes current. Every file is checked against largestFile(), and
    // must be a regular file (no device, pipe or folder), before any row is
    // written (common::Error naming the file). A file that cannot be read,
    // a row the server refuses or a stop stops there: the files before it
    // stay stored, that one is not, and the error is thrown. After an insert
    // whose reply was lost, a file with the same bytes added again is taken
    // as the row it stored, when it did, instead of being stored twice.
    void add(const QStringList& paths, const Progress& progress = {}, const Stop& stop = {});

    // Posts the current row (a title typed into the grid). Nothing on an empty list.
    void storeCurrent();
    // Deletes the current row when `confirmed`, then stores the row that is
    // now current, so that after No a pending title is stored all the same.
    void removeCurrent(bool confirmed);

    // The stored bytes of the current row (empty for NULL or an empty list).
    QByteArray readDocument(const Progress& progress = {}, const Stop& stop = {});
    // The patient's name, the row's title and the extension, joined.
    QString proposedFileName() const;
    // Writes the current row's bytes exactly as stored to `path` (an empty
    // file for NULL), through a temporary file renamed into place, so a
    // failure never leaves a half-written file under that name.
    void saveDocument(const QString& path, const Progress& progress = {}, const Stop& stop = {});

    // The record's marker: the setting's value when the list holds a row,
    // NULL when it holds none; posted into the record. Nothing for a record
    // that is submitted (`locked`), when the list has no current record, or
    // when the attachments were not read (open() failed or was not run).
    void writeMarker(bool locked);

private:
    struct Arrived;
    void requireOpen() const;
    db::BlobCell currentCell();
    std::vector<Arrived> takeLostInsert();
    void noteLost(db::LostBlobInsert pending, QFile& file, const QByteArray& hash);
    quint64 keyOfToken(const QString& token);  // 0 when no row has it
    bool hasToken();                           // grxp has the insert token column

    db::MainData& m_data;
    AttachmentKind m_kind;
    QVariant m_recordId;
    QString m_patient;
    std::optional<bool> m_tokened;
};

}  // namespace osvika::records
