// The tiled runner: geometry and edge cases with stand-in tile operations, then the
// real ONNX runtime on tiny generated models.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <mutex>
#include <vector>

#include "Engine/Models/TiledModelRunner.h"
#include "Engine/Models/TestModels.h"
#include "Platform/Image/Color.h"
#include "Platform/Image/RenderContext.h"
#include "Platform/ML/OnnxModel.h"

namespace vesk::models {
namespace {

// The larger difference, where a NaN (a pixel the model spoiled) wins and stays: std::max
// would keep the old value and let the NaN pass any bound.
float worseOf(float worst, float difference) {
    // Once a NaN is held it is returned for every later value, so the final bound check fails.
    if (std::isnan(worst)) return worst;
    return std::isnan(difference) || difference > worst ? difference : worst;
}

using image::Image;
using image::IRect;
using image::PixelBuffer;

// A picture whose every pixel differs, values inside 0…1 (linear), alpha 1.
Image picture(int w, int h, double x = 0, double y = 0) {
    auto buffer = std::make_shared<PixelBuffer>(w, h);
    for (int r = 0; r < h; ++r)
        for (int c = 0; c < w; ++c) {
            float* p = buffer->at(c, r);
            // The values stay in 0.05…0.95. For example, pixel (1, 0) has red 0.05 + 0.9·7/96 ≈
            // 0.116, and pixel (0, 0) has 0.05 in every channel.
            p[0] = float(0.05 + 0.9 * ((c * 7 + r * 3) % 97) / 96.0);
            p[1] = float(0.05 + 0.9 * ((c * 13 + r * 29) % 89) / 88.0);
            p[2] = float(0.05 + 0.9 * ((r * 5 + c) % 61) / 60.0);
            p[3] = 1;
        }
    Image img = Image::fromBuffer(buffer);
    // Translated only for a non-zero offset, so the default case keeps its origin at 0, 0.
    return (x == 0 && y == 0) ? img : img.translated(x, y);
}

PixelBuffer render(const Image& img, image::RenderContext& context = image::RenderContext::shared()) {
    // Renders the whole extent as floats. A failed render fails the test and yields an empty
    // buffer.
    auto out = context.renderFloat(img, image::RenderContext::wholeRegion(img));
    EXPECT_TRUE(out.hasValue());
    return out ? std::move(*out) : PixelBuffer{};
}

// Stand-in models on planar tensors.
TileOperation sameTile(int edge) {
    // Passes input through unchanged, but succeeds only if the input is 3·edge·edge floats. A tile
    // of the wrong size therefore fails.
    return [edge](std::span<const float> in, std::vector<float>& out) {
        out.assign(in.begin(), in.end());
        return int(in.size()) == 3 * edge * edge;
    };
}
TileOperation nearestTile(int edge, int scale) {
    return [edge, scale](std::span<const float> in, std::vector<float>& out) {
        // Each output pixel copies input pixel (x/scale, r/scale) in each of the three planes.
        // With edge 256 and scale 4 the output is 1024², and output (5, 9) comes from input (1,
        // 2).
        const int T = edge * scale;
        out.resize(std::size_t(3) * T * T);
        for (int c = 0; c < 3; ++c)
            for (int r = 0; r < T; ++r)
                for (int x = 0; x < T; ++x)
                    out[std::size_t(c) * T * T + std::size_t(r) * T + x] =
                        in[std::size_t(c) * edge * edge + std::size_t(r / scale) * edge + x / scale];
        return true;
    };
}

TEST(TiledModelRunner, ExtentsAndTileCounts) {
    struct Case {
        double x, y, w, h;
        bool upscale;
        image::Rect expected;
        long tiles;
    };
    // The counts fit a 224-pixel core per tile, 256 minus 16 on each side. 224 wide is 1 tile and
    // 225 is 2; 300×200 is 2×1. An upscaled result starts at 0, 0, while the deblur result keeps
    // the picture's origin.
    const std::vector<Case> cases = {
        {0, 0, 1, 1, true, {0, 0, 4, 4}, 1},
        {7, 9, 1, 1, false, {7, 9, 1, 1}, 1},
        {0, 0, 224, 3, true, {0, 0, 896, 12}, 1},
        {0, 0, 225, 3, true, {0, 0, 900, 12}, 2},
        {0, 0, 225, 3, false, {0, 0, 225, 3}, 2},
        {100, 50, 300, 200, true, {0, 0, 1200, 800}, 2},
        {100, 50, 300, 200, false, {100, 50, 300, 200}, 2},
    };
    for (const auto& c : cases) {
        auto state = std::make_shared<TiledRunState>();
        const Image img = picture(int(c.w), int(c.h), c.x, c.y);
        TiledRunOptions options;
        options.state = state;
        const auto result = c.upscale ? OnnxUpscaler::tiledUpscale4x(img, nearestTile(256, 4), options)
                                      : OnnxDeblur::tiledTransform(img, 256, 16, sameTile(256), options);
        ASSERT_TRUE(result) << c.w;
        EXPECT_EQ(result->extent(), c.expected) << c.w << "x" << c.h;
        // Tiles run when rendered, so tilesRun is read only after the render.
        render(*result);
        EXPECT_EQ(state->tilesRun.load(), c.tiles) << c.w << "x" << c.h;
        EXPECT_FALSE(state->failed.load());
    }
}

TEST(TiledModelRunner, FractionalSizesRoundHalfAwayFromZero) {
    const Image base = picture(120, 10);
    // The width is rounded before scaling: 100.5 becomes 101 and then 404, while 100.4 becomes 100
    // and then 400.
    for (auto [width, pixels] : std::vector<std::pair<double, double>>{{100.5, 101}, {100.4, 100}}) {
        const Image cut = base.cropped({0, 0, width, 10});
        const auto result = OnnxUpscaler::tiledUpscale4x(cut, nearestTile(256, 4));
        ASSERT_TRUE(result);
        EXPECT_EQ(result->extent().width, 4 * pixels) << width;
    }
}

TEST(TiledModelRunner, RefusedGeometriesAndExtentsGiveNothing) {
    // Each is refused: edge 32 minus two 16-pixel margins leaves no core, an empty image has no
    // extent, a constant image is unbounded, and width 0.4 rounds to 0.
    EXPECT_FALSE(OnnxDeblur::tiledTransform(picture(8, 8), 32, 16, sameTile(32)));
    EXPECT_FALSE(OnnxUpscaler::tiledUpscale4x(Image(), nearestTile(256, 4)));
    EXPECT_FALSE(OnnxUpscaler::tiledUpscale4x(Image::constant({1, 1, 1, 1}), nearestTile(256, 4)));
    EXPECT_FALSE(OnnxDeblur::tiledTransform(picture(8, 8).cropped({0, 0, 0.4, 8}), 256, 16, sameTile(256)));
}

TEST(TiledModelRunner, TheTensorsTopRowIsTheTilesTopRow) {
    // Two rows: the bottom one black, the top one white. Tile (0, 0) reaches 239 rows
    // above the picture, where the top row repeats; 16 below, where the bottom one does.
    auto buffer = std::make_shared<PixelBuffer>(1, 2);
    // Row 0 is white in every channel. Row 1 is black with alpha 1.
    for (int i = 0; i < 4; ++i) buffer->at(0, 0)[i] = 1, buffer->at(0, 1)[i] = i == 3 ? 1 : 0;
    float first = -1, last = -1;
    TileOperation op = [&](std::span<const float> in, std::vector<float>& out) {
        first = in[0];
        // Index 255·256 is column 0 of row 255 in the first plane, the tile's bottom row. It must
        // see black, and index 0 the white top row.
        last = in[255 * 256];
        out.assign(in.begin(), in.end());
        return true;
    };
    const auto result = OnnxDeblur::tiledTransform(Image::fromBuffer(buffer), 256, 16, op);
    ASSERT_TRUE(result);
    EXPECT_EQ(first, 1.0f);
    EXPECT_EQ(last, 0.0f);
    const PixelBuffer out = render(*result);
    EXPECT_NEAR(out.at(0, 0)[0], 1.0f, 1e-6);
    EXPECT_NEAR(out.at(0, 1)[0], 0.0f, 1e-6);
}

TEST(TiledModelRunner, OutputsAreClampedDecodedAndOpaque) {
    struct Case {
        float model;
        float linear;
    };
    // Model outputs are taken as sRGB and decoded. 1.3 clamps to 1, −0.2 to 0, 0.5 decodes to its
    // linear value, NaN becomes 0, and alpha is always 1.
    for (const Case c : {Case{1.3f, 1.0f}, Case{-0.2f, 0.0f}, Case{0.5f, float(image::srgbDecode(0.5))},
                         Case{std::nanf(""), 0.0f}}) {
        TileOperation op = [&](std::span<const float> in, std::vector<float>& out) {
            out.assign(in.size(), c.model);
            return true;
        };
        const auto result = OnnxDeblur::tiledTransform(picture(5, 4), 256, 16, op);
        ASSERT_TRUE(result);
        const PixelBuffer out = render(*result);
        for (int i = 0; i < 3; ++i) EXPECT_NEAR(out.at(2, 1)[i], c.linear, 1e-6) << c.model;
        EXPECT_EQ(out.at(2, 1)[3], 1.0f);
    }
}

TEST(TiledModelRunner, AFailingFirstTileGivesNothingAndALaterOneMarksTheRun) {
    int calls = 0;
    // ++calls < 0 is false on every call, so the first tile fails and no image is returned.
    TileOperation failFirst = [&](std::span<const float>, std::vector<float>&) { return ++calls < 0; };
    EXPECT_FALSE(OnnxUpscaler::tiledUpscale4x(picture(300, 10), failFirst));

    calls = 0;
    TileOperation failSecond = [&](std::span<const float> in, std::vector<float>& out) {
        out.assign(in.begin(), in.end());
        // The first call succeeds and the second fails. The image exists, and the failure shows
        // only once rendering reaches the second tile.
        return ++calls < 2;
    };
    auto state = std::make_shared<TiledRunState>();
    TiledRunOptions options;
    options.state = state;
    const auto result = OnnxDeblur::tiledTransform(picture(300, 10), 256, 16, failSecond, options);
    ASSERT_TRUE(result);
    EXPECT_FALSE(state->failed.load());
    render(*result);
    EXPECT_TRUE(state->failed.load());
}

TEST(TiledModelRunner, AGuardThatCannotLockFailsTheTile) {
    TiledRunOptions options;
    // A guard that reports it could not run the work counts as a failed tile. Here that is the
    // first tile, so no image is returned.
    options.guard = [](const std::function<void()>&) { return false; };
    EXPECT_FALSE(OnnxDeblur::tiledTransform(picture(9, 9), 256, 16, sameTile(256), options));
}

// The stage gives the same pixels whatever the render's tiles, threads and region, and
// with a cache too small to keep a single core (every tile then runs again).
TEST(TiledModelRunner, TileThreadAndRegionInvariance) {
    const Image img = picture(250, 230, 3, 5);
    const auto reference = OnnxUpscaler::tiledUpscale4x(img, nearestTile(256, 4));
    ASSERT_TRUE(reference);
    const PixelBuffer whole = render(*reference);
    TiledRunOptions tiny;
    // A one-byte cache cannot keep any tile's result.
    tiny.cacheBytes = 1;
    const auto starved = OnnxUpscaler::tiledUpscale4x(img, nearestTile(256, 4), tiny);
    ASSERT_TRUE(starved);
    struct Setting {
        int tile, threads;
    };
    for (const Setting s : {Setting{16, 1}, Setting{64, 3}, Setting{512, 0}}) {
        image::RenderContext context(image::RenderSettings{s.tile, s.threads});
        for (const Image* stage : {&*reference, &*starved}) {
            if (stage == &*starved && s.tile < 512) continue; // it runs a tile per render tile
            const PixelBuffer out = render(*stage, context);
            ASSERT_EQ(out.pixels.size(), whole.pixels.size());
            // The byte count is the float count times 4.
            EXPECT_EQ(std::memcmp(out.pixels.data(), whole.pixels.data(), whole.pixels.size() * 4), 0) << s.tile;
        }
        const IRect part = IRect::fromSize(850, 700, 101, 210); // crosses core seams both ways
        auto region = context.renderFloat(*reference, part);
        ASSERT_TRUE(region);
        // Region row r matches buffer row whole.height − part.y1 + r, because rect and buffer rows
        // run in opposite directions. Each row is 4 floats of 4 bytes per pixel.
        for (int r = 0; r < part.height(); ++r)
            ASSERT_EQ(std::memcmp(region->row(r), whole.at(part.x0, whole.height - part.y1 + r), part.width() * 16),
                      0)
                << r;
    }
}

TEST(TiledModelRunner, AStripRenderRunsEveryTileOnce) {
    auto state = std::make_shared<TiledRunState>();
    TiledRunOptions options;
    options.state = state;
    // 500×300 needs 3 columns by 2 rows of tiles. Strips 64 rows high must still run each tile
    // only once.
    const auto result = OnnxUpscaler::tiledUpscale4x(picture(500, 300), nearestTile(256, 4), options);
    ASSERT_TRUE(result);
    const auto rendered = image::RenderContext::shared().renderStrips(
        *result, image::RenderContext::wholeRegion(*result), 64, [](int, const PixelBuffer&) { return true; });
    ASSERT_TRUE(rendered);
    EXPECT_EQ(state->tilesRun.load(), 3 * 2);
}

TEST(TiledModelRunner, ProgressIsToldPerTileAndACancelStopsTheRun) {
    auto state = std::make_shared<TiledRunState>();
    std::mutex mutex;
    std::vector<std::pair<long, long>> told;
    TiledRunOptions options;
    options.state = state;
    options.progress = [&](long done, long total) {
        std::lock_guard lock(mutex);
        told.emplace_back(done, total);
    };
    const auto result = OnnxDeblur::tiledTransform(picture(500, 10), 256, 16, sameTile(256), options);
    ASSERT_TRUE(result);
    render(*result);
    // Progress calls can come from several threads, so they are sorted before comparing. 500 wide
    // gives a total of 3 tiles.
    std::sort(told.begin(), told.end());
    EXPECT_EQ(told, (std::vector<std::pair<long, long>>{{1, 3}, {2, 3}, {3, 3}}));

    // Cancelled after the first tile: no further tile runs, and the run counts as failed.
    auto cancelled = std::make_shared<TiledRunState>();
    TiledRunOptions second;
    second.state = cancelled;
    const auto stopped = OnnxDeblur::tiledTransform(picture(500, 10), 256, 16, sameTile(256), second);
    ASSERT_TRUE(stopped);
    // The stop comes before rendering, yet one tile is counted: the stage ran its first tile when
    // it was built, as the failing-first-tile case shows.
    cancelled->cancel.request_stop();
    render(*stopped);
    EXPECT_EQ(cancelled->tilesRun.load(), 1);
    EXPECT_TRUE(cancelled->failed.load());
}

// The real runtime on generated models.
TileOperation onnxTile(const std::string& name, int outEdge) {
    // A failed load leaves model null, and every tile then fails instead of crashing.
    std::shared_ptr<ml::OnnxModel> model = ml::OnnxModel::load(test::testModel(name).string());
    EXPECT_TRUE(model) << name;
    // A model runs one tile at a time (the store's load lock does this in the editor).
    auto lock = std::make_shared<std::mutex>();
    return [model, outEdge, lock](std::span<const float> in, std::vector<float>& out) {
        std::lock_guard guard(*lock);
        return model && model->run(in, 256, outEdge, out);
    };
}

TEST(TiledModelRunnerOnnx, IdentityGivesTheInputBackSeamsIncluded) {
    const Image img = picture(530, 470, 11, 4);
    const auto result = OnnxDeblur::tiledTransform(img, 256, 16, onnxTile("identity", 256));
    ASSERT_TRUE(result);
    EXPECT_EQ(result->extent(), img.extent());
    const PixelBuffer in = render(img), out = render(*result);
    ASSERT_EQ(in.pixels.size(), out.pixels.size());
    float worst = 0;
    // worseOf keeps any NaN, so a spoiled pixel cannot pass the 2e-6 bound.
    for (std::size_t i = 0; i < in.pixels.size(); ++i) worst = worseOf(worst, std::abs(in.pixels[i] - out.pixels[i]));
    EXPECT_LT(worst, 2e-6f);
}

TEST(TiledModelRunnerOnnx, NearestFourTimesEqualsADirectNearestEnlargement) {
    const Image img = picture(300, 250);
    // 1024 is the 256 input edge times 4.
    const auto result = OnnxUpscaler::tiledUpscale4x(img, onnxTile("nearest4", 1024));
    ASSERT_TRUE(result);
    EXPECT_EQ(result->extent(), image::Rect(0, 0, 1200, 1000));
    const PixelBuffer in = render(img), out = render(*result);
    float worst = 0;
    for (int r = 0; r < out.height; ++r)
        for (int c = 0; c < out.width; ++c)
            for (int k = 0; k < 4; ++k)
                worst = worseOf(worst, std::abs(out.at(c, r)[k] - in.at(c / 4, r / 4)[k]));
    EXPECT_LT(worst, 2e-6f);
}

TEST(TiledModelRunnerOnnx, BoxEqualsAWholeImageBoxWithReplicatedEdges) {
    const int w = 260, h = 240;
    const Image img = picture(w, h);
    const auto result = OnnxDeblur::tiledTransform(img, 256, 16, onnxTile("box3", 256));
    ASSERT_TRUE(result);
    const PixelBuffer in = render(img), out = render(*result);
    float worst = 0;
    for (int r = 0; r < h; ++r)
        for (int c = 0; c < w; ++c)
            for (int k = 0; k < 3; ++k) {
                // The expected value is a 3×3 mean taken in sRGB-encoded values with edge pixels
                // repeated, then decoded, the same encoding the runner uses for the model.
                double sum = 0;
                for (int dy = -1; dy <= 1; ++dy)
                    for (int dx = -1; dx <= 1; ++dx)
                        sum += image::srgbEncode(
                            in.at(std::clamp(c + dx, 0, w - 1), std::clamp(r + dy, 0, h - 1))[k]);
                const double expected = image::srgbDecode(std::clamp(sum / 9, 0.0, 1.0));
                worst = worseOf(worst, float(std::abs(out.at(c, r)[k] - expected)));
            }
    EXPECT_LT(worst, 1e-5f);
}

TEST(TiledModelRunnerOnnx, WrongShapesGarbageAndHalfPrecisionFail) {
    // The "half" model fails the tile, and the identity model fails where an upscale expects a
    // 1024 edge.
    EXPECT_FALSE(OnnxDeblur::tiledTransform(picture(40, 40), 256, 16, onnxTile("half", 256)));
    EXPECT_FALSE(OnnxUpscaler::tiledUpscale4x(picture(40, 40), onnxTile("identity", 1024)));
    for (const char* name : {"garbage", "fp16"}) {
        std::string error;
        // The garbage and fp16 models must fail to load and fill in the error text.
        EXPECT_FALSE(ml::OnnxModel::load(test::testModel(name).string(), &error)) << name;
        EXPECT_FALSE(error.empty()) << name;
    }
}

} // namespace
} // namespace vesk::models
