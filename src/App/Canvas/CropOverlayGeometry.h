#pragma once
// The composition guides drawn inside the crop rectangle while cropping, and the guide
// kinds the user picks from. The choice itself is stored by the crop section under the
// key "Vesk.cropOverlay" as the raw value of the kind.

#include <array>
#include <optional>
#include <string_view>
#include <vector>

#include "Editor/Viewport/PointF.h"

namespace vesk {

enum class CropOverlayKind { thirds, goldenRatio, diagonals, grid6x4 };

struct CropOverlayKinds {
    static constexpr std::string_view storageKey = "Vesk.cropOverlay";
    static constexpr std::array<CropOverlayKind, 4> allCases{CropOverlayKind::thirds, CropOverlayKind::goldenRatio,
                                                             CropOverlayKind::diagonals, CropOverlayKind::grid6x4};
    // "thirds", "goldenRatio", "diagonals", "grid6x4".
    static std::string_view rawValue(CropOverlayKind kind);
    // The English title the crop section looks up: "Thirds", "Golden Ratio", …
    static std::string_view titleKey(CropOverlayKind kind);
    // The kind with exactly that raw value; anything else (or nothing) is thirds.
    static CropOverlayKind resolved(std::optional<std::string_view> raw);
};

struct CropOverlaySegment {
    PointF start;
    PointF end;
    friend bool operator==(const CropOverlaySegment&, const CropOverlaySegment&) = default;
};

struct CropOverlayGeometry {
    static constexpr double goldenLong = 0.6180339887498949; // (sqrt 5 - 1) / 2
    static constexpr double goldenShort = 1 - goldenLong;

    // The guide lines of `kind` inside `rect`, vertical lines first; none for a rectangle
    // without a finite origin and a positive finite size.
    static std::vector<CropOverlaySegment> segments(CropOverlayKind kind, const RectF& rect);
};

} // namespace vesk
