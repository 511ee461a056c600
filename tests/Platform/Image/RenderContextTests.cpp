// Output formats, reductions, cancellation, nested renders and the cache boundary.

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <atomic>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

#include <pthread.h>

#include "ImageTestSupport.h"
#include "Platform/Image/Color.h"
#include "Platform/Image/ColorFilters.h"
#include "Platform/Image/Convolution.h"
#include "Platform/Image/Evaluator.h"
#include "TestSupport/LimitedChild.h"

namespace vesk::image {
namespace {

TEST(RenderContext, OutputFormatsRunTopRowFirst) {
    auto buf = std::make_shared<PixelBuffer>(2, 2);
    const float top[4] = {1, 0.5f, 0, 1}, bottomLeft[4] = {0.2f, 0.2f, 0.2f, 0.5f};
    std::memcpy(buf->at(0, 0), top, 16);
    std::memcpy(buf->at(0, 1), bottomLeft, 16);
    const Image img = Image::fromBuffer(buf);
    RenderContext ctx;
    const IRect all{0, 0, 2, 2};
    const PixelBuffer f = *ctx.renderFloat(img, all);
    EXPECT_EQ(std::memcmp(f.at(0, 0), top, 16), 0);
    EXPECT_EQ(std::memcmp(f.at(0, 1), bottomLeft, 16), 0); // straight alpha back
    const Rgba8Bitmap b = *ctx.renderRgba8(img, all);
    EXPECT_EQ(b.pixels[0], 255);
    EXPECT_EQ(b.pixels[1], 188); // sRGB encode(0.5) = 0.7354
    EXPECT_EQ(b.pixels[3], 255);
    const std::size_t bl = 2 * 4;                                             // row 1, column 0
    EXPECT_EQ(b.pixels[bl], std::uint8_t(srgbEncode(0.2) * 0.5 * 255 + 0.5)); // premultiplied
    EXPECT_EQ(b.pixels[bl + 3], 128);
    const Rgba8Bitmap straight = *ctx.renderRgba8(img, all, AlphaMode::Straight);
    EXPECT_EQ(straight.pixels[bl], std::uint8_t(srgbEncode(0.2) * 255 + 0.5));
    const Rgb16Bitmap w = *ctx.renderRgb16(img, all);
    EXPECT_EQ(w.pixels[1], std::uint16_t(srgbEncode(0.5) * 65535 + 0.5));
    const Grey8Bitmap g = *ctx.renderGrey8(img, all);
    EXPECT_EQ(g.pixels[0], 255);
    EXPECT_EQ(g.pixels[2], std::uint8_t(0.1 * 255 + 0.5)); // premultiplied red of the mask
}

// Straight float output is the premultiplied output divided by alpha, pixel by pixel,
// whatever the root: a point stage (converted inside its fused pass), a neighbourhood
// filter (converted as its tiles arrive) or a kept intermediate. The region reaches past
// the picture, so transparent pixels are among them.
TEST(RenderContext, StraightFloatOutputDividesEachPixelByAlpha) {
    const Image src = test::picture(37, 25, true);
    const struct {
        const char* name;
        Image img;
    } cases[] = {
        {"point root", exposure(src, 0.3)},
        {"general root", gaussianBlur(src, 2.5)},
        {"kept root", exposure(src, -0.2).cached()},
    };
    const IRect region{-5, -3, 45, 30};
    for (const auto& c : cases) {
        RenderContext ctx(RenderSettings{16, 2});
        const PixelBuffer premultiplied = *ctx.renderFloat(c.img, region, AlphaMode::Premultiplied);
        const PixelBuffer straight = *ctx.renderFloat(c.img, region, AlphaMode::Straight);
        ASSERT_EQ(straight.pixels.size(), premultiplied.pixels.size());
        int differing = 0;
        for (std::size_t i = 0; i < premultiplied.pixels.size(); i += 4) {
            const float* p = &premultiplied.pixels[i];
            float want[4] = {p[0], p[1], p[2], p[3]};
            if (p[3] != 1.0f)
                for (int k = 0; k < 3; ++k) want[k] = p[3] > 0 ? p[k] / p[3] : 0.0f;
            differing += std::memcmp(want, &straight.pixels[i], sizeof want) != 0;
        }
        EXPECT_EQ(differing, 0) << c.name;
    }
}

TEST(RenderContext, RefusesEmptyAndHugeRegions) {
    RenderContext ctx;
    const Image img = test::picture(4, 4);
    EXPECT_EQ(ctx.renderFloat(img, {}).error(), RenderError::emptyRegion);
    EXPECT_EQ(ctx.renderFloat(img, IRect::everything()).error(), RenderError::regionTooLarge);
    EXPECT_TRUE(RenderContext::wholeRegion(Image::constant({1, 1, 1, 1})).isEmpty());
    // Outside its extent an image is transparent.
    const PixelBuffer far = *ctx.renderFloat(img, {100, 100, 102, 101}, AlphaMode::Premultiplied);
    for (float v : far.pixels) EXPECT_EQ(v, 0.0f);
}

// Allocation failure anywhere in a render (the output buffer included) is the
// outOfMemory result, in every output format, never an exception or an abort.
TEST(RenderContext, RunningOutOfMemoryIsAnErrorResult) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(vesk::test::exitUnderMemoryLimit(
                    std::size_t(256) << 20,
                    [] {
                        RenderContext ctx(RenderSettings{256, 1});
                        // Every output of 400 megapixels takes more than the limit, the smallest 400 MB.
                        const Image img = Image::constant({0.5f, 0.5f, 0.5f, 1}).cropped({0, 0, 20000, 20000});
                        const IRect region = RenderContext::wholeRegion(img);
                        if (ctx.renderFloat(img, region).error() != RenderError::outOfMemory) return 1;
                        if (ctx.renderRgba8(img, region).error() != RenderError::outOfMemory) return 2;
                        if (ctx.renderRgb16(img, region).error() != RenderError::outOfMemory) return 3;
                        if (ctx.renderGrey8(img, {0, 0, 20000, 20000}).error() != RenderError::outOfMemory) return 4;
                        // And the context renders as before once memory is there.
                        return ctx.renderFloat(img, {0, 0, 8, 8}) ? 0 : 5;
                    }),
                testing::ExitedWithCode(0), "");
}

// A process with no interface thread asks, before the first render, for the shared
// context to render on every core; asked once it exists with threads of its own, it says
// no and keeps them. Each case in a fresh process: the shared context is built once.
TEST(RenderContext, TheSharedContextRendersOnEveryCoreOnlyIfAskedBeforeItsFirstUse) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(std::exit([] {
                    if (!RenderContext::shareEveryCore()) return 1;
                    if (RenderContext::shared().settings().threads != 0) return 2;
                    return RenderContext::shareEveryCore() ? 0 : 3;
                }()),
                testing::ExitedWithCode(0), "");
    EXPECT_EXIT(std::exit([] {
                    const int threads = RenderContext::shared().settings().threads;
                    if (threads == 0) return 0; // a machine of one or two cores: every core already
                    if (RenderContext::shareEveryCore()) return 1;
                    return RenderContext::shared().settings().threads == threads ? 0 : 2;
                }()),
                testing::ExitedWithCode(0), "");
}

