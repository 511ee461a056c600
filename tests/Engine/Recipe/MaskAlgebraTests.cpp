/*
 * Tests how masks are combined: the exact raw names of the three operations, strict reading of
 * operands, and a local's ordered term list of primary mask then operands, capped at eight
 * operands. It also covers editing terms by index and the vision routes that subject, person and
 * face masks need, which are deduplicated in term order. ownFocus is a render-focus callback that
 * returns each subject's own point. Some tests pass a callback that returns one shared point
 * instead, to show that the callback, not the mask, decides a subject route's focus.
 */
#include <gtest/gtest.h>

#include "Engine/Recipe/LocalAdjustment.h"
#include "Engine/Recipe/MaskAlgebra.h"
#include "Platform/Foundation/Uuid.h"
#include "Engine/Recipe/RecipeJsonTestSupport.h"

using namespace vesk;

namespace {

using vesk::test::parse;

MaskOperand operand(MaskSpec spec, MaskOp op = MaskOp::union_) {
    return MaskOperand(makeUuidString(), std::move(spec), op);
}

SubjectMask subjectAt(std::optional<NormPoint> focus) {
    SubjectMask s;
    s.focusPoint = focus;
    return s;
}

PersonMask personAt(std::optional<NormPoint> focus) {
    PersonMask p;
    p.focus = focus;
    return p;
}

// Maps a subject mask to its render focus by returning the mask's own focus point.
const SubjectRenderFocus ownFocus = [](const SubjectMask& s) { return s.focusPoint; };

} // namespace

// Matching is exact and case-sensitive, and near synonyms or an empty string give nullopt. Each
// known raw value converts both ways.
TEST(MaskOp, RawValuesMatchExactly) {
    struct Case {
        const char* raw;
        std::optional<MaskOp> op;
    };
    for (const Case& c : {Case{"union", MaskOp::union_}, Case{"intersect", MaskOp::intersect},
                          Case{"subtract", MaskOp::subtract}, Case{"Union", std::nullopt}, Case{"UNION", std::nullopt},
                          Case{"intersection", std::nullopt}, Case{"minus", std::nullopt}, Case{"", std::nullopt}}) {
        EXPECT_EQ(maskOpFromRawValue(c.raw), c.op) << c.raw;
        if (c.op) { EXPECT_EQ(maskOpRawValue(*c.op), c.raw); }
    }
}

TEST(MaskOperand, ReadsStrictSpecAndOpButAnyId) {
    const char* id = "0A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D";
    MaskOperand written(id, FaceMask(), MaskOp::subtract);
    // The written form nests the spec under its kind and a "_0" key.
    EXPECT_EQ(written.toJson(), parse(R"({"id": "0A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D", "op": "subtract",
                        "spec": {"face": {"_0": {"inverted": false, "feather": 0}}}})"));
    EXPECT_EQ(MaskOperand::fromJson(written.toJson()).value(), written);

    struct Case {
        const char* json;
        bool reads;
        bool keepsId;
    };
    // A bad or missing id still reads, with a fresh canonical id, and a valid lower-case id is
    // kept in its upper-case form. An unknown, missing or non-string op, an empty face payload, a
    // missing spec or a non-object rejects the operand.
    for (
        const Case& c : {
            Case{R"({"id": "nope", "spec": {"face": {"_0": {"inverted": false, "feather": 0}}}, "op": "union"})", true,
                 false},
            Case{R"({"spec": {"face": {"_0": {"inverted": false, "feather": 0}}}, "op": "union"})", true, false},
            Case{
                R"({"id": "0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d", "spec": {"face": {"_0": {"inverted": false, "feather": 0}}}, "op": "union"})",
                true, true},
            Case{
                R"({"id": "0A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D", "spec": {"face": {"_0": {"inverted": false, "feather": 0}}}, "op": "xor"})",
                false, false},
            Case{
                R"({"id": "0A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D", "spec": {"face": {"_0": {"inverted": false, "feather": 0}}}})",
                false, false},
            Case{
                R"({"id": "0A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D", "spec": {"face": {"_0": {"inverted": false, "feather": 0}}}, "op": 0})",
                false, false},
            Case{R"({"id": "0A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D", "spec": {"face": {}}, "op": "union"})", false,
                 false},
            Case{R"({"id": "0A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D", "op": "union"})", false, false},
            Case{"[]", false, false},
        }) {
        auto read = MaskOperand::fromJson(parse(c.json));
        ASSERT_EQ(read.hasValue(), c.reads) << c.json;
        if (!read) continue;
        EXPECT_EQ(read->decodeLossCount(), 0) << c.json;
        EXPECT_EQ(read->id == id, c.keepsId) << c.json;
        EXPECT_EQ(canonicalUuidString(read->id), read->id) << c.json;
    }
}

