// General nodes that render over one of their inputs: the evaluator hands them the
// input's memory only where nothing else can see it change, and the pixels are those of
// the same graph computed with separate output memory. Nodes that read an input
// sparsely get a branch only they read computed where they ask for it. An input read
// some way off is computed there on its own.

#include <atomic>
#include <functional>
#include <mutex>
#include <vector>

#include "ImageTestSupport.h"
#include "Platform/Image/ColorFilters.h"
#include "Platform/Image/Compositing.h"
#include "Platform/Image/Convolution.h"

namespace vesk::image {
namespace {

struct Counts {
    std::atomic<long> over{0};   // renders whose output was the input's memory
    std::atomic<long> copied{0}; // renders into memory of their own
};

// o = 0.5 in0(x, y) + 0.25 in0(x - margin, y) [+ 0.125 in1(x, y)] + 0.0625. It reads the
// pixel `margin` to its left after that pixel's place was written, so it gives wrong
// pixels if it ever renders over an input it asks a margin of.
class OverNode final : public Node {
public:
    struct Options {
        bool declareInPlace = true;
        int margin = 0;
        std::optional<Rect> extent; // default: the first input's
    };
    OverNode(std::vector<NodePtr> inputs, Options options, Counts& counts)
        : Node("overTest", NodeRole::General, inputs, options.extent.value_or(inputs.front()->extent()),
               nodeHasher("overTest", inputs).add(options.declareInPlace).add(options.margin).finish()),
          options_(options), counts_(counts) {}

