#include "Platform/ImageIO/JpegEncoder.h"

#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <cstdlib>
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

Expected<std::string, Error> encodeJpeg(const image::PixelBuffer& image, double quality) {
    if (image.isEmpty() || image.width > JPEG_MAX_DIMENSION || image.height > JPEG_MAX_DIMENSION)
        return unexpected(
            makeError(ErrorCode::fileWriteFailed, "the image cannot be encoded as JPEG (empty or too large)"));
    static const EncodeTable table;
    const int q =
        std::clamp(int(std::lround((std::isfinite(quality) ? std::clamp(quality, 0.0, 1.0) : 0.9) * 100.0)), 1, 100);
    std::vector<std::uint8_t> row(std::size_t(image.width) * 3);
    Compressor c;
    if (setjmp(c.err.jump))
        return unexpected(makeError(ErrorCode::fileWriteFailed, std::string("JPEG encoding failed: ") + c.err.message));
    jpeg_mem_dest(&c.cinfo, &c.buffer, &c.size);
    c.cinfo.image_width = JDIMENSION(image.width);
    c.cinfo.image_height = JDIMENSION(image.height);
    c.cinfo.input_components = 3;
    c.cinfo.in_color_space = JCS_RGB;
    jpeg_set_defaults(&c.cinfo);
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
    while (c.cinfo.next_scanline < c.cinfo.image_height) {
        const float* src = image.row(int(c.cinfo.next_scanline));
        for (int x = 0; x < image.width; ++x)
            for (int k = 0; k < 3; ++k)
                row[std::size_t(x) * 3 + k] = table(src[std::size_t(x) * 4 + k]);
        JSAMPROW rows[1] = {row.data()};
        jpeg_write_scanlines(&c.cinfo, rows, 1);
    }
    jpeg_finish_compress(&c.cinfo);
    return std::string(reinterpret_cast<const char*>(c.buffer), c.size);
}

} // namespace vesk::imageio
