#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

#include <libraw/libraw.h>
#include <unistd.h>

#include "DngWriter.h"
#include "Platform/Image/Simd.h"
#include "Platform/ImageIO/RawSource.h"
#include "Platform/Raw/RawFilter.h"
#include "Platform/Raw/SensorData.h"
#include "Platform/Raw/UncompressedMosaic.h"
#include "TestSupport/Fixtures.h"
#include "TestSupport/TempDir.h"

using namespace vesk;
namespace fs = std::filesystem;

namespace {

// Every sample value occurs somewhere, so byte order, bit depth and stuffing all show.
double busyScene(int x, int y, int c) { return ((x * 7 + y * 13 + c * 5) % 256) / 255.0; }

test::DngOptions mosaic(int width, int height) {
    test::DngOptions o;
    o.width = width;
    o.height = height;
    o.scene = busyScene;
    return o;
}

// The visible area of LibRaw's own unpack.
std::vector<std::uint16_t> unpackedByLibRaw(const fs::path& path) {
    auto source = imageio::RawSource::open(path);
    EXPECT_TRUE(source);
    if (!source) return {};
    EXPECT_TRUE(source->unpack());
    const auto& raw = source->libraw().imgdata.rawdata;
    const auto& s = raw.sizes;
    std::vector<std::uint16_t> out;
    for (int y = 0; y < s.height; ++y)
        for (int x = 0; x < s.width; ++x)
            out.push_back(raw.raw_image[std::size_t(y + s.top_margin) * (s.raw_pitch / 2) + x + s.left_margin]);
    return out;
}

Expected<raw::MosaicValues, Error> readInParallel(const fs::path& path, std::stop_token stop = {}) {
    auto source = imageio::RawSource::open(path);
    if (!source) return unexpected(source.error());
    EXPECT_TRUE(raw::isUncompressedMosaic(source->libraw()));
    return raw::readUncompressedMosaic(source->file(), source->libraw(), stop);
}

std::vector<std::uint16_t> valuesOf(const raw::MosaicValues& m) {
    std::vector<std::uint16_t> out;
    for (int y = 0; y < m.height; ++y) out.insert(out.end(), m.row(y), m.row(y) + m.width);
    return out;
}

// The values the writer stored at each site of the visible area.
std::vector<std::uint16_t> written(const test::DngOptions& o, int top = 0, int left = 0, int width = -1,
                                   int height = -1) {
    if (width < 0) width = o.width;
    if (height < 0) height = o.height;
    std::vector<std::uint16_t> out;
    const long most = (1L << o.bitsPerSample) - 1;
    for (int y = top; y < top + height; ++y)
        for (int x = left; x < left + width; ++x) {
            const int site = (y & 1) * 2 + (x & 1);
            const double v = o.black + o.blackPattern[site] + o.scene(x, y, o.cfa[site]) * (o.white - o.black);
            out.push_back(std::uint16_t(std::clamp(std::lround(v), 0L, most)));
        }
    return out;
}

image::PixelBuffer decoded(const fs::path& path, bool halfSize) {
    auto f = raw::RawFilter::create(path);
    EXPECT_TRUE(f) << f.error().message;
    f->setHalfSize(halfSize);
    auto image = f->outputImage();
    EXPECT_TRUE(image) << image.error().message;
    return image ? std::move(*image) : image::PixelBuffer();
}

bool samePixels(const image::PixelBuffer& a, const image::PixelBuffer& b) {
    if (a.width != b.width || a.height != b.height || a.isEmpty()) return false;
    for (int y = 0; y < a.height; ++y)
        if (std::memcmp(a.row(y), b.row(y), std::size_t(a.width) * 4 * sizeof(float)) != 0) return false;
    return true;
}

// The byte position of the value of `tag` in a TIFF's first IFD (little-endian files).
std::size_t valuePosition(const std::string& bytes, std::uint16_t tag) {
    std::uint32_t ifd;
    std::memcpy(&ifd, bytes.data() + 4, 4);
    std::uint16_t count;
    std::memcpy(&count, bytes.data() + ifd, 2);
    for (int e = 0; e < count; ++e) {
        std::uint16_t t;
        std::memcpy(&t, bytes.data() + ifd + 2 + 12 * e, 2);
        if (t == tag) return ifd + 2 + 12 * e + 8;
    }
    ADD_FAILURE() << "no tag " << tag;
    return 0;
}

void put32(std::string& bytes, std::size_t at, std::uint32_t v) { std::memcpy(bytes.data() + at, &v, 4); }

} // namespace

