// libFuzzer target: the JPEG decoder on damaged pictures. A small valid
// progressive JPEG with an EXIF segment is made once; each input overwrites
// some of its bytes (the first two input bytes give the place, the third the
// view size and whether to cut it short there, the rest the new bytes). Every result is a
// refusal (common::Error) or a picture within the limits whose size agrees
// with its header.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
// clang-format off
#include <jpeglib.h>
// clang-format on

#include <QByteArray>

#include "common/Error.h"
#include "widgets/JpegDecoder.h"

using osvika::widgets::JpegDecoder;

namespace {

QByteArray seedJpeg() {
    constexpr int kSide = 40;
    jpeg_compress_struct cinfo{};
    jpeg_error_mgr err{};
    cinfo.err = jpeg_std_error(&err);
    jpeg_create_compress(&cinfo);
    unsigned char* out = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&cinfo, &out, &size);
    cinfo.image_width = kSide;
    cinfo.image_height = kSide / 2;
    cinfo.input_components = 3;
    cinfo.in_color_space = JCS_RGB;
    jpeg_set_defaults(&cinfo);
    jpeg_simple_progression(&cinfo);
    jpeg_start_compress(&cinfo, TRUE);
    static const char exif[] =
        "Exif\0\0MM\0\x2a\0\0\0\x08\0\x01\x01\x12\0\x03\0\0\0\x01\0\x06\0\0\0\0\0\0";
    jpeg_write_marker(&cinfo, JPEG_APP0 + 1, reinterpret_cast<const JOCTET*>(exif),
                      sizeof exif - 1);
    unsigned char row[kSide * 3];
    while (cinfo.next_scanline < cinfo.image_height) {
        for (int x = 0; x < kSide * 3; ++x)
            row[x] = static_cast<unsigned char>(x * 7 + cinfo.next_scanline * 13);
        JSAMPROW r = row;
        jpeg_write_scanlines(&cinfo, &r, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    QByteArray bytes(reinterpret_cast<const char*>(out), static_cast<qsizetype>(size));
    std::free(out);
    return bytes;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const QByteArray seed = seedJpeg();
    if (size < 3) return 0;
    QByteArray jpeg = seed;
    const qsizetype at = (qsizetype(data[0]) << 8 | data[1]) % jpeg.size();
    // Always a small view: a full-size decode of a claimed giant picture is
    // legal but slow, and would starve the search.
    const QSize fit(1 + data[2] % 64, 1 + data[2] / 4);
    for (size_t i = 3; i < size; ++i) {
        const qsizetype p = at + qsizetype(i - 3);
        if (p >= jpeg.size()) {
            jpeg.append(static_cast<char>(data[i]));
        } else {
            jpeg[p] = static_cast<char>(data[i]);
        }
    }
    if (data[2] & 2) jpeg.truncate(at + 1);
    try {
        const JpegDecoder::Result r = JpegDecoder::decode(jpeg, fit);
        if (r.image.isNull()) std::abort();
        if (qint64(r.image.width()) * r.image.height() > JpegDecoder::kMaxOutputPixels)
            std::abort();
        const QSize full = r.header.shown;
        const QSize expected((full.width() * r.scale + 7) / 8, (full.height() * r.scale + 7) / 8);
        if (r.image.size() != expected) std::abort();
    } catch (const osvika::common::Error&) {
    }
    return 0;
}
