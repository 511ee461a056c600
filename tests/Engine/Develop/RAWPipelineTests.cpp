#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <latch>
#include <optional>
#include <thread>

#include <png.h>

#include <gtest/gtest.h>

#include "DevelopTestImages.h"
#include "DngWriter.h"
#include "Engine/Develop/RAWPipeline.h"
#include "Platform/ImageIO/JpegEncoder.h"
#include "Platform/ImageIO/TransferFunctions.h"
#include "Platform/Raw/RawDecodeParams.h"
#include "Platform/Raw/RawFilter.h"
#include "TestSupport/Fixtures.h"
#include "TestSupport/LargePng.h"
#include "TestSupport/LimitedChild.h"
#include "TestSupport/TempDir.h"

namespace vesk {
namespace {

namespace fs = std::filesystem;
using test::px;

std::string jpegBytes(int w, int h) {
    image::PixelBuffer buffer(w, h);
    for (int row = 0; row < h; ++row)
        for (int x = 0; x < w; ++x) {
            float* p = buffer.at(x, row);
            p[0] = float(x) / float(w), p[1] = 0.25f, p[2] = float(row) / float(h), p[3] = 1;
        }
    auto jpeg = imageio::encodeJpeg(buffer, 0.95);
    EXPECT_TRUE(jpeg.hasValue());
    return jpeg ? *jpeg : std::string();
}

// A 2x1 RGBA PNG: an opaque red pixel and a fully transparent white one.
void writeTransparentPng(const fs::path& path) {
    FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    png_init_io(png, f);
    png_set_IHDR(png, info, 2, 1, 8, PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    unsigned char row[8] = {255, 0, 0, 255, 255, 255, 255, 0};
    png_write_row(png, row);
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    std::fclose(f);
}

TEST(RAWPipeline, TransparencyDecodesOverOpaqueBlack) {
    test::TempDir dir;
    const auto path = dir / "clear.png";
    writeTransparentPng(path);
    auto decoded = RAWPipeline::decode(path, RAWParams());
    ASSERT_TRUE(decoded.hasValue());
    const auto pixels = test::renderWhole(*decoded);
    EXPECT_NEAR(px(pixels, 0, 0)[0], 1.0f, 1e-3);
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(px(pixels, 1, 0)[std::size_t(c)], 0.0f, 1e-6);
    EXPECT_FLOAT_EQ(px(pixels, 1, 0)[3], 1.0f);
}

TEST(RAWPipeline, LensNamesAreTrimmed) {
    EXPECT_EQ(RAWPipeline::trimmedLensModel("  EF-S 18-55mm \n"), std::optional<std::string>("EF-S 18-55mm"));
    EXPECT_FALSE(RAWPipeline::trimmedLensModel("   \t\r\n").has_value());
    EXPECT_FALSE(RAWPipeline::trimmedLensModel("").has_value());
}

TEST(RAWPipeline, DecoderDefaultsAreRaisedByTheRecipeAmounts) {
    EXPECT_FLOAT_EQ(raw::raisedNoiseReduction(0.2f, 0.5), 0.6f);
    EXPECT_FLOAT_EQ(raw::raisedNoiseReduction(0.2f, 0), 0.2f);
    EXPECT_FLOAT_EQ(raw::raisedSharpness(0.4f, 1), 1.5f);
    EXPECT_FLOAT_EQ(raw::raisedSharpness(2.0f, 1), 2.0f);
}

TEST(RAWPipeline, ExtensionDecidesTheDecoderCaseInsensitively) {
    using K = RAWPipeline::SourceKind;
    const std::pair<const char*, K> cases[] = {
        {"/p/a.NEF", K::raw},
        {"/p/a.dng", K::raw},
        {"/p/a.Cr3", K::raw},
        {"/p/a.JPG", K::displayReferred},
        {"/p/a.tiff", K::displayReferred},
        {"/p/a.heic", K::displayReferred},
        {"/p/a.kdc", K::other},
        {"/p/noextension", K::other},
    };
    for (const auto& [path, kind] : cases) EXPECT_EQ(RAWPipeline::sourceKind(path), kind) << path;
}

TEST(RAWPipeline, RecipeParametersMapOntoTheDecoder) {
    RAWParams p;
    p.exposureEV = 0.5;
    p.boost = 0.7;
    p.neutralTemperature = 5000;
    p.luminanceNR = 0.25;
    p.colorNR = 0.5;
    p.sharpness = 1;
    p.lensCorrectionAuto = false;
    const auto r = RAWPipeline::decodeParams(p);
    EXPECT_EQ(r.exposureEV, 0.5);
    EXPECT_EQ(r.boost, 0.7);
    EXPECT_EQ(r.neutralTemperature, std::optional<double>(5000));
    EXPECT_FALSE(r.neutralTint.has_value());
    EXPECT_EQ(r.luminanceNR, 0.25);
    EXPECT_EQ(r.colorNR, 0.5);
    EXPECT_EQ(r.sharpness, 1);
    EXPECT_FALSE(r.lensCorrectionAuto);
    EXPECT_EQ(RAWPipeline::decodeParams(RAWParams()), raw::RawDecodeParams());
}

TEST(RAWPipeline, DecodesDisplayReferredFilesAndRefusesFakeRaws) {
    test::TempDir dir;
    const std::string bytes = jpegBytes(40, 30);
    const auto jpeg = dir.write("photo.jpg", bytes);
    auto decoded = RAWPipeline::decode(jpeg, RAWParams());
    ASSERT_TRUE(decoded.hasValue());
    EXPECT_EQ(decoded->extent(), image::Rect(0, 0, 40, 30));
    const auto pixels = test::renderWhole(*decoded);
    EXPECT_NEAR(px(pixels, 5, 10)[1], 0.25f, 0.02f);
    EXPECT_FLOAT_EQ(px(pixels, 5, 10)[3], 1.0f);

    // An unknown extension falls back to display-referred reading.
    EXPECT_TRUE(RAWPipeline::decode(dir.write("photo.xyz", bytes), RAWParams()).hasValue());
    // A RAW extension is never read a second way.
    EXPECT_FALSE(RAWPipeline::decode(dir.write("photo.NEF", bytes), RAWParams()).hasValue());
    EXPECT_FALSE(RAWPipeline::decode(dir / "missing.jpg", RAWParams()).hasValue());
    EXPECT_FALSE(RAWPipeline::lensInfo(jpeg).has_value());
}

TEST(RAWPipeline, DownscaleOnlyShrinks) {
    const auto in = image::Image::constant({0.5f, 0.5f, 0.5f, 1}).cropped({0, 0, 400, 200});
    EXPECT_TRUE(RAWPipeline::downscale(in, 400).isSameAs(in));
    EXPECT_TRUE(RAWPipeline::downscale(in, 1000).isSameAs(in));
    EXPECT_TRUE(RAWPipeline::downscale(in, 0).isSameAs(in));
    EXPECT_TRUE(RAWPipeline::downscale(in, std::nan("")).isSameAs(in));
    EXPECT_EQ(RAWPipeline::downscale(in, 100).extent(), image::Rect(0, 0, 100, 50));
}

TEST(RAWPipeline, ThumbnailsNeverExceedOrEnlarge) {
    test::TempDir dir;
    const auto jpeg = dir.write("photo.jpg", jpegBytes(120, 60));
    auto small = RAWPipeline::thumbnail(jpeg, 30);
    ASSERT_TRUE(small.has_value());
    EXPECT_LE(std::max(small->width, small->height), 30);
    auto large = RAWPipeline::thumbnail(jpeg, 1000);
    ASSERT_TRUE(large.has_value());
    EXPECT_EQ(large->width, 120);
    EXPECT_EQ(large->height, 60);
    EXPECT_FALSE(RAWPipeline::thumbnail(jpeg, 0).has_value());
    EXPECT_FALSE(RAWPipeline::thumbnail(dir / "missing.jpg", 30).has_value());
}

TEST(RAWPipeline, JpegDataEncodesTheWholeExtent) {
    const auto in = image::Image::constant({0.5f, 0.2f, 0.1f, 1}).cropped({0, 0, 16, 8});
    auto bytes = RAWPipeline::jpegData(in, 0.8);
    ASSERT_TRUE(bytes.has_value());
    ASSERT_GT(bytes->size(), 4u);
    EXPECT_EQ(static_cast<unsigned char>((*bytes)[0]), 0xFF);
    EXPECT_EQ(static_cast<unsigned char>((*bytes)[1]), 0xD8);
    EXPECT_FALSE(RAWPipeline::jpegData(image::Image(), 0.8).has_value());
    auto bitmap = RAWPipeline::renderBitmap(in);
    ASSERT_TRUE(bitmap.has_value());
    EXPECT_EQ(bitmap->width, 16);
}

TEST(RAWPipeline, DecodesTheCameraFixtures) {
    const auto folder = test::rawFixturesFolder();
    if (!folder) GTEST_SKIP() << "RAW fixtures folder not present";
    int decoded = 0;
    for (const auto& entry : fs::directory_iterator(*folder)) {
        const std::string ext = entry.path().extension().string();
        if (ext != ".dng" && ext != ".crw" && ext != ".kdc") continue;
        SCOPED_TRACE(entry.path().filename().string());
        auto half = RAWPipeline::decode(entry.path(), RAWParams(), RAWPipeline::DecodeOptions{64});
        ASSERT_TRUE(half.hasValue()) << half.error().message;
        const auto e = half->extent();
        EXPECT_TRUE(e.isFinite());
        EXPECT_GE(std::max(e.width, e.height), 64);
        auto info = RAWPipeline::lensInfo(entry.path());
        ASSERT_TRUE(info.has_value());
        if (info->lensModel) {
            EXPECT_FALSE(info->lensModel->empty());
            EXPECT_FALSE(std::isspace(static_cast<unsigned char>(info->lensModel->back())));
        }
        auto filmstrip = RAWPipeline::thumbnail(entry.path(), 40);
        ASSERT_TRUE(filmstrip.has_value());
        EXPECT_LE(std::max(filmstrip->width, filmstrip->height), 40);
        const auto small = RAWPipeline::downscale(*half, 48);
        auto thumb = RAWPipeline::renderBitmap(small);
        ASSERT_TRUE(thumb.has_value());
        EXPECT_LE(std::max(thumb->width, thumb->height), 48);
        ++decoded;
    }
    EXPECT_EQ(decoded, 6);
}

} // namespace
} // namespace vesk

namespace vesk {
namespace {

// Every kind of failure reaches the caller with its own reason.
TEST(RAWPipeline, DecodeFailuresSayWhy) {
    test::TempDir dir;
    const std::string jpeg = jpegBytes(40, 30);
    const std::size_t sos = jpeg.find("\xFF\xDA");
    std::string tooLarge = jpeg;
    for (std::size_t i = 2; i + 9 < tooLarge.size(); ++i)
        if (std::uint8_t(tooLarge[i]) == 0xFF && (std::uint8_t(tooLarge[i + 1]) & 0xF0) == 0xC0 &&
            std::uint8_t(tooLarge[i + 1]) <= 0xC2) {              // SOF: height then width
            tooLarge[i + 5] = tooLarge[i + 7] = char(30000 >> 8); // 30000 × 30000
            tooLarge[i + 6] = tooLarge[i + 8] = char(30000 & 0xFF);
            break;
        }
    struct Case {
        const char* name;
        fs::path path;
        ErrorCode code;
        const char* says;
    };
    const Case cases[] = {
        {"missing", dir / "missing.jpg", ErrorCode::fileNoSuchFile, "missing.jpg"},
        {"over the size limit", dir.write("huge.jpg", tooLarge), ErrorCode::fileReadTooLarge, "limit"},
        {"truncated", dir.write("cut.jpg", jpeg.substr(0, sos + (jpeg.size() - sos) / 2)),
         ErrorCode::fileReadCorruptFile, "truncated"},
        {"not an image", dir.write("text.jpg", std::string(300, 'x')), ErrorCode::fileReadCorruptFile, "not a JPEG"},
        {"a RAW name on other data", dir.write("photo.NEF", jpeg), ErrorCode::fileReadCorruptFile, "RAW"},
        {"a folder", dir.path(), ErrorCode::fileNotRegular, "regular"},
    };
    for (const Case& c : cases) {
        auto r = RAWPipeline::decode(c.path, RAWParams());
        ASSERT_FALSE(r) << c.name;
        EXPECT_EQ(r.error().code, c.code) << c.name << ": " << r.error().message;
        EXPECT_NE(r.error().message.find(c.says), std::string::npos) << c.name << ": " << r.error().message;
    }
    // A name with control characters is echoed escaped.
    auto odd = RAWPipeline::decode(dir / "line\nbreak.jpg", RAWParams());
    ASSERT_FALSE(odd);
    EXPECT_EQ(odd.error().message.find('\n'), std::string::npos) << odd.error().message;
    EXPECT_NE(odd.error().message.find("line\\nbreak"), std::string::npos) << odd.error().message;
}

// Allocation failure in decoding is the outOfMemory reason, never an abort.
TEST(RAWPipeline, DecodeRunningOutOfMemoryFails) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    test::TempDir dir;
    const fs::path png = dir.write("large.png", test::largeGreyPng(12000, 12000));
    EXPECT_EXIT(test::exitUnderMemoryLimit(std::size_t(1) << 30,
                                           [&] {
                                               auto r = RAWPipeline::decode(png, RAWParams());
                                               if (r) return 1;
                                               return r.error().code == ErrorCode::outOfMemory ? 0 : 2;
                                           }),
                testing::ExitedWithCode(0), "");
}

// Decoding a 100-megapixel PNG for a 1024-pixel preview never holds its float image
// (1.6 GB): it runs within a gigabyte, and gives the picture at a whole fraction of its
// size, at least the edge asked for.
TEST(RAWPipeline, PreviewDecodeOfAHugeImageStaysSmall) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    test::TempDir dir;
    const fs::path png = dir.write("huge.png", test::largeGreyPng(10000, 10000, 188));
    EXPECT_EXIT(test::exitUnderMemoryLimit(
                    std::size_t(1) << 30,
                    [&] {
                        auto r = RAWPipeline::decode(png, RAWParams(), RAWPipeline::DecodeOptions{1024});
                        if (!r) {
                            std::fprintf(stderr, "%s\n", r.error().message.c_str());
                            return 1;
                        }
                        if (r->extent() != image::Rect(0, 0, 1112, 1112)) return 2; // 10000 / 9, rounded up
                        const auto pixels = RAWPipeline::context().renderFloat(*r, image::IRect{500, 500, 501, 501});
                        if (!pixels || std::abs(pixels->at(0, 0)[0] - imageio::srgbToLinear(188 / 255.0f)) > 1e-5f)
                            return 3;
                        return 0;
                    }),
                testing::ExitedWithCode(0), "");
}

} // namespace
} // namespace vesk