// Layouts LibRaw reads as a plain copy: the parallel reader gives the same sensor
// values, and the whole decode the same pixels at both sizes.
TEST(UncompressedMosaic, ReadsWhatLibRawUnpacksAndDecodesTheSamePixels) {
    struct Case {
        const char* name;
        test::DngOptions options;
    };
    std::vector<Case> cases;
    cases.push_back({"one strip", mosaic(100, 70)});
    {
        auto o = mosaic(101, 71);
        o.orientation = 6;
        o.rowsPerStrip = 7;
        cases.push_back({"odd size, many strips, rotated", o});
    }
    {
        auto o = mosaic(100, 70);
        o.bigEndian = true;
        o.asShotNeutral = {0.5f, 1.0f, 0.75f};
        cases.push_back({"big-endian", o});
    }
    {
        auto o = mosaic(99, 64);
        o.bitsPerSample = 8;
        o.black = 12;
        o.white = 250;
        o.rowsPerStrip = 5;
        cases.push_back({"8-bit", o});
    }
    {
        auto o = mosaic(99, 64);
        o.bitsPerSample = 8;
        o.black = 0;
        o.white = 255;
        o.bigEndian = true;
        cases.push_back({"8-bit big-endian", o});
    }
    {
        auto o = mosaic(100, 70);
        o.blackPattern = {1, 2, 3, 4};
        o.activeArea = {2, 4, 68, 96};
        o.cfa = {1, 0, 2, 1};
        cases.push_back({"black pattern, active area, GRBG", o});
    }
    {
        auto o = mosaic(100, 70);
        o.activeArea = {1, 3, 69, 99}; // LibRaw keeps the margins even
        o.white = 4000;
        o.orientation = 3;
        cases.push_back({"odd active area, low white", o});
    }
    {
        auto o = mosaic(64, 48);
        o.tileWidth = 64;
        o.tileHeight = 48;
        cases.push_back({"one tile", o});
    }
    {
        auto o = mosaic(64, 48);
        for (int x = 0; x < o.width; ++x) o.blackDeltaH.push_back(float(x % 5));
        for (int y = 0; y < o.height; ++y) o.blackDeltaV.push_back(float(y % 3) * 2);
        cases.push_back({"black deltas per row and column", o});
    }
    test::TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path path = dir.path() / "case.dng";
        test::writeDng(path, c.options);
        auto values = readInParallel(path);
        ASSERT_TRUE(values) << values.error().message;
        EXPECT_EQ(valuesOf(*values), unpackedByLibRaw(path));
        for (bool half : {false, true}) {
            image::PixelBuffer viaLibRaw;
            {
                raw::ScopedLibRawUnpack libRawOnly;
                viaLibRaw = decoded(path, half);
            }
            EXPECT_TRUE(samePixels(decoded(path, half), viaLibRaw)) << (half ? "half size" : "full size");
        }
    }
}

// A camera's own uncompressed DNG (14-bit samples packed into bytes, crop margins).
TEST(UncompressedMosaic, ReadsACameraFileAsLibRawDoes) {
    const auto folder = test::rawFixturesFolder();
    if (!folder) GTEST_SKIP() << "the RAW fixtures folder is not beside the checkout";
    const fs::path path = *folder / "canon_eos550d_magiclantern_colorchart.dng";
    auto values = readInParallel(path);
    ASSERT_TRUE(values) << values.error().message;
    EXPECT_EQ(valuesOf(*values), unpackedByLibRaw(path));
}

// Tiles, read where their offsets say (LibRaw's unpack does not follow the offsets of
// uncompressed tiles): the stored values, and the same picture as the same data in strips.
TEST(UncompressedMosaic, ReadsTilesWhereTheirOffsetsPoint) {
    struct Case {
        int width, height, tileWidth, tileHeight;
        int bits;
        bool bigEndian;
        std::array<int, 4> activeArea;
    };
    const Case cases[] = {
        {100, 70, 32, 16, 16, false, {}},
        {96, 64, 32, 32, 16, true, {}},
        {130, 50, 64, 16, 8, false, {}},
        {100, 70, 32, 16, 8, true, {}},
        {100, 70, 48, 32, 16, false, {2, 6, 66, 90}},
    };
    test::TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.width << "x" << c.height << " in " << c.tileWidth << "x" << c.tileHeight
                                          << ", " << c.bits << " bits");
        auto o = mosaic(c.width, c.height);
        o.bitsPerSample = c.bits;
        o.bigEndian = c.bigEndian;
        if (c.bits == 8) o.black = 0, o.white = 255;
        o.activeArea = c.activeArea;
        auto tiled = o;
        tiled.tileWidth = c.tileWidth;
        tiled.tileHeight = c.tileHeight;
        test::writeDng(dir.path() / "tiles.dng", tiled);
        test::writeDng(dir.path() / "strips.dng", o);
        auto values = readInParallel(dir.path() / "tiles.dng");
        ASSERT_TRUE(values) << values.error().message;
        const auto& a = c.activeArea;
        const auto expected = a == std::array<int, 4>{} ? written(o) : written(o, a[0], a[1], a[3] - a[1], a[2] - a[0]);
        EXPECT_EQ(valuesOf(*values), expected);
        EXPECT_TRUE(samePixels(decoded(dir.path() / "tiles.dng", false), decoded(dir.path() / "strips.dng", false)));
    }
}

