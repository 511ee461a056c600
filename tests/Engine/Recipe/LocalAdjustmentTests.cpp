/*
 * Tests a local adjustment record made of an id, a name, a primary mask, an adjustment set, a
 * range mask and at most eight mask operands. The tests cover the JSON round trip, which members
 * fall back silently and which reject the whole record, and how cut or unreadable operands and
 * nested repairs add up in decodeLossCount. They also check that this counter takes part in
 * equality, and they check the preset factories. The helpers build a valid six-key object that
 * each case changes one key at a time, and operands that read cleanly or fail because of the op
 * "xor".
 */
#include <gtest/gtest.h>

#include "Engine/Recipe/LocalAdjustment.h"
#include "Platform/Foundation/Uuid.h"
#include "Engine/Recipe/RecipeJsonTestSupport.h"

using namespace vesk;

namespace {

using vesk::test::parse;

// Upper-case canonical id; the tests compare against it to see whether a read kept the id or
// minted a new one.
const char* kId = "E621E1F8-C36C-495A-93FC-0C247A3E6E5F";

// Baseline object with all six keys valid and an empty operand list.
Json localJson() {
    Json v;
    v["id"] = kId;
    v["name"] = "Sky";
    v["mask"] = MaskSpec(LinearMask()).toJson();
    v["adjustment"] = GlobalAdjustments().toJson();
    v["rangeMask"] = RangeMaskSpec().toJson();
    v["maskOperands"] = Json::array();
    return v;
}

Json operandJson(const char* op = "union") {
    return Json{{"id", makeUuidString()}, {"spec", MaskSpec(FaceMask()).toJson()}, {"op", op}};
}

// Good operands carry op "union" and bad ones carry "xor", which the operand reader rejects, so
// each bad one is dropped and counted. Good ones come first in the list.
Json operands(int good, int bad = 0) {
    Json list = Json::array();
    for (int i = 0; i < good; ++i) list.push_back(operandJson());
    for (int i = 0; i < bad; ++i) list.push_back(operandJson("xor"));
    return list;
}

// Each call mints a new id, so otherwise equal operands still differ.
MaskOperand operand(MaskOp op = MaskOp::union_) { return MaskOperand(makeUuidString(), FaceMask(), op); }

} // namespace

TEST(LocalAdjustment, RoundTripsAllSixKeys) {
    // A highlights-window range mask and a subtract operand give non-default values, so every key
    // is exercised by the round trip.
    LocalAdjustment local(kId, "Sky", LinearMask(), GlobalAdjustments(), RangeMaskSpec::highlightsWindow(),
                          {operand(MaskOp::subtract)});
    Json written = local.toJson();
    for (const char* key : {"id", "name", "mask", "adjustment", "rangeMask", "maskOperands"}) {
        EXPECT_TRUE(written.contains(key)) << key;
    }
    EXPECT_EQ(written.size(), 6u);
    EXPECT_EQ(written["id"], kId);
    auto back = LocalAdjustment::fromJson(written);
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, local);
}

// A missing, malformed, null or numeric id is replaced with a fresh upper-case UUID, while a valid
// lower-case id is read back as the upper-case kId. A missing or non-string name becomes "Mask".
// None of these fallbacks counts as decode loss.
TEST(LocalAdjustment, IdAndNameFallBackSilently) {
    struct Case {
        const char* key;
        const char* value;
        bool keepsId;
        const char* name;
    };
    for (const Case& c : {
             Case{"id", nullptr, false, "Sky"},
             Case{"id", "\"not-a-uuid\"", false, "Sky"},
             Case{"id", "null", false, "Sky"},
             Case{"id", "42", false, "Sky"},
             Case{"id", "\"e621e1f8-c36c-495a-93fc-0c247a3e6e5f\"", true, "Sky"},
             Case{"name", "7", true, "Mask"},
             Case{"name", nullptr, true, "Mask"},
             Case{"name", "null", true, "Mask"},
         }) {
        Json v = localJson();
        if (c.value)
            v[c.key] = parse(c.value);
        else
            v.erase(c.key);
        auto first = LocalAdjustment::fromJson(v);
        // Reading the same JSON twice shows that a new id is minted on each read rather than
        // derived from the input.
        auto second = LocalAdjustment::fromJson(v);
        ASSERT_TRUE(first && second) << c.key;
        EXPECT_EQ(first->decodeLossCount, 0) << c.key;
        EXPECT_EQ(first->name, c.name) << c.key;
        if (c.keepsId) {
            EXPECT_EQ(first->id, kId) << c.key;
        } else {
            EXPECT_TRUE(canonicalUuidString(first->id)) << c.key;
            EXPECT_EQ(canonicalUuidString(first->id), first->id) << "fresh ids are upper case";
            EXPECT_NE(first->id, kId);
            EXPECT_NE(first->id, second->id) << "a fresh identifier on every read";
        }
    }
}

