// Histogram sampling, binning, clipping and the curve backdrop.

#include "ImageTestSupport.h"
#include "Platform/Image/Histogram.h"

namespace vesk::image {
namespace {

// A constant colour cropped to w by h pixels at the origin.
Image solid(int w, int h, const Rgba& c) { return Image::constant(c).cropped({0, 0, double(w), double(h)}); }

// The sampled buffer is at most 512 wide, and the height is scaled by the same factor. For
// 4000x3000, 3000 * 512 / 4000 = 384. For 513x100 the exact 99.8 gives 100. Very wide images never
// drop below one row.
TEST(Histogram, SampledSizes) {
    RenderContext ctx;
    struct Case {
        int w, h, sw, sh;
    };
    for (const Case& c : {Case{512, 300, 512, 300}, Case{513, 100, 512, 100}, Case{4000, 3000, 512, 384},
                          Case{10000, 10, 512, 1}, Case{10000, 5, 512, 1}}) {
        const auto buf = Histogram::rgbaBuffer(solid(c.w, c.h, {0.2f, 0.3f, 0.4f, 1}), ctx);
        ASSERT_TRUE(buf) << c.w;
        EXPECT_EQ(buf->width, c.sw) << c.w << "x" << c.h;
        EXPECT_EQ(buf->height, c.sh) << c.w << "x" << c.h;
        EXPECT_EQ(buf->pixels.size(), std::size_t(c.sw) * std::size_t(c.sh) * 4);
    }
    EXPECT_FALSE(Histogram::rgbaBuffer(Image(), ctx));
    // Empty and infinite images yield no buffer.
    EXPECT_FALSE(Histogram::rgbaBuffer(Image::constant({1, 1, 1, 1}), ctx));
}

TEST(Histogram, EmptyImagesGiveTheEmptyHistogram) {
    const HistogramData d = Histogram::compute(Image());
    EXPECT_EQ(d, HistogramData::empty());
    EXPECT_EQ(d.luma.size(), 256u);
    // The peak is reported as 1 even though every bin is zero.
    EXPECT_EQ(d.lumaPeak(), 1);
    EXPECT_EQ(d.shadowClipFraction, 0);
}

TEST(Histogram, BinsClipLevelsAndMasks) {
    // Five pixels: blown, neither, blocked, not blocked, transparent (premultiplied to black).
    const std::vector<std::uint8_t> px{250, 0, 0, 255, 249, 249, 249, 255, 5, 5, 5, 255, 5, 5, 6, 255, 0, 0, 0, 0};
    // Each group of four bytes is one RGBA pixel. Only the first pixel counts as blown: its red is
    // 250, while the 249 grey is not. Shadows count the 5, 5, 5 pixel and the transparent black,
    // but not 5, 5, 6.
    const HistogramData d = Histogram::binBuffer(px, std::nullopt, 0);
    EXPECT_DOUBLE_EQ(d.highlightClipFraction, 1.0 / 5);
    EXPECT_DOUBLE_EQ(d.shadowClipFraction, 2.0 / 5);
    EXPECT_EQ(d.red[250], 1);
    // Red 250 alone lands in luma bin (77 * 250) >> 8 = 19250 >> 8 = 75.
    EXPECT_EQ(d.luma[(77 * 250) >> 8], 1);
    EXPECT_EQ(d.luma[249], 1);
    // The mask's red byte against the threshold: equal counts, below skips.
    const std::vector<std::uint8_t> mask{128, 0, 0, 0, 127, 0, 0, 0, 200, 0, 0, 0, 0, 0, 0, 0, 255, 0, 0, 0};
    const HistogramData m = Histogram::binBuffer(px, std::span<const std::uint8_t>(mask), 128);
    EXPECT_EQ(m.red[250], 1);
    EXPECT_EQ(m.red[249], 0);
    EXPECT_DOUBLE_EQ(m.shadowClipFraction, 2.0 / 3);
    const std::vector<std::uint8_t> none(px.size(), 0);
    // An all-zero mask with threshold 1 skips every pixel. The peak still reads 1, and the clip
    // fraction is 0 rather than a division by zero.
    const HistogramData z = Histogram::binBuffer(px, std::span<const std::uint8_t>(none), 1);
    EXPECT_EQ(z.redPeak(), 1);
    EXPECT_EQ(z.highlightClipFraction, 0);
}

TEST(Histogram, BlackImageAndMaskedCompute) {
    RenderContext ctx;
    const HistogramData black = Histogram::compute(solid(40, 30, {0, 0, 0, 1}), ctx);
    // All 40 * 30 = 1200 black pixels fall in bin 0 and count as blocked.
    EXPECT_EQ(black.luma[0], 40 * 30);
    EXPECT_EQ(black.shadowClipFraction, 1);
    EXPECT_EQ(black.highlightClipFraction, 0);
    // Left half white mask over a picture whose left half is black and right half white.
    const Image picture = solid(20, 10, {0, 0, 0, 1}).composited(solid(40, 10, {1, 1, 1, 1}));
    const Image mask = solid(20, 10, {1, 1, 1, 1}).composited(solid(40, 10, {0, 0, 0, 1}));
    const HistogramData masked = Histogram::compute(picture, mask, 128, ctx);
    // Only the 20 * 10 = 200 black pixels under the white half of the mask are counted. The white
    // half is excluded.
    EXPECT_EQ(masked.luma[0], 200);
    EXPECT_EQ(masked.luma[255], 0);
    // A mask of another size gives the whole-image histogram.
    EXPECT_EQ(Histogram::compute(picture, solid(7, 7, {1, 1, 1, 1}), 128, ctx), Histogram::compute(picture, ctx));
}

TEST(ClippingOverlay, MarksBlownRedAndBlockedBlue) {
    RenderContext ctx;
    // With nothing blown or blocked there is no overlay.
    EXPECT_FALSE(ClippingOverlay::image(solid(8, 8, {0.5f, 0.5f, 0.5f, 1}), ctx));
    const Image img = solid(4, 8, {1, 1, 1, 1}).composited(solid(8, 8, {0, 0, 0, 1}));
    const auto overlay = ClippingOverlay::image(img, ctx);
    ASSERT_TRUE(overlay);
    EXPECT_EQ(overlay->width, 8);
    EXPECT_EQ(overlay->height, 8);
    EXPECT_EQ((std::vector<std::uint8_t>(overlay->pixels.begin(), overlay->pixels.begin() + 4)),
              (std::vector<std::uint8_t>{255, 0, 0, 255}));
    // Bytes 28 to 31 are pixel 7 of the first row, which lies in the black half and is marked
    // blue.
    EXPECT_EQ((std::vector<std::uint8_t>(overlay->pixels.begin() + 28, overlay->pixels.begin() + 32)),
              (std::vector<std::uint8_t>{0, 0, 255, 255}));
}

TEST(CurveHistogram, ChannelsPeaksAndHeights) {
    HistogramData d = HistogramData::empty();
    d.red[3] = 10;
    EXPECT_EQ(CurveHistogram::peak(CurveHistogram::Channel::red, d), 10);
    // The master channel on an empty histogram falls back to the luma peak of 1.
    EXPECT_EQ(CurveHistogram::peak(CurveHistogram::Channel::master, d), 1);
    EXPECT_EQ(&CurveHistogram::bins(CurveHistogram::Channel::master, d), &d.luma);
    const std::vector<std::int64_t> bins{0, 5, 20};
    // Each bin is divided by the peak and capped at 1: 5 / 10 = 0.5, and 20 / 10 is capped to 1. A
    // peak of 0 gives 0 for empty bins and 1 for every nonzero one.
    EXPECT_EQ(CurveHistogram::normalizedHeights(bins, 10), (std::vector<double>{0, 0.5, 1}));
    EXPECT_EQ(CurveHistogram::normalizedHeights(bins, 0), (std::vector<double>{0, 1, 1}));
    EXPECT_TRUE(CurveHistogram::normalizedHeights({}, 3).empty());
}

} // namespace
} // namespace vesk::image
