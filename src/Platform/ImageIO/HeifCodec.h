#pragma once
// What the HEIF codec module serves: decoding and encoding with libheif, which with its
// codecs (x265, libde265, dav1d, aom) costs every process that links it milliseconds
// before main. Only runs that read or write HEIF open the module. HeifDecoder.h and
// HeifEncoder.h are the program's interface; this is the boundary under them.
//
// The module touches libheif only: the program lends it the few things of its own it
// needs (the pixel cap, profiles from primaries), so nothing of the program's state
// exists twice.

#include <cstdint>
#include <string>
#include <string_view>

#include "Platform/Foundation/Error.h"
#include "Platform/Foundation/Expected.h"
#include "Platform/ImageIO/ColorConversion.h"
#include "Platform/ImageIO/HeifDecoder.h"
#include "Platform/ImageIO/HeifEncoder.h"
#include "Platform/ImageIO/SampleImage.h"

namespace vesk::imageio {

inline constexpr const char* kHeifModuleFile = "vesk-heif-codec.so";
inline constexpr const char* kHeifModuleEntry = "vesk_heif_codec";

// The program's own functions the decoder calls.
struct HeifDecoderHelpers {
    Expected<void, Error> (*checkPixelCount)(std::int64_t width, std::int64_t height, std::string_view what);
    std::string (*makeRGBProfile)(const RGBColorSpaceDescription& description);
};

struct HeifFunctions {
    Expected<SampleImage, Error> (*decode)(std::string_view bytes, int minLongEdge, const HeifDecoderHelpers& helpers);
    Expected<HeifSummary, Error> (*readSummary)(std::string_view bytes);
    // `icc` is embedded as the picture's profile (none when empty).
    Expected<std::string, Error> (*encode)(const Rgb8Rows& picture, double quality, const HeifMetadataItems& metadata,
                                           const std::string& icc);
};

} // namespace vesk::imageio
