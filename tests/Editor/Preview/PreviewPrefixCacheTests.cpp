// The prefix boundary: when leading locals may be kept as a cached intermediate.

#include <fstream>

#include <gtest/gtest.h>

#include "Editor/Preview/PreviewPrefixCache.h"
#include "TestSupport/TempDir.h"

namespace vesk::test {
namespace {

// Every local made here has the same shape and centre, so two locals differ only in id and
// exposure. The tests rely on that to change nothing but the last local's exposure between builds.
LocalAdjustment radial(const std::string& id, double exposure) {
    LocalAdjustment l = LocalAdjustment::newRadial(NormPoint(0.5, 0.5), 0.2, 0.2);
    l.id = id;
    l.adjustment.exposureEV = exposure; // 0 leaves the local inactive
    return l;
}

// `active` active locals followed by one edited local whose exposure is `edit`.
EditRecipe recipe(int active, double edit, int inactiveInFront = 0) {
    EditRecipe r;
    for (int i = 0; i < inactiveInFront; ++i) r.locals.push_back(radial("I" + std::to_string(i), 0));
    for (int i = 0; i < active; ++i) r.locals.push_back(radial("L" + std::to_string(i), 0.5));
    r.locals.push_back(radial("EDIT", edit));
    return r;
}

// Each test gets a fresh cache. baseGen is passed to every decide(), so bumping it makes the same
// recipe arrive with a different base generation.
class PrefixCacheTest : public ::testing::Test {
protected:
    // Fixes the file, passes no subject masks and an empty last argument, so only the recipe,
    // showBefore and baseGen vary in these tests.
    std::optional<int> decide(const EditRecipe& r, bool showBefore = false) {
        return cache.decide(r, showBefore, baseGen, FileURL("/p/a.dng"), SubjectMasks::none(), {});
    }
    PreviewPrefixCache cache;
    long long baseGen = 1;
};

// Traced: 0.1 gives nullopt, and 0.2 sees the same four leading locals for the first time and
// still gives nullopt. From 0.3 on, the boundary is 4, the four L locals in front of EDIT.
TEST_F(PrefixCacheTest, FourActiveLeadingLocalsPinFromTheSecondIdenticalBuild) {
    // The first build after a reset sees a different number of locals.
    EXPECT_EQ(decide(recipe(4, 0.1)), std::nullopt);
    std::vector<std::optional<int>> got;
    for (double edit : {0.2, 0.3, 0.4, 0.5}) got.push_back(decide(recipe(4, edit)));
    EXPECT_EQ(got, (std::vector<std::optional<int>>{std::nullopt, 4, 4, 4}));
}

// Five inactive locals stand in front of three active ones. Over four builds nothing pins and no
// key is kept, so three active locals fall short where four are enough, and the inactive ones add
// nothing to the count.
TEST_F(PrefixCacheTest, ThreeActiveLocalsNeverPinWhateverStandsInFront) {
    for (double edit : {0.1, 0.2, 0.3, 0.4}) EXPECT_EQ(decide(recipe(3, edit, 5)), std::nullopt);
    EXPECT_FALSE(cache.lastKey());
}

// The fourth build repeats the third exactly, EDIT included, yet the boundary stays 4 rather than
// growing to 5 to take in EDIT.
TEST_F(PrefixCacheTest, NothingChangedKeepsTheLastBoundaryInsteadOfWideningIt) {
    decide(recipe(4, 0.1));
    decide(recipe(4, 0.2));
    EXPECT_EQ(decide(recipe(4, 0.3)), 4);
    EXPECT_EQ(decide(recipe(4, 0.3)), 4);
}

// change edits the recipe, the showBefore flag or the base generation before the fourth build.
// keyCleared says whether that build should leave no key (true) or a different key (false).
struct InterruptCase {
    const char* name;
    std::function<void(EditRecipe&, bool& showBefore, long long& baseGen)> change;
    bool keyCleared;
};

class PrefixInterruptTest : public PrefixCacheTest, public ::testing::WithParamInterface<InterruptCase> {};

// Changes outside the locals (global exposure, base generation, noise reduction, LUT) keep a key,
// so the next build pins again. showBefore, an edit of a prefix local or an added local clear the
// key, so two further builds are needed.
TEST_P(PrefixInterruptTest, AChangeRestartsTheCount) {
    decide(recipe(4, 0.1));
    decide(recipe(4, 0.2));
    ASSERT_EQ(decide(recipe(4, 0.3)), 4);

    EditRecipe changed = recipe(4, 0.4);
    bool showBefore = false;
    GetParam().change(changed, showBefore, baseGen);
    EXPECT_EQ(decide(changed, showBefore), std::nullopt);
    EXPECT_EQ(cache.lastKey().has_value(), !GetParam().keyCleared);

    // Editing the last local again: a changed key pins on the next build, a cleared
    // one needs a fresh count of two.
    std::optional<int> pinned;
    int builds = 0;
    for (double edit : {0.5, 0.6, 0.7}) {
        // Copies changed on every build so only the last local's exposure moves. For localAdded
        // that last local is NEW, which leaves EDIT inside the prefix.
        EditRecipe again = changed;
        again.locals.back().adjustment.exposureEV = edit;
        ++builds;
        // The assignment inside the condition keeps the boundary and stops at the first build that
        // returns one.
        if ((pinned = decide(again))) break;
    }
    EXPECT_TRUE(pinned);
    EXPECT_EQ(builds, GetParam().keyCleared ? 2 : 1);
}

// The last lambda names each instance after its case, so a failing instance is reported under its
// case name, such as showBefore.
INSTANTIATE_TEST_SUITE_P(
    Cases, PrefixInterruptTest,
    ::testing::Values(
        InterruptCase{"globalExposure", [](EditRecipe& r, bool&, long long&) { r.global.exposureEV = 1; }, false},
        InterruptCase{"newBase", [](EditRecipe&, bool&, long long& gen) { ++gen; }, false},
        InterruptCase{"lumaNoiseReduction", [](EditRecipe& r, bool&, long long&) { r.rawParams.luminanceNR = 0.3; },
                      false},
        InterruptCase{"lutAmount", [](EditRecipe& r, bool&, long long&) { r.lut = LUTRef("/luts/a.cube", 0.5); },
                      false},
        InterruptCase{"showBefore", [](EditRecipe&, bool& sb, long long&) { sb = true; }, true},
        InterruptCase{"firstLocalEdited",
                      [](EditRecipe& r, bool&, long long&) { r.locals[0].adjustment.contrast = 0.2; }, true},
        InterruptCase{"localAdded", [](EditRecipe& r, bool&, long long&) { r.locals.push_back(radial("NEW", 0.1)); },
                      true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(PrefixCacheTest, ANameIsNoPartOfTheKeyButEndsTheCandidatePrefix) {
    struct Case {
        const char* name;
        std::size_t renamed;         // index of the renamed local
        std::optional<int> expected; // for the build with the new name
        bool keyKept;
    };
    // Renaming the edited local leaves the four in front unchanged: same key, still
    // pinned. Renaming a local of the prefix ends the candidate before it, with too
    // few active locals left.
    for (const Case& c : {Case{"edited local", 4, 4, true}, Case{"third local", 2, std::nullopt, false}}) {
        SCOPED_TRACE(c.name);
        // Resetting between the cases keeps the key left by the first case from carrying over into
        // the second.
        cache.reset();
        decide(recipe(4, 0.1));
        decide(recipe(4, 0.2));
        ASSERT_EQ(decide(recipe(4, 0.3)), 4);
        EditRecipe renamed = recipe(4, 0.3);
        // Only the name changes, so any difference from the pinned build comes from the name
        // alone. Index 2 is L2, and ending the candidate before it leaves just L0 and L1 active.
        renamed.locals[c.renamed].name = "Renamed";
        EXPECT_EQ(decide(renamed), c.expected);
        EXPECT_EQ(cache.lastKey().has_value(), c.keyKept);
    }
}

// Five L locals pin at 5. Erasing the first leaves L1..L4 and EDIT. The first such build is a
// change (nullopt), the second starts the count (nullopt) and the third pins at 4.
TEST_F(PrefixCacheTest, DeletingALocalResetsAndTheCountStartsAgain) {
    decide(recipe(5, 0.1));
    decide(recipe(5, 0.2));
    ASSERT_EQ(decide(recipe(5, 0.3)), 5);
    auto withoutFirst = [](double edit) {
        EditRecipe r = recipe(5, edit);
        r.locals.erase(r.locals.begin());
        return r;
    };
    std::vector<std::optional<int>> got;
    for (double edit : {0.3, 0.4, 0.5}) got.push_back(decide(withoutFirst(edit)));
    EXPECT_EQ(got, (std::vector<std::optional<int>>{std::nullopt, std::nullopt, 4}));
}

// The subject local goes in front of the four radials, and decide() passes SubjectMasks::none().
// The test expects no boundary and no key in any build, even with four active radials behind it.
TEST_F(PrefixCacheTest, ANotReadySubjectMaskInThePrefixNeverPins) {
    EditRecipe r = recipe(4, 0.1);
    LocalAdjustment subject = LocalAdjustment::newSubject();
    subject.id = "S";
    subject.adjustment.exposureEV = 0.3;
    r.locals.insert(r.locals.begin(), subject);
    for (double edit : {0.2, 0.3, 0.4}) {
        // back() is still EDIT, because the subject was inserted at the front.
        r.locals.back().adjustment.exposureEV = edit;
        EXPECT_EQ(decide(r), std::nullopt);
    }
    EXPECT_FALSE(cache.lastKey());
}

// The rewrite keeps the path but writes longer text, so the key must follow the file on disk. The
// fourth build sees a changed key and gives nullopt, and the fifth pins again as any kept key
// does.
TEST_F(PrefixCacheTest, RewritingTheLutFileUnderTheSamePathChangesTheKey) {
    TempDir dir;
    const auto lut = dir.write("look.cube", "LUT_3D_SIZE 2\n");
    EditRecipe r = recipe(4, 0.1);
    r.lut = LUTRef(lut.string(), 1);
    // Captures r by reference, so each call edits the same recipe and keeps its LUT.
    auto build = [&](double edit) {
        r.locals.back().adjustment.exposureEV = edit;
        return decide(r);
    };
    build(0.1);
    build(0.2);
    ASSERT_EQ(build(0.3), 4);

    dir.write("look.cube", "LUT_3D_SIZE 2\n# another look, same name\n");
    EXPECT_EQ(build(0.4), std::nullopt) << "the cached prefix was made with the old LUT";
    EXPECT_EQ(build(0.5), 4);
}

// Writing "abc" gives size 3. A path with no file reports exists false and compares equal to a
// default LutFileIdentity.
TEST_F(PrefixCacheTest, LutIdentityNamesSizeInodeAndTimes) {
    TempDir dir;
    const auto path = dir.write("a.cube", "abc");
    const LutFileIdentity a = LutFileIdentity::of(path.string());
    EXPECT_TRUE(a.exists);
    EXPECT_EQ(a.size, 3);
    EXPECT_NE(a.inode, 0u);
    EXPECT_FALSE(LutFileIdentity::of((dir / "missing.cube").string()).exists);
    EXPECT_EQ(LutFileIdentity::of((dir / "missing.cube").string()), LutFileIdentity{});
}

// After reset the cache holds no locals, no key and a zero count. The next builds then need the
// same steps as after construction: nullopt, nullopt, then 4.
TEST_F(PrefixCacheTest, ResetForgetsEverything) {
    decide(recipe(4, 0.1));
    decide(recipe(4, 0.2));
    cache.reset();
    EXPECT_TRUE(cache.lastLocals().empty());
    EXPECT_FALSE(cache.lastKey());
    EXPECT_EQ(cache.stableBuilds(), 0);
    EXPECT_EQ(decide(recipe(4, 0.3)), std::nullopt);
    EXPECT_EQ(decide(recipe(4, 0.4)), std::nullopt);
    EXPECT_EQ(decide(recipe(4, 0.5)), 4);
}

} // namespace
} // namespace vesk::test
