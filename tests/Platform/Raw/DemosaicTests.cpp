#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <utility>

#include "DngWriter.h"
#include "Platform/ImageIO/RawSource.h"
#include "Platform/Raw/Demosaic.h"
#include "Platform/Raw/SensorData.h"
#include "TestSupport/TempDir.h"

using namespace vesk;
namespace fs = std::filesystem;
using raw::BayerImage;

namespace {

// A mosaic sampled from a full-colour scene: each site keeps its own colour.
BayerImage sample(int w, int h, std::array<int, 4> pattern, const std::function<float(int, int, int)>& scene) {
    BayerImage m{w, h, std::vector<float>(std::size_t(w) * h), pattern};
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) m.values[std::size_t(y) * w + x] = scene(x, y, m.colorAt(x, y));
    return m;
}

const std::array<int, 4> kPatterns[] = {{0, 1, 1, 2}, {2, 1, 1, 0}, {1, 0, 2, 1}, {1, 2, 0, 1}};

} // namespace

TEST(Demosaic, FullSizeIsExactOnFlatColoursLinearRampsAndGreyStepsInEveryPattern) {
    struct Scene {
        const char* name;
        std::function<float(int, int, int)> f;
        // Rows and columns next to the border are checked too for flat fields; a ramp
        // mirrored at the border bends, and the interpolated green next to it reaches
        // the red and blue of the third row and column.
        int margin;
    };
    const Scene scenes[] = {
        {"flat", [](int, int, int c) { return 0.1f + 0.3f * c; }, 0},
        {"ramps", [](int x, int y, int c) { return 0.01f * x + 0.02f * y + 0.05f * c + 0.003f * c * x; }, 3},
        // Grey steps: green is interpolated along the edge, so no colour fringes appear.
        {"grey step across the rows", [](int x, int, int) { return x < 11 ? 0.2f : 0.7f; }, 0},
        {"grey step across the columns", [](int, int y, int) { return y < 8 ? 0.6f : 0.1f; }, 0},
    };
    for (const auto& pattern : kPatterns) {
        for (const Scene& s : scenes) {
            const BayerImage m = sample(24, 18, pattern, s.f);
            const auto rgb = raw::demosaicFullSize(m);
            ASSERT_EQ(rgb.width, 24);
            for (int y = s.margin; y < 18 - s.margin; ++y)
                for (int x = s.margin; x < 24 - s.margin; ++x)
                    for (int c = 0; c < 3; ++c)
                        ASSERT_NEAR(rgb.at(x, y)[c], s.f(x, y, c), 1e-5)
                            << s.name << " at " << x << "," << y << " c" << c;
        }
    }
}

// Mosaics smaller than the interpolation's reach are mirrored (and clamped) at every
// edge: a grey field still comes out exactly grey, with nothing read from outside.
TEST(Demosaic, TinyMosaicsStayInsideAndExact) {
    for (const auto& [w, h] : {std::pair{1, 1}, std::pair{2, 2}, std::pair{3, 1}, std::pair{1, 4}, std::pair{5, 3}}) {
        for (const auto& pattern : kPatterns) {
            const BayerImage m = sample(w, h, pattern, [](int, int, int) { return 0.375f; });
            const auto rgb = raw::demosaicFullSize(m);
            ASSERT_EQ(rgb.width, w);
            ASSERT_EQ(rgb.height, h);
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x)
                    for (int c = 0; c < 4; ++c)
                        ASSERT_EQ(rgb.at(x, y)[c], c == 3 ? 1.0f : 0.375f) << w << "x" << h << " at " << x << "," << y;
        }
    }
}

TEST(Demosaic, HalfSizeTakesSuperpixelsAndDropsAnOddEdge) {
    for (const auto& pattern : kPatterns) {
        const BayerImage m =
            sample(9, 7, pattern, [](int x, int y, int c) { return float(c + 1) * 0.1f + 0.001f * (x + y); });
        const auto half = raw::demosaicHalfSize(m);
        ASSERT_EQ(half.width, 4);
        ASSERT_EQ(half.height, 3);
        for (int y = 0; y < 3; ++y)
            for (int x = 0; x < 4; ++x) {
                float want[3] = {0, 0, 0};
                for (int k = 0; k < 4; ++k) {
                    int sx = 2 * x + (k & 1), sy = 2 * y + (k >> 1);
                    want[m.colorAt(sx, sy)] += m.at(sx, sy) * (m.colorAt(sx, sy) == 1 ? 0.5f : 1.0f);
                }
                for (int c = 0; c < 3; ++c) EXPECT_NEAR(half.at(x, y)[c], want[c], 1e-6);
                EXPECT_EQ(half.at(x, y)[3], 1.0f);
            }
    }
}

