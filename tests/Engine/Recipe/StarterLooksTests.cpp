/*
 * Tests the starter-look operations on a recipe's global sliders. Applying a look writes its fixed
 * values into the sliders and records, for each slider it owns, the prior value and the value it
 * applied. Reset puts back the priors of sliders that still hold their applied value, and clears
 * the look state. The editor's funnel compares a snapshot from before each edit with the result
 * and marks hand-moved owned sliders as manual overrides. Doc bundles the three pieces of state
 * these free functions share. The field and look name tables and the JSON form are checked as
 * well.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <map>

#include "Engine/Recipe/StarterLooks.h"

using namespace vesk;

namespace {

using Owned = QuickFinishState::OwnedField;

// The three parts of a recipe that the starter-look operations change.
struct Doc {
    GlobalAdjustments global;
    QuickFinishState quickFinish;
    // Both apply and reset set this to false, as the tests at the end of WarmOnAFreshRecipe and
    // HandEditBecomesAnOverrideAndSurvivesReset show.
    bool strengthSessionEnded = false;

    // Applying first releases the outgoing look (warm's clarity of -0.05 returns to its prior 0
    // when natural follows). It then sets each delta as an absolute value. An overridden slider it
    // owns is recorded with its current value as prior and no applied value, and is left
    // unwritten.
    void apply(StarterLook look) { applyStarterLook(look, quickFinish, global, strengthSessionEnded); }
    void reset() { resetStarterLook(quickFinish, global, strengthSessionEnded); }
    bool adjusted() const { return isAppliedStarterLookAdjusted(quickFinish, global); }
    // One committed edit through the editor's funnel.
    template <typename Edit> void edit(Edit&& change) {
        // The copy must be taken before the change, because the funnel decides from the old state
        // which sliders sat at their applied value.
        Doc before = *this;
        change(*this);
        // A slider is noted only when all of these hold: a known look is in force, the look owns
        // the slider, the slider held its applied value before the edit, and the edit left the
        // look state itself unchanged.
        noteQuickFinishManualOverrides(quickFinish, global, before.quickFinish, before.global);
    }

    // Whole-document equality lets a test show that reapplying the look in force changes nothing.
    friend bool operator==(const Doc&, const Doc&) = default;
};

} // namespace

// Writing 1 to 6 through keyPath in allGlobalFields order pins that order: contrast, vibrance,
// shadows, temperature, clarity, sharpness. keyPath yields a pointer to the matching member.
TEST(GlobalField, RawValuesAndKeyPaths) {
    ASSERT_EQ(allGlobalFields.size(), 6u);
    GlobalAdjustments g;
    double value = 1;
    for (GlobalField f : allGlobalFields) {
        EXPECT_EQ(globalFieldFromRawValue(rawValue(f)), f);
        g.*keyPath(f) = value;
        value += 1;
    }
    EXPECT_EQ(g.contrast, 1);
    EXPECT_EQ(g.vibrance, 2);
    EXPECT_EQ(g.shadows, 3);
    EXPECT_EQ(g.temperature, 4);
    EXPECT_EQ(g.clarity, 5);
    EXPECT_EQ(g.sharpness, 6);
    EXPECT_EQ(rawValue(GlobalField::temperature), "temperature");
    // exposureEV is a member of GlobalAdjustments but not a GlobalField, and the lookup is
    // case-sensitive.
    EXPECT_FALSE(globalFieldFromRawValue("exposureEV"));
    EXPECT_FALSE(globalFieldFromRawValue("Contrast"));
}

TEST(StarterLook, NamesAndTables) {
    ASSERT_EQ(allStarterLooks.size(), 3u);
    EXPECT_EQ(allStarterLooks[0], StarterLook::natural);
    EXPECT_EQ(rawValue(StarterLook::natural), "Nat\xC3\xBCrlich");
    // Ten bytes pins the precomposed UTF-8 spelling. A byte-wise lookup therefore rejects the
    // decomposed spelling tested below.
    EXPECT_EQ(rawValue(StarterLook::natural).size(), 10u);
    EXPECT_EQ(rawValue(StarterLook::warm), "Warm");
    EXPECT_EQ(rawValue(StarterLook::clear), "Klar");
    for (StarterLook l : allStarterLooks) EXPECT_EQ(starterLookFromRawValue(rawValue(l)), l);
    // The decomposed spelling (u + combining diaeresis) is another text.
    EXPECT_FALSE(starterLookFromRawValue("Natu\xCC\x88rlich"));
    EXPECT_FALSE(starterLookFromRawValue("warm"));
    // The English and localized names are separate from the stored raw value, which stays in the
    // original spelling.
    EXPECT_EQ(englishName(StarterLook::natural), "Natural");
    EXPECT_EQ(localizedName(StarterLook::clear), "Clear");

    // Collecting delta into a map makes the comparison independent of the order in which delta
    // lists its fields.
    auto table = [](StarterLook l) {
        std::map<GlobalField, double> m;
        for (auto [f, v] : delta(l)) m[f] = v;
        return m;
    };
    using F = GlobalField;
    EXPECT_EQ(table(StarterLook::natural),
              (std::map<F, double>{{F::contrast, 0.05}, {F::vibrance, 0.08}, {F::shadows, 0.08}}));
    EXPECT_EQ(
        table(StarterLook::warm),
        (std::map<F, double>{{F::vibrance, 0.06}, {F::shadows, 0.08}, {F::temperature, 0.15}, {F::clarity, -0.05}}));
    EXPECT_EQ(table(StarterLook::clear),
              (std::map<F, double>{{F::contrast, 0.08}, {F::shadows, 0.06}, {F::clarity, 0.15}, {F::sharpness, 0.12}}));
}

TEST(StarterLook, WarmOnAFreshRecipe) {
    Doc d;
    // Set beforehand so the test can show that apply clears it.
    d.strengthSessionEnded = true;
    d.apply(StarterLook::warm);
    EXPECT_EQ(d.global.temperature, 0.15);
    EXPECT_EQ(d.global.vibrance, 0.06);
    EXPECT_EQ(d.global.shadows, 0.08);
    EXPECT_EQ(d.global.clarity, -0.05);
    EXPECT_EQ(d.global.contrast, 0);
    EXPECT_EQ(d.global.sharpness, 0);
    EXPECT_FALSE(d.strengthSessionEnded);
    EXPECT_EQ(d.quickFinish.appliedLook, "Warm");
    EXPECT_EQ(appliedStarterLook(d.quickFinish), StarterLook::warm);
    ASSERT_EQ(d.quickFinish.owned.size(), 4u);
    // On a fresh recipe each of warm's four sliders starts at 0, so every recorded prior is 0.
    for (const auto& [name, field] : d.quickFinish.owned) EXPECT_EQ(field.prior, 0.0) << name;
    // Not adjusted: every owned slider still sits exactly at its applied value.
    EXPECT_FALSE(d.adjusted());
    // The owned map is split into two objects keyed by raw field names. The overrides are written
    // as an array, here empty.
    EXPECT_EQ(d.quickFinish.toJson(), *json::parse(R"({"appliedLook": "Warm",
        "priorValues": {"clarity": 0, "shadows": 0, "temperature": 0, "vibrance": 0},
        "appliedValues": {"clarity": -0.05, "shadows": 0.08, "temperature": 0.15, "vibrance": 0.06},
        "manualOverrides": []})"));
}

TEST(StarterLook, SetsValuesAndResetRestoresPriors) {
    Doc d;
    d.global.temperature = 0.3;
    d.apply(StarterLook::warm);
    EXPECT_EQ(d.global.temperature, 0.15); // set, not added
    d.reset();
    // The prior 0.3 comes back. vibrance, whose prior was 0, returns to 0.
    EXPECT_EQ(d.global.temperature, 0.3);
    EXPECT_EQ(d.global.vibrance, 0);
    EXPECT_EQ(d.quickFinish, QuickFinishState());
}

TEST(StarterLook, HandEditBecomesAnOverrideAndSurvivesReset) {
    Doc d;
    d.global.shadows = 0.1;
    d.apply(StarterLook::warm);
    // temperature held warm's 0.15 before this edit, so moving it to 0.4 makes it an override.
    d.edit([](Doc& x) { x.global.temperature = 0.4; });
    EXPECT_EQ(d.quickFinish.manualOverrides, std::set<std::string>{"temperature"});
    EXPECT_TRUE(d.adjusted());
    d.strengthSessionEnded = true;
    d.reset();
    // The overridden temperature survives reset. shadows returns to its prior 0.1, and vibrance
    // and clarity return to 0.
    EXPECT_EQ(d.global.temperature, 0.4);
    EXPECT_EQ(d.global.vibrance, 0);
    EXPECT_EQ(d.global.shadows, 0.1);
    EXPECT_EQ(d.global.clarity, 0);
    EXPECT_EQ(d.quickFinish, QuickFinishState());
    EXPECT_FALSE(d.strengthSessionEnded);
}

TEST(StarterLook, OverrideCarriesOverToTheNextLook) {
    Doc d;
    d.apply(StarterLook::warm);
    d.edit([](Doc& x) { x.global.temperature = 0.4; });
    // The override set comes through the switch, so natural neither releases nor claims
    // temperature.
    d.apply(StarterLook::natural);
    EXPECT_EQ(d.global.temperature, 0.4);
    EXPECT_EQ(d.quickFinish.manualOverrides, std::set<std::string>{"temperature"});
    EXPECT_EQ(d.global.clarity, 0); // back to its prior
    EXPECT_EQ(d.global.contrast, 0.05);
    EXPECT_EQ(d.global.vibrance, 0.08);
    EXPECT_EQ(d.global.shadows, 0.08);
    EXPECT_FALSE(d.adjusted()); // natural does not own temperature
    // The owned map now holds natural's three fields only: contrast, vibrance and shadows.
    EXPECT_EQ(d.quickFinish.owned.size(), 3u);
}

TEST(StarterLook, SliderOffItsValueAtReleaseIsNotWrittenByTheNextLook) {
    Doc d;
    d.apply(StarterLook::warm);
    d.edit([](Doc& x) { x.global.shadows = 0.2; });
    d.apply(StarterLook::clear);
    // shadows became an override under warm. Clear, which also owns it, takes the current 0.2 as
    // prior and records no applied value, so clear's 0.06 is never written.
    EXPECT_EQ(d.quickFinish.owned.at("shadows"), (Owned{0.2, std::nullopt}));
    EXPECT_EQ(d.global.shadows, 0.2);
    EXPECT_EQ(d.global.contrast, 0.08);
    EXPECT_EQ(d.global.clarity, 0.15);
    EXPECT_EQ(d.global.sharpness, 0.12);
    // Adjusted because clear owns shadows and shadows is a manual override.
    EXPECT_TRUE(d.adjusted());
}

TEST(StarterLook, ReleaseNotesEditsMadeOutsideTheFunnel) {
    Doc d;
    d.apply(StarterLook::warm);
    d.global.vibrance = 0.5; // not noted by an edit
    // adjusted reads the live values, so a change that was never noted still counts.
    EXPECT_TRUE(d.adjusted());
    d.reset();
    // Release restores only sliders that still hold their applied value. vibrance at 0.5 is off
    // warm's 0.06 and is kept, while temperature, still at 0.15, returns to 0.
    EXPECT_EQ(d.global.vibrance, 0.5);
    EXPECT_EQ(d.global.temperature, 0);
}

TEST(StarterLook, ReapplyingTheLookInForce) {
    Doc d;
    d.global.contrast = 0.2;
    d.apply(StarterLook::clear);
    Doc once = d;
    d.apply(StarterLook::clear);
    // The second apply releases the first, and contrast's prior stays 0.2 rather than becoming
    // clear's 0.08, so the state is unchanged.
    EXPECT_EQ(d, once);

    d.edit([](Doc& x) { x.global.clarity = 0.5; });
    d.apply(StarterLook::clear);
    EXPECT_EQ(d.global.clarity, 0.5);
    EXPECT_EQ(d.global.contrast, 0.08);
    // The reapplied look skips the overridden clarity, recording 0.5 as prior with no applied
    // value. contrast is written again with its original prior.
    EXPECT_EQ(d.quickFinish.owned.at("clarity"), (Owned{0.5, std::nullopt}));
    EXPECT_EQ(d.quickFinish.owned.at("contrast"), (Owned{0.2, 0.08}));
    EXPECT_TRUE(d.quickFinish.manualOverrides.count("clarity"));
}

TEST(StarterLook, OnlyOwnedSlidersAndLooksInForceAreNoted) {
    Doc d;
    d.edit([](Doc& x) { x.global.temperature = 0.2; }); // no look in force
    EXPECT_TRUE(d.quickFinish.manualOverrides.empty());
    d.apply(StarterLook::natural);
    d.edit([](Doc& x) { x.global.exposureEV = 1; });    // not owned
    d.edit([](Doc& x) { x.global.temperature = 0.3; }); // not owned by natural
    EXPECT_TRUE(d.quickFinish.manualOverrides.empty());
    EXPECT_FALSE(d.adjusted());

    // An edit that itself changes the look state notes nothing: shadows was at warm's
    // value (0.08, natural's too) before and is moved off it in the same edit.
    d.edit([](Doc& x) {
        x.apply(StarterLook::warm);
        x.global.shadows = 0.3;
    });
    EXPECT_TRUE(d.quickFinish.manualOverrides.empty());
    // Adjusted because shadows at 0.3 is off warm's applied 0.08.
    EXPECT_TRUE(d.adjusted());
}

TEST(StarterLook, SliderAlreadyOffBeforeTheEditIsLeftForTheRelease) {
    Doc d;
    d.apply(StarterLook::warm);
    d.global.vibrance = 0.3; // off before the edit
    d.edit([](Doc& x) { x.global.vibrance = 0.4; });
    // vibrance was already off warm's value before the edit, so the funnel leaves it unnoted.
    EXPECT_TRUE(d.quickFinish.manualOverrides.empty());
    d.reset();
    // Release keeps it too, because it no longer matches the applied value.
    EXPECT_EQ(d.global.vibrance, 0.4);
}

TEST(StarterLook, OverrideStaysWhenMovedBackToTheLooksValue) {
    Doc d;
    d.apply(StarterLook::warm);
    d.edit([](Doc& x) { x.global.temperature = 0.4; });
    d.edit([](Doc& x) { x.global.temperature = 0.15; });
    // An override is never removed by moving the slider back, and it keeps the look counted as
    // adjusted.
    EXPECT_TRUE(d.quickFinish.manualOverrides.count("temperature"));
    EXPECT_TRUE(d.adjusted());
}

TEST(StarterLook, UnknownLookTextIsHeldButNeverActedOn) {
    Doc d;
    d.quickFinish.appliedLook = "Vintage";
    d.quickFinish.owned["temperature"] = Owned{0.3, 0.15};
    d.global.temperature = 0.9;
    // Text that is no StarterLook means no look is in force, even though the owned entries are
    // present.
    EXPECT_FALSE(appliedStarterLook(d.quickFinish));
    EXPECT_FALSE(d.adjusted());
    d.edit([](Doc& x) { x.global.temperature = 0.5; });
    EXPECT_TRUE(d.quickFinish.manualOverrides.empty());
    Doc before = d;
    releaseOutgoingStarterLook(d.quickFinish, d.global);
    // Release does nothing for an unknown look, so the entry's prior 0.3 is not restored.
    EXPECT_EQ(d, before);
    d.reset();
    EXPECT_EQ(d.global.temperature, 0.5);
    // Reset still clears the held state, but the slider keeps its edited value.
    EXPECT_EQ(d.quickFinish, QuickFinishState());
}

TEST(StarterLook, DecodedEntriesWithoutPriorOrAppliedAreTolerated) {
    // "appliedValues" {"clarity": -0.05} without a prior: releasing leaves clarity as it is.
    auto state = QuickFinishState::fromJson(
        *json::parse(R"({"appliedLook": "Warm", "appliedValues": {"clarity": -0.05}})"), GlobalAdjustments());
    // Decoding succeeds without priorValues or manualOverrides.
    ASSERT_TRUE(state);
    Doc d;
    d.quickFinish = *state;
    d.global.clarity = -0.05;
    d.reset();
    // With no prior recorded, reset leaves clarity at its value.
    EXPECT_EQ(d.global.clarity, -0.05);

    // An owned name that is no GlobalField is skipped everywhere.
    Doc e;
    e.quickFinish.appliedLook = "Warm";
    e.quickFinish.owned["exposureEV"] = Owned{0.0, 1.0};
    e.global.exposureEV = 2;
    // exposureEV at 2 differs from the entry's applied 1, yet it is neither counted as adjusted
    // nor restored on reset.
    EXPECT_FALSE(e.adjusted());
    e.reset();
    EXPECT_EQ(e.global.exposureEV, 2);
}

TEST(StarterLook, OverrideOfAnUnownedSliderDoesNotCountAsAdjusted) {
    Doc d;
    // The override is present before any look is applied.
    d.quickFinish.manualOverrides = {"sharpness"};
    d.apply(StarterLook::warm);
    // warm does not own sharpness, so the override does not make warm adjusted.
    EXPECT_FALSE(d.adjusted());
    d.apply(StarterLook::clear); // clear owns sharpness, which stays the user's
    EXPECT_EQ(d.global.sharpness, 0);
    // Clear leaves sharpness at 0 instead of writing its 0.12, and records only the prior.
    EXPECT_EQ(d.quickFinish.owned.at("sharpness"), (Owned{0.0, std::nullopt}));
    EXPECT_TRUE(d.adjusted());
}
