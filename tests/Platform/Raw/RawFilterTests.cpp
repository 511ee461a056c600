#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <thread>

#include <libraw/libraw.h>

#include "DngWriter.h"
#include "Platform/Image/RenderContext.h"
#include "Platform/Image/Simd.h"
#include "Platform/ImageIO/ImageProperties.h"
#include "Platform/ImageIO/Orientation.h"
#include "Platform/ImageIO/Thumbnail.h"
#include "Platform/ImageIO/TransferFunctions.h"
#include "Platform/Raw/BaseToneCurve.h"
#include "Platform/Raw/DetailFilters.h"
#include "Platform/Raw/RawDecodeParams.h"
#include "Platform/Raw/RawFilter.h"
#include "TestSupport/LimitedChild.h"
#include "TestSupport/TempDir.h"
#include "TestSupport/VectorInvariance.h"

using namespace vesk;
namespace fs = std::filesystem;

namespace {

constexpr std::array<float, 3> kNeutral{0.5f, 1.0f, 0.75f};

// A grey scene at `level` seen through a camera whose as-shot neutral is kNeutral.
test::DngOptions greyDng(double level) {
    test::DngOptions o;
    o.asShotNeutral = kNeutral;
    o.scene = [level](int, int, int c) { return level * kNeutral[c]; };
    return o;
}

raw::RawFilter filterFor(const fs::path& path) {
    auto f = raw::RawFilter::create(path);
    EXPECT_TRUE(f) << f.error().message;
    return std::move(*f);
}

// Everything that is not white balance or the tone curve switched off.
void plain(raw::RawFilter& f) {
    f.setLuminanceNoiseReductionAmount(0);
    f.setColorNoiseReductionAmount(0);
    f.setSharpnessAmount(0);
}

std::array<double, 3> mean(const image::PixelBuffer& img, int x0 = 0, int y0 = 0, int w = -1, int h = -1) {
    if (w < 0) w = img.width;
    if (h < 0) h = img.height;
    std::array<double, 3> s{0, 0, 0};
    for (int y = y0; y < y0 + h; ++y)
        for (int x = x0; x < x0 + w; ++x)
            for (int c = 0; c < 3; ++c) s[c] += img.at(x, y)[c];
    for (double& v : s) v /= double(w) * h;
    return s;
}

} // namespace

// Levels, white balance, exposure and boost on a flat grey field, and the half-size
// decode agreeing with the full one.
TEST(RawFilter, FlatFieldDecodesToTheExpectedGreyAtFullAndHalfSize) {
    struct Case {
        const char* name;
        double level;
        float exposure, boost;
        bool defaults; // camera default noise reduction and sharpness left on
        float want;
    };
    const Case cases[] = {
        {"linear", 0.2, 0, 0, false, 0.2f},
        {"one stop up", 0.2, 1, 0, false, 0.4f},
        {"base curve", 0.18, 0, 1, false, raw::baseToneCurve(0.18f)},
        {"half boost", 0.5, 0, 0.5f, false, 0.5f + 0.5f * (raw::baseToneCurve(0.5f) - 0.5f)},
        {"with detail defaults", 0.3, 0, 1, true, raw::baseToneCurve(0.3f)},
        {"clipped white stays neutral", 1.0, 0, 0, false, 1.0f},
    };
    test::TempDir dir;
    for (const Case& c : cases) {
        const fs::path file = dir / "flat.dng";
        test::writeDng(file, greyDng(c.level));
        for (bool half : {false, true}) {
            auto f = filterFor(file);
            if (!c.defaults) plain(f);
            f.setExposure(c.exposure);
            f.setBoostAmount(c.boost);
            f.setHalfSize(half);
            auto img = f.outputImage();
            ASSERT_TRUE(img) << c.name << ": " << img.error().message;
            EXPECT_EQ(img->width, half ? 32 : 64) << c.name;
            EXPECT_EQ(img->height, half ? 24 : 48) << c.name;
            for (int y = 0; y < img->height; y += 5)
                for (int x = 0; x < img->width; x += 3)
                    for (int k = 0; k < 3; ++k)
                        ASSERT_NEAR(img->at(x, y)[k], c.want, 2e-4)
                            << c.name << (half ? " half" : " full") << " at " << x << "," << y;
        }
    }
}