// The primary term carries no op, so a primary term differs from a union operand with the same
// spec.
TEST(MaskTerms, PrimaryFirstThenOperandsInOrder) {
    LocalAdjustment local = LocalAdjustment::newBrush();
    std::vector<MaskTerm> terms = local.maskTerms();
    ASSERT_EQ(terms.size(), 1u);
    EXPECT_TRUE(terms[0].isPrimary());
    EXPECT_EQ(terms[0].spec, MaskSpec(BrushMask()));

    local.maskOperands = {operand(RadialMask(), MaskOp::intersect), operand(SubjectMask(), MaskOp::subtract)};
    terms = local.maskTerms();
    ASSERT_EQ(terms.size(), 3u);
    EXPECT_EQ(terms[1], MaskTerm(RadialMask(), MaskOp::intersect));
    EXPECT_EQ(terms[2], MaskTerm(SubjectMask(), MaskOp::subtract));
    EXPECT_FALSE(terms[2].isPrimary());
    EXPECT_NE(MaskTerm(RadialMask()), MaskTerm(RadialMask(), MaskOp::union_));
    std::vector<MaskSpec> specs = local.allMaskSpecs();
    ASSERT_EQ(specs.size(), 3u);
    EXPECT_EQ(specs[0].storedKind(), StoredMaskKind::brush);
    EXPECT_EQ(specs[2].storedKind(), StoredMaskKind::subject);
}

// Only the first eight operands count, so 1 + 8 gives 9 terms. subjectMaskSpecs keeps all nine
// even though they are identical.
TEST(MaskTerms, TenOperandsGiveNineTerms) {
    std::vector<MaskOperand> ten;
    for (int i = 0; i < 10; ++i) ten.push_back(operand(SubjectMask()));
    LocalAdjustment local = LocalAdjustment::newSubject();
    local.maskOperands = ten;
    EXPECT_EQ(local.maskTerms().size(), 9u);
    EXPECT_EQ(local.allMaskSpecs().size(), 9u);
    EXPECT_EQ(local.effectiveMaskOperands().size(), LocalAdjustment::maxMaskOperands);
    EXPECT_EQ(local.subjectMaskSpecs().size(), 9u); // duplicates kept
}

// Index 0 edits the primary mask and index k edits operand k - 1, so with two operands the valid
// range is 0 to 2. Indexes 3, -1 and 99 leave the local untouched. An edited operand keeps its id
// and op.
TEST(MaskTerms, SetTermSpecByIndex) {
    MaskOperand first = operand(FaceMask(), MaskOp::intersect);
    MaskOperand second = operand(PersonMask(), MaskOp::subtract);
    LocalAdjustment base = LocalAdjustment::newBrush();
    base.maskOperands = {first, second};

    struct Case {
        std::ptrdiff_t index;
        bool changes;
    };
    for (const Case& c :
         {Case{0, true}, Case{1, true}, Case{2, true}, Case{3, false}, Case{-1, false}, Case{99, false}}) {
        LocalAdjustment local = base;
        local.setTermSpec(c.index, RadialMask());
        EXPECT_EQ(local != base, c.changes) << c.index;
        if (!c.changes) continue;
        EXPECT_EQ(local.maskTerms()[static_cast<std::size_t>(c.index)].spec, MaskSpec(RadialMask())) << c.index;
        if (c.index >= 1) {
            const MaskOperand& changed = local.maskOperands[static_cast<std::size_t>(c.index - 1)];
            const MaskOperand& before = base.maskOperands[static_cast<std::size_t>(c.index - 1)];
            EXPECT_EQ(changed.id, before.id);
            EXPECT_EQ(changed.op, before.op);
            EXPECT_EQ(local.mask, base.mask);
        }
    }
}

// addMaskOperand returns false at eight and leaves the local unchanged, and a direct push_back
// onto the member is also dropped at the cap.
TEST(MaskTerms, AddOperandRefusesTheNinth) {
    LocalAdjustment local = LocalAdjustment::newBrush();
    for (int i = 0; i < 7; ++i) EXPECT_TRUE(local.addMaskOperand(operand(FaceMask())));
    EXPECT_TRUE(local.addMaskOperand(operand(RadialMask())));
    EXPECT_EQ(local.maskOperands.size(), 8u);
    LocalAdjustment before = local;
    EXPECT_FALSE(local.addMaskOperand(operand(LinearMask())));
    EXPECT_EQ(local, before);
    local.maskOperands.push_back(operand(LinearMask()));
    EXPECT_EQ(local, before);
}

