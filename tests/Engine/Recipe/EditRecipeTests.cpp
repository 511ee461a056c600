/*
 * Checks how EditRecipe decodes JSON tolerantly: discarded values are counted per field in a
 * DecodeLoss record instead of failing the read, and that record then travels through copies,
 * looks and merges. The helpers read text expecting success but fall back to a default recipe, so
 * one failed decode is reported and the later checks still run. Other tests cover encoding,
 * identity detection over rendering fields, applying looks, subject-mask focus by schema version,
 * and the quick-finish starter look from apply through manual override to reset.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "Engine/Recipe/EditRecipe.h"
#include "Platform/Foundation/Uuid.h"

using namespace vesk;
using F = DecodeLoss::Field;

namespace {

// Decodes the text and records a failure tagged with the text. On failure it returns a default
// recipe rather than an empty optional, so the expectations that follow compare against defaults
// instead of dereferencing nothing.
EditRecipe read(const std::string& text) {
    auto r = EditRecipe::decode(text);
    EXPECT_TRUE(r) << text;
    return r ? *r : EditRecipe();
}

// Gives the discarded count for one field, or 0 when there is no loss record at all. Callers
// cannot tell "no record" from "record with zero for this field"; tests that need that difference
// check decodeLoss() directly.
std::int64_t lossOf(const EditRecipe& r, F field) {
    return r.decodeLoss() ? r.decodeLoss()->discardedValueCount(field) : 0;
}

// Builds a subject local through sharpenObject with the given focus. The focus tests below treat
// these as active subject masks, unlike a local from newSubject().
LocalAdjustment activeSubjectLocal(std::optional<NormPoint> focus) {
    LocalAdjustment local = LocalAdjustment::sharpenObject(focus);
    return local;
}

} // namespace

// A missing version key reads as schema 1, an old file, while a default-constructed recipe is at
// 2. So the expected recipe must be set to version 1 before the whole-value comparison.
TEST(EditRecipe, EmptyObjectIsTheDefaultRecipeAtVersionOne) {
    EditRecipe r = read("{}");
    EXPECT_EQ(r.schemaVersion, 1);
    EXPECT_FALSE(r.decodeLoss());
    EditRecipe expected;
    expected.schemaVersion = 1;
    EXPECT_EQ(r, expected);
    EXPECT_EQ(EditRecipe().schemaVersion, 2);
}

// Only text that fails to parse, or parses to a non-object, rejects the whole document; each of
// these six inputs gives no recipe.
TEST(EditRecipe, WholeDocumentFailuresAreOnlyNotJsonOrNotAnObject) {
    for (const char* bad : {"", "nonsense", "[]", "17", "null", "\"recipe\""}) {
        EXPECT_FALSE(EditRecipe::decode(bad)) << bad;
    }
}

// Each case decodes one odd top-level value and checks the count against the named field. A null
// lut counts nothing, while a null global or locals counts one; an unknown key is ignored.
TEST(EditRecipe, TopLevelKeysReadTolerantly) {
    struct Case {
        std::string json;
        F field;
        std::int64_t loss;
    };
    const std::vector<Case> cases = {
        {R"({"lut": null})", F::lut, 0},
        {R"({"lut": 5})", F::lut, 1},
        {R"({"lut": {"amount": 1}})", F::lut, 1},
        {R"({"rawParams": "x"})", F::rawParams, 1},
        {R"({"global": "x"})", F::global, 1},
        {R"({"global": null})", F::global, 1},
        {R"({"crop": []})", F::crop, 1},
        {R"({"locals": {}})", F::locals, 1},
        {R"({"locals": null})", F::locals, 1},
        {R"({"lens": 3})", F::lens, 1},
        {R"({"upscale": true})", F::upscale, 1},
        {R"({"spots": "none"})", F::spots, 1},
        {R"({"deblur": [1]})", F::deblur, 1},
        {R"({"quickFinish": 2})", F::quickFinish, 1},
        {R"({"unknownKey": {"anything": 1}})", F::global, 0},
    };
    for (const auto& c : cases) {
        EditRecipe r = read(c.json);
        EXPECT_EQ(lossOf(r, c.field), c.loss) << c.json;
        // A zero count is checked again as "no record at all", because lossOf returns 0 for a
        // missing record too.
        if (c.loss == 0) { EXPECT_FALSE(r.decodeLoss()) << c.json; }
    }
}

// The version and the session flag fall back silently. Each listed value other than the integer 2
// (0, -3, null, a quoted "2", true, 2.5) reads as version 1, and a string flag reads as false;
// none of them creates a loss record.
TEST(EditRecipe, SchemaVersionAndSessionFlagAreNeverCounted) {
    struct Case {
        const char* value;
        std::int64_t version;
    };
    for (const Case& c : {Case{"0", 1}, Case{"-3", 1}, Case{"1", 1}, Case{"null", 1}, Case{"\"2\"", 1}, Case{"2", 2},
                          Case{"true", 1}, Case{"2.5", 1}}) {
        EditRecipe r = read(std::string(R"({"schemaVersion": )") + c.value + "}");
        EXPECT_EQ(r.schemaVersion, c.version) << c.value;
        EXPECT_FALSE(r.decodeLoss()) << c.value;
    }
    EditRecipe yes = read(R"({"strengthSessionEnded": "yes"})");
    EXPECT_FALSE(yes.strengthSessionEnded);
    EXPECT_FALSE(yes.decodeLoss());
    EXPECT_TRUE(read(R"({"strengthSessionEnded": true})").strengthSessionEnded);
}

// A version above ours comes from a newer program: the recipe reads as ours and carries
// a loss naming the version, which edits and copies keep and looks do not spread.
TEST(EditRecipe, ANewerSchemaVersionIsALossThatEditsKeep) {
    // Versions above ours, up to the largest int64, read as currentSchemaVersion while the
    // original number is kept in the loss record. The rest of the document still decodes, so
    // exposureEV 1 is read.
    for (const char* value : {"3", "7", "99", "9223372036854775807"}) {
        EditRecipe r = read(std::string(R"({"schemaVersion": )") + value + R"(, "global": {"exposureEV": 1}})");
        EXPECT_EQ(r.schemaVersion, EditRecipe::currentSchemaVersion) << value;
        ASSERT_TRUE(r.decodeLoss()) << value;
        // The comparison is done on text so the stored version must match exactly, including
        // 9223372036854775807, with no rounding.
        EXPECT_EQ(std::to_string(*r.decodeLoss()->newerSchemaVersion()), value);
        EXPECT_DOUBLE_EQ(r.global.exposureEV, 1) << value;
    }
    // A newer version mark and a per-field count live in the same record.
    EditRecipe newer = read(R"({"schemaVersion": 99, "lens": "broken"})");
    ASSERT_TRUE(newer.decodeLoss());
    EXPECT_EQ(newer.decodeLoss()->newerSchemaVersion(), 99);
    EXPECT_EQ(newer.decodeLoss()->discardedValueCount(DecodeLoss::Field::lens), 1);

    // An edited copy restored with preserveDecodeLoss from the original has a record equal to the
    // original's, newer-version mark included.
    EditRecipe edited = newer;
    edited.global.contrast = 0.5;
    edited.preserveDecodeLoss(newer);
    EXPECT_EQ(edited.decodeLoss(), newer.decodeLoss());
    // Taking a look from a lossy recipe merges its counts but keeps the own mark.
    edited.inheritDecodeLoss(read(R"({"global": 3})"), {DecodeLoss::Field::global});
    ASSERT_TRUE(edited.decodeLoss());
    EXPECT_EQ(edited.decodeLoss()->newerSchemaVersion(), 99);
    EXPECT_EQ(edited.decodeLoss()->discardedValueCount(DecodeLoss::Field::global), 1);

    // applyLook from a newer-version recipe does not pass the version mark on, and the target
    // keeps the current schema version.
    EditRecipe other;
    other.applyLook(read(R"({"schemaVersion": 99, "global": {"exposureEV": 1}})"), true);
    EXPECT_FALSE(other.decodeLoss()) << "another photo's recipe is not from the newer file";
    EXPECT_EQ(other.schemaVersion, EditRecipe::currentSchemaVersion);
}

// A non-object element in locals is dropped while the two real locals survive. The count is
// checked as at least one, not exactly one.
TEST(EditRecipe, BadListElementsAreDroppedAndCounted) {
    EditRecipe good;
    good.locals = {LocalAdjustment::newBrush(), LocalAdjustment::newSubject()};
    Json doc = good.toJson();
    // Puts the integer 17 between the two encoded locals, so the bad element sits in the middle of
    // the list.
    doc["locals"].insert(doc["locals"].begin() + 1, 17);
    auto r = EditRecipe::fromJson(doc);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->locals.size(), 2u);
    EXPECT_GE(lossOf(*r, F::locals), 1);
}

// When two locals share an id, the first keeps it and the later one gets a new id. This repair is
// not recorded as a loss.
TEST(EditRecipe, DuplicateIdentifiersGetFreshOnesOnReading) {
    EditRecipe recipe;
    LocalAdjustment a = LocalAdjustment::newBrush();
    LocalAdjustment b = LocalAdjustment::newRadial(NormPoint(0.3, 0.3), 0.1, 0.1);
    b.id = a.id;
    recipe.locals = {a, b};
    auto r = EditRecipe::fromJson(recipe.toJson());
    ASSERT_TRUE(r);
    ASSERT_EQ(r->locals.size(), 2u);
    EXPECT_EQ(r->locals[0].id, a.id);
    EXPECT_NE(r->locals[1].id, a.id);
    EXPECT_FALSE(r->decodeLoss());
}

// With global unreadable, the quick-finish block is resolved against a default GlobalAdjustments.
// Global stays exactly at defaults and only the one global loss is recorded.
TEST(EditRecipe, DamagedGlobalResolvesQuickFinishAgainstDefaults) {
    EditRecipe r = read(R"({"global": "broken", "quickFinish": {"appliedLook": "Warm", "priorValues": {"vibrance": 0},
                          "appliedValues": {}, "manualOverrides": []}})");
    EXPECT_EQ(lossOf(r, F::global), 1);
    EXPECT_EQ(r.global, GlobalAdjustments());
}

// Sub-readers count losses on their own decodeLossCount during reading. The recipe moves those
// counts into its loss record under global and leaves the counters in the value at 0.
TEST(EditRecipe, NestedCountersEndUpOnlyInTheLossRecord) {
    Json doc = EditRecipe().toJson();
    doc["global"]["hsl"] = 3; // the global reader counts one loss for its HSL mixer
    auto r = EditRecipe::fromJson(doc);
    ASSERT_TRUE(r);
    EXPECT_EQ(lossOf(*r, F::global), 1);
    EXPECT_EQ(r->global.decodeLossCount, 0);
    EXPECT_EQ(r->global.hsl.decodeLossCount, 0);
}

// The lut key is left out when no LUT is set. A recipe decoded with a loss still writes no
// decodeLoss key, so the record exists only in memory.
TEST(EditRecipe, EncodingWritesEveryKeyButAbsentLutAndNeverTheLossRecord) {
    Json doc = EditRecipe().toJson();
    for (const char* key : {"rawParams", "global", "crop", "locals", "lens", "upscale", "spots", "deblur",
                            "quickFinish", "strengthSessionEnded", "schemaVersion"}) {
        EXPECT_TRUE(doc.contains(key)) << key;
    }
    EXPECT_FALSE(doc.contains("lut"));
    EXPECT_FALSE(doc.contains("decodeLoss"));
    EditRecipe lossy = read(R"({"lens": 3})");
    EXPECT_FALSE(lossy.toJson().contains("decodeLoss"));
}

// A NaN slider makes encoding fail, and compactEncodedByteCount then reports 16,777,216 rather
// than a size. Once the value is finite, it equals the compact byte length.
TEST(EditRecipe, NonFiniteNumbersFailToEncode) {
    EditRecipe r;
    r.global.exposureEV = std::numeric_limits<double>::quiet_NaN();
    EXPECT_FALSE(r.encode(json::Style::pretty));
    EXPECT_EQ(r.compactEncodedByteCount(), 16'777'216);
    r.global.exposureEV = 0.5;
    auto bytes = r.encode(json::Style::compact);
    ASSERT_TRUE(bytes);
    EXPECT_EQ(r.compactEncodedByteCount(), static_cast<std::int64_t>(bytes->size()));
}

// Crop aspect, upscale method and the session flag leave identity untouched. Each lambda then
// changes one rendering field on a fresh recipe, and each must make it non-identity.
TEST(EditRecipe, IsIdentityLooksOnlyAtRenderingFields) {
    EditRecipe r;
    EXPECT_TRUE(r.isIdentity());
    r.crop.aspect = 1.5;
    r.upscale.method = UpscaleMethod::ai;
    r.strengthSessionEnded = true;
    EXPECT_TRUE(r.isIdentity());
    for (auto change : std::vector<std::function<void(EditRecipe&)>>{
             [](EditRecipe& x) { x.upscale.factor = 1.5; },
             [](EditRecipe& x) { x.deblur.strength = 0.1; },
             [](EditRecipe& x) { x.lens.distortion = 0.1; },
             [](EditRecipe& x) { x.crop.straightenDegrees = 1; },
             [](EditRecipe& x) { x.lut = LUTRef("/looks/film.cube", 1); },
             [](EditRecipe& x) { x.rawParams.exposureEV = 1; },
             [](EditRecipe& x) { x.global.sharpenRadius = 2; },
         }) {
        EditRecipe changed;
        change(changed);
        EXPECT_FALSE(changed.isIdentity());
    }
    // Factors 1, 0.5, infinity and NaN still count as identity, unlike the 1.5 above.
    for (double passes : {1.0, 0.5, std::numeric_limits<double>::infinity(), std::nan("")}) {
        EditRecipe x;
        x.upscale.factor = passes;
        EXPECT_TRUE(x.isIdentity()) << passes;
    }
}

// applyLook takes the look's global and schema version but keeps the target's crop, spots, upscale
// and deblur. Raw parameters reset to defaults when the flag is false and are copied when it is
// true. The false case also clears the session flag.
TEST(EditRecipe, ApplyLookKeepsFramingAndResetsRawWhenNotCopying) {
    EditRecipe target;
    target.rawParams.exposureEV = 1;
    target.crop.straightenDegrees = 3;
    target.spots.emplace_back(makeUuidString(), NormPoint(0.2, 0.2), 0.05, NormPoint(0.3, 0.3), SpotMode::heal);
    target.upscale.factor = 2;
    target.deblur.strength = 0.3;
    target.strengthSessionEnded = true;
    EditRecipe look;
    look.global.contrast = 0.4;
    look.schemaVersion = 1;
    look.rawParams.exposureEV = 0.7;

    EditRecipe withoutRaw = target;
    withoutRaw.applyLook(look, false);
    EXPECT_EQ(withoutRaw.rawParams, RAWParams());
    EXPECT_EQ(withoutRaw.global.contrast, 0.4);
    EXPECT_EQ(withoutRaw.schemaVersion, 1);
    EXPECT_EQ(withoutRaw.crop, target.crop);
    EXPECT_EQ(withoutRaw.spots, target.spots);
    EXPECT_EQ(withoutRaw.upscale, target.upscale);
    EXPECT_EQ(withoutRaw.deblur, target.deblur);
    EXPECT_FALSE(withoutRaw.strengthSessionEnded);

    EditRecipe withRaw = target;
    withRaw.applyLook(look, true);
    EXPECT_EQ(withRaw.rawParams.exposureEV, 0.7);
}

// inheritDecodeLoss takes the larger count, and only for the named fields. Locals becomes max(1,
// 3) = 3, crop is not named so it stays 0, and lens keeps its own 1. Inheriting only crop from own
// leaves source's locals at 3.
TEST(EditRecipe, DecodeLossCarriesOverAsTheLargerCount) {
    EditRecipe own = read(R"({"locals": 1, "lens": 1})");            // locals 1, lens 1
    EditRecipe source = read(R"({"locals": [1, 2, 3], "crop": 1})"); // locals 3, crop 1
    EditRecipe merged = own;
    merged.inheritDecodeLoss(source, {F::locals});
    EXPECT_EQ(lossOf(merged, F::locals), 3);
    EXPECT_EQ(lossOf(merged, F::crop), 0);
    EXPECT_EQ(lossOf(merged, F::lens), 1);
    EditRecipe unchanged = source;
    unchanged.inheritDecodeLoss(own, {F::crop});
    EXPECT_EQ(lossOf(unchanged, F::locals), 3);

    EditRecipe lookWithLoss = read(R"({"global": 1})");
    EditRecipe clean;
    clean.applyLook(lookWithLoss, false);
    EXPECT_EQ(lossOf(clean, F::global), 1); // the look's loss protects the target's sidecar too

    // preserveDecodeLoss fills an empty record from source. A second call with own leaves source's
    // record in place rather than replacing it.
    EditRecipe preserved;
    preserved.preserveDecodeLoss(source);
    EXPECT_EQ(preserved.decodeLoss(), source.decodeLoss());
    preserved.preserveDecodeLoss(own);
    EXPECT_EQ(preserved.decodeLoss(), source.decodeLoss());
}

// Under schema 1, subject masks share one focus taken from the first active subject local. So the
// render focus is the first point and only it is listed. Under schema 2 each active local keeps
// its own focus, and the render focus comes from the passed mask (second).
TEST(EditRecipe, SubjectFocusFollowsTheSchemaVersion) {
    NormPoint first(0.2, 0.3), second(0.8, 0.8);
    EditRecipe r;
    r.locals = {activeSubjectLocal(first), activeSubjectLocal(second)};
    SubjectMask own;
    own.focusPoint = second;

    r.schemaVersion = 1;
    EXPECT_TRUE(r.usesLegacySharedSubjectMask());
    EXPECT_EQ(r.subjectRenderFocus(own), first);
    EXPECT_EQ(r.activeSubjectFoci(), (std::vector<std::optional<NormPoint>>{first}));

    r.schemaVersion = 2;
    EXPECT_EQ(r.subjectRenderFocus(own), second);
    EXPECT_EQ(r.activeSubjectFoci(), (std::vector<std::optional<NormPoint>>{first, second}));

    // An inactive first local is skipped; an absent shared focus applies to every mask.
    EditRecipe legacy;
    legacy.schemaVersion = 1;
    legacy.locals = {LocalAdjustment::newSubject(), activeSubjectLocal(std::nullopt), activeSubjectLocal(second)};
    // The first active local has no focus, so the shared focus is nullopt even though the next
    // local has one.
    EXPECT_EQ(legacy.subjectRenderFocus(own), std::nullopt);
    EXPECT_TRUE(legacy.usesSubjectMask());
    EditRecipe none;
    // A recipe whose only subject local comes from newSubject() does not use a subject mask.
    none.locals = {LocalAdjustment::newSubject()};
    EXPECT_FALSE(none.usesSubjectMask());
}

// applyStarterLook(warm) records the look name, the prior values (all 0) and the applied values
// for clarity, shadows, temperature and vibrance. It also clears the session flag.
TEST(EditRecipe, StarterLookIsStoredInTheQuickFinishMember) {
    EditRecipe r;
    r.strengthSessionEnded = true;
    r.applyStarterLook(StarterLook::warm);
    EXPECT_EQ(r.appliedStarterLook(), StarterLook::warm);
    EXPECT_FALSE(r.strengthSessionEnded);
    Json qf = r.toJson()["quickFinish"];
    EXPECT_EQ(qf["appliedLook"], "Warm");
    EXPECT_EQ(qf["priorValues"], (Json{{"clarity", 0.0}, {"shadows", 0.0}, {"temperature", 0.0}, {"vibrance", 0.0}}));
    EXPECT_EQ(qf["appliedValues"],
              (Json{{"clarity", -0.05}, {"shadows", 0.08}, {"temperature", 0.15}, {"vibrance", 0.06}}));
    EXPECT_EQ(qf["manualOverrides"], Json::array());

    // The snapshot taken before the slider change lets noteQuickFinishManualOverrides see that
    // vibrance was taken over. The reset then restores only the other sliders: vibrance stays 0.5
    // while temperature returns to its prior 0.
    EditRecipe before = r;
    r.global.vibrance = 0.5; // the user takes the slider over
    r.noteQuickFinishManualOverrides(before);
    EXPECT_TRUE(r.isAppliedStarterLookAdjusted());
    r.resetStarterLook();
    EXPECT_FALSE(r.appliedStarterLook());
    EXPECT_EQ(r.global.vibrance, 0.5);
    EXPECT_EQ(r.global.temperature, 0.0);
}
