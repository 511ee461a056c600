/*
 * Suggests blacks, whites, temperature and tint from histogram counts. The luma counts are summed
 * with saturation, the clip count is clipFraction of that total, and endpoints finds the black and
 * white bins of luma; a spread below minSpread leaves the defaults. The black endpoints of the
 * three colour channels then set temperature (blue against red) and tint (green against the
 * red-blue mean). The image overload renders and bins a buffer and then calls the histogram
 * overload.
 */
#include "Engine/Color/AutoLevels.h"

#include <limits>

#include "Engine/Color/AutoAdjust.h"

namespace vesk {

namespace {
// endpoints refuses any other bin count, so a colour histogram that is empty or binned differently
// skips white balance but keeps blacks and whites.
constexpr std::size_t kHistogramBins = 256;
}

namespace {

// Counts add up without overflowing: a sum past the 64-bit range stays at its largest
// value, which already exceeds any clip count.
std::int64_t addSaturating(std::int64_t a, std::int64_t b) {
    std::int64_t sum;
    if (__builtin_add_overflow(a, b, &sum)) {
        return b > 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
    }
    return sum;
}

} // namespace

std::optional<std::pair<double, double>> AutoLevels::endpoints(const std::vector<std::int64_t>& bins, double clip) {
    if (bins.size() != kHistogramBins) return std::nullopt;
    int black = 0;
    std::int64_t sum = 0;
    for (int i = 0; i < 256; ++i) {
        sum = addSaturating(sum, bins[static_cast<std::size_t>(i)]);
        // Black is the first bin where the running count strictly exceeds clip: with clip 50 and
        // bins 30, 30, … it is bin 1. If no bin ever exceeds clip, black stays 0 and white stays
        // 255.
        if (static_cast<double>(sum) > clip) {
            black = i;
            break;
        }
    }
    int white = 255;
    sum = 0;
    for (int i = 255; i >= 0; --i) {
        sum = addSaturating(sum, bins[static_cast<std::size_t>(i)]);
        if (static_cast<double>(sum) > clip) {
            white = i;
            break;
        }
    }
    // Bin 1 becomes 1/255, about 0.0039.
    return std::pair{black / 255.0, white / 255.0};
}

GlobalAdjustments AutoLevels::suggest(const HistogramData& histogram) {
    GlobalAdjustments out;
    std::int64_t total = 0;
    for (std::int64_t count : histogram.luma) total = addSaturating(total, count);
    if (histogram.luma.empty() || total <= 0) return out;

    // For 100000 pixels, clip is 500 at each end.
    const double clip = clipFraction * static_cast<double>(total);
    const auto luma = endpoints(histogram.luma, clip);
    if (!luma || luma->second - luma->first < minSpread) return out;
    // Blacks go negative as the black endpoint rises: black 0.06 gives -0.06 / 0.12 = -0.5, and
    // white 0.94 gives whites (1 - 0.94) / 0.12 = 0.5.
    out.blacks = AutoAdjust::clamp(luma->first / -knotAuthority, -1, 1);
    out.whites = AutoAdjust::clamp((1 - luma->second) / knotAuthority, -1, 1);

    const auto r = endpoints(histogram.red, clip);
    const auto g = endpoints(histogram.green, clip);
    const auto b = endpoints(histogram.blue, clip);
    if (!r || !g || !b) return out;
    const double r0 = r->first, g0 = g->first, b0 = b->first;
    // Blue starting at 0.1 and red at 0.02 gives a temperature of 0.08 × 2.5 = 0.2.
    out.temperature = AutoAdjust::clamp((b0 - r0) * wbGain, -maxWBShift, maxWBShift);
    out.tint = AutoAdjust::clamp((g0 - (r0 + b0) * 0.5) * wbGain, -maxWBShift, maxWBShift);
    return out;
}

GlobalAdjustments AutoLevels::suggest(const image::Image& image, image::RenderContext& context) {
    const auto buffer = image::Histogram::rgbaBuffer(image, context);
    // The failure case goes through the histogram overload, so it takes the same default path.
    if (!buffer) return suggest(HistogramData::empty());
    return suggest(image::Histogram::binBuffer(buffer->pixels, std::nullopt, 0));
}

} // namespace vesk
