/*
 * Tests QuickFinishState, which records the sliders a look changed. owned maps a slider name to a
 * prior value and an applied value, either of which may be absent, and manualOverrides names the
 * sliders since moved by hand. fromJson takes the GlobalAdjustments so that, when a look is named
 * and no appliedValues key exists, a prior gets the current global value unless it is overridden.
 * Everything unusable is dropped and counted in decodeLossCount. toJson splits owned into
 * priorValues and appliedValues and always writes both along with manualOverrides, and the tests
 * check that a reread never reports more loss than the first read.
 */
#include <gtest/gtest.h>

#include <limits>

#include "Engine/Recipe/GlobalAdjustments.h"
#include "Engine/Recipe/QuickFinishState.h"
#include "Engine/Recipe/RecipeJsonTestSupport.h"

using namespace vesk;

namespace {

using vesk::test::parse;

using Owned = QuickFinishState::OwnedField;

// Reads text against global and reports a failed read as a test failure. It still returns an empty
// state, so the calling test can go on comparing.
QuickFinishState readState(const char* text, const GlobalAdjustments& global = GlobalAdjustments()) {
    auto state = QuickFinishState::fromJson(parse(text), global);
    EXPECT_TRUE(state) << text;
    return state ? *state : QuickFinishState();
}

} // namespace

TEST(QuickFinishState, EmptyState) {
    QuickFinishState s;
    EXPECT_FALSE(s.appliedLook);
    EXPECT_TRUE(s.owned.empty());
    EXPECT_TRUE(s.manualOverrides.empty());
    EXPECT_EQ(s.decodeLossCount, 0);
    // An empty state still writes all three containers, and reading "{}" with none of them gives
    // an equal state with no loss.
    EXPECT_EQ(s.toJson(), parse(R"({"priorValues": {}, "appliedValues": {}, "manualOverrides": []})"));
    EXPECT_EQ(readState("{}"), s);
}

TEST(QuickFinishState, FailsOnlyWhenNotAnObject) {
    // Any top level that is not an object fails. A bare string such as "Warm" is not taken as a
    // look name.
    for (const char* text : {"null", "3", "[]", "\"Warm\"", "false"}) {
        EXPECT_FALSE(QuickFinishState::fromJson(parse(text), GlobalAdjustments())) << text;
    }
}

TEST(QuickFinishState, WritesOwnedEntriesSplitAcrossTwoObjects) {
    QuickFinishState s;
    s.appliedLook = "Warm";
    // Each entry lands in priorValues, appliedValues or both, depending on which halves are set.
    // The counter of 5 is not written.
    s.owned["temperature"] = Owned{0.0, 0.15};
    s.owned["shadows"] = Owned{0.2, std::nullopt};
    s.owned["clarity"] = Owned{std::nullopt, -0.05};
    s.manualOverrides = {"shadows"};
    s.decodeLossCount = 5;
    EXPECT_EQ(s.toJson(), parse(R"({"appliedLook": "Warm",
                                    "priorValues": {"temperature": 0, "shadows": 0.2},
                                    "appliedValues": {"temperature": 0.15, "clarity": -0.05},
                                    "manualOverrides": ["shadows"]})"));
}

TEST(QuickFinishState, RoundTripsWithoutLoss) {
    QuickFinishState s;
    s.appliedLook = "Nat\xC3\xBCrlich";
    s.owned["contrast"] = Owned{0.1, 0.05};
    s.owned["vibrance"] = Owned{0.0, 0.08};
    // This entry reads back without loss only because shadows is among manualOverrides.
    // temperature is overridden without any owned entry and is kept as well.
    s.owned["shadows"] = Owned{0.3, std::nullopt}; // overridden when applied
    s.manualOverrides = {"shadows", "temperature"};
    auto back = QuickFinishState::fromJson(s.toJson(), GlobalAdjustments());
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, s);
    // Through text as well: the look name survives as UTF-8.
    auto text = json::encode(s.toJson(), json::Style::compact);
    ASSERT_TRUE(text);
    EXPECT_NE(text->find("Nat\xC3\xBCrlich"), std::string::npos);
    auto reparsed = QuickFinishState::fromJson(*json::parse(*text), GlobalAdjustments());
    ASSERT_TRUE(reparsed);
    EXPECT_EQ(*reparsed, s);
}

TEST(QuickFinishState, UnknownNamesAreKeptAndWrittenBack) {
    auto s =
        readState(R"({"appliedLook": "Vintage", "priorValues": {"exposureEV": 0.5}, "appliedValues": {"exposureEV": 0.7},
                      "manualOverrides": ["bogus"]})");
    EXPECT_EQ(s.appliedLook, "Vintage");
    EXPECT_EQ(s.owned.at("exposureEV"), (Owned{0.5, 0.7}));
    EXPECT_EQ(s.manualOverrides, std::set<std::string>{"bogus"});
    EXPECT_EQ(s.decodeLossCount, 0);
    EXPECT_EQ(QuickFinishState::fromJson(s.toJson(), GlobalAdjustments()).value(), s);
}

