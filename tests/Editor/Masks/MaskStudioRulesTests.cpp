/*
 * Tests the pure rules behind the mask studio, building their inputs directly with no editor. One
 * rule is Tab and Shift+Tab cycling through the masks. Another is RangeMaskControlsSource, which
 * names the range-mask spec the controls edit: a selected colour or luminance term, or the local's
 * own refinement. Its tests cover equality, reset values, slider rows and which controls show.
 * MaskStudioRules supplies the header title, picks the range source from the selected local and
 * term, reads the selection, and creates a new subject local.
 */
#include <gtest/gtest.h>

#include "Editor/Masks/MaskStudioRules.h"

using namespace vesk;

namespace {

using Source = RangeMaskControlsSource;
using Ids = std::vector<std::string>;
using Opt = std::optional<std::string>;

LocalAdjustment local(std::string id, std::string name, MaskSpec spec) {
    return LocalAdjustment(std::move(id), std::move(name), std::move(spec));
}

} // namespace

// next steps to the identifier after the current one and wraps from the last to the first;
// previous goes the other way. An absent or unknown current starts next at the first entry and
// previous at the last, and an empty list gives nullopt. With duplicates, the first occurrence
// sets the position, so "A" in {A, B, A} goes forward to "B" and back to the final "A".
TEST(MaskSelectionCycler, NextAndPreviousWrapAndStartAtTheEnds) {
    const Ids abc{"A", "B", "C"};
    struct Case {
        Opt current;
        Ids ids;
        Opt next;
        Opt previous;
    };
    const std::vector<Case> cases{
        {"B", abc, "C", "A"},
        {"C", abc, "A", "B"},         // Tab wraps to the first
        {"A", abc, "B", "C"},         // Shift+Tab wraps to the last
        {std::nullopt, abc, "A", "C"}, // nothing focused: first / last
        {"Z", abc, "A", "C"},         // an identifier no longer in the list
        {"A", {"A"}, "A", "A"},       // a single mask selects itself again
        {"A", {}, std::nullopt, std::nullopt},
        {std::nullopt, {}, std::nullopt, std::nullopt},
        {"A", {"A", "B", "A"}, "B", "A"}, // the first occurrence counts
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.current.value_or("none") + " in " + std::to_string(c.ids.size()));
        EXPECT_EQ(MaskSelectionCycler::next(c.current, c.ids), c.next);
        EXPECT_EQ(MaskSelectionCycler::previous(c.current, c.ids), c.previous);
    }
}

// Sources are equal only when the case, the kind and every spec value match. The same spec as a
// colour term and as a luminance term differs, and a luminance term differs from a refinement over
// the same spec. Changing one channel of the target by 0.01, dropping the target or changing the
// tolerance each make two refinements unequal.
TEST(RangeMaskControlsSource, EqualityComparesCaseKindAndEveryValue) {
    RangeMaskSpec spec;
    spec.colorTarget = NormColor(0.1, 0.2, 0.3);
    RangeMaskSpec otherTarget = spec;
    otherTarget.colorTarget = NormColor(0.1, 0.2, 0.31);
    RangeMaskSpec noTarget = spec;
    noTarget.colorTarget.reset();
    RangeMaskSpec otherTolerance = spec;
    otherTolerance.colorTolerance = 0.3;

    // Built separately from spec, so equality here is by value.
    RangeMaskSpec same; // built apart, with the same values
    same.colorTarget = NormColor(0.1, 0.2, 0.3);
    EXPECT_EQ(Source::selectedTerm(spec, Source::Kind::color), Source::selectedTerm(same, Source::Kind::color));
    EXPECT_NE(Source::selectedTerm(spec, Source::Kind::color), Source::selectedTerm(spec, Source::Kind::luminance));
    EXPECT_NE(Source::selectedTerm(spec, Source::Kind::luminance), Source::localRefinement(spec));
    EXPECT_EQ(Source::localRefinement(spec), Source::localRefinement(same));
    EXPECT_NE(Source::localRefinement(spec), Source::localRefinement(otherTarget));
    EXPECT_NE(Source::localRefinement(spec), Source::localRefinement(noTarget));
    EXPECT_NE(Source::localRefinement(spec), Source::localRefinement(otherTolerance));
}

