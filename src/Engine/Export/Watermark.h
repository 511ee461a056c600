#pragma once
// The export's text watermark: one line of white text, typed by the user or taken from
// the photo's copyright notice, placed in a corner or the middle of the top or bottom
// edge, sized from the image's shorter side and shrunk to fit its width (then cut at
// the end, without an ellipsis). Layout works in a frame whose origin is the image's
// top-left corner with y growing downwards; drawing turns it into the image plane's
// bottom-left frame.

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "Platform/Foundation/Error.h"
#include "Platform/Foundation/Expected.h"
#include "Platform/Foundation/Json.h"
#include "Platform/Image/Image.h"
#include "Platform/ImageIO/ImageMetadata.h"

namespace vesk {

enum class WatermarkPosition { topLeft, topCenter, topRight, bottomLeft, bottomCenter, bottomRight };
inline constexpr std::array<WatermarkPosition, 6> kWatermarkPositions{
    WatermarkPosition::topLeft,    WatermarkPosition::topCenter,    WatermarkPosition::topRight,
    WatermarkPosition::bottomLeft, WatermarkPosition::bottomCenter, WatermarkPosition::bottomRight};
std::string_view rawValue(WatermarkPosition position);
std::string_view titleKey(WatermarkPosition position);
std::optional<WatermarkPosition> watermarkPositionFromRaw(std::string_view raw);

struct WatermarkSpec {
    bool enabled = false;
    std::string text;
    double opacity = 0.45; // normally 0...1; stored JSON may hold more
    WatermarkPosition position = WatermarkPosition::bottomRight;
    bool useExifCopyright = false;

    // The normalising constructor: a non-finite opacity becomes 0.45, then it is
    // clamped into 0...1.
    static WatermarkSpec make(bool enabled, std::string text, double opacity, WatermarkPosition position,
                              bool useExifCopyright);
    // Switched off: the stored default.
    static WatermarkSpec off() { return {}; }

    // Non-finite gives 0, then clamped into 0...1.
    double clampedOpacity() const;
    // The one line to draw: the copyright notice (empty without one) or the text, line
    // feeds made spaces, white space trimmed at both ends.
    std::string resolvedText(const std::optional<std::string>& copyright) const;
    // Enabled, opacity above 0 and finite, and something to draw.
    bool isEffective(const std::optional<std::string>& copyright) const;
    // The TIFF copyright, else the IPTC copyright notice, trimmed; nothing when both are
    // missing or blank.
    static std::optional<std::string> copyrightNotice(const std::optional<imageio::ImageMetadata>& properties);

    // JSON: all five keys always written. Reading is tolerant key by key (a missing or
    // mistyped key takes the value of `off`, an unknown position is bottomRight, a
    // non-finite opacity 0.45, the opacity not clamped); only a value that is not an
    // object fails.
    json::Value toJson() const;
    static Expected<WatermarkSpec, Error> fromJson(const json::Value& value);

    friend bool operator==(const WatermarkSpec&, const WatermarkSpec&) = default;
};

struct WatermarkSize {
    double width = 0;
    double height = 0;
    friend bool operator==(const WatermarkSize&, const WatermarkSize&) = default;
};

// A rectangle in the top-left, y-down frame of the image.
struct WatermarkRect {
    double x = 0, y = 0, width = 0, height = 0;
    double maxX() const { return x + width; }
    double maxY() const { return y + height; }
    friend bool operator==(const WatermarkRect&, const WatermarkRect&) = default;
};

namespace WatermarkLayout {
inline constexpr double insetFraction = 0.03;
inline constexpr double fontSizeFraction = 0.04;
inline constexpr double minFontSizeFraction = 0.012;
inline constexpr double minFontSizeFloor = 8;

double inset(WatermarkSize image);
double fontSize(WatermarkSize image, double fraction);
double preferredFontSize(WatermarkSize image);
double minimumFontSize(WatermarkSize image);
double maxTextWidth(WatermarkSize image);
// The text box placed in the safe area; the zero rectangle for unusable numbers.
WatermarkRect rect(WatermarkSize text, WatermarkSize image, WatermarkPosition position);
} // namespace WatermarkLayout

namespace WatermarkOverlay {
// The bundled font the watermark is set in.
inline constexpr std::string_view fontName = "Liberation Sans";

struct Fit {
    double fontSize = 0;
    WatermarkSize size;
    bool truncated = false;
    friend bool operator==(const Fit&, const Fit&) = default;
};

// The font size (shrunk in 0.5 steps towards the minimum while too wide) and box.
Fit fit(std::string_view text, WatermarkSize imageSize);

// The image with the watermark composited over it (in linear light), or the image
// unchanged whenever nothing can or should be drawn.
image::Image apply(const WatermarkSpec& spec, const image::Image& image, const std::optional<std::string>& copyright);
} // namespace WatermarkOverlay

} // namespace vesk
