#include "Engine/Recipe/RAWParams.h"

#include <utility>

namespace vesk {

Json RAWParams::toJson() const {
    Json out{{"exposureEV", exposureEV},   {"boost", boost},         {"luminanceNR", luminanceNR},
             {"colorNR", colorNR},         {"sharpness", sharpness}, {"lensCorrectionAuto", lensCorrectionAuto}};
    if (neutralTemperature) out["neutralTemperature"] = *neutralTemperature;
    if (neutralTint) out["neutralTint"] = *neutralTint;
    return out;
}

Decoded<RAWParams> RAWParams::fromJson(const Json& v) {
    if (!v.is_object()) return decodeFailure("RAW parameters must be an object");
    RAWParams p;
    for (auto [key, target] : {std::pair{"exposureEV", &p.exposureEV}, std::pair{"boost", &p.boost},
                               std::pair{"luminanceNR", &p.luminanceNR}, std::pair{"colorNR", &p.colorNR},
                               std::pair{"sharpness", &p.sharpness}}) {
        jsonread::lenientFiniteNumber(v, key, *target);
    }
    for (auto [key, target] :
         {std::pair{"neutralTemperature", &p.neutralTemperature}, std::pair{"neutralTint", &p.neutralTint}}) {
        if (const Json* value = jsonread::member(v, key)) {
            if (auto n = jsonread::finiteNumber(*value)) *target = *n;
        }
    }
    jsonread::lenientBool(v, "lensCorrectionAuto", p.lensCorrectionAuto);
    return p;
}

} // namespace vesk