// A missing, null or unparseable mask rejects the local, as do a non-object adjustment or
// rangeMask and a non-array maskOperands. Missing adjustment, rangeMask or maskOperands read with
// defaults. A rangeMask whose field is bad still reads, and every read here counts no loss.
TEST(LocalAdjustment, StrictMembersDropTheLocal) {
    struct Case {
        const char* key;
        const char* value;
        bool reads;
    };
    for (const Case& c : {
             Case{"mask", nullptr, false},
             Case{"mask", "null", false},
             Case{"mask", R"({"radial": {"_0": {}}})", false},
             Case{"adjustment", "null", false},
             Case{"adjustment", "[]", false},
             Case{"adjustment", nullptr, true},
             Case{"rangeMask", "null", false},
             Case{"rangeMask", "3", false},
             Case{"rangeMask", nullptr, true},
             Case{"rangeMask", R"({"luminanceLow": "x"})", true},
             Case{"maskOperands", "{}", false},
             Case{"maskOperands", "null", false},
             Case{"maskOperands", nullptr, true},
         }) {
        Json v = localJson();
        if (c.value)
            v[c.key] = parse(c.value);
        else
            v.erase(c.key);
        auto read = LocalAdjustment::fromJson(v);
        EXPECT_EQ(read.hasValue(), c.reads) << c.key << " = " << (c.value ? c.value : "(missing)");
        if (read) { EXPECT_EQ(read->decodeLossCount, 0) << c.key; }
    }
    EXPECT_FALSE(LocalAdjustment::fromJson(parse("[]")));
    Json noAdjustment = localJson();
    noAdjustment.erase("adjustment");
    // A missing adjustment falls back to default-constructed GlobalAdjustments.
    EXPECT_EQ(LocalAdjustment::fromJson(noAdjustment)->adjustment, GlobalAdjustments());
}

// At most the first eight good operands are kept, and the count equals the bad operands plus the
// good ones cut: 12 good and 3 bad keep 8 and count 4 + 3 = 7.
TEST(LocalAdjustment, OperandsAreCutToEightAndCounted) {
    struct Case {
        int good, bad;
        std::size_t kept;
        std::int64_t count;
    };
    for (const Case& c : {Case{10, 0, 8, 2}, Case{8, 1, 8, 1}, Case{8, 0, 8, 0}, Case{3, 2, 3, 2}, Case{0, 0, 0, 0},
                          Case{12, 3, 8, 7}}) {
        Json v = localJson();
        v["maskOperands"] = operands(c.good, c.bad);
        auto read = LocalAdjustment::fromJson(v);
        ASSERT_TRUE(read) << c.good << "+" << c.bad;
        EXPECT_EQ(read->maskOperands.size(), c.kept) << c.good << "+" << c.bad;
        EXPECT_EQ(read->decodeLossCount, c.count) << c.good << "+" << c.bad;
    }

    // Nine operands passed to the constructor or assigned to the member are cut to eight without
    // counting loss. Inserting at the front also keeps eight, pushing the old seventh operand out,
    // so [7] becomes nine[6].
    std::vector<MaskOperand> nine;
    for (int i = 0; i < 9; ++i) nine.push_back(operand());
    LocalAdjustment built(kId, "Sky", LinearMask(), {}, {}, nine);
    EXPECT_EQ(built.maskOperands.size(), 8u);
    EXPECT_EQ(built.maskOperands[7], nine[7]);
    EXPECT_EQ(built.decodeLossCount, 0);
    LocalAdjustment assigned = LocalAdjustment::newBrush();
    assigned.maskOperands = nine;
    EXPECT_EQ(assigned.maskOperands.size(), 8u);
    EXPECT_EQ(assigned.decodeLossCount, 0);
    assigned.maskOperands.insert(assigned.maskOperands.begin(), operand(MaskOp::intersect));
    EXPECT_EQ(assigned.maskOperands.size(), 8u);
    EXPECT_EQ(assigned.maskOperands[0].op, MaskOp::intersect);
    EXPECT_EQ(assigned.maskOperands[7], nine[6]);
}

