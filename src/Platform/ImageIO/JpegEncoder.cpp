#include "Platform/ImageIO/JpegEncoder.h"

#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <vector>

#include <jpeglib.h>
#include <lcms2.h>

#include "Platform/ImageIO/ImageLimits.h"
#include "Platform/ImageIO/TransferFunctions.h"

namespace vesk::imageio {

namespace {

struct ErrorManager {
    jpeg_error_mgr pub{};
    std::jmp_buf jump{};
    char message[JMSG_LENGTH_MAX] = {};
};

[[noreturn]] void errorExit(j_common_ptr cinfo) {
    auto* err = reinterpret_cast<ErrorManager*>(cinfo->err);
    (*cinfo->err->format_message)(cinfo, err->message);
    std::longjmp(err->jump, 1);
}

void silentLcmsErrors(cmsContext, cmsUInt32Number, const char*) {}

// The sRGB ICC profile embedded in every JPEG we write, built once.
const std::string& srgbProfile() {
    static const std::string bytes = [] {
        cmsContext ctx = cmsCreateContext(nullptr, nullptr);
        if (!ctx) return std::string();
        cmsSetLogErrorHandlerTHR(ctx, silentLcmsErrors);
        std::string out;
        if (cmsHPROFILE p = cmsCreate_sRGBProfileTHR(ctx)) {
            cmsUInt32Number size = 0;
            if (cmsSaveProfileToMem(p, nullptr, &size) && size > 0) {
                out.resize(size);
                if (!cmsSaveProfileToMem(p, out.data(), &size)) out.clear();
            }
            cmsCloseProfile(p);
        }
        cmsDeleteContext(ctx);
        return out;
    }();
    return bytes;
}

// 8-bit sRGB codes for linear values, through a fine table (no pow per sample).
struct EncodeTable {
    static constexpr int kSize = 1 << 16;
    std::vector<std::uint8_t> codes;
    EncodeTable() : codes(kSize + 1) {
        for (int i = 0; i <= kSize; ++i)
            codes[i] = std::uint8_t(std::lround(std::clamp(linearToSrgb(float(i) / kSize), 0.0f, 1.0f) * 255.0f));
    }
    std::uint8_t operator()(float v) const {
        if (!(v > 0.0f)) return 0; // also NaN
        if (v >= 1.0f) return 255;
        return codes[std::size_t(v * kSize + 0.5f)];
    }
};

int qualityPercent(double quality) {
    return std::clamp(int(std::lround((std::isfinite(quality) ? std::clamp(quality, 0.0, 1.0) : 0.9) * 100.0)), 1,
                      100);
}

struct Compressor {
    jpeg_compress_struct cinfo{};
    ErrorManager err;
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    Compressor() {
        cinfo.err = jpeg_std_error(&err.pub);
        err.pub.error_exit = errorExit;
        jpeg_create_compress(&cinfo);
    }
    ~Compressor() {
        jpeg_destroy_compress(&cinfo);
        std::free(buffer);
    }
};

} // namespace

struct JpegStreamEncoder::Impl {
    Compressor c;
    std::vector<std::uint8_t> row;
    int width = 0, height = 0;
    std::optional<Error> failed;

    Error failure(const std::string& what) {
        failed = makeError(ErrorCode::fileWriteFailed, what);
        return *failed;
    }
};

JpegStreamEncoder::JpegStreamEncoder(int width, int height, double quality) : impl_(std::make_unique<Impl>()) {
    Impl& m = *impl_;
    m.width = width;
    m.height = height;
    if (width <= 0 || height <= 0 || width > JPEG_MAX_DIMENSION || height > JPEG_MAX_DIMENSION) {
        m.failure("the image cannot be encoded as JPEG (empty or too large)");
        return;
    }
    m.row.resize(std::size_t(width) * 3);
    Compressor& c = m.c;
    // Each entry into libjpeg sets its own return point: an error unwinds only that call.
    if (setjmp(c.err.jump)) {
        m.failure(std::string("JPEG encoding failed: ") + c.err.message);
        return;
    }
    jpeg_mem_dest(&c.cinfo, &c.buffer, &c.size);
    c.cinfo.image_width = JDIMENSION(width);
    c.cinfo.image_height = JDIMENSION(height);
    c.cinfo.input_components = 3;
    c.cinfo.in_color_space = JCS_RGB;
    jpeg_set_defaults(&c.cinfo);
    const int q = qualityPercent(quality);
    jpeg_set_quality(&c.cinfo, q, TRUE);
    c.cinfo.optimize_coding = TRUE;
    if (q >= 90) {
        for (int i = 0; i < c.cinfo.num_components; ++i)
            c.cinfo.comp_info[i].h_samp_factor = c.cinfo.comp_info[i].v_samp_factor = 1;
    }
    jpeg_start_compress(&c.cinfo, TRUE);
    const std::string& icc = srgbProfile();
    if (!icc.empty())
        jpeg_write_icc_profile(&c.cinfo, reinterpret_cast<const JOCTET*>(icc.data()),
                               static_cast<unsigned>(icc.size()));
}

JpegStreamEncoder::~JpegStreamEncoder() = default;

Expected<void, Error> JpegStreamEncoder::addRows(const image::PixelBuffer& strip) {
    static const EncodeTable table;
    Impl& m = *impl_;
    if (m.failed) return unexpected(*m.failed);
    Compressor& c = m.c;
    if (strip.width != m.width || std::int64_t(c.cinfo.next_scanline) + strip.height > m.height)
        return unexpected(m.failure("JPEG encoding failed: rows do not fit the picture"));
    if (setjmp(c.err.jump)) return unexpected(m.failure(std::string("JPEG encoding failed: ") + c.err.message));
    for (int y = 0; y < strip.height; ++y) {
        const float* src = strip.row(y);
        for (int x = 0; x < m.width; ++x)
            for (int k = 0; k < 3; ++k)
                m.row[std::size_t(x) * 3 + k] = table(src[std::size_t(x) * 4 + k]);
        JSAMPROW rows[1] = {m.row.data()};
        jpeg_write_scanlines(&c.cinfo, rows, 1);
    }
    return {};
}

Expected<std::string, Error> JpegStreamEncoder::finish() {
    Impl& m = *impl_;
    if (m.failed) return unexpected(*m.failed);
    Compressor& c = m.c;
    if (c.cinfo.next_scanline != c.cinfo.image_height)
        return unexpected(m.failure("JPEG encoding failed: rows are missing"));
    if (setjmp(c.err.jump)) return unexpected(m.failure(std::string("JPEG encoding failed: ") + c.err.message));
    jpeg_finish_compress(&c.cinfo);
    return std::string(reinterpret_cast<const char*>(c.buffer), c.size);
}

Expected<std::string, Error> encodeJpeg(const image::PixelBuffer& image, double quality) {
    JpegStreamEncoder encoder(image.width, image.height, quality);
    if (auto added = encoder.addRows(image); !added) return unexpected(added.error());
    return encoder.finish();
}

} // namespace vesk::imageio
