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

// The curves of the sRGB rows, one value each. Before a table that reads values below
// zero as 0, those keep themselves (srgbEncodeRowBeforeTable).
enum class Transfer { encode, encodeBeforeTable, decode };
template <Transfer T> inline float transfer(float v) {
    if constexpr (T == Transfer::decode) return srgbDecodeFast(v);
    if constexpr (T == Transfer::encodeBeforeTable) return v < 0 ? v : srgbEncodeFast(v);
    return srgbEncodeFast(v);
}

// One premultiplied pixel through the fast encode (or decode): colour straightened,
// curved and multiplied by alpha again; opaque pixels skip the division.
template <Transfer T> inline void curvePixel(const float* s, float* d) {
    const auto curve = transfer<T>;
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

// Blocks of eight pixels. Every lane on the fast curve's tables (or below zero before a
// table) is computed in vector; the others (negative, NaN, beyond the tables: the exact
// curve) take the scalar curve one value each. Colour is straightened and multiplied by alpha again as
// curvePixel does: 1 / 1 is 1, so opaque lanes of a mixed block come out unchanged by
// it, and a pixel without coverage becomes 0. Returns the pixels done (a multiple of 8).
template <Transfer T> VESK_AVX2 int curveBlocks(const float* s, float* d, int n) {
    // Captures by value (nothing): a lambda without captures also gets a conversion to
    // a plain function pointer, compiled without AVX, whose __m256 return gcc warns of.
    const auto curve = [=](__m256 x) VESK_AVX2 {
        __m256 ok = detail::allLanes();
        __m256 y = T == Transfer::decode ? detail::decode8(x, ok) : detail::encode8(x, ok);
        if (T == Transfer::encodeBeforeTable) {
            const __m256 negative = _mm256_cmp_ps(x, _mm256_setzero_ps(), _CMP_LT_OQ);
            y = _mm256_blendv_ps(y, x, negative);
            ok = _mm256_or_ps(ok, negative);
        }
        return detail::patchLanes(y, x, ok, transfer<T>);
    };
    int i = 0;
    for (; i + 8 <= n; i += 8) {
        const Block8 v = detail::loadBlock(s + 4 * i);
        if (detail::allOpaque(v)) {
            detail::storeBlock(d + 4 * i, {curve(v.r), curve(v.g), curve(v.b), v.a});
            continue;
        }
        const __m256 covered = _mm256_cmp_ps(v.a, _mm256_setzero_ps(), _CMP_GT_OQ);
        const __m256 inv = detail::reciprocalOrZero(v.a);
        // Lanes without coverage curve 0 instead of c * 0 (NaN for infinite c), unused.
        const auto channel = [&](__m256 c) VESK_AVX2 {
            return _mm256_and_ps(_mm256_mul_ps(curve(_mm256_and_ps(_mm256_mul_ps(c, inv), covered)), v.a), covered);
        };
        detail::storeBlock(d + 4 * i, {channel(v.r), channel(v.g), channel(v.b), v.a});
    }
    return i;
}
#endif

} // namespace

namespace {
template <Transfer T> void curveRow(const float* s, float* dst, int n) {
    int i = 0;
#if VESK_SIMD_AVX2
    if (detail::hasAvx2()) i = curveBlocks<T>(s, dst, n);
#endif
    for (; i < n; ++i) curvePixel<T>(s + 4 * i, dst + 4 * i);
}
} // namespace

void srgbEncodeRow(const void*, float* dst, const float* const* src, int n, int, int) {
    curveRow<Transfer::encode>(src[0], dst, n);
}
void srgbEncodeRowBeforeTable(const void*, float* dst, const float* const* src, int n, int, int) {
    curveRow<Transfer::encodeBeforeTable>(src[0], dst, n);
}
void srgbDecodeRow(const void*, float* dst, const float* const* src, int n, int, int) {
    curveRow<Transfer::decode>(src[0], dst, n);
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
