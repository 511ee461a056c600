#include "Platform/Image/Gradients.h"
#include "Platform/Image/NodeKey.h"

#include <array>
#include <cmath>

namespace vesk::image {

namespace {

struct GradientParams {
    double cx = 0, cy = 0, r0 = 0, r1 = 0;
    std::array<float, 4> c0{}, c1{};
    auto keyFields() const { return std::tie(cx, cy, r0, r1, c0, c1); }
};

std::array<float, 4> premultiplied(const Rgba& c) { return {c.r * c.a, c.g * c.a, c.b * c.a, c.a}; }

void radialRow(const void* pp, float* d, const float* const*, int n, int x0, int y) {
    const auto& p = *static_cast<const GradientParams*>(pp);
    const double py = y + 0.5 - p.cy;
    for (int i = 0; i < n; ++i) {
        const double px = x0 + i + 0.5 - p.cx;
        const double r = std::sqrt(px * px + py * py);
        const double t = p.r1 > p.r0 ? (r - p.r0) / (p.r1 - p.r0) : (r < p.r0 ? 0.0 : 1.0);
        const float k = float(t > 0 ? (t < 1 ? t : 1.0) : 0.0);
        for (int c = 0; c < 4; ++c)
            d[4 * i + c] = p.c0[std::size_t(c)] + (p.c1[std::size_t(c)] - p.c0[std::size_t(c)]) * k;
    }
}

} // namespace

Image radialGradient(double cx, double cy, double radius0, double radius1, const Rgba& colour0, const Rgba& colour1) {
    const GradientParams p{cx, cy, radius0, radius1, premultiplied(colour0), premultiplied(colour1)};
    return Image(pointNode("radialGradient", {}, Rect::infinite(), p, {radialRow}));
}

} // namespace vesk::image
