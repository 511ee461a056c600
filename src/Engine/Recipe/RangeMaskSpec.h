#pragma once
// A range restriction: keeps the pixels whose luminance lies in a window and, when
// switched on, whose colour is near a sampled target. It narrows a local's whole mask
// and is the payload of the luminance and colour mask kinds.
//
// Nothing is clamped or ordered when stored (a window with low above high stays so; the
// renderer orders it). Reading is entirely silent: every unreadable value falls back to
// its default and nothing counts as decode loss.

#include <cstddef>
#include <functional>
#include <optional>
#include <tuple>

#include "Engine/Recipe/JsonReading.h"

namespace vesk {

// A colour in 0...1 per channel. Stored as given; only reading from JSON clamps.
struct NormColor {
    double r = 0.5;
    double g = 0.5;
    double b = 0.5;

    NormColor() = default;
    NormColor(double r_, double g_, double b_) : r(r_), g(g_), b(b_) {}

    friend bool operator==(const NormColor&, const NormColor&) = default;
    auto keyFields() const { return std::tie(r, g, b); }

    Json toJson() const;
    // Fails only when `v` is not an object. Each channel: missing, not a number or not
    // finite gives 0.5; otherwise clamped to 0...1.
    static Decoded<NormColor> fromJson(const Json& v);
};

struct RangeMaskSpec {
    double luminanceLow = 0;
    double luminanceHigh = 1;
    double smoothness = 0.25; // width of the soft luminance and colour edges
    bool colorEnabled = false;
    std::optional<NormColor> colorTarget;
    double colorTolerance = 0.2; // colour distance that still has full weight

    // The window spans 0...1 and no colour restriction is in force (enabled with a
    // target). Smoothness and tolerance play no part; a NaN edge is not neutral.
    bool isNeutral() const;

    // Luminance 0.5...1, no colour restriction.
    static RangeMaskSpec highlightsWindow();
    // Colour restriction switched on but nothing sampled yet: neutral until a target is set.
    static RangeMaskSpec unsampledColor();

    friend bool operator==(const RangeMaskSpec&, const RangeMaskSpec&) = default;
    // Every field the selectivity depends on, for the cache key of a node that applies it.
    auto keyFields() const {
        return std::tie(luminanceLow, luminanceHigh, smoothness, colorEnabled, colorTarget, colorTolerance);
    }

    Json toJson() const; // "colorTarget" left out when absent
    // Fails only when `v` is not an object; every field falls back to its default on its own.
    static Decoded<RangeMaskSpec> fromJson(const Json& v);
};

} // namespace vesk

template <> struct std::hash<vesk::NormColor> { std::size_t operator()(const vesk::NormColor& c) const noexcept; };

template <> struct std::hash<vesk::RangeMaskSpec> {
    std::size_t operator()(const vesk::RangeMaskSpec& s) const noexcept;
};