namespace vesk {
namespace {

// A RAW picture decoded band by band as renders ask renders exactly as the whole decode:
// whole, over a region, and in strips of any height, with noise reduction and sharpening
// reaching across every band's edge.
// A grainy 90 x 141 mosaic, and the recipe that runs every sweep of its decode.
void writeGrainyDng(const fs::path& file) {
    test::DngOptions o;
    o.width = 90;
    o.height = 141;
    o.scene = [](int x, int y, int c) {
        const double grain = 0.03 * (((x * 7919 + y * 104729 + c * 13) % 89) - 44) / 44.0;
        return std::clamp(0.2 + 0.4 * c * y / 141.0 + 0.3 * x / 90.0 + grain, 0.0, 1.0);
    };
    test::writeDng(file, o);
}
RAWParams grainyDngParams() {
    RAWParams params;
    params.luminanceNR = 0.7;
    params.colorNR = 0.5;
    params.sharpness = 0.8;
    return params;
}
// The grainy picture decoded in bands (rows on demand) and whole, with the whole
// decode's pixels.
struct GrainyDecodes {
    image::Image banded;
    image::Image whole;
    image::PixelBuffer expected;
};
GrainyDecodes decodeGrainyBothWays(const fs::path& dir) {
    const fs::path file = dir / "grain.dng";
    writeGrainyDng(file);
    const RAWParams params = grainyDngParams();
    // In bands first: a picture held whole would serve the bands' decode.
    RAWPipeline::DecodeOptions options;
    options.rowsOnDemand = true;
    auto banded = RAWPipeline::decode(file, params, options);
    EXPECT_TRUE(banded.hasValue()) << banded.error().message;
    auto whole = RAWPipeline::decode(file, params);
    EXPECT_TRUE(whole.hasValue()) << whole.error().message;
    if (!banded || !whole) return {};
    image::PixelBuffer expected = test::renderWhole(*whole);
    return {std::move(*banded), std::move(*whole), std::move(expected)};
}

TEST(RAWPipeline, RowsOnDemandRenderAsTheWholeDecode) {
    test::TempDir dir;
    const GrainyDecodes d = decodeGrainyBothWays(dir.path());
    ASSERT_TRUE(d.banded.node() && d.whole.node());
    const image::Image* banded = &d.banded;
    const image::Image* whole = &d.whole;
    const image::PixelBuffer& expected = d.expected;
    EXPECT_EQ(banded->node()->kind(), "rawRows");
    EXPECT_EQ(test::renderWhole(*banded).pixels, expected.pixels);
    const image::IRect middle{13, 40, 71, 109};
    EXPECT_EQ(test::renderRegion(*banded, middle).pixels, test::renderRegion(*whole, middle).pixels);
    // Read by a resampler, whose input is computed whole first.
    EXPECT_EQ(test::renderWhole(RAWPipeline::downscale(*banded, 50)).pixels,
              test::renderWhole(RAWPipeline::downscale(*whole, 50)).pixels);
    image::RenderSettings small;
    small.tileSize = 16;
    // 100: strips from the middle of a band, the last one short.
    for (const int rows : {1, 7, 64, 100, 500}) {
        SCOPED_TRACE(rows);
        image::RenderContext context(small);
        memory::FloatVector pixels;
        auto streamed = context.renderStrips(*banded, image::RenderContext::wholeRegion(*banded), rows,
                                             [&](int, const image::PixelBuffer& strip) {
                                                 pixels.insert(pixels.end(), strip.pixels.begin(), strip.pixels.end());
                                                 return true;
                                             });
        ASSERT_TRUE(streamed.hasValue());
        EXPECT_EQ(pixels, expected.pixels);
    }
}

// The preview and an export of one photo render its picture at the same time: both
// share its bands (made once, let go once every pixel of them has been handed out, over
// both renders), its working memory and the render context's threads, and each gets
// the whole decode's pixels. Run under ThreadSanitizer (scripts/test --tsan), the
// renders' hand-overs are checked as well.
TEST(RAWPipeline, RowsOnDemandRenderedByTwoRendersAtOnceGiveTheWholeDecode) {
    test::TempDir dir;
    const GrainyDecodes d = decodeGrainyBothWays(dir.path());
    ASSERT_TRUE(d.banded.node() && d.whole.node());
    const image::Image* banded = &d.banded;
    const image::PixelBuffer& expected = d.expected;
    ASSERT_EQ(banded->node()->kind(), "rawRows");
    image::RenderSettings settings;
    settings.tileSize = 16;
    settings.threads = 4;
    image::RenderContext context(settings);
    const image::IRect region = image::RenderContext::wholeRegion(*banded);
    // Several rounds: a band let go by one render is made again for the other, and
    // each round starts after every band of the round before was handed out.
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        memory::FloatVector streamed;
        std::optional<image::PixelBuffer> rendered;
        std::latch start(2);
        std::thread exporting([&] {
            start.arrive_and_wait();
            auto done = context.renderStrips(*banded, region, 7 + 30 * round, [&](int, const image::PixelBuffer& strip) {
                streamed.insert(streamed.end(), strip.pixels.begin(), strip.pixels.end());
                return true;
            });
            if (!done) streamed.clear();
        });
        start.arrive_and_wait();
        if (auto r = context.renderFloat(*banded, region)) rendered = std::move(*r);
        exporting.join();
        EXPECT_EQ(streamed, expected.pixels);
        ASSERT_TRUE(rendered.has_value());
        EXPECT_EQ(rendered->pixels, expected.pixels);
    }
}

} // namespace
} // namespace vesk