    IRect inputRegion(std::size_t i, const IRect& out) const override {
        return i == 0 ? IRect{out.x0 - options_.margin, out.y0, out.x1, out.y1} : out;
    }
    int inPlaceInput() const override { return options_.declareInPlace ? 0 : -1; }
    void render(const IRect& region, std::span<const TileView> in, const TileSpan& out) const override {
        const bool over = out.at(region.x0, region.y0) == in[0].at(region.x0, region.y0);
        ++(over ? counts_.over : counts_.copied);
        for (int y = region.y0; y < region.y1; ++y)
            for (int x = region.x0; x < region.x1; ++x) {
                const float* s = in[0].at(x, y);
                const float* t = in[0].at(x - options_.margin, y);
                float v[4];
                for (int c = 0; c < 4; ++c) {
                    v[c] = s[c] * 0.5f + t[c] * 0.25f + 0.0625f;
                    if (in.size() > 1) v[c] += in[1].at(x, y)[c] * 0.125f;
                }
                std::memcpy(out.at(x, y), v, sizeof v);
            }
    }

private:
    Options options_;
    Counts& counts_;
};

// Builds a graph with OverNode stages that do or do not offer to render in place.
using Build = std::function<Image(const Image& source, bool inPlace, Counts& counts)>;

Image over(std::vector<Image> inputs, bool inPlace, Counts& counts, int margin = 0,
           std::optional<Rect> extent = std::nullopt) {
    std::vector<NodePtr> nodes;
    for (const Image& i : inputs) nodes.push_back(i.node());
    return Image(std::make_shared<OverNode>(std::move(nodes), OverNode::Options{inPlace, margin, extent}, counts));
}

enum class Expect { always, never, sometimes };

struct Case {
    const char* name;
    Build build;
    Expect expect;
    IRect region{0, 0, 160, 96};
};

std::vector<Case> cases() {
    return {
        {"over a point stage, as the root",
         [](const Image& src, bool p, Counts& c) { return over({exposure(src, 0.4)}, p, c); }, Expect::always},
        {"a chain of two inside the stage",
         [](const Image& src, bool p, Counts& c) {
             return exposure(over({over({exposure(src, 0.4)}, p, c)}, p, c), -0.2);
         },
         Expect::always},
        {"over the source itself", [](const Image& src, bool p, Counts& c) { return over({src}, p, c); },
         Expect::always},
        {"input read before by another branch of the node",
         [](const Image& src, bool p, Counts& c) {
             const Image shared = exposure(src, 0.4);
             return over({shared, exposure(shared, -0.3)}, p, c);
         },
         Expect::always},
        {"input read by another consumer too",
         [](const Image& src, bool p, Counts& c) {
             const Image shared = exposure(src, 0.4);
             return blend(BlendMode::multiply, over({shared}, p, c), shared);
         },
         Expect::never},
        {"input asked for a margin",
         [](const Image& src, bool p, Counts& c) { return over({exposure(src, 0.4)}, p, c, 3); }, Expect::never},
        {"the same input twice, both read",
         [](const Image& src, bool p, Counts& c) {
             const Image shared = exposure(src, 0.4);
             return over({shared, shared}, p, c);
         },
         Expect::never},
        {"input computed as a stage of its own",
         [](const Image& src, bool p, Counts& c) {
             // Read by two stages, the blurred image is computed whole first.
             const Image blurred = gaussianBlur(src, 30);
             return blend(BlendMode::multiply, over({blurred}, p, c), gaussianBlur(blurred, 25));
         },
         Expect::never},
        {"a region reaching past the extent",
         [](const Image& src, bool p, Counts& c) { return over({exposure(src, 0.4)}, p, c); }, Expect::sometimes,
         IRect{-16, -8, 144, 88}},
        {"a node smaller than its consumer",
         [](const Image& src, bool p, Counts& c) {
             const Image small = over({exposure(src, 0.4)}, p, c, 0, Rect(16, 8, 96, 64));
             return small.composited(src);
         },
         Expect::sometimes},
    };
}

TEST(Evaluator, NodesRenderOverAnInputOnlyWhereNothingElseReadsIt) {
    const Image source = test::picture(160, 96, true);
    struct Setting {
        int tile, threads;
    };
    for (const Case& c : cases()) {
        for (const Setting s : {Setting{256, 1}, Setting{32, 3}, Setting{17, 2}}) {
            RenderContext ctx(RenderSettings{s.tile, s.threads});
            Counts inPlace, copying;
            const PixelBuffer a = test::render(ctx, c.build(source, true, inPlace), c.region);
            const PixelBuffer b = test::render(ctx, c.build(source, false, copying), c.region);
            EXPECT_TRUE(test::sameBits(a, b)) << c.name << ", tiles of " << s.tile;
            EXPECT_EQ(copying.over.load(), 0) << c.name;
            switch (c.expect) {
            case Expect::always:
                EXPECT_EQ(inPlace.copied.load(), 0) << c.name << ", tiles of " << s.tile;
                break;
            case Expect::never:
                EXPECT_EQ(inPlace.over.load(), 0) << c.name << ", tiles of " << s.tile;
                break;
            case Expect::sometimes:
                if (s.tile < 100) { // one big tile may fall entirely on either side
                    EXPECT_GT(inPlace.over.load(), 0) << c.name << ", tiles of " << s.tile;
                    EXPECT_GT(inPlace.copied.load(), 0) << c.name << ", tiles of " << s.tile;
                }
                break;
            }
            EXPECT_GT(inPlace.over.load() + inPlace.copied.load(), 0) << c.name;
        }
    }
}

// A kept intermediate is read by later renders: a node over it never gets its memory.
TEST(Evaluator, KeptIntermediatesAreNeverRenderedOver) {
    RenderContext ctx(RenderSettings{64, 2});
    Counts counts;
    const Image kept = exposure(test::picture(160, 96), 0.4).cached();
    const Image img = over({kept}, true, counts);
    const IRect all{0, 0, 160, 96};
    const PixelBuffer first = test::render(ctx, img, all);
    const PixelBuffer second = test::render(ctx, img, all);
    EXPECT_TRUE(test::sameBits(first, second));
    EXPECT_EQ(counts.over.load(), 0);
    EXPECT_GT(counts.copied.load(), 0);
}

// Doubles its input and counts the pixels it is run over.
void countedRow(const void* p, float* d, const float* const* src, int n, int, int) {
    (*static_cast<std::atomic<long>* const*>(p))->fetch_add(n);
    for (int i = 0; i < 4 * n; ++i) d[i] = src[0][i] * 2;
}

Image counted(const Image& in, std::atomic<long>& count) {
    const NodePtr input[] = {in.node()};
    return Image(std::make_shared<PointNode<std::atomic<long>*>>(
        "countedTest", std::vector<NodePtr>{in.node()}, in.extent(), nodeHasher("countedTest", input).finish(),
        &count, std::initializer_list<PointFn>{countedRow}));
}

// o = in0 + in1 where in0's red is above 0.5, in0 elsewhere: in1 is read only there,
// sparsely when declared so.
class SelectNode final : public Node {
public:
    SelectNode(const Image& base, const Image& branch, bool sparse)
        : Node("selectTest", NodeRole::General, {base.node(), branch.node()}, base.extent(),
               nodeHasher("selectTest", std::vector<NodePtr>{base.node(), branch.node()}).add(sparse).finish()),
          sparse_(sparse) {}
    int sparseInput() const override { return sparse_ ? 1 : -1; }
    void render(const IRect& region, std::span<const TileView> in, const TileSpan& out) const override {
        renderSparse(region, in, out, [&](std::span<const RowSpan>) { return in[1]; });
    }
    void renderSparse(const IRect& region, std::span<const TileView> in, const TileSpan& out,
                      const SparseFill& fill) const override {
        std::vector<RowSpan> spans;
        for (int y = region.y0; y < region.y1; ++y)
            for (int x = region.x0; x < region.x1; ++x)
                if (selected(in[0].at(x, y))) {
                    if (spans.empty() || spans.back().y != y || spans.back().x1 != x) spans.push_back({y, x, x});
                    ++spans.back().x1;
                }
        const TileView branch = fill(spans);
        for (int y = region.y0; y < region.y1; ++y)
            for (int x = region.x0; x < region.x1; ++x)
                for (int c = 0; c < 4; ++c)
                    out.at(x, y)[c] = in[0].at(x, y)[c] + (selected(in[0].at(x, y)) ? branch.at(x, y)[c] : 0.0f);
    }

private:
    static bool selected(const float* p) { return p[0] > 0.5f; }
    bool sparse_;
};

// A branch only the node reads is computed over the spans it asks for; one that others
// read too is computed whole. The pixels are the same either way.
TEST(Evaluator, SparseInputsAreComputedWhereAsked) {
    const Image source = test::picture(160, 96);
    const IRect all{0, 0, 160, 96};
    long selected = 0;
    const PixelBuffer src = test::render(RenderContext::shared(), source, all);
    for (std::size_t i = 0; i < src.pixels.size(); i += 4) selected += src.pixels[i] > 0.5f;
    ASSERT_GT(selected, 0);
    ASSERT_LT(selected, all.area());
    struct Case {
        const char* name;
        bool sharedBranch;
    };
    for (const Case c : {Case{"branch read by the node alone", false}, Case{"branch read by another node", true}}) {
        for (const int tile : {256, 32, 17}) {
            RenderContext ctx(RenderSettings{tile, 2});
            auto build = [&](bool sparse, std::atomic<long>& count) {
                const Image branch = counted(exposure(source, 0.3), count);
                const Image node(std::make_shared<SelectNode>(source, branch, sparse));
                return c.sharedBranch ? blend(BlendMode::multiply, node, branch) : node;
            };
            std::atomic<long> sparseCount{0}, denseCount{0};
            const PixelBuffer a = test::render(ctx, build(true, sparseCount), all);
            const PixelBuffer b = test::render(ctx, build(false, denseCount), all);
            EXPECT_TRUE(test::sameBits(a, b)) << c.name << ", tiles of " << tile;
            EXPECT_EQ(denseCount.load(), all.area()) << c.name << ", tiles of " << tile;
            EXPECT_EQ(sparseCount.load(), c.sharedBranch ? all.area() : selected) << c.name << ", tiles of " << tile;
        }
    }
}

// o = in0(x, y) + in1(x + offset, y): input 1 is read `offset` columns to the right,
// apart when declared so.
class FarNode final : public Node {
public:
    FarNode(const Image& near, const Image& far, int offset, bool apart)
        : Node("farTest", NodeRole::General, {near.node(), far.node()}, near.extent(),
               nodeHasher("farTest", std::vector<NodePtr>{near.node(), far.node()}).add(offset).add(apart).finish()),
          offset_(offset), apart_(apart) {}
    IRect inputRegion(std::size_t i, const IRect& out) const override {
        return i == 0 ? out : IRect{out.x0 + offset_, out.y0, out.x1 + offset_, out.y1};
    }
    int detachedInput() const override { return apart_ ? 1 : -1; }
    void render(const IRect& region, std::span<const TileView> in, const TileSpan& out) const override {
        for (int y = region.y0; y < region.y1; ++y)
            for (int x = region.x0; x < region.x1; ++x)
                for (int c = 0; c < 4; ++c) out.at(x, y)[c] = in[0].at(x, y)[c] + in[1].at(x + offset_, y)[c];
    }

private:
    int offset_;
    bool apart_;
};

// Read apart, the shared producer is computed over each tile and its far strip, not over
// the box around both; the pixels are the same.
TEST(Evaluator, DetachedInputsAreComputedApart) {
    const Image source = test::picture(160, 96);
    const IRect all{0, 0, 160, 96};
    for (const int tile : {32, 17}) {
        RenderContext ctx(RenderSettings{tile, 2});
        auto build = [&](bool apart, std::atomic<long>& count) {
            const Image shared = counted(exposure(source, 0.3), count);
            return Image(std::make_shared<FarNode>(shared, exposure(shared, -0.2), 48, apart));
        };
        std::atomic<long> apartCount{0}, boxCount{0};
        const PixelBuffer a = test::render(ctx, build(true, apartCount), all);
        const PixelBuffer b = test::render(ctx, build(false, boxCount), all);
        EXPECT_TRUE(test::sameBits(a, b)) << "tiles of " << tile;
        EXPECT_LE(apartCount.load(), 2 * all.area()) << "tiles of " << tile;
        EXPECT_GT(boxCount.load(), 2 * all.area()) << "tiles of " << tile;
    }
}

// A whole intermediate read for the last time is written over by the stage that reads
// it: a blur's second pass over its first, a point stage over the image it sharpens, a
// small blur of it row of tiles by row of tiles behind the rows that still read it.
// Rendered in bands, no stage covers what it reads exactly and each gets memory of its
// own: the pixels are the same.
TEST(Evaluator, StagesWrittenOverTheirLastReadInputsKeepThePixels) {
    const Image source = test::picture(160, 96, true);
    const Rect e = source.extent();
    const IRect all{0, 0, 160, 96};
    struct Chain {
        const char* name;
        std::function<Image(double wide)> build;
    };
    const Chain chains[] = {
        {"sharpened twice",
         [&](double wide) {
             const Image y = exposure(unsharpMask(exposure(source, 0.3), wide, 0.5), -0.1);
             return exposure(unsharpMask(y, 0.6 * wide, 0.4), 0.1);
         }},
        {"a small blur of a wide one",
         [&](double wide) {
             const Image b = gaussianBlur(exposure(source, 0.3).clampedToExtent(), wide).cropped(e);
             const Image s = gaussianBlur(b.clampedToExtent(), 0.5).cropped(e);
             return unsharpMask(s, 0.6 * wide, 0.4);
         }},
    };
    for (const Chain& chain : chains)
        for (const double wide : {4.0, 20.0}) {
            const Image img = chain.build(wide);
            for (const int tile : {256, 32, 17}) {
                RenderContext ctx(RenderSettings{tile, 3});
                const PixelBuffer whole = test::render(ctx, img, all);
                RenderContext bands(RenderSettings{tile, 2});
                for (int y0 = 0; y0 < all.y1; y0 += 24) {
                    const IRect band{0, y0, all.x1, y0 + 24};
                    const PixelBuffer part = test::render(bands, img, band);
                    for (int y = band.y0; y < band.y1; ++y)
                        ASSERT_EQ(std::memcmp(test::planePixel(part, band, 0, y), test::planePixel(whole, all, 0, y),
                                              sizeof(float) * 4 * std::size_t(all.x1)),
                                  0)
                            << chain.name << ", radius " << wide << ", tiles of " << tile << ", row " << y;
                }
            }
        }
}

// Colour 0.5 in0 + 0.0625 and alpha kept, a general node that records where it was
// asked to write.
class WhereWrittenNode final : public Node {
public:
    WhereWrittenNode(NodePtr input, std::vector<const float*>& rows, std::mutex& mutex)
        : Node("whereWrittenTest", NodeRole::General, {input}, input->extent(),
               nodeHasher("whereWrittenTest", std::span<const NodePtr>(&input, 1)).finish()),
          rows_(rows), mutex_(mutex) {}
    void render(const IRect& region, std::span<const TileView> in, const TileSpan& out) const override {
        std::lock_guard lock(mutex_);
        for (int y = region.y0; y < region.y1; ++y) {
            rows_.push_back(out.at(region.x0, y));
            for (int x = region.x0; x < region.x1; ++x)
                for (int c = 0; c < 4; ++c) {
                    const float v = in[0].at(x, y)[c];
                    out.at(x, y)[c] = c == 3 ? v : v * 0.5f + 0.0625f;
                }
        }
    }

private:
    std::vector<const float*>& rows_;
    std::mutex& mutex_;
};

// A root of point stages over a general node that nothing else reads: the general node
// writes its rows straight into the render's output and the point stages run over them
// there, with the pixels of the same stages over a separate copy.
TEST(Evaluator, AGeneralNodeUnderRootPointStagesWritesIntoTheOutput) {
    // Opaque, so that the general node's pixels taken back as a buffer keep their bits.
    const Image source = test::picture(160, 96);
    enum class Into { always, never, sometimes };
    struct IntoCase {
        const char* name;
        std::function<Image(const Image& general)> build;
        Into expect;
        IRect region{0, 0, 160, 96};
    };
    const std::vector<IntoCase> table{
        {"point stages over it", [](const Image& g) { return exposure(g, 0.4); }, Into::always},
        {"a chain of point stages over it", [](const Image& g) { return exposure(exposure(g, 0.4), -0.3); },
         Into::always},
        {"read by the root twice",
         [](const Image& g) { return blend(BlendMode::multiply, exposure(g, 0.4), g); }, Into::never},
        {"a region reaching past the extent", [](const Image& g) { return exposure(g, 0.4); }, Into::sometimes,
         IRect{-16, -8, 144, 88}},
    };
    for (const IntoCase& c : table) {
        for (const int tile : {256, 32, 17}) {
            RenderContext ctx(RenderSettings{tile, 2});
            std::vector<const float*> rows;
            std::mutex mutex;
            const Image general(std::make_shared<WhereWrittenNode>(source.node(), rows, mutex));
            auto out = ctx.renderFloat(c.build(general), c.region, AlphaMode::Premultiplied);
            ASSERT_TRUE(out) << c.name;
            // The same stages over the general node's pixels rendered apart.
            std::vector<const float*> apartRows;
            const Image apart = Image::fromBuffer(std::make_shared<const PixelBuffer>(test::render(
                ctx, Image(std::make_shared<WhereWrittenNode>(source.node(), apartRows, mutex)), IRect{0, 0, 160, 96})));
            EXPECT_TRUE(test::sameBits(*out, test::render(ctx, c.build(apart), c.region))) << c.name << ", " << tile;
            const float* begin = out->pixels.data();
            const float* end = begin + out->pixels.size();
            long into = 0;
            for (const float* r : rows) into += r >= begin && r < end;
            const long elsewhere = long(rows.size()) - into;
            switch (c.expect) {
            case Into::always:
                EXPECT_EQ(elsewhere, 0) << c.name << ", tiles of " << tile;
                break;
            case Into::never:
                EXPECT_EQ(into, 0) << c.name << ", tiles of " << tile;
                break;
            case Into::sometimes:
                if (tile < 100) {
                    EXPECT_GT(into, 0) << c.name << ", tiles of " << tile;
                    EXPECT_GT(elsewhere, 0) << c.name << ", tiles of " << tile;
                }
                break;
            }
            EXPECT_FALSE(rows.empty()) << c.name;
        }
    }
}

} // namespace
} // namespace vesk::image
