#include "Platform/Raw/UncompressedMosaic.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cerrno>
#include <climits>
#include <cstring>
#include <mutex>
#include <optional>
#include <string_view>
#include <vector>

#include <fmt/format.h>
#include <libraw/libraw.h>

#include "Platform/Image/Passes.h"
#include "Platform/ImageIO/ImageFile.h"
#include "Platform/Raw/SensorData.h"

namespace vesk::raw {

namespace {

static_assert(std::endian::native == std::endian::little, "16-bit samples are read in place");

std::atomic<int> libRawOnly{0};

// Where the samples are and how they are stored, from LibRaw's identification.
struct Layout {
    int bits = 0;                // 8...16; below 16 packed most significant bit first
    bool bigEndian = false;      // 16-bit samples only
    std::int64_t dataOffset = 0; // strips: the first row; tiles: the tile offsets (a lie may be negative)
    bool tiled = false;
    std::uint64_t tileWidth = 0, tileHeight = 0;
    std::uint64_t rawWidth = 0, rawHeight = 0;
    int top = 0, left = 0, width = 0, height = 0; // the visible area in the raw rows

    // Bytes of a stored row of n samples (a row of packed samples ends on a whole byte).
    std::uint64_t rowBytes(std::uint64_t n) const { return bits == 16 ? 2 * n : (n * std::uint64_t(bits) + 7) / 8; }
};

bool identityCurve(const libraw_colordata_t& c) {
    for (unsigned i = 0; i < 0x10000; ++i)
        if (c.curve[i] != i) return false;
    return true;
}

bool noMaskedAreas(const libraw_image_sizes_t& s) {
    for (const auto& area : s.mask)
        for (int v : area)
            if (v != 0) return false;
    return true;
}

std::optional<Layout> layoutOf(LibRaw& raw) {
    const auto& u = raw.get_internal_data_pointer()->unpacker_data;
    const auto& s = raw.imgdata.sizes;
    const char* name = raw.unpack_function_name();
    std::string_view loader = name ? name : "";
    if (loader.ends_with("()")) loader.remove_suffix(2); // LibRaw names them as calls
    // Only the plain copy: no linearisation table, opcode list, masked-area black,
    // sample selection or byte stuffing for LibRaw to apply on the way.
    if (raw.imgdata.idata.dng_version == 0 || loader != "packed_dng_load_raw" || u.tiff_compress != 1 ||
        u.tiff_samples != 1 || u.tiff_bps < 8 || u.tiff_bps > 16 || u.zero_after_ff != 0 || u.load_flags != 0 ||
        raw.imgdata.params.shot_select != 0 || (u.order != 0x4949 && u.order != 0x4d4d) || !isBayerMosaic(raw) ||
        !identityCurve(raw.imgdata.color) || !noMaskedAreas(s) ||
        (raw.imgdata.color.dng_levels.parsedfields & (LIBRAW_DNGFM_OPCODE2 | LIBRAW_DNGFM_LINTABLE)) != 0)
        return std::nullopt;
    Layout l;
    l.bits = int(u.tiff_bps);
    l.bigEndian = u.order == 0x4d4d;
    l.dataOffset = u.data_offset;
    l.rawWidth = s.raw_width;
    l.rawHeight = s.raw_height;
    l.top = s.top_margin;
    l.left = s.left_margin;
    l.width = s.width;
    l.height = s.height;
    if (l.width <= 0 || l.height <= 0 || std::uint64_t(l.left) + std::uint64_t(l.width) > l.rawWidth ||
        std::uint64_t(l.top) + std::uint64_t(l.height) > l.rawHeight)
        return std::nullopt;
    const bool stripes = u.tile_width == unsigned(INT_MAX) && u.tile_length == unsigned(INT_MAX);
    if (!stripes) {
        // Tiles are multiples of 16 wide and long; other sizes, or tiles larger than any
        // sensor, are a damaged or odd file and LibRaw's business. (This also bounds the
        // number of tile offsets a small lying header can make us read.)
        constexpr unsigned kLargestTile = 1u << 16;
        if (u.tile_width == 0 || u.tile_length == 0 || u.tile_width % 16 != 0 || u.tile_length % 16 != 0 ||
            u.tile_width > kLargestTile || u.tile_length > kLargestTile)
            return std::nullopt;
        l.tiled = true;
        l.tileWidth = u.tile_width;
        l.tileHeight = u.tile_length;
    }
    return l;
}

Error corrupt(const imageio::ImageFile& file, std::string_view why) {
    return makeError(ErrorCode::fileReadCorruptFile, fmt::format("{}: {}", escapedText(file.path().string()), why));
}

// Reads `count` samples from sample `first` on of the stored row that starts at byte
// `rowStart`, into `out`. Every byte read is checked to lie inside the file.
Expected<void, Error> readSamples(const imageio::ImageFile& file, const Layout& l, std::uint64_t rowStart,
                                  std::uint64_t first, std::size_t count, std::uint16_t* out,
                                  std::vector<std::uint8_t>& scratch) {
    const std::uint64_t bitsStart = first * std::uint64_t(l.bits);
    const std::uint64_t begin = rowStart + bitsStart / 8;
    const std::uint64_t end = rowStart + (bitsStart + std::uint64_t(count) * l.bits + 7) / 8;
    if (rowStart > file.size() || end > file.size() || end < begin)
        return unexpected(corrupt(file, "the raw data lies outside the file"));
    const std::size_t length = std::size_t(end - begin);
    auto* bytes = reinterpret_cast<std::uint8_t*>(out);
    if (l.bits != 16) {
        // Two bytes of zeros beyond the data let every sample be taken as three bytes.
        scratch.assign(length + 2, 0);
        bytes = scratch.data();
    }
    auto n = file.readAt(begin, bytes, length);
    if (!n) return unexpected(n.error());
    if (*n != length) return unexpected(corrupt(file, "the raw data ends early (the file is truncated or damaged)"));
    if (l.bits == 16) {
        if (l.bigEndian)
            for (std::size_t i = 0; i < count; ++i) out[i] = std::uint16_t(bytes[2 * i] << 8 | bytes[2 * i + 1]);
        return {};
    }
    if (l.bits == 8) {
        std::copy(bytes, bytes + count, out);
        return {};
    }
    const unsigned mask = (1u << l.bits) - 1;
    std::uint64_t bit = bitsStart % 8;
    for (std::size_t i = 0; i < count; ++i, bit += std::uint64_t(l.bits)) {
        const std::uint8_t* p = bytes + bit / 8;
        const unsigned word = unsigned(p[0]) << 16 | unsigned(p[1]) << 8 | p[2];
        out[i] = std::uint16_t(word >> (24 - l.bits - bit % 8) & mask);
    }
    return {};
}

// The first failure of the bands, which then stop.
class FirstFailure {
public:
    void note(Error e) {
        std::lock_guard lock(mutex_);
        if (!error_) error_ = std::move(e);
        failed_ = true;
    }
    bool failed() const { return failed_; }
    std::optional<Error> take() { return std::move(error_); }

private:
    std::mutex mutex_;
    std::optional<Error> error_;
    std::atomic<bool> failed_{false};
};

} // namespace

ScopedLibRawUnpack::ScopedLibRawUnpack() { ++libRawOnly; }
ScopedLibRawUnpack::~ScopedLibRawUnpack() { --libRawOnly; }
bool ScopedLibRawUnpack::active() { return libRawOnly > 0; }

bool isUncompressedMosaic(LibRaw& raw) { return layoutOf(raw).has_value(); }

Expected<MosaicValues, Error> readUncompressedMosaic(const imageio::ImageFile& file, LibRaw& raw,
                                                     std::stop_token stop) {
    const std::optional<Layout> found = layoutOf(raw);
    if (!found) return unexpected(corrupt(file, "the raw data is not an uncompressed mosaic"));
    const Layout& l = *found;
    const std::uint64_t size = file.size();
    if (l.dataOffset < 0 || std::uint64_t(l.dataOffset) > size)
        return unexpected(corrupt(file, "the raw data lies outside the file"));
    const std::uint64_t dataOffset = std::uint64_t(l.dataOffset);
    // Checked before anything is allocated: the rows, or the tile offsets.
    std::vector<std::uint64_t> tiles;
    std::uint64_t across = 0;
    if (!l.tiled) {
        if (l.rowBytes(l.rawWidth) * l.rawHeight > size - dataOffset)
            return unexpected(corrupt(file, "the raw data ends early (the file is truncated or damaged)"));
    } else {
        across = (l.rawWidth + l.tileWidth - 1) / l.tileWidth;
        const std::uint64_t down = (l.rawHeight + l.tileHeight - 1) / l.tileHeight;
        const std::uint64_t count = across * down;
        if (count == 1) {
            // One offset is stored in the entry itself: it is the tile.
            tiles.push_back(dataOffset);
        } else {
            if (count * 4 > size - dataOffset)
                return unexpected(corrupt(file, "the tile offsets lie outside the file"));
            std::vector<std::uint8_t> table(std::size_t(count) * 4);
            auto n = file.readAt(dataOffset, table.data(), table.size());
            if (!n) return unexpected(n.error());
            if (*n != table.size()) return unexpected(corrupt(file, "the tile offsets lie outside the file"));
            tiles.resize(std::size_t(count));
            for (std::size_t i = 0; i < tiles.size(); ++i) {
                const std::uint8_t* b = table.data() + 4 * i;
                tiles[i] = l.bigEndian ? std::uint64_t(b[0]) << 24 | b[1] << 16 | b[2] << 8 | b[3]
                                       : std::uint64_t(b[3]) << 24 | b[2] << 16 | b[1] << 8 | b[0];
            }
        }
    }

    auto cancelled = [] { return unexpected(makeError(ErrorCode::fileReadFailed, "cancelled", ECANCELED)); };
    if (stop.stop_requested()) return cancelled();
    MosaicValues out;
    out.width = l.width;
    out.height = l.height;
    // Rows stored as the values themselves (16 bits, this machine's byte order, each row
    // on a whole value) are read where they lie, in the file cache's own pages: no fresh
    // memory to fault in and fill. The rows were checked against the file's size above;
    // the view checks them against its size now and is empty where they are not all
    // there any more, or where the file cannot be mapped, and the rows are read instead.
    if (!l.tiled && l.bits == 16 && !l.bigEndian && dataOffset % 2 == 0) {
        const std::uint64_t rowBytes = l.rowBytes(l.rawWidth);
        const std::uint64_t length = rowBytes * std::uint64_t(l.height);
        if (length <= SIZE_MAX) out.view = file.view(dataOffset + rowBytes * std::uint64_t(l.top), std::size_t(length));
        if (!out.view.empty()) {
            out.stride = std::size_t(l.rawWidth);
            out.origin = reinterpret_cast<const std::uint16_t*>(out.view.data()) + l.left;
            return out;
        }
    }
    // Not zeroed (the bands write every value), and in huge pages: the bands fault in
    // one page per 2 MiB, on their own cores, instead of one per 4 KiB.
    const std::size_t count = std::size_t(l.width) * std::size_t(l.height);
    constexpr std::size_t kHugePagesFrom = std::size_t(16) << 20;
    out.storage.reset(memory::allocateFloats((count + 1) / 2, kHugePagesFrom));
    auto* const values = reinterpret_cast<std::uint16_t*>(out.storage.get());
    out.stride = std::size_t(l.width);
    out.origin = values;
    auto row = [&](int y) { return values + std::size_t(y) * out.stride; };
    FirstFailure failure;
    auto done = [&] { return failure.failed() || stop.stop_requested(); };
    // Bands finished whole: fewer when a stop cancelled the parallel loop itself.
    std::atomic<std::size_t> finished{0};
    std::size_t parts = 0;
    // pread keeps no file position, so the bands read the one descriptor at once.
    if (!l.tiled) {
        constexpr int kBandRows = 32;
        parts = std::size_t((l.height + kBandRows - 1) / kBandRows);
        image::forEachRowGroup(l.height, kBandRows, [&](int y0, int y1) {
            std::vector<std::uint8_t> scratch;
            for (int y = y0; y < y1; ++y) {
                if (done()) return;
                const std::uint64_t rowStart = dataOffset + l.rowBytes(l.rawWidth) * std::uint64_t(l.top + y);
                auto ok = readSamples(file, l, rowStart, std::uint64_t(l.left), std::size_t(l.width), row(y), scratch);
                if (!ok) return failure.note(ok.error());
            }
            ++finished;
        });
    } else {
        // One task per tile: each writes its own part of the visible area.
        const std::uint64_t tileRowBytes = l.rowBytes(l.tileWidth);
        parts = tiles.size();
        image::forEachItem(tiles.size(), [&](std::size_t i) {
            if (done()) return;
            const std::uint64_t tileTop = (i / across) * l.tileHeight, tileLeft = (i % across) * l.tileWidth;
            const std::uint64_t x0 = std::max<std::uint64_t>(tileLeft, l.left);
            const std::uint64_t x1 = std::min<std::uint64_t>(tileLeft + l.tileWidth, std::uint64_t(l.left) + l.width);
            const std::uint64_t y0 = std::max<std::uint64_t>(tileTop, l.top);
            const std::uint64_t y1 = std::min<std::uint64_t>(tileTop + l.tileHeight, std::uint64_t(l.top) + l.height);
            std::vector<std::uint8_t> scratch;
            for (std::uint64_t y = y0; y < y1 && x0 < x1; ++y) {
                if (tiles[i] > size) return failure.note(corrupt(file, "a tile lies outside the file"));
                const std::uint64_t rowStart = tiles[i] + (y - tileTop) * tileRowBytes;
                std::uint16_t* to = row(int(y - l.top)) + std::size_t(x0 - l.left);
                auto ok = readSamples(file, l, rowStart, x0 - tileLeft, std::size_t(x1 - x0), to, scratch);
                if (!ok) return failure.note(ok.error());
            }
            ++finished;
        });
    }
    if (auto e = failure.take()) return unexpected(std::move(*e));
    if (stop.stop_requested() || finished != parts) return cancelled();
    return out;
}

} // namespace vesk::raw
