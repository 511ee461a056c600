#pragma once
// The bytes of an image file that a metadata parser reads, without the cost of the
// pixels: a JPEG's first 4 MiB (its metadata lies before the first scan); a
// TIFF-structured file (TIFF, DNG and the TIFF-based RAW formats) at its full length,
// with the data of its strips and tiles never read, so that they read as zeros and a
// 50 MB RAW file costs the read of its tags; any other file whole. The parser sees every
// tag, value and offset as in the whole file: only pixel data it does not parse is left
// out, and never a byte that also belongs to a directory or a tag's values.
//
// The memory is mapped fresh from the system and filled by the reads alone: pages never
// read stay unbacked, and nothing is filled twice.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "Platform/Foundation/Error.h"
#include "Platform/Foundation/Expected.h"
#include "Platform/ImageIO/ImageFormat.h"

namespace vesk::imageio {

class ImageFile;

// Gives back a private anonymous mapping of `bytes`.
struct UnmapBytes {
    std::size_t bytes = 0;
    void operator()(std::uint8_t* p) const noexcept;
};

class MetadataBytes {
public:
    const std::uint8_t* data() const { return data_.get(); }
    std::size_t size() const { return size_; }
    // The bytes actually read from the file (the rest reads as zeros).
    std::uint64_t bytesRead() const { return read_; }

private:
    friend Expected<MetadataBytes, Error> readMetadataBytes(const ImageFile&, ImageFormat, std::uint64_t);
    std::unique_ptr<std::uint8_t, UnmapBytes> data_;
    std::size_t size_ = 0;
    std::uint64_t read_ = 0;
};

// Errors: fileReadTooLarge when the file holds more than `maxBytes` (a JPEG's prefix
// aside), fileReadFailed when a read fails or the file changed size while it was read,
// outOfMemory when the memory cannot be mapped.
Expected<MetadataBytes, Error> readMetadataBytes(const ImageFile& file, ImageFormat format, std::uint64_t maxBytes);

// A half-open range of a file's bytes.
struct ByteRange {
    std::uint64_t begin = 0, end = 0;
    friend bool operator==(const ByteRange&, const ByteRange&) = default;
};

// The ranges of a classic TIFF file's strip and tile data (in IFD0, the directories
// chained after it, their SubIFDs, and the Exif, GPS and interoperability directories)
// that no directory or tag value overlaps, clipped to the file, sorted and merged,
// dropping those shorter than `minimumLength`. `read(offset, out, length)` reads bytes
// of the file and answers how many it read. Nothing for a file that is not a classic
// TIFF (BigTIFF included), or when a directory or the offsets of its pixel data cannot
// be read, or past 64 directories or 65,536 offsets in all: a parser then reads it whole.
using ReadAt = std::function<std::size_t(std::uint64_t offset, void* out, std::size_t length)>;
std::vector<ByteRange> tiffPixelDataRanges(std::uint64_t fileSize, const ReadAt& read,
                                           std::uint64_t minimumLength = 4096);

} // namespace vesk::imageio
