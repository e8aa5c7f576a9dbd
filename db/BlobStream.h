#pragma once

#include <QString>
#include <functional>

#include "db/Query.h"

class QIODevice;

namespace osvika::db {

class Connection;

// A BLOB moved between a file or device and the server in pieces, so that a
// large attachment is never sent or copied in one go and the caller can show
// progress (and keep its window painted) between the pieces.
class BlobStream {
public:
    static constexpr qint64 kPiece = 1024 * 1024;
    // Room the server needs beside the value itself in one packet.
    static constexpr qint64 kPacketReserve = 64 * 1024;

    // Called after each piece with the bytes moved so far and the total.
    using Progress = std::function<void(qint64 done, qint64 total)>;

    // The server's max_allowed_packet: no value larger than this, less
    // kPacketReserve, can be stored.
    static qint64 maxAllowedPacket(Connection& conn);
    static qint64 largestValue(Connection& conn) { return maxAllowedPacket(conn) - kPacketReserve; }

    // Runs `sql` (an insert or update) with `params`; the parameter named
    // `blobParam` takes the bytes of `source`, sent in pieces of kPiece.
    // Returns the generated key of an insert (0 when none). A failure of the
    // device or of the server throws before or instead of the execution, so
    // nothing is written then.
    static quint64 write(Connection& conn, const QString& sql, const Params& params,
                         const QString& blobParam, QIODevice& source, const Progress& progress);

    // Runs `sql` (one row, one BLOB or text column) and writes the value to
    // `out` in pieces. Returns false when there is no row or the value is
    // NULL (nothing is written then).
    static bool read(Connection& conn, const QString& sql, const Params& params, QIODevice& out,
                     const Progress& progress);
};

}  // namespace osvika::db
