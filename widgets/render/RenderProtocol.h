#pragma once

#include <QByteArray>
#include <QImage>
#include <QList>
#include <QSize>
#include <QSizeF>
#include <QString>

class QDataStream;

// What the GUI and the renderer program (osvika-render) say to each other
// over the renderer's stdin and stdout: frames of a 32-bit big-endian length
// and a body written with QDataStream, the body's first byte its kind. Both
// sides check every length before they allocate for it.
namespace osvika::widgets::render {

enum class Request : quint8 {
    Jpeg = 1,        // bytes, fit size -> Picture
    PdfOpen = 2,     // bytes -> Document (the renderer keeps it for PdfPage)
    PdfPage = 3,     // page, size in pixels (height 0: the page's proportions), tag -> Page
    PdfOutline = 4,  // bytes -> Outline
};
enum class Reply : quint8 {
    Picture = 1,   // stored size, shown size, orientation, scale, image
    Document = 2,  // page sizes in points
    Page = 3,      // page, tag, image
    Outline = 4,   // entries
    Refused = 5,   // a text for the user: the library said no
};

// Largest frame either side takes (a decoded picture of the decoder's
// largest size with room to spare).
constexpr quint32 kMaxFrame = 320u * 1024u * 1024u;
// Most pages and bookmarks passed on.
constexpr int kMaxPages = 10000;
constexpr int kMaxOutlineEntries = 5000;
constexpr int kMaxOutlineDepth = 32;

struct OutlineEntry {
    QString title;
    int page = -1;
    int level = 0;
};

// A frame for `body`.
QByteArray frame(const QByteArray& body);
// Takes the first whole frame's body off the front of `buffer`; false while
// none is whole. Throws common::Error for a frame over kMaxFrame.
bool takeFrame(QByteArray& buffer, QByteArray& body);

// Images travel as width, height and RGB32 rows without padding.
void writeImage(QDataStream& out, const QImage& image);
// Null for sizes that do not agree with the bytes or break the limit.
QImage readImage(QDataStream& in);

}  // namespace osvika::widgets::render
