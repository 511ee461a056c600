#include "Platform/Image/Compositing.h"

#include <algorithm>
#include <cmath>

namespace vesk::image {

namespace {

struct NoParams {};

// Every row function here takes src[0] = background (the running row, updated in
// place) and src[1] = source, so the long chain of a develop graph stays in place.

void sourceOverRow(const void*, float* d, const float* const* src, int n, int, int) {
    const float* s = src[1];
    for (int i = 0; i < 4 * n; i += 4) {
        const float k = 1.0f - s[i + 3];
        for (int c = 0; c < 4; ++c) d[i + c] = s[i + c] + d[i + c] * k;
    }
}

void multiplyRow(const void*, float* d, const float* const* src, int n, int, int) {
    const float* s = src[1];
    for (int i = 0; i < 4 * n; i += 4) {
        const float sa = s[i + 3], da = d[i + 3];
        for (int c = 0; c < 3; ++c) d[i + c] = s[i + c] * d[i + c] + s[i + c] * (1 - da) + d[i + c] * (1 - sa);
        d[i + 3] = sa + da - sa * da;
    }
}

void maximumRow(const void*, float* d, const float* const* src, int n, int, int) {
    const float* s = src[1];
    for (int i = 0; i < 4 * n; ++i) d[i] = std::max(d[i], s[i]);
}

void minimumRow(const void*, float* d, const float* const* src, int n, int, int) {
    const float* s = src[1];
    for (int i = 0; i < 4 * n; ++i) d[i] = std::min(d[i], s[i]);
}

void screenRow(const void*, float* d, const float* const* src, int n, int, int) {
    const float* s = src[1];
    for (int i = 0; i < 4 * n; ++i) d[i] = s[i] + d[i] - s[i] * d[i];
}

// The W3C compositing specification's non-separable luminosity mode.
inline float lum(const float* c) { return 0.3f * c[0] + 0.59f * c[1] + 0.11f * c[2]; }
void setLum(const float* base, float l, float* out) {
    const float dl = l - lum(base);
    float c[3] = {base[0] + dl, base[1] + dl, base[2] + dl};
    const float L = lum(c), mn = std::min({c[0], c[1], c[2]}), mx = std::max({c[0], c[1], c[2]});
    for (int k = 0; k < 3; ++k) {
        float v = c[k];
        if (mn < 0 && L - mn != 0) v = L + (v - L) * L / (L - mn);
        if (mx > 1 && mx - L != 0) v = L + (v - L) * (1 - L) / (mx - L);
        out[k] = v;
    }
}
void luminosityRow(const void*, float* d, const float* const* src, int n, int, int) {
    const float* s = src[1];
    for (int i = 0; i < 4 * n; i += 4) {
        const float sa = s[i + 3], da = d[i + 3];
        float cs[3], cb[3], b[3];
        for (int c = 0; c < 3; ++c) {
            cs[c] = sa > 0 ? s[i + c] / sa : 0;
            cb[c] = da > 0 ? d[i + c] / da : 0;
        }
        setLum(cb, lum(cs), b);
        for (int c = 0; c < 3; ++c) d[i + c] = s[i + c] * (1 - da) + d[i + c] * (1 - sa) + sa * da * b[c];
        d[i + 3] = sa + da - sa * da;
    }
}

// src[0] = background (running), src[1] = image, src[2] = mask.
void blendWithMaskRow(const void*, float* d, const float* const* src, int n, int, int) {
    const float* s = src[1];
    const float* m = src[2];
    for (int i = 0; i < 4 * n; i += 4) {
        const float k = std::clamp(m[i], 0.0f, 1.0f);
        for (int c = 0; c < 4; ++c) d[i + c] += (s[i + c] - d[i + c]) * k;
    }
}

void dissolveRow(const void* p, float* d, const float* const* src, int n, int, int) {
    const float t = *static_cast<const float*>(p);
    const float* s = src[1];
    for (int i = 0; i < 4 * n; ++i) d[i] = d[i] * (1 - t) + s[i] * t;
}

Image binary(const char* kind, PointFn fn, const Image& background, const Image& source) {
    const std::vector<NodePtr> inputs{background.node(), source.node()};
    return Image(std::make_shared<PointNode<NoParams>>(kind, inputs, background.extent().united(source.extent()),
                                                       nodeHasher(kind, inputs).finish(), NoParams{},
                                                       std::initializer_list<PointFn>{fn}));
}

} // namespace

Image Image::composited(const Image& background) const { return blend(BlendMode::sourceOver, *this, background); }

Image blend(BlendMode mode, const Image& source, const Image& background) {
    switch (mode) {
    case BlendMode::sourceOver:
        if (source.isEmpty()) return background;
        if (background.isEmpty()) return source;
        return binary("sourceOver", sourceOverRow, background, source);
    case BlendMode::multiply: return binary("multiply", multiplyRow, background, source);
    case BlendMode::maximum: return binary("maximum", maximumRow, background, source);
    case BlendMode::minimum: return binary("minimum", minimumRow, background, source);
    case BlendMode::screen: return binary("screen", screenRow, background, source);
    case BlendMode::luminosity: return binary("luminosity", luminosityRow, background, source);
    }
    return background;
}

Image blendWithMask(const Image& image, const Image& background, const Image& mask) {
    const std::vector<NodePtr> inputs{background.node(), image.node(), mask.node()};
    return Image(std::make_shared<PointNode<NoParams>>(
        "blendWithMask", inputs, background.extent().united(image.extent()), nodeHasher("blendWithMask", inputs).finish(),
        NoParams{}, std::initializer_list<PointFn>{blendWithMaskRow}));
}

Image dissolve(const Image& from, const Image& to, double t) {
    if (!(t > 0)) return from;
    if (t >= 1) return to;
    const std::vector<NodePtr> inputs{from.node(), to.node()};
    Hasher h = nodeHasher("dissolve", inputs);
    h.add(float(t));
    return Image(std::make_shared<PointNode<float>>("dissolve", inputs, from.extent().united(to.extent()), h.finish(),
                                                    float(t), std::initializer_list<PointFn>{dissolveRow}));
}

} // namespace vesk::image