TEST(RawFilter, WhiteBalanceAsShotEqualsItsOwnTemperatureAndMovesWithKelvin) {
    test::TempDir dir;
    const fs::path file = dir / "grey.dng";
    test::writeDng(file, greyDng(0.3));
    auto asShot = filterFor(file);
    plain(asShot);
    asShot.setBoostAmount(0);
    EXPECT_TRUE(asShot.isWhiteBalanceAsShot());
    auto reference = asShot.outputImage();
    ASSERT_TRUE(reference);

    auto same = filterFor(file);
    plain(same);
    same.setBoostAmount(0);
    same.setNeutralTemperature(asShot.neutralTemperature());
    same.setNeutralTint(asShot.neutralTint());
    EXPECT_FALSE(same.isWhiteBalanceAsShot());
    auto sameImage = same.outputImage();
    ASSERT_TRUE(sameImage);
    for (std::size_t i = 0; i < reference->pixels.size(); ++i)
        ASSERT_NEAR(sameImage->pixels[i], reference->pixels[i], 2e-4) << i;

    // A white point warmer than the light makes the picture bluer, a cooler one redder.
    struct Case {
        double kelvinOffset;
        bool bluer;
    };
    for (const Case& c : {Case{-1500, true}, Case{+3000, false}}) {
        auto f = filterFor(file);
        plain(f);
        f.setBoostAmount(0);
        f.setNeutralTemperature(float(asShot.neutralTemperature() + c.kelvinOffset));
        auto img = f.outputImage();
        ASSERT_TRUE(img);
        auto m = mean(*img);
        EXPECT_EQ(m[2] > m[0], c.bluer) << c.kelvinOffset << ": " << m[0] << " " << m[2];
    }
    // Only the tint set: the temperature stays as shot, magenta tint means less green.
    auto tinted = filterFor(file);
    plain(tinted);
    tinted.setBoostAmount(0);
    tinted.setNeutralTint(tinted.neutralTint() + 30);
    auto m = mean(*tinted.outputImage());
    EXPECT_LT(m[1], std::min(m[0], m[2]));
}

// The DNG's orientation tag is applied once: red top left, green top right, blue
// bottom left, white bottom right as stored.
TEST(RawFilter, AppliesTheFileOrientationOnce) {
    enum Corner { red, green, blue, white };
    struct Case {
        int orientation;
        Corner topLeft, topRight, bottomLeft, bottomRight;
    };
    const Case cases[] = {{1, red, green, blue, white}, {2, green, red, white, blue}, {3, white, blue, green, red},
                          {4, blue, white, red, green}, {5, red, blue, green, white}, {6, blue, red, white, green},
                          {7, white, green, blue, red}, {8, green, white, red, blue}};
    auto corner = [](const image::PixelBuffer& img, int x, int y) {
        auto m = mean(img, x, y, 6, 6);
        if (m[0] > 0.3 && m[1] > 0.3 && m[2] > 0.3) return white;
        if (m[0] > 0.3) return red;
        return m[1] > 0.3 ? green : blue;
    };
    test::TempDir dir;
    for (const Case& c : cases) {
        test::DngOptions o;
        o.orientation = c.orientation;
        o.scene = [](int x, int y, int ch) {
            const bool right = x >= 32, bottom = y >= 24;
            const int colour = bottom ? (right ? 3 : 2) : (right ? 1 : 0);
            return colour == 3 || colour == ch ? 0.5 : 0.02;
        };
        const fs::path file = dir / "o.dng";
        test::writeDng(file, o);
        for (bool half : {false, true}) {
            auto f = filterFor(file);
            f.setBoostAmount(0);
            f.setHalfSize(half);
            auto img = f.outputImage();
            ASSERT_TRUE(img);
            const bool swapped = c.orientation >= 5;
            const int w = half ? 32 : 64, h = half ? 24 : 48;
            ASSERT_EQ(img->width, swapped ? h : w) << c.orientation;
            ASSERT_EQ(img->height, swapped ? w : h) << c.orientation;
            const int r = img->width - 8, b = img->height - 8;
            EXPECT_EQ(corner(*img, 2, 2), c.topLeft) << c.orientation << (half ? " half" : "");
            EXPECT_EQ(corner(*img, r, 2), c.topRight) << c.orientation << (half ? " half" : "");
            EXPECT_EQ(corner(*img, 2, b), c.bottomLeft) << c.orientation << (half ? " half" : "");
            EXPECT_EQ(corner(*img, r, b), c.bottomRight) << c.orientation << (half ? " half" : "");
        }
    }
}