// A graph as deep as a long list of edits (each a node over the one before) is released
// without recursing once per node: 200,000 nodes on a thread with a 1 MB stack.
TEST(Node, LongChainsAreDestroyedWithoutDeepRecursion) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            pthread_attr_t attr;
            pthread_attr_init(&attr);
            pthread_attr_setstacksize(&attr, std::size_t(1) << 20);
            pthread_t worker;
            auto body = [](void*) -> void* {
                const Image dot = test::picture(2, 2);
                Image img = dot;
                for (int i = 0; i < 200'000; ++i) img = dot.composited(img);
                img = Image();
                return nullptr;
            };
            if (pthread_create(&worker, &attr, body, nullptr) != 0) std::_Exit(2);
            pthread_join(worker, nullptr);
            std::_Exit(0);
        },
        testing::ExitedWithCode(0), "");
}

TEST(RenderContext, AreaAverageWeighsPartialPixels) {
    auto buf = std::make_shared<PixelBuffer>(4, 1);
    for (int x = 0; x < 4; ++x) buf->at(x, 0)[0] = float(x), buf->at(x, 0)[3] = 1;
    RenderContext ctx;
    // Columns 0.5..3: half of pixel 0, all of 1 and 2: (0 * 0.5 + 1 + 2) / 2.5.
    const auto avg = *ctx.areaAverage(Image::fromBuffer(buf), {0.5, 0, 2.5, 1});
    EXPECT_NEAR(avg[0], 3.0 / 2.5, 1e-12);
    EXPECT_NEAR(avg[3], 1.0, 1e-12);
    EXPECT_FALSE(ctx.areaAverage(Image::fromBuffer(buf), Rect::infinite()));
}

