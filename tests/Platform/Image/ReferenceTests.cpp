// Each filter against a naive reference, computed straight from the definition, at
// sample pixels (edges and corners included).

#include <array>
#include <functional>

#include "ImageTestSupport.h"
#include "Platform/Image/Color.h"
#include "Platform/Image/ColorCube.h"
#include "Platform/Image/ColorFilters.h"
#include "Platform/Image/Compositing.h"
#include "Platform/Image/Convolution.h"
#include "Platform/Image/Curves.h"
#include "Platform/Image/Gradients.h"

namespace vesk::image {
namespace {

using Px = std::array<double, 4>;

// Sizes shared by the sources, the references and the render region. The mirror at 63 − x assumes
// kW is 64.
constexpr int kW = 64, kH = 48;

// Premultiplied plane pixels of two test pictures; transparent outside.
struct Sources {
    // Two different pictures of the same size, shared between the renders and the references.
    SharedPixelBuffer a = test::makePicture(kW, kH, true), b = test::makePicture(kW, kH);
    // Buffer rows run top first while plane y runs the other way, so plane row y is buffer row
    // height − 1 − y. Stored values are straight and are premultiplied here. Outside the buffer
    // the result is transparent.
    static Px at(const PixelBuffer& buf, int x, int y) {
        if (x < 0 || y < 0 || x >= buf.width || y >= buf.height) return {0, 0, 0, 0};
        const float* p = buf.at(x, buf.height - 1 - y);
        return {double(p[0]) * p[3], double(p[1]) * p[3], double(p[2]) * p[3], p[3]};
    }
    Px A(int x, int y) const { return at(*a, x, y); }
    Px B(int x, int y) const { return at(*b, 63 - x, y); } // B is mirrored, so A and B differ
    // Edge pixels repeated outward, as the unsharp mask's blur sees them.
    Px Aclamped(int x, int y) const { return A(std::clamp(x, 0, kW - 1), std::clamp(y, 0, kH - 1)); }
};

// A zero alpha maps the colour to 0 rather than dividing by zero.
Px unpremul(const Px& p) {
    const double k = p[3] > 0 ? 1 / p[3] : 0;
    return {p[0] * k, p[1] * k, p[2] * k, p[3]};
}
Px premul(const Px& p) { return {p[0] * p[3], p[1] * p[3], p[2] * p[3], p[3]}; }

// A 5³ table with red varying fastest. Each entry is a fixed nonlinear function of its grid
// coordinates, so interpolation errors would show.
ColorCube testCube() {
    const int n = 5;
    std::vector<float> d;
    for (int b = 0; b < n; ++b)
        for (int g = 0; g < n; ++g)
            for (int r = 0; r < n; ++r) {
                const float R = float(r) / (n - 1), G = float(g) / (n - 1), B = float(b) / (n - 1);
                d.insert(d.end(), {R * R, 0.5f * (G + B), 1 - R * G, 1});
            }
    return *ColorCube::make(n, d);
}

// Trilinear interpolation done by hand. Each channel is clamped to [0, 1] and scaled to [0, n −
// 1]. The cell's low corner is capped at n − 2, so a value of exactly 1 still finds a cell, with
// full weight on its top corner. For example, with n = 5 and r = 0.6, x = 2.4: i = 2 gets weight
// 0.6 and i = 3 gets 0.4.
double cubeRef(const ColorCube& cube, double r, double g, double b, int c) {
    const int n = cube.size();
    auto pos = [&](double v) { return std::clamp(v, 0.0, 1.0) * (n - 1); };
    const double x = pos(r), y = pos(g), z = pos(b);
    double acc = 0;
    for (int k = 0; k < 8; ++k) {
        const int i = std::min(int(x), n - 2) + (k & 1), j = std::min(int(y), n - 2) + ((k >> 1) & 1),
                  l = std::min(int(z), n - 2) + ((k >> 2) & 1);
        const double w = (1 - std::abs(x - i)) * (1 - std::abs(y - j)) * (1 - std::abs(z - l));
        // Entries are laid out blue, then green, then red, with four floats each, matching the
        // loops in testCube.
        acc += w * cube.data()[std::size_t(((l * n + j) * n + i) * 4 + c)];
    }
    return acc;
}

struct ReferenceCase {
    const char* name;
    std::function<Image(const Image& a, const Image& b)> build;
    std::function<Px(const Sources&, int x, int y)> reference;
    // Largest allowed difference per channel between rendered and reference values.
    double tolerance;
};

// The resources are static, so the capture-less lambdas below can use them and every call returns
// the same cases.
std::vector<ReferenceCase> referenceCases() {
    static const ColorCube cube = testCube();
    // Three control points per channel on the domain 0..1. Each channel's middle point differs, so
    // the channels are told apart.
    static const CurveTable curve{{0, 0, 0.1f, 0.5f, 0.3f, 0.6f, 1, 0.9f, 0.8f}, 0, 1};
    static const ColorMatrix withBias = ColorMatrix::fromVectors(
        {0.8f, 0.1f, 0, 0}, {0, 1.1f, 0, 0}, {0.2f, 0, 0.7f, 0}, {0, 0, 0, 1}, {0.05f, 0, -0.02f, 0});
    // A normalized Gaussian reaching ceil(3σ) each way. σ = 1.7 gives reach 6 and 13 taps; σ = 1.2
    // gives reach 4 and 9 taps.
    auto sigmaKernel = [](double sigma) {
        const int reach = int(std::ceil(3 * sigma));
        std::vector<double> w;
        double total = 0;
        for (int k = -reach; k <= reach; ++k) total += w.emplace_back(std::exp(-double(k) * k / (2 * sigma * sigma)));
        for (double& v : w) v /= total;
        return w;
    };
    return {
        {"exposure", [](auto a, auto) { return exposure(a, 0.7); },
         [](const Sources& s, int x, int y) {
             Px p = s.A(x, y);
             // Exposure scales premultiplied colour by 2^0.7 and leaves alpha untouched.
             for (int c = 0; c < 3; ++c) p[std::size_t(c)] *= std::exp2(0.7);
             return p;
         },
         1e-6},
        {"colorMatrix", [](auto a, auto) { return colorMatrix(a, withBias); },
         [](const Sources& s, int x, int y) {
             // The matrix and bias act on straight colour; the result is premultiplied again.
             const Px u = unpremul(s.A(x, y));
             Px o;
             for (int r = 0; r < 4; ++r) {
                 o[std::size_t(r)] = withBias.bias[std::size_t(r)];
                 for (int c = 0; c < 4; ++c)
                     o[std::size_t(r)] += withBias.m[std::size_t(4 * r + c)] * u[std::size_t(c)];
             }
             return premul(o);
         },
         1e-6},
        {"invert", [](auto a, auto) { return colorInvert(a); },
         [](const Sources& s, int x, int y) {
             const Px p = s.A(x, y);
             // Inverting straight colour c to 1 − c is, once premultiplied, alpha − c.
             return Px{p[3] - p[0], p[3] - p[1], p[3] - p[2], p[3]};
         },
         1e-6},
        {"maximumComponent", [](auto a, auto) { return maximumComponent(a); },
         [](const Sources& s, int x, int y) {
             const Px p = s.A(x, y);
             // The largest premultiplied colour channel goes to all three channels, keeping alpha.
             const double m = std::max({p[0], p[1], p[2]});
             return Px{m, m, m, p[3]};
         },
         1e-6},
        {"colorClamp",
         [](auto a, auto) {
             return colorClamp(a, {0.1f, 0.2f, 0, 0}, {0.6f, 0.7f, 0.8f, 1});
         },
         [](const Sources& s, int x, int y) {
             Px u = unpremul(s.A(x, y));
             // Bounds apply to straight colour per channel; alpha keeps its value.
             u[0] = std::clamp(u[0], 0.1, 0.6), u[1] = std::clamp(u[1], 0.2, 0.7), u[2] = std::clamp(u[2], 0.0, 0.8);
             return premul(u);
         },
         1e-6},
        {"srgbEncoded", [](auto a, auto) { return srgbEncoded(a); },
         [](const Sources& s, int x, int y) {
             Px u = unpremul(s.A(x, y));
             for (int c = 0; c < 3; ++c) u[std::size_t(c)] = srgbEncode(u[std::size_t(c)]);
             return premul(u);
         },
         2e-6},
        {"curves", [](auto a, auto) { return curves(a, curve); },
         [](const Sources& s, int x, int y) {
             Px u = unpremul(s.A(x, y));
             for (int c = 0; c < 3; ++c) {
                 // The curve is evaluated on sRGB-encoded values mapped to [0, 2]. Segment i is 0
                 // or 1, and e = 2 falls into segment 1 at its end. Then the curve value is
                 // decoded back to linear.
                 const double e = std::clamp(srgbEncode(u[std::size_t(c)]), 0.0, 1.0) * 2;
                 const int i = std::min(int(e), 1);
                 const double v =
                     curve.rgb[std::size_t(3 * i + c)] +
                     (curve.rgb[std::size_t(3 * (i + 1) + c)] - curve.rgb[std::size_t(3 * i + c)]) * (e - i);
                 u[std::size_t(c)] = srgbDecode(v);
             }
             return premul(u);
         },
         1e-5},
        {"colorCube", [](auto a, auto) { return colorCube(a, cube); },
         [](const Sources& s, int x, int y) {
             const Px u = unpremul(s.A(x, y));
             Px o = u;
             for (int c = 0; c < 3; ++c)
                 o[std::size_t(c)] = srgbDecode(cubeRef(cube, srgbEncode(u[0]), srgbEncode(u[1]), srgbEncode(u[2]), c));
             return premul(o);
         },
         1e-5},
        {"sourceOver", [](auto a, auto b) { return a.composited(b); },
         [](const Sources& s, int x, int y) {
             const Px p = s.A(x, y), q = s.B(x, y);
             Px o;
             // Source-over in premultiplied form: B shows through where A is not opaque.
             for (int c = 0; c < 4; ++c) o[std::size_t(c)] = p[std::size_t(c)] + q[std::size_t(c)] * (1 - p[3]);
             return o;
         },
         1e-6},
        {"multiply", [](auto a, auto b) { return blend(BlendMode::multiply, a, b); },
         [](const Sources& s, int x, int y) {
             const Px p = s.A(x, y), q = s.B(x, y);
             Px o;
             for (int c = 0; c < 3; ++c)
                 o[std::size_t(c)] = p[std::size_t(c)] * q[std::size_t(c)] + p[std::size_t(c)] * (1 - q[3]) +
                                     q[std::size_t(c)] * (1 - p[3]);
             // Alpha follows the union of coverage, 1 − (1 − αa)(1 − αb).
             o[3] = p[3] + q[3] - p[3] * q[3];
             return o;
         },
         1e-6},
        {"maximum", [](auto a, auto b) { return blend(BlendMode::maximum, a, b); },
         [](const Sources& s, int x, int y) {
             const Px p = s.A(x, y), q = s.B(x, y);
             Px o;
             // Taken per channel, alpha included.
             for (int c = 0; c < 4; ++c) o[std::size_t(c)] = std::max(p[std::size_t(c)], q[std::size_t(c)]);
             return o;
         },
         1e-6},
        {"screen", [](auto a, auto b) { return blend(BlendMode::screen, a, b); },
         [](const Sources& s, int x, int y) {
             const Px p = s.A(x, y), q = s.B(x, y);
             Px o;
             // Screen applied to all four channels, alpha included.
             for (int c = 0; c < 4; ++c)
                 o[std::size_t(c)] = p[std::size_t(c)] + q[std::size_t(c)] - p[std::size_t(c)] * q[std::size_t(c)];
             return o;
         },
         1e-6},
        {"blendWithMask", [](auto a, auto b) { return blendWithMask(a, b, maximumComponent(b)); },
         [](const Sources& s, int x, int y) {
             const Px p = s.A(x, y), q = s.B(x, y);
             // The mask is B's largest premultiplied colour channel, clamped to [0, 1]. A mask of
             // 1 gives A and 0 gives B.
             const double m = std::clamp(std::max({q[0], q[1], q[2]}), 0.0, 1.0);
             Px o;
             for (int c = 0; c < 4; ++c)
                 o[std::size_t(c)] = q[std::size_t(c)] + (p[std::size_t(c)] - q[std::size_t(c)]) * m;
             return o;
         },
         1e-6},
        {"dissolve", [](auto a, auto b) { return dissolve(a, b, 0.3); },
         [](const Sources& s, int x, int y) {
             const Px p = s.A(x, y), q = s.B(x, y);
             Px o;
             // A weight of 0.3 goes to B and the rest to A.
             for (int c = 0; c < 4; ++c) o[std::size_t(c)] = 0.7 * p[std::size_t(c)] + 0.3 * q[std::size_t(c)];
             return o;
         },
         1e-6},
        {"gaussianSmall", [](auto a, auto) { return gaussianBlur(a, 1.7); },
         [sigmaKernel](const Sources& s, int x, int y) {
             // The 2-D kernel is the product of two 1-D weights. A is transparent outside, so taps
             // past the edge add nothing.
             const auto w = sigmaKernel(1.7);
             const int reach = int(w.size() / 2);
             Px o{0, 0, 0, 0};
             for (int j = -reach; j <= reach; ++j)
                 for (int i = -reach; i <= reach; ++i) {
                     const Px p = s.A(x + i, y + j);
                     for (int c = 0; c < 4; ++c)
                         o[std::size_t(c)] += w[std::size_t(i + reach)] * w[std::size_t(j + reach)] * p[std::size_t(c)];
                 }
             return o;
         },
         1e-5},
        {"boxBlur", [](auto a, auto) { return boxBlur(a, 3); },
         [](const Sources& s, int x, int y) {
             // A 7×7 box with each tap weighted 1/49. Taps outside the picture are transparent, so
             // edge pixels come out darker.
             Px o{0, 0, 0, 0};
             for (int j = -3; j <= 3; ++j)
                 for (int i = -3; i <= 3; ++i)
                     for (int c = 0; c < 4; ++c) o[std::size_t(c)] += s.A(x + i, y + j)[std::size_t(c)] / 49;
             return o;
         },
         1e-6},
        {"unsharpMask", [](auto a, auto) { return unsharpMask(a, 1.2, 0.8); },
         [sigmaKernel](const Sources& s, int x, int y) {
             // The output stops at the picture, so samples outside it expect transparent.
             if (x < 0 || y < 0 || x >= kW || y >= kH) return Px{0, 0, 0, 0};
             const auto w = sigmaKernel(1.2);
             const int reach = int(w.size() / 2);
             Px blur{0, 0, 0, 0};
             for (int j = -reach; j <= reach; ++j)
                 for (int i = -reach; i <= reach; ++i)
                     for (int c = 0; c < 4; ++c)
                         blur[std::size_t(c)] += w[std::size_t(i + reach)] * w[std::size_t(j + reach)] *
                                                 s.Aclamped(x + i, y + j)[std::size_t(c)];
             Px o = s.A(x, y);
             // Only colour is sharpened; alpha stays A's.
             for (int c = 0; c < 3; ++c) o[std::size_t(c)] += 0.8 * (o[std::size_t(c)] - blur[std::size_t(c)]);
             return o;
         },
         1e-5},
        {"radialGradient",
         [](auto, auto) {
             // The gradient has no bounds, so it is cropped to the picture to give the outside
             // samples a transparent reference.
             return radialGradient(20, 10, 5, 25, {1, 0.5f, 0, 1}, {0, 0, 1, 0.5f}).cropped({0, 0, kW, kH});
         },
         [](const Sources&, int x, int y) {
             if (x < 0 || y < 0 || x >= kW || y >= kH) return Px{0, 0, 0, 0};
             // t runs from 0 at radius 5 to 1 at radius 25, measured from the pixel centre. For
             // pixel (20, 10), the distance is about 0.71, so t clamps to 0 and the colour is c0.
             const double t = std::clamp((std::hypot(x + 0.5 - 20, y + 0.5 - 10) - 5) / 20, 0.0, 1.0);
             // The second colour premultiplied: {0, 0, 1, 0.5} becomes {0, 0, 0.5, 0.5}.
             const Px c0{1, 0.5, 0, 1}, c1{0, 0, 0.5, 0.5};
             Px o;
             for (int c = 0; c < 4; ++c)
                 o[std::size_t(c)] = c0[std::size_t(c)] + (c1[std::size_t(c)] - c0[std::size_t(c)]) * t;
             return o;
         },
         1e-6},
    };
}

TEST(FilterReference, SamplePixelsMatchTheDefinitions) {
    const Sources src;
    const Image a = Image::fromBuffer(src.a);
    // A mirror about the vertical centre line, then a shift back by kW, so B covers the same
    // extent as A.
    const Image b = Image::fromBuffer(src.b).transformed(Affine::scale(-1, 1).then(Affine::translation(kW, 0)));
    RenderContext ctx(RenderSettings{32, 2});
    // The region extends three pixels past every side, so samples such as (-2, 5) and (kW + 1, 10)
    // check the transparent outside.
    const IRect region{-3, -3, kW + 3, kH + 3};
    // Corners, edges, interior points and two points outside the picture.
    const std::pair<int, int> samples[] = {{0, 0},   {kW - 1, kH - 1}, {0, kH - 1}, {5, 7},       {17, 20}, {33, 11},
                                           {40, 40}, {63, 24},         {-2, 5},     {kW + 1, 10}, {31, 47}, {12, 0}};
    for (const ReferenceCase& c : referenceCases()) {
        SCOPED_TRACE(c.name);
        const PixelBuffer out = test::render(ctx, c.build(a, b), region);
        for (auto [x, y] : samples) {
            const Px expect = c.reference(src, x, y);
            // Reads the rendered plane at the sample's plane coordinates within the region.
            const float* got = test::planePixel(out, region, x, y);
            for (int k = 0; k < 4; ++k)
                EXPECT_NEAR(got[k], expect[std::size_t(k)], c.tolerance)
                    << "pixel (" << x << ", " << y << ") channel " << k;
        }
    }
}

} // namespace
} // namespace vesk::image