TEST(RawFilter, DecodesLinearRawWithoutDemosaicking) {
    test::TempDir dir;
    test::DngOptions o = greyDng(0.25);
    o.linearRaw = true;
    const fs::path file = dir / "linear.dng";
    test::writeDng(file, o);
    auto f = filterFor(file);
    EXPECT_FALSE(f.metadata().mosaic);
    EXPECT_FLOAT_EQ(f.sharpnessAmount(), 0.2f);
    plain(f);
    f.setBoostAmount(0);
    for (bool half : {false, true}) {
        f.setHalfSize(half);
        auto img = f.outputImage();
        ASSERT_TRUE(img) << img.error().message;
        EXPECT_EQ(img->width, half ? 32 : 64);
        auto m = mean(*img);
        for (double v : m) EXPECT_NEAR(v, 0.25, 2e-4);
    }
}

// Data our own route does not read goes through LibRaw's processing: Phase One files
// (LibRaw applies its corrections), and colour filter arrays that are no 2×2 Bayer
// (greens in one column; LibRaw's interpolation does not know such a pattern either,
// so only the size is checked there).
TEST(RawFilter, OtherDataFallsBackToLibRawProcessing) {
    struct Case {
        const char* name;
        std::array<int, 4> cfa;
        const char* make;
        bool checkGrey;
    };
    const Case cases[] = {{"Phase One", {0, 1, 1, 2}, "Phase One", true},
                          {"greens in one column", {0, 1, 2, 1}, "Vesk", false}};
    test::TempDir dir;
    for (const Case& c : cases) {
        test::DngOptions o = greyDng(0.3);
        o.cfa = c.cfa;
        o.make = c.make;
        const fs::path file = dir / "other.dng";
        test::writeDng(file, o);
        for (bool half : {false, true}) {
            auto f = filterFor(file);
            plain(f);
            f.setBoostAmount(0);
            f.setHalfSize(half);
            auto img = f.outputImage();
            ASSERT_TRUE(img) << c.name << ": " << img.error().message;
            EXPECT_EQ(img->width, half ? 32 : 64) << c.name;
            EXPECT_EQ(img->height, half ? 24 : 48) << c.name;
            auto m = mean(*img, 4, 4, img->width - 8, img->height - 8);
            for (double v : m) {
                EXPECT_TRUE(std::isfinite(v)) << c.name;
                if (c.checkGrey) { EXPECT_NEAR(v, 0.3, 0.01) << c.name << (half ? " half" : " full"); }
            }
        }
    }
}

TEST(RawFilter, ConfigureAppliesTheRecipeInOrder) {
    test::TempDir dir;
    const fs::path file = dir / "c.dng";
    test::writeDng(file, greyDng(0.2));
    auto f = filterFor(file);
    const float lum = f.luminanceNoiseReductionAmount(), col = f.colorNoiseReductionAmount(),
                sharp = f.sharpnessAmount();
    const float shotTint = f.neutralTint();
    raw::RawDecodeParams p;
    p.exposureEV = 0.5;
    p.boost = 0.25;
    p.neutralTemperature = 4000;
    p.luminanceNR = 0.5;
    p.colorNR = 0;
    p.sharpness = 1;
    p.lensCorrectionAuto = true;
    raw::configure(f, p);
    EXPECT_FLOAT_EQ(f.exposure(), 0.5f);
    EXPECT_FLOAT_EQ(f.boostAmount(), 0.25f);
    EXPECT_FLOAT_EQ(f.neutralTemperature(), 4000);
    EXPECT_FLOAT_EQ(f.neutralTint(), shotTint);
    EXPECT_FLOAT_EQ(f.luminanceNoiseReductionAmount(), lum + (1 - lum) * 0.5f);
    EXPECT_FLOAT_EQ(f.colorNoiseReductionAmount(), col);
    EXPECT_FLOAT_EQ(f.sharpnessAmount(), std::max(sharp, 1.5f));
    // This camera is unknown to lensfun: the switch stays off whatever the recipe says.
    EXPECT_FALSE(f.isLensCorrectionSupported());
    EXPECT_FALSE(f.isLensCorrectionEnabled());
}

TEST(RawFilter, DecodeRawPicksHalfSizeFromTheSizeHint) {
    test::TempDir dir;
    const fs::path file = dir / "h.dng";
    test::writeDng(file, greyDng(0.2));
    struct Case {
        int hint, width;
    };
    for (const Case& c : {Case{0, 64}, Case{32, 32}, Case{33, 64}, Case{20, 32}}) {
        auto img = raw::decodeRaw(file, {}, {.maxEdgeHint = c.hint});
        ASSERT_TRUE(img);
        EXPECT_EQ(img->width, c.width) << c.hint;
    }
}