namespace vesk {
namespace {

std::string rawTestFileBytes(const fs::path& path, std::size_t count = std::string::npos) {
    std::string bytes = test::readFile(path);
    return count < bytes.size() ? bytes.substr(0, count) : bytes;
}

// A file with a RAW extension that the RAW decoder refuses is said to be damaged or cut
// short, with the decoder's reason after it, never named as some other kind of image.
// Real camera files are cut in a temporary folder (read in place, never copied into the
// project); those rows are left out when the fixtures are not there.
TEST(RAWPipeline, ARawFileItsDecoderRefusesIsDamagedOrCutShort) {
    test::TempDir dir;
    test::DngOptions options;
    options.width = 64;
    options.height = 48;
    test::writeDng(dir / "whole.dng", options);
    const std::string dng = rawTestFileBytes(dir / "whole.dng");
    struct Case {
        const char* name;
        fs::path path;
        const char* reason; // what the decoder's reason says after the dash
    };
    std::vector<Case> cases = {
        // The writer puts the directory after the pixels.
        {"a DNG cut short", dir.write("short.dng", dng.substr(0, dng.size() - 2000)), "not a readable RAW file"},
        {"a DNG cut in its directory", dir.write("directory.DNG", dng.substr(0, 12)), "not a readable RAW file"},
        {"JPEG data under a RAW name", dir.write("photo.NEF", jpegBytes(40, 30)), "not a readable RAW file"},
        {"text under a RAW name", dir.write("photo.cr3", std::string(300, 'x')), "not a readable RAW file"},
        {"an empty file", dir.write("empty.arw", ""), "not a readable RAW file"},
    };
    if (const auto folder = test::rawFixturesFolder()) {
        const fs::path crw = *folder / "canon_powershot_s40_CRW_0119.crw";
        const fs::path lossy = *folder / "lg_h815_linear_lossy_sample_1mp.dng";
        const fs::path chart = *folder / "canon_eos550d_magiclantern_colorchart.dng";
        cases.push_back({"a CRW cut short", dir.write("cut.crw", rawTestFileBytes(crw, 1'000'000)), "not a readable"});
        cases.push_back(
            {"a CRW cut in its header", dir.write("head.CRW", rawTestFileBytes(crw, 2000)), "not a readable"});
        // Its last directory (a SubIFD) runs from byte 12,236 to 12,506.
        cases.push_back(
            {"a DNG cut in its last directory", dir.write("last.dng", rawTestFileBytes(lossy, 12'300)), "ends early"});
        // Its one directory comes first, the pixels after it.
        cases.push_back(
            {"a DNG cut in its pixels", dir.write("pixels.dng", rawTestFileBytes(chart, 2'000'000)), "ends early"});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto decoded = RAWPipeline::decode(c.path, RAWParams(), RAWPipeline::DecodeOptions{64});
        ASSERT_FALSE(decoded);
        EXPECT_EQ(decoded.error().code, ErrorCode::fileReadCorruptFile);
        const std::string& message = decoded.error().message;
        const std::string lead = c.path.string() + ": the file is damaged or cut short \u2014 ";
        EXPECT_TRUE(message.starts_with(lead)) << message;
        EXPECT_NE(message.find(c.reason, lead.size()), std::string::npos) << message;
        EXPECT_EQ(message.find("JPEG, PNG, TIFF"), std::string::npos) << message;
        EXPECT_EQ(message.find(c.path.string(), 1), std::string::npos) << "the path once: " << message;
        // The decoder's own words alone, for a caller that says "damaged" in its own.
        EXPECT_EQ(RAWPipeline::decoderReason(decoded.error()), message.substr(lead.size()));
    }
    // A name with control characters is echoed escaped, once.
    auto odd = RAWPipeline::decode(dir.write("line\nbreak.dng", dng.substr(0, 12)), RAWParams());
    ASSERT_FALSE(odd);
    EXPECT_TRUE(odd.error().message.starts_with((dir / "line\\nbreak.dng: the file is damaged").string()))
        << odd.error().message;
    // What the file system fails is not called damage.
    auto missing = RAWPipeline::decode(dir / "missing.dng", RAWParams());
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().code, ErrorCode::fileNoSuchFile);
    EXPECT_EQ(missing.error().message.find("damaged"), std::string::npos);
    EXPECT_EQ(RAWPipeline::decoderReason(missing.error()), missing.error().message);
}

} // namespace
} // namespace vesk

namespace vesk {
namespace {

// A DNG with some texture in every channel, so that noise reduction and sharpening show.
test::DngOptions texturedRawScene(int orientation) {
    test::DngOptions o;
    o.width = 64;
    o.height = 46;
    o.orientation = orientation;
    o.scene = [](int x, int y, int c) {
        const double grain = 0.04 * (((x * 7919 + y * 104729 + c * 13) % 89) - 44) / 44.0;
        return std::clamp(0.1 + 0.5 * c * y / 46.0 + 0.3 * x / 64.0 + grain, 0.0, 1.0);
    };
    return o;
}

// The picture a RAW decode starts from: the graph's one source below it.
const image::Node* decodedSourceOf(const image::Image& decoded) {
    const image::Node* node = decoded.node().get();
    while (!node->inputs().empty()) node = node->inputs().front().get();
    return node;
}

// A whole decode sharpens and turns upright in the render graph, and gives the pixels
// of the decoder's own whole decode, for every orientation, at full and half size.
TEST(RAWPipeline, AWholeDecodeIsTheDecodersOwnDecode) {
    test::TempDir dir;
    RAWParams params;
    params.luminanceNR = 0.4;
    params.colorNR = 0.3;
    params.sharpness = 0.7;
    for (int orientation = 1; orientation <= 8; ++orientation)
        for (const int maxEdge : {0, 20}) {
            SCOPED_TRACE(testing::Message() << "orientation " << orientation << " max edge " << maxEdge);
            const fs::path file = dir / ("turned" + std::to_string(orientation) + ".dng");
            test::writeDng(file, texturedRawScene(orientation));
            auto decoded = RAWPipeline::decode(file, params, RAWPipeline::DecodeOptions{maxEdge});
            ASSERT_TRUE(decoded) << decoded.error().message;
            EXPECT_EQ(decoded->node()->inputs().empty(), false);
            auto filter = raw::RawFilter::create(file);
            ASSERT_TRUE(filter);
            raw::configure(*filter, RAWPipeline::decodeParams(params));
            filter->setHalfSize(maxEdge > 0);
            auto expected = filter->outputImage();
            ASSERT_TRUE(expected);
            const image::PixelBuffer rendered = test::renderWhole(*decoded);
            ASSERT_EQ(rendered.width, expected->width);
            ASSERT_EQ(rendered.height, expected->height);
            EXPECT_TRUE(rendered.pixels == expected->pixels);
        }
}

// While an image holds a decoded picture, a decode of the same file that changes only
// the sharpness starts from the very picture the first one made (the decoder does not
// run again) and sharpens it anew; any other change, a touched file or another size
// decodes afresh. Either way the pixels are those of a decode from nothing.
TEST(RAWPipeline, ASharpnessChangeSharpensTheHeldPictureAgain) {
    test::TempDir dir;
    const fs::path file = dir / "textured.dng";
    test::writeDng(file, texturedRawScene(6));
    RAWParams first;
    first.luminanceNR = 0.3;
    first.sharpness = 0.2;
    auto firstDecode = RAWPipeline::decode(file, first);
    ASSERT_TRUE(firstDecode) << firstDecode.error().message;
    std::optional<image::Image> held = *firstDecode;
    firstDecode = image::Image();
    const image::Node* picture = decodedSourceOf(*held);

    RAWParams sharper = first;
    sharper.sharpness = 0.9;
    auto secondDecode = RAWPipeline::decode(file, sharper);
    ASSERT_TRUE(secondDecode);
    std::optional<image::Image> resharpened = *secondDecode;
    secondDecode = image::Image();
    EXPECT_EQ(decodedSourceOf(*resharpened), picture);
    EXPECT_NE(resharpened->digest(), held->digest());
    const image::PixelBuffer pixels = test::renderWhole(*resharpened);
    EXPECT_FALSE(pixels.pixels == test::renderWhole(*held).pixels);

    // Changes that reach the picture before sharpening.
    struct Change {
        const char* name;
        std::function<void(RAWParams&)> apply;
    };
    const Change changes[] = {
        {"exposure", [](RAWParams& p) { p.exposureEV = 0.5; }},
        {"boost", [](RAWParams& p) { p.boost = 0.5; }},
        {"temperature", [](RAWParams& p) { p.neutralTemperature = 4000; }},
        {"tint", [](RAWParams& p) { p.neutralTint = 10; }},
        {"luminance noise reduction", [](RAWParams& p) { p.luminanceNR = 0.6; }},
        {"colour noise reduction", [](RAWParams& p) { p.colorNR = 0.6; }},
        {"lens correction", [](RAWParams& p) { p.lensCorrectionAuto = false; }},
    };
    for (const Change& c : changes) {
        SCOPED_TRACE(c.name);
        RAWParams changed = sharper;
        c.apply(changed);
        auto decoded = RAWPipeline::decode(file, changed);
        ASSERT_TRUE(decoded);
        EXPECT_NE(decodedSourceOf(*decoded), picture);
    }
    auto smaller = RAWPipeline::decode(file, sharper, RAWPipeline::DecodeOptions{20});
    ASSERT_TRUE(smaller);
    EXPECT_NE(decodedSourceOf(*smaller), picture);
    // A render in strips (an export) of a picture held whole reads that picture.
    RAWPipeline::DecodeOptions strips;
    strips.rowsOnDemand = true;
    auto exported = RAWPipeline::decode(file, sharper, strips);
    ASSERT_TRUE(exported);
    EXPECT_EQ(decodedSourceOf(*exported), picture);
    EXPECT_EQ(exported->digest(), resharpened->digest());

    // Nothing held: decoded from nothing, to the same pixels.
    const std::weak_ptr<const image::Node> gone = resharpened->node();
    held.reset();
    resharpened.reset();
    ASSERT_TRUE(gone.expired());
    auto fresh = RAWPipeline::decode(file, sharper);
    ASSERT_TRUE(fresh);
    EXPECT_TRUE(test::renderWhole(*fresh).pixels == pixels.pixels);

    // The file touched while its picture is held: decoded afresh.
    const image::Node* freshPicture = decodedSourceOf(*fresh);
    fs::last_write_time(file, fs::last_write_time(file) + std::chrono::seconds(5));
    auto touched = RAWPipeline::decode(file, first);
    ASSERT_TRUE(touched);
    EXPECT_NE(decodedSourceOf(*touched), freshPicture);
    auto again = RAWPipeline::decode(file, sharper);
    ASSERT_TRUE(again);
    EXPECT_EQ(decodedSourceOf(*again), decodedSourceOf(*touched));
}

} // namespace
} // namespace vesk
