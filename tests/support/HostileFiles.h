#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

// Stored files built to break a decoder, written out byte by byte: the
// cases a picture or report from outside the hospital may be.
namespace osvika::test::hostile {

// One page; its outline's only entry has itself as its first child.
QByteArray pdfSelfContainingOutline();
// One page; two outline entries, each the other's next.
QByteArray pdfOutlineCycle();
// One page; outline entries nested `depth` deep, each the only child of the one before.
QByteArray pdfDeepOutline(int depth = 30000);
// One page drawing a form 8 times that draws the next form 8 times, 8 deep:
// 8^8 fills from 9 small objects.
QByteArray pdfDrawingBomb();
// A valid progressive grey JPEG of `size` x `size` pixels in 442 scans
// (each of the 63 AC coefficients in 7 successive-approximation steps):
// inside every limit of the decoder, yet each scan walks all its blocks.
QByteArray progressiveJpeg(int size = 16000);

// A sound one-page PDF ("Befund" on the page, one bookmark), for a row beside them.
QByteArray plainPdf();

struct Case {
    QString name;
    QByteArray bytes;
    bool picture;
};
// Every case above, named.
QList<Case> all();

}  // namespace osvika::test::hostile
