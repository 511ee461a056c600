/*
 * Builds the colour filter stages (exposure, colour matrix, clamp, invert and maximum component)
 * as point nodes over premultiplied RGBA rows. Each public function returns its input unchanged
 * when it is empty or the filter would do nothing; otherwise it hands a row function and its
 * parameters to unary. A row function gets the parameters as an untyped pointer, the destination,
 * the source rows and a pixel count. With AVX2, a vector helper first does whole pairs or blocks
 * and returns how many pixels it did, and the scalar loop finishes the rest, following the same
 * arithmetic.
 */
#include "Platform/Image/ColorFilters.h"

#include <algorithm>
#include <cmath>

#include "Platform/Image/NodeKey.h"
#include "Platform/Image/Simd.h"

namespace vesk::image {

namespace {

// A point stage of `kind` over `image`, keyed on `params`.
template <typename P> Image unary(const Image& image, const char* kind, P params, PointFn fn) {
    return Image(pointNode(kind, {image.node()}, image.extent(), std::move(params), {fn}));
}

#if VESK_SIMD_AVX2
// Two pixels a vector: colour times k, alpha kept as it is.
VESK_AVX2 int exposurePairs(float k, float* d, const float* s, int n) {
    // Alpha sits in lanes 3 and 7, so the blend mask 0x88 (bits 3 and 7) copies the source alpha
    // back; colour lanes take the product.
    const __m256 scale = _mm256_setr_ps(k, k, k, 1.0f, k, k, k, 1.0f);
    int i = 0;
    // Two pixels (eight floats) per step, so an odd last pixel is left to the scalar loop in
    // exposureRow.
    for (; i + 2 <= n; i += 2) {
        const __m256 v = _mm256_loadu_ps(s + 4 * i);
        _mm256_storeu_ps(d + 4 * i, _mm256_blend_ps(_mm256_mul_ps(v, scale), v, 0x88));
    }
    return i;
}

// The 3 x 3 product, eight pixels a block, summed in the scalar order.
VESK_AVX2 int matrixRgbBlocks(const std::array<float, 16>& m, float* d, const float* s, int n) {
    __m256 k[12];
    // The matrix is stored in rows of four, so coefficient (row r, column c) lands in k[4r + c].
    for (int j = 0; j < 12; ++j) k[j] = _mm256_set1_ps(m[std::size_t(j)]);
    int i = 0;
    for (; i + 8 <= n; i += 8) {
        const detail::Block8 v = detail::loadBlock(s + 4 * i);
        __m256 o[3];
        for (int r = 0; r < 3; ++r)
            o[r] = _mm256_add_ps(_mm256_add_ps(_mm256_mul_ps(k[4 * r], v.r), _mm256_mul_ps(k[4 * r + 1], v.g)),
                                 _mm256_mul_ps(k[4 * r + 2], v.b));
        detail::storeBlock(d + 4 * i, {o[0], o[1], o[2], v.a});
    }
    return i;
}

// clampRow on eight pixels a block: the same quotient 1 / alpha where the scalar code
// divides (1 where alpha is 1, 0 where it is not positive) and the same comparisons.
VESK_AVX2 int clampBlocks(const std::array<float, 4>& lo, const std::array<float, 4>& hi, float* d, const float* s,
                          int n) {
    __m256 l[4], h[4];
    for (std::size_t c = 0; c < 4; ++c) l[c] = _mm256_set1_ps(lo[c]), h[c] = _mm256_set1_ps(hi[c]);
    int i = 0;
    for (; i + 8 <= n; i += 8) {
        const detail::Block8 v = detail::loadBlock(s + 4 * i);
        // Colour is straightened with the reciprocal of the unclamped alpha, then premultiplied
        // again by the clamped alpha, as clampRow does.
        const __m256 a = detail::clampLanes(v.a, l[3], h[3]);
        const __m256 ina = detail::reciprocalOrZero(v.a);
        detail::storeBlock(d + 4 * i, {_mm256_mul_ps(detail::clampLanes(_mm256_mul_ps(v.r, ina), l[0], h[0]), a),
                                       _mm256_mul_ps(detail::clampLanes(_mm256_mul_ps(v.g, ina), l[1], h[1]), a),
                                       _mm256_mul_ps(detail::clampLanes(_mm256_mul_ps(v.b, ina), l[2], h[2]), a), a});
    }
    return i;
}
#endif

void exposureRow(const void* p, float* d, const float* const* src, int n, int, int) {
    const float k = *static_cast<const float*>(p);
    const float* s = src[0];
#if VESK_SIMD_AVX2
    if (detail::hasAvx2()) {
        // The pointers and count move past the vector part, so the scalar loop only sees what is
        // left.
        const int done = exposurePairs(k, d, s, n);
        d += 4 * done, s += 4 * done, n -= done;
    }
#endif
    for (int i = 0; i < 4 * n; i += 4) {
        d[i + 0] = s[i + 0] * k;
        d[i + 1] = s[i + 1] * k;
        d[i + 2] = s[i + 2] * k;
        d[i + 3] = s[i + 3];
    }
}

// A matrix without bias and with an untouched alpha row commutes with premultiplication.
bool linearOnColour(const ColorMatrix& cm) {
    const auto& m = cm.m;
    // With zero bias, no alpha input to colour and alpha row (0, 0, 0, 1), the output is M·(c/a)·a
    // = M·c, so premultiplied colour can go through the matrix directly and alpha is copied.
    return cm.bias == std::array<float, 4>{0, 0, 0, 0} && m[3] == 0 && m[7] == 0 && m[11] == 0 && m[12] == 0 &&
           m[13] == 0 && m[14] == 0 && m[15] == 1;
}

void matrixRgbRow(const void* p, float* d, const float* const* src, int n, int, int) {
    // A local copy: the parameters are floats like the row, so the compiler would reload
    // them after every store.
    const std::array<float, 16> m = static_cast<const ColorMatrix*>(p)->m;
    const float* s = src[0];
#if VESK_SIMD_AVX2
    if (detail::hasAvx2()) {
        const int done = matrixRgbBlocks(m, d, s, n);
        d += 4 * done, s += 4 * done, n -= done;
    }
#endif
    for (int i = 0; i < 4 * n; i += 4) {
        const float r = s[i], g = s[i + 1], b = s[i + 2];
        d[i + 0] = m[0] * r + m[1] * g + m[2] * b;
        d[i + 1] = m[4] * r + m[5] * g + m[6] * b;
        d[i + 2] = m[8] * r + m[9] * g + m[10] * b;
        d[i + 3] = s[i + 3];
    }
}

void matrixRow(const void* p, float* d, const float* const* src, int n, int, int) {
    const ColorMatrix& cm = *static_cast<const ColorMatrix*>(p);
    const float* s = src[0];
    for (int i = 0; i < 4 * n; i += 4) {
        // Pixels without coverage straighten to colour 0; the matrix may still give them alpha
        // through its alpha row or bias.
        const float a = s[i + 3], inv = a > 0 ? 1 / a : 0;
        const float v[4] = {s[i] * inv, s[i + 1] * inv, s[i + 2] * inv, a};
        float o[4];
        for (int r = 0; r < 4; ++r)
            o[r] = cm.m[std::size_t(4 * r)] * v[0] + cm.m[std::size_t(4 * r + 1)] * v[1] +
                   cm.m[std::size_t(4 * r + 2)] * v[2] + cm.m[std::size_t(4 * r + 3)] * v[3] + cm.bias[std::size_t(r)];
        d[i + 3] = o[3];
        // Colour is premultiplied by the new alpha o[3], not the source alpha. For example, bias
        // (0.2, 0, 0, 0.5) on a transparent pixel gives alpha 0.5 and red 0.2 × 0.5 = 0.1.
        for (int c = 0; c < 3; ++c) d[i + c] = o[c] * o[3];
    }
}

struct ClampParams {
    std::array<float, 4> lo, hi;
    auto keyFields() const { return std::tie(lo, hi); }
};
void clampRow(const void* p, float* d, const float* const* src, int n, int, int) {
    const ClampParams cp = *static_cast<const ClampParams*>(p); // a local copy, as in matrixRgbRow
    const float* s = src[0];
#if VESK_SIMD_AVX2
    if (detail::hasAvx2()) {
        const int done = clampBlocks(cp.lo, cp.hi, d, s, n);
        d += 4 * done, s += 4 * done, n -= done;
    }
#endif
    for (int i = 0; i < 4 * n; i += 4) {
        const float a = std::clamp(s[i + 3], cp.lo[3], cp.hi[3]);
        // 1 / 1 is 1 exactly: opaque pixels (nearly all) skip the division.
        const float ina = s[i + 3] == 1.0f ? 1.0f : s[i + 3] > 0 ? 1 / s[i + 3] : 0;
        for (int c = 0; c < 3; ++c)
            d[i + c] = std::clamp(s[i + c] * ina, cp.lo[std::size_t(c)], cp.hi[std::size_t(c)]) * a;
        d[i + 3] = a;
    }
}

void invertRow(const void*, float* d, const float* const* src, int n, int, int) {
    const float* s = src[0];
    // Premultiplied: (1 - c/a) a = a - c.
    for (int i = 0; i < 4 * n; i += 4) {
        const float a = s[i + 3];
        // Example: alpha 0.5 and red 0.2 (straight 0.4) give 0.3, which is straight 0.6, that is 1
        // − 0.4.
        d[i + 0] = a - s[i + 0];
        d[i + 1] = a - s[i + 1];
        d[i + 2] = a - s[i + 2];
        d[i + 3] = a;
    }
}

void maxComponentRow(const void*, float* d, const float* const* src, int n, int, int) {
    const float* s = src[0];
    for (int i = 0; i < 4 * n; i += 4) {
        // All three channels share one alpha, so the maximum of the premultiplied values is the
        // premultiplied maximum of the straight ones.
        const float m = std::max({s[i], s[i + 1], s[i + 2]});
        d[i] = d[i + 1] = d[i + 2] = m;
        d[i + 3] = s[i + 3];
    }
}

} // namespace

// Copies the row-major 3 × 3 into the upper-left of the 4 × 4; the other entries and the bias keep
// the values of a default-built ColorMatrix.
ColorMatrix ColorMatrix::rgb(const std::array<float, 9>& m3) {
    ColorMatrix cm;
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) cm.m[std::size_t(4 * r + c)] = m3[std::size_t(3 * r + c)];
    return cm;
}