TEST(RenderContext, ReductionsDoNotDependOnTilesOrThreads) {
    const Image img = gaussianBlur(test::picture(700, 500, true), 3.5);
    const Rect rect{-3.25, 10.5, 650.5, 480.75};
    RenderContext a(RenderSettings{256, 0}), b(RenderSettings{48, 1}), c(RenderSettings{100, 3});
    const auto ra = *a.areaAverage(img, rect), rb = *b.areaAverage(img, rect), rc = *c.areaAverage(img, rect);
    for (int k = 0; k < 4; ++k) {
        EXPECT_EQ(ra[std::size_t(k)], rb[std::size_t(k)]);
        EXPECT_EQ(ra[std::size_t(k)], rc[std::size_t(k)]);
    }
    // Several rectangles measured side by side: each as it is alone, in the order asked,
    // an unusable one failing in its place.
    const Rect rects[] = {rect, {5, 5, 1, 1}, Rect::infinite(), {600.5, 3, 90, 40}};
    const auto all = c.areaAverages(img, rects);
    ASSERT_EQ(all.size(), 4u);
    EXPECT_EQ(all[2].error(), RenderError::emptyRegion);
    for (std::size_t i : {0u, 1u, 3u}) {
        const auto alone = *b.areaAverage(img, rects[i]);
        ASSERT_TRUE(all[i]);
        for (std::size_t k = 0; k < 4; ++k) EXPECT_EQ((*all[i])[k], alone[k]) << i;
    }
}

TEST(RenderContext, AreaAveragesOfPatchesTooFarApartForOneRender) {
    // Their box holds more pixels than one render may: each is measured on its own.
    const Image grey = Image::constant({0.25f, 0.5f, 0.75f, 1}).cropped({0, 0, 60000, 60000});
    const Rect rects[] = {{1, 1, 4, 4}, {59990.5, 59990, 4, 4}, {0, 0, 60000, 60000}};
    RenderContext ctx;
    const auto all = ctx.areaAverages(grey, rects);
    for (std::size_t i : {0u, 1u}) {
        ASSERT_TRUE(all[i]) << i;
        EXPECT_EQ((*all[i])[1], 0.5) << i;
    }
    EXPECT_EQ(all[2].error(), RenderError::regionTooLarge);
}

TEST(RenderContext, CancellationStopsARender) {
    RenderContext ctx(RenderSettings{32, 2});
    const Image img = gaussianBlur(test::picture(800, 600).clampedToExtent(), 40).cropped({0, 0, 800, 600});
    std::stop_source before;
    before.request_stop();
    EXPECT_EQ(ctx.renderFloat(img, {0, 0, 800, 600}, AlphaMode::Straight, before.get_token()).error(),
              RenderError::cancelled);
    // Stopped from inside: the first visited block asks to stop; the render ends cancelled
    // without visiting every block.
    std::stop_source during;
    std::atomic<int> visited{0};
    auto r = ctx.forEachBlock(
        img, {0, 0, 800, 600}, 32,
        [&](std::size_t, const TileView&) {
            ++visited;
            during.request_stop();
        },
        during.get_token());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), RenderError::cancelled);
    EXPECT_LT(visited.load(), 25 * 19);
    // A consumer that refuses a strip stops a strip render: no strip follows it.
    int strips = 0;
    auto s = ctx.renderStrips(img, {0, 0, 800, 600}, 16, [&](int, const PixelBuffer&) { return ++strips < 2; });
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error(), RenderError::cancelled);
    EXPECT_EQ(strips, 2);
    // Handed over as made, on two threads: the other strip in flight may still be handed
    // over while the refusal is made, but no strip after it.
    std::atomic<int> asMade{0};
    auto m = ctx.renderStripsAsMade(img, {0, 0, 800, 600}, 16, [&](int, const PixelBuffer&) { return ++asMade < 2; });
    ASSERT_FALSE(m);
    EXPECT_EQ(m.error(), RenderError::cancelled);
    EXPECT_LE(asMade.load(), 3);
}

