#pragma once
// The table of scalar adjustments a user or an agent can set: stable name,
// English label, the GlobalAdjustments field it reads and writes, the allowed range and
// the panel group. Develop panels build their slider rows from the groups; agent tools
// list, validate and apply adjustments through `all` and `byName`; the recipe's JSON
// keys and the editor's AdjustmentScalar come from the same rows. A descriptor works on
// the global adjustments and on any local adjustment's, as both are GlobalAdjustments.
// Stored values are never clamped by the model: editing surfaces clamp with `clamped`.

#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "Engine/Recipe/GlobalAdjustments.h"

// The nineteen scalar members of GlobalAdjustments, in panel order:
// X(member, English label, lower bound, upper bound, group). The member's name is its
// JSON key and its descriptor's name; its default is the member's own initialiser.
#define VESK_GLOBAL_SLIDERS(X)                                                                                         \
    X(exposureEV, "Exposure", -2, 2, light)                                                                            \
    X(contrast, "Contrast", -1, 1, light)                                                                              \
    X(highlights, "Highlights", -1, 1, light)                                                                          \
    X(shadows, "Shadows", -1, 1, light)                                                                                \
    X(whites, "Whites", -1, 1, light)                                                                                  \
    X(blacks, "Blacks", -1, 1, light)                                                                                  \
    X(temperature, "Temperature", -1, 1, color)                                                                        \
    X(tint, "Tint", -1, 1, color)                                                                                      \
    X(vibrance, "Vibrance", -1, 1, color)                                                                              \
    X(saturation, "Saturation", -1, 1, color)                                                                          \
    X(texture, "Texture", -1, 1, detail)                                                                               \
    X(clarity, "Clarity", -1, 1, detail)                                                                               \
    X(sharpness, "Sharpness", 0, 1, detail)                                                                            \
    X(sharpenRadius, "Sharpen Radius", 0.5, 5, detail)                                                                 \
    X(denoiseLuminance, "Luminance", 0, 1, denoise)                                                                    \
    X(denoiseColor, "Color", 0, 1, denoise)                                                                            \
    X(denoiseDetail, "Detail", 0, 1, denoise)                                                                          \
    X(dehaze, "Dehaze", -1, 1, dehaze)                                                                                 \
    X(vignette, "Vignette", -1, 1, effects)

namespace vesk {

// Closed range of doubles; both bounds belong to it.
struct AdjustmentRange {
    double lowerBound = 0;
    double upperBound = 0;

    bool contains(double v) const { return lowerBound <= v && v <= upperBound; }
    friend bool operator==(const AdjustmentRange&, const AdjustmentRange&) = default;
};

// A reference to one writable double of GlobalAdjustments, possibly nested (hsl.monochrome).
struct AdjustmentKeyPath {
    double& (*field)(GlobalAdjustments&) = nullptr;
    const double& (*constField)(const GlobalAdjustments&) = nullptr;

    // The key path of a direct scalar member, e.g. member<&GlobalAdjustments::tint>().
    template <double GlobalAdjustments::*Member> static constexpr AdjustmentKeyPath member() {
        return {[](GlobalAdjustments& a) -> double& { return a.*Member; },
                [](const GlobalAdjustments& a) -> const double& { return a.*Member; }};
    }

    friend bool operator==(const AdjustmentKeyPath&, const AdjustmentKeyPath&) = default;
};

// Where a row sits in the develop panel; `hsl` is the mixer's black-and-white amount and
// `none` any descriptor made outside the table.
enum class AdjustmentGroup { light, color, detail, denoise, dehaze, effects, hsl, none };

struct AdjustmentDescriptor {
    std::string name;  // stable identifier; the JSON key of the field (for monochrome, inside "hsl")
    std::string label; // English display label
    AdjustmentKeyPath keyPath;
    AdjustmentRange range;
    AdjustmentGroup group = AdjustmentGroup::none;

    AdjustmentDescriptor(std::string name_, std::string label_, AdjustmentKeyPath keyPath_, AdjustmentRange range_,
                         AdjustmentGroup group_ = AdjustmentGroup::none)
        : name(std::move(name_)), label(std::move(label_)), keyPath(keyPath_), range(range_), group(group_) {}

    const std::string& id() const { return name; }

    // The display label: the descriptors of the table are looked up as localised texts
    // (their English labels, the denoise rows under the comment "Denoise slider", the
    // others under "Adjustment slider"); one made elsewhere shows `label` unchanged.
    std::string localizedLabel() const;

    // The addressed field; the descriptor itself holds no value.
    double& field(GlobalAdjustments& adjustments) const { return keyPath.field(adjustments); }
    const double& field(const GlobalAdjustments& adjustments) const { return keyPath.constField(adjustments); }
    // The field's value in a fresh GlobalAdjustments().
    double defaultValue() const;

    // The lower bound at or below it, else the upper bound above it, else `v` itself
    // (so NaN comes back unchanged).
    double clamped(double v) const;

    friend bool operator==(const AdjustmentDescriptor&, const AdjustmentDescriptor&) = default;

    // The twenty rows of the table, one per VESK_GLOBAL_SLIDERS member and monochrome;
    // each descriptor's name is the name of its member.
#define VESK_DESCRIPTOR_ACCESSOR(member, ...) static const AdjustmentDescriptor& member();
    VESK_GLOBAL_SLIDERS(VESK_DESCRIPTOR_ACCESSOR)
#undef VESK_DESCRIPTOR_ACCESSOR
    static const AdjustmentDescriptor& monochrome();

    // The rows of one group in table order.
    static const std::vector<AdjustmentDescriptor>& inGroup(AdjustmentGroup group);
    // exposureEV, contrast, highlights, shadows, whites, blacks.
    static const std::vector<AdjustmentDescriptor>& light() { return inGroup(AdjustmentGroup::light); }
    // temperature, tint, vibrance, saturation.
    static const std::vector<AdjustmentDescriptor>& color() { return inGroup(AdjustmentGroup::color); }
    // texture, clarity, sharpness, sharpenRadius.
    static const std::vector<AdjustmentDescriptor>& detail() { return inGroup(AdjustmentGroup::detail); }
    // denoiseLuminance, denoiseColor, denoiseDetail.
    static const std::vector<AdjustmentDescriptor>& denoise() { return inGroup(AdjustmentGroup::denoise); }
    // The nineteen scalar rows in VESK_GLOBAL_SLIDERS order (light, color, detail,
    // denoise, dehaze, vignette), then monochrome: twenty rows.
    static const std::vector<AdjustmentDescriptor>& all();
    // Every member of `all` by name (transparent lookup by string_view).
    static const std::map<std::string, AdjustmentDescriptor, std::less<>>& byName();
};

} // namespace vesk
