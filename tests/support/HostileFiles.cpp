/*
 * Builds test documents in memory that are formally regular but make a reader loop, recurse deeply
 * or repeat work many times over. The PDF builders take objects 1 to 3 from onePage(), append
 * their own and pass the list to pdf(), which numbers objects by position; the references written
 * in the text hold only if that order is kept. progressiveJpeg() writes its segments and packed
 * bits directly. all() gathers the demanding cases, while plainPdf() is an ordinary document and
 * not among them.
 */
#include "HostileFiles.h"

#include <algorithm>

namespace osvika::test::hostile {

namespace {

// A PDF of the given objects (object n is objects[n - 1], the catalog first)
// with a correct cross-reference table.
QByteArray pdf(const QList<QByteArray>& objects) {
    QByteArray out = "%PDF-1.4\n";
    QList<qsizetype> offsets;
    for (int i = 0; i < objects.size(); ++i) {
        // Taken before the object is appended, so it is the offset of "n 0 obj", which the table
        // must give.
        offsets << out.size();
        out += QByteArray::number(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
    }
    const qsizetype xref = out.size();
    // The count includes the free entry 0, so five objects give "0 6". The blank before each line
    // break keeps an entry at the required 20 bytes.
    out += "xref\n0 " + QByteArray::number(objects.size() + 1) + "\n0000000000 65535 f \n";
    for (const qsizetype o : offsets)
        out += QByteArray::number(o).rightJustified(10, '0') + " 00000 n \n";
    out += "trailer\n<< /Size " + QByteArray::number(objects.size() + 1) +
           " /Root 1 0 R >>\nstartxref\n" + QByteArray::number(xref) + "\n%%EOF\n";
    return out;
}

// /Length covers the content alone, not the line break added before "endstream".
QByteArray stream(const QByteArray& dictionary, const QByteArray& content) {
    return "<< " + dictionary + " /Length " + QByteArray::number(content.size()) + " >>\nstream\n" +
           content + "\nendstream";
}

// Objects 1 to 3: catalog (outline root 4 when `outline`), pages, one page
// whose content is object 5 or none; objects from 4 on are the caller's.
QList<QByteArray> onePage(bool outline, const QByteArray& resources = {}, bool content = false) {
    return {"<< /Type /Catalog /Pages 2 0 R" +
                QByteArray(outline ? " /Outlines 4 0 R /PageMode /UseOutlines" : "") + " >>",
            "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
            "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842]" +
                (resources.isEmpty() ? QByteArray() : " /Resources " + resources) +
                (content ? QByteArray(" /Contents 5 0 R") : QByteArray()) + " >>"};
}

const QByteArray kDest = " /Dest [3 0 R /XYZ 0 842 0]";

// Bits into bytes, high bit first, 0xFF followed by a stuffed 0x00.
class BitWriter {
public:
    explicit BitWriter(QByteArray& out) : m_out(out) {}
    void put(quint32 bits, int count) {
        for (int i = count - 1; i >= 0; --i) {
            // Bits enter from the right, highest first: put(0b110, 3) adds 1, 1, 0. Codes may run
            // across byte borders, so flush() is needed before the next marker.
            m_byte = quint8((m_byte << 1) | ((bits >> i) & 1u));
            if (++m_filled == 8) flushByte();
        }
    }
    // Pads the last byte with ones, as the format asks.
    void flush() {
        while (m_filled != 0) put(1, 1);
    }

private:
    void flushByte() {
        m_out.append(char(m_byte));
        if (m_byte == 0xFF) m_out.append('\0');
        m_byte = 0;
        m_filled = 0;
    }
    QByteArray& m_out;
    quint8 m_byte = 0;
    int m_filled = 0;
};

void segment(QByteArray& out, quint8 marker, const QByteArray& content) {
    out.append(char(0xFF)).append(char(marker));
    // The length counts its own two bytes: 65 bytes of content give 67, written as 0x00 0x43.
    // Content may have at most 65533 bytes. Scan data follows a segment and is not counted.
    const int length = int(content.size()) + 2;
    out.append(char(length >> 8)).append(char(length & 0xFF));
    out.append(content);
}

QByteArray bytes(std::initializer_list<int> values) {
    QByteArray b;
    for (const int v : values) b.append(char(v));
    return b;
}

}  // namespace

// Object 5 names itself as its first and last child, so a reader going down the children meets the
// same entry at every level.
QByteArray pdfSelfContainingOutline() {
    QList<QByteArray> o = onePage(true);
    o << "<< /Type /Outlines /First 5 0 R /Last 5 0 R /Count 1 >>";
    o << "<< /Title (Befund) /Parent 4 0 R /First 5 0 R /Last 5 0 R /Count 1" + kDest + " >>";
    return pdf(o);
}

// Objects 5 and 6 each name the other as /Next. Following the siblings gives 5, 6, 5, 6 without
// end, although /Count says 2.
QByteArray pdfOutlineCycle() {
    QList<QByteArray> o = onePage(true);
    o << "<< /Type /Outlines /First 5 0 R /Last 6 0 R /Count 2 >>";
    o << "<< /Title (Eins) /Parent 4 0 R /Next 6 0 R /Prev 6 0 R" + kDest + " >>";
    o << "<< /Title (Zwei) /Parent 4 0 R /Next 5 0 R /Prev 5 0 R" + kDest + " >>";
    return pdf(o);
}

// Entry i is object 5 + i and its parent is object 4 + i, so entry 0 hangs from the outline root.
// With depth 3 the chain is 5, 6, 7, and 7 has no child. No entry repeats, so remembering visited
// entries does not limit the recursion. depth must be at least 1, since the root refers to object
// 5.
QByteArray pdfDeepOutline(int depth) {
    QList<QByteArray> o = onePage(true);
    o << "<< /Type /Outlines /First 5 0 R /Last 5 0 R /Count 1 >>";
    for (int i = 0; i < depth; ++i) {
        const int self = 5 + i;
        QByteArray entry = "<< /Title (E" + QByteArray::number(i) + ") /Parent " +
                           QByteArray::number(self - 1) + " 0 R";
        if (i + 1 < depth)
            entry += " /First " + QByteArray::number(self + 1) + " 0 R /Last " +
                     QByteArray::number(self + 1) + " 0 R /Count 1";
        o << entry + kDest + " >>";
    }
    return pdf(o);
}

// The page draws the outermost form eight times, and seven of the eight levels draw the next one
// eight times. The innermost rectangle is thus filled 8^8 = 16,777,216 times, from a file of only
// 13 objects.
QByteArray pdfDrawingBomb() {
    constexpr int kLevels = 8;
    // Forms are objects 6 (the outermost) to 6 + kLevels - 1.
    QList<QByteArray> o = onePage(false, "<< /XObject << /F0 6 0 R >> >>", true);
    o << "<< /Type /Outlines /Count 0 >>";  // 4: unused, keeps the numbering simple
    QByteArray eight;
    for (int i = 0; i < 8; ++i) eight += "/F Do ";
    o << stream({}, "/F0 Do /F0 Do /F0 Do /F0 Do /F0 Do /F0 Do /F0 Do /F0 Do");
    for (int level = 0; level < kLevels; ++level) {
        const bool last = level + 1 == kLevels;
        const QByteArray next = QByteArray::number(6 + level + 1);
        const QByteArray resources =
            last ? QByteArray() : " /Resources << /XObject << /F " + next + " 0 R >> >>";
        o << stream("/Type /XObject /Subtype /Form /BBox [0 0 595 842]" + resources,
                    last ? QByteArray("0 0 1 rg 10 10 500 700 re f") : eight);
    }
    return pdf(o);
}

QByteArray progressiveJpeg(int size) {
    // One grey component gives one block per 8 x 8 pixels, so size should be a multiple of 8; 1600
    // gives 200 * 200 = 40000 blocks. The frame header stores it in two bytes.
    const int blocks = (size / 8) * (size / 8);
    QByteArray out = bytes({0xFF, 0xD8});
    segment(out, 0xDB, QByteArray(1, '\0') + QByteArray(64, '\x01'));
    segment(out, 0xC2, bytes({8, size >> 8, size & 0xFF, size >> 8, size & 0xFF, 1, 1, 0x11, 0}));
    // DC: one code "0" for difference category 0 (every block mid-grey).
    QByteArray dc = bytes({0x00, 1});
    dc += QByteArray(15, '\0') + bytes({0x00});
    segment(out, 0xC4, dc);
    // AC: "0" for a run of 2^14 and more blocks without coefficients (EOB14),
    // "10" for 2^11 and more (EOB11), "110" for one block (EOB0).
    QByteArray ac = bytes({0x10, 1, 1, 1});
    ac += QByteArray(13, '\0') + bytes({0xE0, 0xB0, 0x00});
    segment(out, 0xC4, ac);

    segment(out, 0xDA, bytes({1, 1, 0x00, 0, 0, 0x00}));
    {
        BitWriter bits(out);
        for (int b = 0; b < blocks; ++b) bits.put(0, 1);
        bits.flush();
    }
    constexpr int kFirstBit = 6;
    // 63 coefficients with seven bit positions each make 441 scans after the DC scan. Each covers
    // the whole picture but takes few bytes, as runs of empty blocks are packed together.
    for (int k = 1; k <= 63; ++k) {
        for (int al = kFirstBit; al >= 0; --al) {
            // A first pass has 0 as its previous bit position; a refining pass must name the one
            // just sent. For al = 5 that is 6, giving the byte 0x65.
            const int ah = al == kFirstBit ? 0 : al + 1;
            segment(out, 0xDA, bytes({1, 1, 0x00, k, k, (ah << 4) | al}));
            BitWriter bits(out);
            int left = blocks;
            // The extra bits hold the run's length above the base. 40000 blocks split into 32767
            // here, then 4095 and 3138 below, leaving none for the single-block code.
            while (left >= 16384) {
                const int run = std::min(left, 32767);
                bits.put(0, 1);
                bits.put(quint32(run - 16384), 14);
                left -= run;
            }
            while (left >= 2048) {
                const int run = std::min(left, 4095);
                bits.put(0b10, 2);
                bits.put(quint32(run - 2048), 11);
                left -= run;
            }
            for (; left > 0; --left) bits.put(0b110, 3);
            bits.flush();
        }
    }
    out += bytes({0xFF, 0xD9});
    return out;
}

// The content stream uses font object 7 and the outline entry is object 6, so the four appended
// objects must stay in this order.
QByteArray plainPdf() {
    QList<QByteArray> o = onePage(true, "<< /Font << /F1 7 0 R >> >>", true);
    o << "<< /Type /Outlines /First 6 0 R /Last 6 0 R /Count 1 >>";
    o << stream({}, "BT /F1 48 Tf 100 700 Td (Befund) Tj ET");
    o << "<< /Title (Befund) /Parent 4 0 R" + kDest + " >>";
    o << "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>";
    return pdf(o);
}

// The flag is true for the JPEG and false for the PDFs. Every call builds all five documents anew.
QList<Case> all() {
    return {{QStringLiteral("self-containing outline"), pdfSelfContainingOutline(), false},
            {QStringLiteral("outline cycle"), pdfOutlineCycle(), false},
            {QStringLiteral("deep outline"), pdfDeepOutline(), false},
            {QStringLiteral("drawing bomb"), pdfDrawingBomb(), false},
            {QStringLiteral("progressive bomb"), progressiveJpeg(), true}};
}

}  // namespace osvika::test::hostile
