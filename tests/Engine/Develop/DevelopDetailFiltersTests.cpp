#include <algorithm>
#include <array>
#include <memory>

#include <gtest/gtest.h>

#include "DevelopTestImages.h"
#include "Engine/Develop/DevelopDetailFilters.h"
#include "Platform/Image/ColorFilters.h"
#include "Platform/Image/Convolution.h"
#include "Platform/Image/Node.h"
#include "Platform/Image/PixelBuffer.h"

namespace vesk {
namespace {

using test::px;

TEST(DevelopDetailFilters, MedianMatchesASortedNeighbourhood) {
    // A deterministic, irregular pattern with ties, steps and isolated peaks.
    const int w = 37, h = 23;
    auto value = [](int x, int row, int c) { return float(((x * 31 + row * 17 + c * 7) ^ (x * row)) % 11) / 10.0f; };
    const image::Image in = test::makeImage(w, h, [&](int x, int row) -> std::array<float, 3> {
        return {value(x, row, 0), value(x, row, 1), value(x, row, 2)};
    });
    const auto out = test::renderWhole(develop::medianFilter(in.clampedToExtent()).cropped(in.extent()));
    ASSERT_EQ(out.width, w);
    ASSERT_EQ(out.height, h);
    auto clampedValue = [&](int x, int row, int c) {
        return value(std::clamp(x, 0, w - 1), std::clamp(row, 0, h - 1), c);
    };
    for (int row = 0; row < h; ++row)
        for (int x = 0; x < w; ++x)
            for (int c = 0; c < 3; ++c) {
                std::array<float, 9> v{};
                int k = 0;
                for (int dy = -1; dy <= 1; ++dy)
                    for (int dx = -1; dx <= 1; ++dx) v[std::size_t(k++)] = clampedValue(x + dx, row + dy, c);
                std::sort(v.begin(), v.end());
                ASSERT_EQ(px(out, x, row)[std::size_t(c)], v[4]) << x << "," << row << " channel " << c;
            }
}

// Per channel, the largest value over the disc dx² + dy² ≤ r² around each pixel, the
// picture's edge rows and columns repeated beyond it: the reference of the fused
// mask's dilation.
image::Image discMaximum(const image::PixelBuffer& in, int r) {
    auto out = std::make_shared<image::PixelBuffer>(in.width, in.height);
    for (int row = 0; row < in.height; ++row)
        for (int x = 0; x < in.width; ++x) {
            std::array<float, 4> best = px(in, x, row);
            for (int dy = -r; dy <= r; ++dy)
                for (int dx = -r; dx <= r; ++dx) {
                    if (dx * dx + dy * dy > r * r) continue;
                    const auto v = px(in, std::clamp(x + dx, 0, in.width - 1), std::clamp(row + dy, 0, in.height - 1));
                    for (std::size_t c = 0; c < 4; ++c) best[c] = std::max(best[c], v[c]);
                }
            std::copy(best.begin(), best.end(), out->at(x, row));
        }
    return image::Image::fromBuffer(out);
}

// The fused flatness mask must give exactly what the same steps built from library
// nodes give, at the borders and across tile seams (the test context's tiles are 64).
TEST(DevelopDetailFilters, FlatnessMaskMatchesTheLibrarySteps) {
    struct Case {
        int w, h;
        float grain;
    };
    for (const Case c : {Case{150, 97, 0.02f}, Case{9, 7, 0.2f}, Case{70, 3, 0.05f}}) {
        const image::Image in = test::makeImage(c.w, c.h, [&](int x, int row) -> std::array<float, 3> {
            const float g = c.grain * float(((x * 7919 + row * 104729) % 97) - 48) / 48.0f;
            const float step = x > c.w / 2 ? 0.4f : 0.0f; // a real edge
            return {0.3f + step + g, 0.5f * float(row) / float(c.h) + g, 0.2f + 0.5f * g};
        });
        const image::Rect e = in.extent();
        const image::Image smoothed =
            image::gaussianBlur(develop::medianFilter(in.clampedToExtent()).clampedToExtent(), 1.5);

        image::Image m = develop::edges(smoothed, 4);
        m = image::maximumComponent(m);
        m = image::colorMatrix(m, image::ColorMatrix::fromVectors({60, 0, 0, 0}, {0, 60, 0, 0}, {0, 0, 60, 0},
                                                                  {0, 0, 0, 1}, {0, 0, 0, 0}));
        m = image::colorClamp(m);
        m = discMaximum(test::renderWhole(m.cropped(e)), 5);
        m = image::gaussianBlur(m.cropped(e).clampedToExtent(), 1);
        const image::Image reference = image::colorInvert(m).cropped(e);

        const image::Image fused = develop::flatnessMask(smoothed, e);
        ASSERT_EQ(fused.extent(), e);
        const auto want = test::renderWhole(reference), got = test::renderWhole(fused);
        ASSERT_EQ(got.width, c.w);
        ASSERT_EQ(got.height, c.h);
        // Equal today bit for bit; the margin only lets the library reorder its sums.
        EXPECT_LE(test::maxDifference(want, got), 1e-6) << c.w << "x" << c.h;
        // The large image is neither all flat nor all edge, so the comparison means something.
        float lo = 1, hi = 0;
        for (int row = 0; row < c.h; ++row)
            for (int x = 0; x < c.w; ++x) lo = std::min(lo, px(got, x, row)[0]), hi = std::max(hi, px(got, x, row)[0]);
        if (c.w > 100) {
            EXPECT_LT(lo, 0.5f);
            EXPECT_GT(hi, 0.5f);
        }

        // A region away from the origin computes the same pixels.
        const image::IRect part{c.w / 3, c.h / 3, c.w, c.h};
        EXPECT_LE(test::maxDifference(test::renderRegion(reference, part), test::renderRegion(fused, part)), 1e-6);
        const auto whole = test::renderWhole(fused), sub = test::renderRegion(fused, part);
        for (int row = 0; row < sub.height; ++row)
            for (int x = 0; x < sub.width; ++x)
                ASSERT_EQ(px(sub, x, row), px(whole, part.x0 + x, row)) << x << "," << row;
    }
}

// The sharpening row as the library-built path applies it: src[0] the image, src[1] the
// blurred grey luma (both premultiplied).
void referenceSharpenRow(const void* p, float* d, const float* const* src, int n, int, int) {
    const float k = *static_cast<const float*>(p);
    const float *s = src[0], *b = src[1];
    for (int i = 0; i < 4 * n; i += 4) {
        const float a = s[i + 3];
        if (!(a > 0)) {
            d[i] = s[i], d[i + 1] = s[i + 1], d[i + 2] = s[i + 2], d[i + 3] = a;
            continue;
        }
        const float inv = 1 / a;
        const float y = (0.2126f * s[i] + 0.7152f * s[i + 1] + 0.0722f * s[i + 2]) * inv;
        const float yb = b[i + 3] > 0 ? b[i] / b[i + 3] : y;
        const float delta = k * (y - yb) * a;
        d[i] = s[i] + delta, d[i + 1] = s[i + 1] + delta, d[i + 2] = s[i + 2] + delta, d[i + 3] = a;
    }
}

// Sharpening with a small radius runs as one node; it must give what the library's
// luma matrix, clamp and blur followed by the sharpening row give, with partly
// transparent pixels too, at the borders and across tile seams.
// An opaque picture too: there the node takes the blurred alpha as one number for the
// whole picture, which must be the blur's own bits, so that case is compared exactly.
// Wider radii blur the grey luma on its planes, which must give the library's blur of
// four channels bit for bit, opaque or not.
TEST(DevelopDetailFilters, SharpeningMatchesTheLibrarySteps) {
    const int w = 83, h = 71;
    for (const bool opaque : {false, true}) {
        auto buffer = std::make_shared<image::PixelBuffer>(w, h);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                float* p = buffer->at(x, y);
                const float g = float(((x * 7919 + y * 104729) % 97) - 48) / 480.0f;
                p[0] = 0.3f + g + (x > 40 ? 0.4f : 0.0f);
                p[1] = 0.5f * float(y) / float(h) + g;
                p[2] = 0.2f + 0.5f * g;
                p[3] = opaque ? 1.0f : (x + y) % 13 == 0 ? 0.0f : (x % 5 == 0 ? 0.5f : 1.0f);
            }
        const image::Image in = image::Image::fromBuffer(buffer);
        const float kr = 0.2126f, kg = 0.7152f, kb = 0.0722f;
        const auto luma = image::ColorMatrix::fromVectors({kr, kg, kb, 0}, {kr, kg, kb, 0}, {kr, kg, kb, 0},
                                                          {0, 0, 0, 1}, {0, 0, 0, 0});
        for (const double radius : {0.3, 1.0, 1.7, 2.9, 3.5, 6.0}) {
            for (const double sharpness : {0.4, -0.7, 2.0}) {
                const image::Image fused = develop::sharpenLuminance(in, sharpness, radius);
                ASSERT_EQ(fused.extent(), in.extent());
                const image::Image blurred =
                    image::gaussianBlur(image::colorMatrix(in, luma).clampedToExtent(), radius).cropped(in.extent());
                const float k = float(sharpness);
                std::vector<image::NodePtr> inputs{in.node(), blurred.node()};
                const image::Image reference(std::make_shared<image::PointNode<float>>(
                    "referenceSharpen", inputs, in.extent(),
                    image::nodeHasher("referenceSharpen", inputs).add(double(k)).finish(), k,
                    std::initializer_list<image::PointFn>{referenceSharpenRow}));
                const auto want = test::renderWhole(reference), got = test::renderWhole(fused);
                // Equal today bit for bit; the margin only lets the library reorder its sums.
                const double margin = opaque || radius >= 3 ? 0.0 : 1e-6;
                EXPECT_LE(test::maxDifference(want, got), margin) << radius << " " << sharpness << " " << opaque;
                const image::IRect part{w / 3, h / 4, w, h};
                EXPECT_LE(test::maxDifference(test::renderRegion(reference, part), test::renderRegion(fused, part)),
                          margin);
            }
        }
    }
}

TEST(DevelopDetailFilters, FlatnessMaskOfNothingIsEmpty) {
    const image::Image in = test::rampImage();
    EXPECT_TRUE(develop::flatnessMask(image::Image(), in.extent()).isEmpty());
    EXPECT_TRUE(develop::flatnessMask(in.clampedToExtent(), image::Rect()).isEmpty());
}

} // namespace
} // namespace vesk
