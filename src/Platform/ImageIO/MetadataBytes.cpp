/*
 * Copies an image file's bytes into anonymous private memory for metadata parsing, leaving out
 * TIFF pixel data where it can be located. TiffWalk follows IFD0's chain, SubIFDs and the Exif,
 * GPS and interoperability pointers, recording strip and tile data as pixels and directory tables
 * and out-of-line values as structure. tiffPixelDataRanges removes structure from pixels, so bytes
 * claimed by both are still read, and readMetadataBytes reads every other range to its own offset.
 * A JPEG over 4 MiB is cut to its first 4 MiB, and a read error, short read or grown file fails
 * the whole call.
 */
#include "Platform/ImageIO/MetadataBytes.h"

#include <algorithm>
#include <array>
#include <deque>
#include <optional>
#include <set>
#include <sys/mman.h>

#include <fmt/format.h>

#include "Platform/ImageIO/ImageFile.h"

namespace vesk::imageio {

namespace {

constexpr std::uint16_t kStripOffsets = 273, kStripByteCounts = 279, kTileOffsets = 324, kTileByteCounts = 325,
                        kSubIfds = 330, kExifIfd = 34665, kGpsIfd = 34853, kInteropIfd = 40965;
// Exceeding any of these limits makes run fail, so tiffPixelDataRanges finds no pixel data and the
// whole file is read.
constexpr int kMaxDirectories = 64;
constexpr std::uint16_t kMaxEntries = 4096;
constexpr std::uint32_t kMaxOffsetValues = 65536; // over the whole file

// Bytes per value of each TIFF field type (1 BYTE ... 13 IFD); 0 for a type unknown.
std::size_t typeSize(std::uint16_t type) {
    static constexpr std::array<std::uint8_t, 14> sizes{0, 1, 1, 2, 4, 8, 1, 1, 2, 4, 8, 4, 8, 4};
    return type < sizes.size() ? sizes[type] : 0;
}

class TiffWalk {
public:
    TiffWalk(std::uint64_t size, const ReadAt& read) : size_(size), read_(read) {}

    // False when the header is not a classic TIFF's or a directory, or the offsets of
    // its pixel data, cannot be read: then nothing is left out.
    bool run() {
        std::uint8_t head[8];
        if (!bytes(0, head, 8)) return false;
        // "II" is little-endian, "MM" big-endian; every later u16 and u32 follows this choice.
        if (head[0] == 'I' && head[1] == 'I') {
            little_ = true;
        } else if (head[0] != 'M' || head[1] != 'M') {
            return false;
        }
        if (u16(head + 2) != 42) return false;
        keep(0, 8);
        // The first directory's offset is in header bytes 4 to 7; it starts IFD0's chain.
        std::deque<Pending> queue{{u32(head + 4), true}};
        std::set<std::uint64_t> seen;
        int directories = 0;
        while (!queue.empty()) {
            const Pending next = queue.front();
            queue.pop_front();
            // Offset 0 ends a chain, and `seen` keeps a directory pointed to twice, or a looping
            // chain, from being read again.
            if (next.at == 0 || !seen.insert(next.at).second) continue;
            if (++directories > kMaxDirectories || !directory(next, queue)) return false;
        }
        return true;
    }

    std::vector<ByteRange> pixels, structure;

private:
    // A directory to read; `chained`: the directory after it is read too (IFD0's chain
    // and SubIFDs, not the Exif, GPS and interoperability directories).
    struct Pending {
        std::uint64_t at = 0;
        bool chained = true;
    };

    bool bytes(std::uint64_t at, void* out, std::size_t n) {
        return at <= size_ && n <= size_ - at && read_(at, out, n) == n;
    }
    std::uint16_t u16(const std::uint8_t* p) const {
        return little_ ? std::uint16_t(p[0] | p[1] << 8) : std::uint16_t(p[0] << 8 | p[1]);
    }
    std::uint32_t u32(const std::uint8_t* p) const {
        return little_ ? std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 |
                             std::uint32_t(p[3]) << 24
                       : std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 |
                             std::uint32_t(p[3]);
    }
    void keep(std::uint64_t begin, std::uint64_t length) {
        // Clipped to the file's size so a range never reaches past the end.
        structure.push_back({begin, std::min(size_, begin + length)});
    }

