#include "Platform/Image/Gradients.h"

#include <array>
#include <cmath>

namespace vesk::image {

namespace {

struct GradientParams {
    double cx = 0, cy = 0, r0 = 0, r1 = 0;              // radial
    double x0 = 0, y0 = 0, dx = 0, dy = 0, invLen2 = 0; // linear
    std::array<float, 4> c0{}, c1{};
};

std::array<float, 4> premultiplied(const Rgba& c) { return {c.r * c.a, c.g * c.a, c.b * c.a, c.a}; }

inline void mix(const GradientParams& p, double t, float* d) {
    const float k = float(t > 0 ? (t < 1 ? t : 1.0) : 0.0);
    for (int c = 0; c < 4; ++c) d[c] = p.c0[std::size_t(c)] + (p.c1[std::size_t(c)] - p.c0[std::size_t(c)]) * k;
}

void radialRow(const void* pp, float* d, const float* const*, int n, int x0, int y) {
    const auto& p = *static_cast<const GradientParams*>(pp);
    const double py = y + 0.5 - p.cy;
    for (int i = 0; i < n; ++i) {
        const double px = x0 + i + 0.5 - p.cx;
        const double r = std::sqrt(px * px + py * py);
        const double t = p.r1 > p.r0 ? (r - p.r0) / (p.r1 - p.r0) : (r < p.r0 ? 0.0 : 1.0);
        mix(p, t, d + 4 * i);
    }
}

void linearRow(const void* pp, float* d, const float* const*, int n, int x0, int y) {
    const auto& p = *static_cast<const GradientParams*>(pp);
    const double py = y + 0.5 - p.y0;
    for (int i = 0; i < n; ++i) {
        const double px = x0 + i + 0.5 - p.x0;
        mix(p, (px * p.dx + py * p.dy) * p.invLen2, d + 4 * i);
    }
}

Image generator(const char* kind, const GradientParams& p, PointFn fn) {
    Hasher h(kind);
    for (double v : {p.cx, p.cy, p.r0, p.r1, p.x0, p.y0, p.dx, p.dy}) h.add(v);
    h.add(std::span<const float>(p.c0)).add(std::span<const float>(p.c1));
    return Image(std::make_shared<PointNode<GradientParams>>(kind, std::vector<NodePtr>{}, Rect::infinite(), h.finish(),
                                                             p, std::initializer_list<PointFn>{fn}));
}

} // namespace

Image radialGradient(double cx, double cy, double radius0, double radius1, const Rgba& colour0, const Rgba& colour1) {
    GradientParams p;
    p.cx = cx, p.cy = cy, p.r0 = radius0, p.r1 = radius1;
    p.c0 = premultiplied(colour0), p.c1 = premultiplied(colour1);
    return generator("radialGradient", p, radialRow);
}

Image linearGradient(double x0, double y0, double x1, double y1, const Rgba& colour0, const Rgba& colour1) {
    GradientParams p;
    p.x0 = x0, p.y0 = y0, p.dx = x1 - x0, p.dy = y1 - y0;
    const double len2 = p.dx * p.dx + p.dy * p.dy;
    p.invLen2 = len2 > 0 ? 1 / len2 : 0;
    p.c0 = premultiplied(colour0), p.c1 = premultiplied(colour1);
    return generator("linearGradient", p, linearRow);
}

} // namespace vesk::image