// Each argument is one output row over (r, g, b, a); `a` is the row that produces alpha.
ColorMatrix ColorMatrix::fromVectors(const std::array<float, 4>& r, const std::array<float, 4>& g,
                                     const std::array<float, 4>& b, const std::array<float, 4>& a,
                                     const std::array<float, 4>& bias) {
    ColorMatrix cm;
    const std::array<float, 4>* rows[4] = {&r, &g, &b, &a};
    for (int i = 0; i < 4; ++i)
        for (int c = 0; c < 4; ++c) cm.m[std::size_t(4 * i + c)] = (*rows[i])[std::size_t(c)];
    cm.bias = bias;
    return cm;
}

Image exposure(const Image& image, double ev) {
    // Zero ev adds no node. The factor is 2^ev: ev 1 doubles colour, ev −1 halves it.
    if (ev == 0 || image.isEmpty()) return image;
    const float k = float(std::exp2(ev));
    return unary(image, "exposure", k, exposureRow);
}

Image colorMatrix(const Image& image, const ColorMatrix& matrix) {
    if (matrix.isIdentity() || image.isEmpty()) return image;
    // The row is chosen when the stage is built, so rows never test the matrix per pixel.
    return unary(image, "colorMatrix", matrix, linearOnColour(matrix) ? matrixRgbRow : matrixRow);
}

Image colorClamp(const Image& image, const std::array<float, 4>& lo, const std::array<float, 4>& hi) {
    if (image.isEmpty()) return image;
    return unary(image, "colorClamp", ClampParams{lo, hi}, clampRow);
}

Image colorInvert(const Image& image) {
    if (image.isEmpty()) return image;
    return unary(image, "colorInvert", NoKeyFields{}, invertRow);
}

Image maximumComponent(const Image& image) {
    if (image.isEmpty()) return image;
    return unary(image, "maximumComponent", NoKeyFields{}, maxComponentRow);
}

} // namespace vesk::image
