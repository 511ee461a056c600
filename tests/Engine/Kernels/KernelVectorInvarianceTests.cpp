// The region kernels with vector paths give the bits of their scalar loops, on pictures
// full of NaN, signed zeros, negatives, values above 1 and huge ones.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <vector>

#include "Engine/Kernels/BrushCoverage.h"
#include "Engine/Kernels/CoverageMath.h"
#include "Engine/Kernels/RangeSelectivity.h"
#include "MaskTestSupport.h"
#include "TestSupport/VectorInvariance.h"

namespace vesk {
namespace {

class KernelVectorInvariance : public test::VectorWidthTest {};

using test::Plane;
using test::Rgba;

constexpr int kW = 53, kH = 20;
const image::IRect kWhole{0, 0, kW, kH};
const PixelRect kExtent{0, 0, double(kW), double(kH)};

Rgba edgePicture() { return test::edgeValueRgba(kWhole); }
Plane edgeMask() { return test::edgeValueMask(kWhole); }

template <typename Render> std::function<std::vector<float>()> planeOut(Render render) {
    return [render] {
        Plane out(kWhole, 0.0f);
        render(out.base(), out.stride());
        return out.data;
    };
}

TEST_P(KernelVectorInvariance, RangeMasks) {
    const Rgba src = edgePicture();
    RangeMaskSpec luminance;
    luminance.luminanceLow = 0.2;
    luminance.luminanceHigh = 0.8;
    RangeMaskSpec colour = luminance;
    colour.smoothness = 0.1;
    colour.colorEnabled = true;
    colour.colorTarget = NormColor{0.7, 0.4, 0.2};
    colour.colorTolerance = 0.25;
    // Colours drifting slowly along each row through 0...1.3 (up, then down), with a little
    // grain: long runs of blocks inside one flat part of the cube, left and entered again.
    const image::IRect wide{0, 0, 1024, 6};
    Rgba drift(wide);
    for (int y = 0; y < wide.y1; ++y)
        for (int x = 0; x < wide.x1; ++x)
            for (int c = 0; c < 3; ++c)
                drift.at(x, y)[c] =
                    1.3f * float(y % 2 ? wide.x1 - x : x) / float(wide.x1) * (0.6f + 0.2f * float(c + y % 3)) +
                    0.004f * float((x * 7 + c * 3 + y) % 5);
    // Grain around corners of the cube's cells: blocks whose pixels lie in two cells along
    // red, green and blue at once.
    const image::IRect grainy{0, 0, 256, 4};
    Rgba corners(grainy);
    for (int y = 0; y < grainy.y1; ++y)
        for (int x = 0; x < grainy.x1; ++x)
            for (int c = 0; c < 3; ++c)
                corners.at(x, y)[c] = float(maskmath::srgbDecode(double(4 + 7 * y + 2 * c) / 31)) *
                                      (1.0f + 0.004f * float((x * 13 + c * 5 + y) % 7 - 3));
    const Plane mask = edgeMask();
    for (const RangeMaskSpec& spec : {luminance, colour}) {
        const auto cube = RangeCube::make(spec);
        ASSERT_TRUE(cube);
        EXPECT_TRUE(test::kernelMatchesScalar(
            bits(), planeOut([&](float* o, std::ptrdiff_t s) { cube->render(src.view(), kWhole, o, s); })));
        EXPECT_TRUE(test::kernelMatchesScalar(bits(), [&] {
            std::vector<float> out(std::size_t(wide.area()));
            cube->render(drift.view(), wide, out.data(), wide.width());
            return out;
        }));
        EXPECT_TRUE(test::kernelMatchesScalar(bits(), [&] {
            std::vector<float> out(std::size_t(grainy.area()));
            cube->render(corners.view(), grainy, out.data(), grainy.width());
            return out;
        }));
        EXPECT_TRUE(test::kernelMatchesScalar(bits(), [&] {
            Plane out = mask;
            cube->refine(src.view(), kWhole, out.base(), out.stride());
            return out.data;
        }));
    }
}

TEST_P(KernelVectorInvariance, BrushCoverage) {
    BrushMask mask;
    mask.strokes = {BrushStroke({{0.1, 0.2}, {0.5, 0.8}, {0.9, 0.3}}, 0.15, 0.4), BrushStroke({{0.3, 0.1}}, 0.3, 1)};
    for (const bool inverted : {false, true}) {
        mask.inverted = inverted;
        EXPECT_TRUE(test::kernelMatchesScalar(bits(), planeOut([&](float* o, std::ptrdiff_t s) {
                                                  BrushCoverage::fromBrush(mask, kExtent).render(kWhole, o, s);
                                              })));
    }
}

VESK_VECTOR_WIDTHS(KernelVectorInvariance);

} // namespace
} // namespace vesk
