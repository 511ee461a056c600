#pragma once
// Auto levels: from an image's histograms it suggests whites and blacks that stretch the
// clipped ends of the luma histogram to the full range, plus a white-balance correction
// from where the three colour channels start. Pure arithmetic over the counts.

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "Platform/Image/Histogram.h"
#include "Engine/Recipe/GlobalAdjustments.h"

namespace vesk {

using HistogramData = image::HistogramData;

class AutoLevels {
public:
    static constexpr double clipFraction = 0.005;    // share allowed beyond each end
    static constexpr double minSpread = 4.0 / 255.0; // smallest black-to-white distance
    static constexpr double knotAuthority = 0.12;    // tone-curve end knot move per unit
    static constexpr double wbGain = 2.5;
    static constexpr double maxWBShift = 0.5;

    // Defaults, or blacks and whites (and temperature and tint when all three colour
    // histograms have endpoints).
    static GlobalAdjustments suggest(const HistogramData& histogram);
    // The histograms of the image's sampled 8-bit sRGB buffer; the defaults when the
    // image cannot be rendered.
    static GlobalAdjustments suggest(const image::Image& image,
                                     image::RenderContext& context = image::RenderContext::shared());

    // (black, white) in 0...1: the first bins from either end at which the running count
    // exceeds `clip`; nothing unless there are exactly 256 bins.
    static std::optional<std::pair<double, double>> endpoints(const std::vector<std::int64_t>& bins, double clip);
};

} // namespace vesk
