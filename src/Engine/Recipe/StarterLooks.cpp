/*
 * Names the three starter looks, gives each its table of slider values, and tracks through
 * QuickFinishState which global sliders the look in force owns. applyStarterLook releases any
 * current look first. It then records, for each field of the new look, the slider's prior value
 * and the value applied, and sets the slider unless the user has overridden it. Later code
 * compares the sliders with those applied values. A moved slider becomes a manual override. One
 * still at its applied value goes back to its prior on release or reset.
 */
#include "Engine/Recipe/StarterLooks.h"

#include "Engine/Recipe/RawValues.h"
#include "Localization/L10n.h"

namespace vesk {

namespace {
// Both tables are indexed by the enum value and must follow the order natural, warm, clear. The
// stored names are what `appliedLook` holds.
constexpr std::string_view kStoredNames[] = {"Nat\xC3\xBCrlich", "Warm", "Klar"};
constexpr std::string_view kEnglishNames[] = {"Natural", "Warm", "Clear"};
} // namespace

std::string_view rawValue(StarterLook look) { return kStoredNames[std::size_t(look)]; }

std::optional<StarterLook> starterLookFromRawValue(std::string_view raw) {
    return caseNamed<StarterLook>(kStoredNames, raw);
}

std::string_view englishName(StarterLook look) { return kEnglishNames[std::size_t(look)]; }

// The second argument is the translator's context for the key.
std::string localizedName(StarterLook look) { return L10n::tr(englishName(look), "Quick Finish starter look"); }

const std::vector<std::pair<GlobalField, double>>& delta(StarterLook look) {
    using F = GlobalField;
    // In StarterLook order: natural, warm, clear.
    static const std::vector<std::pair<F, double>> deltas[] = {
        {{F::contrast, 0.05}, {F::vibrance, 0.08}, {F::shadows, 0.08}},
        {{F::vibrance, 0.06}, {F::shadows, 0.08}, {F::temperature, 0.15}, {F::clarity, -0.05}},
        {{F::contrast, 0.08}, {F::shadows, 0.06}, {F::clarity, 0.15}, {F::sharpness, 0.12}}};
    // These are absolute slider values, not increments: applying warm writes vibrance 0.06,
    // shadows 0.08, temperature 0.15 and clarity -0.05 over whatever the sliders held.
    return deltas[std::size_t(look)];
}

std::optional<StarterLook> appliedStarterLook(const QuickFinishState& state) {
    if (!state.appliedLook) return std::nullopt;
    return starterLookFromRawValue(*state.appliedLook);
}

void releaseOutgoingStarterLook(QuickFinishState& state, GlobalAdjustments& global) {
    // With no recognised look named, the owned sliders are left alone.
    if (!appliedStarterLook(state)) return;
    for (const auto& [name, field] : state.owned) {
        // Overridden fields keep the user's value. Fields with no applied value were overridden
        // when the look was applied and were never set.
        if (state.manualOverrides.count(name) || !field.applied) continue;
        auto f = globalFieldFromRawValue(name);
        if (!f) continue;
        double& slider = global.*keyPath(*f);
        // Example: the look set contrast from a prior of 0.2 to 0.05. If contrast is still 0.05,
        // it goes back to 0.2. If the user moved it to 0.1, it becomes an override and stays 0.1.
        if (slider != *field.applied) {
            state.manualOverrides.insert(name);
        } else if (field.prior) {
            slider = *field.prior;
        }
    }
}

void applyStarterLook(StarterLook look, QuickFinishState& state, GlobalAdjustments& global,
                      bool& strengthSessionEnded) {
    releaseOutgoingStarterLook(state, global);
    strengthSessionEnded = false;
    std::map<std::string, QuickFinishState::OwnedField> owned;
    for (const auto& [field, value] : delta(look)) {
        std::string name(rawValue(field));
        bool overridden = state.manualOverrides.count(name) != 0;
        double& slider = global.*keyPath(field);
        // The prior is read after the release above, so it is the restored value. An overridden
        // field gets no applied value and is skipped by every later check.
        owned[name] = QuickFinishState::OwnedField{slider, overridden ? std::nullopt : std::optional<double>(value)};
        if (!overridden) slider = value;
    }
    // The stored name, not the English one, so appliedStarterLook can read it back.
    state.appliedLook = std::string(rawValue(look));
    state.owned = std::move(owned);
}

void resetStarterLook(QuickFinishState& state, GlobalAdjustments& global, bool& strengthSessionEnded) {
    releaseOutgoingStarterLook(state, global);
    // Done after the release, which still needs the old owned fields and overrides. The default
    // state then discards them, overrides included.
    state = QuickFinishState();
    strengthSessionEnded = false;
}

void noteQuickFinishManualOverrides(QuickFinishState& state, const GlobalAdjustments& global,
                                    const QuickFinishState& beforeState, const GlobalAdjustments& beforeGlobal) {
    auto look = appliedStarterLook(state);
    // An edit that changed the quick finish state, such as applying or resetting a look, is not
    // scanned. This keeps the sliders such an edit moves from being taken for user overrides.
    if (!look || appliedStarterLook(beforeState) != look || !(beforeState == state)) return;
    for (const auto& [name, field] : state.owned) {
        if (state.manualOverrides.count(name) || !field.applied) continue;
        auto f = globalFieldFromRawValue(name);
        if (!f) continue;
        double before = beforeGlobal.*keyPath(*f);
        double after = global.*keyPath(*f);
        // Only a move away from the applied value counts. With contrast applied at 0.05, going
        // from 0.05 to 0.07 is noted. Going from 0.07 to 0.09, or from 0.07 back to 0.05, is not.
        if (before == *field.applied && after != *field.applied) state.manualOverrides.insert(name);
    }
}

bool isAppliedStarterLookAdjusted(const QuickFinishState& state, const GlobalAdjustments& global) {
    if (!appliedStarterLook(state)) return false;
    for (const auto& [name, field] : state.owned) {
        // Any manual override counts as an adjustment, even if the slider has since returned to
        // the applied value.
        if (state.manualOverrides.count(name)) return true;
        if (!field.applied) continue;
        auto f = globalFieldFromRawValue(name);
        if (!f) continue;
        if (global.*keyPath(*f) != *field.applied) return true;
    }
    return false;
}

} // namespace vesk
