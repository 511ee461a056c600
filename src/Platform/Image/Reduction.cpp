/*
 * Counts per-channel histograms of an image region: forEachBlock splits it into 256-pixel blocks,
 * each block counts into its own partial histogram by its index, and the partials are then added
 * in block order. Colour is divided by alpha and optionally sRGB-encoded before binning; alpha is
 * binned as it is.
 */
#include "Platform/Image/Reduction.h"

#include <algorithm>

namespace vesk::image {

Expected<ChannelHistogram, RenderError> channelHistogram(RenderContext& ctx, const Image& image, const IRect& region,
                                                         int bins, Encoding encoding, std::stop_token stop) {
    bins = std::clamp(bins, 1, 65536);
    constexpr int kBlock = 256;
    const std::size_t blocks =
        std::size_t((region.width() + kBlock - 1) / kBlock) * std::size_t((region.height() + kBlock - 1) / kBlock);
    // An empty region gets no partials, so the result is all-zero counts.
    std::vector<ChannelHistogram> partial(region.isEmpty() ? 0 : blocks);
    auto bin = [bins](float v) {
        // Example with 4 bins: v = 0.6 gives int(2.4) = 2; v = 1 gives 4, clamped to bin 3.
        const float x = v > 0 ? (v < 1 ? v : 1.0f) : 0.0f; // NaN -> 0
        return std::min(int(x * float(bins)), bins - 1);
    };
    auto r = ctx.forEachBlock(
        image, region, kBlock,
        [&](std::size_t index, const TileView& px) {
            ChannelHistogram& h = partial[index];
            for (auto& c : h.counts) c.assign(std::size_t(bins), 0);
            for (int y = px.rect.y0; y < px.rect.y1; ++y) {
                const float* s = px.row(y);
                for (int x = 0; x < px.rect.width(); ++x, s += 4) {
                    // Zero alpha makes inv 0, so those pixels count in colour bin 0.
                    const float a = s[3], inv = a > 0 ? 1 / a : 0;
                    for (int c = 0; c < 3; ++c) {
                        const float v = s[c] * inv;
                        ++h.counts[std::size_t(c)]
                                  [std::size_t(bin(encoding == Encoding::srgb ? srgbEncodeFast(v) : v))];
                    }
                    ++h.counts[3][std::size_t(bin(a))];
                }
            }
        },
        stop);
    if (!r) return unexpected(r.error());
    ChannelHistogram total;
    for (auto& c : total.counts) c.assign(std::size_t(bins), 0);
    // A partial no block filled still has empty vectors and adds nothing.
    for (const ChannelHistogram& h : partial)
        for (std::size_t c = 0; c < 4; ++c)
            for (std::size_t i = 0; i < h.counts[c].size(); ++i) total.counts[c][i] += h.counts[c][i];
    return total;
}

} // namespace vesk::image