TEST(RawFilter, RefusesBombsAndFailsCleanlyOnDamage) {
    test::TempDir dir;
    const fs::path good = dir / "good.dng";
    test::writeDng(good, greyDng(0.2));
    const std::string bytes = test::readFile(good);

    auto bomb = raw::RawFilter::create(dir.write("bomb.dng", test::withClaimedSize(bytes, 30000, 30000)));
    ASSERT_FALSE(bomb);
    EXPECT_EQ(bomb.error().code, ErrorCode::fileReadTooLarge) << bomb.error().message;

    auto garbage = raw::RawFilter::create(dir.write("garbage.nef", std::string(5000, '\x11')));
    EXPECT_FALSE(garbage);
    auto empty = raw::RawFilter::create(dir.write("empty.cr2", ""));
    EXPECT_FALSE(empty);
    // Cut anywhere: creating or decoding fails, or (when only pixel data is missing)
    // decodes to an image of the right size; it never crashes.
    for (double keep : {0.01, 0.05, 0.3, 0.7, 0.99}) {
        auto f = raw::RawFilter::create(dir.write("cut.dng", bytes.substr(0, std::size_t(bytes.size() * keep))));
        if (!f) continue;
        auto img = f->outputImage();
        if (img) { EXPECT_EQ(img->width, 64) << keep; }
    }
}

// A DNG of a few kilobytes whose header claims 225 megapixels of uncompressed data
// fails as truncated before the raw buffer is made (the check runs under an
// address-space limit smaller than that buffer), and says so; the whole file decodes.
TEST(RawFilter, TinyFilesClaimingHugeSensorsFailBeforeUnpacking) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    test::TempDir dir;
    const fs::path good = dir / "good.dng";
    test::writeDng(good, greyDng(0.2));
    const fs::path claimed = dir.write("claimed.dng", test::withClaimedSize(test::readFile(good), 15000, 15000));
    EXPECT_EXIT(test::exitUnderMemoryLimit(std::size_t(384) << 20,
                                           [&] {
                                               auto f = raw::RawFilter::create(claimed);
                                               if (!f) return f.error().code == ErrorCode::fileReadCorruptFile ? 0 : 1;
                                               auto img = f->outputImage();
                                               if (img) return 2;
                                               if (img.error().code != ErrorCode::fileReadCorruptFile) return 3;
                                               if (img.error().message.find("ends early") == std::string::npos) {
                                                   std::fprintf(stderr, "%s\n", img.error().message.c_str());
                                                   return 4;
                                               }
                                               return 0;
                                           }),
                testing::ExitedWithCode(0), "");
    auto whole = raw::RawFilter::create(good);
    ASSERT_TRUE(whole);
    EXPECT_TRUE(whole->outputImage());
}

TEST(RawFilter, ParallelDecodesOfOneFileAgreeExactly) {
    test::TempDir dir;
    test::DngOptions o;
    o.scene = [](int x, int y, int c) { return 0.05 + 0.01 * ((x * 7 + y * 3 + c * 11) % 37); };
    const fs::path file = dir / "busy.dng";
    test::writeDng(file, o);
    std::vector<image::PixelBuffer> results(6);
    std::vector<std::thread> threads;
    for (int i = 0; i < 6; ++i)
        threads.emplace_back([&, i] {
            auto f = raw::RawFilter::create(file);
            if (f) {
                f->setHalfSize(i % 2 == 1);
                if (auto img = f->outputImage()) results[i] = std::move(*img);
            }
        });
    for (auto& t : threads) t.join();
    for (int i = 2; i < 6; ++i) {
        ASSERT_FALSE(results[i].isEmpty());
        EXPECT_EQ(results[i].pixels, results[i % 2].pixels) << i;
    }
}

// The colour pass takes whole blocks of pixels inside its curve's table side by side:
// at every vector width and with the vector paths off, a scene from deep shadow to far
// past white (every block kind: inside, outside, and mixed) decodes to the same bits.
class RawFilterVectorWidths : public test::VectorWidthTest {};

TEST_P(RawFilterVectorWidths, DecodesTheSameAsTheScalarLoops) {
    test::TempDir dir;
    test::DngOptions o;
    o.scene = [](int x, int y, int c) { return 0.002 * ((x * 13 + y * 7 + c * 5) % 97) * (1 + (x / 8 + y) % 7); };
    const fs::path file = dir / "range.dng";
    test::writeDng(file, o);
    auto decode = [&] {
        auto img = filterFor(file).outputImage();
        EXPECT_TRUE(img);
        return img ? std::move(*img) : image::PixelBuffer();
    };
    EXPECT_TRUE(test::kernelMatchesScalar(bits(), [&] {
        const image::PixelBuffer out = decode();
        return std::vector<float>(out.pixels.begin(), out.pixels.end());
    }));
}