// Only the plain copy is read around LibRaw.
TEST(UncompressedMosaic, LeavesOtherDataToLibRaw) {
    test::TempDir dir;
    auto linearized = mosaic(64, 48);
    linearized.linearization.resize(65536);
    for (std::size_t i = 0; i < linearized.linearization.size(); ++i)
        linearized.linearization[i] = std::uint16_t(i / 2);
    auto linearRaw = mosaic(64, 48);
    linearRaw.linearRaw = true;
    for (const auto& [name, options] : {std::pair{"linearisation table", linearized}, {"no mosaic", linearRaw}}) {
        SCOPED_TRACE(name);
        const fs::path path = dir.path() / "other.dng";
        test::writeDng(path, options);
        auto source = imageio::RawSource::open(path);
        ASSERT_TRUE(source);
        EXPECT_FALSE(raw::isUncompressedMosaic(source->libraw()));
        EXPECT_FALSE(decoded(path, false).isEmpty());
    }
}

// A file that lies about where its data is, or ends early, fails cleanly as damaged,
// through the reader and through a whole decode; a stop ends the reading.
TEST(UncompressedMosaic, RefusesDataOutsideTheFileAndStops) {
    test::TempDir dir;
    const fs::path stripsPath = dir.path() / "strips.dng", tilesPath = dir.path() / "tiles.dng";
    test::writeDng(stripsPath, mosaic(100, 70));
    auto tiledOptions = mosaic(100, 70);
    tiledOptions.tileWidth = 32;
    tiledOptions.tileHeight = 16;
    test::writeDng(tilesPath, tiledOptions);
    const std::string strips = test::readFile(stripsPath), tiles = test::readFile(tilesPath);
    const std::size_t stripOffset = valuePosition(strips, 273);
    std::uint32_t tileTable;
    std::memcpy(&tileTable, tiles.data() + valuePosition(tiles, 324), 4);

    std::vector<std::pair<const char*, std::string>> lies;
    std::string s = strips;
    put32(s, stripOffset, std::uint32_t(strips.size() - 100));
    lies.push_back({"strip near the end", s});
    s = strips;
    put32(s, stripOffset, 0xFFFFFFF0u);
    lies.push_back({"strip beyond the end", s});
    std::string t = tiles;
    put32(t, tileTable + 4 * 5, std::uint32_t(tiles.size() - 10));
    lies.push_back({"tile near the end", t});
    t = tiles;
    put32(t, tileTable + 4 * 19, 0xFFFFFF00u);
    lies.push_back({"last tile beyond the end", t});
    t = tiles;
    put32(t, valuePosition(tiles, 324), std::uint32_t(tiles.size() - 8));
    lies.push_back({"tile offsets beyond the end", t});
    for (const auto& [name, bytes] : lies) {
        SCOPED_TRACE(name);
        const fs::path path = dir.write("lie.dng", bytes);
        auto values = readInParallel(path);
        ASSERT_FALSE(values);
        EXPECT_EQ(values.error().code, ErrorCode::fileReadCorruptFile) << values.error().message;
        auto f = raw::RawFilter::create(path);
        ASSERT_TRUE(f);
        auto image = f->outputImage();
        ASSERT_FALSE(image);
        EXPECT_EQ(image.error().code, ErrorCode::fileReadCorruptFile) << image.error().message;
    }
    // A file cut short after it was opened (and identified) reads short.
    for (const fs::path& original : {stripsPath, tilesPath}) {
        const fs::path path = dir.write("cut.dng", test::readFile(original));
        auto source = imageio::RawSource::open(path);
        ASSERT_TRUE(source);
        fs::resize_file(path, 4000);
        auto values = raw::readUncompressedMosaic(source->file(), source->libraw());
        ASSERT_FALSE(values);
        EXPECT_EQ(values.error().code, ErrorCode::fileReadCorruptFile) << values.error().message;
    }

    std::stop_source stop;
    stop.request_stop();
    auto stopped = readInParallel(stripsPath, stop.get_token());
    ASSERT_FALSE(stopped);
    EXPECT_EQ(stopped.error().sysErrno, ECANCELED);
}