// A node whose pixels come from a nested render in the same context, as heal spots and
// measurements do while another render is running.
class NestedRenderNode final : public Node {
public:
    NestedRenderNode(const Image& inner, RenderContext& ctx)
        : Node("nestedTest", NodeRole::General, {inner.node()}, inner.extent(), Hasher("nestedTest").finish()),
          inner_(inner), ctx_(ctx) {}
    IRect inputRegion(std::size_t, const IRect&) const override { return {}; }
    void render(const IRect& region, std::span<const TileView>, const TileSpan& out) const override {
        const PixelBuffer px = *ctx_.renderFloat(inner_, region, AlphaMode::Premultiplied);
        for (int y = region.y0; y < region.y1; ++y)
            std::memcpy(out.at(region.x0, y), px.at(0, region.y1 - 1 - y), std::size_t(region.width()) * 16);
    }

private:
    Image inner_;
    RenderContext& ctx_;
};

TEST(RenderContext, NestedRendersFromManyThreadsFinish) {
    for (int threads : {0, 2}) {
        RenderContext ctx(RenderSettings{32, threads});
        const Image inner = gaussianBlur(test::picture(200, 150).clampedToExtent(), 12).cropped({0, 0, 200, 150});
        const Image outer = exposure(Image(std::make_shared<NestedRenderNode>(inner, ctx)), 0.1);
        const PixelBuffer expected = *ctx.renderFloat(exposure(inner, 0.1), {0, 0, 200, 150});
        std::vector<std::thread> pool;
        std::atomic<int> same{0};
        for (int t = 0; t < 6; ++t)
            pool.emplace_back([&] {
                auto r = ctx.renderFloat(outer, {0, 0, 200, 150});
                if (r && test::sameBits(*r, expected)) ++same;
            });
        for (auto& t : pool) t.join();
        EXPECT_EQ(same.load(), 6) << "threads " << threads;
    }
}

TEST(RenderContext, CacheBoundaryIsKeptAndReused) {
    RenderContext ctx;
    const auto buf = test::makePicture(300, 200);
    auto build = [&](double ev) { return exposure(gaussianBlur(Image::fromBuffer(buf), 4).cached(), ev); };
    const IRect region{0, 0, 300, 200};
    const PixelBuffer first = *ctx.renderFloat(build(0.5), region);
    EXPECT_GT(ctx.cachedBytes(), 0u);
    const std::size_t kept = ctx.cachedBytes();
    // A rebuilt graph with the same content upstream finds the entry: nothing new is kept.
    const PixelBuffer second = *ctx.renderFloat(build(0.5), region);
    EXPECT_TRUE(test::sameBits(first, second));
    (void)ctx.renderFloat(build(-1), region);
    EXPECT_EQ(ctx.cachedBytes(), kept);
    ctx.clearCache();
    EXPECT_EQ(ctx.cachedBytes(), 0u);
    // No budget, no caching, same pixels.
    RenderContext none(RenderSettings{256, 0, 0});
    EXPECT_TRUE(test::sameBits(*none.renderFloat(build(0.5), region), first));
    EXPECT_EQ(none.cachedBytes(), 0u);
}

