#pragma once
// The table of scalar adjustments a user or an agent can set: stable name,
// English label, the GlobalAdjustments field it reads and writes, and the allowed range.
// Develop panels build their slider rows from the groups; agent tools list, validate and
// apply adjustments through `all` and `byName`. A descriptor works on the global
// adjustments and on any local adjustment's, as both are GlobalAdjustments. Stored values
// are never clamped by the model: editing surfaces clamp with `clamped`.

#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "Engine/Recipe/GlobalAdjustments.h"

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
    template <double GlobalAdjustments::*Member>
    static constexpr AdjustmentKeyPath member() {
        return {[](GlobalAdjustments& a) -> double& { return a.*Member; },
                [](const GlobalAdjustments& a) -> const double& { return a.*Member; }};
    }

    friend bool operator==(const AdjustmentKeyPath&, const AdjustmentKeyPath&) = default;
};

struct AdjustmentDescriptor {
    std::string name;  // stable identifier; the JSON key of the field (for monochrome, inside "hsl")
    std::string label; // English display label
    AdjustmentKeyPath keyPath;
    AdjustmentRange range;

    AdjustmentDescriptor(std::string name_, std::string label_, AdjustmentKeyPath keyPath_, AdjustmentRange range_)
        : name(std::move(name_)), label(std::move(label_)), keyPath(keyPath_), range(range_) {}

    const std::string& id() const { return name; }

    // The display label: the twenty descriptors of the table are looked up as localised
    // texts (their English labels, the denoise rows under the comment "Denoise slider",
    // the others under "Adjustment slider"); any other name shows `label` unchanged.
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

    // The twenty rows of the table; each descriptor's name is the name of its member.
    static const AdjustmentDescriptor& exposureEV();
    static const AdjustmentDescriptor& contrast();
    static const AdjustmentDescriptor& highlights();
    static const AdjustmentDescriptor& shadows();
    static const AdjustmentDescriptor& whites();
    static const AdjustmentDescriptor& blacks();
    static const AdjustmentDescriptor& temperature();
    static const AdjustmentDescriptor& tint();
    static const AdjustmentDescriptor& vibrance();
    static const AdjustmentDescriptor& saturation();
    static const AdjustmentDescriptor& texture();
    static const AdjustmentDescriptor& clarity();
    static const AdjustmentDescriptor& sharpness();
    static const AdjustmentDescriptor& sharpenRadius();
    static const AdjustmentDescriptor& denoiseLuminance();
    static const AdjustmentDescriptor& denoiseColor();
    static const AdjustmentDescriptor& denoiseDetail();
    static const AdjustmentDescriptor& dehaze();
    static const AdjustmentDescriptor& vignette();
    static const AdjustmentDescriptor& monochrome();

    // exposureEV, contrast, highlights, shadows, whites, blacks.
    static const std::vector<AdjustmentDescriptor>& light();
    // temperature, tint, vibrance, saturation.
    static const std::vector<AdjustmentDescriptor>& color();
    // texture, clarity, sharpness, sharpenRadius.
    static const std::vector<AdjustmentDescriptor>& detail();
    // denoiseLuminance, denoiseColor, denoiseDetail.
    static const std::vector<AdjustmentDescriptor>& denoise();
    // light, color, detail, denoise, then dehaze, vignette, monochrome: twenty rows.
    static const std::vector<AdjustmentDescriptor>& all();
    // Every member of `all` by name (transparent lookup by string_view).
    static const std::map<std::string, AdjustmentDescriptor, std::less<>>& byName();
};

} // namespace vesk
