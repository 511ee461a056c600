/*
 * Tests the lens correction stage, which fuses distortion, chromatic aberration and vignette
 * correction into one warp and then applies a defringe driven by a fringe mask. `KernelStep` wraps
 * a single lens kernel as a graph node, reading its input clamped to the extent. `step` chains
 * such nodes so that the fused stage can be compared with the kernels applied one resampling at a
 * time. Further tests check that neutral amounts return the very input, that renders are region
 * invariant, specific geometric and colour results, and bit-exact agreement with the kernels run
 * over whole planes.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "Engine/Lens/Defringe.h"
#include "Engine/Lens/LensCorrectionNode.h"
#include "Engine/Lens/LensCorrectionStages.h"
#include "Engine/Retouch/RetouchTestSupport.h"
#include "Platform/Image/Node.h"

namespace vesk {
namespace {

using test::pixelAt;

// Builds a `LensCorrections` with the six amounts in a fixed order.
LensCorrections lens(double distortion, double red, double blue, double vignette, double purple, double green) {
    LensCorrections l;
    l.distortion = distortion;
    l.caRedCyan = red;
    l.caBlueYellow = blue;
    l.vignetteCorrection = vignette;
    l.defringePurple = purple;
    l.defringeGreen = green;
    return l;
}

// One lens kernel as a node of its own, reading its input clamped to the extent: the
// steps that the single stage fuses, one resampling each.
template <typename Kernel> class KernelStep final : public image::Node {
public:
    // The node keeps the input's extent. Its digest depends on the kind, the input node and the
    // amounts, so equal steps over the same input hash alike.
    KernelStep(const char* kind, const image::Image& input, Kernel kernel, std::initializer_list<double> amounts)
        : Node(kind, image::NodeRole::General, {input.clampedToExtent().node()}, input.extent(),
               digestOf(kind, input, amounts)),
          kernel_(std::move(kernel)) {}
    image::IRect inputRegion(std::size_t, const image::IRect& out) const override {
        // Kernels offering `regionOfInterest` widen what they read; the others read exactly the
        // output region.
        if constexpr (requires { kernel_.regionOfInterest(out); }) return kernel_.regionOfInterest(out);
        return out;
    }
    void render(const image::IRect& region, std::span<const image::TileView> in,
                const image::TileSpan& out) const override {
        // The kernel writes starting at the output's first pixel, with the stride cast to a signed
        // value.
        kernel_.render(in[0], region, out.at(region.x0, region.y0), std::ptrdiff_t(out.stride));
    }

private:
    static image::Digest digestOf(const char* kind, const image::Image& input, std::initializer_list<double> amounts) {
        // The hasher is seeded with the kind and the single input, and the amounts are folded in
        // order.
        image::Hasher h = image::nodeHasher(kind, std::span(&input.node(), 1));
        for (double a : amounts) h.add(a);
        return h.finish();
    }
    Kernel kernel_;
};

template <typename Kernel>
image::Image step(const char* kind, const image::Image& input, const std::optional<Kernel>& kernel,
                  std::initializer_list<double> amounts) {
    // `make` yields no kernel for ineffective amounts, and the input is then passed through
    // unchanged.
    if (!kernel) return input;
    return image::Image(std::make_shared<KernelStep<Kernel>>(kind, input, *kernel, amounts));
}

TEST(LensCorrections, neutralOrIneffectiveAmountsReturnTheInputItself) {
    const image::Image in = test::checker(20, 16);
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // A NaN distortion, a vignette of −1 and a negative purple all count as ineffective.
    // `isSameAs` checks for the same image, not merely equal pixels.
    for (const LensCorrections& l :
         {lens(0, 0, 0, 0, 0, 0), lens(nan, 0, 0, 0, 0, 0), lens(0, 0, 0, -1, 0, 0), lens(0, 0, 0, 0, -0.5, 0)})
        EXPECT_TRUE(LensCorrectionNode::apply(l, in).isSameAs(in));
}

TEST(LensCorrections, everyStepRendersTheSameInAnyRegion) {
    // The translation puts the extent off the origin, so region arithmetic with a non-zero origin
    // is exercised.
    const image::Image in = test::checker(53, 41).translated(7, 9);
    for (const LensCorrections& l :
         {lens(1, 0, 0, 0, 0, 0), lens(-0.7, 0, 0, 0, 0, 0), lens(0, 1, -2, 0, 0, 0), lens(0, 0, 0, 0.6, 0, 0),
          lens(0, 0, 0, 0, 0.8, 0.5), lens(0.4, 1, 1, 0.3, 1, 1)}) {
        const image::Image out = LensCorrectionNode::apply(l, in);
        EXPECT_EQ(out.extent(), in.extent());
        test::expectRegionInvariant(out);
    }
}

TEST(LensCorrections, theOneStageMatchesTheStepsOneAfterTheOtherOnSmoothPictures) {
    // A smooth picture, where resampling once instead of twice changes next to nothing;
    // away from the frame, where the steps clamp differently.
    const int w = 64, h = 48;
    const image::Image in = test::picture(w, h, [](int x, int y, float* p) {
        p[0] = 0.3f + 0.004f * float(x);
        p[1] = 0.6f - 0.005f * float(y);
        p[2] = 0.4f + 0.002f * float(x + y);
    });
    const image::IRect r = image::IRect::fromSize(0, 0, w, h);
    for (const LensCorrections& l : {lens(0.3, 0.5, -0.5, 0.3, 0.5, 0.3), lens(-0.8, 1, 2, 0, 0, 0),
                                     lens(0.6, 0, 0, 0.4, 1, 0), lens(0, -1, 1, 0, 0.2, 0.9)}) {
        const PixelRect e = toPixelRect(in.extent());
        image::Image steps = step("distort", in, LensDistortion::make(l.distortion, e), {l.distortion});
        steps =
            step("ca", steps, ChromaticAberration::make(l.caRedCyan, l.caBlueYellow, e), {l.caRedCyan, l.caBlueYellow});
        steps = step("vignette", steps, VignetteCorrection::make(l.vignetteCorrection, e), {l.vignetteCorrection});
        // The defringe alone is the single stage with no warp.
        steps = LensCorrectionNode::apply(lens(0, 0, 0, 0, l.defringePurple, l.defringeGreen), steps);
        const image::PixelBuffer a = test::renderRegion(LensCorrectionNode::apply(l, in), r);
        const image::PixelBuffer b = test::renderRegion(steps, r);
        // An 8-pixel margin skips the border, where the clamping of the separate steps differs.
        // 2e-4 allows for the extra resampling.
        for (int y = 8; y < h - 8; ++y)
            for (int x = 8; x < w - 8; ++x)
                for (int c = 0; c < 4; ++c)
                    ASSERT_NEAR(pixelAt(a, r, x, y)[c], pixelAt(b, r, x, y)[c], 2e-4) << x << "," << y << " " << c;
    }
}

TEST(LensCorrections, distortionOneSamplesCornersAtPointEightTwoAndKeepsTheCentre) {
    // Odd sizes put a pixel centre exactly on the middle of the extent.
    const int w = 101, h = 81;
    const image::Image out = LensCorrectionNode::apply(lens(1, 0, 0, 0, 0, 0), test::positionRamp(w, h));
    const image::IRect r = image::IRect::fromSize(0, 0, w, h);
    const image::PixelBuffer buf = test::renderRegion(out, r);
    const double cx = w / 2.0, cy = h / 2.0, R = std::hypot(w, h) / 2;
    // Pixel (50, 40) has its centre at (50.5, 40.5), which is exactly cx, cy = 101/2, 81/2, so it
    // must sample itself.
    const float* centre = pixelAt(buf, r, w / 2, h / 2);
    EXPECT_FLOAT_EQ(centre[0], float(cx));
    EXPECT_FLOAT_EQ(centre[1], float(cy));
    struct Corner {
        int x, y;
    };
    for (const Corner& c : {Corner{0, 0}, Corner{w - 1, 0}, Corner{0, h - 1}, Corner{w - 1, h - 1}}) {
        const double px = c.x + 0.5, py = c.y + 0.5;
        // Corner (0, 0): (50² + 40²) / ((101² + 81²) / 4) = 4100 / 4190.5 ≈ 0.978, giving a scale
        // of 1 − 0.18 · 0.978 ≈ 0.824.
        const double rho2 = (std::pow(px - cx, 2) + std::pow(py - cy, 2)) / (R * R);
        const float* p = pixelAt(buf, r, c.x, c.y);
        const double fx = (p[0] - cx) / (px - cx), fy = (p[1] - cy) / (py - cy);
        EXPECT_NEAR(fx, 1 - 0.18 * rho2, 1e-4);
        EXPECT_NEAR(fy, 1 - 0.18 * rho2, 1e-4);
        EXPECT_NEAR(fx, 0.82, 0.01); // a corner pixel lies almost at the half-diagonal
    }
}

TEST(LensCorrections, chromaticAberrationIsOpaqueOverTheSameExtent) {
    const image::Image in =
        test::picture(40, 30, [](int x, int y, float* p) { p[0] = float(x) / 40, p[1] = float(y) / 30, p[2] = 0.5f; });
    // Opposite red and blue amounts shift those channels outward and inward.
    const image::Image out = LensCorrectionNode::apply(lens(0, 1, -1, 0, 0, 0), in);
    EXPECT_EQ(out.extent(), in.extent());
    const image::PixelBuffer buf = test::renderRegion(out, image::IRect::fromSize(0, 0, 40, 30));
    // Alpha must be 1 everywhere, including pixels whose shifted samples fall outside.
    for (int y = 0; y < 30; ++y)
        for (int x = 0; x < 40; ++x) ASSERT_EQ(buf.at(x, y)[3], 1.0f);
    // Green stays in place.
    EXPECT_FLOAT_EQ(buf.at(5, 29 - 7)[1], 7.0f / 30);
}

TEST(LensCorrections, vignetteLiftsCornersOnly) {
    const int w = 51, h = 41;
    const image::Image out =
        LensCorrectionNode::apply(lens(0, 0, 0, 2, 0, 0), // above 1 acts as 1
                                  test::picture(w, h, [](int, int, float* p) { p[0] = p[1] = p[2] = 0.2f; }));
    const image::IRect r = image::IRect::fromSize(0, 0, w, h);
    const image::PixelBuffer buf = test::renderRegion(out, r);
    // The centre keeps 0.2 exactly, while the corner is lifted above 0.9.
    EXPECT_FLOAT_EQ(pixelAt(buf, r, w / 2, h / 2)[0], 0.2f);
    EXPECT_GT(pixelAt(buf, r, 0, 0)[0], 0.9f);
}

TEST(LensCorrections, defringeLeavesGreysAndFlatAreasAlone) {
    const image::Image grey =
        test::picture(30, 20, [](int x, int, float* p) { p[0] = p[1] = p[2] = x < 15 ? 0.1f : 0.8f; });
    const image::Image out = LensCorrectionNode::apply(lens(0, 0, 0, 0, 1, 1), grey);
    const image::IRect r = image::IRect::fromSize(0, 0, 30, 20);
    const image::PixelBuffer a = test::renderRegion(grey, r), b = test::renderRegion(out, r);
    for (int y = 0; y < 20; ++y)
        for (int x = 0; x < 30; ++x) {
            // Away from the edge the fringe mask is 0: untouched. At the edge a grey stays
            // grey up to the cube's interpolation between its grid colours.
            const double tolerance = std::abs(x - 15) > 10 ? 1e-7 : 3e-3;
            for (int c = 0; c < 4; ++c) ASSERT_NEAR(a.at(x, y)[c], b.at(x, y)[c], tolerance) << x << "," << y;
        }
}

TEST(LensCorrections, theOneStageGivesTheBitsOfItsKernelsOneAfterTheOther) {
    // The stage makes the warped rows as the fringe mask asks for them and blends each
    // row as soon as its mask row is there; the kernels one after the other over whole
    // planes give the very same bits, in regions anywhere, on values off every fast path.
    const int w = 97, h = 61;
    const image::Image in = test::picture(w, h, [](int x, int y, float* p) {
        const bool block = (x / 9 + y / 7) % 4 == 0;
        p[0] = block ? 0.55f : 0.2f + 0.004f * float(x);
        p[1] = block ? 0.12f : 0.3f + 0.005f * float(y);
        p[2] = block ? 0.75f : 0.6f - 0.002f * float(x + y);
        // These NaN, negative, large, negative-zero and infinite values push pixels off every fast
        // path.
        switch ((x * 31 + y * 17) % 53) {
        case 3:
            p[0] = std::numeric_limits<float>::quiet_NaN();
            break;
        case 5:
            p[1] = -0.4f;
            break;
        case 7:
            p[2] = 30.0f;
            break;
        case 11:
            p[1] = -0.0f;
            break;
        case 13:
            p[0] = std::numeric_limits<float>::infinity();
            break;
        default:
            break;
        }
    });
    const image::IRect whole = image::IRect::fromSize(0, 0, w, h);
    const image::PixelBuffer input = test::renderRegion(in, whole);
    const image::IRect all{0, 0, w, h};
    const PixelRect e{0, 0, w, h};
    // The rendered input is repacked into a tight plane of w · 4 floats per row, matching the
    // views below.
    std::vector<float> plane(std::size_t(w) * h * 4);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            std::memcpy(&plane[(std::size_t(y) * w + x) * 4], pixelAt(input, whole, x, y), 4 * sizeof(float));
    const image::TileView view{plane.data(), all, std::size_t(w) * 4};
    for (const LensCorrections& l : {lens(0.3, 0.5, -0.5, 0.3, 0.5, 0.3), lens(-0.8, 1, 2, 0, 1, 0),
                                     lens(0.6, 0, 0, 0.4, 0.2, 0.9), lens(0, -1, 1, 0, 0.7, 0.7)}) {
        const LensCorrectionStages stages = LensCorrectionStages::make(l, e);
        // The warp fuses distortion, chromatic aberration and vignette; both it and the defringe
        // exist for every case here.
        const auto warp = LensWarp::make(stages.distortion, stages.chromaticAberration, stages.vignette, e);
        ASSERT_TRUE(warp && stages.defringe);
        std::vector<float> warped(plane.size()), mask(std::size_t(w) * h), expected(plane.size());
        warp->render(view, all, warped.data(), std::ptrdiff_t(w) * 4);
        const image::TileView warpedView{warped.data(), all, std::size_t(w) * 4};
        // The fringe mask is computed from the warped picture, as the stage computes it row by
        // row.
        renderFringeMask(warpedView, e, all, mask.data(), w);
        // The defringe blends the warped picture by the mask into `expected`.
        stages.defringe->render(warpedView, image::PlaneView{mask.data(), all, w}, all, expected.data(),
                                std::ptrdiff_t(w) * 4);
        const image::Image out = LensCorrectionNode::apply(l, in);
        for (const image::IRect& r :
             {whole, image::IRect::fromSize(0, 0, 17, 9), image::IRect::fromSize(40, 20, 33, 30),
              image::IRect::fromSize(80, 50, 17, 11), image::IRect::fromSize(5, 55, 90, 6)}) {
            const image::PixelBuffer got = test::renderRegion(out, r);
            for (int y = r.y0; y < r.y1; ++y)
                for (int x = r.x0; x < r.x1; ++x)
                    for (int c = 0; c < 4; ++c) {
                        const float a = pixelAt(got, r, x, y)[c], b = expected[(std::size_t(y) * w + x) * 4 + c];
                        // Bytes are compared, so NaNs and signed zeros must match exactly.
                        ASSERT_EQ(std::memcmp(&a, &b, sizeof a), 0)
                            << x << "," << y << " " << c << ": " << a << " " << b;
                    }
        }
    }
}

} // namespace
} // namespace vesk