TEST(LocalAdjustment, LossesBubbleUpFromMaskOperandsAndAdjustment) {
    Json v = localJson();
    // Brush stroke with a bad point and a repaired one: 2 in the primary mask.
    v["mask"] = parse(R"({"brush": {"_0": {"strokes": [{"points": [0, {"x": "a"}], "radius": 0.1, "hardness": 1}]}}})");
    // One operand with a repaired subject focus (1), one unreadable operand (1), one whose
    // spec's linear points carry 2, cut away as the tenth (counted anyway, plus 1 for the cut).
    Json list = operands(7);
    // This front operand has a subject focus that is repaired on read, which counts 1.
    list.insert(list.begin(), Json{{"id", kId},
                                   {"spec", parse(R"({"subject": {"_0": {"inverted": false, "feather": 0,
                                                                          "focusPoint": {"x": null}}}})")},
                                   {"op", "intersect"}});
    // "Union" fails the case-sensitive op match, so this ninth entry is unreadable and counts 1.
    list.push_back(operandJson("Union"));
    list.push_back(
        Json{{"spec", parse(R"({"linear": {"_0": {"start": {"x": "a"}, "end": {"y": "b"}, "inverted": true}}})")},
             {"op", "subtract"}});
    v["maskOperands"] = list;
    auto read = LocalAdjustment::fromJson(v);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->maskOperands.size(), 8u);
    EXPECT_EQ(read->mask.decodeLossCount(), 2);
    EXPECT_EQ(read->maskOperands[0].decodeLossCount(), 1);
    // The total is 2 for the primary brush, 1 for the front operand, 1 for the unreadable "Union"
    // entry, 2 for the tenth operand's linear points and 1 for cutting that operand.
    EXPECT_EQ(read->decodeLossCount, 2 + 1 + 1 + 2 + 1);

    LocalAdjustment cleared = *read;
    // Clearing resets the counter on the record, its mask, the mask's strokes and every operand.
    cleared.clearDecodeLossMetadata();
    EXPECT_EQ(cleared.decodeLossCount, 0);
    EXPECT_EQ(cleared.mask.decodeLossCount(), 0);
    EXPECT_EQ(cleared.mask.get<BrushMask>()->strokes[0].decodeLossCount, 0);
    for (const MaskOperand& o : cleared.maskOperands) EXPECT_EQ(o.decodeLossCount(), 0);
    // After clearing, the record survives a write and read as an equal value.
    EXPECT_EQ(cleared, LocalAdjustment::fromJson(cleared.toJson()).value());
}

// decodeLossCount takes part in ==, so a copy that differs only in its count is unequal until the
// count is cleared.
TEST(LocalAdjustment, CounterTakesPartInEquality) {
    LocalAdjustment a(kId, "A", RadialMask());
    LocalAdjustment b = a;
    b.decodeLossCount = 1;
    EXPECT_NE(a, b);
    b.clearDecodeLossMetadata();
    EXPECT_EQ(a, b);
}

