#include "Engine/Recipe/LensCorrections.h"

#include <utility>

namespace vesk {

bool LensCorrections::isNeutral() const {
    return distortion == 0 && caRedCyan == 0 && caBlueYellow == 0 && vignetteCorrection == 0 && defringePurple == 0 &&
           defringeGreen == 0;
}

Json LensCorrections::toJson() const {
    return Json{{"distortion", distortion},         {"caRedCyan", caRedCyan},
                {"caBlueYellow", caBlueYellow},     {"vignetteCorrection", vignetteCorrection},
                {"defringePurple", defringePurple}, {"defringeGreen", defringeGreen}};
}

Decoded<LensCorrections> LensCorrections::fromJson(const Json& v) {
    if (!v.is_object()) return decodeFailure("lens corrections must be an object");
    LensCorrections lens;
    for (auto [key, target] : {std::pair{"distortion", &lens.distortion}, std::pair{"caRedCyan", &lens.caRedCyan},
                               std::pair{"caBlueYellow", &lens.caBlueYellow},
                               std::pair{"vignetteCorrection", &lens.vignetteCorrection},
                               std::pair{"defringePurple", &lens.defringePurple},
                               std::pair{"defringeGreen", &lens.defringeGreen}}) {
        jsonread::lenientFiniteNumber(v, key, *target);
    }
    return lens;
}

} // namespace vesk
