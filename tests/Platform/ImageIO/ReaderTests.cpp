#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <sys/stat.h>

#include "Platform/ImageIO/ImageFile.h"
#include "Platform/ImageIO/ImageReader.h"
#include "Platform/ImageIO/TransferFunctions.h"
#include "Platform/Raw/DngWriter.h"
#include "TestImages.h"
#include "TestSupport/LargePng.h"
#include "TestSupport/LargeTiff.h"
#include "TestSupport/LimitedChild.h"
#include "TestSupport/TempDir.h"

using namespace vesk;
namespace fs = std::filesystem;

namespace {

// The sRGB-encoded value of a decoded pixel channel, to compare with 8-bit inputs.
float encoded(const image::PixelBuffer& img, int x, int y, int c) { return imageio::linearToSrgb(img.at(x, y)[c]); }

struct Rgb {
    float r, g, b;
};
constexpr Rgb kRed{1, 0, 0}, kGreen{0, 1, 0}, kBlue{0, 0, 1}, kWhite{1, 1, 1};

void expectColor(const image::PixelBuffer& img, int x, int y, Rgb want, const std::string& where) {
    EXPECT_NEAR(encoded(img, x, y, 0), want.r, 0.04) << where;
    EXPECT_NEAR(encoded(img, x, y, 1), want.g, 0.04) << where;
    EXPECT_NEAR(encoded(img, x, y, 2), want.b, 0.04) << where;
}

enum class Format { jpeg, png, tiff, heic };

fs::path writeOriented(const test::TempDir& dir, Format format, const test::Image8& img, int orientation) {
    switch (format) {
    case Format::jpeg:
        return dir.write("o.jpg", test::encodeJpeg(img, {.exif = test::exifBlock(orientation)}));
    case Format::png:
        return dir.write("o.png", test::encodePng(img, {.exif = test::exifBlock(orientation)}));
    case Format::heic:
        // As cameras write it: the orientation in HEIF's own boxes and repeated in EXIF.
        return dir.write("o.heic", test::encodeHeic(img, test::exifBlock(orientation), orientation));
    case Format::tiff: {
        fs::path p = dir / "o.tif";
        test::writeTiff(p, {.width = img.width, .height = img.height, .orientation = orientation, .samples = img.data});
        return p;
    }
    }
    return {};
}

} // namespace

// The stored picture has red top left, green top right, blue bottom left, white bottom
// right; each orientation must put them where EXIF says, exactly once. HEIF stores the
// orientation twice (its own boxes and EXIF) and must still turn once.
TEST(ImageReader, AppliesEveryOrientationOnceInEveryFormat) {
    struct Case {
        int orientation;
        Rgb topLeft, topRight, bottomLeft, bottomRight;
    };
    const Case cases[] = {
        {1, kRed, kGreen, kBlue, kWhite}, {2, kGreen, kRed, kWhite, kBlue}, {3, kWhite, kBlue, kGreen, kRed},
        {4, kBlue, kWhite, kRed, kGreen}, {5, kRed, kBlue, kGreen, kWhite}, {6, kBlue, kRed, kWhite, kGreen},
        {7, kWhite, kGreen, kBlue, kRed}, {8, kGreen, kWhite, kRed, kBlue},
    };
    const test::Image8 stored = test::cornerPattern(48, 32, 8);
    test::TempDir dir;
    std::vector<Format> formats = {Format::jpeg, Format::png, Format::tiff};
    if (!test::encodeHeic(stored).empty()) formats.push_back(Format::heic);
    for (Format format : formats) {
        for (const Case& c : cases) {
            const std::string where =
                "format " + std::to_string(int(format)) + " orientation " + std::to_string(c.orientation);
            auto img = imageio::readImage(writeOriented(dir, format, stored, c.orientation));
            ASSERT_TRUE(img) << where << ": " << img.error().message;
            const bool swapped = c.orientation >= 5;
            ASSERT_EQ(img->width, swapped ? 32 : 48) << where;
            ASSERT_EQ(img->height, swapped ? 48 : 32) << where;
            const int r = img->width - 4, b = img->height - 4;
            expectColor(*img, 3, 3, c.topLeft, where + " top left");
            expectColor(*img, r, 3, c.topRight, where + " top right");
            expectColor(*img, 3, b, c.bottomLeft, where + " bottom left");
            expectColor(*img, r, b, c.bottomRight, where + " bottom right");
        }
    }
}

