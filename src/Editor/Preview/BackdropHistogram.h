#pragma once
// The histogram drawn behind the tone-curve editor: 256-bin counts of luminance, red,
// green and blue of 8-bit sRGB values, with the shares of blown and blocked pixels.
// The engine computes it on the render queue; the preview only carries it to the
// curve backdrop model.

#include <array>
#include <cstdint>

namespace vesk {

struct BackdropHistogram {
    std::array<std::uint32_t, 256> luminance{};
    std::array<std::uint32_t, 256> red{};
    std::array<std::uint32_t, 256> green{};
    std::array<std::uint32_t, 256> blue{};
    double blownShare = 0;   // pixels with a channel at 255, as a share of all counted
    double blockedShare = 0; // pixels with every channel at 0

    // A histogram of no pixels: what a backdrop whose pixels cannot be read shows.
    static BackdropHistogram empty() { return {}; }

    friend bool operator==(const BackdropHistogram&, const BackdropHistogram&) = default;
};

} // namespace vesk