// A source made in bands of whole rows, as a RAW picture decoded on demand is: it notes
// the regions made ahead of its tiles and the regions its tiles render, in order.
class AheadRowsTestNode final : public Node {
public:
    explicit AheadRowsTestNode(const IRect& bounds)
        : Node("aheadRowsTest", NodeRole::General, {}, bounds.toRect(), Hasher("aheadRowsTest").finish()) {}
    Tiling preferredTiling() const override { return Tiling::rows; }
    void makeAhead(const IRect& region) const override {
        std::lock_guard lock(mutex_);
        made.push_back(region);
    }
    void render(const IRect& region, std::span<const TileView>, const TileSpan& out) const override {
        {
            std::lock_guard lock(mutex_);
            rendered.push_back({region, made.size()});
        }
        for (int y = region.y0; y < region.y1; ++y)
            for (int x = region.x0; x < region.x1; ++x) {
                float* p = out.at(x, y);
                p[0] = float(x), p[1] = float(y), p[2] = 0.5f, p[3] = 1.0f;
            }
    }
    struct Rendered {
        IRect region;
        std::size_t madeBefore; // regions made ahead when it started
    };
    mutable std::vector<IRect> made;
    mutable std::vector<Rendered> rendered;

private:
    mutable std::mutex mutex_;
};

// A general node reading its input two columns and three rows beyond each region.
class MarginTestNode final : public Node {
public:
    explicit MarginTestNode(const Image& input)
        : Node("marginTest", NodeRole::General, {input.node()}, input.extent(), Hasher("marginTest").finish()) {}
    IRect inputRegion(std::size_t, const IRect& out) const override { return out.outset(2, 3); }
    void render(const IRect& region, std::span<const TileView> in, const TileSpan& out) const override {
        for (int y = region.y0; y < region.y1; ++y)
            std::memcpy(out.at(region.x0, y), in[0].at(region.x0, y), std::size_t(region.width()) * 16);
    }
};

// A render in strips: the region each strip covers (in plane rows) and the rows streamed,
// top first, put together.
struct StreamedStrips {
    std::vector<IRect> strips;
    PixelBuffer streamed;
};
StreamedStrips renderInStrips(RenderContext& ctx, const Image& image, const IRect& region, int stripRows) {
    StreamedStrips out{{}, PixelBuffer(region.width(), region.height())};
    const bool done = ctx.renderStrips(image, region, stripRows, [&](int firstRow, const PixelBuffer& strip) {
        out.strips.push_back({region.x0, region.y1 - firstRow - strip.height, region.x1, region.y1 - firstRow});
        std::memcpy(out.streamed.row(firstRow), strip.pixels.data(), strip.pixels.size() * sizeof(float));
        return true;
    }).hasValue();
    EXPECT_TRUE(done);
    return out;
}

// A render in strips makes each strip's rows of a banded source before the strip's
// tiles read them, on the rows that strip reads, and its pixels are the whole render's.
TEST(RenderContext, StripsMakeTheirRowsOfBandedSourcesBeforeTheirTiles) {
    struct Case {
        IRect region;
        int stripRows;
    };
    const IRect bounds{0, 0, 70, 100};
    for (const Case c : {Case{bounds, 16}, Case{{5, 10, 61, 93}, 20}, Case{{0, 0, 70, 7}, 64}}) {
        SCOPED_TRACE(testing::Message() << c.region.x0 << "," << c.region.y0 << " strips of " << c.stripRows);
        RenderContext ctx(RenderSettings{32, 2});
        auto source = std::make_shared<AheadRowsTestNode>(bounds);
        const Image image = exposure(Image(source), 0.5);
        auto [strips, streamed] = renderInStrips(ctx, image, c.region, c.stripRows);
        // Each strip made ahead once, over exactly its rows.
        std::vector<IRect> made = source->made;
        const auto byRows = [](const IRect& a, const IRect& b) { return a.y0 < b.y0; };
        std::sort(made.begin(), made.end(), byRows);
        std::sort(strips.begin(), strips.end(), byRows);
        EXPECT_EQ(made, strips);
        // Every tile's rows were made ahead before it rendered them.
        ASSERT_FALSE(source->rendered.empty());
        for (const auto& r : source->rendered)
            EXPECT_TRUE(std::any_of(source->made.begin(), source->made.begin() + std::ptrdiff_t(r.madeBefore),
                                    [&](const IRect& m) { return m.contains(r.region); }))
                << r.region.x0 << "," << r.region.y0 << " " << r.region.x1 << "," << r.region.y1;
        EXPECT_TRUE(test::sameBits(streamed, *ctx.renderFloat(image, c.region)));
    }
}

