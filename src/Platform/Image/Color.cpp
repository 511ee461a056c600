#include "Platform/Image/Color.h"

#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "Platform/Image/Simd.h"

namespace vesk::image {

double srgbEncode(double v) {
    if (std::isnan(v)) return v;
    if (v < 0) return -srgbEncode(-v);
    if (v <= 0.0031308) return 12.92 * v;
    return 1.055 * std::pow(v, 1.0 / 2.4) - 0.055;
}

double srgbDecode(double e) {
    if (std::isnan(e)) return e;
    if (e < 0) return -srgbDecode(-e);
    if (e <= 0.04045) return e / 12.92;
    return std::pow((e + 0.055) / 1.055, 2.4);
}

namespace {

constexpr int kEncodeOctaves = 13, kEncodePerOctave = 256;

struct Tables {
    std::array<float, int(detail::kDecodeSteps* detail::kDecodeMax) + 2> decode{};
    std::array<float, kEncodeOctaves * kEncodePerOctave + 2> encode{};
    Tables() {
        for (std::size_t i = 0; i < decode.size(); ++i) decode[i] = float(srgbDecode(double(i) / detail::kDecodeSteps));
        for (std::size_t i = 0; i < encode.size(); ++i) {
            const std::uint32_t bits = detail::kEncodeLowBits + (std::uint32_t(i) << detail::kEncodeShift);
            float x;
            std::memcpy(&x, &bits, 4);
            encode[i] = float(srgbEncode(double(x)));
        }
    }
};

// Built before main; nothing uses the fast curves during static initialisation.
const Tables kTables;

} // namespace

namespace detail {
const float* const srgbDecodeTable = kTables.decode.data();
const float* const srgbEncodeTable = kTables.encode.data();
} // namespace detail

namespace {

// One premultiplied pixel through the fast encode (or decode): colour straightened,
// curved and multiplied by alpha again; opaque pixels skip the division.
template <bool Encode> inline void curvePixel(const float* s, float* d) {
    const auto curve = [](float v) { return Encode ? srgbEncodeFast(v) : srgbDecodeFast(v); };
    const float a = s[3];
    if (a == 1.0f) {
        d[0] = curve(s[0]);
        d[1] = curve(s[1]);
        d[2] = curve(s[2]);
    } else if (a > 0.0f) {
        const float inv = 1.0f / a;
        d[0] = curve(s[0] * inv) * a;
        d[1] = curve(s[1] * inv) * a;
        d[2] = curve(s[2] * inv) * a;
    } else {
        d[0] = d[1] = d[2] = 0.0f;
    }
    d[3] = a;
}

#if VESK_SIMD_AVX2
using detail::Block8;

// srgbDecodeFast on eight values inside the table (0 ... 2); other lanes clear `ok`.
VESK_AVX2 inline __m256 decode8(__m256 e, __m256& ok) {
    using namespace detail;
    const __m256 in = _mm256_and_ps(_mm256_cmp_ps(e, _mm256_setzero_ps(), _CMP_GE_OQ),
                                    _mm256_cmp_ps(e, _mm256_set1_ps(kDecodeMax), _CMP_LT_OQ));
    ok = _mm256_and_ps(ok, in);
    const __m256 f = _mm256_mul_ps(_mm256_and_ps(e, in), _mm256_set1_ps(float(kDecodeSteps)));
    const __m256i idx = _mm256_cvttps_epi32(f);
    const __m256 w = _mm256_sub_ps(f, _mm256_cvtepi32_ps(idx));
    const __m256 a = _mm256_i32gather_ps(srgbDecodeTable, idx, 4), b = _mm256_i32gather_ps(srgbDecodeTable + 1, idx, 4);
    return detail::lerp(a, b, w);
}

// Whole blocks of opaque pixels whose values are all on the fast curve; any other block
// goes pixel by pixel. Returns the pixels done (a multiple of 8).
template <bool Encode> VESK_AVX2 int curveBlocks(const float* s, float* d, int n) {
    int i = 0;
    for (; i + 8 <= n; i += 8) {
        const Block8 v = detail::loadBlock(s + 4 * i);
        if (detail::allOpaque(v)) {
            __m256 ok = detail::allLanes();
            const auto curve = [&ok](__m256 x) VESK_AVX2 { return Encode ? detail::encode8(x, ok) : decode8(x, ok); };
            const Block8 o{curve(v.r), curve(v.g), curve(v.b), v.a};
            if (detail::allSet(ok)) {
                detail::storeBlock(d + 4 * i, o);
                continue;
            }
        }
        for (int k = i; k < i + 8; ++k) curvePixel<Encode>(s + 4 * k, d + 4 * k);
    }
    return i;
}
#endif

} // namespace

namespace {
template <bool Encode> void curveRow(const float* s, float* dst, int n) {
    int i = 0;
#if VESK_SIMD_AVX2
    if (detail::hasAvx2()) i = curveBlocks<Encode>(s, dst, n);
#endif
    for (; i < n; ++i) curvePixel<Encode>(s + 4 * i, dst + 4 * i);
}
} // namespace

void srgbEncodeRow(const void*, float* dst, const float* const* src, int n, int, int) {
    curveRow<true>(src[0], dst, n);
}
void srgbDecodeRow(const void*, float* dst, const float* const* src, int n, int, int) {
    curveRow<false>(src[0], dst, n);
}

namespace {
Image curveStage(const Image& image, const char* kind, PointFn fn) {
    if (image.isEmpty()) return image;
    return Image(plainPointNode(kind, {image.node()}, image.extent(), fn));
}
} // namespace

Image srgbEncoded(const Image& image) { return curveStage(image, "srgbEncode", srgbEncodeRow); }
Image srgbDecoded(const Image& image) { return curveStage(image, "srgbDecode", srgbDecodeRow); }

} // namespace vesk::image
