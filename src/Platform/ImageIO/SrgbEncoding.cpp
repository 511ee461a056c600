#include "Platform/ImageIO/SrgbEncoding.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include <lcms2.h>

#include "Platform/Image/Simd.h"
#include "Platform/ImageIO/TransferFunctions.h"

namespace vesk::imageio {

namespace {

void silentEncodingLcmsErrors(cmsContext, cmsUInt32Number, const char*) {}

// 8-bit sRGB codes for linear values, through a fine table (no pow per sample).
struct EncodeTable {
    static constexpr int kSize = 1 << 16;
    // Three bytes past the last code, never a result: a vector lookup reads four bytes at
    // each index.
    static constexpr int kPadding = 3;
    std::vector<std::uint8_t> codes;
    EncodeTable() : codes(kSize + 1 + kPadding) {
        for (int i = 0; i <= kSize; ++i)
            codes[i] = std::uint8_t(std::lround(std::clamp(linearToSrgb(float(i) / kSize), 0.0f, 1.0f) * 255.0f));
    }
    std::uint8_t operator()(float v) const {
        if (!(v > 0.0f)) return 0; // also NaN
        if (v >= 1.0f) return 255;
        return codes[std::size_t(v * kSize + 0.5f)];
    }
};

#if VESK_SIMD_AVX2
// Eight lanes of one channel looked up, each lane the scalar code's entry. Clamping to
// 0...1 first reads the same entries: NaN and values up to 0 give index 0, whose code is
// 0, and values from 1 up the last one, 255. The index is the scalar one (a multiply by a
// power of two, which is exact, then the add).
VESK_AVX2 inline __m256i rgb8Codes(const EncodeTable& table, __m256 v) {
    const __m256 scale = _mm256_set1_ps(float(EncodeTable::kSize)), half = _mm256_set1_ps(0.5f);
    v = _mm256_min_ps(_mm256_max_ps(v, _mm256_setzero_ps()), _mm256_set1_ps(1.0f)); // max_ps: 0 for NaN
    const __m256i index = _mm256_cvttps_epi32(_mm256_add_ps(_mm256_mul_ps(v, scale), half));
    const __m256i fourBytes = _mm256_i32gather_epi32(reinterpret_cast<const int*>(table.codes.data()), index, 1);
    return _mm256_and_si256(fourBytes, _mm256_set1_epi32(0xFF));
}

// Eight pixels a step; returns the pixels done.
VESK_AVX2 int rgb8Blocks(const EncodeTable& table, const float* rgba, std::uint8_t* rgb, int n) {
    // Each 32-bit lane holds one pixel's R, G, B and a zero byte: keep the first three
    // bytes of each, four pixels to a 128-bit half.
    const __m256i rgbBytes = _mm256_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1, //
                                              0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1);
    int x = 0;
    for (; x + 8 <= n; x += 8) {
        const image::detail::Block8 p = image::detail::loadBlockInOrder(rgba + std::size_t(x) * 4);
        const __m256i g = _mm256_slli_epi32(rgb8Codes(table, p.g), 8), b = _mm256_slli_epi32(rgb8Codes(table, p.b), 16);
        const __m256i packed = _mm256_shuffle_epi8(_mm256_or_si256(rgb8Codes(table, p.r), _mm256_or_si256(g, b)), rgbBytes);
        std::uint8_t* d = rgb + std::size_t(x) * 3;
        // Pixels 0-3 (the last four bytes stored are overwritten next), then 4-7, within
        // the 24 bytes of these eight pixels.
        _mm_storeu_si128(reinterpret_cast<__m128i*>(d), _mm256_castsi256_si128(packed));
        const __m128i upper = _mm256_extracti128_si256(packed, 1);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(d + 12), upper);
        const int last = _mm_extract_epi32(upper, 2);
        std::memcpy(d + 20, &last, 4);
    }
    return x;
}
#endif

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
    int x = 0;
#if VESK_SIMD_AVX2
    if (image::detail::hasAvx2()) x = rgb8Blocks(table, rgba, rgb, n);
#endif
    for (; x < n; ++x)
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