// The sensor values read from the mosaic are (raw − black) × multiplier / (white −
// black), clipped at 1 above, at every site of a row, with the vector paths on and off:
// rows of an odd number of sites too, whose last site the paired columns leave over.
TEST(UncompressedMosaic, SensorValuesFollowTheLevelsAtEverySite) {
    const std::array<float, 3> multipliers{1.5f, 1.0f, 2.25f};
    test::TempDir dir;
    for (const int width : {101, 100})
        for (const int vectorBits : {512, 0}) {
            SCOPED_TRACE(testing::Message() << width << " sites a row, vectors up to " << vectorBits << " bits");
            image::detail::ScopedVectorBits vectors(vectorBits);
            const auto o = mosaic(width, 32);
            const fs::path path = dir.path() / "levels.dng";
            test::writeDng(path, o);
            auto source = imageio::RawSource::open(path);
            ASSERT_TRUE(source) << source.error().message;
            auto values = raw::readUncompressedMosaic(source->file(), source->libraw());
            ASSERT_TRUE(values) << values.error().message;
            auto readout = raw::readSensor(source->libraw(), multipliers, false, false,
                                           std::make_shared<const raw::MosaicValues>(std::move(*values)));
            ASSERT_TRUE(readout);
            const std::vector<std::uint16_t> stored = written(o);
            std::vector<float> row(static_cast<std::size_t>(width));
            for (int y = 0; y < o.height; ++y) {
                readout->mosaic.read(y, row.data());
                for (int x = 0; x < width; ++x) {
                    const int colour = o.cfa[std::size_t((y & 1) * 2 + (x & 1))];
                    const float scale = float(double(multipliers[std::size_t(colour)]) / double(o.white - o.black));
                    const float want =
                        std::min(1.0f, float(int(stored[std::size_t(y) * width + x]) - o.black) * scale);
                    ASSERT_EQ(row[std::size_t(x)], want) << "at " << x << "," << y;
                }
            }
        }
}

// Rows the file stores as the values themselves (16 bits, little-endian, in strips, on
// whole values) are read where they lie, mapped; every other layout is read into memory.
// Either way the values are the stored ones.
TEST(UncompressedMosaic, MapsOnlyRowsStoredAsTheValues) {
    struct Case {
        const char* name;
        test::DngOptions options;
        bool mapped;
        bool oddOffset = false;
    };
    std::vector<Case> cases;
    {
        auto o = mosaic(101, 71); // rows of an odd number of values
        o.rowsPerStrip = 7;
        o.activeArea = {2, 4, 68, 96};
        cases.push_back({"16-bit strips, odd width, margins", o, true});
    }
    {
        auto o = mosaic(100, 70);
        o.bigEndian = true;
        cases.push_back({"big-endian", o, false});
    }
    {
        auto o = mosaic(99, 64);
        o.bitsPerSample = 8;
        o.black = 12;
        o.white = 250;
        cases.push_back({"8-bit", o, false});
    }
    {
        auto o = mosaic(64, 48);
        o.tileWidth = 32;
        o.tileHeight = 16;
        cases.push_back({"tiles", o, false});
    }
    cases.push_back({"rows starting on an odd byte", mosaic(100, 70), false, true});
    test::TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::path path = dir.path() / "case.dng";
        test::writeDng(path, c.options);
        if (c.oddOffset) {
            // The strip one byte later: other values, but still LibRaw's.
            std::string bytes = test::readFile(path);
            const std::size_t at = valuePosition(bytes, 273);
            std::uint32_t offset;
            std::memcpy(&offset, bytes.data() + at, 4);
            put32(bytes, at, offset + 1);
            path = dir.write("odd.dng", bytes);
        }
        auto values = readInParallel(path);
        ASSERT_TRUE(values) << values.error().message;
        EXPECT_EQ(!values->view.empty(), c.mapped);
        EXPECT_TRUE(values->intact());
        const auto& a = c.options.activeArea;
        if (c.oddOffset)
            EXPECT_EQ(valuesOf(*values), unpackedByLibRaw(path));
        else if (a != std::array<int, 4>{})
            EXPECT_EQ(valuesOf(*values), written(c.options, a[0], a[1], a[3] - a[1], a[2] - a[0]));
        else
            EXPECT_EQ(valuesOf(*values), written(c.options));
    }
}

