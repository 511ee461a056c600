/*
 * Tests the JSON reading and writing of individual mask shapes: radial, linear, the vision masks
 * (subject, person, face) and brush masks with their strokes. A read returns a result that is
 * either a value or an error. Some fields are strictly required, while others are tolerated when
 * absent or wrong. Points that are present but damaged are repaired and counted in
 * decodeLossCount; counts from points and dropped strokes add up to the stroke and mask level.
 * Counters take part in equality, are not written out, and can be zeroed with
 * clearDecodeLossMetadata.
 */
#include <gtest/gtest.h>

#include "Engine/Recipe/MaskShapes.h"
#include "Engine/Recipe/RecipeJsonTestSupport.h"

using namespace vesk;

namespace {

using vesk::test::parse;

// The default radial mask written in full; the tests below compare against it and damage one key
// at a time.
const char* kRadial = R"({"center": {"x": 0.5, "y": 0.5}, "radiusX": 0.15, "radiusY": 0.15, "feather": 0.5,
                          "rotationDegrees": 0, "inverted": false})";

} // namespace

// toJson of a default mask must write exactly these six keys, and reading that back must give an
// equal mask.
TEST(RadialMask, DefaultRoundTripsWithAllSixKeys) {
    Json written = RadialMask().toJson();
    EXPECT_EQ(written, parse(kRadial));
    auto read = RadialMask::fromJson(written);
    ASSERT_TRUE(read);
    EXPECT_EQ(*read, RadialMask());
}

TEST(RadialMask, EveryKeyIsRequiredAndTyped) {
    // Each row damages one member of a complete radial mask; every row must fail.
    struct Case {
        const char* key;
        const char* value;
    };
    // A null value means the key is erased; otherwise its value is replaced by the parsed text. So
    // missing keys, null values and wrong types all fail, with no coercion: the string "0.5" is
    // not a number and 0 is not a bool.
    for (const Case& c :
         {Case{"center", nullptr}, Case{"radiusX", nullptr}, Case{"radiusY", nullptr}, Case{"feather", nullptr},
          Case{"rotationDegrees", nullptr}, Case{"inverted", nullptr}, Case{"center", "null"},
          Case{"center", "[0.5, 0.5]"}, Case{"radiusX", "null"}, Case{"feather", "\"0.5\""},
          Case{"rotationDegrees", "true"}, Case{"inverted", "0"}, Case{"inverted", "null"}}) {
        Json v = parse(kRadial);
        if (c.value)
            v[c.key] = parse(c.value);
        else
            v.erase(c.key);
        EXPECT_FALSE(RadialMask::fromJson(v)) << c.key << " = " << (c.value ? c.value : "(missing)");
    }
    // Unknown keys are ignored, so a mask with an extra key still reads as the default.
    Json extra = parse(kRadial);
    extra["somethingElse"] = 3;
    auto read = RadialMask::fromJson(extra);
    ASSERT_TRUE(read);
    EXPECT_EQ(*read, RadialMask());
}

// A damaged centre does not reject the mask: the unreadable x falls back to 0, y is kept, and the
// point records one loss.
TEST(RadialMask, CentreKeepsItsRepairCount) {
    Json v = parse(kRadial);
    v["center"] = parse(R"({"x": "left", "y": 0.25})");
    auto read = RadialMask::fromJson(v);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->center.x, 0);
    EXPECT_EQ(read->center.y, 0.25);
    EXPECT_EQ(read->center.decodeLossCount, 1);
    // The counter is not written, so the re-read centre has a count of 0 and compares unequal to
    // the one with a count of 1.
    EXPECT_NE(*read, RadialMask::fromJson(read->toJson()).value()); // the counter takes part in equality
}

// The default segment runs from (0.5, 0) down to (0.5, 0.45).
TEST(LinearMask, ReadsStrictlyAndKeepsPointCounters) {
    auto good = LinearMask::fromJson(LinearMask().toJson());
    ASSERT_TRUE(good);
    EXPECT_EQ(*good, LinearMask());
    EXPECT_EQ(LinearMask().start, NormPoint(0.5, 0.0));
    EXPECT_EQ(LinearMask().end, NormPoint(0.5, 0.45));

    // Each text lacks start, end or inverted, or has a non-object end, and must fail.
    for (const char* text :
         {R"({"end": {"x": 0, "y": 1}, "inverted": false})", R"({"start": {"x": 0, "y": 0}, "inverted": false})",
          R"({"start": {"x": 0, "y": 0}, "end": {"x": 0, "y": 1}})",
          R"({"start": {"x": 0, "y": 0}, "end": 7, "inverted": false})"}) {
        EXPECT_FALSE(LinearMask::fromJson(parse(text))) << text;
    }

    // Damaged coordinates (a string x and a bool y) are repaired per point, so each point records
    // one loss and the mask still reads.
    auto damaged = LinearMask::fromJson(parse(R"({"start": {"x": "a", "y": 0.1}, "end": {"x": 0.3, "y": true},
                                                  "inverted": true})"));
    ASSERT_TRUE(damaged);
    EXPECT_EQ(damaged->start.decodeLossCount, 1);
    EXPECT_EQ(damaged->end.decodeLossCount, 1);
    EXPECT_TRUE(damaged->inverted);
}

