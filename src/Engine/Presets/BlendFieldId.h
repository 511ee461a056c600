#pragma once
// The 68 fields of a look that a preset-strength blend addresses one by one, in their
// canonical order, and the tables of member pointers that reach each scalar. Sets of
// them record the fields the user took over by hand during a session.

#include <array>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>
#include <string_view>
#include <utility>
#include <vector>

#include "Engine/Recipe/GlobalAdjustments.h"
#include "Engine/Recipe/LensCorrections.h"
#include "Engine/Recipe/RAWParams.h"

namespace vesk {

// The raw value of each scalar case is its name.
enum class GlobalBlendScalar : std::uint8_t {
    exposureEV,
    contrast,
    highlights,
    shadows,
    whites,
    blacks,
    temperature,
    tint,
    vibrance,
    saturation,
    clarity,
    texture,
    sharpness,
    sharpenRadius,
    denoiseLuminance,
    denoiseColor,
    denoiseDetail,
    dehaze,
    vignette,
};
enum class RAWBlendScalar : std::uint8_t { exposureEV, boost, luminanceNR, colorNR, sharpness };
enum class LensBlendScalar : std::uint8_t {
    distortion,
    caRedCyan,
    caBlueYellow,
    vignetteCorrection,
    defringePurple,
    defringeGreen,
};
// The raw value (0...7) is the index into the HSL mixer's bands.
enum class HSLBlendBand : std::uint8_t { red, orange, yellow, green, aqua, blue, purple, magenta };
enum class HSLBlendComponent : std::uint8_t { hue, saturation, luminance };
enum class ToneCurveBlendChannel : std::uint8_t { master, red, green, blue };
enum class ColorGradeBlendZone : std::uint8_t { shadows, midtones, highlights };

inline constexpr std::array<GlobalBlendScalar, 19> allGlobalBlendScalars = {
    GlobalBlendScalar::exposureEV,   GlobalBlendScalar::contrast,      GlobalBlendScalar::highlights,
    GlobalBlendScalar::shadows,      GlobalBlendScalar::whites,        GlobalBlendScalar::blacks,
    GlobalBlendScalar::temperature,  GlobalBlendScalar::tint,          GlobalBlendScalar::vibrance,
    GlobalBlendScalar::saturation,   GlobalBlendScalar::clarity,       GlobalBlendScalar::texture,
    GlobalBlendScalar::sharpness,    GlobalBlendScalar::sharpenRadius, GlobalBlendScalar::denoiseLuminance,
    GlobalBlendScalar::denoiseColor, GlobalBlendScalar::denoiseDetail, GlobalBlendScalar::dehaze,
    GlobalBlendScalar::vignette};
inline constexpr std::array<RAWBlendScalar, 5> allRAWBlendScalars = {
    RAWBlendScalar::exposureEV, RAWBlendScalar::boost, RAWBlendScalar::luminanceNR, RAWBlendScalar::colorNR,
    RAWBlendScalar::sharpness};
inline constexpr std::array<LensBlendScalar, 6> allLensBlendScalars = {
    LensBlendScalar::distortion,         LensBlendScalar::caRedCyan,      LensBlendScalar::caBlueYellow,
    LensBlendScalar::vignetteCorrection, LensBlendScalar::defringePurple, LensBlendScalar::defringeGreen};
inline constexpr std::array<HSLBlendBand, 8> allHSLBlendBands = {
    HSLBlendBand::red,  HSLBlendBand::orange, HSLBlendBand::yellow, HSLBlendBand::green,
    HSLBlendBand::aqua, HSLBlendBand::blue,   HSLBlendBand::purple, HSLBlendBand::magenta};
inline constexpr std::array<HSLBlendComponent, 3> allHSLBlendComponents = {
    HSLBlendComponent::hue, HSLBlendComponent::saturation, HSLBlendComponent::luminance};
inline constexpr std::array<ToneCurveBlendChannel, 4> allToneCurveBlendChannels = {
    ToneCurveBlendChannel::master, ToneCurveBlendChannel::red, ToneCurveBlendChannel::green,
    ToneCurveBlendChannel::blue};
inline constexpr std::array<ColorGradeBlendZone, 3> allColorGradeBlendZones = {
    ColorGradeBlendZone::shadows, ColorGradeBlendZone::midtones, ColorGradeBlendZone::highlights};

std::string_view rawValue(GlobalBlendScalar s);
std::string_view rawValue(RAWBlendScalar s);
std::string_view rawValue(LensBlendScalar s);
// Nothing for a text that names no case.
std::optional<GlobalBlendScalar> globalBlendScalarFromRawValue(std::string_view raw);
std::optional<RAWBlendScalar> rawBlendScalarFromRawValue(std::string_view raw);
std::optional<LensBlendScalar> lensBlendScalarFromRawValue(std::string_view raw);
// Nothing outside 0...7.
std::optional<HSLBlendBand> hslBlendBandFromRawValue(std::int64_t raw);

class BlendFieldId {
public:
    enum class Kind : std::uint8_t {
        globalScalar,
        hsl,
        hslMonochrome,
        toneCurve,
        colorGradeZone,
        colorGradeBlending,
        colorGradeBalance,
        lut,
        rawScalar,
        rawWhiteBalance,
        lensCorrectionAuto,
        lensScalar,
        locals,
    };