TEST(ImageReader, ConvertsEmbeddedProfilesToLinearSRGB) {
    // A P3 green lies outside sRGB: the conversion must keep it, unclamped.
    const float p3Green[3] = {-0.2247f, 1.0419f, -0.0786f};
    struct Case {
        const char* name;
        test::TestProfile profile;
        std::uint8_t r, g, b;
        float want[3];
    };
    const Case cases[] = {
        {"sRGB", test::TestProfile::srgb, 128, 128, 128, {0.2159f, 0.2159f, 0.2159f}},
        {"linear", test::TestProfile::linearSRGB, 128, 64, 255, {128 / 255.f, 64 / 255.f, 1.0f}},
        {"P3 green", test::TestProfile::displayP3, 0, 255, 0, {p3Green[0], p3Green[1], p3Green[2]}},
    };
    test::TempDir dir;
    for (const Case& c : cases) {
        const test::Image8 img = test::solidImage(16, 16, c.r, c.g, c.b);
        const std::string icc = test::iccProfile(c.profile);
        fs::path tif = dir / "icc.tif";
        test::writeTiff(tif, {.width = 16, .height = 16, .icc = icc, .samples = img.data});
        const fs::path files[] = {dir.write("icc.png", test::encodePng(img, {.icc = icc})),
                                  dir.write("icc.jpg", test::encodeJpeg(img, {.icc = icc})), tif};
        for (const fs::path& file : files) {
            auto out = imageio::readImage(file);
            ASSERT_TRUE(out) << c.name << " " << file;
            // JPEG quantisation costs a little precision.
            const float tolerance = file.extension() == ".jpg" ? 0.02f : 0.004f;
            for (int k = 0; k < 3; ++k) EXPECT_NEAR(out->at(8, 8)[k], c.want[k], tolerance) << c.name << " " << file;
        }
    }
}

TEST(ImageReader, ReadsSixteenBitAndFloatTiffsAtFullPrecision) {
    struct Case {
        const char* name;
        int bits;
        bool floating, planar, tiled, alpha;
        int photometric;
        double stored; // sample value in 0...1 (float: as is)
        float want;    // linear result
    };
    const Case cases[] = {
        {"16-bit", 16, false, false, false, false, 2, 0.5, imageio::srgbToLinear(32768 / 65535.f)},
        {"16-bit planar tiled", 16, false, true, true, false, 2, 0.25, imageio::srgbToLinear(16384 / 65535.f)},
        {"16-bit grey", 16, false, false, false, false, 1, 0.75, imageio::srgbToLinear(49151 / 65535.f)},
        {"float linear", 32, true, false, false, false, 2, 0.25, 0.25f},
        {"float above white", 32, true, false, true, false, 2, 2.5, 2.5f},
        {"float with alpha", 32, true, false, false, true, 2, 0.125, 0.125f},
    };
    test::TempDir dir;
    for (const Case& c : cases) {
        const int w = 20, h = 18;
        const int colour = c.photometric == 1 ? 1 : 3;
        const int spp = colour + (c.alpha ? 1 : 0);
        test::TiffOptions o{.width = w,
                            .height = h,
                            .samplesPerPixel = spp,
                            .bitsPerSample = c.bits,
                            .floating = c.floating,
                            .planar = c.planar,
                            .tiled = c.tiled,
                            .alpha = c.alpha,
                            .photometric = c.photometric};
        o.samples.resize(std::size_t(w) * h * spp * (c.bits / 8));
        for (std::size_t i = 0; i < std::size_t(w) * h * spp; ++i) {
            const bool isAlpha = c.alpha && !c.planar && i % spp == std::size_t(spp - 1);
            if (c.floating) {
                float v = isAlpha ? 0.5f : float(c.stored);
                std::memcpy(o.samples.data() + i * 4, &v, 4);
            } else {
                std::uint16_t v = std::uint16_t(std::lround(c.stored * 65535));
                std::memcpy(o.samples.data() + i * 2, &v, 2);
            }
        }
        fs::path path = dir / "deep.tif";
        test::writeTiff(path, o);
        auto img = imageio::readImage(path);
        ASSERT_TRUE(img) << c.name << ": " << img.error().message;
        ASSERT_EQ(img->width, w);
        ASSERT_EQ(img->height, h);
        for (int k = 0; k < 3; ++k) EXPECT_NEAR(img->at(w - 1, h - 1)[k], c.want, 1e-4) << c.name;
        EXPECT_FLOAT_EQ(img->at(3, 3)[3], c.alpha ? 0.5f : 1.0f) << c.name;
    }
}