TEST(MaskTerms, SubjectMaskSpecsInTermOrder) {
    LocalAdjustment local(makeUuidString(), "S", subjectAt(NormPoint(0.1, 0.1)));
    local.maskOperands = {operand(FaceMask()), operand(subjectAt(std::nullopt)),
                          operand(subjectAt(NormPoint(0.1, 0.1)))};
    // Subject specs come from the primary and then the operands in term order, skipping the face
    // operand and keeping duplicates.
    std::vector<SubjectMask> subjects = local.subjectMaskSpecs();
    ASSERT_EQ(subjects.size(), 3u);
    EXPECT_EQ(subjects[0].focusPoint, NormPoint(0.1, 0.1));
    EXPECT_FALSE(subjects[1].focusPoint);
    EXPECT_EQ(subjects[2].focusPoint, NormPoint(0.1, 0.1));
}

// The subject route takes the callback's shared point, not the mask's own (0.2, 0.2). The person
// route keeps its own focus, which may be absent. Radial, brush, linear and range masks have no
// route.
TEST(VisionRoutes, OfASpec) {
    NormPoint shared(0.9, 0.1);
    const SubjectRenderFocus sharedFocus = [shared](const SubjectMask&) { return std::optional<NormPoint>(shared); };
    struct Case {
        MaskSpec spec;
        std::optional<VisionMaskRoute> route;
    };
    for (const Case& c : {
             Case{subjectAt(NormPoint(0.2, 0.2)), VisionMaskRoute::subject(shared)},
             Case{personAt(NormPoint(0.3, 0.3)), VisionMaskRoute::person(NormPoint(0.3, 0.3))},
             Case{personAt(std::nullopt), VisionMaskRoute::person()},
             Case{FaceMask(), VisionMaskRoute::face()},
             Case{RadialMask(), std::nullopt},
             Case{BrushMask(), std::nullopt},
             Case{LinearMask(), std::nullopt},
             Case{MaskSpec::luminance({}), std::nullopt},
             Case{MaskSpec::color(RangeMaskSpec::unsampledColor()), std::nullopt},
         }) {
        EXPECT_EQ(c.spec.visionRoute(sharedFocus), c.route) << c.spec.storedKindName();
    }
}

// Identical routes collapse to their first occurrence, and the remaining routes keep term order.
// Range masks and masks drawn by hand add nothing.
TEST(VisionRoutes, OfALocalAreDeduplicatedInTermOrder) {
    struct Case {
        const char* name;
        MaskSpec primary;
        std::vector<MaskSpec> operands;
        std::vector<VisionMaskRoute> routes;
    };
    NormPoint a(0.2, 0.3), b(0.8, 0.8);
    for (const Case& c : std::vector<Case>{
             {"same subject twice", subjectAt(a), {subjectAt(a)}, {VisionMaskRoute::subject(a)}},
             {"two foci", subjectAt(a), {subjectAt(b)}, {VisionMaskRoute::subject(a), VisionMaskRoute::subject(b)}},
             {"face and ranges",
              RadialMask(),
              {FaceMask(), MaskSpec::luminance({}), MaskSpec::color({}), FaceMask()},
              {VisionMaskRoute::face()}},
             {"first occurrence wins",
              personAt(std::nullopt),
              {subjectAt(b), personAt(std::nullopt), subjectAt(a), subjectAt(b)},
              {VisionMaskRoute::person(), VisionMaskRoute::subject(b), VisionMaskRoute::subject(a)}},
             {"no vision terms", BrushMask(), {LinearMask()}, {}},
         }) {
        LocalAdjustment local(makeUuidString(), c.name, c.primary);
        for (const MaskSpec& s : c.operands) local.maskOperands.push_back(operand(s));
        EXPECT_EQ(local.visionRasterFoci(ownFocus), c.routes) << c.name;
    }

    // Operands beyond the eighth never take part.
    LocalAdjustment capped = LocalAdjustment::newBrush();
    // Eight face operands fill the cap, so the ninth, a subject, is never consulted.
    std::vector<MaskOperand> nine(8, operand(FaceMask()));
    nine.push_back(operand(subjectAt(a)));
    capped.maskOperands = nine;
    EXPECT_EQ(capped.visionRasterFoci(ownFocus), std::vector<VisionMaskRoute>{VisionMaskRoute::face()});
}

TEST(VisionRoutes, SubjectTermFociKeepFirstOfEachFocus) {
    NormPoint a(0.2, 0.3), b(0.8, 0.8);
    LocalAdjustment local(makeUuidString(), "S", subjectAt(std::nullopt));
    local.maskOperands = {operand(subjectAt(a)), operand(subjectAt(std::nullopt)), operand(subjectAt(b)),
                          operand(subjectAt(a)), operand(personAt(b))};
    using Foci = std::vector<std::optional<NormPoint>>;
    // Each distinct focus is listed once, in first-seen order, with nullopt included. The person
    // operand adds nothing, and the shared callback collapses every subject into b.
    EXPECT_EQ(local.subjectTermFoci(ownFocus), (Foci{std::nullopt, a, b}));
    const SubjectRenderFocus shared = [b](const SubjectMask&) { return std::optional<NormPoint>(b); };
    EXPECT_EQ(local.subjectTermFoci(shared), (Foci{b}));
}
