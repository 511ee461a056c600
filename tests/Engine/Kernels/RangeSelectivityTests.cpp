#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <iterator>
#include <limits>
#include <utility>
#include <vector>

#include "Engine/Kernels/RangeSelectivity.h"
#include "Platform/Image/Color.h"

using namespace vesk;

TEST(RangeSelectivity, LuminanceWindowWithSoftEdgesOutside) {
    // Window 0.4 to 0.6, smoothness 0.25.
    struct Case {
        double luma;
        double weight;
    };
    for (const Case& c : {Case{0.5, 1}, Case{0.4, 1}, Case{0.6, 1}, Case{0.275, 0.5}, Case{0.725, 0.5}, Case{0.15, 0},
                          Case{0.1, 0}, Case{0.85, 0}, Case{0.95, 0}}) {
        EXPECT_NEAR(luminanceWeight(c.luma, 0.4, 0.6, 0.25), c.weight, 1e-12) << c.luma;
    }
    // Smoothness 0, negative or NaN acts as 0.001: nearly hard edges.
    for (double s : {0.0, -1.0, std::numeric_limits<double>::quiet_NaN()}) {
        EXPECT_DOUBLE_EQ(luminanceWeight(0.3985, 0.4, 0.6, s), 0);
        EXPECT_DOUBLE_EQ(luminanceWeight(0.4, 0.4, 0.6, s), 1);
        EXPECT_DOUBLE_EQ(luminanceWeight(0.6015, 0.4, 0.6, s), 0);
    }
    // A ramp too narrow for the magnitude of its edge is a step.
    EXPECT_DOUBLE_EQ(luminanceWeight(1e300, 1e300, 2e300, 0.25), 1);
    EXPECT_DOUBLE_EQ(luminanceWeight(0.9e300, 1e300, 2e300, 0.25), 0);
    EXPECT_DOUBLE_EQ(luminanceWeight(std::numeric_limits<double>::quiet_NaN(), 0.4, 0.6, 0.25), 0);
}

TEST(RangeSelectivity, ColourDistanceIgnoresBrightness) {
    const NormColor grey(0.5, 0.5, 0.5);
    struct Case {
        double v;
        double weight;
        double tolerance;
    };
    for (const Case& c :
         {Case{0.01, 1, 1e-6}, Case{0.5, 1, 1e-12}, Case{1, 1, 1e-12}, Case{0.005, 0.73, 0.01}, Case{0, 0, 1e-12}}) {
        EXPECT_NEAR(colorWeight(c.v, c.v, c.v, grey, 0.2, 0.25), c.weight, c.tolerance) << c.v;
    }
    // Grey 0.005: normalised distance about 0.285.
    double yp = 0.005 + 0.001, yt = 0.5 + 0.001;
    EXPECT_NEAR(std::sqrt(3 * std::pow(0.005 / yp - 0.5 / yt, 2)), 0.285, 0.001);
    // Tolerance so large that the smoothness vanishes: a hard test.
    EXPECT_DOUBLE_EQ(colorWeight(1, 0, 0, grey, 1e300, 0.25), 1);
}

TEST(RangeSelectivity, CubeLayoutAndWindowOrder) {
    RangeMaskSpec spec;
    spec.luminanceLow = 0.2;
    spec.luminanceHigh = 0.8;
    RangeMaskSpec swapped = spec;
    std::swap(swapped.luminanceLow, swapped.luminanceHigh);
    EXPECT_EQ(rangeCubeData(spec, 32), rangeCubeData(swapped, 32));

    auto cube = rangeCubeData(spec, 32);
    ASSERT_EQ(cube.size(), 32u * 32 * 32 * 4);
    // Entry 0 is black, entry 1 is (1/31, 0, 0): red runs fastest.
    EXPECT_FLOAT_EQ(cube[0], float(rangeWeight(spec, 0, 0, 0)));
    EXPECT_FLOAT_EQ(cube[4], float(rangeWeight(spec, 1.0 / 31, 0, 0)));
    EXPECT_FLOAT_EQ(cube[32 * 4], float(rangeWeight(spec, 0, 1.0 / 31, 0)));
    EXPECT_FLOAT_EQ(cube[3], 1.0f);
    EXPECT_EQ(rangeCubeData(spec, 1).size(), 2u * 2 * 2 * 4);
    EXPECT_EQ(rangeCubeData(spec, 2).size(), 2u * 2 * 2 * 4);
    EXPECT_EQ(rangeCubeData(spec, -5).size(), 2u * 2 * 2 * 4);
}