// Layouts outside the direct route (here a palette) go through libtiff's RGBA reader,
// which must hand the rows over as stored so the orientation is still applied once.
TEST(ImageReader, ReadsPaletteTiffsAndOrientsThemOnce) {
    const test::Image8 stored = test::cornerPattern(48, 32, 8);
    test::TiffOptions o{.width = 48, .height = 32, .samplesPerPixel = 1, .photometric = 3, .orientation = 6};
    o.colormap.assign(768, 0);
    const Rgb palette[5] = {{0.5f, 0.5f, 0.5f}, kRed, kGreen, kBlue, kWhite};
    for (int i = 0; i < 5; ++i) {
        o.colormap[i] = std::uint16_t(palette[i].r * 65535);
        o.colormap[256 + i] = std::uint16_t(palette[i].g * 65535);
        o.colormap[512 + i] = std::uint16_t(palette[i].b * 65535);
    }
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 48; ++x) {
            const auto* p = const_cast<test::Image8&>(stored).at(x, y);
            int index = 0;
            for (int i = 1; i < 5; ++i)
                if (p[0] == palette[i].r * 255 && p[1] == palette[i].g * 255 && p[2] == palette[i].b * 255) index = i;
            o.samples.push_back(std::uint8_t(index));
        }
    test::TempDir dir;
    fs::path file = dir / "palette.tif";
    test::writeTiff(file, o);
    auto img = imageio::readImage(file);
    ASSERT_TRUE(img) << img.error().message;
    ASSERT_EQ(img->width, 32);
    ASSERT_EQ(img->height, 48);
    expectColor(*img, 3, 3, kBlue, "top left");
    expectColor(*img, 28, 3, kRed, "top right");
    expectColor(*img, 3, 44, kWhite, "bottom left");
    expectColor(*img, 28, 44, kGreen, "bottom right");
}

TEST(ImageReader, RefusesDecompressionBombsFromTheHeader) {
    // Headers that claim 30000 × 30000 pixels (900 megapixels) with almost no data.
    auto be32 = [](std::uint32_t v) { return std::string{char(v >> 24), char(v >> 16), char(v >> 8), char(v)}; };
    std::string ihdr = std::string("IHDR", 4) + be32(30000) + be32(30000) + std::string("\x08\x02\x00\x00\x00", 5);
    std::string png = std::string("\x89PNG\r\n\x1A\n", 8) + be32(13) + ihdr + be32(0);
    // (libpng checks the CRC of IHDR: compute it.)
    {
        std::uint32_t crc = 0xFFFFFFFFu;
        for (unsigned char ch : ihdr) {
            crc ^= ch;
            for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
        }
        png.replace(png.size() - 4, 4, be32(~crc));
    }
    std::string jpeg = test::encodeJpeg(test::solidImage(16, 16, 10, 20, 30));
    for (std::size_t i = 2; i + 9 < jpeg.size(); ++i) {
        if (std::uint8_t(jpeg[i]) == 0xFF && std::uint8_t(jpeg[i + 1]) == 0xC0) { // SOF0: height then width
            jpeg[i + 5] = char(30000 >> 8);
            jpeg[i + 6] = char(30000 & 0xFF);
            jpeg[i + 7] = char(30000 >> 8);
            jpeg[i + 8] = char(30000 & 0xFF);
            break;
        }
    }
    test::TempDir dir;
    fs::path tif = dir / "bomb.tif";
    {
        // A real 1-row strip, but width and height tags claiming far more.
        test::writeTiff(tif, {.width = 16, .height = 16, .samples = test::solidImage(16, 16, 1, 2, 3).data});
        // The width and height tags claim 60000 × 60000.
        const std::string bytes = test::withClaimedSize(test::readFile(tif), 60000, 60000);
        tif = dir.write("bomb.tif", bytes);
    }
    const fs::path files[] = {dir.write("bomb.png", png), dir.write("bomb.jpg", jpeg), tif};
    for (const fs::path& file : files) {
        auto img = imageio::readImage(file);
        ASSERT_FALSE(img) << file;
        EXPECT_EQ(img.error().code, ErrorCode::fileReadTooLarge) << file << ": " << img.error().message;
    }
}

