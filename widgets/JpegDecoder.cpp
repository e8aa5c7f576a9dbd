/*
 * Decodes a JPEG held in memory into a QImage with libjpeg, shrinking it during decoding towards
 * the wanted size and then turning it upright by its Exif orientation. Reading the header and
 * decoding share one path: runOrThrow() fills a Job and hands it to run(), which drives the
 * library and leaves the result or a reason in the Job. Failures inside the library jump back into
 * run() and reach the caller as common::Error.
 */
#include "widgets/JpegDecoder.h"

// jpeglib.h wants FILE and size_t declared first.
#include <cstdio>
#include <cstring>
// clang-format off
#include <jpeglib.h>
#include <jerror.h>
// clang-format on

#include <QByteArray>
#include <QTransform>
#include <cmath>
#include <csetjmp>

#include "common/Error.h"

namespace osvika::widgets {

namespace {

// libjpeg reports a fatal error by calling error_exit, which must not
// return; it jumps back to the decoding function, which cleans up. No
// object with a destructor lives in the frames that the jump leaves.
struct ErrorManager {
    // Must stay the first member: errorExit() casts the library's pointer to it back to the whole
    // struct.
    jpeg_error_mgr pub;
    jmp_buf jump;
    const char* reason;  // UTF-8, for the user
};

// The library's fatal errors in the program's words.
const char* reasonFor(int code) {
    // Codes not listed count as a damaged file.
    switch (code) {
        case JERR_NO_SOI:
            return "不是 JPEG 文件";
        case JERR_NO_IMAGE:
        case JERR_INPUT_EMPTY:
        case JERR_INPUT_EOF:
            return "文件不完整，没有图像数据";
        case JERR_NO_BACKING_STORE:
        case JERR_OUT_OF_MEMORY:
        case JERR_IMAGE_TOO_BIG:
        case JERR_WIDTH_OVERFLOW:
            return "解码需要的内存超出限制";
        default:
            return "文件已损坏";
    }
}

// Built like ErrorManager, with the library's part first for the cast in limitScans(). `errors`
// leads to the jump target, which the library's progress struct has no room for.
struct ProgressManager {
    jpeg_progress_mgr pub;
    ErrorManager* errors;
};

void errorExit(j_common_ptr cinfo) {
    auto* e = reinterpret_cast<ErrorManager*>(cinfo->err);
    e->reason = reasonFor(cinfo->err->msg_code);
    std::longjmp(e->jump, 1);
}

// Warnings (a truncated file, corrupt data the library can step over) are
// not fatal: the picture shows as far as it could be decoded.
void ignoreMessage(j_common_ptr) {}

// The library calls this repeatedly while it works. A progressive file can hold very many scans,
// each costing another pass, so decoding is given up at scan 501 by the same jump as a fatal
// error.
void limitScans(j_common_ptr cinfo) {
    auto* d = reinterpret_cast<j_decompress_ptr>(cinfo);
    if (d->input_scan_number <= JpegDecoder::kMaxScans) return;
    auto* p = reinterpret_cast<ProgressManager*>(cinfo->progress);
    p->errors->reason = "渐进式扫描超过 500 次";
    // Breaks the build if the limit changes while the number in the message above does not.
    static_assert(JpegDecoder::kMaxScans == 500);
    std::longjmp(p->errors->jump, 1);
}

// What the decoding fills in; it outlives the frames a jump leaves.
struct Job {
    // Borrowed from the caller, so the bytes must stay valid for the whole call.
    const unsigned char* data = nullptr;
    unsigned long size = 0;
    QSize fit;
    bool headerOnly = false;
    JpegDecoder::Header header{};
    int scale = 8;
    QImage image;
    QByteArray scratch;
    const char* reason = nullptr;  // UTF-8, for the user
};

// Put together byte by byte, so neither alignment nor the machine's byte order matters: 01 12
// reads as 0x0112 when big-endian and 0x1201 when little-endian.
quint16 read16(const unsigned char* p, bool little) {
    return little ? quint16(p[0] | (p[1] << 8)) : quint16((p[0] << 8) | p[1]);
}

quint32 read32(const unsigned char* p, bool little) {
    return little ? quint32(p[0]) | (quint32(p[1]) << 8) | (quint32(p[2]) << 16) |
                        (quint32(p[3]) << 24)
                  : (quint32(p[0]) << 24) | (quint32(p[1]) << 16) | (quint32(p[2]) << 8) |
                        quint32(p[3]);
}

// Rounds up to whole pixels: a width of 1001 at 3/8 is 375.4 and gives 376. The product is taken
// in 64 bits so that it can't overflow.
QSize outputSize(QSize stored, int scale) {
    return {int((qint64(stored.width()) * scale + 7) / 8),
            int((qint64(stored.height()) * scale + 7) / 8)};
}

void cmykToRgb(const unsigned char* in, QRgb* out, int width, bool inverted) {
    for (int x = 0; x < width; ++x, in += 4) {
        int c = in[0], m = in[1], y = in[2], k = in[3];
        if (inverted) {  // Adobe writes CMYK inverted
            // Here 255 means no ink, so the values multiply directly: c 200 with k 128 gives 100.
            // The plain form of the same colour, c 55 with k 127, gives 100 in the other branch.
            out[x] = qRgb(c * k / 255, m * k / 255, y * k / 255);
        } else {
            out[x] = qRgb((255 - c) * (255 - k) / 255, (255 - m) * (255 - k) / 255,
                          (255 - y) * (255 - k) / 255);
        }
    }
}

bool run(Job& job) {
    jpeg_decompress_struct cinfo{};
    ErrorManager errors{};
    ProgressManager progress{};
    cinfo.err = jpeg_std_error(&errors.pub);
    errors.pub.error_exit = errorExit;
    errors.pub.output_message = ignoreMessage;
    // Set after the error handler is in place but before the decompressor is created, since
    // creation can already fail. cinfo starts zeroed, so destroying it is valid even then.
    if (setjmp(errors.jump)) {
        job.reason = errors.reason;
        jpeg_destroy_decompress(&cinfo);
        return false;
    }
    jpeg_create_decompress(&cinfo);
    // This and the progress hook have to follow jpeg_create_decompress(), which sets up `mem` and
    // clears the rest of the struct.
    cinfo.mem->max_memory_to_use = JpegDecoder::kMaxLibraryMemory;
    progress.pub.progress_monitor = limitScans;
    progress.errors = &errors;
    cinfo.progress = &progress.pub;
    jpeg_mem_src(&cinfo, job.data, job.size);
    // Must come before the header is read, or the library skips the APP1 segments that hold the
    // Exif data.
    jpeg_save_markers(&cinfo, JPEG_APP0 + 1, 0xFFFF);
    jpeg_read_header(&cinfo, TRUE);

    JpegDecoder::Header& h = job.header;
    h.stored = QSize(int(cinfo.image_width), int(cinfo.image_height));
    h.orientation = 1;
    // A file may carry several APP1 segments, not all of them Exif; the first that gives an
    // orientation other than 1 decides.
    for (jpeg_saved_marker_ptr m = cinfo.marker_list; m; m = m->next) {
        if (m->marker != JPEG_APP0 + 1) continue;
        const int o = JpegDecoder::exifOrientation(
            QByteArrayView(reinterpret_cast<const char*>(m->data), qsizetype(m->data_length)));
        if (o != 1) {
            h.orientation = o;
            break;
        }
    }
    // Orientations 5 to 8 swap the axes: 4000 x 3000 stored with orientation 6 is shown as 3000 x
    // 4000.
    h.shown = h.orientation >= 5 ? h.stored.transposed() : h.stored;
    // Returns before the size limits, so the dimensions of a picture too large to decode can still
    // be read.
    if (job.headerOnly) {
        jpeg_destroy_decompress(&cinfo);
        return true;
    }
    if (qint64(h.stored.width()) * h.stored.height() > JpegDecoder::kMaxSourcePixels) {
        job.reason = "图片太大";
        jpeg_destroy_decompress(&cinfo);
        return false;
    }
    int scale = JpegDecoder::scaleFor(h.shown, job.fit);
    // Steps down an eighth at a time until the output is within the pixel limit; if 1/8 is still
    // too large, the check after jpeg_calc_output_dimensions() refuses the picture.
    while (scale > 1) {
        const QSize out = outputSize(h.stored, scale);
        if (qint64(out.width()) * out.height() <= JpegDecoder::kMaxOutputPixels) break;
        --scale;
    }
    job.scale = scale;
    cinfo.scale_num = unsigned(scale);
    cinfo.scale_denom = 8;
    // libjpeg does not turn these two into RGB; it delivers CMYK, which cmykToRgb() converts row
    // by row.
    const bool cmyk = cinfo.jpeg_color_space == JCS_CMYK || cinfo.jpeg_color_space == JCS_YCCK;
    cinfo.out_color_space = cmyk ? JCS_CMYK : JCS_EXT_BGRX;
    cinfo.dct_method = JDCT_ISLOW;
    jpeg_calc_output_dimensions(&cinfo);
    if (qint64(cinfo.output_width) * cinfo.output_height > JpegDecoder::kMaxOutputPixels) {
        job.reason = "图片太大";
        jpeg_destroy_decompress(&cinfo);
        return false;
    }
    jpeg_start_decompress(&cinfo);
    job.image = QImage(int(cinfo.output_width), int(cinfo.output_height), QImage::Format_RGB32);
    if (job.image.isNull()) {
        job.reason = "内存不足";
        jpeg_destroy_decompress(&cinfo);
        return false;
    }
    job.image.fill(Qt::gray);
    // One row of four bytes per pixel, kept in the Job so that a jump out of the loop does not
    // lose the buffer.
    if (cmyk) job.scratch.resize(qsizetype(cinfo.output_width) * 4);
    const bool inverted = cinfo.saw_Adobe_marker != 0;
    while (cinfo.output_scanline < cinfo.output_height) {
        const int y = int(cinfo.output_scanline);
        // Other pictures are decoded straight into the image's own row, with no copy in between.
        JSAMPROW row =
            cmyk ? reinterpret_cast<JSAMPROW>(job.scratch.data()) : job.image.scanLine(y);
        if (jpeg_read_scanlines(&cinfo, &row, 1) != 1) break;
        if (cmyk)
            cmykToRgb(row, reinterpret_cast<QRgb*>(job.image.scanLine(y)), int(cinfo.output_width),
                      inverted);
    }
    // A truncated file ends early; the rest of the picture stays grey.
    if (cinfo.output_scanline == cinfo.output_height) jpeg_finish_decompress(&cinfo);
    // Also ends a decoding that stopped early, where jpeg_finish_decompress() would raise a fatal
    // error over the rows left.
    jpeg_destroy_decompress(&cinfo);
    return true;
}

Job runOrThrow(QByteArrayView data, QSize fit, bool headerOnly) {
    Job job;
    job.data = reinterpret_cast<const unsigned char*>(data.data());
    job.size = static_cast<unsigned long>(data.size());
    job.fit = fit;
    job.headerOnly = headerOnly;
    if (data.isEmpty() || !run(job))
        throw common::Error(data.isEmpty()
                                ? QStringLiteral("文件是空的")
                                : QString::fromUtf8(job.reason ? job.reason : "文件已损坏"));
    return job;
}

}  // namespace

// Gives the eighths to decode at, rounded up so that the result is not smaller than the fit: 4000
// x 3000 into 1000 x 1000 is 0.25, so 2, while 0.3 gives 2.4, so 3. An empty fit means full size,
// and nothing is enlarged. The tiny subtraction keeps a rounding error just above a whole number
// from costing a step.
int JpegDecoder::scaleFor(QSize shown, QSize fit) {
    if (fit.isEmpty() || shown.isEmpty()) return 8;
    const double f =
        std::min(double(fit.width()) / shown.width(), double(fit.height()) / shown.height());
    if (f >= 1.0) return 8;
    return std::clamp(int(std::ceil(f * 8.0 - 1e-9)), 1, 8);
}

int JpegDecoder::exifOrientation(QByteArrayView app1) {
    const auto* p = reinterpret_cast<const unsigned char*>(app1.data());
    const qsizetype n = app1.size();
    // Six bytes of identifier and eight of TIFF header are the least that can be read below.
    // Anything malformed counts as orientation 1, upright.
    if (n < 14 || std::memcmp(p, "Exif\0\0", 6) != 0) return 1;
    const unsigned char* tiff = p + 6;
    const qsizetype len = n - 6;
    bool little = false;
    if (tiff[0] == 'I' && tiff[1] == 'I')
        little = true;
    else if (!(tiff[0] == 'M' && tiff[1] == 'M'))
        return 1;
    if (read16(tiff + 2, little) != 42) return 1;
    const quint32 ifd = read32(tiff + 4, little);
    // Offsets count from the TIFF header, not from the segment start. The first test is made
    // unsigned, before the file's value is converted, and the second leaves room for the entry
    // count.
    if (ifd > quint32(len) || qsizetype(ifd) + 2 > len) return 1;
    const int entries = read16(tiff + ifd, little);
    for (int i = 0; i < entries; ++i) {
        // Entries of 12 bytes follow the two-byte count: with the directory at 8 they start at 10,
        // 22, 34. The count comes from the file, so each entry is checked against the end.
        const qsizetype at = qsizetype(ifd) + 2 + qsizetype(i) * 12;
        if (at + 12 > len) return 1;
        const unsigned char* e = tiff + at;
        if (read16(e, little) != 0x0112) continue;
        // SHORT (3), one value, held in the first two bytes of the value field.
        if (read16(e + 2, little) != 3) return 1;
        const int o = read16(e + 8, little);
        return o >= 1 && o <= 8 ? o : 1;
    }
    return 1;
}

QImage JpegDecoder::oriented(const QImage& image, int orientation) {
    switch (orientation) {
        case 2:
            return image.mirrored(true, false);
        case 3:
            return image.transformed(QTransform().rotate(180));
        case 4:
            return image.mirrored(false, true);
        case 5:
            // Mirroring first and then turning by 270 degrees swaps rows and columns, with the top
            // left pixel staying in place; case 7 swaps along the other diagonal.
            return image.mirrored(true, false).transformed(QTransform().rotate(270));
        case 6:
            return image.transformed(QTransform().rotate(90));
        case 7:
            return image.mirrored(true, false).transformed(QTransform().rotate(90));
        case 8:
            return image.transformed(QTransform().rotate(270));
        default:
            return image;
    }
}

JpegDecoder::Header JpegDecoder::readHeader(QByteArrayView data) {
    return runOrThrow(data, {}, true).header;
}

JpegDecoder::Result JpegDecoder::decode(QByteArrayView data, QSize fit) {
    // `fit` is meant for the upright picture, so the scale is worked out from the shown size,
    // while the pixels are turned only after decoding, when there are fewer of them to move.
    Job job = runOrThrow(data, fit, false);
    Result r;
    r.header = job.header;
    r.scale = job.scale;
    r.image = oriented(job.image, job.header.orientation);
    return r;
}

}  // namespace osvika::widgets
