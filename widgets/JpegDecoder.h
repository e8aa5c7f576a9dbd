#pragma once

#include <QByteArrayView>
#include <QImage>
#include <QSize>

namespace osvika::widgets {

// JPEG decoding with libjpeg-turbo. A large picture is decoded straight at
// the size it is shown at (the library's DCT scaling by n/8), and the EXIF
// orientation of phone and camera photos is applied. Limits keep a hostile
// file from taking the memory or the time of the program.
class JpegDecoder {
public:
    // Largest picture accepted, as its header gives it (width times height).
    static constexpr qint64 kMaxSourcePixels = 400'000'000;
    // Largest decoded image (four bytes a pixel).
    static constexpr qint64 kMaxOutputPixels = 60'000'000;
    // Memory the library may take for its own work (a progressive file
    // keeps every coefficient of the picture).
    static constexpr long kMaxLibraryMemory = 512L * 1024L * 1024L;
    // A progressive file of more scans than this is refused (each scan
    // revisits the whole picture).
    static constexpr int kMaxScans = 500;

    struct Header {
        QSize stored;     // as the file holds it
        QSize shown;      // after the orientation (width and height swapped for 5 to 8)
        int orientation;  // the EXIF value 1 to 8 (1 without EXIF)
    };
    struct Result {
        QImage image;  // RGB32, oriented
        Header header;
        int scale;  // the DCT scale used, in eighths
    };

    // Reads the header only. Throws common::Error when the bytes are no JPEG.
    static Header readHeader(QByteArrayView data);
    // Decodes at the smallest scale n/8 at which the picture still covers
    // `fit` when fitted into it with its proportions kept (full size when
    // it is smaller than `fit`, or `fit` is empty), oriented. Throws
    // common::Error when the bytes are no JPEG or break a limit; its message
    // is the reason in the user's words ("不是 JPEG 文件").
    static Result decode(QByteArrayView data, QSize fit = {});
    // The scale in eighths (1 to 8) decode() uses for a picture of `shown`
    // size fitted into `fit`.
    static int scaleFor(QSize shown, QSize fit);
    // The orientation tag of an APP1 "Exif" segment's content (1 when it
    // has none or is malformed).
    static int exifOrientation(QByteArrayView app1);
    // `image` turned as the EXIF orientation `orientation` says.
    static QImage oriented(const QImage& image, int orientation);
};

}  // namespace osvika::widgets