TEST(QuickFinishState, ResolvesMissingAppliedValuesAgainstTheGlobalAdjustments) {
    GlobalAdjustments global;
    global.temperature = 0.15;
    global.vibrance = 0.06;
    // Trace: the look is named and there is no appliedValues key, so the prior temperature of 0.3
    // takes global.temperature 0.15 as its applied value.
    auto s = readState(R"({"appliedLook": "Warm", "priorValues": {"temperature": 0.3}})", global);
    EXPECT_EQ(s.owned.at("temperature"), (Owned{0.3, 0.15}));
    EXPECT_EQ(s.decodeLossCount, 0);

    // Overridden fields and names that are no GlobalField stay without applied value.
    s = readState(R"({"appliedLook": "Warm", "priorValues": {"temperature": 0.3, "vibrance": 0, "exposureEV": 1},
                 "manualOverrides": ["temperature"]})",
             global);
    EXPECT_EQ(s.owned.at("temperature"), (Owned{0.3, std::nullopt}));
    EXPECT_EQ(s.owned.at("vibrance"), (Owned{0.0, 0.06}));
    EXPECT_EQ(s.owned.at("exposureEV"), (Owned{1.0, std::nullopt}));
    // This stays zero although exposureEV is left without an applied value. With a look and no
    // appliedValues key, an unresolved prior is not counted, unlike the reads without a look
    // below.
    EXPECT_EQ(s.decodeLossCount, 0);

    // Any look text resolves, also one that names none of the three looks.
    s = readState(R"({"appliedLook": "Vintage", "priorValues": {"temperature": 0.3}})", global);
    EXPECT_EQ(s.owned.at("temperature").applied, 0.15);

    // Without a look nothing is resolved, and a prior left without an applied value is
    // counted: what we would write back ("appliedValues" is always written) reads with
    // that loss, so it is reported on the first read, before any save.
    s = readState(R"({"priorValues": {"temperature": 0.3}})", global);
    EXPECT_EQ(s.owned.at("temperature"), (Owned{0.3, std::nullopt}));
    EXPECT_EQ(s.decodeLossCount, 1);
    s = readState(R"({"appliedLook": null, "priorValues": {"temperature": 0.3}})", global);
    EXPECT_FALSE(s.owned.at("temperature").applied);
    EXPECT_EQ(s.decodeLossCount, 1);
    // An override excuses the missing applied value, so nothing is counted even without a look.
    s = readState(R"({"priorValues": {"temperature": 0.3}, "manualOverrides": ["temperature"]})", global);
    EXPECT_EQ(s.decodeLossCount, 0);
}

TEST(QuickFinishState, WhatReadsWithoutLossWritesBackWithoutLoss) {
    GlobalAdjustments global;
    global.vibrance = 0.06;
    for (const char* doc : {R"({"priorValues": {"vibrance": 0}})",
                            R"({"appliedLook": "Warm", "priorValues": {"vibrance": 0}})",
                            R"({"priorValues": {"vibrance": 0}, "manualOverrides": ["vibrance"]})",
                            R"({"appliedValues": {"vibrance": 0.06}, "priorValues": {"vibrance": 0}})"}) {
        SCOPED_TRACE(doc);
        // Each document is read, written and read again. The second read may report less loss than
        // the first, but never more.
        const auto first = readState(doc, global);
        const auto again = readState(first.toJson().dump().c_str(), global);
        EXPECT_LE(again.decodeLossCount, first.decodeLossCount);
    }
}

TEST(QuickFinishState, CountsPriorsWithoutAppliedValueWhenAppliedValuesArePresent) {
    // Once appliedValues is present, no resolution happens. temperature keeps no applied value and
    // costs 1, while vibrance takes its stored 0.06.
    auto s = readState(R"({"appliedLook": "Warm", "priorValues": {"temperature": 0.3, "vibrance": 0},
                      "appliedValues": {"vibrance": 0.06}})");
    EXPECT_EQ(s.decodeLossCount, 1);
    EXPECT_EQ(s.owned.at("temperature"), (Owned{0.3, std::nullopt})); // unchanged, not resolved
    EXPECT_EQ(s.owned.at("vibrance"), (Owned{0.0, 0.06}));

    // An overridden slider written with its prior only reads back without loss ...
    s = readState(
        R"({"appliedLook": "Warm", "priorValues": {"shadows": 0.2}, "appliedValues": {}, "manualOverrides": ["shadows"]})");
    EXPECT_EQ(s.decodeLossCount, 0);
    // ... and with one loss when its name is not among the overrides.
    s = readState(R"({"appliedLook": "Warm", "priorValues": {"shadows": 0.2}, "appliedValues": {}, "manualOverrides": []})");
    EXPECT_EQ(s.decodeLossCount, 1);
}

