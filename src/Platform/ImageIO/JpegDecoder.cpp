#include "Platform/ImageIO/JpegDecoder.h"

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <string>
#include <vector>

// jpeglib.h first: which warnings jerror.h declares depends on the library's configuration.
#include <jpeglib.h>
#include <jerror.h>

#include "Platform/ImageIO/ExifBlock.h"
#include "Platform/ImageIO/ImageLimits.h"
#include "Platform/ImageIO/JpegMarkers.h"

namespace vesk::imageio {

namespace {

constexpr int kMaxScans = 1000;

// libjpeg reports fatal errors through error_exit, which must not return: we jump
// back to the setjmp in the decoding function. Every C++ object of that function is
// constructed before the setjmp, so the jump skips no destructor.
struct DecoderErrorManager {
    jpeg_error_mgr pub{};
    std::jmp_buf jump{};
    char message[JMSG_LENGTH_MAX] = {};
    bool tooManyScans = false;
    bool truncated = false;
};

[[noreturn]] void decoderErrorExit(j_common_ptr cinfo) {
    auto* err = reinterpret_cast<DecoderErrorManager*>(cinfo->err);
    (*cinfo->err->format_message)(cinfo, err->message);
    std::longjmp(err->jump, 1);
}

void emitMessage(j_common_ptr cinfo, int level) {
    if (level >= 0) return;
    // Warnings that image data is missing or damaged fail the decode instead of filling
    // the rest with grey: the end of the file or of a data segment came early, or the
    // coded data is broken. (Extraneous bytes before a marker, which some cameras
    // write, lose nothing and are let through.)
    switch (cinfo->err->msg_code) {
    case JWRN_JPEG_EOF:
    case JWRN_HIT_MARKER:
        reinterpret_cast<DecoderErrorManager*>(cinfo->err)->truncated = true;
        decoderErrorExit(cinfo);
    case JWRN_HUFF_BAD_CODE:
#if JPEG_LIB_VERSION >= 70 || defined(D_ARITH_CODING_SUPPORTED)
    case JWRN_ARITH_BAD_CODE:
#endif
    case JWRN_MUST_RESYNC:
        decoderErrorExit(cinfo);
    default:
        break;
    }
}

void progressMonitor(j_common_ptr cinfo) {
    auto* d = reinterpret_cast<j_decompress_ptr>(cinfo);
    if (d->is_decompressor && d->input_scan_number > kMaxScans) {
        reinterpret_cast<DecoderErrorManager*>(cinfo->err)->tooManyScans = true;
        decoderErrorExit(cinfo);
    }
}

struct Decompressor {
    jpeg_decompress_struct cinfo{};
    DecoderErrorManager err;
    jpeg_progress_mgr progress{};
    Decompressor() {
        cinfo.err = jpeg_std_error(&err.pub);
        err.pub.error_exit = decoderErrorExit;
        err.pub.emit_message = emitMessage;
        jpeg_create_decompress(&cinfo);
        cinfo.mem->max_memory_to_use = static_cast<long>(kMaxDecoderAllocationBytes);
        progress.progress_monitor = progressMonitor;
        cinfo.progress = &progress;
    }
    ~Decompressor() { jpeg_destroy_decompress(&cinfo); }
    Error failure() const {
        if (err.tooManyScans) return makeError(ErrorCode::fileReadCorruptFile, "JPEG has too many progressive scans");
        if (err.truncated)
            return makeError(ErrorCode::fileReadCorruptFile,
                             std::string("JPEG data ends early, the file is truncated or damaged (") + err.message +
                                 ")");
        return makeError(ErrorCode::fileReadCorruptFile, std::string("JPEG cannot be decoded: ") + err.message);
    }
};

int chooseScaleDenominator(int width, int height, int minLongEdge) {
    if (minLongEdge <= 0) return 1;
    int longEdge = std::max(width, height);
    for (int d : {8, 4, 2}) {
        if ((longEdge + d - 1) / d >= minLongEdge) return d;
    }
    return 1;
}

} // namespace

Expected<JpegHeader, Error> readJpegHeader(std::string_view bytes) {
    Decompressor dec;
    JpegHeader header;
    if (setjmp(dec.err.jump)) return unexpected(dec.failure());
    jpeg_mem_src(&dec.cinfo, reinterpret_cast<const unsigned char*>(bytes.data()),
                 static_cast<unsigned long>(bytes.size()));
    jpeg_read_header(&dec.cinfo, TRUE);
    header.width = static_cast<int>(dec.cinfo.image_width);
    header.height = static_cast<int>(dec.cinfo.image_height);
    return header;
}

Expected<void, Error> checkJpegStart(std::string_view bytes) {
    Decompressor dec;
    // Warnings are what a plain reader only prints; they must not fail the check.
    dec.err.pub.emit_message = [](j_common_ptr, int) {};
    if (setjmp(dec.err.jump)) return unexpected(dec.failure());
    jpeg_mem_src(&dec.cinfo, reinterpret_cast<const unsigned char*>(bytes.data()),
                 static_cast<unsigned long>(bytes.size()));
    jpeg_read_header(&dec.cinfo, TRUE);
    if (auto limit = checkPixelCount(dec.cinfo.image_width, dec.cinfo.image_height, "JPEG"); !limit)
        return unexpected(limit.error());
    jpeg_start_decompress(&dec.cinfo);
    jpeg_abort_decompress(&dec.cinfo);
    return {};
}

Expected<SampleImage, Error> decodeJpeg(std::string_view bytes, int minLongEdge) {
    SampleImage out;
    JpegMetadataBlocks blocks = readJpegMetadataBlocks(bytes);
    out.icc = std::move(blocks.icc);
    out.orientation = blocks.exif.empty() ? 1 : readExifSummary(blocks.exif).orientation;
    std::vector<JSAMPROW> rows;
    Expected<void, Error> limit;
    Decompressor dec;
    if (setjmp(dec.err.jump)) return unexpected(dec.failure());
    jpeg_mem_src(&dec.cinfo, reinterpret_cast<const unsigned char*>(bytes.data()),
                 static_cast<unsigned long>(bytes.size()));
    jpeg_read_header(&dec.cinfo, TRUE);
    limit = checkPixelCount(dec.cinfo.image_width, dec.cinfo.image_height, "JPEG");
    if (!limit) return unexpected(limit.error());

    switch (dec.cinfo.jpeg_color_space) {
    case JCS_GRAYSCALE:
        dec.cinfo.out_color_space = JCS_GRAYSCALE;
        out.model = ColorModel::grey;
        break;
    case JCS_CMYK:
    case JCS_YCCK:
        dec.cinfo.out_color_space = JCS_CMYK;
        out.model = ColorModel::cmyk;
        // CMYK files carrying the APP14 colour-transform marker store inverted values.
        out.inverted = dec.cinfo.saw_Adobe_marker;
        break;
    default:
        dec.cinfo.out_color_space = JCS_RGB;
        out.model = ColorModel::rgb;
        break;
    }
    dec.cinfo.scale_num = 1;
    dec.cinfo.scale_denom =
        chooseScaleDenominator(int(dec.cinfo.image_width), int(dec.cinfo.image_height), minLongEdge);
    dec.cinfo.dct_method = JDCT_ISLOW;
    jpeg_start_decompress(&dec.cinfo);
    out.width = static_cast<int>(dec.cinfo.output_width);
    out.height = static_cast<int>(dec.cinfo.output_height);
    out.type = SampleType::u8;
    // The rows are made as the data arrives (doubling), so that a small file whose header
    // claims a huge image fails before it has cost the whole buffer.
    rows.resize(out.height);
    while (dec.cinfo.output_scanline < dec.cinfo.output_height) {
        const std::size_t y = dec.cinfo.output_scanline;
        if (out.data.size() < (y + 1) * out.rowBytes()) {
            const std::size_t wanted = std::max<std::size_t>({y * 2, y + 16, (std::size_t(4) << 20) / out.rowBytes()});
            const std::size_t bytes = std::min<std::size_t>(wanted, std::size_t(out.height)) * out.rowBytes();
            out.data.reserve(bytes); // exactly: resize alone may round the capacity up
            out.data.resize(bytes);
            for (std::size_t r = 0; r * out.rowBytes() < out.data.size(); ++r) rows[r] = out.row(int(r));
        }
        const std::size_t ready = out.data.size() / out.rowBytes();
        if (jpeg_read_scanlines(&dec.cinfo, rows.data() + y, JDIMENSION(ready - y)) == 0)
            return unexpected(makeError(ErrorCode::fileReadCorruptFile, "JPEG data ends early"));
    }
    jpeg_finish_decompress(&dec.cinfo);
    return out;
}

} // namespace vesk::imageio