TEST(ImageReader, FailsCleanlyOnTruncatedAndDamagedFiles) {
    const test::Image8 img = test::cornerPattern(64, 48, 8);
    test::TempDir dir;
    fs::path tifPath = dir / "full.tif";
    test::writeTiff(tifPath, {.width = 64, .height = 48, .samples = img.data});
    std::vector<std::pair<std::string, std::string>> files = {
        {"jpg", test::encodeJpeg(img)}, {"png", test::encodePng(img)}, {"tif", test::readFile(tifPath)}};
    std::string heic = test::encodeHeic(img);
    if (!heic.empty()) files.emplace_back("heic", heic);
    for (const auto& [ext, bytes] : files) {
        ASSERT_TRUE(imageio::decodeImage(bytes)) << ext;
        for (double keep : {0.0, 0.02, 0.3, 0.6, 0.9}) {
            std::string cut = bytes.substr(0, std::size_t(bytes.size() * keep));
            auto r = imageio::readImage(dir.write("cut." + ext, cut));
            EXPECT_FALSE(r) << ext << " cut to " << keep;
        }
        // Damage in the middle must never crash; it may still decode.
        std::string damaged = bytes;
        for (std::size_t i = damaged.size() / 3; i < damaged.size() * 2 / 3; i += 7)
            damaged[i] = char(damaged[i] ^ 0x5A);
        auto r = imageio::readImage(dir.write("damaged." + ext, damaged));
        if (r) { EXPECT_GT(r->width, 0) << ext; }
    }
    auto garbage = imageio::readImage(dir.write("noise.jpg", std::string(4096, '\x37')));
    EXPECT_FALSE(garbage);
}

TEST(ImageFile, RefusesWhatIsNotARegularFile) {
    test::TempDir dir;
    fs::path fifo = dir / "pipe.jpg";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    struct Case {
        fs::path path;
        ErrorCode code;
    };
    for (const Case& c : {Case{fifo, ErrorCode::fileNotRegular}, Case{dir.path(), ErrorCode::fileNotRegular},
                          Case{dir / "missing.jpg", ErrorCode::fileNoSuchFile}}) {
        auto r = imageio::readImage(c.path);
        ASSERT_FALSE(r) << c.path;
        EXPECT_EQ(r.error().code, c.code) << c.path;
    }
}

TEST(ImageReader, DecodesSmallerJpegsWhenAskedForAThumbnailSize) {
    const test::Image8 img = test::solidImage(640, 480, 200, 100, 50);
    const std::string jpeg = test::encodeJpeg(img);
    struct Case {
        int minLongEdge, width, height;
    };
    for (const Case& c :
         {Case{0, 640, 480}, Case{600, 640, 480}, Case{300, 320, 240}, Case{100, 160, 120}, Case{50, 80, 60}}) {
        auto out = imageio::decodeImage(jpeg, {.minLongEdge = c.minLongEdge});
        ASSERT_TRUE(out);
        EXPECT_EQ(out->width, c.width) << c.minLongEdge;
        EXPECT_EQ(out->height, c.height) << c.minLongEdge;
        EXPECT_NEAR(encoded(*out, 10, 10, 0), 200 / 255.f, 0.02);
    }
}