// translatedMidpointTo shifts both ends by the offset from the current midpoint (0.5, 0.225) to
// the target. Here dy = 0.275, so start y goes 0 → 0.275 and end y goes 0.45 → 0.725, while
// inverted is kept.
TEST(LinearMask, TranslationMovesBothPointsWithoutClampingAndDropsCounters) {
    LinearMask m;
    m.start.decodeLossCount = 2;
    m.inverted = true;
    LinearMask moved = m.translatedMidpointTo(NormPoint(0.5, 0.5));
    EXPECT_DOUBLE_EQ(moved.start.x, 0.5);
    EXPECT_DOUBLE_EQ(moved.start.y, 0.275);
    EXPECT_DOUBLE_EQ(moved.end.x, 0.5);
    EXPECT_DOUBLE_EQ(moved.end.y, 0.725);
    EXPECT_TRUE(moved.inverted);
    EXPECT_EQ(moved.start.decodeLossCount, 0);
    EXPECT_EQ(moved.end.decodeLossCount, 0);

    // translated adds (dx, dy) to both points without clamping to the unit square: 0.5 - 2 = -1.5
    // and 0.45 + 3 = 3.45.
    LinearMask off = LinearMask().translated(-2, 3);
    EXPECT_DOUBLE_EQ(off.start.x, -1.5);
    EXPECT_DOUBLE_EQ(off.end.y, 3.45);
    EXPECT_DOUBLE_EQ(LinearMask().midpoint().y, 0.225);
}

// Each row runs twice, with its FOCUS placeholder renamed to focusPoint for SubjectMask and to
// focus for PersonMask, so both kinds share these rules. A null focus counts as absent and a
// non-object focus fails. An object with an unreadable x and no y reads with one loss. inverted
// and feather are required and must have the right type.
TEST(VisionShapes, FocusIsOptionalButMustBeAPointWhenGiven) {
    struct Case {
        const char* json;
        bool reads;
        bool hasFocus;
        std::int64_t focusCount;
    };
    for (const Case& c : {
             Case{R"({"inverted": false, "feather": 0})", true, false, 0},
             Case{R"({"inverted": false, "feather": 0, "FOCUS": null})", true, false, 0},
             Case{R"({"inverted": true, "feather": 0.5, "FOCUS": {"x": 0.2, "y": 0.3}})", true, true, 0},
             Case{R"({"inverted": true, "feather": 0.5, "FOCUS": {"x": null}})", true, true, 1},
             Case{R"({"inverted": false, "feather": 0, "FOCUS": 3})", false, false, 0},
             Case{R"({"inverted": false, "feather": 0, "FOCUS": [0.2, 0.3]})", false, false, 0},
             Case{R"({"feather": 0})", false, false, 0},
             Case{R"({"inverted": false})", false, false, 0},
             Case{R"({"inverted": "no", "feather": 0})", false, false, 0},
             Case{R"({"inverted": false, "feather": null})", false, false, 0},
         }) {
        for (const char* key : {"focusPoint", "focus"}) {
            std::string text = c.json;
            // Only the first occurrence is replaced, which is enough because each text names the
            // placeholder once.
            if (auto at = text.find("FOCUS"); at != std::string::npos) text.replace(at, 5, key);
            Json v = *json::parse(text);
            std::optional<NormPoint> focus;
            bool reads;
            if (std::string_view(key) == "focusPoint") {
                auto m = SubjectMask::fromJson(v);
                reads = m.hasValue();
                if (m) focus = m->focusPoint;
            } else {
                auto m = PersonMask::fromJson(v);
                reads = m.hasValue();
                if (m) focus = m->focus;
            }
            EXPECT_EQ(reads, c.reads) << text;
            EXPECT_EQ(focus.has_value(), c.hasFocus) << text;
            if (focus) { EXPECT_EQ(focus->decodeLossCount, c.focusCount) << text; }
        }
    }
}

// A null focus is read as absent and then left out when written, not written as null.
TEST(VisionShapes, AbsentFocusIsNotWritten) {
    auto subject = SubjectMask::fromJson(parse(R"({"inverted": false, "feather": 0, "focusPoint": null})"));
    ASSERT_TRUE(subject);
    EXPECT_EQ(subject->toJson(), parse(R"({"inverted": false, "feather": 0})"));
    SubjectMask focused;
    focused.focusPoint = NormPoint(0.1, 0.9);
    EXPECT_EQ(focused.toJson(), parse(R"({"inverted": false, "feather": 0, "focusPoint": {"x": 0.1, "y": 0.9}})"));
    PersonMask person;
    person.focus = NormPoint(0.4, 0.6);
    EXPECT_EQ(PersonMask::fromJson(person.toJson()).value(), person);
    // FaceMask writes only inverted and feather, and a reading without feather fails.
    EXPECT_EQ(FaceMask().toJson(), parse(R"({"inverted": false, "feather": 0})"));
    EXPECT_FALSE(FaceMask::fromJson(parse(R"({"inverted": false})")));
}

