#pragma once
// The recipe's "quickFinish": which starter look is applied,
// which global sliders it owns with the value each had before and the value the look
// wrote, and which sliders the user has since taken over by hand. Look names and field
// names that are not recognised are kept and written back; the operations on them
// (StarterLooks.h) skip them.

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>

#include "Engine/Recipe/GlobalAdjustments.h"
#include "Engine/Recipe/JsonReading.h"

namespace vesk {

struct QuickFinishState {
    // One owned slider.
    struct OwnedField {
        // The slider's value immediately before the look was applied.
        std::optional<double> prior;
        // The value the look wrote; absent when the slider was already a manual override.
        std::optional<double> applied;

        // Exact comparison; two absent values are equal.
        friend bool operator==(const OwnedField&, const OwnedField&) = default;
    };

    // The raw value of the applied starter look (it may name none of the three).
    std::optional<std::string> appliedLook;
    // The sliders the applied look owns, keyed by GlobalField raw value.
    std::map<std::string, OwnedField> owned;
    // The sliders taken over by hand, as GlobalField raw values.
    std::set<std::string> manualOverrides;
    std::int64_t decodeLossCount = 0; // never written

    void clearDecodeLossMetadata() { decodeLossCount = 0; }

    // All four fields, the counter included.
    friend bool operator==(const QuickFinishState&, const QuickFinishState&) = default;

    // {"appliedLook" (only when set), "priorValues", "appliedValues", "manualOverrides"};
    // an owned entry appears under "priorValues" when it has a prior and under
    // "appliedValues" when it has an applied value.
    Json toJson() const;

    // The tolerant reader, `init(from:resolvingAgainst:)`. Fails only when `v` is not an
    // object; every other defect counts 1 in decodeLossCount. `global` is the recipe's
    // already-read global adjustments (after their own fallback): when "appliedValues" is
    // absent and a look is named, owned GlobalField entries that are not overridden take
    // the slider's value in it as their applied value.
    static Decoded<QuickFinishState> fromJson(const Json& v, const GlobalAdjustments& global);
};

} // namespace vesk