// Headers within the pixel cap over data that cannot hold the pixels (a few hundred
// bytes claiming 240 megapixels) fail as damaged before the image buffer is made: the
// check runs under an address-space limit smaller than that buffer.
TEST(ImageReader, RefusesFilesTooShortForTheirSizeBeforeMakingTheImage) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    test::TempDir dir;
    std::string png = test::largeGreyPng(16000, 15000, 90);
    png = png.substr(0, 600) + png.substr(png.size() - 12); // most of IDAT lost, IEND kept
    std::string jpeg = test::encodeJpeg(test::solidImage(16, 16, 10, 20, 30));
    for (std::size_t i = 2; i + 9 < jpeg.size(); ++i)
        if (std::uint8_t(jpeg[i]) == 0xFF && std::uint8_t(jpeg[i + 1]) == 0xC0) { // SOF0: height then width
            jpeg[i + 5] = char(15000 >> 8), jpeg[i + 6] = char(15000 & 0xFF);
            jpeg[i + 7] = char(15000 >> 8), jpeg[i + 8] = char(15000 & 0xFF);
            break;
        }
    fs::path tif = dir / "short.tif";
    test::writeTiff(tif, {.width = 16, .height = 16, .samples = test::solidImage(16, 16, 1, 2, 3).data});
    tif = dir.write("short.tif", test::withClaimedSize(test::readFile(tif), 15000, 15000));
    const fs::path files[] = {dir.write("short.png", png), dir.write("short.jpg", jpeg), tif};
    EXPECT_EXIT(test::exitUnderMemoryLimit(std::size_t(400) << 20,
                                           [&] {
                                               int code = 0;
                                               for (const fs::path& file : files) {
                                                   ++code;
                                                   auto r = imageio::readImage(file);
                                                   if (r || r.error().code != ErrorCode::fileReadCorruptFile) {
                                                       std::fprintf(stderr, "%s: %s\n", file.c_str(),
                                                                    r ? "decoded" : r.error().message.c_str());
                                                       return code;
                                                   }
                                               }
                                               return 0;
                                           }),
                testing::ExitedWithCode(0), "")
        << "1: PNG, 2: JPEG, 3: TIFF not refused as damaged within the limit";
}

// A chunk claiming more bytes than the file holds (here a text chunk of 1.9 GB after the
// image data) fails at once as cut short, before libpng makes room for what it claims
// (under a limit that would refuse that room).
TEST(ImageReader, PngChunksRunningPastTheEndFailBeforeTheyAreRead) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    std::string png = test::largeGreyPng(24, 16, 60);
    const std::string iend = png.substr(png.size() - 12);
    png.resize(png.size() - 12);
    png += std::string("\x71\x00\x00\x00tEXtdate:modify", 19) + iend;
    EXPECT_EXIT(test::exitUnderMemoryLimit(std::size_t(256) << 20,
                                           [&] {
                                               auto r = imageio::decodeImage(png);
                                               if (r || r.error().code != ErrorCode::fileReadCorruptFile) return 1;
                                               if (r.error().message.find("runs past the end") == std::string::npos) {
                                                   std::fprintf(stderr, "%s\n", r.error().message.c_str());
                                                   return 2;
                                               }
                                               return 0;
                                           }),
                testing::ExitedWithCode(0), "");
}

// The same checks take the most compressible valid files: one-valued pictures whose
// data is as small as deflate makes it, and a JPEG of one colour.
TEST(ImageReader, SizeChecksAcceptTheMostCompressibleValidFiles) {
    for (auto [w, h] : {std::pair{1u, 1u}, {3000u, 2000u}, {40000u, 3u}}) {
        auto r = imageio::decodeImage(test::largeGreyPng(w, h, 200));
        ASSERT_TRUE(r) << w << "x" << h << ": " << r.error().message;
        EXPECT_EQ(r->width, int(w));
        EXPECT_NEAR(encoded(*r, int(w) - 1, int(h) - 1, 0), 200 / 255.0f, 1e-3);
    }
    EXPECT_TRUE(imageio::decodeImage(test::encodeJpeg(test::solidImage(2000, 1500, 7, 7, 7), {.quality = 10})));
}

