/*
 * Turns an image into a small sampled 8-bit buffer and counts its pixels into red, green, blue and
 * luma bins, with the shares of blown and blocked pixels. A second image can serve as a mask that
 * drops pixels. ClippingOverlay marks blown pixels red and blocked ones blue at full size.
 * CurveHistogram picks one channel's bins and scales them to heights from 0 to 1 for drawing.
 */
#include "Platform/Image/Histogram.h"

#include <algorithm>
#include <cmath>

#include "Platform/Image/Resample.h"

namespace vesk::image {

std::int64_t HistogramData::peakOf(const std::vector<std::int64_t>& counts) {
    // Starting at 1 makes an empty or all-zero list give 1, so callers may divide by the peak.
    std::int64_t peak = 1;
    for (std::int64_t c : counts) peak = std::max(peak, c);
    return peak;
}

const HistogramData& HistogramData::empty() {
    // A function-local static, built on the first call and returned by reference after that.
    static const HistogramData data{std::vector<std::int64_t>(256, 0),
                                    std::vector<std::int64_t>(256, 0),
                                    std::vector<std::int64_t>(256, 0),
                                    std::vector<std::int64_t>(256, 0),
                                    0,
                                    0};
    return data;
}

namespace {

bool blown(int r, int g, int b) {
    // Blown when any channel reaches 250, and blocked only when all three are at most 5, so no
    // pixel is both.
    return r >= ClipThreshold::blownLevel || g >= ClipThreshold::blownLevel || b >= ClipThreshold::blownLevel;
}
bool blocked(int r, int g, int b) {
    return r <= ClipThreshold::blockedLevel && g <= ClipThreshold::blockedLevel && b <= ClipThreshold::blockedLevel;
}

// The image moved to the origin and stretched to w x h pixels.
std::optional<Rgba8Bitmap> renderAt(const Image& image, int w, int h, RenderContext& ctx) {
    const IRect b = RenderContext::wholeRegion(image);
    if (b.isEmpty()) return std::nullopt;
    // Moves the pixel bounds to the origin and crops to exactly them, so the render region below
    // starts at (0, 0).
    Image placed = image.translated(-b.x0, -b.y0).cropped({0, 0, double(b.width()), double(b.height())});
    // Scales only when the size differs, each axis on its own factor.
    if (w != b.width() || h != b.height()) placed = areaScale(placed, double(w) / b.width(), double(h) / b.height());
    auto r = ctx.renderRgba8(placed, IRect::fromSize(0, 0, w, h), AlphaMode::Premultiplied);
    if (!r) return std::nullopt;
    return std::move(*r);
}

} // namespace

std::optional<Rgba8Bitmap> Histogram::rgbaBuffer(const Image& image, RenderContext& ctx) {
    const IRect b = RenderContext::wholeRegion(image);
    if (b.width() < 1 || b.height() < 1) return std::nullopt;
    const double longest = std::max(b.width(), b.height());
    // A 2000 x 1000 image gives s = 512 / 2000 = 0.256, sampled at 512 x 256; smaller images keep
    // their size.
    const double s = longest <= sampleMaxPixel ? 1.0 : sampleMaxPixel / longest;
    // Rounded half away from zero, at least 1.
    const int w = std::max(1, int(std::round(s * b.width()))), h = std::max(1, int(std::round(s * b.height())));
    return renderAt(image, w, h, ctx);
}

HistogramData Histogram::binBuffer(std::span<const std::uint8_t> buffer,
                                   std::optional<std::span<const std::uint8_t>> mask, std::uint8_t threshold) {
    HistogramData d = HistogramData::empty();
    std::int64_t counted = 0, blownCount = 0, blockedCount = 0;
    // Trailing bytes that do not make a whole pixel are ignored. The bytes are binned as stored,
    // premultiplied, and the alpha byte is not read.
    const std::size_t end = buffer.size() / 4 * 4;
    for (std::size_t i = 0; i < end; i += 4) {
        // The mask byte at the same offset is the mask pixel's red. Pixels past the mask's end are
        // skipped, as if masked out.
        if (mask && (i >= mask->size() || (*mask)[i] < threshold)) continue;
        const int r = buffer[i], g = buffer[i + 1], b = buffer[i + 2];
        ++d.red[std::size_t(r)];
        ++d.green[std::size_t(g)];
        ++d.blue[std::size_t(b)];
        // The weights sum to 256, so the shift stays within 0 to 255: white gives 255 * 256 >> 8 =
        // 255.
        ++d.luma[std::size_t((77 * r + 150 * g + 29 * b) >> 8)];
        if (blown(r, g, b)) ++blownCount;
        ++counted;
        if (blocked(r, g, b)) ++blockedCount;
    }
    // With every pixel masked out, the divisor is 1 and both fractions are 0.
    const double denom = double(std::max<std::int64_t>(counted, 1));
    d.highlightClipFraction = double(blownCount) / denom;
    d.shadowClipFraction = double(blockedCount) / denom;
    return d;
}

HistogramData Histogram::compute(const Image& image, RenderContext& ctx) {
    auto buffer = rgbaBuffer(image, ctx);
    if (!buffer) return HistogramData::empty();
    return binBuffer(buffer->pixels, std::nullopt, 0);
}

HistogramData Histogram::compute(const Image& image, const Image& mask, std::uint8_t threshold, RenderContext& ctx) {
    auto buffer = rgbaBuffer(image, ctx);
    if (!buffer) return HistogramData::empty();
    auto maskBuffer = rgbaBuffer(mask, ctx);
    // Both buffers are sampled by the same rule, so images with the same bounds match in length.
    // If the mask fails to render or differs in length, it is ignored.
    if (maskBuffer && maskBuffer->pixels.size() == buffer->pixels.size())
        return binBuffer(buffer->pixels, std::span<const std::uint8_t>(maskBuffer->pixels), threshold);
    return binBuffer(buffer->pixels, std::nullopt, 0);
}

std::optional<Rgba8Bitmap> ClippingOverlay::image(const Rgba8Bitmap& in) {
    if (in.width <= 0 || in.height <= 0) return std::nullopt;
    // Zero-filled, so unmarked pixels stay transparent black.
    Rgba8Bitmap out{in.width, in.height, std::vector<std::uint8_t>(in.pixels.size(), 0)};
    bool any = false;
    // The i + 3 bound skips a trailing partial pixel.
    for (std::size_t i = 0; i + 3 < in.pixels.size(); i += 4) {
        const int r = in.pixels[i], g = in.pixels[i + 1], b = in.pixels[i + 2];
        if (blown(r, g, b)) {
            out.pixels[i] = 255, out.pixels[i + 3] = 255;
            any = true;
        } else if (blocked(r, g, b)) {
            out.pixels[i + 2] = 255, out.pixels[i + 3] = 255;
            any = true;
        }
    }
    if (!any) return std::nullopt;
    return out;
}

std::optional<Rgba8Bitmap> ClippingOverlay::image(const Image& img, RenderContext& ctx) {
    const IRect b = RenderContext::wholeRegion(img);
    if (b.isEmpty()) return std::nullopt;
    // Rendered at its own pixel size, so no scaling takes place.
    auto rendered = renderAt(img, b.width(), b.height(), ctx);
    if (!rendered) return std::nullopt;
    return image(*rendered);
}

const std::vector<std::int64_t>& CurveHistogram::bins(Channel channel, const HistogramData& d) {
    // Master, or any channel other than red, green and blue, reads the luma bins.
    return channel == Channel::red     ? d.red
           : channel == Channel::green ? d.green
           : channel == Channel::blue  ? d.blue
                                       : d.luma;
}

std::int64_t CurveHistogram::peak(Channel channel, const HistogramData& d) {
    return HistogramData::peakOf(bins(channel, d));
}

std::vector<double> CurveHistogram::normalizedHeights(std::span<const std::int64_t> bins, std::int64_t peak) {
    // A count of 30 against a peak of 120 gives 0.25. Negative counts clamp to 0, and counts above
    // the peak clamp to 1.
    const double p = double(std::max<std::int64_t>(peak, 1));
    std::vector<double> out;
    out.reserve(bins.size());
    for (std::int64_t c : bins) {
        const double v = double(c) / p;
        out.push_back(v > 0 ? (v < 1 ? v : 1.0) : 0.0);
    }
    return out;
}

} // namespace vesk::image