TEST(RangeSelectivity, ColourTestOnlyWithATarget) {
    RangeMaskSpec enabledNoTarget = RangeMaskSpec::unsampledColor();
    EXPECT_FALSE(RangeCube::make(enabledNoTarget).has_value()); // neutral: selects everything
    enabledNoTarget.luminanceLow = 0.5;
    // Luminance only: a saturated red of high luma passes.
    EXPECT_NEAR(rangeWeight(enabledNoTarget, 1, 1, 1), 1, 1e-12);

    RangeMaskSpec colourOnly;
    colourOnly.colorEnabled = true;
    colourOnly.colorTarget = NormColor(1, 0, 0);
    EXPECT_NEAR(rangeWeight(colourOnly, 0.2, 0, 0), 1, 1e-12); // dark red still red
    EXPECT_NEAR(rangeWeight(colourOnly, 0, 0, 1), 0, 1e-12);

    auto cube = RangeCube::make(colourOnly);
    ASSERT_TRUE(cube);
    EXPECT_NEAR(cube->lookupFast(1, 0, 0), 1, 1e-6);
    EXPECT_NEAR(cube->lookupFast(0, 0, 1), 0, 1e-6);
    // Out-of-range and NaN inputs are clamped into the cube.
    EXPECT_NEAR(cube->lookupFast(7, -3, std::numeric_limits<float>::quiet_NaN()), 1, 1e-6);
}

TEST(RangeSelectivity, CubesAreCachedFirstInFirstOut) {
    RangeCubeCache cache(8);
    auto spec = [](int i) {
        RangeMaskSpec s;
        s.luminanceLow = 0.01 * i;
        return s;
    };
    for (int i = 1; i <= 9; ++i) ASSERT_TRUE(RangeCube::make(spec(i), cache));
    EXPECT_EQ(cache.computations(), 9);
    RangeCube::make(spec(9), cache);
    RangeCube::make(spec(2), cache);
    EXPECT_EQ(cache.computations(), 9);
    RangeCube::make(spec(1), cache); // the ninth evicted the first
    EXPECT_EQ(cache.computations(), 10);
    // A neutral spec needs no cube at all.
    EXPECT_FALSE(RangeCube::make(RangeMaskSpec(), cache));
    EXPECT_EQ(cache.computations(), 10);
    // Equal specs share one cube; a NaN inside a spec only costs recomputation.
    RangeMaskSpec odd = spec(3);
    odd.smoothness = std::numeric_limits<double>::quiet_NaN();
    RangeCube::make(odd, cache);
    RangeCube::make(odd, cache);
    EXPECT_EQ(cache.computations(), 12);
}

TEST(RangeSelectivity, CubeSizesStayBounded) {
    EXPECT_EQ(rangeCubeData(RangeMaskSpec::highlightsWindow(), 1 << 30).size(),
              std::size_t(kMaxCubeSize) * 64 * 64 * 4);
}