TEST(Demosaic, RecognisesBayerPatternsOnly) {
    struct Case {
        std::array<int, 4> pattern;
        bool bayer;
    };
    for (const Case& c : {Case{{0, 1, 1, 2}, true}, Case{{1, 2, 0, 1}, true}, Case{{0, 1, 2, 1}, false},
                          Case{{1, 1, 0, 2}, false}, Case{{0, 0, 1, 2}, false}, Case{{0, 1, 1, 3}, false}}) {
        EXPECT_EQ(raw::isBayerPattern(c.pattern), c.bayer);
    }
}

// A Bayer readout hands the mosaic over row by row, for either size, without a copy in
// memory: its samples must be the scene's, and the streamed half- and full-size
// demosaicking must match, bit for bit, the demosaicking of the whole mosaic (rows are
// worked on in bands), in every pattern and with an odd edge to drop.
TEST(Demosaic, StreamedReadoutMatchesTheMosaicInMemory) {
    struct Case {
        const char* name;
        std::array<int, 4> cfa;
        int width, height;
    };
    const Case cases[] = {
        {"RGGB", {0, 1, 1, 2}, 32, 24},
        {"GBRG odd width", {1, 2, 0, 1}, 33, 24},
        {"BGGR odd height", {2, 1, 1, 0}, 32, 25},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir dir;
        const fs::path file = dir / "scene.dng";
        test::DngOptions o;
        o.cfa = c.cfa;
        o.width = c.width;
        o.height = c.height;
        o.scene = [](int x, int y, int ch) { return 0.05 + 0.9 * std::fmod(0.037 * x * (ch + 1) + 0.053 * y, 1.0); };
        test::writeDng(file, o);
        const std::array<float, 3> multipliers{2.0f, 1.0f, 1.5f};
        // The readout reads the unpacked data as it goes: its source stays open.
        auto source = imageio::RawSource::open(file);
        ASSERT_TRUE(source);
        ASSERT_TRUE(source->unpack());
        for (bool half : {false, true}) {
            auto r = raw::readSensor(source->libraw(), multipliers, half, true);
            ASSERT_TRUE(r);
            ASSERT_EQ(r->kind, raw::SensorReadout::Kind::bayer);
            ASSERT_EQ(r->mosaic.width, c.width);
            ASSERT_EQ(r->mosaic.height, c.height);
            const raw::BayerImage whole = r->mosaic.toImage();
            // Each site holds the scene's level of its colour, white balanced and
            // clipped at 1, within the quantisation of the file.
            for (int y = 0; y < c.height; ++y)
                for (int x = 0; x < c.width; ++x) {
                    const int colour = whole.colorAt(x, y);
                    ASSERT_NEAR(whole.at(x, y), std::min(1.0, o.scene(x, y, colour) * multipliers[colour]),
                                2.0 * multipliers[colour] / (o.white - o.black))
                        << x << "," << y;
                }
            const image::PixelBuffer streamed =
                half ? raw::demosaicHalfSize(r->mosaic) : raw::demosaicFullSize(r->mosaic);
            const image::PixelBuffer expected = half ? raw::demosaicHalfSize(whole) : raw::demosaicFullSize(whole);
            ASSERT_EQ(streamed.width, expected.width);
            ASSERT_EQ(streamed.height, expected.height);
            EXPECT_EQ(streamed.pixels, expected.pixels) << (half ? "half" : "full");
        }
    }
}

TEST(Demosaic, LentWorkingMemoryGivesTheSamePixels) {
    const int w = 61, h = 45;
    auto streamed = [&](const BayerImage& m, const raw::DemosaicScratch* scratch) {
        image::PixelBuffer out(w, h);
        raw::demosaicFullSize(
            raw::bayerRowsOf(m),
            [&](int y, const float* r, const float* g, const float* b) {
                for (int x = 0; x < w; ++x) {
                    float* p = out.at(x, y);
                    p[0] = r[x], p[1] = g[x], p[2] = b[x], p[3] = 1.0f;
                }
            },
            scratch);
        return out;
    };
    const raw::DemosaicScratch fitting(w), tooNarrow(w - 2), none;
    // The second mosaic finds the first one's rows left in the lent memory.
    for (const float phase : {0.0f, 0.4f}) {
        SCOPED_TRACE(phase);
        const BayerImage m = sample(w, h, kPatterns[0], [&](int x, int y, int c) {
            return std::fmod(phase + 0.031f * float(x * (c + 1)) + 0.047f * float(y * y), 1.0f);
        });
        const image::PixelBuffer expected = raw::demosaicFullSize(m);
        for (const raw::DemosaicScratch* scratch : {&fitting, &tooNarrow, &none})
            EXPECT_EQ(streamed(m, scratch).pixels, expected.pixels);
    }
}
