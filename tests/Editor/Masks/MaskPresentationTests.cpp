/*
 * Checks how MaskPresentation turns local adjustments and mask kinds into display text: labels,
 * kind names, symbol names and warnings about subtracted vision masks that change nothing. Most
 * tests are tables of inputs and expected strings, and SCOPED_TRACE names the row that fails. The
 * last test points L10n at a temporary bundle holding a German Localizable.json and checks lookups
 * for a named locale. It then clears the bundle with setResourceBundle(std::nullopt), so later
 * tests get the untranslated strings again.
 */
#include <gtest/gtest.h>

#include "Editor/Masks/MaskPresentation.h"
#include "Localization/L10n.h"
#include "TestSupport/TempDir.h"

using namespace vesk;

namespace {

// Every case gets the same identifier "ID", so only the name and the mask kind vary between rows.
LocalAdjustment named(MaskSpec spec, std::string name) {
    return LocalAdjustment("ID", std::move(name), std::move(spec));
}

// The spec is taken by value, so the caller's spec is left alone and an inverted copy is returned.
MaskSpec inverted(MaskSpec spec) {
    spec.setInverted(true);
    return spec;
}

} // namespace

// A name equal to the kind's own label, matched with case, is shown alone; any other name becomes
// "name (Kind)". So "Enhance Eyes" on a radial mask gives "Enhance Eyes (Radial)", an empty name
// gives " (Radial)", and "Person" on a subject mask still gets "(Subject)" because it is another
// kind's label.
TEST(MaskPresentation, LabelsShowTheKindAloneOrAfterTheName) {
    struct Case {
        LocalAdjustment local;
        const char* label;
    };
    const std::vector<Case> cases{
        {named(RadialMask{}, "Radial"), "Radial"},
        {named(RadialMask{}, "Enhance Eyes"), "Enhance Eyes (Radial)"},
        {named(SubjectMask{}, "Person"), "Person (Subject)"}, // another kind's system name, as stored
        {named(RadialMask{}, "Brush"), "Brush (Radial)"},
        {named(BrushMask{}, "Sky"), "Sky (Brush)"},
        {named(LinearMask{}, "Linear gradient"), "Linear gradient (Linear)"},
        {named(PersonMask{}, "Background"), "Background (Person)"},
        {named(SubjectMask{}, "Clean Background"), "Clean Background (Subject)"},
        {named(FaceMask{}, "Face"), "Face"},
        {named(MaskSpec::color({}), "Color"), "Color"},
        {named(MaskSpec::luminance({}), "luminance"), "luminance (Luminance)"}, // case matters
        {named(RadialMask{}, ""), " (Radial)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(MaskPresentation::label(c.local), c.label);
    }
}

// Pins both the order of allStoredMaskKinds and each kind's label and symbol. The size assertion
// stops the loop from indexing past expected if a kind is added or removed.
TEST(MaskPresentation, KindsHaveTheirNamesAndSymbolsInStoredOrder) {
    const std::vector<std::pair<const char*, const char*>> expected{
        {"Radial", "circle.dashed"},
        {"Brush", "paintbrush.pointed"},
        {"Linear", "line.diagonal"},
        {"Subject", "person.and.background.dotted"},
        {"Luminance", "circle.lefthalf.filled"},
        {"Color", "eyedropper.halffull"},
        {"Person", "person.fill"},
        {"Face", "face.smiling"},
    };
    ASSERT_EQ(expected.size(), allStoredMaskKinds.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(MaskPresentation::kindLabel(allStoredMaskKinds[i]), expected[i].first);
        EXPECT_EQ(MaskPresentation::symbolName(allStoredMaskKinds[i]), expected[i].second);
    }
    // A local is shown by its primary mask, whatever its operands are.
    LocalAdjustment local = named(FaceMask{}, "x");
    // The operand is radial, yet the symbol and kind label stay the face mask's, because both are
    // taken from local.mask.
    local.addMaskOperand(MaskOperand("OP", RadialMask{}, MaskOp::union_));
    EXPECT_EQ(MaskPresentation::symbolName(local), "face.smiling");
    EXPECT_EQ(MaskPresentation::kindLabel(local.mask), "Face");
}

// A warning needs all three conditions: a subject, person or face mask, MaskOp::subtract, and an
// empty or unavailable result. Union, intersect, a result with coverage and the non-vision kinds
// give none. Inversion matters only for an empty result, where the inverted mask covers everything
// and the subtraction does take effect.
TEST(MaskPresentation, OnlySubtractedVisionOperandsThatChangeNothingAreWarnedAbout) {
    const auto empty = VisionMaskResult::empty(image::Rect{0, 0, 4, 4});
    const auto failed = VisionMaskResult::unavailable();
    const auto covered = VisionMaskResult::coverage(*blackMaskField(image::Rect{0, 0, 4, 4}));
    struct Case {
        MaskSpec spec;
        MaskOp op;
        const VisionMaskResult* result;
        const char* warning; // nullptr: none
    };
    const std::vector<Case> cases{
        {SubjectMask{}, MaskOp::subtract, &empty, "No subject found — subtract has no effect"},
        {SubjectMask{}, MaskOp::subtract, &failed, "Subject mask failed — subtract has no effect"},
        {PersonMask{}, MaskOp::subtract, &empty, "No person found — subtract has no effect"},
        {PersonMask{}, MaskOp::subtract, &failed, "Person mask failed — subtract has no effect"},
        {FaceMask{}, MaskOp::subtract, &empty, "No face found — subtract has no effect"},
        {FaceMask{}, MaskOp::subtract, &failed, "Face mask failed — subtract has no effect"},
        // Inverted over an empty mask subtracts everything; a failed one still does nothing.
        {inverted(PersonMask{}), MaskOp::subtract, &empty, nullptr},
        {inverted(PersonMask{}), MaskOp::subtract, &failed, "Person mask failed — subtract has no effect"},
        {SubjectMask{}, MaskOp::subtract, &covered, nullptr},
        {SubjectMask{}, MaskOp::union_, &empty, nullptr},
        {FaceMask{}, MaskOp::intersect, &failed, nullptr},
        {RadialMask{}, MaskOp::subtract, &failed, nullptr},
        {BrushMask{}, MaskOp::subtract, &empty, nullptr},
        {LinearMask{}, MaskOp::subtract, &failed, nullptr},
        {MaskSpec::luminance({}), MaskOp::subtract, &failed, nullptr},
        {MaskSpec::color({}), MaskOp::subtract, &empty, nullptr},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(i);
        // With no bundle loaded, the text equals its key, so both are compared with the same
        // expected string.
        const auto key = MaskPresentation::combinationWarningKey(c.spec, c.op, *c.result);
        const auto text = MaskPresentation::combinationWarning(c.spec, c.op, *c.result);
        if (!c.warning) {
            EXPECT_FALSE(key.has_value());
            EXPECT_FALSE(text.has_value());
            continue;
        }
        ASSERT_TRUE(key && text);
        EXPECT_EQ(*key, c.warning);
        EXPECT_EQ(*text, c.warning);
        EXPECT_NE(text->find(" \u2014 "), std::string::npos); // an em dash between spaces
    }
}

// The bundle maps "%@ (%@)" to "%2$@: %1$@", which swaps the arguments so the kind comes first:
// "Enhance Eyes" on a radial mask becomes "Radial-DE: Augen verbessern". "Brush" on a radial mask
// stays as typed even though the bundle has an entry for it, while on a brush mask it becomes
// "Pinsel".
TEST(MaskPresentation, NamedLocaleLooksUpNamesKindsAndWarnings) {
    test::TempDir dir;
    dir.write("bundle/de.lproj/Localizable.json",
              R"json({"Radial": "Radial-DE", "Brush": "Pinsel", "Enhance Eyes": "Augen verbessern",
                  "%@ (%@)": "%2$@: %1$@", "Person mask failed — subtract has no effect": "Person fehlgeschlagen"})json");
    L10n::setResourceBundle(dir / "bundle");
    struct Case {
        LocalAdjustment local;
        const char* label;
    };
    const std::vector<Case> cases{
        {named(RadialMask{}, "Radial"), "Radial-DE"},
        {named(RadialMask{}, "Enhance Eyes"), "Radial-DE: Augen verbessern"},
        {named(RadialMask{}, "Brush"), "Radial-DE: Brush"}, // not a radial system name
        {named(BrushMask{}, "Brush"), "Pinsel"},
        {named(BrushMask{}, "Sky"), "Pinsel: Sky"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(MaskPresentation::label(c.local, LocaleID("de")), c.label);
        // A locale with no bundle entry gives the same label as the overload that takes no locale.
        EXPECT_EQ(MaskPresentation::label(c.local, LocaleID("no-such")), MaskPresentation::label(c.local));
    }
    EXPECT_EQ(MaskPresentation::combinationWarning(PersonMask{}, MaskOp::subtract, VisionMaskResult::unavailable(),
                                                   LocaleID("de")),
              "Person fehlgeschlagen");
    // The current locale is untouched by a named lookup.
    EXPECT_EQ(MaskPresentation::label(named(RadialMask{}, "Enhance Eyes")), "Enhance Eyes (Radial)");
    // The test uses only non-fatal checks, so this reset is always reached and later tests see
    // default strings.
    L10n::setResourceBundle(std::nullopt);
}
