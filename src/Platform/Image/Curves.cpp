#include "Platform/Image/Curves.h"
#include "Platform/Image/NodeKey.h"

#include <algorithm>

#include "Platform/Image/Simd.h"

namespace vesk::image {

namespace {

// The table's constants, read once per row instead of once per pixel.
struct CurveWalk {
    const float* rgb;
    float lo, span, top;
    int last;  // N - 2: the highest lower entry
    bool unit; // domain 0...1, the usual one

    explicit CurveWalk(const CurveTable& t)
        : rgb(t.rgb.data()), lo(t.domainMin), span(t.domainMax - t.domainMin), top(float(t.size() - 1)),
          last(t.size() - 2), unit(t.domainMin == 0.0f && t.domainMax == 1.0f) {}

    // Channel c of v maps through column c with linear interpolation; inputs outside the
    // domain take the end entries, NaN the first. Over 0...1, (v - 0) / 1 is v exactly,
    // so the unit path skips the division and gives the same bits.
    template <bool Unit> float lookup(int c, float v) const {
        float x = Unit ? v * top : (v - lo) / span * top;
        x = x > 0 ? (x < top ? x : top) : 0.0f; // NaN -> 0
        const int i = std::min(int(x), last);
        const float f = x - float(i);
        const float* e = rgb + 3 * std::size_t(i) + std::size_t(c);
        return e[0] + (e[3] - e[0]) * f;
    }
};

template <bool Unit> void curvePixels(const CurveWalk& t, float* d, const float* s, int n) {
    for (int i = 0; i < 4 * n; i += 4) {
        const float a = s[i + 3];
        // All three lookups before any write: d may be s.
        if (a == 1.0f) {
            const float r = t.lookup<Unit>(0, s[i]), g = t.lookup<Unit>(1, s[i + 1]), b = t.lookup<Unit>(2, s[i + 2]);
            d[i] = r, d[i + 1] = g, d[i + 2] = b;
        } else {
            const float inv = a > 0 ? 1 / a : 0;
            const float r = t.lookup<Unit>(0, s[i] * inv), g = t.lookup<Unit>(1, s[i + 1] * inv),
                        b = t.lookup<Unit>(2, s[i + 2] * inv);
            d[i] = r * a, d[i + 1] = g * a, d[i + 2] = b * a;
        }
        d[i + 3] = a;
    }
}

#if VESK_SIMD_AVX2
// The unit-domain lookup of one channel (column c) for eight values: the scalar steps,
// lane by lane.
VESK_AVX2 inline __m256 unitLookup8(const CurveWalk& t, int c, __m256 v) {
    const __m256 x = detail::clampTo(_mm256_mul_ps(v, _mm256_set1_ps(t.top)), _mm256_set1_ps(t.top));
    const __m256i i = _mm256_min_epi32(_mm256_cvttps_epi32(x), _mm256_set1_epi32(t.last));
    const __m256 f = _mm256_sub_ps(x, _mm256_cvtepi32_ps(i));
    const __m256i e = _mm256_add_epi32(_mm256_mullo_epi32(i, _mm256_set1_epi32(3)), _mm256_set1_epi32(c));
    return detail::lerp(_mm256_i32gather_ps(t.rgb, e, 4), _mm256_i32gather_ps(t.rgb + 3, e, 4), f);
}

// Blocks of eight pixels over the unit domain. The lookup takes any value (clamped, NaN
// to the first entry), so every lane is done in vector. Colour is straightened and
// multiplied by alpha again as curvePixels does: 1 / 1 is 1, so opaque lanes of a mixed
// block come out as the opaque case gives them. Returns the pixels done (a multiple of 8).
VESK_AVX2 int unitCurveBlocks(const CurveWalk& t, float* d, const float* s, int n) {
    int i = 0;
    for (; i + 8 <= n; i += 8) {
        const detail::Block8 v = detail::loadBlock(s + 4 * i);
        if (detail::allOpaque(v)) {
            detail::storeBlock(d + 4 * i,
                               {unitLookup8(t, 0, v.r), unitLookup8(t, 1, v.g), unitLookup8(t, 2, v.b), v.a});
            continue;
        }
        const __m256 inv = detail::reciprocalOrZero(v.a);
        const auto channel = [&](int c, __m256 x) VESK_AVX2 {
            return _mm256_mul_ps(unitLookup8(t, c, _mm256_mul_ps(x, inv)), v.a);
        };
        detail::storeBlock(d + 4 * i, {channel(0, v.r), channel(1, v.g), channel(2, v.b), v.a});
    }
    return i;
}
#endif

void curveTableRow(const void* p, float* d, const float* const* src, int n, int, int) {
    const CurveWalk t(*static_cast<const CurveTable*>(p));
    if (!t.unit) {
        curvePixels<false>(t, d, src[0], n);
        return;
    }
    int i = 0;
#if VESK_SIMD_AVX2
    if (detail::hasAvx2()) i = unitCurveBlocks(t, d, src[0], n);
#endif
    curvePixels<true>(t, d + 4 * i, src[0] + 4 * i, n - i);
}

} // namespace

Image curves(const Image& image, const CurveTable& table, Encoding encoding) {
    if (!table.isValid() || image.isEmpty()) return image;
    return tableStage(
        "curves", image,
        nodeKey("curves", image.node(), table.rgb, table.domainMin, table.domainMax, encoding == Encoding::srgb), table,
        curveTableRow, encoding, table.domainMin >= 0 ? BelowZero::asZero : BelowZero::distinct);
}

} // namespace vesk::image
