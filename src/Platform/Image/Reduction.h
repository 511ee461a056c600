#pragma once
// Histograms of an image region, as a reduction over the render context's fixed blocks:
// each block counts on its own, the counts are added in block order. (The area average
// is RenderContext::areaAverage; the 8-bit histogram is Histogram.h.)

#include <array>
#include <cstdint>
#include <stop_token>
#include <vector>

#include "Platform/Image/Color.h"
#include "Platform/Image/RenderContext.h"

namespace vesk::image {

struct ChannelHistogram {
    // counts[c][i]: pixels whose straight channel c (red, green, blue, alpha), encoded as
    // asked and clamped to 0...1, falls in bin i = min(floor(v * bins), bins - 1).
    std::array<std::vector<std::uint64_t>, 4> counts;
};

// bins must be 1 ... 65536. Alpha is never encoded.
Expected<ChannelHistogram, RenderError> channelHistogram(RenderContext& ctx, const Image& image, const IRect& region,
                                                         int bins, Encoding encoding = Encoding::srgb,
                                                         std::stop_token stop = {});

} // namespace vesk::image
