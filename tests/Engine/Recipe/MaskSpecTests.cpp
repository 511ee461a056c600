/*
 * Tests MaskSpec, which holds exactly one of eight stored mask kinds. Its JSON form is a single
 * key named for the kind, holding the payload under "_0"; luminance and color also keep "inverted"
 * beside "_0". The tests cover round trips for every kind, the rule about exactly one known name,
 * per-payload strictness, and inverted and focus access that reaches into the held payload. They
 * also cover summing and clearing payload loss counters and the exact raw names of StoredMaskKind.
 */
#include <gtest/gtest.h>

#include "Engine/Recipe/MaskSpec.h"
#include "Engine/Recipe/RecipeJsonTestSupport.h"

using namespace vesk;

namespace {

using vesk::test::parse;

// Compact JSON text of a default radial mask, spliced into the raw strings below; the encode
// result is dereferenced without a check.
std::string radialObject() {
    auto text = json::encode(RadialMask().toJson(), json::Style::compact);
    return *text;
}

} // namespace

// Writing each kind and reading the result back must give an equal spec.
TEST(MaskSpec, WritesTheCaseWithItsPayloadUnderUnderscoreZero) {
    RangeMaskSpec window = RangeMaskSpec::highlightsWindow();
    struct Case {
        MaskSpec spec;
        Json expected;
    };
    for (const Case& c : {
             Case{RadialMask(), Json{{"radial", {{"_0", RadialMask().toJson()}}}}},
             Case{BrushMask(), parse(R"({"brush": {"_0": {"strokes": [], "inverted": false}}})")},
             Case{LinearMask(), Json{{"linear", {{"_0", LinearMask().toJson()}}}}},
             Case{SubjectMask(), parse(R"({"subject": {"_0": {"inverted": false, "feather": 0}}})")},
             Case{MaskSpec::luminance(window, true),
                  Json{{"luminance", {{"_0", window.toJson()}, {"inverted", true}}}}},
             Case{MaskSpec::color(window, false), Json{{"color", {{"_0", window.toJson()}, {"inverted", false}}}}},
             Case{PersonMask(), parse(R"({"person": {"_0": {"inverted": false, "feather": 0}}})")},
             Case{FaceMask(), parse(R"({"face": {"_0": {"inverted": false, "feather": 0}}})")},
         }) {
        // storedKindName labels the failing kind in the test output.
        EXPECT_EQ(c.spec.toJson(), c.expected) << c.spec.storedKindName();
        auto back = MaskSpec::fromJson(c.expected);
        ASSERT_TRUE(back) << c.spec.storedKindName();
        EXPECT_EQ(*back, c.spec) << c.spec.storedKindName();
    }
}

// Only known, lower-case kind names count toward the single key: none, a wrong-case name, an
// unknown name or two names all give the same error message.
TEST(MaskSpec, NeedsExactlyOneKnownCaseName) {
    const std::string radial = radialObject();
    for (const std::string& text :
         {std::string("{}"), R"({"Radial": {"_0": )" + radial + "}}", R"({"ellipse": {"_0": )" + radial + "}}",
          R"({"radial": {"_0": )" + radial + R"(}, "linear": {"_0": {}}})"}) {
        auto read = MaskSpec::fromJson(parse(text));
        ASSERT_FALSE(read) << text;
        EXPECT_EQ(read.error().message, "Invalid number of keys found, expected one.") << text;
    }
    // Extra keys inside the kind object and beside it are ignored, which also shows that unknown
    // top-level names are not counted.
    auto withExtra = MaskSpec::fromJson(parse(R"({"radial": {"_0": )" + radial + R"(, "other": 1}, "note": "x"})"));
    ASSERT_TRUE(withExtra);
    EXPECT_EQ(*withExtra, MaskSpec(RadialMask()));
    // A non-object top level, or a kind value that is not an object, fails.
    EXPECT_FALSE(MaskSpec::fromJson(parse("[]")));
    EXPECT_FALSE(MaskSpec::fromJson(parse(R"({"radial": 1})")));
}

