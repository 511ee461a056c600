/*
 * Writes and reads RAWParams as JSON through one table of member pointers for the five plain
 * numbers, so both directions visit the same keys. The boolean and the two optional white-point
 * values are handled beside that table. Reading starts from a default-constructed value and
 * replaces fields one by one, so any key left unread keeps its default.
 */
#include "Engine/Recipe/RAWParams.h"

#include <utility>

namespace vesk {

namespace {

// The plain numbers under their JSON keys.
constexpr std::pair<const char*, double RAWParams::*> kNumbers[] = {
    {"exposureEV", &RAWParams::exposureEV},   {"boost", &RAWParams::boost},
    {"luminanceNR", &RAWParams::luminanceNR}, {"colorNR", &RAWParams::colorNR},
    {"sharpness", &RAWParams::sharpness},
};

} // namespace

Json RAWParams::toJson() const {
    Json out = Json::object();
    out["lensCorrectionAuto"] = lensCorrectionAuto;
    for (const auto& [key, member] : kNumbers) out[key] = this->*member;
    if (neutralTemperature) out["neutralTemperature"] = *neutralTemperature;
    if (neutralTint) out["neutralTint"] = *neutralTint;
    return out;
}

Decoded<RAWParams> RAWParams::fromJson(const Json& v) {
    if (!v.is_object()) return decodeFailure("RAW parameters must be an object");
    RAWParams p;
    // Each number is written through its member pointer straight into the fresh value, so an
    // unreadable key leaves that field's default in place.
    for (const auto& [key, member] : kNumbers) jsonread::lenientFiniteNumber(v, key, p.*member);
    for (auto [key, target] :
         {std::pair{"neutralTemperature", &p.neutralTemperature}, std::pair{"neutralTint", &p.neutralTint}}) {
        if (const Json* value = jsonread::member(v, key)) {
            // Only a finite number sets the optional; anything else leaves it absent, which stands
            // for the as-shot value.
            if (auto n = jsonread::finiteNumber(*value)) *target = *n;
        }
    }
    jsonread::lenientBool(v, "lensCorrectionAuto", p.lensCorrectionAuto);
    return p;
}

} // namespace vesk