VESK_VECTOR_WIDTHS(RawFilterVectorWidths);

// A DNG made from a full-colour source, with an embedded preview and a lens name: the
// metadata comes from the header alone, the thumbnail from the preview (shrunk, never
// enlarged, turned by the file's orientation), and the decode shows the source.
TEST(RawFilter, HelperDngCarriesPreviewLensAndSource) {
    auto source = std::make_shared<image::PixelBuffer>(96, 64);
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 96; ++x) {
            float* p = source->at(x, y);
            // Left half orange, right half blue: easy to find in every output.
            p[0] = x < 48 ? 0.6f : 0.05f, p[1] = x < 48 ? 0.3f : 0.1f, p[2] = x < 48 ? 0.05f : 0.5f, p[3] = 1;
        }
    test::DngOptions o;
    o.width = 96, o.height = 64;
    o.scene = test::sceneOf(source);
    o.lensModel = " EF50mm f/1.8 STM\n";
    o.previewWidth = 240, o.previewHeight = 160;
    o.orientation = 6; // turned clockwise: the orange half ends on top
    test::TempDir dir;
    const fs::path file = dir / "SOURCE.DNG";
    test::writeDng(file, o);

    auto props = imageio::readImageProperties(file);
    ASSERT_TRUE(props) << props.error().message;
    EXPECT_EQ(props->exifLensModel.value_or("").find("EF50mm f/1.8 STM"), 1u);
    EXPECT_EQ(props->pixelWidth, 96);
    EXPECT_EQ(props->orientation, 6);
    raw::RawFilter f = filterFor(file);
    EXPECT_NE(f.metadata().lensModel.find("EF50mm f/1.8 STM"), std::string::npos);

    struct Case {
        int maxPixel;
        bool fromPreview;
    };
    for (const Case c : {Case{100, true}, Case{160, true}, Case{240, true}, Case{241, false}, Case{4000, false}}) {
        auto t = imageio::thumbnail(file, c.maxPixel);
        ASSERT_EQ(bool(t), c.fromPreview) << c.maxPixel;
        if (!t) continue;                               // the engine then decodes the RAW data itself
        EXPECT_EQ(t->height, c.maxPixel) << c.maxPixel; // portrait after the turn
        EXPECT_EQ(t->width, std::lround(c.maxPixel * 2 / 3.0)) << c.maxPixel;
        const float* top = t->at(t->width / 2, t->height / 8);
        const float* bottom = t->at(t->width / 2, t->height * 7 / 8);
        EXPECT_NEAR(top[0], 0.6f, 0.03f) << c.maxPixel;
        EXPECT_NEAR(bottom[2], 0.5f, 0.03f) << c.maxPixel;
    }

    // The decode, without the tone curve, gives back the source's linear colours.
    f.setBoostAmount(0);
    plain(f);
    auto img = f.outputImage();
    ASSERT_TRUE(img) << img.error().message;
    ASSERT_EQ(img->width, 64);
    ASSERT_EQ(img->height, 96);
    const auto top = mean(*img, 8, 8, 48, 30), bottom = mean(*img, 8, 58, 48, 30);
    EXPECT_NEAR(top[0], 0.6, 0.02);
    EXPECT_NEAR(top[1], 0.3, 0.02);
    EXPECT_NEAR(bottom[2], 0.5, 0.02);
    EXPECT_NEAR(bottom[0], 0.05, 0.02);
}