// Rows are weighed several pixels at a time where the processor allows; every pixel must
// weigh exactly what the single-colour lookup gives, whatever the row's length and
// whatever odd values (negative, beyond the encode table, NaN, infinite) sit in it.
TEST(RangeSelectivity, RowsWeighEveryPixelLikeTheSingleLookup) {
    RangeMaskSpec spec;
    spec.luminanceLow = 0.2;
    spec.luminanceHigh = 0.7;
    spec.smoothness = 0.1;
    spec.colorEnabled = true;
    spec.colorTarget = NormColor{0.7, 0.4, 0.2};
    spec.colorTolerance = 0.25;
    const auto cube = RangeCube::make(spec);
    ASSERT_TRUE(cube);

    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    const float odd[] = {-0.5f, 0.0f, 0.0031307f, 0.0031308f, 0.9999f, 1.0f, 15.99f, 16.0f, 40.0f, nan, inf};
    for (int width : {1, 7, 8, 9, 23, 64}) {
        std::vector<float> px(std::size_t(width) * 4 * 2);
        std::uint32_t seed = 12345u + std::uint32_t(width);
        for (std::size_t i = 0; i < px.size(); ++i) {
            seed = seed * 1664525u + 1013904223u;
            px[i] = (i % 4 == 3) ? 1.0f : float(seed >> 8) / float(1u << 24) * 1.2f;
        }
        // Odd values in the second row only, so the first stays on the fast path.
        for (std::size_t k = 0; k < std::size(odd) && k < std::size_t(width); ++k)
            px[std::size_t(width) * 4 + 4 * k + k % 3] = odd[k];
        const image::IRect rect{0, 0, width, 2};
        const image::TileView view{px.data(), rect, std::size_t(width) * 4};
        std::vector<float> weights(std::size_t(width) * 2), refined(std::size_t(width) * 2, 0.5f);
        cube->render(view, rect, weights.data(), width);
        cube->refine(view, rect, refined.data(), width);
        for (int y = 0; y < 2; ++y)
            for (int x = 0; x < width; ++x) {
                const float* p = view.at(x, y);
                auto encode = [](float v) { return v >= 0 ? image::srgbEncodeFast(v) : float(image::srgbEncode(v)); };
                const float expected = cube->lookupFast(encode(p[0]), encode(p[1]), encode(p[2]));
                const std::size_t i = std::size_t(y * width + x);
                EXPECT_EQ(weights[i], expected) << "width " << width << " pixel " << x << "," << y;
                EXPECT_EQ(refined[i], 0.5f * expected) << "width " << width << " pixel " << x << "," << y;
            }
    }
}

