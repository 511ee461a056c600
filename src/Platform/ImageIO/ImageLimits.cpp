/*
 * Rejects image sizes that are not positive or exceed kMaxPixelCount, before any decoder allocates
 * pixels.
 */
#include "Platform/ImageIO/ImageLimits.h"

#include <fmt/format.h>

namespace vesk::imageio {

Expected<void, Error> checkPixelCount(std::int64_t width, std::int64_t height, std::string_view what) {
    if (width <= 0 || height <= 0) {
        return unexpected(makeError(ErrorCode::fileReadCorruptFile,
                                    fmt::format("{}: invalid image size {} × {}", what, width, height)));
    }
    // Divide instead of multiplying so that absurd sides cannot overflow.
    if (width > kMaxPixelCount || height > kMaxPixelCount / width) {
        // Reached when width × height exceeds the cap: 20000 × 20000 fails because 250'000'000 /
        // 20000 is 12500, while 15000 × 16666 passes since integer division gives 16666.
        return unexpected(
            makeError(ErrorCode::fileReadTooLarge, fmt::format("{}: {} × {} pixels is more than the limit of {} pixels",
                                                               what, width, height, kMaxPixelCount)));
    }
    return {};
}

} // namespace vesk::imageio