// A JPEG whose entropy-coded data stops at a marker, or is cut short, is a failed
// decode that says so, not a picture filled with grey.
TEST(ImageReader, JpegDataEndingEarlyIsAFailureWithItsReason) {
    const std::string jpeg = test::encodeJpeg(test::cornerPattern(64, 48, 8));
    const std::size_t sos = jpeg.find("\xFF\xDA");
    ASSERT_NE(sos, std::string::npos);
    const std::size_t middle = sos + (jpeg.size() - sos) / 2;
    const std::string cases[] = {
        jpeg.substr(0, middle) + "\xFF\xD9", // data stops at the end marker
        jpeg.substr(0, middle),              // the file ends
    };
    for (const std::string& bytes : cases) {
        auto r = imageio::decodeImage(bytes);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().code, ErrorCode::fileReadCorruptFile);
        EXPECT_NE(r.error().message.find("truncated"), std::string::npos) << r.error().message;
    }
}

// Allocation failure while decoding is an error result with its own code, never an
// exception: a valid 144-megapixel PNG (a file of about 140 KB) under a limit that
// holds its samples but not its float image.
TEST(ImageReader, RunningOutOfMemoryIsAnErrorResult) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    test::TempDir dir;
    const fs::path png = dir.write("large.png", test::largeGreyPng(12000, 12000));
    EXPECT_EXIT(test::exitUnderMemoryLimit(std::size_t(1) << 30,
                                           [&] {
                                               auto r = imageio::readImage(png);
                                               if (r) return 1;
                                               return r.error().code == ErrorCode::outOfMemory ? 0 : 2;
                                           }),
                testing::ExitedWithCode(0), "");
}

// Reads a large image of grey level 90 at a 1000-pixel long edge, as the child of a
// memory-limited test: 0 when it comes back 1000 x 1000 of exactly that grey, else the
// first check that failed.
static int readsAsGreyThousand(const fs::path& file) {
    auto r = imageio::readImage(file, {.minLongEdge = 1000});
    if (!r) return 1;
    if (r->width != 1000 || r->height != 1000) return 2;
    const float grey = imageio::srgbToLinear(90.0f / 255.0f);
    for (std::size_t i = 0; i < r->pixels.size(); ++i)
        if (r->pixels[i] != (i % 4 == 3 ? 1.0f : grey)) return 3;
    return 0;
}

// A large PNG read for a smaller size never holds its samples whole: its rows go into
// the reduction as they are decoded. A 144-megapixel grey PNG (144 MB of samples) is
// read for a 1000-pixel edge under a limit below its samples, and every reduced pixel
// is the mean of equal values: exactly the converted grey.
TEST(ImageReader, ALargePngReadSmallerStreamsItsRowsIntoTheReduction) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    test::TempDir dir;
    const fs::path png = dir.write("large.png", test::largeGreyPng(12000, 12000, 90));
    EXPECT_EXIT(test::exitUnderMemoryLimit(std::size_t(100) << 20, [&] { return readsAsGreyThousand(png); }),
                testing::ExitedWithCode(0), "");
}

// Strips a row at a time, tiles a row of tiles at a time (partial tiles at the right
// and bottom edges): neither holds the 144 MB of samples. (The limit leaves room for
// the worker threads' stacks.)
TEST(ImageReader, ALargeTiffReadSmallerStreamsItsRowsIntoTheReduction) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    for (const std::uint32_t tile : {0u, 256u}) {
        SCOPED_TRACE(tile);
        test::TempDir dir;
        const fs::path tif = dir.path() / "large.tif";
        ASSERT_TRUE(test::writeLargeGreyTiff(tif, 12000, 12000, 90, tile));
        EXPECT_EXIT(test::exitUnderMemoryLimit(std::size_t(130) << 20, [&] { return readsAsGreyThousand(tif); }),
                    testing::ExitedWithCode(0), "");
    }
}