namespace {

std::uint32_t bitsOf(float v) { return std::bit_cast<std::uint32_t>(v); }

// Eight RGBA pixels: the unit the row loops take at a time.
using Block = std::array<float, 32>;

Block greyBlock(float v) {
    Block b{};
    for (std::size_t i = 0; i < b.size(); ++i) b[i] = i % 4 == 3 ? 1.0f : v;
    return b;
}

// The float `steps` representable values away from `v`.
float ulpsAway(float v, int steps) {
    for (; steps > 0; --steps) v = std::nextafter(v, std::numeric_limits<float>::infinity());
    for (; steps < 0; ++steps) v = std::nextafter(v, -std::numeric_limits<float>::infinity());
    return v;
}

// Blocks that put every path of the row loops to work: scattered colours; tight runs
// that sit inside regions of equal weight, or across their borders; blocks inside one
// cell of the cube, or a line of a few; channels on and next to the values that encode
// onto the cube's grid points and onto the encode table's bucket edges, or spread over
// a few neighbouring buckets; two distant colours of equal weight in one block; and
// values off the encode's fast path (NaN, ±0, negative, infinite, 16 and beyond) among
// otherwise tight blocks.
std::vector<Block> testBlocks() {
    std::vector<Block> blocks;
    std::uint32_t seed = 2024u;
    auto next = [&seed] {
        seed = seed * 1664525u + 1013904223u;
        return float(seed >> 8) / float(1u << 24);
    };
    for (int i = 0; i < 200; ++i) {
        Block b{};
        for (int k = 0; k < 32; ++k) b[std::size_t(k)] = k % 4 == 3 ? 1.0f : next() * 1.3f - 0.05f;
        blocks.push_back(b);
    }
    // Tight runs from a lattice of base colours, at two step sizes.
    for (int ri = 0; ri < 7; ++ri)
        for (int gi = 0; gi < 7; ++gi)
            for (int bi = 0; bi < 7; ++bi)
                for (float step : {1e-4f, 4e-3f}) {
                    Block b{};
                    for (int k = 0; k < 8; ++k) {
                        b[std::size_t(4 * k)] = float(ri) / 6 * 1.1f + step * float(k);
                        b[std::size_t(4 * k + 1)] = float(gi) / 6 * 1.1f + step * 0.7f * float(k);
                        b[std::size_t(4 * k + 2)] = float(bi) / 6 * 1.1f + step * 0.4f * float(8 - k);
                        b[std::size_t(4 * k + 3)] = 1.0f;
                    }
                    blocks.push_back(b);
                }
    // Runs across one to four cells of the cube, starting at cell borders and middles.
    constexpr int n = RangeCube::cubeSize;
    for (int ri = 0; ri < 2 * n; ri += 5)
        for (int gi = 1; gi < 2 * n; gi += 5)
            for (int bi = 2; bi < 2 * n; bi += 5)
                for (double cells : {0.5, 1.0, 2.0, 3.0}) {
                    Block b{};
                    for (int k = 0; k < 8; ++k) {
                        const double t = cells / (n - 1) * k / 7;
                        b[std::size_t(4 * k)] = float(image::srgbDecode(ri / (2.0 * (n - 1)) + t));
                        b[std::size_t(4 * k + 1)] = float(image::srgbDecode(gi / (2.0 * (n - 1)) + t * 0.5));
                        b[std::size_t(4 * k + 2)] = float(image::srgbDecode(bi / (2.0 * (n - 1)) - t));
                        b[std::size_t(4 * k + 3)] = 1.0f;
                    }
                    blocks.push_back(b);
                }
    // Channels within a few representable values of the smallest linear value whose
    // encoding falls into each cell, so that a block straddles the border between cells.
    std::array<float, n - 1> border{};
    for (int k = 0; k < n - 1; ++k) {
        auto cellOf = [](float v) { return std::min(int(std::min(image::srgbEncodeFast(v), 1.0f) * (n - 1)), n - 2); };
        std::uint32_t lo = 0, hi = std::bit_cast<std::uint32_t>(1.0f);
        while (lo < hi) {
            const std::uint32_t mid = lo + (hi - lo) / 2;
            if (cellOf(std::bit_cast<float>(mid)) >= k)
                hi = mid;
            else
                lo = mid + 1;
        }
        border[std::size_t(k)] = std::bit_cast<float>(lo);
    }
    for (int kr = 0; kr < n - 1; ++kr)
        for (int kg = kr % 3; kg < n - 1; kg += 3)
            for (int kb = kr % 4; kb < n - 1; kb += 4) {
                Block b{};
                for (int k = 0; k < 8; ++k) {
                    b[std::size_t(4 * k)] = ulpsAway(border[std::size_t(kr)], k % 5 - 2);
                    b[std::size_t(4 * k + 1)] = ulpsAway(border[std::size_t(kg)], (k * 3) % 5 - 2);
                    b[std::size_t(4 * k + 2)] = ulpsAway(border[std::size_t(kb)], (k * 7) % 5 - 2);
                    b[std::size_t(4 * k + 3)] = 1.0f;
                }
                blocks.push_back(b);
            }
    // Blocks whose cells, per channel, are one, or a line of a few along one channel: the
    // encoded channel (in cells) of pixel k is `start` + `span` × k / 7 plus a fraction
    // inside the cell, so the lanes reach `span` + 1 cells. A line along red of at most
    // seven cells, green and blue in one, reads rows of corners at once; longer lines,
    // or a second cell in green or blue, must not.
    struct Spread {
        int start, span;
    };
    auto spreadBlock = [](const Spread(&channel)[3], int shuffle) {
        Block b{};
        for (int k = 0; k < 8; ++k) {
            for (int c = 0; c < 3; ++c) {
                const int inside = (k * (2 * c + 3) + shuffle) % 8; // a different order per channel
                const double cell = channel[c].start + channel[c].span * k / 7 + (inside + 0.5) / 8.5;
                b[std::size_t(4 * k + c)] = float(image::srgbDecode(cell / (n - 1)));
            }
            b[std::size_t(4 * k + 3)] = 1.0f;
        }
        return b;
    };
    for (int start : {0, 3, 9, 14, 17, 22, 24, 25, 28, 30})
        for (int other : {2, 12, 19, 27, 30}) {
            const Spread lines[][3] = {
                {{start, 0}, {other, 0}, {30 - other, 0}}, // one cell
                {{std::min(start, 30 - 5), 5}, {other, 0}, {other, 0}},
                {{std::min(start, 30 - 6), 6}, {30 - other, 0}, {other, 0}},          // the longest line read at once
                {{std::min(start, 30 - 7), 7}, {other, 0}, {30 - other, 0}},          // one cell too many
                {{std::min(start, 30 - 6), 6}, {std::min(other, 29), 1}, {other, 0}}, // two green cells
                {{start, 0}, {other, 0}, {std::min(start, 29), 1}},                   // two blue cells
                {{std::min(start, 30 - 3), 3}, {std::min(other, 29), 1}, {std::min(start, 29), 1}},
            };
            for (const auto& line : lines) blocks.push_back(spreadBlock(line, start + other));
        }
    // One lane of one channel on the first value of a cell, the others one representable
    // value below it, in the cell before: two cells that only one lane reaches.
    for (int k = 1; k < n - 1; k += 2)
        for (int channel = 0; channel < 3; ++channel)
            for (int lane : {0, 5, 7}) {
                Block b = greyBlock(border[std::size_t((k * 7) % (n - 1))] * 1.02f);
                for (int j = 0; j < 8; ++j)
                    b[std::size_t(4 * j + channel)] = ulpsAway(border[std::size_t(k)], j == lane ? 0 : -1);
                blocks.push_back(b);
            }
    // Channels whose eight values need few neighbouring encode-table entries: one bucket,
    // or buckets `span` apart; seven entries in all is the most a block reads at once. At
    // the bottom of the table, across the knee (some lanes below it, encoded without the
    // table), in mid-tones and at the top, next to 16.
    for (std::uint32_t firstBucket : {0u, 150u, 153u, 154u, 900u, 1800u, 2600u, 3320u, 3321u, 3322u, 3327u})
        for (int span : {0, 1, 5, 6, 7, 9})
            for (int channel = 0; channel < 3; ++channel) {
                Block b = greyBlock(0.18f);
                for (int j = 0; j < 8; ++j) {
                    const std::uint32_t bucket = std::min(firstBucket + std::uint32_t(span * j / 7), 3327u);
                    const std::uint32_t low = (std::uint32_t(j) * 4099u + 17u) % (1u << 15);
                    b[std::size_t(4 * j + channel)] = std::bit_cast<float>(0x3b000000u + (bucket << 15) + low);
                    b[std::size_t(4 * j + (channel + 1) % 3)] = 0.05f + 0.09f * float(j % 3);
                }
                blocks.push_back(b);
            }
    // Both edges of every encode-table bucket (256 per octave from 2^-9 up to 16).
    for (std::uint32_t first = 0x3b000000u; first < 0x41800000u; first += 1u << 15) {
        const float edges[] = {ulpsAway(std::bit_cast<float>(first), -1), std::bit_cast<float>(first),
                               std::bit_cast<float>(first + 1), std::bit_cast<float>(first + (1u << 15) - 1)};
        Block b{};
        for (int k = 0; k < 8; ++k) {
            b[std::size_t(4 * k)] = edges[k % 4];
            b[std::size_t(4 * k + 1)] = edges[(k + 1) % 4];
            b[std::size_t(4 * k + 2)] = edges[(k / 2) % 4];
            b[std::size_t(4 * k + 3)] = 1.0f;
        }
        blocks.push_back(b);
    }
    // Two far-apart colours of the same weight under a mid window: the cells between them
    // do not share it.
    for (auto [dark, bright] : {std::pair{0.001f, 0.95f}, std::pair{0.0f, 1.0f}, std::pair{0.02f, 3.0f}}) {
        Block b = greyBlock(dark);
        for (int k = 1; k < 8; k += 2)
            b[std::size_t(4 * k)] = b[std::size_t(4 * k + 1)] = b[std::size_t(4 * k + 2)] = bright;
        blocks.push_back(b);
    }
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    const float odd[] = {nan,
                         -nan,
                         0.0f,
                         -0.0f,
                         -1e-30f,
                         -0.5f,
                         inf,
                         -inf,
                         16.0f,
                         ulpsAway(16.0f, -1),
                         1e30f,
                         1e-40f,
                         1.0f,
                         ulpsAway(1.0f, -1),
                         ulpsAway(1.0f, 1),
                         0.001953125f,
                         ulpsAway(0.001953125f, -1),
                         0.0031308f,
                         ulpsAway(0.0031308f, -1),
                         ulpsAway(0.0031308f, 1)};
    for (float v : odd) {
        blocks.push_back(greyBlock(v));
        for (float around : {0.0f, 0.9f, 0.3f})
            for (int channel = 0; channel < 4; ++channel) {
                Block b = greyBlock(around);
                b[std::size_t(4 * (channel + 3) + channel)] = v;
                blocks.push_back(b);
            }
    }
    return blocks;
}

// Mask values for the refinement: whole blocks of +0, of −0, of both, of one value, and
// blocks with a bit of everything (NaN, ±0, negative, tiny, partial, full).
float maskValue(std::size_t block, int k) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float mixed[] = {-0.0f, nan, -0.25f, 0.5f, 1.0f, 1e-30f, 0.25f, 0.0f};
    switch (block % 7) {
    case 0:
        return 0.0f;
    case 1:
        return -0.0f;
    case 2:
        return k % 2 ? 0.0f : -0.0f;
    case 3:
        return mixed[k];
    case 4:
        return 0.75f;
    case 5:
        return k == 5 ? nan : 0.0f;
    default:
        return k == 2 ? -0.5f : 0.0f;
    }
}

} // namespace

