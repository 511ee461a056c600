#pragma once
// Histogram data and the clipping overlay, on the image pipeline.
// The sampled buffer is W x H x 4 bytes, rows top first, RGBA with alpha
// premultiplied and last, sRGB-encoded (standing for the device RGB space), longest
// edge at most 512 pixels. Sampling scales with area averaging (no ringing): a cheap,
// low-quality interpolation is all a histogram needs.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "Platform/Image/Bitmap.h"
#include "Platform/Image/RenderContext.h"

namespace vesk::image {

struct HistogramData {
    std::vector<std::int64_t> luma, red, green, blue; // 256 counts each when computed here
    double highlightClipFraction = 0;                 // share with a channel >= ClipThreshold::blownLevel
    double shadowClipFraction = 0;                    // share with all channels <= ClipThreshold::blockedLevel

    // The largest count, never less than 1.
    std::int64_t lumaPeak() const { return peakOf(luma); }
    std::int64_t redPeak() const { return peakOf(red); }
    std::int64_t greenPeak() const { return peakOf(green); }
    std::int64_t bluePeak() const { return peakOf(blue); }
    static std::int64_t peakOf(const std::vector<std::int64_t>& counts);

    // Four arrays of 256 zeros and both fractions 0; built once, shared.
    static const HistogramData& empty();

    friend bool operator==(const HistogramData&, const HistogramData&) = default;
};

struct ClipThreshold {
    static constexpr int blownLevel = 250;
    static constexpr int blockedLevel = 5;
};

struct Histogram {
    static constexpr int sampleMaxPixel = 512;

    // The sampled buffer of a finite image (its pixel bounds), or nothing when it has no
    // pixels, is infinite or the render fails.
    static std::optional<Rgba8Bitmap> rgbaBuffer(const Image& image, RenderContext& ctx = RenderContext::shared());
    // Bins a sampled buffer; with a mask (a sampled buffer at least as long), pixels
    // whose mask red byte is below `threshold` are skipped.
    static HistogramData binBuffer(std::span<const std::uint8_t> buffer,
                                   std::optional<std::span<const std::uint8_t>> mask, std::uint8_t threshold);
    static HistogramData compute(const Image& image, RenderContext& ctx = RenderContext::shared());
    // Masked where the sampled mask has exactly the image buffer's length; else unmasked.
    static HistogramData compute(const Image& image, const Image& mask, std::uint8_t threshold,
                                 RenderContext& ctx = RenderContext::shared());
};

struct ClippingOverlay {
    // Opaque red where a channel is blown, opaque blue where all are blocked, transparent
    // elsewhere, at the bitmap's own size; nothing when no pixel is marked.
    static std::optional<Rgba8Bitmap> image(const Rgba8Bitmap& rendered);
    // The same for an image rendered at its own pixel size (premultiplied, sRGB).
    static std::optional<Rgba8Bitmap> image(const Image& image, RenderContext& ctx = RenderContext::shared());
};

struct CurveHistogram {
    enum class Channel { master, red, green, blue };
    static const std::vector<std::int64_t>& bins(Channel channel, const HistogramData& data);
    static std::int64_t peak(Channel channel, const HistogramData& data);
    // Each count / max(peak, 1), clamped to 0...1 (NaN as 0).
    static std::vector<double> normalizedHeights(std::span<const std::int64_t> bins, std::int64_t peak);
};

} // namespace vesk::image
