// What a render computes once a cache boundary holds its pixels.

#include <atomic>

#include "ImageTestSupport.h"
#include "Platform/Image/ColorFilters.h"

namespace vesk::image {
namespace {

// Passes its input through and counts the pixels it was asked to compute.
class CountingNode final : public Node {
public:
    CountingNode(const Image& input, std::atomic<long>& pixels)
        : Node("countingTest", NodeRole::General, {input.node()}, input.extent(),
               Hasher("countingTest").add(input.digest()).finish()),
          pixels_(pixels) {}
    void render(const IRect& region, std::span<const TileView> in, const TileSpan& out) const override {
        pixels_ += region.area();
        for (int y = region.y0; y < region.y1; ++y)
            std::memcpy(out.at(region.x0, y), in[0].row(y) + 4 * (region.x0 - in[0].rect.x0),
                        std::size_t(region.width()) * 16);
    }

private:
    std::atomic<long>& pixels_;
};

TEST(CacheBoundary, AHitSkipsEverythingThatOnlyFeedsIt) {
    RenderContext ctx;
    std::atomic<long> computed{0};
    const Image upstream(std::make_shared<CountingNode>(Image::fromBuffer(test::makePicture(120, 80)), computed));
    const IRect all{0, 0, 120, 80};
    struct Case {
        const char* name;
        Image image;
    };
    for (const Case& c : {Case{"boundary inside the graph", exposure(upstream.cached(), 0.3)},
                          Case{"boundary as the rendered image", upstream.cached()}}) {
        ctx.clearCache();
        computed = 0;
        const PixelBuffer first = *ctx.renderFloat(c.image, all);
        EXPECT_EQ(computed.load(), all.area()) << c.name;
        const PixelBuffer second = *ctx.renderFloat(c.image, all);
        EXPECT_EQ(computed.load(), all.area()) << c.name << ": upstream computed again";
        EXPECT_TRUE(test::sameBits(first, second)) << c.name;
    }
    // A region the entry does not cover is computed afresh.
    ctx.clearCache();
    computed = 0;
    (void)ctx.renderFloat(exposure(upstream.cached(), 0.3), IRect{0, 0, 60, 40});
    (void)ctx.renderFloat(exposure(upstream.cached(), 0.3), all);
    EXPECT_GT(computed.load(), all.area());
}

TEST(CacheBoundary, PatchesMeasuredTogetherKeepNoMissAndReadAHit) {
    RenderContext ctx;
    std::atomic<long> computed{0};
    const Image upstream(std::make_shared<CountingNode>(Image::fromBuffer(test::makePicture(120, 80)), computed));
    const Image measured = exposure(upstream.cached(), 0.3);
    const Rect patches[] = {{2, 3, 6, 5}, {100, 60, 8, 8}};
    // Missed: each patch computes just itself, and the box around both is not kept.
    const auto missed = ctx.areaAverages(measured, patches);
    EXPECT_EQ(computed.load(), 6 * 5 + 8 * 8);
    EXPECT_EQ(ctx.cachedBytes(), 0u);
    // One rectangle keeps what it computed, as a render of it does.
    ASSERT_TRUE(ctx.areaAverage(measured, {0, 0, 120, 80}));
    EXPECT_GT(ctx.cachedBytes(), 0u);
    computed = 0;
    const auto hit = ctx.areaAverages(measured, patches);
    EXPECT_EQ(computed.load(), 0);
    for (std::size_t i = 0; i < 2; ++i) {
        ASSERT_TRUE(missed[i] && hit[i]);
        EXPECT_EQ(*missed[i], *hit[i]);
    }
}

// An entry holds the graph it was made from, sources and all; keeping only what one
// picture made lets go of every other picture's entries, graphs and sources included.
TEST(CacheBoundary, KeepingWhatOnePictureMadeLetsGoOfTheOthers) {
    struct Case {
        const char* name;
        bool keepFirst;
    };
    const IRect all{0, 0, 40, 30};
    const std::size_t entryBytes = std::size_t(all.area()) * 4 * sizeof(float);
    for (const Case& c : {Case{"all but the first picture's", true}, Case{"all, for no picture", false}}) {
        RenderContext ctx;
        std::weak_ptr<const Node> sources[2];
        Image first;
        for (int k = 0; k < 2; ++k) {
            const Image source = Image::fromBuffer(test::makePicture(all.width(), all.height()));
            sources[k] = source.node();
            ASSERT_TRUE(ctx.renderFloat(exposure(source.cached(), 0.3 * (k + 1)), all)) << c.name;
            if (k == 0) first = source;
        }
        ASSERT_EQ(ctx.cachedBytes(), 2 * entryBytes) << c.name;
        ASSERT_FALSE(sources[1].expired()) << c.name << ": nothing but its entry holds the second picture";

        ctx.clearCacheExceptFrom(c.keepFirst ? first : Image());
        EXPECT_TRUE(sources[1].expired()) << c.name;
        EXPECT_EQ(ctx.cachedBytes(), c.keepFirst ? entryBytes : 0u) << c.name;
        first = Image();
        EXPECT_EQ(sources[0].expired(), !c.keepFirst) << c.name << ": the kept entry holds its picture";
    }
}

} // namespace
} // namespace vesk::image