// Rows are weighed eight pixels at a time, with shortcuts where the result is known
// (whole blocks in cells of one weight, blocks of zero mask); every pixel must still get
// the bits of the single-colour lookup, under luminance windows wide, narrow and hard,
// colour restrictions and both together.
TEST(RangeSelectivity, RowShortcutsGiveTheSingleLookupBitForBit) {
    auto window = [](double lo, double hi, double s) {
        RangeMaskSpec r;
        r.luminanceLow = lo;
        r.luminanceHigh = hi;
        r.smoothness = s;
        return r;
    };
    auto colour = [](NormColor target, double tolerance, double s, double lo, double hi) {
        RangeMaskSpec r;
        r.colorEnabled = true;
        r.colorTarget = target;
        r.colorTolerance = tolerance;
        r.smoothness = s;
        r.luminanceLow = lo;
        r.luminanceHigh = hi;
        return r;
    };
    struct Case {
        const char* name;
        RangeMaskSpec restriction;
    };
    const Case cases[] = {
        {"window", window(0.2, 0.7, 0.1)},
        {"highlights", RangeMaskSpec::highlightsWindow()},
        {"narrow window", window(0.5, 0.52, 0.02)},
        {"hard window", window(0.3, 0.6, 0)},
        {"window given high to low", window(0.8, 0.4, 0.25)},
        {"colour", colour(NormColor{0.75, 0.45, 0.3}, 0.3, 0.2, 0, 1)},
        {"colour and hard window", colour(NormColor{0.2, 0.5, 0.8}, 0.15, 0, 0.1, 0.8)},
    };

    const std::vector<Block> blocks = testBlocks();
    // Rows of eight blocks and three more pixels, which take the per-pixel tail.
    constexpr int blocksPerRow = 8, width = 8 * blocksPerRow + 3;
    const int height = int((blocks.size() + blocksPerRow - 1) / blocksPerRow);
    std::vector<float> px(std::size_t(width) * std::size_t(height) * 4);
    std::vector<float> mask(std::size_t(width) * std::size_t(height));
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const std::size_t block = (std::size_t(y) * blocksPerRow + std::size_t(x / 8)) % blocks.size();
            const int k = x % 8;
            for (int c = 0; c < 4; ++c)
                px[(std::size_t(y) * width + std::size_t(x)) * 4 + std::size_t(c)] =
                    blocks[block][std::size_t(4 * k + c)];
            mask[std::size_t(y) * width + std::size_t(x)] = maskValue(block, k);
        }
    const image::IRect rect{0, 0, width, height};
    const image::TileView view{px.data(), rect, std::size_t(width) * 4};

    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto cube = RangeCube::make(c.restriction);
        ASSERT_TRUE(cube);
        std::vector<float> weights(mask.size());
        std::vector<float> refined = mask;
        cube->render(view, rect, weights.data(), width);
        cube->refine(view, rect, refined.data(), width);
        int failures = 0;
        for (int y = 0; y < height && failures < 10; ++y)
            for (int x = 0; x < width && failures < 10; ++x) {
                const float* p = view.at(x, y);
                const float expected = cube->lookupFast(image::srgbEncodeFast(p[0]), image::srgbEncodeFast(p[1]),
                                                        image::srgbEncodeFast(p[2]));
                const std::size_t i = std::size_t(y) * width + std::size_t(x);
                const bool ok =
                    bitsOf(weights[i]) == bitsOf(expected) && bitsOf(refined[i]) == bitsOf(mask[i] * expected);
                if (!ok) {
                    ++failures;
                    ADD_FAILURE() << "pixel " << x << "," << y << " (" << p[0] << ", " << p[1] << ", " << p[2]
                                  << "): weight " << weights[i] << " refined " << refined[i] << ", expected "
                                  << expected << " and " << mask[i] * expected;
                }
            }
    }
}
