/*
 * Builds the adjustment table once per process from the VESK_GLOBAL_SLIDERS rows plus a
 * hand-written monochrome row. Each accessor returns a function-local static descriptor. `all`
 * copies them into one vector, and `inGroup` and `byName` index copies of that vector, built on
 * their first call.
 */
#include "Engine/Recipe/AdjustmentDescriptor.h"

#include <cstdlib>

#include "Localization/L10n.h"

namespace vesk {

// A default-constructed GlobalAdjustments holds each member's initialiser, so the default always
// follows the struct rather than the table.
double AdjustmentDescriptor::defaultValue() const { return field(GlobalAdjustments()); }

double AdjustmentDescriptor::clamped(double v) const {
    if (v <= range.lowerBound) return range.lowerBound;
    if (v > range.upperBound) return range.upperBound;
    return v;
}

// `#field` turns the member into its descriptor name, which is why a descriptor's name always
// equals its member's name.
#define VESK_SCALAR_DESCRIPTOR(field, label, lower, upper, group)                                                      \
    const AdjustmentDescriptor& AdjustmentDescriptor::field() {                                                        \
        static const AdjustmentDescriptor d(#field, label, AdjustmentKeyPath::member<&GlobalAdjustments::field>(),     \
                                            {lower, upper}, AdjustmentGroup::group);                                   \
        return d;                                                                                                      \
    }
VESK_GLOBAL_SLIDERS(VESK_SCALAR_DESCRIPTOR)
#undef VESK_SCALAR_DESCRIPTOR

const AdjustmentDescriptor& AdjustmentDescriptor::monochrome() {
    // hsl.monochrome is nested, so `member<>` cannot reach it; captureless lambdas convert to the
    // key path's function pointers.
    static const AdjustmentDescriptor d("monochrome", "Black & White",
                                        {[](GlobalAdjustments& a) -> double& { return a.hsl.monochrome; },
                                         [](const GlobalAdjustments& a) -> const double& { return a.hsl.monochrome; }},
                                        {0, 1}, AdjustmentGroup::hsl);
    return d;
}

const std::vector<AdjustmentDescriptor>& AdjustmentDescriptor::all() {
#define VESK_SCALAR_ROW(member, ...) member(),
    // Each expanded row ends in a comma, so the last slider row's comma separates it from
    // monochrome().
    static const std::vector<AdjustmentDescriptor> table{VESK_GLOBAL_SLIDERS(VESK_SCALAR_ROW) monochrome()};
#undef VESK_SCALAR_ROW
    return table;
}

const std::vector<AdjustmentDescriptor>& AdjustmentDescriptor::inGroup(AdjustmentGroup group) {
    // Grouping follows `all()` with push_back, so each group keeps table order.
    static const auto groups = [] {
        std::map<AdjustmentGroup, std::vector<AdjustmentDescriptor>> out;
        for (const AdjustmentDescriptor& d : all()) out[d.group].push_back(d);
        return out;
    }();
    // No table row carries AdjustmentGroup::none, so asking for it, or for any group without rows,
    // yields this empty vector.
    static const std::vector<AdjustmentDescriptor> none;
    auto it = groups.find(group);
    return it == groups.end() ? none : it->second;
}

const std::map<std::string, AdjustmentDescriptor, std::less<>>& AdjustmentDescriptor::byName() {
    static const std::map<std::string, AdjustmentDescriptor, std::less<>> index = [] {
        std::map<std::string, AdjustmentDescriptor, std::less<>> out;
        for (const AdjustmentDescriptor& d : all()) {
            // A repeated name is a programming error in the table.
            if (!out.emplace(d.name, d).second) std::abort();
        }
        return out;
    }();
    return index;
}

std::string AdjustmentDescriptor::localizedLabel() const {
    // Descriptors made outside the table skip the localisation lookup.
    if (group == AdjustmentGroup::none) return label;
    return L10n::tr(label, group == AdjustmentGroup::denoise ? "Denoise slider" : "Adjustment slider");
}

} // namespace vesk
