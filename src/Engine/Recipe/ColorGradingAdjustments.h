#pragma once
// Three-way colour grading: a tint and a lightness offset for shadows,
// midtones and highlights, plus zone blending and balance. Keeps no decode-loss counter:
// every damaged field silently takes its default. Nothing is clamped here.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>

#include "Engine/Recipe/JsonReading.h"

namespace vesk {

struct ColorGradeZone {
    double hue = 0;        // tint hue in degrees (0 red, 120 green, 240 blue)
    double saturation = 0; // tint strength; 0 none, 1 full
    double luminance = 0;  // lightness offset of the zone

    ColorGradeZone() = default;
    ColorGradeZone(double hue_, double saturation_, double luminance_)
        : hue(hue_), saturation(saturation_), luminance(luminance_) {}

    // Saturation and luminance exactly 0; the hue does not matter.
    bool isNeutral() const { return saturation == 0 && luminance == 0; }

    friend bool operator==(const ColorGradeZone&, const ColorGradeZone&) = default;

    Json toJson() const;
    // Fails only when `v` is not an object; any damaged field becomes 0, nothing counted.
    static Decoded<ColorGradeZone> fromJson(const Json& v);
};

struct ColorGradingAdjustments {
    enum class Zone : int { shadows = 0, midtones = 1, highlights = 2 };
    // 0...2 give a zone, anything else none.
    static std::optional<Zone> zoneFromRawValue(std::int64_t raw);

    ColorGradeZone shadows;
    ColorGradeZone midtones;
    ColorGradeZone highlights;
    double blending = 0.5; // softness of the zone transitions (renderer clamps to 0...1)
    double balance = 0;    // shift of the zone boundaries (renderer clamps to -1...1)

    ColorGradingAdjustments() = default;

    ColorGradeZone& operator[](Zone zone);
    const ColorGradeZone& operator[](Zone zone) const;

    // All three zones neutral; blending and balance do not matter.
    bool isNeutral() const { return shadows.isNeutral() && midtones.isNeutral() && highlights.isNeutral(); }

    friend bool operator==(const ColorGradingAdjustments&, const ColorGradingAdjustments&) = default;

    // All five keys, always.
    Json toJson() const;
    // Fails only when `v` is not an object; damaged members take their defaults silently.
    static Decoded<ColorGradingAdjustments> fromJson(const Json& v);
};

} // namespace vesk

// The colour grading cube cache key: every member in declaration order; +0 and -0 alike.
template <> struct std::hash<vesk::ColorGradingAdjustments> {
    std::size_t operator()(const vesk::ColorGradingAdjustments& a) const noexcept;
};
