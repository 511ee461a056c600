/*
 * Reads and writes the HSL mixer's JSON and serves the fixed per-band facts (centre hue, English
 * and localised label) from one table indexed by the band's raw value. Decoding runs
 * HSLBand::fromJson on each element, then HSLAdjustments::fromJson moves each band's counter into
 * its own and zeroes the band's, so every loss sits in one place. Whatever the input, a decoded
 * value ends with exactly eight bands.
 */
#include "Engine/Recipe/HSLAdjustments.h"

#include "Engine/Recipe/Hashing.h"

#include <algorithm>

#include "Engine/Recipe/LossyDecodedArray.h"
#include "Localization/L10n.h"

namespace vesk {

namespace {

struct BandInfo {
    double centerHueDegrees;
    std::string_view label;
};

// One row per band, in raw-value order.
constexpr std::array<BandInfo, HSLAdjustments::bandCount> kBandInfo = {{
    {0, "Red"},
    {30, "Orange"},
    {60, "Yellow"},
    {120, "Green"},
    {180, "Aqua"},
    {240, "Blue"},
    {270, "Purple"},
    {300, "Magenta"},
}};

using hashing::combine;

} // namespace

Json HSLBand::toJson() const { return Json{{"hue", hue}, {"saturation", saturation}, {"luminance", luminance}}; }

Decoded<HSLBand> HSLBand::fromJson(const Json& v) {
    if (!v.is_object()) return decodeFailure("an HSL band must be an object");
    HSLBand band;
    jsonread::countedFiniteNumber(v, "hue", band.hue, band.decodeLossCount);
    jsonread::countedFiniteNumber(v, "saturation", band.saturation, band.decodeLossCount);
    jsonread::countedFiniteNumber(v, "luminance", band.luminance, band.decodeLossCount);
    return band;
}

std::optional<HSLAdjustments::Band> HSLAdjustments::bandFromRawValue(std::int64_t raw) {
    // The range check comes before the cast, so no enum value outside 0...7 is ever made; 8 or -1
    // give nothing.
    if (raw < 0 || raw >= static_cast<std::int64_t>(bandCount)) return std::nullopt;
    return static_cast<Band>(raw);
}

double HSLAdjustments::centerHueDegrees(Band band) {
    return kBandInfo[static_cast<std::size_t>(band)].centerHueDegrees;
}

std::string_view HSLAdjustments::label(Band band) { return kBandInfo[static_cast<std::size_t>(band)].label; }

std::string HSLAdjustments::localizedLabel(Band band) { return L10n::tr(label(band), "HSL color band"); }

bool HSLAdjustments::bandsAreNeutral() const {
    return std::all_of(bands.begin(), bands.end(), [](const HSLBand& b) { return b.isNeutral(); });
}

HSLAdjustments HSLAdjustments::bandsOnly() const {
    HSLAdjustments copy = *this;
    copy.monochrome = 0;
    return copy;
}

Json HSLAdjustments::toJson() const {
    Json out{{"bands", toJsonArray(bands)}};
    if (monochrome != 0) out["monochrome"] = monochrome; // 0 and -0 are both left out
    return out;
}

Decoded<HSLAdjustments> HSLAdjustments::fromJson(const Json& v) {
    if (!v.is_object()) return decodeFailure("HSL adjustments must be an object");
    HSLAdjustments out;
    // Cleared because the default already holds eight neutral bands; decoded bands are appended,
    // and a missing "bands" key ends with eight neutral bands from the final resize.
    out.bands.clear();
    std::int64_t count = 0;
    jsonread::countedFiniteNumber(v, "monochrome", out.monochrome, count);

    if (const Json* list = jsonread::member(v, "bands")) {
        auto read = LossyDecodedArray<HSLBand>::read(*list, HSLBand::fromJson);
        if (!read) {
            ++count; // not a list: start empty
        } else {
            count += read->discardedCount;
            // Unlike other lists, an unreadable band stays as a neutral band at its own
            // position, so a damaged third band does not shift the fourth into its place.
            for (const auto& element : read->elements) {
                HSLBand band = element.value_or(HSLBand());
                // The band's counter moves into `count` and is zeroed, so each loss is counted
                // once, at the adjustments level.
                count += band.decodeLossCount;
                band.decodeLossCount = 0;
                out.bands.push_back(band);
            }
        }
    }

    // Each band past the eighth counts one loss: ten readable bands add 2 and are then cut to
    // eight.
    if (out.bands.size() > bandCount) {
        count += static_cast<std::int64_t>(out.bands.size() - bandCount);
        out.bands.resize(bandCount);
    }
    // A short list, say five bands, gets three neutral ones appended; after the cut above this
    // changes nothing for longer lists.
    out.bands.resize(bandCount); // pads with neutral bands, nothing counted
    out.decodeLossCount = count;
    return out;
}

} // namespace vesk

std::size_t std::hash<vesk::HSLAdjustments>::operator()(const vesk::HSLAdjustments& a) const noexcept {
    std::size_t seed = 0;
    for (const vesk::HSLBand& band : a.bands) {
        vesk::hashing::combine(seed, band.hue);
        vesk::hashing::combine(seed, band.saturation);
        vesk::hashing::combine(seed, band.luminance);
    }
    vesk::hashing::combine(seed, a.monochrome);
    // The counter goes through std::hash<std::int64_t> first so that the size_t overload of
    // combine takes it.
    vesk::hashing::combine(seed, std::hash<std::int64_t>{}(a.decodeLossCount));
    return seed;
}