// "_0" must be present and must be an object, and then each payload applies its own rules. Brush
// accepts {} and subject needs feather. Range payloads accept {} and even a wrongly typed field,
// but luminance and color need a bool inverted beside "_0".
TEST(MaskSpec, PayloadRulesAreStrict) {
    struct Case {
        const char* json;
        bool reads;
    };
    for (const Case& c : {
             Case{R"({"brush": {"_0": {}}})", true},
             Case{R"({"brush": {}})", false},
             Case{R"({"brush": {"_0": null}})", false},
             Case{R"({"subject": {"inverted": false, "feather": 0}})", false},
             Case{R"({"subject": {"_0": {"inverted": false}}})", false},
             Case{R"({"luminance": {"_0": {}}})", false},
             Case{R"({"luminance": {"_0": {}, "inverted": null}})", false},
             Case{R"({"luminance": {"_0": {}, "inverted": false}})", true},
             Case{R"({"color": {"_0": {"luminanceLow": "x"}, "inverted": true}})", true},
             Case{R"({"color": {"_0": [], "inverted": true}})", false},
             Case{R"({"color": {"inverted": true}})", false},
             Case{R"({"face": {"_0": {"inverted": false, "feather": 0.2}}})", true},
         }) {
        EXPECT_EQ(MaskSpec::fromJson(parse(c.json)).hasValue(), c.reads) << c.json;
    }
    auto luminance = MaskSpec::fromJson(parse(R"({"luminance": {"_0": {}, "inverted": false}})"));
    ASSERT_TRUE(luminance);
    EXPECT_EQ(luminance->storedKind(), StoredMaskKind::luminance);
    EXPECT_FALSE(luminance->inverted());
    auto brush = MaskSpec::fromJson(parse(R"({"brush": {"_0": {}}})"));
    ASSERT_TRUE(brush);
    // get<T>() gives a pointer to the payload when the spec holds that kind.
    ASSERT_NE(brush->get<BrushMask>(), nullptr);
    EXPECT_TRUE(brush->get<BrushMask>()->strokes.empty());
    EXPECT_EQ(brush->decodeLossCount(), 0);
}

// For color the flag that flips is the one beside the range; for radial it is the payload's own
// inverted.
TEST(MaskSpec, InvertedLivesInThePayloadOrBesideTheRange) {
    MaskSpec color = MaskSpec::color(RangeMaskSpec::unsampledColor());
    color.toggleInverted();
    EXPECT_EQ(color, MaskSpec::color(RangeMaskSpec::unsampledColor(), true));
    MaskSpec radial = RadialMask();
    radial.toggleInverted();
    ASSERT_NE(radial.get<RadialMask>(), nullptr);
    EXPECT_TRUE(radial.get<RadialMask>()->inverted);
    // Every kind starts uninverted, keeps its kind after setInverted, and carries the flag through
    // a JSON round trip.
    for (StoredMaskKind kind : allStoredMaskKinds) {
        MaskSpec spec = [kind]() -> MaskSpec {
            switch (kind) {
            case StoredMaskKind::radial:
                return RadialMask();
            case StoredMaskKind::brush:
                return BrushMask();
            case StoredMaskKind::linear:
                return LinearMask();
            case StoredMaskKind::subject:
                return SubjectMask();
            case StoredMaskKind::luminance:
                return MaskSpec::luminance({});
            case StoredMaskKind::color:
                return MaskSpec::color({});
            case StoredMaskKind::person:
                return PersonMask();
            case StoredMaskKind::face:
                return FaceMask();
            }
            // Reached only if kind holds a value outside the listed enumerators.
            return FaceMask();
        }();
        EXPECT_EQ(spec.storedKind(), kind);
        EXPECT_FALSE(spec.inverted());
        spec.setInverted(true);
        EXPECT_TRUE(spec.inverted()) << spec.storedKindName();
        EXPECT_EQ(spec.storedKind(), kind);
        EXPECT_TRUE(MaskSpec::fromJson(spec.toJson())->inverted()) << spec.storedKindName();
    }
}

// setInstanceFocus writes a person's focus or a subject's focusPoint and leaves inverted and
// feather as they were; passing nullopt gives back the default subject.
TEST(MaskSpec, InstanceFocusOnlyForSubjectAndPerson) {
    PersonMask p;
    p.inverted = true;
    p.feather = 0.3;
    MaskSpec person = p;
    person.setInstanceFocus(NormPoint(0.3, 0.7));
    ASSERT_NE(person.get<PersonMask>(), nullptr);
    EXPECT_EQ(person.get<PersonMask>()->focus, NormPoint(0.3, 0.7));
    EXPECT_TRUE(person.get<PersonMask>()->inverted);
    EXPECT_EQ(person.get<PersonMask>()->feather, 0.3);
    EXPECT_EQ(person.instanceFocus(), NormPoint(0.3, 0.7));

    MaskSpec subject = SubjectMask();
    subject.setInstanceFocus(NormPoint(0.1, 0.2));
    EXPECT_EQ(subject.get<SubjectMask>()->focusPoint, NormPoint(0.1, 0.2));
    subject.setInstanceFocus(std::nullopt);
    EXPECT_EQ(subject, MaskSpec(SubjectMask()));

    // For other kinds it changes nothing, and instanceFocus stays empty.
    MaskSpec linear = LinearMask();
    linear.setInstanceFocus(NormPoint(0.3, 0.7));
    EXPECT_EQ(linear, MaskSpec(LinearMask()));
    EXPECT_FALSE(linear.instanceFocus());
    EXPECT_FALSE(MaskSpec(FaceMask()).instanceFocus());
}