// Rows made on demand, in bands of any height, are the whole decode's rows bit for bit,
// with noise reduction and sharpening on and off (their reach crosses every seam).
TEST(RawFilter, RowsOnDemandMatchTheWholeDecodeInBandsOfAnyHeight) {
    test::TempDir dir;
    test::DngOptions o;
    o.width = 71;
    o.height = 157;
    o.asShotNeutral = kNeutral;
    o.scene = [](int x, int y, int c) {
        const double grain = 0.02 * (((x * 7919 + y * 104729 + c * 31) % 97) - 48) / 48.0;
        return std::clamp(0.1 + 0.5 * c * x / 71.0 + 0.3 * y / 157.0 + grain, 0.0, 1.0);
    };
    const fs::path file = dir / "busy.dng";
    test::writeDng(file, o);
    struct Amounts {
        float luminance, colour, sharpness;
    };
    for (const Amounts a : {Amounts{0.6f, 1.5f, 1.2f}, Amounts{0, 0, 0}, Amounts{0.8f, 0, 0}, Amounts{0, 0.7f, 0},
                            Amounts{0, 0, 1}, Amounts{1.4f, 0.3f, 0}}) {
        SCOPED_TRACE(testing::Message() << a.luminance << " " << a.colour << " " << a.sharpness);
        auto configured = [&] {
            raw::RawFilter f = filterFor(file);
            f.setLuminanceNoiseReductionAmount(a.luminance);
            f.setColorNoiseReductionAmount(a.colour);
            f.setSharpnessAmount(a.sharpness);
            f.setExposure(0.4f);
            return f;
        };
        raw::RawFilter whole = configured();
        auto expected = whole.outputImage();
        ASSERT_TRUE(expected) << expected.error().message;
        raw::RawFilter banded = configured();
        ASSERT_TRUE(banded.canMakeRowsOnDemand());
        auto rows = banded.outputRows();
        ASSERT_TRUE(rows) << rows.error().message;
        ASSERT_TRUE(*rows);
        ASSERT_EQ((*rows)->width(), expected->width);
        ASSERT_EQ((*rows)->height(), expected->height);
        for (const int band : {1, 7, 64, 1000}) {
            memory::FloatVector pixels(expected->pixels.size(), -1.0f);
            for (int y = 0; y < expected->height; y += band)
                (*rows)->rows(y, y + band, pixels.data() + expected->rowFloats() * std::size_t(y),
                              expected->rowFloats());
            EXPECT_EQ(pixels, expected->pixels) << "bands of " << band;
        }
    }
}

// The decode stopped before sharpening, then sharpened by the graph's node and turned
// upright, is the whole decode bit for bit: at full and half size, with and without noise
// reduction, on a mosaic and on linear data, in tiles small enough that the blur's reach
// crosses many seams, and at the edges the node leaves to the render context.
TEST(RawFilter, SharpeningAsAGraphNodeGivesTheDecodersOwnPixels) {
    test::TempDir dir;
    image::RenderContext tiny(image::RenderSettings{.tileSize = 16});
    struct Picture {
        bool linear;
        int orientation;
    };
    for (const Picture kind : {Picture{false, 1}, Picture{false, 6}, Picture{true, 3}}) {
        test::DngOptions o;
        o.width = 71;
        o.height = 53;
        o.linearRaw = kind.linear;
        o.orientation = kind.orientation;
        o.asShotNeutral = kNeutral;
        o.scene = [](int x, int y, int c) {
            const double grain = 0.03 * (((x * 7919 + y * 104729 + c * 31) % 97) - 48) / 48.0;
            return std::clamp(0.05 + 0.6 * c * x / 71.0 + 0.3 * y / 53.0 + grain, 0.0, 1.0);
        };
        const fs::path file = dir / "sharp.dng";
        test::writeDng(file, o);
        for (const float sharpness : {1.3f, 0.4f})
            for (const float nr : {0.0f, 0.7f})
                for (const bool half : {false, true}) {
                    SCOPED_TRACE(testing::Message() << "linear " << kind.linear << " sharpness " << sharpness
                                                    << " noise reduction " << nr << (half ? " half" : ""));
                    auto configured = [&] {
                        raw::RawFilter f = filterFor(file);
                        f.setLuminanceNoiseReductionAmount(nr);
                        f.setColorNoiseReductionAmount(nr);
                        f.setSharpnessAmount(sharpness);
                        f.setHalfSize(half);
                        return f;
                    };
                    raw::RawFilter whole = configured();
                    auto expected = whole.outputImage();
                    ASSERT_TRUE(expected) << expected.error().message;
                    raw::RawFilter parted = configured();
                    auto before = parted.outputBeforeSharpening();
                    ASSERT_TRUE(before) << before.error().message;
                    EXPECT_EQ(before->sharpness, sharpness);
                    EXPECT_EQ(before->pixelScale, half ? 0.5f : 1.0f);
                    EXPECT_EQ(before->orientation, kind.orientation);
                    const image::Image source =
                        image::Image::fromBuffer(std::make_shared<const image::PixelBuffer>(std::move(before->image)));
                    const image::Image node = raw::sharpened(source, before->sharpness, before->pixelScale);
                    ASSERT_FALSE(node.isSameAs(source));
                    auto rendered = tiny.renderFloat(node, image::RenderContext::wholeRegion(node));
                    ASSERT_TRUE(rendered);
                    const image::PixelBuffer turned =
                        imageio::applyOrientation(std::move(*rendered), before->orientation);
                    ASSERT_EQ(turned.width, expected->width);
                    ASSERT_EQ(turned.height, expected->height);
                    EXPECT_TRUE(turned.pixels == expected->pixels);
                }
    }
}

