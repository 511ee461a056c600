/*
 * Maps each long-edge and sharpen choice to its stored raw string, its title key and, for the long
 * edge, its pixel limit, and parses raw strings back by matching them against those same raw
 * values. ExportResize scales an image so its long side fits the limit, through Lanczos, and
 * returns the input unchanged when the size would not change. ExportOutputSharpen runs an unsharp
 * mask with the light or standard radius and intensity, then crops back to the input's extent.
 * Both first check the extent with the shared `usable` test.
 */
#include "Engine/Export/ExportResize.h"

#include <algorithm>
#include <cmath>

#include "Engine/Export/UpscaleEngine.h"
#include "Platform/Image/Convolution.h"

namespace vesk {

std::string_view rawValue(ExportLongEdge edge) {
    switch (edge) {
    case ExportLongEdge::original:
        return "original";
    case ExportLongEdge::px2048:
        return "px2048";
    case ExportLongEdge::px4096:
        return "px4096";
    }
    // Reached only by a value outside the listed cases, which then reads as `original`.
    return "original";
}

std::string_view titleKey(ExportLongEdge edge) {
    switch (edge) {
    case ExportLongEdge::original:
        return "Original";
    case ExportLongEdge::px2048:
        return "2048 px";
    case ExportLongEdge::px4096:
        return "4096 px";
    }
    return "Original";
}

std::optional<int> pixelLimit(ExportLongEdge edge) {
    switch (edge) {
    case ExportLongEdge::original:
        return std::nullopt;
    case ExportLongEdge::px2048:
        return 2048;
    case ExportLongEdge::px4096:
        return 4096;
    }
    return std::nullopt;
}

std::optional<ExportLongEdge> exportLongEdgeFromRaw(std::string_view raw) {
    // Parsing goes through `rawValue`, so a stored string round-trips exactly and anything else
    // gives nothing.
    for (ExportLongEdge e : kExportLongEdges)
        if (rawValue(e) == raw) return e;
    return std::nullopt;
}

std::string_view rawValue(ExportScreenSharpen sharpen) {
    switch (sharpen) {
    case ExportScreenSharpen::off:
        return "off";
    case ExportScreenSharpen::light:
        return "light";
    case ExportScreenSharpen::standard:
        return "standard";
    }
    return "off";
}

std::string_view titleKey(ExportScreenSharpen sharpen) {
    switch (sharpen) {
    case ExportScreenSharpen::off:
        return "Off";
    case ExportScreenSharpen::light:
        return "Slight";
    case ExportScreenSharpen::standard:
        return "Standard";
    }
    return "Off";
}

std::optional<ExportScreenSharpen> exportScreenSharpenFromRaw(std::string_view raw) {
    for (ExportScreenSharpen s : kExportScreenSharpens)
        if (rawValue(s) == raw) return s;
    return std::nullopt;
}

namespace {
// Turns away null, infinite and sub-pixel extents before any rounding or resampling.
bool usable(const image::Rect& e) { return !e.isNull() && !e.isInfinite() && e.width >= 1 && e.height >= 1; }
} // namespace

namespace ExportResize {

std::pair<int, int> targetSize(int width, int height, ExportLongEdge longEdge) {
    const int w = std::max(width, 1), h = std::max(height, 1);
    const auto limit = pixelLimit(longEdge);
    if (!limit) return {w, h};
    const int longSide = std::max(w, h);
    // A limit at or above the long side leaves the size as it is, so nothing is enlarged.
    if (*limit >= longSide) return {w, h};
    const double s = double(*limit) / double(longSide);
    // E.g. 3000×6000 at 2048: s = 2048/6000, and the width is round(1024.0) = 1024, giving
    // 1024×2048. A square image takes the line below.
    if (h > w) return {std::max(1, int(std::round(s * w))), *limit};
    return {*limit, std::max(1, int(std::round(s * h)))};
}

image::Image apply(ExportLongEdge longEdge, const image::Image& image) {
    const image::Rect& e = image.extent();
    if (!usable(e)) return image;
    const double W = std::round(e.width), H = std::round(e.height);
    // Keeps the later conversion to int within range.
    if (W > 1e9 || H > 1e9) return image;
    const auto [tw, th] = targetSize(int(W), int(H), longEdge);
    // A size that already matches skips the resample.
    if (tw == int(W) && th == int(H)) return image;
    return UpscaleEngine::lanczos(image, tw, th);
}

} // namespace ExportResize

namespace ExportOutputSharpen {

image::Image apply(ExportScreenSharpen sharpen, const image::Image& image) {
    if (sharpen == ExportScreenSharpen::off) return image;
    if (!usable(image.extent())) return image;
    const bool light = sharpen == ExportScreenSharpen::light;
    const image::Image out =
        image::unsharpMask(image, light ? lightRadius : standardRadius, light ? lightIntensity : standardIntensity);
    // An empty mask result falls back to the unsharpened input.
    if (out.isEmpty()) return image;
    // The result keeps the input's extent.
    return out.cropped(image.extent());
}

} // namespace ExportOutputSharpen

} // namespace vesk
