#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "Engine/Kernels/SpotRendering.h"
#include "Engine/Retouch/RetouchTestSupport.h"
#include "Engine/Retouch/SpotHealStage.h"
#include "Platform/Image/Color.h"

namespace vesk {
namespace {

using test::pixelAt;

SpotEdit spot(NormPoint target, NormPoint source, double radius, SpotMode mode) {
    return SpotEdit("00000000-0000-0000-0000-000000000001", target, radius, source, mode);
}

TEST(SpotStage, emptyListOrUnplaceableSpotsKeepTheInput) {
    const image::Image in = test::checker(40, 30);
    EXPECT_TRUE(SpotHeal::apply({}, in).image.isSameAs(in));
    const double nan = std::numeric_limits<double>::quiet_NaN();
    for (double radius : {0.0, -0.1, nan}) {
        SpotHealResult r = SpotHeal::apply({spot({0.2, 0.2}, {0.8, 0.8}, radius, SpotMode::clone)}, in);
        EXPECT_TRUE(r.image.isSameAs(in));
        EXPECT_EQ(r.skippedSpots, 1u);
    }
    const image::Image infinite = image::Image::constant({1, 0, 0, 1});
    EXPECT_TRUE(
        SpotHeal::apply({spot({0.2, 0.2}, {0.8, 0.8}, 0.1, SpotMode::clone)}, infinite).image.isSameAs(infinite));
}

TEST(SpotStage, cloneCopiesTheSourceDiscOntoTheTarget) {
    // 400 x 300 with radius 0.04: r = 12 px; target (0.25, 0.5) is (100, 150) and source
    // (0.75, 0.5) is (300, 150) in the pixel frame; the blend ends at 1.55 r = 18.6 px.
    const image::Image in = test::positionRamp(400, 300);
    const image::Image out = SpotHeal::apply({spot({0.25, 0.5}, {0.75, 0.5}, 0.04, SpotMode::clone)}, in).image;
    EXPECT_EQ(out.extent(), in.extent());
    const image::IRect r = image::IRect::fromSize(70, 120, 60, 60);
    const image::PixelBuffer buf = test::renderRegion(out, r);
    struct Case {
        int x, y;
        float expectedX, expectedY;
    };
    for (const Case& c :
         {Case{100, 150, 300.5f, 150.5f}, Case{110, 150, 310.5f, 150.5f}, Case{100, 140, 300.5f, 140.5f},
          Case{120, 150, 120.5f, 150.5f}, Case{100, 170, 100.5f, 170.5f}}) {
        EXPECT_FLOAT_EQ(pixelAt(buf, r, c.x, c.y)[0], c.expectedX) << c.x << "," << c.y;
        EXPECT_FLOAT_EQ(pixelAt(buf, r, c.x, c.y)[1], c.expectedY) << c.x << "," << c.y;
    }
}

TEST(SpotStage, healShiftsTheCopyByTheClampedMeanDifference) {
    // Left half red 1.0 (encoded), right half red 0.2: ring − patch = 0.8, clamped to 0.5.
    const float left = 1.0f, right = float(image::srgbDecode(0.2));
    const image::Image in = test::picture(400, 300, [&](int x, int, float* p) {
        p[0] = x < 200 ? left : right;
        p[1] = p[2] = float(image::srgbDecode(0.4));
    });
    SpotHealResult res = SpotHeal::apply({spot({0.25, 0.5}, {0.75, 0.5}, 0.04, SpotMode::heal)}, in);
    EXPECT_EQ(res.unmeasuredHeals, 0u);
    const image::IRect r = image::IRect::fromSize(100, 150, 1, 1);
    const image::PixelBuffer buf = test::renderRegion(res.image, r);
    const float* p = pixelAt(buf, r, 100, 150);
    EXPECT_NEAR(image::srgbEncode(p[0]), 0.7, 1e-4);
    EXPECT_NEAR(image::srgbEncode(p[1]), 0.4, 1e-4); // same surroundings: no shift
}

TEST(SpotStage, measuresOnlyThePatchesItNeeds) {
    auto pixels = std::make_shared<std::atomic<long long>>(0);
    const image::Image in = test::counting(test::checker(400, 300), pixels);
    std::vector<SpotEdit> spots;
    for (int i = 0; i < 5; ++i) spots.push_back(spot({0.2 + 0.1 * i, 0.3}, {0.3 + 0.1 * i, 0.7}, 0.04, SpotMode::heal));
    SpotHealResult r = SpotHeal::apply(spots, in, test::smallTileContext());
    // Five spots, each a 24 x 24 source patch and four 12 x 12 surround squares.
    EXPECT_LE(pixels->load(), 5 * (25 * 25 + 4 * 13 * 13));
    EXPECT_GT(pixels->load(), 0);
    test::expectRegionInvariant(r.image);
}

TEST(SpotStage, laterSpotsCopyEarlierOnes) {
    // Spot 1 copies (300, 150) to (100, 150); spot 2 copies (100, 150) to (200, 50).
    const image::Image in = test::positionRamp(400, 300);
    const image::Image out = SpotHeal::apply({spot({0.25, 0.5}, {0.75, 0.5}, 0.04, SpotMode::clone),
                                              spot({0.5, 250.0 / 300}, {0.25, 0.5}, 0.04, SpotMode::clone)},
                                             in)
                                 .image;
    const image::IRect r = image::IRect::fromSize(200, 50, 1, 1);
    EXPECT_FLOAT_EQ(pixelAt(test::renderRegion(out, r), r, 200, 50)[0], 300.5f);
}

TEST(SpotStage, aListRendersAsItsSpotsOneAfterAnother) {
    // Spots far apart, one whose patch lies on an earlier disc, one that overlaps an
    // earlier disc, and a disc on the image edge: the whole list must give exactly what
    // applying the spots one at a time gives.
    const image::Image in = test::checker(400, 300);
    const std::vector<SpotEdit> list = {
        spot({0.2, 0.2}, {0.3, 0.25}, 0.03, SpotMode::clone), spot({0.7, 0.2}, {0.8, 0.3}, 0.03, SpotMode::clone),
        spot({0.5, 0.6}, {0.2, 0.2}, 0.03, SpotMode::clone),  spot({0.52, 0.62}, {0.9, 0.8}, 0.04, SpotMode::clone),
        spot({0.9, 0.6}, {0.1, 0.9}, 0.03, SpotMode::clone),  spot({0.99, 0.99}, {0.6, 0.9}, 0.05, SpotMode::clone),
    };
    image::Image oneByOne = in;
    for (const SpotEdit& s : list) oneByOne = SpotHeal::apply({s}, oneByOne).image;
    const image::Image together = SpotHeal::apply(list, in).image;
    const image::IRect whole = image::RenderContext::wholeRegion(in);
    const image::PixelBuffer a = test::renderRegion(together, whole), b = test::renderRegion(oneByOne, whole);
    ASSERT_EQ(a.pixels.size(), b.pixels.size());
    std::size_t differing = 0;
    for (std::size_t i = 0; i < a.pixels.size(); ++i) differing += a.pixels[i] != b.pixels[i];
    EXPECT_EQ(differing, 0u);
}

TEST(SpotStage, drawingOverTheInputGivesWhatSeparatePixelsGive) {
    // A render in one tile lets the spots draw over the running image's own tile; one-pixel
    // renders never do (their patches lie outside the pixel). Patches to the left of and
    // below their discs (normalised y grows downwards) are read after the disc pixels
    // before them are drawn, so a spot whose patch overlaps its own disc must not draw
    // over its input.
    const image::Image in = test::positionRamp(400, 300);
    struct Case {
        const char* what;
        std::vector<SpotEdit> spots;
    };
    const Case cases[] = {
        {"far apart", {spot({0.5, 0.5}, {0.2, 0.3}, 0.04, SpotMode::clone)}},
        {"patch overlapping its disc, left", {spot({0.5, 0.5}, {0.47, 0.5}, 0.04, SpotMode::clone)}},
        {"patch overlapping its disc, below", {spot({0.5, 0.5}, {0.5, 0.54}, 0.04, SpotMode::heal)}},
        {"a group, then an overlapping one",
         {spot({0.45, 0.5}, {0.2, 0.2}, 0.03, SpotMode::clone), spot({0.6, 0.5}, {0.6, 0.53}, 0.03, SpotMode::clone)}},
    };
    const image::IRect area = image::IRect::fromSize(160, 110, 110, 80);
    for (const Case& c : cases) {
        const image::Image out = SpotHeal::apply(c.spots, in).image;
        const image::IRect all = image::RenderContext::wholeRegion(in);
        // Tiles larger than the picture: every patch lies inside the tile that needs it.
        static image::RenderContext largeTiles(image::RenderSettings{512, 1, 0});
        auto rendered = largeTiles.renderFloat(out, all);
        ASSERT_TRUE(rendered.hasValue());
        const image::PixelBuffer& whole = *rendered;
        std::size_t differing = 0;
        for (int y = area.y0; y < area.y1; ++y)
            for (int x = area.x0; x < area.x1; ++x) {
                const image::IRect one = image::IRect::fromSize(x, y, 1, 1);
                const image::PixelBuffer pixel = test::renderRegion(out, one);
                const float* p = pixelAt(pixel, one, x, y);
                const float* q = pixelAt(whole, all, x, y);
                for (int k = 0; k < 4; ++k) differing += std::memcmp(p + k, q + k, sizeof(float)) != 0;
            }
        EXPECT_EQ(differing, 0u) << c.what;
    }
}

TEST(SpotStage, stopRequestEndsTheStage) {
    std::stop_source stop;
    stop.request_stop();
    const image::Image in = test::checker(40, 30);
    SpotHealResult r = SpotHeal::apply({spot({0.2, 0.2}, {0.8, 0.8}, 0.1, SpotMode::heal)}, in,
                                       test::smallTileContext(), stop.get_token());
    EXPECT_TRUE(r.cancelled);
    EXPECT_TRUE(r.image.isSameAs(in));
}

TEST(SpotStage, hostileSpotListsStayBounded) {
    const double inf = std::numeric_limits<double>::infinity();
    std::vector<SpotEdit> spots;
    for (int i = 0; i < 300; ++i) {
        const double radius = i % 3 == 0 ? 1e12 : (i % 3 == 1 ? inf : 0.05);
        spots.push_back(spot({double(i % 10) / 9, 1e300}, {-1e300, double(i % 7) / 6}, radius,
                             i % 2 ? SpotMode::heal : SpotMode::clone));
    }
    SpotHealResult r = SpotHeal::apply(spots, test::checker(64, 48), test::smallTileContext());
    EXPECT_EQ(r.skippedSpots, 100u);
    const image::PixelBuffer buf = test::renderRegion(r.image, image::IRect::fromSize(0, 0, 64, 48));
    for (float v : buf.pixels) ASSERT_TRUE(std::isfinite(v));
}

// Legal lists of large spots cost at most the stage's budget: the spots in list order
// up to it are drawn, the rest are left out and counted; lists within it are untouched.
TEST(SpotStage, theWorkOfAListIsBounded) {
    const image::Image in = test::checker(300, 200);
    const PixelRect extent = toPixelRect(in.extent());
    auto costOf = [&](const SpotEdit& edit) {
        std::optional<SpotRenderer> s = SpotRenderer::make(edit, extent);
        std::int64_t cost = s->footprint().area();
        const SpotMeasurementRegions regions = spotMeasurementRegions(s->geometry(), extent);
        if (regions.sourcePatch) cost += regions.sourcePatch->area();
        for (const auto& ring : regions.ring)
            if (ring) cost += ring->area();
        return cost;
    };
    std::vector<SpotEdit> large;
    for (int i = 0; i < 4096; ++i)
        large.push_back(spot({double(i % 13) / 12, double(i % 7) / 6}, {double(i % 5) / 4, 0.5}, 0.2, SpotMode::heal));
    SpotHealResult r = SpotHeal::apply(large, in, test::smallTileContext());
    ASSERT_GT(r.overBudgetSpots, 0u);
    EXPECT_EQ(r.skippedSpots, 0u);
    std::int64_t drawn = 0;
    for (std::size_t i = 0; i < large.size() - r.overBudgetSpots; ++i) drawn += costOf(large[i]);
    EXPECT_LE(drawn, SpotHeal::spotAreaBudget * 300 * 200);
    // The first spots are the ones drawn: the result is that of the list cut to them.
    const std::vector<SpotEdit> kept(large.begin(), large.end() - std::ptrdiff_t(r.overBudgetSpots));
    const image::IRect whole{0, 0, 300, 200};
    const image::PixelBuffer got = test::renderRegion(r.image, whole);
    const image::PixelBuffer want =
        test::renderRegion(SpotHeal::apply(kept, in, test::smallTileContext()).image, whole);
    ASSERT_EQ(got.pixels.size(), want.pixels.size());
    EXPECT_EQ(std::memcmp(got.pixels.data(), want.pixels.data(), got.pixels.size() * sizeof(float)), 0);

    std::vector<SpotEdit> genuine;
    for (int i = 0; i < 400; ++i)
        genuine.push_back(spot({double(i % 20) / 19, double(i / 20) / 19}, {0.5, 0.5}, 0.02, SpotMode::heal));
    EXPECT_EQ(SpotHeal::apply(genuine, in, test::smallTileContext()).overBudgetSpots, 0u);
}

// The spot kernels drawn one after another over whole rendered pictures, each heal
// measured the way the stage measures it (an area average of the entry image per patch):
// what the stage's nodes must give bit for bit, however they group the spots and read
// the patches their discs copy. Premultiplied, rows bottom-up.
std::vector<float> spotsOverWholePictures(const image::Image& in, const std::vector<SpotEdit>& list) {
    image::RenderContext& context = test::smallTileContext();
    const image::IRect whole = image::RenderContext::wholeRegion(in);
    const image::IRect all = whole;
    const std::ptrdiff_t stride = std::ptrdiff_t(whole.width()) * 4;
    auto rendered = context.renderFloat(in, whole, image::AlphaMode::Premultiplied);
    EXPECT_TRUE(rendered.hasValue());
    std::vector<float> running(rendered->pixels.size());
    for (int row = 0; row < whole.height(); ++row)
        std::memcpy(running.data() + std::ptrdiff_t(whole.height() - 1 - row) * stride, rendered->row(row),
                    std::size_t(stride) * sizeof(float));
    const PixelRect extent = toPixelRect(in.extent());
    for (const SpotEdit& edit : list) {
        std::optional<SpotRenderer> s = SpotRenderer::make(edit, extent);
        if (!s) continue;
        if (edit.mode == SpotMode::heal) {
            auto offsets = measureHealOffsets(s->geometry(), extent, [&](const image::IRect& patch) {
                auto average = context.areaAverage(in, patch.toRect());
                EXPECT_TRUE(average.hasValue());
                const float pixel[4] = {float((*average)[0]), float((*average)[1]), float((*average)[2]),
                                        float((*average)[3])};
                return patchMeanColor(image::TileView{pixel, {0, 0, 1, 1}, 4}, {0, 0, 1, 1});
            });
            if (offsets) s->setOffsets(*offsets);
        }
        std::vector<float> next(running.size());
        const image::TileView view{running.data(), all, std::size_t(stride)};
        s->render(view, view, all, next.data(), stride);
        running = std::move(next);
    }
    return running;
}

// Bits of `region` of a render (rows top first) that differ from the same pixels of a
// bottom-up picture over `whole`.
std::size_t differingFrom(const std::vector<float>& expected, const image::IRect& whole, const image::PixelBuffer& got,
                          const image::IRect& region) {
    std::size_t differing = 0;
    for (int y = region.y0; y < region.y1; ++y)
        for (int x = region.x0; x < region.x1; ++x) {
            const float* e = expected.data() +
                             (std::size_t(y - whole.y0) * std::size_t(whole.width()) + std::size_t(x - whole.x0)) * 4;
            const float* g = pixelAt(got, region, x, y);
            for (int k = 0; k < 4; ++k) differing += std::memcmp(e + k, g + k, sizeof(float)) != 0;
        }
    return differing;
}

const std::vector<std::pair<const char*, std::vector<SpotEdit>>>& stageCases() {
    static const std::vector<std::pair<const char*, std::vector<SpotEdit>>> cases = {
        {"apart",
         {spot({0.2, 0.3}, {0.3, 0.45}, 0.04, SpotMode::heal), spot({0.7, 0.6}, {0.5, 0.8}, 0.05, SpotMode::clone),
          spot({0.8, 0.2}, {0.65, 0.25}, 0.03, SpotMode::heal)}},
        {"discs and patches over the edges",
         {spot({0.01, 0.02}, {0.2, 0.1}, 0.06, SpotMode::heal), spot({0.97, 0.5}, {0.99, 0.95}, 0.05, SpotMode::heal),
          spot({0.5, 0.99}, {0.02, 0.5}, 0.07, SpotMode::clone)}},
        {"patches on earlier discs, overlapping discs",
         {spot({0.3, 0.5}, {0.6, 0.5}, 0.05, SpotMode::heal), spot({0.5, 0.2}, {0.3, 0.5}, 0.05, SpotMode::heal),
          spot({0.33, 0.55}, {0.8, 0.8}, 0.05, SpotMode::clone), spot({0.7, 0.7}, {0.52, 0.22}, 0.04, SpotMode::heal)}},
        {"patches overlapping their own discs",
         {spot({0.5, 0.5}, {0.53, 0.52}, 0.06, SpotMode::heal), spot({0.2, 0.7}, {0.18, 0.72}, 0.05, SpotMode::clone)}},
        {"a disc as large as the picture, beside small ones",
         {spot({0.2, 0.2}, {0.25, 0.3}, 0.03, SpotMode::heal), spot({0.5, 0.5}, {0.55, 0.45}, 0.5, SpotMode::heal),
          spot({0.9, 0.85}, {0.8, 0.8}, 0.03, SpotMode::clone)}},
    };
    return cases;
}

TEST(SpotStage, givesTheKernelsOverWholePictures) {
    // Contexts with tiles smaller than a disc (several tiles read the same patch at once
    // on several threads), larger than the picture, and a region render of a few tiles.
    const image::Image in = test::checker(400, 300);
    const image::IRect whole = image::RenderContext::wholeRegion(in);
    static image::RenderContext manyThreads(image::RenderSettings{32, 4, 0});
    static image::RenderContext oneTile(image::RenderSettings{512, 1, 0});
    for (const auto& [what, list] : stageCases()) {
        const std::vector<float> expected = spotsOverWholePictures(in, list);
        const image::Image out = SpotHeal::apply(list, in).image;
        for (image::RenderContext* context : {&manyThreads, &oneTile, &test::smallTileContext()}) {
            auto rendered = context->renderFloat(out, whole, image::AlphaMode::Premultiplied);
            ASSERT_TRUE(rendered.hasValue()) << what;
            EXPECT_EQ(differingFrom(expected, whole, *rendered, whole), 0u) << what;
        }
        // A fresh graph whose first render is a small region.
        const image::IRect part = image::IRect::fromSize(90, 60, 130, 110);
        auto region = manyThreads.renderFloat(SpotHeal::apply(list, in).image, part, image::AlphaMode::Premultiplied);
        ASSERT_TRUE(region.hasValue()) << what;
        EXPECT_EQ(differingFrom(expected, whole, *region, part), 0u) << what;
        test::expectRegionInvariant(out);
    }
}

} // namespace
} // namespace vesk