// No sharpening, or nothing to sharpen, is no node.
TEST(RawFilter, SharpeningNothingIsNoNode) {
    const image::Image picture =
        image::Image::fromBuffer(std::make_shared<const image::PixelBuffer>(image::PixelBuffer(8, 6)));
    EXPECT_TRUE(raw::sharpened(picture, 0.0f, 1.0f).isSameAs(picture));
    EXPECT_TRUE(raw::sharpened(picture, -1.0f, 1.0f).isSameAs(picture));
    EXPECT_TRUE(raw::sharpened(picture, std::nanf(""), 1.0f).isSameAs(picture));
    EXPECT_TRUE(raw::sharpened(image::Image(), 1.0f, 1.0f).isEmpty());
    EXPECT_FALSE(raw::sharpened(picture, 0.5f, 1.0f).isSameAs(picture));
}

// Settings whose decode needs the whole image at some step are not served in bands.
TEST(RawFilter, RowsOnDemandOnlyForUprightFullSizeMosaics) {
    test::TempDir dir;
    test::DngOptions upright, turned = greyDng(0.3), linear = greyDng(0.3);
    turned.orientation = 6;
    linear.linearRaw = true;
    test::writeDng(dir / "upright.dng", upright);
    test::writeDng(dir / "turned.dng", turned);
    test::writeDng(dir / "linear.dng", linear);
    raw::RawFilter f = filterFor(dir / "upright.dng");
    EXPECT_TRUE(f.canMakeRowsOnDemand());
    f.setHalfSize(true);
    EXPECT_FALSE(f.canMakeRowsOnDemand());
    EXPECT_FALSE(filterFor(dir / "turned.dng").canMakeRowsOnDemand());
    EXPECT_FALSE(filterFor(dir / "linear.dng").canMakeRowsOnDemand());
    // The file goes with the rows.
    raw::RawFilter handed = filterFor(dir / "upright.dng");
    ASSERT_TRUE(handed.outputRows());
    EXPECT_FALSE(handed.canMakeRowsOnDemand());
    EXPECT_FALSE(handed.outputImage());
}

// A small busy DNG from the named camera, at the focal length and aperture of a fixed
// lens lensfun knows for its compact camera.
fs::path writeCameraDng(const test::TempDir& dir, const char* make, const char* model) {
    const fs::path file = dir / (std::string(model) + ".dng");
    test::DngOptions o;
    o.width = 96, o.height = 64;
    o.make = make, o.model = model;
    o.focalLength = 7, o.aperture = 2.5;
    o.scene = [](int x, int y, int c) { return 0.1 + 0.7 * double((x * 5 + y * 11 + c * 3) % 17) / 17.0; };
    test::writeDng(file, o);
    return file;
}

// Rows on demand ask whether the lens is corrected only once the file is unpacked (in
// a process's first decode, while lensfun's database loads). A corrected picture is
// then handed on whole, decoded from what was unpacked, with exactly the pixels of a
// plain decode; an uncorrected one is served in bands.
TEST(RawFilter, RowsOnDemandHandALensCorrectedPictureOnWhole) {
    test::TempDir dir;
    const fs::path known = writeCameraDng(dir, "Canon", "PowerShot G2");
    raw::RawFilter banded = filterFor(known);
    ASSERT_TRUE(banded.canMakeRowsOnDemand());
    auto rows = banded.outputRows();
    ASSERT_TRUE(rows) << rows.error().message;
    EXPECT_FALSE(*rows);
    EXPECT_TRUE(banded.isLensCorrectionEnabled());
    auto handedOn = banded.outputImage();
    ASSERT_TRUE(handedOn) << handedOn.error().message;
    auto plain = filterFor(known).outputImage();
    ASSERT_TRUE(plain);
    EXPECT_EQ(handedOn->pixels, plain->pixels);

    raw::RawFilter unknown = filterFor(writeCameraDng(dir, "Vesk", "Test Camera"));
    auto served = unknown.outputRows();
    ASSERT_TRUE(served);
    EXPECT_TRUE(*served);
}

