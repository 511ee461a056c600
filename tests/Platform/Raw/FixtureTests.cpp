/*
 * Checks raw decoding against real camera files from a shared fixture folder. Each test skips when
 * that folder is absent. The tests compare metadata and output sizes with the values in the
 * kFixtures table, check that the pixels look like a photograph, check where thumbnails come from
 * and check that properties are read. A separate test checks that turning lens correction on
 * changes the decoded pixels.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "Platform/ImageIO/ImageProperties.h"
#include "Platform/ImageIO/Thumbnail.h"
#include "Platform/Raw/RawFilter.h"
#include "TestSupport/Fixtures.h"

using namespace vesk;

namespace {

// One row of expectations per fixture file; width and height are the full-size output the other
// checks compare against.
struct Fixture {
    const char* file;
    const char* make;
    int width, height; // full-size output, before orientation
    bool mosaic;
    bool lensSupported;
    bool hasLargePreview; // an embedded preview of at least 128 pixels
};

// Sizes are LibRaw's output sizes from the fixtures' README.
const Fixture kFixtures[] = {
    {"canon_eos550d_magiclantern_colorchart.dng", "Canon", 1734, 1156, true, false, false},
    {"canon_powershot_g2_CRW_0304.crw", "Canon", 2312, 1720, true, true, true},
    {"canon_powershot_s40_CRW_0119.crw", "Canon", 2312, 1720, true, true, true},
    {"kodak_dc120_P003908.kdc", "Kodak", 1301, 976, true, false, false},
    {"kodak_dc50_DC0008L.kdc", "Kodak", 768, 512, true, false, false},
    {"lg_h815_linear_lossy_sample_1mp.dng", "LG", 600, 338, false, true, true},
};

} // namespace

// Every real camera file decodes at half size (and the smallest at full size) to a
// real picture: right size, finite, neither black nor blown out.
TEST(RawFixtures, EachCameraFileDecodes) {
    auto folder = test::rawFixturesFolder();
    if (!folder) GTEST_SKIP() << "the shared RAW fixtures are not beside the checkout";
    for (const Fixture& fx : kFixtures) {
        const auto path = *folder / fx.file;
        auto f = raw::RawFilter::create(path);
        ASSERT_TRUE(f) << fx.file << ": " << f.error().message;
        EXPECT_EQ(f->metadata().make, fx.make) << fx.file;
        EXPECT_EQ(f->metadata().width, fx.width) << fx.file;
        EXPECT_EQ(f->metadata().height, fx.height) << fx.file;
        EXPECT_EQ(f->metadata().mosaic, fx.mosaic) << fx.file;
        EXPECT_EQ(f->isLensCorrectionSupported(), fx.lensSupported) << fx.file;
        // Only small files decode at full size. The dc50 (768·512 = 393216) and the LG (600·338 =
        // 202800) qualify; the 550D (1734·1156 ≈ 2.0 million) decodes at half size and is expected
        // at 867×578.
        const bool full = fx.width * fx.height < 500000;
        f->setHalfSize(!full);
        auto img = f->outputImage();
        ASSERT_TRUE(img) << fx.file << ": " << img.error().message;
        // A tolerance of 1 covers odd full sizes: 1301/2 is 650 in integer division, while a
        // decoder may round to 651.
        EXPECT_NEAR(img->width, full ? fx.width : fx.width / 2, 1) << fx.file;
        EXPECT_NEAR(img->height, full ? fx.height : fx.height / 2, 1) << fx.file;
        double sum = 0, sumSquares = 0;
        std::size_t n = 0;
        // Pixels are stored as four floats; only the three colour channels are checked and summed,
        // alpha is skipped.
        for (std::size_t i = 0; i < img->pixels.size(); i += 4) {
            for (int c = 0; c < 3; ++c) {
                const float v = img->pixels[i + c];
                ASSERT_TRUE(std::isfinite(v)) << fx.file;
                sum += v;
                sumSquares += double(v) * v;
                ++n;
            }
        }
        // The spread is the standard deviation, computed as E[v²] − mean². The max keeps rounding
        // from producing a negative square root for an almost flat image.
        const double m = sum / n, spread = std::sqrt(std::max(0.0, sumSquares / n - m * m));
        EXPECT_GT(m, 0.03) << fx.file;
        EXPECT_LT(m, 0.9) << fx.file;
        EXPECT_GT(spread, 0.02) << fx.file << ": a real picture has contrast";
    }
}

TEST(RawFixtures, ThumbnailsComeFromPreviewsWhereLargeEnough) {
    auto folder = test::rawFixturesFolder();
    if (!folder) GTEST_SKIP() << "the shared RAW fixtures are not beside the checkout";
    for (const Fixture& fx : kFixtures) {
        // A 128-pixel thumbnail is expected only where the fixture has a large enough embedded
        // preview; when one is returned, its longer side must be exactly 128.
        auto t = imageio::thumbnail(*folder / fx.file, 128);
        EXPECT_EQ(bool(t), fx.hasLargePreview) << fx.file;
        if (t) { EXPECT_EQ(std::max(t->width, t->height), 128) << fx.file; }
    }
}

TEST(RawFixtures, PropertiesComeFromLibRaw) {
    auto folder = test::rawFixturesFolder();
    if (!folder) GTEST_SKIP() << "the shared RAW fixtures are not beside the checkout";
    auto p = imageio::readImageProperties(*folder / "canon_powershot_g2_CRW_0304.crw");
    ASSERT_TRUE(p) << p.error().message;
    EXPECT_EQ(p->tiffMake, "Canon");
    EXPECT_EQ(p->tiffModel, "PowerShot G2");
    ASSERT_TRUE(p->exifISOSpeedRatings);
    EXPECT_EQ(p->exifISOSpeedRatings->at(0), 50);
    // If the exposure time is missing, value_or(1) gives 1/1 = 1, which lies far outside 51 ± 3,
    // so the check fails.
    EXPECT_NEAR(1.0 / p->exifExposureTime.value_or(1), 51, 3); // 1/52 s in the EXIF, APEX-rounded by LibRaw
    EXPECT_EQ(p->pixelWidth, 2312);
    auto kodak = imageio::readImageProperties(*folder / "kodak_dc120_P003908.kdc");
    ASSERT_TRUE(kodak);
    EXPECT_EQ(kodak->pixelWidth, 1301); // non-square pixels stretched like the decoder
}

TEST(RawFixtures, LensCorrectionChangesTheGeometryWhereSupported) {
    auto folder = test::rawFixturesFolder();
    if (!folder) GTEST_SKIP() << "the shared RAW fixtures are not beside the checkout";
    // Each call decodes the same file afresh at half size, so the two results differ only in the
    // lens setting.
    auto decode = [&](bool lens) {
        auto f = raw::RawFilter::create(*folder / "canon_powershot_g2_CRW_0304.crw");
        EXPECT_TRUE(f);
        f->setHalfSize(true);
        f->setLensCorrectionEnabled(lens);
        return std::move(*f->outputImage());
    };
    const auto corrected = decode(true), plain = decode(false);
    ASSERT_EQ(corrected.width, plain.width);
    double difference = 0;
    for (std::size_t i = 0; i < plain.pixels.size(); ++i)
        difference += std::fabs(plain.pixels[i] - corrected.pixels[i]);
    // The mean absolute difference over every stored float, alpha included, must exceed 1e-3 for
    // the geometry change to count.
    EXPECT_GT(difference / plain.pixels.size(), 1e-3);
}
