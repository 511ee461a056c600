/*
 * Decides whether a crop leaves the picture unchanged and converts crop settings to and from JSON.
 * Each member is read on its own, so one damaged member does not discard the others.
 */
#include "Engine/Recipe/CropSpec.h"

namespace vesk {

bool CropSpec::isNeutral() const {
    return rect == NormRect::full() && straightenDegrees == 0 && orientation.isIdentity();
}

Json CropSpec::toJson() const {
    Json out{{"rect", rect.toJson()}, {"straightenDegrees", straightenDegrees}, {"orientation", orientation.toJson()}};
    // An absent aspect writes no key, and a missing key reads back as absent, so a free aspect
    // survives a round trip.
    if (aspect) out["aspect"] = *aspect;
    return out;
}

Decoded<CropSpec> CropSpec::fromJson(const Json& v) {
    if (!v.is_object()) return decodeFailure("crop settings must be an object");
    CropSpec crop;
    if (const Json* r = jsonread::member(v, "rect")) {
        if (auto rect = NormRect::fromJson(*r)) crop.rect = *rect;
    }
    jsonread::lenientFiniteNumber(v, "straightenDegrees", crop.straightenDegrees);
    if (const Json* a = jsonread::member(v, "aspect")) {
        if (auto n = jsonread::number(*a)) crop.aspect = *n;
    }
    if (const Json* o = jsonread::member(v, "orientation")) {
        if (auto orientation = ImageOrientation::fromJson(*o)) crop.orientation = *orientation;
    }
    return crop;
}

} // namespace vesk