// decodeLossCount reports the payload's counters: one per damaged linear point, 2 for a centre
// with both coordinates null, and for brush one dropped stroke plus one repaired point. Face
// ignores a focus key, and range payloads count nothing.
TEST(MaskSpec, CountsAndClearsThePayloadCounters) {
    struct Case {
        const char* json;
        std::int64_t count;
    };
    for (
        const Case& c : {
            Case{
                R"({"linear": {"_0": {"start": {"x": "s", "y": 0.1}, "end": {"x": 0.5, "y": true}, "inverted": false}}})",
                2},
            Case{R"({"radial": {"_0": {"center": {"x": null, "y": null}, "radiusX": 0.1, "radiusY": 0.1,
                                           "feather": 0.5, "rotationDegrees": 0, "inverted": false}}})",
                 2},
            Case{R"({"brush": {"_0": {"strokes": [1, {"points": [{"x": "a"}], "radius": 0.1, "hardness": 1}]}}})", 2},
            Case{R"({"subject": {"_0": {"inverted": false, "feather": 0, "focusPoint": {"x": "a"}}}})", 1},
            Case{R"({"person": {"_0": {"inverted": false, "feather": 0, "focus": {"y": []}}}})", 1},
            Case{R"({"face": {"_0": {"inverted": false, "feather": 0, "focus": {"y": []}}}})", 0},
            Case{R"({"color": {"_0": {"colorTarget": {"r": "x"}}, "inverted": false}})", 0},
        }) {
        auto spec = MaskSpec::fromJson(parse(c.json));
        ASSERT_TRUE(spec) << c.json;
        EXPECT_EQ(spec->decodeLossCount(), c.count) << c.json;
        MaskSpec cleared = *spec;
        cleared.clearDecodeLossMetadata();
        EXPECT_EQ(cleared.decodeLossCount(), 0) << c.json;
        // A cleared value equals the clean reading of what it writes.
        EXPECT_EQ(cleared, MaskSpec::fromJson(cleared.toJson()).value()) << c.json;
        if (c.count > 0) { EXPECT_NE(cleared, *spec) << c.json; }
    }
    // Repaired coordinates read as 0, so the cleared linear mask equals one built from (0, 0.1)
    // and (0.5, 0).
    auto linear = MaskSpec::fromJson(parse(
        R"({"linear": {"_0": {"start": {"x": "s", "y": 0.1}, "end": {"x": 0.5, "y": true}, "inverted": false}}})"));
    linear->clearDecodeLossMetadata();
    LinearMask fresh;
    fresh.start = NormPoint(0, 0.1);
    fresh.end = NormPoint(0.5, 0);
    EXPECT_EQ(*linear, MaskSpec(fresh));
}

// The enum's underlying values are 0..7 in allStoredMaskKinds order, and each raw name maps both
// ways.
TEST(StoredMaskKind, RawValuesMatchExactly) {
    const char* names[] = {"radial", "brush", "linear", "subject", "luminance", "color", "person", "face"};
    for (std::size_t i = 0; i < allStoredMaskKinds.size(); ++i) {
        EXPECT_EQ(static_cast<std::size_t>(allStoredMaskKinds[i]), i);
        EXPECT_EQ(storedMaskKindRawValue(allStoredMaskKinds[i]), names[i]);
        EXPECT_EQ(storedMaskKindFromRawValue(names[i]), allStoredMaskKinds[i]);
    }
    // Name matching is exact, with no case folding, no trimming and no alternate spelling, and
    // empty or unknown names give nothing.
    for (const char* other : {"Radial", "BRUSH", "colour", " face", "", "gradient"}) {
        EXPECT_FALSE(storedMaskKindFromRawValue(other)) << other;
    }
}