TEST(QuickFinishState, AppliedValueWithoutPriorIsCounted) {
    // Here the prior is missing outright, so the applied value alone costs 1.
    auto s = readState(R"({"appliedLook": "Warm", "appliedValues": {"clarity": -0.05}})");
    EXPECT_EQ(s.owned.at("clarity"), (Owned{std::nullopt, -0.05}));
    EXPECT_EQ(s.decodeLossCount, 1);

    // A prior that was present but unreadable was counted once already.
    s = readState(R"({"appliedLook": "Warm", "priorValues": {"clarity": "x"}, "appliedValues": {"clarity": -0.05}})");
    EXPECT_EQ(s.owned.at("clarity"), (Owned{std::nullopt, -0.05}));
    EXPECT_EQ(s.decodeLossCount, 1);
}

TEST(QuickFinishState, DropsAndCountsBadValues) {
    // Trace: 3 and null cost one each, and the second "shadows" merges into the set without
    // counting.
    auto s = readState(R"({"manualOverrides": ["shadows", 3, null, "shadows"]})");
    EXPECT_EQ(s.manualOverrides, std::set<std::string>{"shadows"});
    EXPECT_EQ(s.decodeLossCount, 2);

    // A priorValues array is the wrong type. It costs 1 and adds no entry.
    s = readState(R"({"priorValues": [1, 2]})");
    EXPECT_TRUE(s.owned.empty());
    EXPECT_EQ(s.decodeLossCount, 1);

    s = readState(R"({"appliedLook": 7})");
    EXPECT_FALSE(s.appliedLook);
    EXPECT_EQ(s.decodeLossCount, 1);

    // A single string is not read as a one-element list.
    s = readState(R"({"manualOverrides": "shadows"})");
    EXPECT_TRUE(s.manualOverrides.empty());
    EXPECT_EQ(s.decodeLossCount, 1);

    // null for a container counts like any other wrong type, one for each key.
    s = readState(R"({"manualOverrides": null, "priorValues": null})");
    EXPECT_EQ(s.decodeLossCount, 2);

    // Values that are no numbers: a text, a Boolean, null; each counts and is dropped.
    s = readState(R"({"priorValues": {"contrast": "0.1", "vibrance": true, "shadows": null, "clarity": 0.2},
                 "appliedValues": {"clarity": false}})");
    // Entries whose values were all dropped leave no owned entry at all, so contrast, vibrance and
    // shadows are absent rather than empty.
    EXPECT_EQ(s.owned.size(), 1u);
    EXPECT_EQ(s.owned.at("clarity"), (Owned{0.2, std::nullopt}));
    EXPECT_EQ(s.decodeLossCount, 4); // three priors and one applied value; clarity was seen in appliedValues
}

TEST(QuickFinishState, AppliedValuesThatAreNoObjectCountAndStopResolving) {
    GlobalAdjustments global;
    global.temperature = 0.15;
    // appliedValues 5 is not an object. It stops resolution even though a look is named and
    // global.temperature is set.
    auto s = readState(R"({"appliedLook": "Warm", "priorValues": {"temperature": 0.3}, "appliedValues": 5})", global);
    // 1 for the value, 1 for the prior that now has no applied value.
    EXPECT_EQ(s.decodeLossCount, 2);
    EXPECT_EQ(s.owned.at("temperature"), (Owned{0.3, std::nullopt}));
}

TEST(QuickFinishState, NonFiniteNumbersAreCounted) {
    // JSON text cannot hold infinity or NaN, so the value is built in code. Each non-finite number
    // costs 1 and leaves no entry.
    Json v{{"appliedLook", "Warm"},
           {"priorValues", {{"temperature", std::numeric_limits<double>::infinity()}}},
           {"appliedValues", {{"vibrance", std::numeric_limits<double>::quiet_NaN()}}}};
    auto s = QuickFinishState::fromJson(v, GlobalAdjustments());
    ASSERT_TRUE(s);
    EXPECT_TRUE(s->owned.empty());
    EXPECT_EQ(s->decodeLossCount, 2);
}

TEST(QuickFinishState, EqualityIncludesTheCounter) {
    QuickFinishState a, b;
    b.decodeLossCount = 1;
    EXPECT_NE(a, b);
    // clearDecodeLossMetadata resets the counter, which restores equality.
    b.clearDecodeLossMetadata();
    EXPECT_EQ(a, b);
    // An entry with both halves absent still differs from having no entry.
    b.owned["contrast"] = Owned{};
    EXPECT_NE(a, b);
    // Both fields take part, each in its own place: an absent value never equals zero.
    EXPECT_NE((Owned{0.0, std::nullopt}), (Owned{}));
    EXPECT_NE((Owned{std::nullopt, 0.0}), (Owned{}));
    EXPECT_NE((Owned{0.0, std::nullopt}), (Owned{std::nullopt, 0.0}));
    EXPECT_NE((Owned{0.25, 0.5}), (Owned{0.5, 0.25}));
}
