#pragma once

#include <QString>
#include <QVariant>
#include <functional>

#include "common/Error.h"
#include "db/Query.h"

class QIODevice;

namespace osvika::db {

class Connection;

// A transfer the user stopped. Nothing of it is stored, unless the server
// did not answer after the stop (outcomeKnown() false): an insert sent
// before may then have arrived.
class TransferCancelled : public common::Error {
public:
    TransferCancelled(QString message, bool outcomeKnown)
        : common::Error(std::move(message)), m_outcomeKnown(outcomeKnown) {}
    bool outcomeKnown() const { return m_outcomeKnown; }

private:
    bool m_outcomeKnown;
};

// An insert of a BLOB whose outcome is not known (its reply lost, or none
// after a stop): the server may or may not hold the row.
// With a token (written with the row) it is found by that on any server;
// without, by the values above the largest key once the session has ended.
struct LostBlobInsert {
    QString sessionLock;    // held by the session that sent it while it lives
    QVariant maxKeyBefore;  // the table's largest key before it was sent (no token)
    Params values;          // the other columns' values, by column
    QString token;          // the row's insert token, empty without one
    qint64 size = 0;        // the bytes sent, to know the file added again
    QByteArray sha256;      // of those bytes, hexadecimal
};

// The row and column of one stored value; `keyColumn` is the table's
// primary key.
struct BlobCell {
    QString table;
    QString column;
    QString keyColumn;
    QVariant key;
    // The value's length, as the caller knows it (asking the server would
    // make it read the whole value once more); a value found longer or
    // shorter throws.
    qint64 size = 0;
};

// A BLOB moved between a file or device and the server in pieces, so that a
// large attachment is never sent or copied in one go and the caller can show
// progress (and keep its window painted) between the pieces. While the
// server has not answered, the caller is asked about every kWaitSliceMs
// whether to stop.
class BlobStream {
public:
    static constexpr qint64 kPiece = 1024 * 1024;
    // Room the server needs beside the value itself in one packet.
    static constexpr qint64 kPacketReserve = 64 * 1024;
    // A read comes in at most this many pieces (larger ones for larger
    // values): the server's recursion limit of the pieces' offsets is 1000.
    static constexpr qint64 kMaxPieces = 900;
    static constexpr int kWaitSliceMs = 50;
    // How long a stopped insert waits for the server's answer to its kill.
    static constexpr int kCancelWaitMs = 5000;

    // Called after each piece with the bytes moved so far and the total.
    using Progress = std::function<void(qint64 done, qint64 total)>;
    // Called after each piece and while the server has not answered (the
    // caller keeps its window painted there); true stops the transfer, which
    // then throws TransferCancelled.
    using Stop = std::function<bool()>;

    // The server's max_allowed_packet: no value larger than this, less
    // kPacketReserve, can be stored.
    static qint64 maxAllowedPacket(Connection& conn);
    static qint64 largestValue(Connection& conn) { return maxAllowedPacket(conn) - kPacketReserve; }

    // The largest value of `keyColumn` in `table` (NULL when it is empty),
    // read as a transfer waits: a stop while the server holds the statement
    // (a lock on the table) drops the connection and throws
    // TransferCancelled; nothing was changed.
    static QVariant largestKey(Connection& conn, const QString& table, const QString& keyColumn,
                               const Stop& stop);

    // Runs `sql` (an insert or update) with `params`; the parameter named
    // `blobParam` takes the bytes of `source`, sent in pieces of kPiece.
    // Returns the generated key of an insert (0 when none). A failure of the
    // device or of the server throws before or instead of the execution, so
    // nothing is written then. A stop while the statement runs kills it from
    // another connection. `outcomeUnknown` (when given) tells afterwards whether
    // the statement went to the server with an outcome not known (its reply
    // lost, or none after a stop): it may have been carried out.
    static quint64 write(Connection& conn, const QString& sql, const Params& params,
                         const QString& blobParam, QIODevice& source, const Progress& progress,
                         const Stop& stop = {}, bool* outcomeUnknown = nullptr);

    // Writes the value of `cell` to `out` in pieces as they arrive: one
    // statement whose rows are the value's consecutive pieces, so that the
    // server reads the value once and the client holds one piece at a time.
    // Returns false when there is no such row or the value is NULL (nothing
    // is written then); true at once for a value of size 0.
    static bool read(Connection& conn, const BlobCell& cell, QIODevice& out,
                     const Progress& progress, const Stop& stop = {});
};

}  // namespace osvika::db
