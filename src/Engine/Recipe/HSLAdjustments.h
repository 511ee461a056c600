#pragma once
// The eight-band HSL mixer plus the black-and-white amount. Held as the
// `hsl` member of every GlobalAdjustments. Nothing is clamped: ranges belong to the
// controls and the renderer. Every value built here or by decoding has exactly 8 bands.

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Engine/Recipe/JsonReading.h"

namespace vesk {

// The setting of one hue band.
struct HSLBand {
    double hue = 0;                   // shift in units of 30 degrees at the band's centre
    double saturation = 0;            // relative change: saturation times (1 + this) at the centre
    double luminance = 0;             // change in units of half the HSL lightness range
    std::int64_t decodeLossCount = 0; // never written

    HSLBand() = default;
    HSLBand(double hue_, double saturation_, double luminance_)
        : hue(hue_), saturation(saturation_), luminance(luminance_) {}

    bool isNeutral() const { return hue == 0 && saturation == 0 && luminance == 0; }
    void clearDecodeLossMetadata() { decodeLossCount = 0; }

    friend bool operator==(const HSLBand&, const HSLBand&) = default;

    // {"hue", "saturation", "luminance"}, always all three.
    Json toJson() const;
    // Fails only when `v` is not an object; a present unreadable or non-finite field is
    // 0 and counts 1, a missing one is 0 and counts nothing.
    static Decoded<HSLBand> fromJson(const Json& v);
};

struct HSLAdjustments {
    // The bands in hue-circle order; the raw value is the index into `bands`.
    enum class Band : int { red = 0, orange = 1, yellow = 2, green = 3, aqua = 4, blue = 5, purple = 6, magenta = 7 };
    static constexpr std::size_t bandCount = 8;
    static constexpr std::array<Band, bandCount> allBands = {Band::red,  Band::orange, Band::yellow, Band::green,
                                                             Band::aqua, Band::blue,   Band::purple, Band::magenta};

    // 0...7 give a band, anything else none.
    static std::optional<Band> bandFromRawValue(std::int64_t raw);
    static int rawValue(Band band) { return static_cast<int>(band); }
    // 0, 30, 60, 120, 180, 240, 270, 300.
    static double centerHueDegrees(Band band);
    // Fixed English name ("Red" ... "Magenta").
    static std::string_view label(Band band);
    // The label looked up as a localised text (comment "HSL color band").
    static std::string localizedLabel(Band band);

    std::vector<HSLBand> bands = std::vector<HSLBand>(bandCount);
    double monochrome = 0;            // 0 is off; the renderer clamps to at most 1
    std::int64_t decodeLossCount = 0; // never written; includes the bands' losses

    HSLAdjustments() = default;

    // The entry of `bands` at the band's raw value (requires 8 bands).
    HSLBand& operator[](Band band) { return bands[static_cast<std::size_t>(band)]; }
    const HSLBand& operator[](Band band) const { return bands[static_cast<std::size_t>(band)]; }

    // Every band neutral (an empty list counts as neutral).
    bool bandsAreNeutral() const;
    bool isNeutral() const { return bandsAreNeutral() && monochrome == 0; }
    // A copy with monochrome 0: the part of the setting the HSL cube depends on.
    HSLAdjustments bandsOnly() const;

    // Sets only this value's own counter to 0 (decoded bands already hold 0).
    void clearDecodeLossMetadata() { decodeLossCount = 0; }

    friend bool operator==(const HSLAdjustments&, const HSLAdjustments&) = default;

    // {"bands": [...]} plus "monochrome" only when it is not 0.
    Json toJson() const;
    // Fails only when `v` is not an object. Unreadable bands become neutral bands at their
    // own position; the list is padded or cut to 8 (extra bands are counted).
    static Decoded<HSLAdjustments> fromJson(const Json& v);
};

} // namespace vesk

// The HSL cube cache key: each band's hue, saturation, luminance, then monochrome and the
// adjustments' own counter (the bands' counters are not hashed); +0 and -0 hash alike.
template <> struct std::hash<vesk::HSLAdjustments> {
    std::size_t operator()(const vesk::HSLAdjustments& a) const noexcept;
};