TEST(LocalAdjustment, Factories) {
    // Enhance Eyes centres a circular radial mask of radius 0.035 on the given point, with fixed
    // exposure and sharpening values.
    auto eyes = LocalAdjustment::enhanceEyes(NormPoint(0.4, 0.3), 0.035);
    EXPECT_EQ(eyes.name, "Enhance Eyes");
    const RadialMask* radial = eyes.mask.get<RadialMask>();
    ASSERT_NE(radial, nullptr);
    EXPECT_EQ(radial->center, NormPoint(0.4, 0.3));
    EXPECT_EQ(radial->radiusX, 0.035);
    EXPECT_EQ(radial->radiusY, 0.035);
    EXPECT_EQ(radial->feather, 0.6);
    EXPECT_FALSE(radial->inverted);
    EXPECT_EQ(eyes.adjustment.exposureEV, 0.45);
    EXPECT_EQ(eyes.adjustment.sharpness, 0.4);
    EXPECT_EQ(eyes.adjustment.sharpenRadius, 1.7);
    EXPECT_TRUE(eyes.isActive());

    auto background = LocalAdjustment::cleanBackground();
    ASSERT_NE(background.mask.get<SubjectMask>(), nullptr);
    EXPECT_TRUE(background.mask.inverted());
    EXPECT_EQ(background.mask.get<SubjectMask>()->feather, 0.5);
    EXPECT_FALSE(background.mask.instanceFocus());
    EXPECT_EQ(background.adjustment.denoiseDetail, 0.2);

    // The focus given to sharpenObject becomes the mask's instance focus; nullopt leaves none.
    auto sharpen = LocalAdjustment::sharpenObject(NormPoint(0.6, 0.6));
    EXPECT_EQ(sharpen.mask.instanceFocus(), NormPoint(0.6, 0.6));
    EXPECT_EQ(sharpen.adjustment.sharpenRadius, 1.6);
    EXPECT_FALSE(LocalAdjustment::sharpenObject(std::nullopt).mask.instanceFocus());

    struct Case {
        LocalAdjustment local;
        const char* name;
        StoredMaskKind kind;
    };
    // These factories each produce an inactive local with a neutral range mask, no operands, an
    // uninverted mask and a canonical id.
    for (const Case& c :
         {Case{LocalAdjustment::newSubject(), "Subject", StoredMaskKind::subject},
          Case{LocalAdjustment::newBrush(), "Brush", StoredMaskKind::brush},
          Case{LocalAdjustment::newRadial(NormPoint(0.5, 0.5), 0.2, 0.1), "Radial", StoredMaskKind::radial},
          Case{LocalAdjustment::newLinear(NormPoint(0, 0), NormPoint(0, 1)), "Linear gradient",
               StoredMaskKind::linear}}) {
        EXPECT_EQ(c.local.name, c.name);
        EXPECT_EQ(c.local.mask.storedKind(), c.kind) << c.name;
        EXPECT_FALSE(c.local.isActive()) << c.name;
        EXPECT_TRUE(c.local.rangeMask.isNeutral()) << c.name;
        EXPECT_TRUE(c.local.maskOperands.empty()) << c.name;
        EXPECT_FALSE(c.local.mask.inverted()) << c.name;
        EXPECT_EQ(canonicalUuidString(c.local.id), c.local.id) << c.name;
    }
    // Each factory call mints its own id.
    EXPECT_NE(LocalAdjustment::newBrush().id, LocalAdjustment::newBrush().id);
    LocalAdjustment radialLocal = LocalAdjustment::newRadial(NormPoint(0.5, 0.5), 0.2, 0.1);
    const RadialMask* r = radialLocal.mask.get<RadialMask>();
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->radiusX, 0.2);
    EXPECT_EQ(r->radiusY, 0.1);
    EXPECT_EQ(r->feather, 0.5);
    EXPECT_EQ(LocalAdjustment::newLinear(NormPoint(0, 0), NormPoint(0, 1)).mask.get<LinearMask>()->end,
              NormPoint(0, 1));
}