// A 1024 x 64 mosaic with no zero value (2 KiB a row, a page every two rows) written to
// `path` (in a folder of its own) and read through a map of the file, and the readout a
// decode reads the values through and asks once it has read them.
struct MappedMosaic {
    test::TempDir dir;
    fs::path path = dir.path() / "cut.dng";
    std::optional<imageio::RawSource> source;
    std::shared_ptr<const raw::MosaicValues> values;
    std::optional<raw::SensorReadout> readout;
    std::uintmax_t dataOffset = 0; // where the rows start in the file
};
void mapMosaic(MappedMosaic& m) {
    const fs::path& path = m.path;
    auto options = mosaic(1024, 64);
    options.scene = [](int x, int y, int c) { return 0.1 + 0.8 * busyScene(x, y, c); };
    test::writeDng(path, options);
    auto source = imageio::RawSource::open(path);
    ASSERT_TRUE(source);
    m.source.emplace(std::move(*source));
    auto read = raw::readUncompressedMosaic(m.source->file(), m.source->libraw());
    ASSERT_TRUE(read) << read.error().message;
    m.values = std::make_shared<const raw::MosaicValues>(std::move(*read));
    ASSERT_FALSE(m.values->view.empty());
    auto readout = raw::readSensor(m.source->libraw(), {1, 1, 1}, false, true, m.values);
    ASSERT_TRUE(readout);
    m.readout.emplace(std::move(*readout));
    m.dataOffset = std::uintmax_t(m.source->libraw().get_internal_data_pointer()->unpacker_data.data_offset);
}

// A file cut short by another program while its mapped rows are read: the rows cut off
// read as zeros instead of ending the process, and the values say they lost rows; the
// rows still in the file keep their values.
TEST(UncompressedMosaic, RowsCutOffUnderAMappingReadAsZerosAndAreNoticed) {
    MappedMosaic m;
    ASSERT_NO_FATAL_FAILURE(mapMosaic(m));
    const auto& values = m.values;
    auto& readout = m.readout;
    std::vector<float> sites(std::size_t(values->width));
    for (int y = 0; y < values->height; ++y) readout->mosaic.read(y, sites.data());
    const std::vector<std::uint16_t> before = valuesOf(*values);
    EXPECT_TRUE(values->intact());
    EXPECT_TRUE(readout->intact());

    // Cut inside row 21: rows from 24 on lie on pages wholly beyond the new end.
    const std::uintmax_t dataOffset = m.dataOffset;
    fs::resize_file(m.path, dataOffset + values->stride * 2 * 21 + 16);
    for (int y = 0; y < values->height; ++y) readout->mosaic.read(y, sites.data());
    EXPECT_FALSE(readout->intact());
    EXPECT_FALSE(values->intact());
    const std::vector<std::uint16_t> after = valuesOf(*values);
    const std::size_t width = std::size_t(values->width);
    for (int y = 0; y < values->height; ++y) {
        const std::vector<std::uint16_t> was(before.begin() + y * width, before.begin() + (y + 1) * width),
            is(after.begin() + y * width, after.begin() + (y + 1) * width);
        if (y < 21) {
            EXPECT_EQ(is, was) << "row " << y;
        } else if (y >= 24) {
            EXPECT_EQ(is, std::vector<std::uint16_t>(width, 0)) << "row " << y;
        }
    }
}

// Cut inside the view's last page only: the bytes past the new end read as zeros with no
// signal, and the values still say they lost some.
TEST(UncompressedMosaic, ACutInsideTheLastMappedPageIsNoticed) {
    MappedMosaic m;
    ASSERT_NO_FATAL_FAILURE(mapMosaic(m));
    const auto& values = m.values;
    auto& readout = m.readout;
    EXPECT_TRUE(readout->intact());
    // The last row's last values cut off, no further back than the view's last page
    // starts: no page lies wholly beyond the new end.
    const std::uintmax_t dataOffset = m.dataOffset;
    const std::uintmax_t end = dataOffset + values->stride * 2 * std::size_t(values->height);
    const std::uintmax_t inLastPage = (end - 1) % std::uintmax_t(::sysconf(_SC_PAGESIZE)) + 1;
    const std::uintmax_t cut = std::min<std::uintmax_t>(inLastPage - 1, 100) & ~std::uintmax_t(1);
    ASSERT_GT(cut, 0u);
    fs::resize_file(m.path, end - cut);
    const std::uint16_t* last = values->row(values->height - 1);
    EXPECT_EQ(last[values->width - 1], 0);
    EXPECT_FALSE(values->intact());
    EXPECT_FALSE(readout->intact());
}
