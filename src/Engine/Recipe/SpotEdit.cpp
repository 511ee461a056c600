/*
 * Maps spot modes to and from their stored text and converts a spot to and from JSON. toJson
 * writes all five fields. fromJson starts from the defaults (centre points, radius 0.04, heal) and
 * overwrites each key that is present, failing only when a present key has the wrong kind.
 * readPoint moves each point's decode losses into the spot's own counter.
 */
#include "Engine/Recipe/SpotEdit.h"

#include <cmath>

#include "Engine/Recipe/RawValues.h"
#include "Platform/Foundation/Uuid.h"

namespace vesk {

namespace {
// Indexed by the enum value, so the order must follow SpotMode's declaration: clone, then heal.
constexpr std::string_view kModeNames[] = {"clone", "heal"};
} // namespace

std::string_view rawValue(SpotMode mode) { return kModeNames[std::size_t(mode)]; }

std::optional<SpotMode> spotModeFromRawValue(std::string_view raw) { return caseNamed<SpotMode>(kModeNames, raw); }

SpotEdit::SpotEdit() : id(makeUuidString()) {}

SpotEdit::SpotEdit(std::string id_, NormPoint target_, double radius_, NormPoint source_, SpotMode mode_)
    : id(std::move(id_)), target(target_), radius(radius_), source(source_), mode(mode_) {}

Json SpotEdit::toJson() const {
    return Json{{"id", id},
                {"target", target.toJson()},
                {"radius", radius},
                {"source", source.toJson()},
                {"mode", std::string(rawValue(mode))}};
}

namespace {

// Reads a present point into `target`, moving its counter into `count`.
bool readPoint(const Json& spot, const char* key, NormPoint& target, std::int64_t& count) {
    // A missing key keeps the default and succeeds; only a present but unreadable point fails.
    const Json* v = jsonread::member(spot, key);
    if (!v) return true;
    auto p = NormPoint::fromJson(*v);
    if (!p) return false;
    target = *p;
    // The losses are recorded once, on the spot, and the stored point's counter is left at 0.
    count += target.decodeLossCount;
    target.decodeLossCount = 0;
    return true;
}

} // namespace

Decoded<SpotEdit> SpotEdit::fromJson(const Json& v) {
    if (!v.is_object()) return decodeFailure("a spot must be an object");
    std::optional<std::string> id;
    if (const Json* idValue = jsonread::member(v, "id"); idValue && idValue->is_string()) {
        // When the text is not accepted as a UUID, `id` stays empty and a fresh id is made below.
        id = canonicalUuidString(idValue->get_ref<const std::string&>());
    }
    // These defaults are the same as the member defaults, so a spot with no keys decodes like a
    // default-constructed one.
    SpotEdit spot(id ? *id : makeUuidString(), NormPoint::center(), 0.04, NormPoint::center(), SpotMode::heal);
    if (!readPoint(v, "target", spot.target, spot.decodeLossCount))
        return decodeFailure("spot \"target\" is not a point");
    if (const Json* r = jsonread::member(v, "radius")) {
        auto n = jsonread::number(*r);
        if (!n) return decodeFailure("spot \"radius\" is not a number");
        // A number that is not finite, such as infinity, becomes the default 0.04 instead of
        // failing. Negative or very large radii are kept as they are.
        spot.radius = std::isfinite(*n) ? *n : 0.04;
    }
    if (!readPoint(v, "source", spot.source, spot.decodeLossCount))
        return decodeFailure("spot \"source\" is not a point");
    if (const Json* m = jsonread::member(v, "mode")) {
        std::optional<SpotMode> mode;
        // A non-string mode leaves `mode` empty, so it fails the same way as an unknown name.
        if (m->is_string()) mode = spotModeFromRawValue(m->get_ref<const std::string&>());
        if (!mode) return decodeFailure("spot \"mode\" is not \"clone\" or \"heal\"");
        spot.mode = *mode;
    }
    return spot;
}

} // namespace vesk
