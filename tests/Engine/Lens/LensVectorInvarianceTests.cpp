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

class LensVectorInvariance : public test::VectorWidthTest {};

using test::Plane;
using test::Rgba;

constexpr int kW = 53, kH = 20;
const image::IRect kWhole{0, 0, kW, kH};
const PixelRect kExtent{0, 0, double(kW), double(kH)};

Rgba edgePicture() {
    const auto buf = test::makeEdgeValuePicture(kW, kH);
    Rgba img(kWhole);
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x) std::copy(buf->at(x, y), buf->at(x, y) + 4, img.at(x, y));
    return img;
}

// Mask values: rows of 0 (blocks left as they are), a ramp through 0...1 and past it,
// and edge values.
Plane edgeMask() {
    Plane m(kWhole);
    const int n = int(test::kEdgeValues.size());
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x) {
            float& v = m.data[std::size_t(y * kW + x)];
            switch (y % 3) {
            case 0:
                v = x < 24 ? 0.0f : 0.7f;
                break;
            case 1:
                v = -0.2f + 1.4f * float(x) / float(kW);
                break;
            default:
                v = test::kEdgeValues[std::size_t((x + y) % n)];
                break;
            }
        }
    return m;
}

template <typename Render> std::function<std::vector<float>()> rgbaOut(Render render) {
    return [render] {
        Rgba out(kWhole);
        render(out.base(), out.stride());
        return out.data;
    };
}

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
    const auto d = Defringe::make(0.7, 0.4, kExtent);
    ASSERT_TRUE(d);
    EXPECT_TRUE(test::kernelMatchesScalar(
        bits(), rgbaOut([&](float* o, std::ptrdiff_t s) { d->render(src.view(), mask.view(), kWhole, o, s); })));
    EXPECT_TRUE(test::kernelMatchesScalar(
        bits(), planeOut([&](float* o, std::ptrdiff_t s) { renderFringeMask(src.view(), kExtent, kWhole, o, s); })));
}

TEST_P(LensVectorInvariance, LensStages) {
    const Rgba src = edgePicture();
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
        ASSERT_TRUE(warp) << c.name;
        EXPECT_TRUE(test::kernelMatchesScalar(
            bits(), rgbaOut([&](float* o, std::ptrdiff_t s) { warp->render(src.view(), kWhole, o, s); })))
            << c.name;
    }
}

VESK_VECTOR_WIDTHS(LensVectorInvariance);

} // namespace
} // namespace vesk
