/*
 * Per-pixel row functions for each blend mode, plus the entry points that wrap them in image
 * nodes. blend, blendWithMask and dissolve build a point node whose inputs are ordered background
 * first, then source, then mask. Each row function then receives those input rows as src[0],
 * src[1] and src[2], with the extent being the union of the background's and image's extents.
 * blend looks up the row function by BlendMode through a table, while dissolve carries its t as a
 * float parameter that its row function reads back.
 */
#include "Platform/Image/Compositing.h"
#include "Platform/Image/NodeKey.h"
#include "Platform/Image/Simd.h"

#include <algorithm>
#include <cstring>

namespace vesk::image {

namespace {

// Every row function here takes src[0] = background and src[1] = source. `dst` may be
// either of them (the evaluator keeps the deeper input's row in place), so each pixel
// is read completely before it is written.

void sourceOverRow(const void*, float* d, const float* const* src, int n, int, int) {
    const float *b = src[0], *s = src[1];
    for (int i = 0; i < 4 * n; i += 4) {
        // k is the part of the background left uncovered by premultiplied source. For example,
        // with source alpha 0.25, k is 0.75 and a background channel of 0.8 adds 0.6.
        const float k = 1.0f - s[i + 3];
        const float o[4] = {s[i] + b[i] * k, s[i + 1] + b[i + 1] * k, s[i + 2] + b[i + 2] * k, s[i + 3] + b[i + 3] * k};
        std::memcpy(d + i, o, sizeof o);
    }
}

void multiplyRow(const void*, float* d, const float* const* src, int n, int, int) {
    const float *b = src[0], *s = src[1];
    for (int i = 0; i < 4 * n; i += 4) {
        const float sa = s[i + 3], da = b[i + 3];
        float o[4];
        for (int c = 0; c < 3; ++c) o[c] = s[i + c] * b[i + c] + s[i + c] * (1 - da) + b[i + c] * (1 - sa);
        // Alpha is the union of coverages. With sa 0.5 and da 0.5 it gives 0.75.
        o[3] = sa + da - sa * da;
        std::memcpy(d + i, o, sizeof o);
    }
}

void maximumRow(const void*, float* d, const float* const* src, int n, int, int) {
    const float *b = src[0], *s = src[1];
    for (int i = 0; i < 4 * n; ++i) d[i] = std::max(b[i], s[i]); // same element: alias-safe
}

void minimumRow(const void*, float* d, const float* const* src, int n, int, int) {
    const float *b = src[0], *s = src[1];
    for (int i = 0; i < 4 * n; ++i) d[i] = std::min(b[i], s[i]);
}

// Scalar screen over plain floats. It does the whole row without AVX2, or only the tail the vector
// blocks left.
void screenFloats(float* d, const float* b, const float* s, int n) {
    for (int i = 0; i < n; ++i) d[i] = s[i] + b[i] - s[i] * b[i];
}

#if VESK_SIMD_AVX2
// screenFloats eight floats a vector; each block is read before it is written, so `d`
// may alias either input. Returns the floats done.
VESK_AVX2 int screenBlocks(float* d, const float* b, const float* s, int n) {
    int i = 0;
    for (; i + 8 <= n; i += 8) {
        const __m256 bv = _mm256_loadu_ps(b + i), sv = _mm256_loadu_ps(s + i);
        _mm256_storeu_ps(d + i, _mm256_sub_ps(_mm256_add_ps(sv, bv), _mm256_mul_ps(sv, bv)));
    }
    // A multiple of 8 floats. For 3 pixels (12 floats) it returns 8, and the scalar loop finishes
    // the last 4.
    return i;
}
#endif

void screenRow(const void*, float* d, const float* const* src, int n, int, int) {
    const float *b = src[0], *s = src[1];
    int i = 0;
#if VESK_SIMD_AVX2
    // Counts are in floats, not pixels, hence 4 * n here and in the tail below.
    if (detail::hasAvx2()) i = screenBlocks(d, b, s, 4 * n);
#endif
    screenFloats(d + i, b + i, s + i, 4 * n - i);
}

// The W3C compositing standard's non-separable luminosity mode.
inline float lum(const float* c) { return 0.3f * c[0] + 0.59f * c[1] + 0.11f * c[2]; }
void setLum(const float* base, float l, float* out) {
    // Shifts all three channels by the same amount so the colour takes luminance l exactly.
    const float dl = l - lum(base);
    float c[3] = {base[0] + dl, base[1] + dl, base[2] + dl};
    const float L = lum(c), mn = std::min({c[0], c[1], c[2]}), mx = std::max({c[0], c[1], c[2]});
    for (int k = 0; k < 3; ++k) {
        float v = c[k];
        // Pulls channels toward L to bring the minimum up to 0 (or the maximum down to 1) while
        // keeping L. The nonzero tests avoid dividing by zero when a channel equals L.
        if (mn < 0 && L - mn != 0) v = L + (v - L) * L / (L - mn);
        if (mx > 1 && mx - L != 0) v = L + (v - L) * (1 - L) / (mx - L);
        out[k] = v;
    }
}
void luminosityRow(const void*, float* d, const float* const* src, int n, int, int) {
    const float *bg = src[0], *s = src[1];
    for (int i = 0; i < 4 * n; i += 4) {
        const float sa = s[i + 3], da = bg[i + 3];
        float cs[3], cb[3], b[3], o[4];
        for (int c = 0; c < 3; ++c) {
            // Premultiplied colour is divided by alpha to get straight colour. Zero alpha gives
            // colour 0 instead of a division by zero.
            cs[c] = sa > 0 ? s[i + c] / sa : 0;
            cb[c] = da > 0 ? bg[i + c] / da : 0;
        }
        setLum(cb, lum(cs), b);
        // The mixed colour is weighted by sa * da and added to the uncovered parts of each input,
        // giving a premultiplied result again.
        for (int c = 0; c < 3; ++c) o[c] = s[i + c] * (1 - da) + bg[i + c] * (1 - sa) + sa * da * b[c];
        o[3] = sa + da - sa * da;
        std::memcpy(d + i, o, sizeof o);
    }
}

// src[0] = background, src[1] = image, src[2] = mask.
void blendWithMaskRow(const void*, float* d, const float* const* src, int n, int, int) {
    const float *b = src[0], *s = src[1], *m = src[2];
    for (int i = 0; i < 4 * n; i += 4) {
        // Only the mask's red channel is read. Out-of-range values are clamped so the result stays
        // between background and image.
        const float k = std::clamp(m[i], 0.0f, 1.0f);
        const float o[4] = {b[i] + (s[i] - b[i]) * k, b[i + 1] + (s[i + 1] - b[i + 1]) * k,
                            b[i + 2] + (s[i + 2] - b[i + 2]) * k, b[i + 3] + (s[i + 3] - b[i + 3]) * k};
        std::memcpy(d + i, o, sizeof o);
    }
}

void dissolveRow(const void* p, float* d, const float* const* src, int n, int, int) {
    // The parameter block is the float that dissolve passes to pointNode.
    const float t = *static_cast<const float*>(p);
    const float *a = src[0], *b = src[1];
    for (int i = 0; i < 4 * n; ++i) d[i] = a[i] * (1 - t) + b[i] * t;
}

} // namespace

Image Image::composited(const Image& background) const { return blend(BlendMode::sourceOver, *this, background); }

Image blend(BlendMode mode, const Image& source, const Image& background) {
    if (mode == BlendMode::sourceOver) {
        // Only source over short-cuts an empty input. Every other mode always builds a node.
        if (source.isEmpty()) return background;
        if (background.isEmpty()) return source;
    }
    // In the order of BlendMode.
    static constexpr std::pair<const char*, PointFn> kModes[] = {
        {"sourceOver", sourceOverRow}, {"multiply", multiplyRow}, {"maximum", maximumRow},
        {"minimum", minimumRow},       {"screen", screenRow},     {"luminosity", luminosityRow}};
    // The table is indexed by the enum's value, so its entries must stay in BlendMode's
    // declaration order. A new mode needs its row function in the matching position.
    const auto& [kind, row] = kModes[std::size_t(mode)];
    return Image(
        plainPointNode(kind, {background.node(), source.node()}, background.extent().united(source.extent()), row));
}

Image blendWithMask(const Image& image, const Image& background, const Image& mask) {
    return Image(plainPointNode("blendWithMask", {background.node(), image.node(), mask.node()},
                                background.extent().united(image.extent()), blendWithMaskRow));
}

Image dissolve(const Image& from, const Image& to, double t) {
    // Written as !(t > 0) so that a NaN t also returns `from`.
    if (!(t > 0)) return from;
    if (t >= 1) return to;
    const std::vector<NodePtr> inputs{from.node(), to.node()};
    return Image(pointNode("dissolve", inputs, from.extent().united(to.extent()), float(t), {dissolveRow}));
}

} // namespace vesk::image