    // The values of an entry of SHORT, LONG or IFD type; nothing for any other type, an
    // unreadable array or one past the budget of offsets.
    std::optional<std::vector<std::uint32_t>> values(std::uint16_t type, std::uint32_t count,
                                                     const std::uint8_t* field) {
        const std::size_t each = typeSize(type);
        // The budget is shared by all directories, so many moderate arrays also exhaust it.
        if ((type != 3 && type != 4 && type != 13) || count > offsetBudget_) return std::nullopt;
        offsetBudget_ -= count;
        std::vector<std::uint8_t> raw(std::size_t(count) * each);
        // Values of up to four bytes sit in the entry's own value field, larger ones at the offset
        // held there: two SHORTs (4 bytes) are inline, three (6 bytes) are not.
        if (raw.size() <= 4) {
            std::copy(field, field + raw.size(), raw.begin());
        } else if (!bytes(u32(field), raw.data(), raw.size())) {
            return std::nullopt;
        }
        std::vector<std::uint32_t> out(count);
        for (std::uint32_t i = 0; i < count; ++i)
            out[i] = each == 2 ? u16(raw.data() + 2 * std::size_t(i)) : u32(raw.data() + 4 * std::size_t(i));
        return out;
    }

    // Reads a directory: its entries and their values stay, its strip and tile data are
    // pixels, the directories it points to join the queue.
    bool directory(const Pending& d, std::deque<Pending>& queue) {
        const std::uint64_t at = d.at;
        std::uint8_t countBytes[2];
        if (!bytes(at, countBytes, 2)) return false;
        const std::uint16_t count = u16(countBytes);
        if (count == 0 || count > kMaxEntries) return false;
        // Each entry is 12 bytes and the table ends with the 4-byte offset of the next directory:
        // 10 entries make 124 bytes.
        std::vector<std::uint8_t> entries(std::size_t(count) * 12 + 4);
        if (!bytes(at + 2, entries.data(), entries.size())) return false;
        keep(at, 2 + entries.size());
        std::vector<std::uint32_t> offsets[2], lengths[2]; // strips, tiles
        for (std::uint16_t i = 0; i < count; ++i) {
            const std::uint8_t* e = entries.data() + std::size_t(i) * 12;
            const std::uint16_t tag = u16(e), type = u16(e + 2);
            const std::uint32_t n = u32(e + 4);
            // A type whose size is not known here cannot be kept exactly: the whole file is read.
            if (typeSize(type) == 0) return false;
            const std::uint64_t length = std::uint64_t(n) * typeSize(type);
            // Out-of-line values are structure, so they stay read even if pixel ranges overlap
            // them.
            if (length > 4) keep(u32(e + 8), length);
            std::vector<std::uint32_t>* into = tag == kStripOffsets      ? &offsets[0]
                                               : tag == kStripByteCounts ? &lengths[0]
                                               : tag == kTileOffsets     ? &offsets[1]
                                               : tag == kTileByteCounts  ? &lengths[1]
                                                                         : nullptr;
            const bool pointer = tag == kExifIfd || tag == kGpsIfd || tag == kInteropIfd;
            if (!into && tag != kSubIfds && !pointer) continue;
            auto v = values(type, n, e + 8);
            if (!v) return false;
            if (into)
                *into = std::move(*v);
            else
                for (std::uint32_t sub : *v) queue.push_back({sub, !pointer});
        }
        for (int k = 0; k < 2; ++k)
            for (std::size_t i = 0; i < std::min(offsets[k].size(), lengths[k].size()); ++i) {
                const std::uint64_t begin = offsets[k][i];
                if (begin < size_) pixels.push_back({begin, std::min(size_, begin + lengths[k][i])});
            }
        if (d.chained) queue.push_back({u32(entries.data() + std::size_t(count) * 12), true});
        return true;
    }