// A render in strips on eight threads holds five strips at most (half as many as threads,
// and one more): a strip the consumer has handed back takes the next rows, never one it
// is still reading (the rows it gets are the whole render's). Strips handed over as they
// are made (from several threads at once) are each handed over once all the same.
TEST(RenderContext, StripsInFlightAreHalfTheThreadsAndOneAndTakeTheNextRowsOnlyOnceConsumed) {
    RenderContext ctx(RenderSettings{32, 8});
    const IRect region{0, 0, 256, 800};
    const Image image = gaussianBlur(test::picture(256, 800).clampedToExtent(), 3).cropped({0, 0, 256, 800});
    for (const bool asMade : {false, true}) {
        SCOPED_TRACE(asMade ? "as made" : "in order");
        std::mutex mutex;
        std::vector<const float*> buffers;
        std::vector<int> firstRows;
        PixelBuffer streamed(region.width(), region.height());
        const RenderContext::StripConsumer consume = [&](int firstRow, const PixelBuffer& strip) {
            std::memcpy(streamed.row(firstRow), strip.pixels.data(), strip.pixels.size() * sizeof(float));
            std::lock_guard lock(mutex);
            if (std::find(buffers.begin(), buffers.end(), strip.pixels.data()) == buffers.end())
                buffers.push_back(strip.pixels.data());
            firstRows.push_back(firstRow);
            return true;
        };
        ASSERT_TRUE(asMade ? ctx.renderStripsAsMade(image, region, 8, consume) : ctx.renderStrips(image, region, 8, consume));
        std::sort(firstRows.begin(), firstRows.end());
        std::vector<int> expected;
        for (int y = 0; y < 800; y += 8) expected.push_back(y);
        EXPECT_EQ(firstRows, expected);
        EXPECT_LE(buffers.size(), 5u);
        EXPECT_TRUE(test::sameBits(streamed, *ctx.renderFloat(image, region)));
    }
}

// A stage plan asks its banded sources for what its tile reads of them, within their
// bounds, through the stages between; leaves and regions beyond the source ask nothing.
TEST(RenderContext, StagePlansMakeAheadWhatTheirTileReadsOfEachSource) {
    struct Case {
        IRect tile, expected;
    };
    const IRect bounds{0, 0, 40, 30};
    for (const Case c :
         {Case{{10, 10, 20, 20}, {8, 7, 22, 23}}, Case{{0, 25, 40, 30}, {0, 22, 40, 30}}, Case{{50, 50, 60, 60}, {}}}) {
        SCOPED_TRACE(testing::Message() << c.tile.x0 << "," << c.tile.y0);
        auto source = std::make_shared<AheadRowsTestNode>(bounds);
        const Image image = exposure(Image(std::make_shared<MarginTestNode>(Image(source))), 0.5);
        detail::StagePlan(image.node().get(), {}).makeSourcesAhead(c.tile);
        EXPECT_EQ(source->made, c.expected.isEmpty() ? std::vector<IRect>{} : std::vector<IRect>{c.expected});
        // The same source computed already (a leaf of the stage) is not asked.
        const std::unordered_map<const Node*, TileView> leaves{{source.get(), TileView{}}};
        source->made.clear();
        detail::StagePlan(image.node().get(), leaves).makeSourcesAhead(c.tile);
        EXPECT_TRUE(source->made.empty());
    }
}

// A source made in bands of whole rows that makes strips of at least `fewestRows` rows
// straight into the strip's memory, as a RAW picture decoded on demand does; it notes the
// regions it made into, made ahead and rendered.
class IntoRowsTestNode final : public Node {
public:
    IntoRowsTestNode(const IRect& bounds, int fewestRows, float blue)
        : Node("intoRowsTest", NodeRole::General, {}, bounds.toRect(), Hasher("intoRowsTest").add(blue).finish()),
          fewestRows_(fewestRows), blue_(blue) {}
    Tiling preferredTiling() const override { return Tiling::rows; }
    bool makeInto(const IRect& region, const TileSpan& out) const override {
        if (region.height() < fewestRows_) return false;
        fill(region, out);
        std::lock_guard lock(mutex_);
        into.push_back(region);
        return true;
    }
    void makeAhead(const IRect& region) const override {
        std::lock_guard lock(mutex_);
        ahead.push_back(region);
    }
    void render(const IRect& region, std::span<const TileView>, const TileSpan& out) const override {
        fill(region, out);
        std::lock_guard lock(mutex_);
        rendered.push_back(region);
    }
    mutable std::vector<IRect> into, ahead, rendered;

private:
    void fill(const IRect& region, const TileSpan& out) const {
        for (int y = region.y0; y < region.y1; ++y)
            for (int x = region.x0; x < region.x1; ++x) {
                float* p = out.at(x, y);
                p[0] = float(x) / 64, p[1] = float(y) / 128, p[2] = blue_, p[3] = 1.0f;
            }
    }
    int fewestRows_;
    float blue_;
    mutable std::mutex mutex_;
};

