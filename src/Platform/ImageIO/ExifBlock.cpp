/*
 * Parses just enough of a TIFF-structured block to fill ExifSummary. TiffView checks the
 * byte-order mark and reads 16- and 32-bit integers in that order. readExifSummary walks IFD0 for
 * the orientation entry, then follows IFD0's next-IFD link to IFD1 for the thumbnail offset and
 * length. Offsets taken from the block are range-checked with has() before use, and any failed
 * check returns the summary as filled so far.
 */
#include "Platform/ImageIO/ExifBlock.h"

namespace vesk::imageio {

namespace {

// ok_ stays false unless the block has at least 8 bytes and starts with one of the two byte-order
// marks; u16 and u32 check no bounds themselves, so callers test has() first.
class TiffView {
public:
    explicit TiffView(std::string_view bytes) : b_(bytes) {
        if (b_.size() >= 8 && b_.substr(0, 4) == std::string_view("II*\0", 4)) {
            ok_ = true;
            little_ = true;
        } else if (b_.size() >= 8 && b_.substr(0, 4) == std::string_view("MM\0*", 4)) {
            ok_ = true;
            little_ = false;
        }
    }
    bool ok() const { return ok_; }
    // Testing n against size − at, after at ≤ size, cannot overflow; with size 100 and at 96, n 4
    // passes and n 5 fails.
    bool has(std::uint64_t at, std::uint64_t n) const { return at <= b_.size() && n <= b_.size() - at; }
    std::uint16_t u16(std::uint64_t at) const {
        auto p = reinterpret_cast<const unsigned char*>(b_.data()) + at;
        return little_ ? static_cast<std::uint16_t>(p[0] | p[1] << 8) : static_cast<std::uint16_t>(p[0] << 8 | p[1]);
    }
    std::uint32_t u32(std::uint64_t at) const {
        auto p = reinterpret_cast<const unsigned char*>(b_.data()) + at;
        return little_ ? (std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 |
                          std::uint32_t(p[3]) << 24)
                       : (std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 |
                          std::uint32_t(p[3]));
    }
    // The value of a SHORT or LONG entry with count 1, stored inline.
    std::optional<std::uint32_t> scalar(std::uint64_t entry) const {
        // Entry layout: bytes 0–1 tag, 2–3 type, 4–7 count, 8–11 the inline value.
        std::uint16_t type = u16(entry + 2);
        if (u32(entry + 4) != 1) return std::nullopt;
        if (type == 3) return u16(entry + 8);
        if (type == 4) return u32(entry + 8);
        return std::nullopt;
    }

private:
    std::string_view b_;
    bool ok_ = false;
    bool little_ = true;
};

// An IFD claiming more entries than this is treated as damaged and ends parsing.
constexpr std::uint16_t kMaxEntries = 1024;

} // namespace

ExifSummary readExifSummary(std::string_view tiff) {
    ExifSummary summary;
    TiffView v(tiff);
    if (!v.ok()) return summary;
    std::uint32_t ifd0 = v.u32(4);
    if (!v.has(ifd0, 2)) return summary;
    std::uint16_t count = v.u16(ifd0);
    // Each entry takes 12 bytes and 4 more hold the next-IFD offset read below; a count of 3 at
    // offset 8 needs bytes 10 to 50.
    if (count > kMaxEntries || !v.has(ifd0 + 2, std::uint64_t(count) * 12 + 4)) return summary;
    for (std::uint16_t i = 0; i < count; ++i) {
        std::uint64_t e = ifd0 + 2 + std::uint64_t(i) * 12;
        if (v.u16(e) == 0x0112) {
            auto o = v.scalar(e);
            // Values outside 1…8 leave the default 1; a later entry with the same tag overwrites
            // an earlier one.
            if (o && *o >= 1 && *o <= 8) summary.orientation = static_cast<int>(*o);
        }
    }
    std::uint32_t ifd1 = v.u32(ifd0 + 2 + std::uint64_t(count) * 12);
    // Zero ends the chain, and a link back to IFD0 would read IFD0 again as IFD1.
    if (ifd1 == 0 || ifd1 == ifd0 || !v.has(ifd1, 2)) return summary;
    std::uint16_t count1 = v.u16(ifd1);
    if (count1 > kMaxEntries || !v.has(ifd1 + 2, std::uint64_t(count1) * 12)) return summary;
    std::optional<std::uint32_t> offset, length;
    for (std::uint16_t i = 0; i < count1; ++i) {
        std::uint64_t e = ifd1 + 2 + std::uint64_t(i) * 12;
        // The last matching entry wins, and one that scalar() rejects clears an earlier value.
        if (v.u16(e) == 0x0201) offset = v.scalar(e);
        if (v.u16(e) == 0x0202) length = v.scalar(e);
    }
    // Both values must be present, the length nonzero, and the whole span inside the block.
    if (offset && length && *length > 0 && v.has(*offset, *length)) {
        summary.thumbnailOffset = offset;
        summary.thumbnailLength = length;
    }
    return summary;
}

} // namespace vesk::imageio
