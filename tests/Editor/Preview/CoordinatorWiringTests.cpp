// How the coordinator meets its neighbours: the prefix boundary reaches the engine, the
// tile hooks follow renders and decodes, the performance log counts its steps, and
// the real queues carry their labels.

#include <functional>

#include "Platform/Foundation/PerfLog.h"
#include "Editor/Preview/PreviewTestSupport.h"

namespace vesk::test {
namespace {

class CoordinatorWiringTest : public PreviewFixture {};

// Builds active+1 radial locals with ids L0, L1 and so on. All are at exposure 0.5 except the one
// at index active, which gets edit. For example, (4, 0.1) gives L0 to L3 at 0.5 and L4 at 0.1. The
// id table has eight entries, so active must be at most 7.
EditRecipe recipeWithLocals(int active, double edit) {
    EditRecipe r;
    for (int i = 0; i <= active; ++i) {
        LocalAdjustment l = LocalAdjustment::newRadial(NormPoint(0.5, 0.5), 0.2, 0.2);
        static const char* const ids[] = {"L0", "L1", "L2", "L3", "L4", "L5", "L6", "L7"};
        l.id = ids[i];
        l.adjustment.exposureEV = i == active ? edit : 0.5;
        r.locals.push_back(l);
    }
    return r;
}

// The same locals are built with only L4 changing. The first two builds carry no boundary, and the
// third pins boundary 4, the index of the dragged local. decodeBase clears the cache's count and
// locals at once, so counting restarts under the new base.
TEST_F(CoordinatorWiringTest, ThePrefixBoundaryReachesTheEngineAndEveryDecodeResetsIt) {
    installBase("/photos/a.dng");
    host->recipeValue = recipeWithLocals(4, 0.1);
    auto boundaries = [&] {
        std::vector<std::optional<int>> out;
        for (const auto& call : engine->spotInputCalls) out.push_back(call.boundary);
        return out;
    };
    for (double edit : {0.1, 0.2, 0.3}) {
        coordinator.render(requestFor(recipeWithLocals(4, edit)));
        settle();
    }
    EXPECT_EQ(boundaries(), (std::vector<std::optional<int>>{std::nullopt, std::nullopt, 4}));

    // The host recipe matches the last render so that the re-decode's follow-up render builds this
    // recipe.
    host->recipeValue = recipeWithLocals(4, 0.3);
    coordinator.decodeBase("/photos/a.dng", true);
    EXPECT_EQ(coordinator.prefixCache().stableBuilds(), 0);
    EXPECT_TRUE(coordinator.prefixCache().lastLocals().empty());
    settle(); // the follow-up render is the first build after the reset
    EXPECT_EQ(boundaries().back(), std::nullopt);
    // The count starts again under the new base generation: the third identical build
    // after the decode is the first that pins.
    for (double edit : {0.4, 0.5}) {
        coordinator.render(requestFor(recipeWithLocals(4, edit)));
        settle();
    }
    const auto all = boundaries();
    // Of the two builds after the decode's follow-up, the first still has no boundary and the
    // second pins 4, making it the third identical build.
    EXPECT_EQ(std::vector<std::optional<int>>(all.end() - 2, all.end()),
              (std::vector<std::optional<int>>{std::nullopt, 4}));
}

struct KeptPrefixCase {
    const char* name;
    // A change made after the prefix is kept; `recipe` is what the drag goes on with.
    std::function<void(PreviewFixture&, PreviewRenderCoordinator&, EditRecipe& recipe)> change;
    std::vector<int> prefixBuildsAfter; // the boundaries of the prefixes built since
};

// reinstallBase is public so that a case's lambda, given only a PreviewFixture&, can reach it
// through a cast.
class KeptPrefixTest : public PreviewFixture, public ::testing::WithParamInterface<KeptPrefixCase> {
public:
    void reinstallBase() { installBase("/photos/a.dng"); }
};

// Five drags of L4 build the prefix of L0 to L3 once at boundary 4 and reuse it. After the case's
// change, three more drags show which rebuilds happen. The last tail recipe must equal the final
// drag's recipe.
TEST_P(KeptPrefixTest, AnUnchangedPrefixIsBuiltOnceAndAgainWhenWhatItIsMadeOfChanges) {
    const KeptPrefixCase& c = GetParam();
    installBase("/photos/a.dng");
    EditRecipe recipe = recipeWithLocals(4, 0.1);
    auto drag = [&](double edit) {
        recipe.locals.back().adjustment.exposureEV = edit;
        coordinator.render(requestFor(recipe));
        settle();
    };
    for (double edit : {0.1, 0.2, 0.3, 0.4, 0.5}) drag(edit);
    ASSERT_EQ(engine->prefixBuilds, std::vector<int>{4}) << "built with the first boundary, then kept";
    ASSERT_EQ(engine->spotInputCalls.size(), 5u);
    EXPECT_EQ(engine->spotInputCalls.back().boundary, 4);
    EXPECT_EQ(engine->spotInputCalls.back().precomputedCount, 5u) << "every mask came from the raster cache";

    // Only prefix builds made after the change are compared against the case.
    engine->prefixBuilds.clear();
    c.change(*this, coordinator, recipe);
    for (double edit : {0.6, 0.7, 0.8}) drag(edit);
    EXPECT_EQ(engine->prefixBuilds, c.prefixBuildsAfter);
    EXPECT_EQ(engine->spotInputCalls.back().boundary, 4);
    EXPECT_EQ(engine->tailRecipes().back(), recipe) << "the last job developed the last request";
}

// Changing nothing rebuilds nothing. Changing a prefix local, the global adjustments or the base
// rebuilds the prefix once. Clearing the mask rasters builds it twice: first without the rasters,
// then again once they are back.
INSTANTIATE_TEST_SUITE_P(
    Cases, KeptPrefixTest,
    ::testing::Values(KeptPrefixCase{"nothingElse", [](PreviewFixture&, PreviewRenderCoordinator&, EditRecipe&) {}, {}},
                      // The key changes: one build without a boundary, then the prefix is built anew.
                      KeptPrefixCase{"aPrefixLocal",
                                     [](PreviewFixture&, PreviewRenderCoordinator&, EditRecipe& r) {
                                         // Index 1 lies below boundary 4, so this change is inside
                                         // the kept prefix.
                                         r.locals[1].adjustment.exposureEV = 0.9;
                                     },
                                     {4}},
                      KeptPrefixCase{
                          "theGlobalAdjustments",
                          [](PreviewFixture&, PreviewRenderCoordinator&, EditRecipe& r) { r.global.contrast = 0.2; },
                          {4}},
                      KeptPrefixCase{"theBase",
                                     [](PreviewFixture& f, PreviewRenderCoordinator&, EditRecipe&) {
                                         // The cast is valid because this suite's fixture is a
                                         // KeptPrefixTest.
                                         static_cast<KeptPrefixTest&>(f).reinstallBase();
                                     },
                                     {4}},
                      // The key stays: built without the rasters at once, and again when they are back.
                      KeptPrefixCase{"theMaskRasters",
                                     [](PreviewFixture&, PreviewRenderCoordinator& c, EditRecipe&) {
                                         c.previewMaskRasterStore().clear();
                                     },
                                     {4, 4}}),
    [](const auto& info) { return std::string(info.param.name); });

// Records each hook by a short name, in call order, so a test can compare the exact sequence.
class RecordingTileHooks final : public PreviewTileHooks {
public:
    void supersedeZoomTileWork() override { calls.push_back("zoom"); }
    void supersedeCropTileWork() override { calls.push_back("crop"); }
    void scheduleCropTile() override { calls.push_back("schedule"); }
    void clearFullResolutionCaches() override { calls.push_back("clear"); }
    std::vector<std::string> calls;
};

// A render supersedes crop tile work and then schedules a crop tile. A decode of a new photo
// clears the full-resolution caches before superseding zoom and crop work. A reset only
// supersedes.
TEST_F(CoordinatorWiringTest, TileHooksFollowRendersAndDecodes) {
    RecordingTileHooks hooks;
    coordinator.setTileHooks(&hooks);
    installBase("/photos/a.dng");
    coordinator.render(requestFor(recipeWithExposure(1)));
    EXPECT_EQ(hooks.calls, (std::vector<std::string>{"crop", "schedule"}));

    hooks.calls.clear();
    coordinator.decodeBase("/photos/b.dng", false);
    EXPECT_EQ(hooks.calls, (std::vector<std::string>{"clear", "zoom", "crop"}));

    hooks.calls.clear();
    coordinator.resetBaseAndPreview();
    EXPECT_EQ(hooks.calls, (std::vector<std::string>{"zoom", "crop"}));
    // Detaches the hooks so the coordinator keeps no pointer to this local object once it goes out
    // of scope.
    coordinator.setTileHooks(nullptr);
}

// Only turning split compare on drops the crop tile and its rect; turning it off leaves them.
TEST_F(CoordinatorWiringTest, SplitCompareTurningOnClearsACropTile) {
    coordinator.renderOutput().setCropTile(std::make_shared<image::Rgba8Bitmap>(), NormRect(0, 0, 1, 1));
    coordinator.splitCompareDidChange(false);
    EXPECT_TRUE(coordinator.renderOutput().cropTile());
    coordinator.splitCompareDidChange(true);
    EXPECT_FALSE(coordinator.renderOutput().cropTile());
    EXPECT_FALSE(coordinator.renderOutput().cropTileRect());
}

// Two renders develop, each timing one spot-tail and one rasterise. The third render matches the
// shown picture and is counted as unchanged without developing. Only one mask raster is timed,
// because rasterising is queued from the second build onward.
TEST_F(CoordinatorWiringTest, ThePerformanceLogCountsRendersAndTimesTheJobSteps) {
    PerfLog::setEnabledForTesting(true);
    PerfLog::reset();
    installBase("/photos/a.dng");
    EditRecipe r;
    LocalAdjustment l = LocalAdjustment::newRadial(NormPoint(0.5, 0.5), 0.2, 0.2);
    l.adjustment.exposureEV = 1;
    r.locals.push_back(l);
    for (int i = 0; i < 2; ++i) { // the second build queues the mask for rasterising
        r.global.exposureEV = 0.1 * i;
        coordinator.render(requestFor(r));
        settle();
    }
    coordinator.render(requestFor(r)); // the picture shown: nothing to develop
    settle();
    const PerfLog::Snapshot snapshot = PerfLog::snapshot();
    PerfLog::reset();
    PerfLog::setEnabledForTesting(false);

    // Returns the named counter, or 0 when the snapshot never recorded it.
    auto count = [&](const std::string& name) -> std::int64_t {
        for (const auto& [n, c] : snapshot.counts)
            if (n == name) return c;
        return 0;
    };
    // Returns how many timing samples the snapshot holds for the name, or 0 when it has none.
    auto samples = [&](const std::string& name) -> std::int64_t {
        for (const auto& [n, t] : snapshot.timings)
            if (n == name) return t.n;
        return 0;
    };
    EXPECT_EQ(count("render()"), 2);
    EXPECT_EQ(count("render.unchanged"), 1);
    EXPECT_EQ(samples("render.spotTail"), 2);
    EXPECT_EQ(samples("render.rasterize"), 2);
    EXPECT_EQ(samples("render.maskRaster"), 1);
}

// Builds the real default queues and checks their labels. The nice value for user-interactive work
// must be lower than for user-initiated work; under the POSIX convention a lower nice value means
// a higher scheduling priority.
TEST(CoordinatorQueuesTest, TheRealQueuesCarryTheirLabels) {
    const auto queues = PreviewRenderCoordinator::makeDefaultQueues();
    EXPECT_EQ(queues.render->label(), "app.zavon.vesk.render");
    EXPECT_EQ(queues.decode->label(), "app.zavon.vesk.decode");
    EXPECT_EQ(niceValueFor(QualityOfService::userInteractive) < niceValueFor(QualityOfService::userInitiated), true);
}

} // namespace
} // namespace vesk::test
