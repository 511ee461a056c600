#include "Engine/Recipe/AdjustmentDescriptor.h"

#include <cstdlib>
#include <string_view>

#include "Localization/L10n.h"

namespace vesk {

// A row whose name is the GlobalAdjustments member it addresses, spelled once.
#define VESK_SCALAR_DESCRIPTOR(field, label, lower, upper)                                                       \
    const AdjustmentDescriptor& AdjustmentDescriptor::field() {                                                   \
        static const AdjustmentDescriptor d(#field, label, AdjustmentKeyPath::member<&GlobalAdjustments::field>(), \
                                            {lower, upper});                                                      \
        return d;                                                                                                 \
    }

double AdjustmentDescriptor::defaultValue() const { return field(GlobalAdjustments()); }

double AdjustmentDescriptor::clamped(double v) const {
    if (v <= range.lowerBound) return range.lowerBound;
    if (v > range.upperBound) return range.upperBound;
    return v;
}

VESK_SCALAR_DESCRIPTOR(exposureEV, "Exposure", -2, 2)
VESK_SCALAR_DESCRIPTOR(contrast, "Contrast", -1, 1)
VESK_SCALAR_DESCRIPTOR(highlights, "Highlights", -1, 1)
VESK_SCALAR_DESCRIPTOR(shadows, "Shadows", -1, 1)
VESK_SCALAR_DESCRIPTOR(whites, "Whites", -1, 1)
VESK_SCALAR_DESCRIPTOR(blacks, "Blacks", -1, 1)
VESK_SCALAR_DESCRIPTOR(temperature, "Temperature", -1, 1)
VESK_SCALAR_DESCRIPTOR(tint, "Tint", -1, 1)
VESK_SCALAR_DESCRIPTOR(vibrance, "Vibrance", -1, 1)
VESK_SCALAR_DESCRIPTOR(saturation, "Saturation", -1, 1)
VESK_SCALAR_DESCRIPTOR(texture, "Texture", -1, 1)
VESK_SCALAR_DESCRIPTOR(clarity, "Clarity", -1, 1)
VESK_SCALAR_DESCRIPTOR(sharpness, "Sharpness", 0, 1)
VESK_SCALAR_DESCRIPTOR(sharpenRadius, "Sharpen Radius", 0.5, 5)
VESK_SCALAR_DESCRIPTOR(denoiseLuminance, "Luminance", 0, 1)
VESK_SCALAR_DESCRIPTOR(denoiseColor, "Color", 0, 1)
VESK_SCALAR_DESCRIPTOR(denoiseDetail, "Detail", 0, 1)
VESK_SCALAR_DESCRIPTOR(dehaze, "Dehaze", -1, 1)
VESK_SCALAR_DESCRIPTOR(vignette, "Vignette", -1, 1)

#undef VESK_SCALAR_DESCRIPTOR

const AdjustmentDescriptor& AdjustmentDescriptor::monochrome() {
    static const AdjustmentDescriptor d(
        "monochrome", "Black & White",
        {[](GlobalAdjustments& a) -> double& { return a.hsl.monochrome; },
         [](const GlobalAdjustments& a) -> const double& { return a.hsl.monochrome; }},
        {0, 1});
    return d;
}

const std::vector<AdjustmentDescriptor>& AdjustmentDescriptor::light() {
    static const std::vector<AdjustmentDescriptor> group{exposureEV(), contrast(), highlights(),
                                                         shadows(),    whites(),   blacks()};
    return group;
}

const std::vector<AdjustmentDescriptor>& AdjustmentDescriptor::color() {
    static const std::vector<AdjustmentDescriptor> group{temperature(), tint(), vibrance(), saturation()};
    return group;
}

const std::vector<AdjustmentDescriptor>& AdjustmentDescriptor::detail() {
    static const std::vector<AdjustmentDescriptor> group{texture(), clarity(), sharpness(), sharpenRadius()};
    return group;
}

const std::vector<AdjustmentDescriptor>& AdjustmentDescriptor::denoise() {
    static const std::vector<AdjustmentDescriptor> group{denoiseLuminance(), denoiseColor(), denoiseDetail()};
    return group;
}

const std::vector<AdjustmentDescriptor>& AdjustmentDescriptor::all() {
    static const std::vector<AdjustmentDescriptor> table = [] {
        std::vector<AdjustmentDescriptor> rows;
        for (const auto* group : {&light(), &color(), &detail(), &denoise()}) rows.insert(rows.end(), group->begin(), group->end());
        rows.push_back(dehaze());
        rows.push_back(vignette());
        rows.push_back(monochrome());
        return rows;
    }();
    return table;
}

const std::map<std::string, AdjustmentDescriptor, std::less<>>& AdjustmentDescriptor::byName() {
    static const std::map<std::string, AdjustmentDescriptor, std::less<>> index = [] {
        std::map<std::string, AdjustmentDescriptor, std::less<>> out;
        for (const AdjustmentDescriptor& d : all()) {
            // A repeated name is a programming error in the table above.
            if (!out.emplace(d.name, d).second) std::abort();
        }
        return out;
    }();
    return index;
}

std::string AdjustmentDescriptor::localizedLabel() const {
    struct Row {
        std::string_view name, key, comment;
    };
    static constexpr Row rows[] = {
        {"exposureEV", "Exposure", "Adjustment slider"},       {"contrast", "Contrast", "Adjustment slider"},
        {"highlights", "Highlights", "Adjustment slider"},     {"shadows", "Shadows", "Adjustment slider"},
        {"whites", "Whites", "Adjustment slider"},             {"blacks", "Blacks", "Adjustment slider"},
        {"temperature", "Temperature", "Adjustment slider"},   {"tint", "Tint", "Adjustment slider"},
        {"vibrance", "Vibrance", "Adjustment slider"},         {"saturation", "Saturation", "Adjustment slider"},
        {"texture", "Texture", "Adjustment slider"},           {"clarity", "Clarity", "Adjustment slider"},
        {"sharpness", "Sharpness", "Adjustment slider"},       {"sharpenRadius", "Sharpen Radius", "Adjustment slider"},
        {"denoiseLuminance", "Luminance", "Denoise slider"},   {"denoiseColor", "Color", "Denoise slider"},
        {"denoiseDetail", "Detail", "Denoise slider"},         {"dehaze", "Dehaze", "Adjustment slider"},
        {"vignette", "Vignette", "Adjustment slider"},         {"monochrome", "Black & White", "Adjustment slider"},
    };
    for (const auto& row : rows) {
        if (row.name == name) return L10n::tr(row.key, row.comment);
    }
    return label;
}

} // namespace vesk