    static constexpr BlendFieldId globalScalar(GlobalBlendScalar s) { return {Kind::globalScalar, std::uint8_t(s)}; }
    static constexpr BlendFieldId hsl(HSLBlendBand band, HSLBlendComponent component) {
        return {Kind::hsl, std::uint8_t(band), std::uint8_t(component)};
    }
    static constexpr BlendFieldId toneCurve(ToneCurveBlendChannel c) { return {Kind::toneCurve, std::uint8_t(c)}; }
    static constexpr BlendFieldId colorGradeZone(ColorGradeBlendZone z) {
        return {Kind::colorGradeZone, std::uint8_t(z)};
    }
    static constexpr BlendFieldId rawScalar(RAWBlendScalar s) { return {Kind::rawScalar, std::uint8_t(s)}; }
    static constexpr BlendFieldId lensScalar(LensBlendScalar s) { return {Kind::lensScalar, std::uint8_t(s)}; }
    static constexpr BlendFieldId hslMonochrome() { return {Kind::hslMonochrome}; }
    static constexpr BlendFieldId colorGradeBlending() { return {Kind::colorGradeBlending}; }
    static constexpr BlendFieldId colorGradeBalance() { return {Kind::colorGradeBalance}; }
    static constexpr BlendFieldId lut() { return {Kind::lut}; }
    static constexpr BlendFieldId rawWhiteBalance() { return {Kind::rawWhiteBalance}; }
    static constexpr BlendFieldId lensCorrectionAuto() { return {Kind::lensCorrectionAuto}; }
    static constexpr BlendFieldId locals() { return {Kind::locals}; }

    constexpr Kind kind() const { return kind_; }
    // The payload of the case; meaningful only for the case's kind.
    constexpr GlobalBlendScalar globalScalarCase() const { return GlobalBlendScalar(first_); }
    constexpr RAWBlendScalar rawScalarCase() const { return RAWBlendScalar(first_); }
    constexpr LensBlendScalar lensScalarCase() const { return LensBlendScalar(first_); }
    constexpr HSLBlendBand hslBand() const { return HSLBlendBand(first_); }
    constexpr HSLBlendComponent hslComponent() const { return HSLBlendComponent(second_); }
    constexpr ToneCurveBlendChannel toneCurveChannel() const { return ToneCurveBlendChannel(first_); }
    constexpr ColorGradeBlendZone colorGradeZoneCase() const { return ColorGradeBlendZone(first_); }

    friend constexpr bool operator==(const BlendFieldId&, const BlendFieldId&) = default;
    friend constexpr auto operator<=>(const BlendFieldId&, const BlendFieldId&) = default;

    // Every field in canonical order: 19 global scalars, 24 HSL components (band by band:
    // hue, saturation, luminance), monochrome, 4 curve channels, 3 grading zones, grading
    // blending and balance, the LUT, 5 RAW scalars, RAW white balance, automatic lens
    // correction, 6 lens scalars, the local masks (with the schema version).
    static const std::vector<BlendFieldId>& all(); // 68 entries

    using GlobalPath = double GlobalAdjustments::*;
    using RawPath = double RAWParams::*;
    using LensPath = double LensCorrections::*;

    // The 19 global sliders as the sync partition lists them (tone, color, detail,
    // denoise, effects), which is the case order of GlobalBlendScalar.
    static std::vector<GlobalPath> globalScalarKeyPaths();
    static const std::vector<std::pair<BlendFieldId, GlobalPath>>& globalBindings();
    static std::vector<RawPath> rawScalarKeyPaths();
    static const std::vector<std::pair<BlendFieldId, RawPath>>& rawBindings();
    static std::vector<LensPath> lensScalarKeyPaths();
    static const std::vector<std::pair<BlendFieldId, LensPath>>& lensBindings();

    // The member each scalar case names.
    static GlobalPath keyPath(GlobalBlendScalar s);
    static RawPath keyPath(RAWBlendScalar s);
    static LensPath keyPath(LensBlendScalar s);

private:
    constexpr BlendFieldId(Kind kind, std::uint8_t first = 0, std::uint8_t second = 0)
        : kind_(kind), first_(first), second_(second) {}

    Kind kind_;
    std::uint8_t first_;
    std::uint8_t second_;
};

using BlendFieldSet = std::set<BlendFieldId>;

} // namespace vesk
