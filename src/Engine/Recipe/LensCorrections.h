#pragma once
// The recipe's "lens": six manual lens correction amounts, interpreted by
// the lens correction stage. Neither the type nor its reader clamps.

#include "Engine/Recipe/JsonReading.h"

namespace vesk {

struct LensCorrections {
    double distortion = 0;
    double caRedCyan = 0;
    double caBlueYellow = 0;
    double vignetteCorrection = 0;
    double defringePurple = 0;
    double defringeGreen = 0;

    // All six values exactly 0.
    bool isNeutral() const;

    friend bool operator==(const LensCorrections&, const LensCorrections&) = default;

    // The six keys, named like the fields, always written.
    Json toJson() const;
    // Fails only when `v` is not an object; a key that is not a finite number reads 0.
    // Nothing is counted.
    static Decoded<LensCorrections> fromJson(const Json& v);
};

} // namespace vesk
