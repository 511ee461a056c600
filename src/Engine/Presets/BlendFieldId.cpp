/*
 * Converts the blend scalar enums to and from their names by position in parallel name arrays. It
 * builds the canonical list of 68 field ids and maps each scalar case to its member pointer. The
 * list and the binding tables live in function-local statics, so each is built once on first use,
 * with thread-safe initialization per the language rules. Global bindings take their order from
 * RecipeSyncPartition, and the build aborts if a partition path matches no GlobalBlendScalar case.
 * RAW and lens bindings follow case order.
 */
#include "Engine/Presets/BlendFieldId.h"

#include <cstdlib>

#include "Engine/Presets/RecipeSyncPartition.h"

namespace vesk {

namespace {

// Position i holds the name of the case whose value is i, so these arrays must keep the order of
// their enums for rawValue and fromName to agree.
constexpr std::array<std::string_view, 19> kGlobalNames = {
    "exposureEV",   "contrast",      "highlights", "shadows",       "whites",
    "blacks",       "temperature",   "tint",       "vibrance",      "saturation",
    "clarity",      "texture",       "sharpness",  "sharpenRadius", "denoiseLuminance",
    "denoiseColor", "denoiseDetail", "dehaze",     "vignette"};
constexpr std::array<std::string_view, 5> kRawNames = {"exposureEV", "boost", "luminanceNR", "colorNR", "sharpness"};
constexpr std::array<std::string_view, 6> kLensNames = {"distortion",         "caRedCyan",      "caBlueYellow",
                                                        "vignetteCorrection", "defringePurple", "defringeGreen"};

// Linear, exact search that returns the position as the enum value. "contrast" is found at 1 and
// gives GlobalBlendScalar::contrast; "Contrast" or an unknown text gives nothing.
template <class E, std::size_t N>
std::optional<E> fromName(const std::array<std::string_view, N>& names, std::string_view raw) {
    for (std::size_t i = 0; i < N; ++i)
        if (names[i] == raw) return E(i);
    return std::nullopt;
}

// The count is 19 global, 8 by 3 HSL, monochrome, 4 curve, 3 grading zones, blending, balance,
// LUT, 5 RAW, white balance, auto lens, 6 lens and locals. That is 19 + 24 + 1 + 4 + 3 + 2 + 1 + 5
// + 1 + 1 + 6 + 1 = 68.
std::vector<BlendFieldId> makeAll() {
    std::vector<BlendFieldId> list;
    list.reserve(68);
    auto push = [&](BlendFieldId id) { list.push_back(id); };
    for (auto s : allGlobalBlendScalars) push(BlendFieldId::globalScalar(s));
    for (auto band : allHSLBlendBands)
        for (auto component : allHSLBlendComponents) push(BlendFieldId::hsl(band, component));
    push(BlendFieldId::hslMonochrome());
    for (auto c : allToneCurveBlendChannels) push(BlendFieldId::toneCurve(c));
    for (auto z : allColorGradeBlendZones) push(BlendFieldId::colorGradeZone(z));
    push(BlendFieldId::colorGradeBlending());
    push(BlendFieldId::colorGradeBalance());
    push(BlendFieldId::lut());
    for (auto s : allRAWBlendScalars) push(BlendFieldId::rawScalar(s));
    push(BlendFieldId::rawWhiteBalance());
    push(BlendFieldId::lensCorrectionAuto());
    for (auto s : allLensBlendScalars) push(BlendFieldId::lensScalar(s));
    push(BlendFieldId::locals());
    // The program aborts at first use if the case arrays change size without this count changing
    // too.
    if (list.size() != 68) std::abort();
    return list;
}

} // namespace

// Indexes the name array directly by the enum value, with no range check.
std::string_view rawValue(GlobalBlendScalar s) { return kGlobalNames[std::size_t(s)]; }
std::string_view rawValue(RAWBlendScalar s) { return kRawNames[std::size_t(s)]; }
std::string_view rawValue(LensBlendScalar s) { return kLensNames[std::size_t(s)]; }

std::optional<GlobalBlendScalar> globalBlendScalarFromRawValue(std::string_view raw) {
    return fromName<GlobalBlendScalar>(kGlobalNames, raw);
}
std::optional<RAWBlendScalar> rawBlendScalarFromRawValue(std::string_view raw) {
    return fromName<RAWBlendScalar>(kRawNames, raw);
}
std::optional<LensBlendScalar> lensBlendScalarFromRawValue(std::string_view raw) {
    return fromName<LensBlendScalar>(kLensNames, raw);
}
// The range check comes before the conversion: 7 gives magenta, while 8 or −1 gives nothing.
std::optional<HSLBlendBand> hslBlendBandFromRawValue(std::int64_t raw) {
    if (raw < 0 || raw > 7) return std::nullopt;
    return HSLBlendBand(raw);
}

// Built on the first call and then shared; set membership and <=> use these ids, not this order.
const std::vector<BlendFieldId>& BlendFieldId::all() {
    static const std::vector<BlendFieldId> table = makeAll();
    return table;
}

// Every case returns. The abort is reached only for a value outside the listed cases, such as one
// converted from an out-of-range integer.
BlendFieldId::GlobalPath BlendFieldId::keyPath(GlobalBlendScalar s) {
    using G = GlobalAdjustments;
    switch (s) {
    case GlobalBlendScalar::exposureEV:
        return &G::exposureEV;
    case GlobalBlendScalar::contrast:
        return &G::contrast;
    case GlobalBlendScalar::highlights:
        return &G::highlights;
    case GlobalBlendScalar::shadows:
        return &G::shadows;
    case GlobalBlendScalar::whites:
        return &G::whites;
    case GlobalBlendScalar::blacks:
        return &G::blacks;
    case GlobalBlendScalar::temperature:
        return &G::temperature;
    case GlobalBlendScalar::tint:
        return &G::tint;
    case GlobalBlendScalar::vibrance:
        return &G::vibrance;
    case GlobalBlendScalar::saturation:
        return &G::saturation;
    case GlobalBlendScalar::clarity:
        return &G::clarity;
    case GlobalBlendScalar::texture:
        return &G::texture;
    case GlobalBlendScalar::sharpness:
        return &G::sharpness;
    case GlobalBlendScalar::sharpenRadius:
        return &G::sharpenRadius;
    case GlobalBlendScalar::denoiseLuminance:
        return &G::denoiseLuminance;
    case GlobalBlendScalar::denoiseColor:
        return &G::denoiseColor;
    case GlobalBlendScalar::denoiseDetail:
        return &G::denoiseDetail;
    case GlobalBlendScalar::dehaze:
        return &G::dehaze;
    case GlobalBlendScalar::vignette:
        return &G::vignette;
    }
    std::abort();
}

BlendFieldId::RawPath BlendFieldId::keyPath(RAWBlendScalar s) {
    switch (s) {
    case RAWBlendScalar::exposureEV:
        return &RAWParams::exposureEV;
    case RAWBlendScalar::boost:
        return &RAWParams::boost;
    case RAWBlendScalar::luminanceNR:
        return &RAWParams::luminanceNR;
    case RAWBlendScalar::colorNR:
        return &RAWParams::colorNR;
    case RAWBlendScalar::sharpness:
        return &RAWParams::sharpness;
    }
    std::abort();
}

BlendFieldId::LensPath BlendFieldId::keyPath(LensBlendScalar s) {
    using L = LensCorrections;
    switch (s) {
    case LensBlendScalar::distortion:
        return &L::distortion;
    case LensBlendScalar::caRedCyan:
        return &L::caRedCyan;
    case LensBlendScalar::caBlueYellow:
        return &L::caBlueYellow;
    case LensBlendScalar::vignetteCorrection:
        return &L::vignetteCorrection;
    case LensBlendScalar::defringePurple:
        return &L::defringePurple;
    case LensBlendScalar::defringeGreen:
        return &L::defringeGreen;
    }
    std::abort();
}

// The order is the partition's groups placed one after another, not the order of
// allGlobalBlendScalars.
std::vector<BlendFieldId::GlobalPath> BlendFieldId::globalScalarKeyPaths() {
    std::vector<GlobalPath> out;
    out.reserve(allGlobalBlendScalars.size());
    // The tone group is the sync partition's list itself.
    out.insert(out.end(), RecipeSyncPartition::tone.begin(), RecipeSyncPartition::tone.end());
    out.insert(out.end(), RecipeSyncPartition::color.begin(), RecipeSyncPartition::color.end());
    out.insert(out.end(), RecipeSyncPartition::detail.begin(), RecipeSyncPartition::detail.end());
    out.insert(out.end(), RecipeSyncPartition::denoiseGlobal.begin(), RecipeSyncPartition::denoiseGlobal.end());
    out.insert(out.end(), RecipeSyncPartition::effects.begin(), RecipeSyncPartition::effects.end());
    return out;
}

// Each partition path is paired with the first scalar whose keyPath compares equal as a member
// pointer. For example, a &G::contrast entry pairs with globalScalar(contrast). The table keeps
// the partition's order.
const std::vector<std::pair<BlendFieldId, BlendFieldId::GlobalPath>>& BlendFieldId::globalBindings() {
    static const auto table = [] {
        std::vector<std::pair<BlendFieldId, GlobalPath>> out;
        for (GlobalPath path : globalScalarKeyPaths()) {
            bool matched = false;
            for (auto s : allGlobalBlendScalars) {
                if (keyPath(s) != path) continue;
                out.emplace_back(globalScalar(s), path);
                matched = true;
                break;
            }
            // The partition and the case list must name the same sliders.
            if (!matched) std::abort();
        }
        return out;
    }();
    return table;
}

// This follows case order, one path per RAW scalar.
std::vector<BlendFieldId::RawPath> BlendFieldId::rawScalarKeyPaths() {
    std::vector<RawPath> out;
    for (auto s : allRAWBlendScalars) out.push_back(keyPath(s));
    return out;
}

// Built once in case order, with each id next to the member it reaches.
const std::vector<std::pair<BlendFieldId, BlendFieldId::RawPath>>& BlendFieldId::rawBindings() {
    static const auto table = [] {
        std::vector<std::pair<BlendFieldId, RawPath>> out;
        for (auto s : allRAWBlendScalars) out.emplace_back(rawScalar(s), keyPath(s));
        return out;
    }();
    return table;
}

std::vector<BlendFieldId::LensPath> BlendFieldId::lensScalarKeyPaths() {
    std::vector<LensPath> out;
    for (auto s : allLensBlendScalars) out.push_back(keyPath(s));
    return out;
}

// Built once in case order, like the RAW table.
const std::vector<std::pair<BlendFieldId, BlendFieldId::LensPath>>& BlendFieldId::lensBindings() {
    static const auto table = [] {
        std::vector<std::pair<BlendFieldId, LensPath>> out;
        for (auto s : allLensBlendScalars) out.emplace_back(lensScalar(s), keyPath(s));
        return out;
    }();
    return table;
}

} // namespace vesk