// Only the low luminance reset depends on the source: 0.5 for a luminance term and 0 otherwise.
// High, smoothness and tolerance reset to 1, 0.25 and 0.2 for every source. The default spec
// enables colour only for a colour term and never carries a target, so a reset drops any sampled
// colour.
TEST(RangeMaskControlsSource, ResetValuesFollowTheSource) {
    // The reset values ignore this spec, so a default one serves every row.
    const RangeMaskSpec any;
    struct Case {
        Source source;
        double low;
        bool colorEnabled;
    };
    const std::vector<Case> cases{
        {Source::selectedTerm(any, Source::Kind::luminance), 0.5, false},
        {Source::selectedTerm(any, Source::Kind::color), 0, true},
        {Source::localRefinement(any), 0, false},
    };
    for (const auto& c : cases) {
        const RangeMaskSpec d = c.source.defaultSpec();
        EXPECT_EQ(c.source.resetValue(Source::Field::luminanceLow), c.low);
        EXPECT_EQ(c.source.resetValue(Source::Field::luminanceHigh), 1);
        EXPECT_EQ(c.source.resetValue(Source::Field::smoothness), 0.25);
        EXPECT_EQ(c.source.resetValue(Source::Field::colorTolerance), 0.2);
        EXPECT_EQ(d.colorEnabled, c.colorEnabled);
        EXPECT_FALSE(d.colorTarget.has_value());
    }
}

// The tolerance slider runs from 0.02 to 0.6, and its neutral point sits at the lower bound. The
// luminance and smoothness rows run from 0 to 1 with neutral 0, and each row reports the field it
// was asked for.
TEST(RangeMaskControlsSource, SliderRowsCarryTheirRangesAndNeutralPoints) {
    const auto& tolerance = rangeSliderRow(Source::Field::colorTolerance);
    EXPECT_STREQ(tolerance.label, "Colour Tolerance");
    EXPECT_EQ(tolerance.lower, 0.02);
    EXPECT_EQ(tolerance.upper, 0.6);
    EXPECT_EQ(tolerance.neutral, 0.02);
    for (auto f : {Source::Field::luminanceLow, Source::Field::luminanceHigh, Source::Field::smoothness}) {
        EXPECT_EQ(rangeSliderRow(f).lower, 0);
        EXPECT_EQ(rangeSliderRow(f).upper, 1);
        EXPECT_EQ(rangeSliderRow(f).neutral, 0);
        EXPECT_EQ(rangeSliderRow(f).field, f);
    }
    RangeMaskSpec spec;
    spec.luminanceLow = 0.7; // a minimum above the maximum is kept as set
    spec.luminanceHigh = 0.3;
    EXPECT_EQ(rangeFieldValue(spec, Source::Field::luminanceLow), 0.7);
    // rangeFieldMember returns a pointer to a data member, read here with .*, and it yields the
    // same value as rangeFieldValue.
    EXPECT_EQ(spec.*rangeFieldMember(Source::Field::luminanceHigh), 0.3);
}

// A colour term shows its target even when colorEnabled is false, but not for the spec from
// unsampledColor(). A refinement shows its target only when colour is enabled. A refinement shows
// both the luminance sliders and the colour controls, a colour term has no luminance sliders, and
// a luminance term has no colour controls.
TEST(RangeMaskControlsSource, ColourTargetShowsForTermsAndEnabledRefinements) {
    RangeMaskSpec stale; // an old target with the colour switched off
    stale.colorTarget = NormColor(0.5, 0.4, 0.3);
    RangeMaskSpec enabled = stale;
    enabled.colorEnabled = true;
    EXPECT_FALSE(Source::localRefinement(stale).showsColorTarget());
    EXPECT_TRUE(Source::localRefinement(enabled).showsColorTarget());
    EXPECT_TRUE(Source::selectedTerm(stale, Source::Kind::color).showsColorTarget());
    EXPECT_FALSE(Source::selectedTerm(RangeMaskSpec::unsampledColor(), Source::Kind::color).showsColorTarget());
    EXPECT_TRUE(Source::localRefinement({}).showsLuminanceSliders());
    EXPECT_TRUE(Source::localRefinement({}).showsColorControls());
    EXPECT_FALSE(Source::selectedTerm({}, Source::Kind::color).showsLuminanceSliders());
    EXPECT_FALSE(Source::selectedTerm({}, Source::Kind::luminance).showsColorControls());
}

