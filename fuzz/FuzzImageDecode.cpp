// Feeds arbitrary bytes to the display-referred image readers, from memory: the format
// is told apart by content, so every reader sees every input. Decoding must never
// crash, hang, leak or return an image outside the pixel cap. Decoded at a small size
// where the format allows it (the readers' scaled paths), and at full size otherwise.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "Platform/ImageIO/ImageLimits.h"
#include "Platform/ImageIO/ImageReader.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace vesk;
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    imageio::ReadOptions options;
    options.minLongEdge = 64;
    auto image = imageio::decodeImage(bytes, options);
    if (!image) return 0;
    if (image->width <= 0 || image->height <= 0 || std::int64_t(image->width) * image->height > imageio::kMaxPixelCount)
        std::abort();
    return 0;
}