// Brush reads are lenient about inverted: a missing key, null or a string all give false with no
// loss counted. strokes may be missing or empty, but if present it must be an array, and a
// non-object top level fails.
TEST(BrushMask, ReadsTolerantlyWhereAllowed) {
    struct Case {
        const char* json;
        bool reads;
        std::size_t strokes;
        bool inverted;
        std::int64_t count;
    };
    for (const Case& c : {
             Case{"{}", true, 0, false, 0},
             Case{R"({"inverted": "yes"})", true, 0, false, 0},
             Case{R"({"inverted": null, "strokes": []})", true, 0, false, 0},
             Case{R"({"inverted": true})", true, 0, true, 0},
             Case{R"({"strokes": null})", false, 0, false, 0},
             Case{R"({"strokes": {}})", false, 0, false, 0},
             Case{R"({"strokes": [{"points": [], "radius": 0.1, "hardness": 0.5},
                                  {"points": [], "radius": 0.1},
                                  {"radius": 0.2, "hardness": 1}]})",
                  true, 2, false, 1},
             Case{R"({"strokes": [17, {"points": null, "radius": 0.1, "hardness": 0.5},
                                  {"radius": "0.1", "hardness": 0.5}]})",
                  true, 0, false, 3},
             Case{"[]", false, 0, false, 0},
         }) {
        // Strokes that cannot be read are dropped, and each one adds one to the mask's counter. In
        // the mixed row the stroke without hardness is dropped but the one without points is kept,
        // giving 2 strokes and a count of 1. In the last stroked row all three are dropped, giving
        // a count of 3.
        auto m = BrushMask::fromJson(parse(c.json));
        ASSERT_EQ(m.hasValue(), c.reads) << c.json;
        if (!m) continue;
        EXPECT_EQ(m->strokes.size(), c.strokes) << c.json;
        EXPECT_EQ(m->inverted, c.inverted) << c.json;
        EXPECT_EQ(m->decodeLossCount, c.count) << c.json;
    }
}

// Inside the stroke, the non-object point 5 is dropped and the string x is repaired to 0. The
// stroke counts both losses (2), and the mask reports the same total.
TEST(BrushMask, PointLossesBubbleUpThroughTheStroke) {
    const char* damaged = R"({"inverted": false, "strokes": [
        {"points": [5, {"x": "a", "y": 0.4}], "radius": 0.05, "hardness": 0.8}]})";
    auto m = BrushMask::fromJson(parse(damaged));
    ASSERT_TRUE(m);
    ASSERT_EQ(m->strokes.size(), 1u);
    const BrushStroke& stroke = m->strokes[0];
    ASSERT_EQ(stroke.points.size(), 1u);
    EXPECT_EQ(stroke.points[0], NormPoint(0, 0.4)); // the kept point's own counter is 0
    EXPECT_EQ(stroke.decodeLossCount, 2);
    EXPECT_EQ(m->decodeLossCount, 2);

    auto clean = BrushMask::fromJson(parse(R"({"inverted": false, "strokes": [
        {"points": [{"x": 0, "y": 0.4}], "radius": 0.05, "hardness": 0.8}]})"));
    ASSERT_TRUE(clean);
    // Counters take part in equality, so the damaged mask differs from the clean one until
    // clearDecodeLossMetadata zeroes the counters of the mask and of each stroke.
    EXPECT_NE(*m, *clean);
    m->clearDecodeLossMetadata();
    EXPECT_EQ(m->decodeLossCount, 0);
    EXPECT_EQ(m->strokes[0].decodeLossCount, 0);
    EXPECT_EQ(*m, *clean);
}

// points is optional and reads as empty with no loss, radius is required, and points must be an
// array when present.
TEST(BrushStroke, RoundTripsAndNeedsRadiusAndHardness) {
    BrushStroke stroke({NormPoint(0.1, 0.2), NormPoint(0.3, 0.4)}, 0.05, 0.7);
    EXPECT_EQ(stroke.toJson(),
              parse(R"({"points": [{"x": 0.1, "y": 0.2}, {"x": 0.3, "y": 0.4}], "radius": 0.05, "hardness": 0.7})"));
    EXPECT_EQ(BrushStroke::fromJson(stroke.toJson()).value(), stroke);
    auto noPoints = BrushStroke::fromJson(parse(R"({"radius": 0.05, "hardness": 0.7})"));
    ASSERT_TRUE(noPoints);
    EXPECT_TRUE(noPoints->points.empty());
    EXPECT_EQ(noPoints->decodeLossCount, 0);
    EXPECT_FALSE(BrushStroke::fromJson(parse(R"({"points": [], "hardness": 0.7})")));
    EXPECT_FALSE(BrushStroke::fromJson(parse(R"({"points": "none", "radius": 0.05, "hardness": 0.7})")));
}