// Rules are tried in order. A selected mask name gives "Editing: name" whatever the collapse state
// or count. Otherwise a collapsed studio with layers gives "Layers N", a collapsed one with none
// gives "Masks", and an expanded one always gives "Whole image".
TEST(MaskStudioRules, HeaderTitleTakesTheFirstRuleThatApplies) {
    using Rule = MaskStudioRules::HeaderTitle::Rule;
    struct Case {
        Opt name;
        bool collapsed;
        std::size_t count;
        Rule rule;
        const char* text;
    };
    const std::vector<Case> cases{
        {"Radial", true, 3, Rule::editing, "Editing: Radial"},
        {"Radial", false, 1, Rule::editing, "Editing: Radial"},
        {std::nullopt, true, 3, Rule::layers, "Layers 3"},
        {std::nullopt, true, 0, Rule::masks, "Masks"},
        {std::nullopt, false, 3, Rule::wholeImage, "Whole image"},
        {std::nullopt, false, 0, Rule::wholeImage, "Whole image"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const auto header = MaskStudioRules::headerTitle(c.name, c.collapsed, c.count);
        EXPECT_EQ(header.rule, c.rule);
        // The text is derived from the header value alone, so title and rule come from one
        // decision.
        EXPECT_EQ(MaskStudioRules::title(header), c.text);
    }
}

// No range source comes back when there is no index, the index lies past the locals, or there is
// no term. A colour or luminance term uses its own spec as the source, and inverting the colour
// term makes no difference. Any other term, such as radial, brush or person, uses the local's
// rangeMask as a refinement.
TEST(MaskStudioRules, RangeSourceFollowsTheSelectedTerm) {
    RangeMaskSpec refinement;
    refinement.luminanceLow = 0.3;
    RangeMaskSpec colour = RangeMaskSpec::unsampledColor();
    colour.colorTarget = NormColor(1, 0, 0);
    RangeMaskSpec luminance = RangeMaskSpec::highlightsWindow();
    LocalAdjustment radial = local("R", "Radial", RadialMask{});
    // A luminanceLow of 0.3 makes the refinement differ from a default spec, so a refinement
    // source cannot be mistaken for a default one.
    radial.rangeMask = refinement;
    const std::vector<LocalAdjustment> locals{radial};

    struct Case {
        const char* name;
        std::optional<std::ptrdiff_t> index;
        std::optional<MaskSpec> term;
        std::optional<Source> expected;
    };
    const std::vector<Case> cases{
        {"whole image", std::nullopt, std::nullopt, std::nullopt},
        {"index outside", 1, MaskSpec(RadialMask{}), std::nullopt},
        {"no term", 0, std::nullopt, std::nullopt},
        {"colour term, inverted", 0, MaskSpec::color(colour, true), Source::selectedTerm(colour, Source::Kind::color)},
        {"luminance term", 0, MaskSpec::luminance(luminance), Source::selectedTerm(luminance, Source::Kind::luminance)},
        {"radial term", 0, MaskSpec(RadialMask{}), Source::localRefinement(refinement)},
        {"brush term", 0, MaskSpec(BrushMask()), Source::localRefinement(refinement)},
        {"person term", 0, MaskSpec(PersonMask{}), Source::localRefinement(refinement)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(MaskStudioRules::contentRangeSource(locals, c.index, c.term), c.expected);
    }
    // Only a radial spec yields a radial mask; a linear spec and an absent term give none.
    EXPECT_TRUE(MaskStudioRules::selectedRadialMask(MaskSpec(RadialMask{})).has_value());
    EXPECT_FALSE(MaskStudioRules::selectedRadialMask(MaskSpec(LinearMask{})).has_value());
    EXPECT_FALSE(MaskStudioRules::selectedRadialMask(std::nullopt).has_value());
    // The index is signed, so -1 is accepted and yields nullopt just as an index past the end
    // does.
    EXPECT_EQ(MaskStudioRules::selectedMaskName(locals, 0), "Radial");
    EXPECT_EQ(MaskStudioRules::selectedMaskName(locals, 1), std::nullopt);
    EXPECT_EQ(MaskStudioRules::selectedMaskName(locals, -1), std::nullopt);
}

// Each call creates a new identifier. The new local is named "Subject" and has an uninverted
// subject mask with zero feather and no focus point, a default range mask, and no operands.
TEST(MaskStudioRules, NewSubjectLocalIsAFreshNeutralSubject) {
    const LocalAdjustment a = MaskStudioRules::newSubjectLocal();
    const LocalAdjustment b = MaskStudioRules::newSubjectLocal();
    EXPECT_NE(a.id, b.id);
    EXPECT_EQ(a.name, "Subject");
    const auto* subject = a.mask.get<SubjectMask>();
    ASSERT_NE(subject, nullptr);
    EXPECT_EQ(*subject, (SubjectMask{.inverted = false, .feather = 0, .focusPoint = std::nullopt}));
    EXPECT_EQ(a.rangeMask, RangeMaskSpec{});
    EXPECT_TRUE(a.effectiveMaskOperands().empty());
}
