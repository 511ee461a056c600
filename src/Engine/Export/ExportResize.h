#pragma once
// The export's output size and screen sharpening: the long edge fitted to 2048 or 4096
// pixels (never enlarged), then a light unsharp mask, both in the pipeline's linear
// light over the image graph's own Lanczos and unsharp-mask nodes.

#include <array>
#include <optional>
#include <string_view>
#include <utility>

#include "Platform/Image/Image.h"

namespace vesk {

enum class ExportLongEdge { original, px2048, px4096 };
inline constexpr std::array<ExportLongEdge, 3> kExportLongEdges{ExportLongEdge::original, ExportLongEdge::px2048,
                                                                ExportLongEdge::px4096};
std::string_view rawValue(ExportLongEdge edge);
std::string_view titleKey(ExportLongEdge edge);
std::optional<int> pixelLimit(ExportLongEdge edge);
// The case whose raw value is exactly `raw` (case-sensitive).
std::optional<ExportLongEdge> exportLongEdgeFromRaw(std::string_view raw);

enum class ExportScreenSharpen { off, light, standard };
inline constexpr std::array<ExportScreenSharpen, 3> kExportScreenSharpens{
    ExportScreenSharpen::off, ExportScreenSharpen::light, ExportScreenSharpen::standard};
std::string_view rawValue(ExportScreenSharpen sharpen);
std::string_view titleKey(ExportScreenSharpen sharpen);
std::optional<ExportScreenSharpen> exportScreenSharpenFromRaw(std::string_view raw);

struct ExportResizeSpec {
    ExportLongEdge longEdge = ExportLongEdge::original;
    ExportScreenSharpen sharpen = ExportScreenSharpen::off;
    static ExportResizeSpec defaults() { return {}; }
    friend bool operator==(const ExportResizeSpec&, const ExportResizeSpec&) = default;
};

namespace ExportResize {
// (width, height) fitted to the long edge's limit; sides below 1 count as 1; never
// enlarged; the short side rounded (halves away from zero), at least 1.
std::pair<int, int> targetSize(int width, int height, ExportLongEdge longEdge);
// The image scaled to that size, or the very same image when nothing changes or the
// extent is infinite, null or smaller than a pixel.
image::Image apply(ExportLongEdge longEdge, const image::Image& image);
} // namespace ExportResize

namespace ExportOutputSharpen {
inline constexpr double lightRadius = 0.6;
inline constexpr double lightIntensity = 0.4;
inline constexpr double standardRadius = 0.9;
inline constexpr double standardIntensity = 0.65;
// `off` (and an unusable extent) gives the very same image; otherwise the unsharp mask,
// on the input's extent.
image::Image apply(ExportScreenSharpen sharpen, const image::Image& image);
} // namespace ExportOutputSharpen

} // namespace vesk
