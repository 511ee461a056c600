#pragma once
// Limits every image decoder applies to files from outside, so a hostile file (a
// decompression bomb, a header claiming a billion pixels, an endless chunk stream)
// fails with an error before it can exhaust memory.
//
// The pixel cap is checked from the header, before any pixel buffer is allocated;
// each library's own memory limits are set from the byte limits below.

#include <cstdint>
#include <string_view>

#include "Platform/Foundation/Error.h"
#include "Platform/Foundation/Expected.h"

namespace vesk::imageio {

// Largest image (width × height) any decoder accepts: about 250 megapixels. A float
// RGBA buffer of that size takes 4 GB.
inline constexpr std::int64_t kMaxPixelCount = 250'000'000;

// Largest image file read into memory (display-referred formats are read whole; RAW
// files are read in pieces and may be larger).
inline constexpr std::uint64_t kMaxImageFileBytes = 2ull << 30;

// Largest single allocation a decoder library may make for its own buffers (libtiff
// strips and tiles, libjpeg's coefficient arrays, LibRaw's raw buffers), in bytes.
inline constexpr std::uint64_t kMaxDecoderAllocationBytes = 1536ull << 20;

// Largest metadata block (ICC profile, EXIF, XMP) a decoder keeps, in bytes.
inline constexpr std::uint64_t kMaxMetadataBytes = 16ull << 20;

// Fails with fileReadTooLarge when width × height exceeds kMaxPixelCount, and with
// fileReadCorruptFile when either side is not positive. `what` names the file or part
// in the message.
Expected<void, Error> checkPixelCount(std::int64_t width, std::int64_t height, std::string_view what);

} // namespace vesk::imageio