void addIntoRowsTestPixels(const void*, float* d, const float* const* src, int n, int, int) {
    for (int i = 0; i < 4 * n; ++i) d[i] = src[0][i] + src[1][i];
}

// A render in strips whose rows start from a banded source that nothing else reads has
// that source make each strip in the strip itself, where it takes the strip: the strip's
// tiles then finish those pixels in place without rendering the source, the stage's other
// banded sources are made ahead as before, and the pixels are the whole render's. A strip
// the source refuses, a source read through a neighbourhood filter, or one the strip
// reaches beyond (through a stage of a wider extent), is made ahead and rendered by the
// tiles.
TEST(RenderContext, StripsStartingFromABandedSourceAreMadeInTheStripItself) {
    const IRect bounds{0, 0, 70, 100};
    enum class Reads { point, twoSources, neighbourhood, widened };
    struct Case {
        const char* name;
        Reads reads;
        IRect region;
        int stripRows, fewestRows;
        bool madeInto;
    };
    for (const Case c : {Case{"point stage", Reads::point, bounds, 16, 1, true},
                         Case{"short strips refused", Reads::point, bounds, 16, 20, false},
                         Case{"two sources", Reads::twoSources, bounds, 32, 1, true},
                         Case{"neighbourhood filter", Reads::neighbourhood, bounds, 16, 1, false},
                         Case{"beyond the source", Reads::widened, {0, 0, 75, 100}, 16, 1, false}}) {
        SCOPED_TRACE(c.name);
        RenderContext ctx(RenderSettings{32, 2});
        auto source = std::make_shared<IntoRowsTestNode>(bounds, c.fewestRows, 0.25f);
        auto other = std::make_shared<IntoRowsTestNode>(bounds, 1, 0.5f);
        Image image = c.reads == Reads::neighbourhood ? Image(std::make_shared<MarginTestNode>(Image(source)))
                                                      : Image(source);
        if (c.reads == Reads::twoSources)
            image = Image(plainPointNode("addIntoRowsTest", {image.node(), Image(other).node()}, bounds.toRect(),
                                         addIntoRowsTestPixels));
        // A stage over a wider extent than the source's, which is transparent beyond its own.
        if (c.reads == Reads::widened)
            image = Image(plainPointNode("widenIntoRowsTest", {image.node()}, c.region.toRect(), nullptr));
        image = exposure(image, 0.5);
        auto [strips, streamed] = renderInStrips(ctx, image, c.region, c.stripRows);
        const auto byRows = [](const IRect& a, const IRect& b) { return a.y0 < b.y0; };
        std::sort(strips.begin(), strips.end(), byRows);
        std::sort(source->into.begin(), source->into.end(), byRows);
        if (c.madeInto) {
            EXPECT_EQ(source->into, strips);
            EXPECT_TRUE(source->ahead.empty());
            EXPECT_TRUE(source->rendered.empty());
        } else {
            EXPECT_TRUE(source->into.empty());
            EXPECT_FALSE(source->ahead.empty());
            EXPECT_FALSE(source->rendered.empty());
        }
        if (c.reads == Reads::twoSources) {
            std::sort(other->ahead.begin(), other->ahead.end(), byRows);
            EXPECT_EQ(other->ahead, strips);
            EXPECT_TRUE(other->into.empty());
        }
        EXPECT_TRUE(test::sameBits(streamed, *ctx.renderFloat(image, c.region)));
    }
}

} // namespace
} // namespace vesk::image
