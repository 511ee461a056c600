#pragma once
// The recipe's "crop": crop rectangle, straighten angle, the crop tool's aspect and
// the orientation. No decode-loss counter: the reader repairs silently,
// and only a value that is not an object fails (the recipe counts that).

#include <optional>

#include "Engine/Recipe/ImageOrientation.h"
#include "Engine/Recipe/JsonReading.h"
#include "Engine/Recipe/NormGeometry.h"

namespace vesk {

struct CropSpec {
    // Crop rectangle on the straightened picture, top-left origin.
    NormRect rect = NormRect::full();
    // Straighten angle in degrees.
    double straightenDegrees = 0;
    // Width-to-height ratio the crop tool holds; absent means free. Never enforced here.
    std::optional<double> aspect;
    // Quarter turns and mirroring, applied after the crop.
    ImageOrientation orientation = ImageOrientation::identity();

    // rect (0, 0, 1, 1), angle 0 and the identity orientation; `aspect` is not looked at.
    bool isNeutral() const;

    // Numeric comparison; two absent aspects are equal.
    friend bool operator==(const CropSpec&, const CropSpec&) = default;

    // {"rect", "straightenDegrees", "aspect" (only when set), "orientation"}.
    Json toJson() const;
    // Fails only when `v` is not an object; every damage inside is repaired silently.
    static Decoded<CropSpec> fromJson(const Json& v);
};

} // namespace vesk
