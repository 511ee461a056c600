#include "Platform/ImageIO/SrgbEncoding.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include <lcms2.h>

#include "Platform/ImageIO/TransferFunctions.h"

namespace vesk::imageio {

namespace {

void silentEncodingLcmsErrors(cmsContext, cmsUInt32Number, const char*) {}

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

} // namespace

const std::string& srgbIccProfile() {
    static const std::string bytes = [] {
        cmsContext ctx = cmsCreateContext(nullptr, nullptr);
        if (!ctx) return std::string();
        cmsSetLogErrorHandlerTHR(ctx, silentEncodingLcmsErrors);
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

void linearToRgb8(const float* rgba, std::uint8_t* rgb, int n) {
    static const EncodeTable table;
    for (int x = 0; x < n; ++x)
        for (int k = 0; k < 3; ++k) rgb[std::size_t(x) * 3 + k] = table(rgba[std::size_t(x) * 4 + k]);
}

void linearToRgb16(const float* rgba, std::uint16_t* rgb, int n) {
    // A table fine enough for 16 bits would be large; the curve is computed per sample.
    for (int x = 0; x < n; ++x)
        for (int k = 0; k < 3; ++k) {
            const float v = rgba[std::size_t(x) * 4 + k];
            const float e = v > 0.0f ? (v < 1.0f ? linearToSrgb(v) : 1.0f) : 0.0f;
            rgb[std::size_t(x) * 3 + k] = std::uint16_t(e * 65535.0f + 0.5f);
        }
}

} // namespace vesk::imageio
