/*
 * Converts three-way colour grading settings to and from JSON, gives indexed access to the three
 * zones and hashes the whole value. One table of member pointers in Zone order drives the index
 * operators, the writer and the reader, so the zone order and the JSON keys are kept in one place.
 * Reading fails only for a non-object; a zone or number that cannot be read keeps its default.
 */
#include "Engine/Recipe/ColorGradingAdjustments.h"

#include "Engine/Recipe/Hashing.h"

namespace vesk {

namespace {

using hashing::combine;

// The zone members in raw-value order of Zone; also the JSON keys.
constexpr std::pair<const char*, ColorGradeZone ColorGradingAdjustments::*> kZones[] = {
    {"shadows", &ColorGradingAdjustments::shadows},
    {"midtones", &ColorGradingAdjustments::midtones},
    {"highlights", &ColorGradingAdjustments::highlights},
};

} // namespace

Json ColorGradeZone::toJson() const { return Json{{"hue", hue}, {"saturation", saturation}, {"luminance", luminance}}; }

Decoded<ColorGradeZone> ColorGradeZone::fromJson(const Json& v) {
    if (!v.is_object()) return decodeFailure("a colour grading zone must be an object");
    ColorGradeZone zone;
    jsonread::lenientFiniteNumber(v, "hue", zone.hue);
    jsonread::lenientFiniteNumber(v, "saturation", zone.saturation);
    jsonread::lenientFiniteNumber(v, "luminance", zone.luminance);
    return zone;
}

std::optional<ColorGradingAdjustments::Zone> ColorGradingAdjustments::zoneFromRawValue(std::int64_t raw) {
    // Only 0, 1 and 2 map to a case; for example, -1 or 3 gives nothing. A Zone obtained here
    // therefore always indexes kZones within its three entries.
    if (raw < 0 || raw > 2) return std::nullopt;
    return static_cast<Zone>(raw);
}

// Indexes kZones by the enum's integer value and follows that entry's member pointer, so
// Zone::midtones (1) yields a reference to this->midtones.
ColorGradeZone& ColorGradingAdjustments::operator[](Zone zone) { return this->*kZones[static_cast<int>(zone)].second; }

const ColorGradeZone& ColorGradingAdjustments::operator[](Zone zone) const {
    return this->*kZones[static_cast<int>(zone)].second;
}

Json ColorGradingAdjustments::toJson() const {
    // blending and balance go in first; the loop then adds each zone's object under its table key,
    // so all five keys are always written.
    Json out{{"blending", blending}, {"balance", balance}};
    for (const auto& [key, member] : kZones) out[key] = (this->*member).toJson();
    return out;
}

Decoded<ColorGradingAdjustments> ColorGradingAdjustments::fromJson(const Json& v) {
    if (!v.is_object()) return decodeFailure("colour grading must be an object");
    ColorGradingAdjustments out;
    for (const auto& [key, member] : kZones) {
        // A missing or undecodable zone stays the zero zone; nothing is counted.
        if (const Json* zone = jsonread::member(v, key)) {
            if (auto read = ColorGradeZone::fromJson(*zone)) out.*member = *read;
        }
    }
    // These members start at 0.5 and 0 from the default constructor rather than from a zone, so a
    // damaged value keeps that default.
    jsonread::lenientFiniteNumber(v, "blending", out.blending);
    jsonread::lenientFiniteNumber(v, "balance", out.balance);
    return out;
}

} // namespace vesk

std::size_t
std::hash<vesk::ColorGradingAdjustments>::operator()(const vesk::ColorGradingAdjustments& a) const noexcept {
    // Folds the zones in shadows, midtones, highlights order, each as hue, saturation, luminance,
    // then blending and balance. Each combine updates the running seed, so the order is part of
    // the key.
    std::size_t seed = 0;
    for (const vesk::ColorGradeZone* zone : {&a.shadows, &a.midtones, &a.highlights}) {
        vesk::combine(seed, zone->hue);
        vesk::combine(seed, zone->saturation);
        vesk::combine(seed, zone->luminance);
    }
    vesk::combine(seed, a.blending);
    vesk::combine(seed, a.balance);
    return seed;
}
