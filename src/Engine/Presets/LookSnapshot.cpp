/*
 * Works out which parts of a preset's look cannot be blended with the photo's look before the
 * preset, so they must be replaced outright. It compares a baseline and a target snapshot and
 * records each categorical difference as one bit. The bits cover the LUT file, the masks, a white
 * balance that cannot be blended and the automatic lens correction.
 */
#include "Engine/Presets/LookSnapshot.h"

namespace vesk {

namespace {

enum class WhiteBalanceKind { asShot, custom, partial };

// The look's white balance is asShot when neither temperature nor tint is set, custom when both
// are set, and partial when only one is set.
WhiteBalanceKind kindOf(const RAWParams& p) {
    if (!p.neutralTemperature && !p.neutralTint) return WhiteBalanceKind::asShot;
    if (p.neutralTemperature && p.neutralTint) return WhiteBalanceKind::custom;
    return WhiteBalanceKind::partial;
}

} // namespace

CategoricalDiffFlags::CategoricalDiffFlags(const LookSnapshot& baseline, const LookSnapshot& target) {
    std::uint8_t raw = 0;
    if (baseline.lut.has_value() != target.lut.has_value() ||
        (baseline.lut && target.lut && baseline.lut->path != target.lut->path))
        raw |= lut;
    if (!(baseline.locals == target.locals)) raw |= locals;
    const auto a = kindOf(baseline.rawParams);
    const auto b = kindOf(target.rawParams);
    const bool bothCustom = a == WhiteBalanceKind::custom && b == WhiteBalanceKind::custom;
    const bool bothAsShot = a == WhiteBalanceKind::asShot && b == WhiteBalanceKind::asShot;
    // White balance is flagged only when the two looks are not both custom or both asShot and
    // their values differ. For example, baseline asShot against target custom (5500, 10) is
    // flagged. Custom 5000 against custom 6500 is not, since both values can be mixed.
    if (!bothCustom && !bothAsShot &&
        (baseline.rawParams.neutralTemperature != target.rawParams.neutralTemperature ||
         baseline.rawParams.neutralTint != target.rawParams.neutralTint))
        raw |= rawWhiteBalance;
    if (baseline.rawParams.lensCorrectionAuto != target.rawParams.lensCorrectionAuto) raw |= lensCorrectionAuto;
    rawValue = raw;
}

} // namespace vesk
