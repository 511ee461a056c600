#pragma once
// The histograms of one image: 256-bin counts per 8-bit level for luma, red, green and
// blue, and the shares of clipped pixels. The measuring assists read the four count
// arrays; whoever renders the image fills them.

#include <cstdint>
#include <vector>

namespace vesk {

struct HistogramData {
    static constexpr std::size_t binCount = 256;

    std::vector<std::int64_t> luma = std::vector<std::int64_t>(binCount, 0);
    std::vector<std::int64_t> red = std::vector<std::int64_t>(binCount, 0);
    std::vector<std::int64_t> green = std::vector<std::int64_t>(binCount, 0);
    std::vector<std::int64_t> blue = std::vector<std::int64_t>(binCount, 0);
    double highlightClipFraction = 0; // share of pixels with any channel above 249
    double shadowClipFraction = 0;    // share of pixels with every channel at most 5

    // 256 zeros in each array, both fractions 0.
    static const HistogramData& empty() {
        static const HistogramData value;
        return value;
    }

    friend bool operator==(const HistogramData&, const HistogramData&) = default;
};

} // namespace vesk
