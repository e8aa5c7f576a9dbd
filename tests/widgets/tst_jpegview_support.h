#pragma once

// Test pictures written with libjpeg itself: a JPEG of a given picture,
// optionally progressive, with an EXIF orientation tag in an APP1 segment.

#include <cstdio>
// clang-format off
#include <jpeglib.h>
// clang-format on

#include <QByteArray>
#include <QImage>
#include <QPainter>
#include <cstdlib>
#include <vector>

namespace osvika::test {

// An APP1 "Exif" segment holding only the orientation tag (big-endian TIFF).
inline QByteArray exifOrientationSegment(int orientation) {
    QByteArray b("Exif\0\0", 6);
    b += QByteArray("MM\0\x2a\0\0\0\x08", 8);  // TIFF header, IFD0 at 8
    b += QByteArray("\0\x01", 2);              // one entry
    b += QByteArray("\x01\x12\0\x03\0\0\0\x01", 8);
    b += char(0);
    b += char(orientation);
    b += QByteArray("\0\0", 2);
    b += QByteArray("\0\0\0\0", 4);  // no next IFD
    return b;
}

inline QByteArray writeJpeg(const QImage& picture, int orientation = 0, bool progressive = false,
                            int quality = 90) {
    const QImage rgb = picture.convertToFormat(QImage::Format_RGB888);
    jpeg_compress_struct cinfo{};
    jpeg_error_mgr err{};
    cinfo.err = jpeg_std_error(&err);
    jpeg_create_compress(&cinfo);
    unsigned char* out = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&cinfo, &out, &size);
    cinfo.image_width = JDIMENSION(rgb.width());
    cinfo.image_height = JDIMENSION(rgb.height());
    cinfo.input_components = 3;
    cinfo.in_color_space = JCS_RGB;
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, quality, TRUE);
    if (progressive) jpeg_simple_progression(&cinfo);
    jpeg_start_compress(&cinfo, TRUE);
    if (orientation > 0) {
        const QByteArray exif = exifOrientationSegment(orientation);
        jpeg_write_marker(&cinfo, JPEG_APP0 + 1, reinterpret_cast<const JOCTET*>(exif.constData()),
                          unsigned(exif.size()));
    }
    while (cinfo.next_scanline < cinfo.image_height) {
        auto* row = const_cast<JSAMPROW>(rgb.constScanLine(int(cinfo.next_scanline)));
        jpeg_write_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    QByteArray bytes(reinterpret_cast<const char*>(out), qsizetype(size));
    std::free(out);
    return bytes;
}

// Four coloured quarters: red top-left, green top-right, blue bottom-left,
// yellow bottom-right.
inline QImage quarters(int width, int height) {
    QImage img(width, height, QImage::Format_RGB32);
    QPainter p(&img);
    p.fillRect(0, 0, width / 2, height / 2, Qt::red);
    p.fillRect(width / 2, 0, width - width / 2, height / 2, Qt::green);
    p.fillRect(0, height / 2, width / 2, height - height / 2, Qt::blue);
    p.fillRect(width / 2, height / 2, width - width / 2, height - height / 2, Qt::yellow);
    return img;
}

// The picture's size fields in its start-of-frame segment set to other
// values: a header that claims more than the data holds.
inline QByteArray withClaimedSize(QByteArray jpeg, int width, int height) {
    for (qsizetype i = 2; i + 9 < jpeg.size(); ++i) {
        const auto m = static_cast<unsigned char>(jpeg[i + 1]);
        if (static_cast<unsigned char>(jpeg[i]) == 0xFF && (m == 0xC0 || m == 0xC2)) {
            jpeg[i + 5] = char(height >> 8);
            jpeg[i + 6] = char(height & 0xFF);
            jpeg[i + 7] = char(width >> 8);
            jpeg[i + 8] = char(width & 0xFF);
            return jpeg;
        }
    }
    return {};
}

// A grey progressive JPEG whose 63 AC coefficients are sent in `bands`
// bands, each bit by bit from bit 9 down: 1 + bands * 10 scans.
inline QByteArray writeProgressiveScans(int bands, int width = 64, int height = 64) {
    std::vector<jpeg_scan_info> script;
    script.push_back({1, {0, 0, 0, 0}, 0, 0, 0, 0});
    for (int b = 0; b < bands; ++b) {
        const int ss = 1 + b * 63 / bands;
        const int se = (b + 1) * 63 / bands;
        script.push_back({1, {0, 0, 0, 0}, ss, se, 0, 9});
        for (int al = 8; al >= 0; --al) script.push_back({1, {0, 0, 0, 0}, ss, se, al + 1, al});
    }
    jpeg_compress_struct cinfo{};
    jpeg_error_mgr err{};
    cinfo.err = jpeg_std_error(&err);
    jpeg_create_compress(&cinfo);
    unsigned char* out = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&cinfo, &out, &size);
    cinfo.image_width = JDIMENSION(width);
    cinfo.image_height = JDIMENSION(height);
    cinfo.input_components = 1;
    cinfo.in_color_space = JCS_GRAYSCALE;
    jpeg_set_defaults(&cinfo);
    cinfo.scan_info = script.data();
    cinfo.num_scans = int(script.size());
    jpeg_start_compress(&cinfo, TRUE);
    std::vector<unsigned char> row(static_cast<size_t>(width));
    while (cinfo.next_scanline < cinfo.image_height) {
        for (int x = 0; x < width; ++x)
            row[size_t(x)] = static_cast<unsigned char>(x * 4 + cinfo.next_scanline);
        JSAMPROW r = row.data();
        jpeg_write_scanlines(&cinfo, &r, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    QByteArray bytes(reinterpret_cast<const char*>(out), qsizetype(size));
    std::free(out);
    return bytes;
}

}  // namespace osvika::test
