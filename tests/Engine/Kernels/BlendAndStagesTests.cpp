#include <gtest/gtest.h>

#include <limits>
#include <vector>

#include "Engine/Kernels/CoverageMath.h"
#include "Engine/Kernels/RangeSelectivity.h"
#include "Engine/Kernels/SpotRendering.h"
#include "MaskTestSupport.h"

using namespace vesk;
using namespace vesk::maskmath;
using vesk::test::Plane;
using vesk::test::Rgba;

TEST(RangeRestriction, RefinesTheMaskByTheSelectivity) {
    const image::IRect r{0, 0, 2, 1};
    Rgba content(r);
    // A dark and a bright pixel under a highlights window.
    content.at(0, 0)[0] = content.at(0, 0)[1] = content.at(0, 0)[2] = 0.01f;
    content.at(1, 0)[0] = content.at(1, 0)[1] = content.at(1, 0)[2] = 0.9f;
    auto cube = RangeCube::make(RangeMaskSpec::highlightsWindow());
    ASSERT_TRUE(cube);
    Plane mask(r, 0.8f);
    cube->refine(content.view(), r, mask.base(), mask.stride());
    EXPECT_FLOAT_EQ(mask.at(0, 0), 0.0f);
    EXPECT_NEAR(mask.at(1, 0), 0.8, 1e-6);
    EXPECT_FALSE(RangeCube::make(RangeMaskSpec())); // a neutral restriction leaves the mask
}

TEST(SpotHeal, HealOffsetsMeasureOnlyTheNeededPatches) {
    const PixelRect e{0, 0, 100, 80};
    // Surround mean red 0.9, source patch 0.1: the shift stops at 0.5.
    auto g = SpotGeometry::make(
        SpotEdit("0A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D", {0.3, 0.5}, 0.05, {0.7, 0.5}, SpotMode::heal), e);
    ASSERT_TRUE(g);
    auto regions = spotMeasurementRegions(*g, e);
    std::vector<image::IRect> asked;
    auto offsets = measureHealOffsets(*g, e, [&](const image::IRect& patch) -> std::optional<RgbMean> {
        asked.push_back(patch);
        if (patch == *regions.sourcePatch) return RgbMean{0.1, 0.5, 0.5};
        return RgbMean{0.9, 0.5, 0.4};
    });
    ASSERT_TRUE(offsets);
    EXPECT_NEAR((*offsets)[0], 0.5, 1e-12);
    EXPECT_NEAR((*offsets)[1], 0, 1e-12);
    EXPECT_NEAR((*offsets)[2], -0.1, 1e-12);
    EXPECT_EQ(asked.size(), 5u);

    // At the border: samples outside the image are left out, the rest still heal.
    auto border = SpotGeometry::make(
        SpotEdit("0A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D", {0.0, 0.0}, 0.1, {0.5, 0.5}, SpotMode::heal), e);
    asked.clear();
    auto edge = measureHealOffsets(*border, e, [&](const image::IRect& patch) -> std::optional<RgbMean> {
        asked.push_back(patch);
        return RgbMean{0.2, 0.2, 0.2};
    });
    ASSERT_TRUE(edge);
    EXPECT_EQ(asked.size(), 3u); // right and below the corner target, plus the source
    for (const image::IRect& p : asked) EXPECT_TRUE(pixelRegion(e).contains(p));

    // A missing ring mean means no patch is measured and the spot clones.
    asked.clear();
    auto none = measureHealOffsets(*g, e, [&](const image::IRect& patch) -> std::optional<RgbMean> {
        asked.push_back(patch);
        return std::nullopt;
    });
    EXPECT_FALSE(none);
    EXPECT_EQ(asked.size(), 4u);
}