    std::uint64_t size_;
    const ReadAt& read_;
    bool little_ = false;
    std::uint32_t offsetBudget_ = kMaxOffsetValues;
};

// Sorts by start, drops empty ranges and joins ranges that overlap or touch: [0,10), [10,20) and
// [15,30) become [0,30).
std::vector<ByteRange> merged(std::vector<ByteRange> ranges) {
    std::sort(ranges.begin(), ranges.end(), [](const ByteRange& a, const ByteRange& b) { return a.begin < b.begin; });
    std::vector<ByteRange> out;
    for (const ByteRange& r : ranges) {
        if (r.begin >= r.end) continue;
        if (!out.empty() && r.begin <= out.back().end)
            out.back().end = std::max(out.back().end, r.end);
        else
            out.push_back(r);
    }
    return out;
}

// `from` less every range of `cut` (both sorted and merged).
std::vector<ByteRange> without(const std::vector<ByteRange>& from, const std::vector<ByteRange>& cut) {
    // Both lists are sorted, so the cut cursor only moves forward: [0,100) less [10,20) and
    // [50,60) gives [0,10), [20,50), [60,100).
    std::vector<ByteRange> out;
    std::size_t c = 0;
    for (ByteRange r : from) {
        while (c < cut.size() && cut[c].end <= r.begin) ++c;
        for (std::size_t k = c; k < cut.size() && cut[k].begin < r.end; ++k) {
            if (cut[k].begin > r.begin) out.push_back({r.begin, cut[k].begin});
            r.begin = std::max(r.begin, cut[k].end);
        }
        if (r.begin < r.end) out.push_back(r);
    }
    return out;
}

Error changedWhileRead(const ImageFile& file) {
    return makeError(ErrorCode::fileReadFailed,
                     fmt::format("{} changed while it was read", escapedText(file.path().string())));
}

} // namespace

// Unmaps the whole length recorded at mapping, which is at least one byte.
void UnmapBytes::operator()(std::uint8_t* p) const noexcept {
    if (p) ::munmap(p, bytes);
}

std::vector<ByteRange> tiffPixelDataRanges(std::uint64_t fileSize, const ReadAt& read, std::uint64_t minimumLength) {
    TiffWalk walk(fileSize, read);
    if (!walk.run()) return {};
    std::vector<ByteRange> out = without(merged(walk.pixels), merged(walk.structure));
    // Ranges shorter than minimumLength are dropped and stay read.
    std::erase_if(out, [&](const ByteRange& r) { return r.end - r.begin < minimumLength; });
    return out;
}

Expected<MetadataBytes, Error> readMetadataBytes(const ImageFile& file, ImageFormat format, std::uint64_t maxBytes) {
    constexpr std::uint64_t kJpegHead = 4u << 20;
    const std::uint64_t fileSize = file.size();
    // A long JPEG is read only in part, so maxBytes does not apply to it.
    const bool prefix = format == ImageFormat::jpeg && fileSize > kJpegHead;
    if (!prefix && fileSize > maxBytes) {
        return unexpected(makeError(
            ErrorCode::fileReadTooLarge,
            fmt::format("{} is larger than {} bytes", escapedText(file.path().string()), maxBytes)));
    }
    const std::uint64_t length = prefix ? kJpegHead : fileSize;
    MetadataBytes out;
    // mmap rejects a zero length, so an empty file still maps one byte.
    const std::size_t mapped = std::size_t(std::max<std::uint64_t>(length, 1));
    // Anonymous memory starts zeroed, so skipped pixel ranges read as zero bytes at their file
    // offsets; PROT_WRITE lets the reads fill it.
    void* p = ::mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) return unexpected(makeError(ErrorCode::outOfMemory, "no memory for the file's metadata"));
    // Pages are filled one read at a time, some far apart: huge pages would be zeroed
    // whole for each.
    ::madvise(p, mapped, MADV_NOHUGEPAGE);
    out.data_ = std::unique_ptr<std::uint8_t, UnmapBytes>(static_cast<std::uint8_t*>(p), {mapped});
    out.size_ = std::size_t(length);

    std::optional<Error> failure;
    // Keeps only the first error and reports 0 bytes, so the walk stops on it and the callers
    // below fail with that error.
    const ReadAt read = [&](std::uint64_t at, void* into, std::size_t n) -> std::size_t {
        auto got = file.readAt(at, into, n);
        if (!got) {
            if (!failure) failure = got.error();
            return 0;
        }
        return *got;
    };
    std::vector<ByteRange> wanted{{0, length}};
    // The TIFF walk is skipped for a JPEG prefix and for other formats, which are then read whole.
    if (!prefix && (format == ImageFormat::tiff || format == ImageFormat::unknown))
        wanted = without(wanted, tiffPixelDataRanges(length, read));
    // An error met during the walk fails the call even though the walk fell back to reading
    // everything.
    if (failure) return unexpected(*failure);
    for (const ByteRange& r : wanted) {
        // Each range lands at its own offset, so offsets in the copy match the file.
        const std::size_t n = read(r.begin, out.data_.get() + r.begin, std::size_t(r.end - r.begin));
        if (failure) return unexpected(*failure);
        // Fewer bytes than asked means the file shrank since it was measured.
        if (n != r.end - r.begin) return unexpected(changedWhileRead(file));
        // read_ counts only the bytes actually copied, not the skipped pixel data.
        out.read_ += n;
    }
    // A file that grew since it was opened is not the one measured.
    if (!prefix) {
        std::uint8_t beyond;
        // Reading one byte at the measured end must yield nothing; getting one means the file
        // grew.
        if (read(fileSize, &beyond, 1) != 0) return unexpected(changedWhileRead(file));
        if (failure) return unexpected(*failure);
    }
    return out;
}

} // namespace vesk::imageio
