#pragma once
// The three one-click starter looks of Quick Finish and the pure operations that put
// one in force, release it, reset it, note manual overrides and test for adjustments.
// The operations act on the parts of the recipe they change: its
// `global` adjustments, its `quickFinish` state and its `strengthSessionEnded` flag;
// EditRecipe's members of the same names forward to them.

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "Engine/Recipe/GlobalAdjustments.h"
#include "Engine/Recipe/GlobalField.h"
#include "Engine/Recipe/QuickFinishState.h"

namespace vesk {

enum class StarterLook { natural, warm, clear };

// Every look, in the order they are offered.
inline constexpr std::array<StarterLook, 3> allStarterLooks = {StarterLook::natural, StarterLook::warm,
                                                               StarterLook::clear};

// The stored name: "Natürlich" (precomposed ü, ten bytes of UTF-8), "Warm" or "Klar".
// It is also the look's identifier.
std::string_view rawValue(StarterLook look);
// The look whose stored name equals `raw` exactly (byte for byte), else nothing.
std::optional<StarterLook> starterLookFromRawValue(std::string_view raw);

// The English display name and localisation key: "Natural", "Warm" or "Clear".
std::string_view englishName(StarterLook look);
// englishName looked up with the comment "Quick Finish starter look".
std::string localizedName(StarterLook look);

// The value the look gives each field it owns, in GlobalField case order. Applying the
// look sets each listed field to this value; unlisted fields are never touched.
const std::vector<std::pair<GlobalField, double>>& delta(StarterLook look);

// The look named by `state.appliedLook`; nothing when none is named or the text names
// none of the three.
std::optional<StarterLook> appliedStarterLook(const QuickFinishState& state);

// Gives the owned sliders back before a look is replaced or removed: a slider off its
// applied value becomes a manual override and keeps its value; one still at it goes
// back to its prior. `appliedLook` and `owned` are left for the caller to replace.
void releaseOutgoingStarterLook(QuickFinishState& state, GlobalAdjustments& global);

// Puts `look` in force in place of whatever look is in force (which is released first).
void applyStarterLook(StarterLook look, QuickFinishState& state, GlobalAdjustments& global, bool& strengthSessionEnded);

// Releases the look in force and empties the state.
void resetStarterLook(QuickFinishState& state, GlobalAdjustments& global, bool& strengthSessionEnded);

// Run on the edited recipe after every committed edit, with the recipe as it was before
// the edit: an owned slider that the edit moved off the look's value becomes a manual
// override. Does nothing unless the same look is in force before and after and the
// state itself did not change.
void noteQuickFinishManualOverrides(QuickFinishState& state, const GlobalAdjustments& global,
                                    const QuickFinishState& beforeState, const GlobalAdjustments& beforeGlobal);

// True when the look in force no longer shows exactly as applied.
bool isAppliedStarterLookAdjusted(const QuickFinishState& state, const GlobalAdjustments& global);

} // namespace vesk