// A decode that takes the mosaic a lens-corrected outputRows kept (read through a map of
// the file) reads it after the file may have been cut short by another program: the
// decode then fails as damaged and hands over no picture, whether the cut took whole
// mapped pages (they read as zeros) or only the end of the last one (no signal at all).
// An untouched file decodes to the plain decode's pixels.
TEST(RawFilter, AWholeDecodeOfAFileCutShortUnderItFails) {
    test::TempDir dir;
    const fs::path file = writeCameraDng(dir, "Canon", "PowerShot G2");
    std::uintmax_t dataStart = 0;
    {
        auto source = imageio::RawSource::open(file);
        ASSERT_TRUE(source);
        dataStart = std::uintmax_t(source->libraw().get_internal_data_pointer()->unpacker_data.data_offset);
    }
    const std::uintmax_t dataEnd = dataStart + 96 * 64 * 2; // one strip of 16-bit values
    auto plain = filterFor(file).outputImage();
    ASSERT_TRUE(plain) << plain.error().message;
    struct Cut {
        const char* name;
        std::uintmax_t keep; // bytes left in the file; 0: untouched
    };
    const Cut cuts[] = {
        {"untouched", 0}, {"the last value cut off", dataEnd - 2}, {"half the rows cut off", dataStart + 96 * 32 * 2}};
    for (const Cut& cut : cuts) {
        SCOPED_TRACE(cut.name);
        const fs::path copy = dir / "copy.dng";
        fs::copy_file(file, copy, fs::copy_options::overwrite_existing);
        raw::RawFilter f = filterFor(copy);
        auto rows = f.outputRows();
        ASSERT_TRUE(rows) << rows.error().message;
        ASSERT_FALSE(*rows); // the mosaic is kept for the whole decode
        if (cut.keep > 0) fs::resize_file(copy, cut.keep);
        auto image = f.outputImage();
        if (cut.keep == 0) {
            EXPECT_TRUE(image) << image.error().message;
            if (image) { EXPECT_EQ(image->pixels, plain->pixels); }
        } else {
            EXPECT_FALSE(image);
            if (image) continue;
            EXPECT_EQ(image.error().code, ErrorCode::fileReadCorruptFile);
            EXPECT_NE(image.error().message.find("the file was cut short while it was read"), std::string::npos)
                << image.error().message;
        }
    }
}

// The first decode of a process starts before lensfun's database is in (each test runs
// in a process of its own). A camera lensfun knows (with its fixed lens) is corrected
// all the same, and one it does not know is not: either way the first decode gives
// exactly the pixels of the later ones, and only the known camera's differ from the
// uncorrected picture.
TEST(RawFilter, LensCorrectionDoesNotDependOnWhenTheDatabaseArrives) {
    struct Camera {
        const char* make;
        const char* model;
        bool known;
    };
    const Camera cameras[] = {{"Canon", "PowerShot G2", true}, {"Vesk", "Test Camera", false}};
    test::TempDir dir;
    std::vector<fs::path> files;
    for (const Camera& c : cameras) files.push_back(writeCameraDng(dir, c.make, c.model));
    auto decode = [&](std::size_t camera, bool half, bool lens) {
        raw::RawFilter f = filterFor(files[camera]);
        f.setHalfSize(half);
        f.setLensCorrectionEnabled(lens);
        auto image = f.outputImage();
        EXPECT_TRUE(image) << image.error().message;
        EXPECT_EQ(f.isLensCorrectionEnabled(), lens && cameras[camera].known);
        return image ? std::move(*image) : image::PixelBuffer();
    };
    // Both first decodes, before the database is in.
    const image::PixelBuffer firsts[] = {decode(0, false, true), decode(1, false, true)};
    for (std::size_t camera = 0; camera < std::size(cameras); ++camera) {
        for (bool half : {false, true}) {
            SCOPED_TRACE(std::string(cameras[camera].model) + (half ? ", half size" : ", full size"));
            const image::PixelBuffer corrected = decode(camera, half, true), plain = decode(camera, half, false);
            if (!half) { EXPECT_EQ(firsts[camera].pixels, corrected.pixels); }
            EXPECT_EQ(decode(camera, half, true).pixels, corrected.pixels);
            ASSERT_EQ(corrected.pixels.size(), plain.pixels.size());
            double difference = 0;
            for (std::size_t i = 0; i < plain.pixels.size(); ++i)
                difference += std::fabs(plain.pixels[i] - corrected.pixels[i]);
            if (cameras[camera].known) {
                EXPECT_GT(difference / double(plain.pixels.size()), 1e-3);
            } else {
                EXPECT_EQ(difference, 0);
            }
        }
    }
}
