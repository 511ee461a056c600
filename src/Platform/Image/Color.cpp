#include "Platform/Image/Color.h"

#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "Platform/Image/Simd.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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
    std::array<float, int(detail::kDecodeSteps * detail::kDecodeMax) + 2> decode{};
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

#if defined(__SSE2__)
namespace {

// The fast curves on a pixel's three colour values at once. Each lane takes exactly the
// steps of srgbEncodeFast / srgbDecodeFast (the same table entries, the same float
// operations), so the results are the same bits; a pixel with any value off the table
// takes the scalar functions. Lane 3 is set to a value on the table and dropped.

inline __m128 gatherPairs(const float* table, __m128i idx, __m128& next) {
    const int i0 = _mm_cvtsi128_si32(idx), i1 = _mm_cvtsi128_si32(_mm_srli_si128(idx, 4)),
              i2 = _mm_cvtsi128_si32(_mm_srli_si128(idx, 8));
    next = _mm_setr_ps(table[i0 + 1], table[i1 + 1], table[i2 + 1], 0.0f);
    return _mm_setr_ps(table[i0], table[i1], table[i2], 0.0f);
}

// False when some colour value is off the table (the caller then goes scalar).
inline bool encode3(const float* in, float* out) {
    using namespace detail;
    const __m128 v = _mm_setr_ps(in[0], in[1], in[2], 1.0f);
    const __m128 ok = _mm_and_ps(_mm_cmpge_ps(v, _mm_set1_ps(0.0031308f)), _mm_cmplt_ps(v, _mm_set1_ps(kEncodeMax)));
    if (_mm_movemask_ps(ok) != 0xf) return false;
    const __m128i rel = _mm_sub_epi32(_mm_castps_si128(v), _mm_set1_epi32(int(kEncodeLowBits)));
    const __m128i idx = _mm_srli_epi32(rel, kEncodeShift);
    const __m128 w = _mm_mul_ps(_mm_cvtepi32_ps(_mm_and_si128(rel, _mm_set1_epi32((1 << kEncodeShift) - 1))),
                                _mm_set1_ps(1.0f / float(1u << kEncodeShift)));
    __m128 b;
    const __m128 a = gatherPairs(srgbEncodeTable, idx, b);
    const __m128 r = _mm_add_ps(a, _mm_mul_ps(_mm_sub_ps(b, a), w));
    alignas(16) float o[4];
    _mm_store_ps(o, r);
    out[0] = o[0], out[1] = o[1], out[2] = o[2];
    return true;
}

inline bool decode3(const float* in, float* out) {
    using namespace detail;
    const __m128 e = _mm_setr_ps(in[0], in[1], in[2], 0.0f);
    const __m128 ok = _mm_and_ps(_mm_cmpge_ps(e, _mm_setzero_ps()), _mm_cmplt_ps(e, _mm_set1_ps(kDecodeMax)));
    if (_mm_movemask_ps(ok) != 0xf) return false;
    const __m128 f = _mm_mul_ps(e, _mm_set1_ps(float(kDecodeSteps)));
    const __m128i idx = _mm_cvttps_epi32(f);
    const __m128 w = _mm_sub_ps(f, _mm_cvtepi32_ps(idx));
    __m128 b;
    const __m128 a = gatherPairs(srgbDecodeTable, idx, b);
    const __m128 r = _mm_add_ps(a, _mm_mul_ps(_mm_sub_ps(b, a), w));
    alignas(16) float o[4];
    _mm_store_ps(o, r);
    out[0] = o[0], out[1] = o[1], out[2] = o[2];
    return true;
}

} // namespace
#endif

namespace {

// One premultiplied pixel through the fast encode (or decode): colour straightened,
// curved and multiplied by alpha again; opaque pixels skip the division.
// `vectors`: the pixel may take encode3 / decode3.
template <bool Encode>
inline void curvePixel(const float* s, float* d, bool vectors) {
    const auto curve = [](float v) { return Encode ? srgbEncodeFast(v) : srgbDecodeFast(v); };
    const float a = s[3];
    if (a == 1.0f) {
#if defined(__SSE2__)
        if (vectors && (Encode ? encode3(s, d) : decode3(s, d))) {
            d[3] = a;
            return;
        }
#endif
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
template <bool Encode>
VESK_AVX2 int curveBlocks(const float* s, float* d, int n) {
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
        for (int k = i; k < i + 8; ++k) curvePixel<Encode>(s + 4 * k, d + 4 * k, true);
    }
    return i;
}
#endif

} // namespace

namespace {
template <bool Encode>
void curveRow(const float* s, float* dst, int n) {
    int i = 0;
#if VESK_SIMD_AVX2
    if (detail::hasAvx2()) i = curveBlocks<Encode>(s, dst, n);
#endif
    const bool vectors = detail::vectorsOn();
    for (; i < n; ++i) curvePixel<Encode>(s + 4 * i, dst + 4 * i, vectors);
}
} // namespace

void srgbEncodeRow(const void*, float* dst, const float* const* src, int n, int, int) { curveRow<true>(src[0], dst, n); }
void srgbDecodeRow(const void*, float* dst, const float* const* src, int n, int, int) { curveRow<false>(src[0], dst, n); }

namespace {
struct NoParams {};
Image curveStage(const Image& image, const char* kind, PointFn fn) {
    if (image.isEmpty()) return image;
    const NodePtr inputs[] = {image.node()};
    return Image(std::make_shared<PointNode<NoParams>>(kind, std::vector<NodePtr>{image.node()}, image.extent(),
                                                       nodeHasher(kind, inputs).finish(), NoParams{},
                                                       std::initializer_list<PointFn>{fn}));
}
} // namespace

Image srgbEncoded(const Image& image) { return curveStage(image, "srgbEncode", srgbEncodeRow); }
Image srgbDecoded(const Image& image) { return curveStage(image, "srgbDecode", srgbDecodeRow); }

} // namespace vesk::image
