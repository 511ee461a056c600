/*
 * Tests imageio::thumbnail on files written by the TestImages encoders, checking the chosen size,
 * use of the EXIF thumbnail, orientation and failure cases. It also tests downscaleToFit on flat
 * and checkerboard buffers. encodedRed turns the centre pixel's red back into sRGB encoding, so
 * expectations can be stated as 0 or 1.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "Platform/ImageIO/Resample.h"
#include "Platform/ImageIO/Thumbnail.h"
#include "Platform/ImageIO/TransferFunctions.h"
#include "TestImages.h"
#include "TestSupport/TempDir.h"

using namespace vesk;
namespace fs = std::filesystem;

namespace {

// Pure red reads about 1 and pure blue about 0 after linearToSrgb, which tells which source the
// thumbnail came from.
float encodedRed(const image::PixelBuffer& img) {
    return imageio::linearToSrgb(img.at(img.width / 2, img.height / 2)[0]);
}

} // namespace

// A 640 × 480 blue JPEG with a red 160 × 120 EXIF thumbnail: the thumbnail is used
// when it is large enough, the image itself otherwise; never larger than asked.
TEST(Thumbnail, UsesTheEmbeddedThumbnailOnlyWhenItIsLargeEnough) {
    const std::string small = test::encodeJpeg(test::solidImage(160, 120, 255, 0, 0));
    const std::string exif = test::exifBlock(1, small);
    test::TempDir dir;
    const fs::path file = dir.write("t.jpg", test::encodeJpeg(test::solidImage(640, 480, 0, 0, 255), {.exif = exif}));
    struct Case {
        int maxPixel, width, height;
        bool fromThumbnail;
    };
    // At 100, the 160 × 120 thumbnail is scaled to 100 × 75, and at 160 it is taken as it is. At
    // 161 the thumbnail would need enlarging, so the 640 × 480 image is scaled to 161 × 121, since
    // 480 × 161 / 640 = 120.75. At 2000 the image keeps its own size.
    for (const Case& c : {Case{100, 100, 75, true}, Case{160, 160, 120, true}, Case{161, 161, 121, false},
                          Case{300, 300, 225, false}, Case{2000, 640, 480, false}}) {
        auto t = imageio::thumbnail(file, c.maxPixel);
        ASSERT_TRUE(t) << c.maxPixel << ": " << t.error().message;
        EXPECT_EQ(t->width, c.width) << c.maxPixel;
        EXPECT_EQ(t->height, c.height) << c.maxPixel;
        EXPECT_NEAR(encodedRed(*t), c.fromThumbnail ? 1.0f : 0.0f, 0.05) << c.maxPixel;
    }
}

TEST(Thumbnail, CapsTheLongestEdgeInEveryFormatAndNeverEnlarges) {
    test::TempDir dir;
    const test::Image8 wide = test::cornerPattern(300, 200, 20);
    fs::path tif = dir / "t.tif";
    // Orientation 6 swaps the sides, so the 300 × 200 image comes back 200 wide and 300 tall. The
    // JPEG below carries the same orientation in its EXIF block.
    test::writeTiff(tif, {.width = 300, .height = 200, .orientation = 6, .samples = wide.data});
    std::vector<fs::path> files = {dir.write("t.png", test::encodePng(wide)),
                                   dir.write("t.jpg", test::encodeJpeg(wide, {.exif = test::exifBlock(6)})), tif};
    std::string heic = test::encodeHeic(wide);
    if (!heic.empty()) files.push_back(dir.write("t.heic", heic));
    for (const fs::path& f : files) {
        // The PNG and HEIC carry no orientation here, so they stay landscape.
        const bool rotated = f.extension() == ".tif" || f.extension() == ".jpg";
        for (int maxPixel : {1, 64, 150, 299, 300, 1000}) {
            auto t = imageio::thumbnail(f, maxPixel);
            ASSERT_TRUE(t) << f << " " << maxPixel;
            const int longEdge = std::max(t->width, t->height);
            // The long edge equals maxPixel up to the source's 300 and is never larger.
            EXPECT_EQ(longEdge, std::min(maxPixel, 300)) << f << " " << maxPixel;
            // At maxPixel 1 both sides are 1, so the orientation cannot be seen.
            if (longEdge > 1) { EXPECT_EQ(t->height > t->width, rotated) << f << " " << maxPixel; }
        }
    }
    // Bytes that are not an image, and a maximum of 0, both give an error instead of a thumbnail.
    auto none = imageio::thumbnail(dir.write("x.bin", "not an image at all"), 64);
    EXPECT_FALSE(none);
    EXPECT_FALSE(imageio::thumbnail(files[0], 0));
}

TEST(Resample, AreaAveragingKeepsFlatFieldsFlatAndMeans) {
    image::PixelBuffer flat(97, 61);
    for (std::size_t i = 0; i < flat.pixels.size(); ++i) flat.pixels[i] = i % 4 == 3 ? 1.0f : 0.3f;
    // 97 × 61 fitted to 10 gives 10 × 6, since 61 × 10 / 97 ≈ 6.3. A colour of 0.3 and an alpha of
    // 1 must both survive averaging unchanged.
    auto small = imageio::downscaleToFit(flat, 10);
    ASSERT_EQ(small.width, 10);
    ASSERT_EQ(small.height, 6);
    for (float v : small.pixels) EXPECT_TRUE(std::fabs(v - 0.3f) < 1e-5f || std::fabs(v - 1.0f) < 1e-5f);
    // A checkerboard averages to its mean.
    image::PixelBuffer checker(64, 64);
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 64; ++x) checker.at(x, y)[0] = (x + y) % 2 ? 1.0f : 0.0f;
    // Each output pixel averages an 8 × 8 block, half of it 1 and half 0, which gives 0.5.
    auto grey = imageio::downscaleToFit(checker, 8);
    EXPECT_NEAR(grey.at(3, 3)[0], 0.5f, 1e-5f);
    // A limit equal to the size leaves the width unchanged.
    auto same = imageio::downscaleToFit(checker, 64);
    EXPECT_EQ(same.width, 64);
}
