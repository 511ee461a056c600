// The lens kernels with vector paths give the bits of their scalar loops, on pictures
// full of NaN, signed zeros, negatives, values above 1 and huge ones.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <vector>

#include "Engine/Kernels/MaskTestSupport.h"
#include "Engine/Lens/ChromaticAberration.h"
#include "Engine/Lens/Defringe.h"
#include "Engine/Lens/FringeMask.h"
#include "Engine/Lens/LensCorrectionStages.h"
#include "Engine/Lens/LensDistortion.h"
#include "Engine/Lens/VignetteCorrection.h"
#include "TestSupport/VectorInvariance.h"

namespace vesk {
namespace {

// The base class supplies bits(), which every test below passes to kernelMatchesScalar together
// with a render closure.
class LensVectorInvariance : public test::VectorWidthTest {};

using test::Plane;
using test::Rgba;

// 53 is prime, so no lane count above 1 divides the row width and every row ends in a leftover
// tail.
constexpr int kW = 53, kH = 20;
const image::IRect kWhole{0, 0, kW, kH};
// The same 53 by 20 area in doubles, given to each make call as the picture extent.
const PixelRect kExtent{0, 0, double(kW), double(kH)};

Rgba edgePicture() { return test::edgeValueRgba(kWhole); }
Plane edgeMask() { return test::edgeValueMask(kWhole); }

// Wraps a render call in a closure that builds a new Rgba over kWhole on every call, lets render
// write through its base pointer and stride, and returns the pixel data for comparison.
template <typename Render> std::function<std::vector<float>()> rgbaOut(Render render) {
    return [render] {
        Rgba out(kWhole);
        render(out.base(), out.stride());
        return out.data;
    };
}

// Like rgbaOut but for single-channel output; the plane is filled with 0.0f before render writes
// into it.
template <typename Render> std::function<std::vector<float>()> planeOut(Render render) {
    return [render] {
        Plane out(kWhole, 0.0f);
        render(out.base(), out.stride());
        return out.data;
    };
}

TEST_P(LensVectorInvariance, Defringe) {
    const Rgba src = edgePicture();
    const Plane mask = edgeMask();
    // make returns something that tests as false on failure; the ASSERT stops the test before d is
    // dereferenced.
    const auto d = Defringe::make(0.7, 0.4, kExtent);
    ASSERT_TRUE(d);
    EXPECT_TRUE(test::kernelMatchesScalar(
        bits(), rgbaOut([&](float* o, std::ptrdiff_t s) { d->render(src.view(), mask.view(), kWhole, o, s); })));
    // The fringe mask is checked on its own as well.
    EXPECT_TRUE(test::kernelMatchesScalar(
        bits(), planeOut([&](float* o, std::ptrdiff_t s) { renderFringeMask(src.view(), kExtent, kWhole, o, s); })));
}

TEST_P(LensVectorInvariance, LensStages) {
    const Rgba src = edgePicture();
    // Each row sets the strengths of the three corrections that are combined into one LensWarp;
    // the last row mixes negative distortion and vignette with both colour shifts.
    const struct {
        const char* name;
        double distortion, red, blue, vignette;
    } cases[] = {
        {"distortion", 0.4, 0, 0, 0},
        {"chromatic aberration and vignette", 0, 2, -1.5, 0.5},
        {"all together", -0.3, 1, 1, -0.4},
    };
    for (const auto& c : cases) {
        const auto warp = LensWarp::make(LensDistortion::make(c.distortion, kExtent),
                                         ChromaticAberration::make(c.red, c.blue, kExtent),
                                         VignetteCorrection::make(c.vignette, kExtent), kExtent);
        // An ASSERT inside the loop ends the whole test at the first case whose warp cannot be
        // made, naming that case.
        ASSERT_TRUE(warp) << c.name;
        EXPECT_TRUE(test::kernelMatchesScalar(
            bits(), rgbaOut([&](float* o, std::ptrdiff_t s) { warp->render(src.view(), kWhole, o, s); })))
            << c.name;
    }
}

// Instantiates the TEST_P cases above over the widths this macro supplies.
VESK_VECTOR_WIDTHS(LensVectorInvariance);

} // namespace
} // namespace vesk
