#include <gtest/gtest.h>

#include <cmath>
#include <functional>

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
        for (int x = 0; x < w; ++x)
            m.values[std::size_t(y) * w + x] = scene(x, y, m.colorAt(x, y));
    return m;
}

const std::array<int, 4> kPatterns[] = {{0, 1, 1, 2}, {2, 1, 1, 0}, {1, 0, 2, 1}, {1, 2, 0, 1}};

} // namespace

TEST(Demosaic, FullSizeIsExactOnFlatColoursAndLinearRampsInEveryPattern) {
    struct Scene {
        const char* name;
        std::function<float(int, int, int)> f;
        int margin; // rows and columns next to the border are checked too for flat fields
    };
    const Scene scenes[] = {
        {"flat", [](int, int, int c) { return 0.1f + 0.3f * c; }, 0},
        {"ramps", [](int x, int y, int c) { return 0.01f * x + 0.02f * y + 0.05f * c + 0.003f * c * x; }, 2},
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
                for (int c = 0; c < 3; ++c)
                    EXPECT_NEAR(half.at(x, y)[c], want[c], 1e-6);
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

// A half-size readout goes straight from the sensor data to 2 × 2 superpixels; it must
// match, bit for bit, the full mosaic halved by the demosaicker, in every pattern and
// with an odd edge to drop.
TEST(Demosaic, HalfSizeReadoutMatchesTheHalvedMosaic) {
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
        auto readout = [&](bool half) {
            auto source = imageio::RawSource::open(file);
            EXPECT_TRUE(source);
            EXPECT_TRUE(source->unpack());
            auto r = raw::readSensor(source->libraw(), multipliers, half, true);
            EXPECT_TRUE(r);
            return std::move(*r);
        };
        const raw::SensorReadout full = readout(false), half = readout(true);
        ASSERT_EQ(full.kind, raw::SensorReadout::Kind::bayer);
        const image::PixelBuffer expected = raw::demosaicHalfSize(full.mosaic);
        ASSERT_EQ(half.rgb.width, expected.width);
        ASSERT_EQ(half.rgb.height, expected.height);
        EXPECT_EQ(half.rgb.pixels, expected.pixels);
    }
}
