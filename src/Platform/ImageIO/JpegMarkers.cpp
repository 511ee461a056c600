/*
 * Walks the JPEG's marker segments from the start-of-image up to the first scan or end-of-image,
 * taking the first APP1 payload that starts "Exif\0\0" and collecting APP2 ICC_PROFILE chunks by
 * sequence number. The profile is joined only if chunks 1 to count all arrived once, under one
 * count, within kMaxMetadataBytes in total.
 */
#include "Platform/ImageIO/JpegMarkers.h"

#include <map>

#include "Platform/ImageIO/ImageLimits.h"

namespace vesk::imageio {

JpegMetadataBlocks readJpegMetadataBlocks(std::string_view jpeg) {
    JpegMetadataBlocks blocks;
    auto byte = [&](std::size_t i) { return static_cast<unsigned char>(jpeg[i]); };
    if (jpeg.size() < 4 || byte(0) != 0xFF || byte(1) != 0xD8) return blocks;
    static constexpr std::string_view iccTag("ICC_PROFILE\0", 12);
    std::map<int, std::string_view> iccChunks;
    int iccCount = -1;
    bool iccBroken = false;
    std::size_t iccBytes = 0;
    std::size_t at = 2;
    // Stops at the first byte that is not 0xFF or at a segment reaching past the end, keeping
    // whatever was found before it.
    while (at + 4 <= jpeg.size()) {
        if (byte(at) != 0xFF) break;
        unsigned char marker = byte(at + 1);
        if (marker == 0xFF) { // fill byte
            ++at;
            continue;
        }
        if (marker == 0xDA || marker == 0xD9) break; // start of scan, end of image
        // TEM and RST markers carry no length field, so only their two marker bytes are skipped.
        if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) {
            at += 2;
            continue;
        }
        // The big-endian length counts its own two bytes but not the marker: a length of 16 gives
        // a 14-byte payload at at + 4 and the next marker at at + 18.
        std::size_t length = std::size_t(byte(at + 2)) << 8 | byte(at + 3);
        if (length < 2 || at + 2 + length > jpeg.size()) break;
        std::string_view payload = jpeg.substr(at + 4, length - 2);
        if (marker == 0xE1 && blocks.exif.empty() && payload.size() > 6 &&
            payload.substr(0, 6) == std::string_view("Exif\0\0", 6)) {
            blocks.exif = payload.substr(6);
        } else if (marker == 0xE2 && payload.size() >= 14 && payload.substr(0, 12) == iccTag) {
            int sequence = static_cast<unsigned char>(payload[12]);
            int count = static_cast<unsigned char>(payload[13]);
            // A zero or out-of-range sequence, a count differing from an earlier chunk's, or a
            // repeated sequence marks the whole set broken.
            if (sequence == 0 || count == 0 || sequence > count || (iccCount >= 0 && count != iccCount) ||
                iccChunks.count(sequence)) {
                iccBroken = true;
            } else {
                iccCount = count;
                iccChunks[sequence] = payload.substr(14);
                iccBytes += payload.size() - 14;
                if (iccBytes > kMaxMetadataBytes) iccBroken = true;
            }
        }
        at += 2 + length;
    }
    if (!iccBroken && iccCount > 0 && int(iccChunks.size()) == iccCount) {
        blocks.icc.reserve(iccBytes);
        for (const auto& [sequence, chunk] : iccChunks) blocks.icc.append(chunk);
    }
    return blocks;
}

} // namespace vesk::imageio
