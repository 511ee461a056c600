/*
 * Exercises ZoomCropTiles, which debounces requests for full-resolution zoom and crop tiles,
 * renders them on two manual serial worker queues and publishes the results into a
 * RenderOutputModel through a manual main queue. The fixture's render service records each
 * Request, runs an optional hook in the middle of the render, notes whether stop was requested,
 * and returns nothing or a result whose base is the cached base or the fixture's decoded image.
 * Tests move time with advanceSeconds, then drain the zoom worker, the crop worker and the main
 * queue, in that order, so that results get adopted. FakeHost supplies the editor state that each
 * schedule reads, and resetting it stands for the editor going away.
 */
#include <limits>
#include <memory>
#include <new>

#include <gtest/gtest.h>

#include "Editor/Preview/BeforeRecipe.h"
#include "Editor/Preview/PreviewRenderCoordinator.h"
#include "Editor/Tiles/TileFakes.h"
#include "Editor/Tiles/ZoomCropTiles.h"
#include "Engine/Recipe/RecipeVisionRoutes.h"

namespace vesk {
namespace {

using Request = FullResTileRenderer::Request;
using Result = FullResTileRenderer::Result;

// The default selected photo; adopted base URLs and subject mask keys are compared against it.
const FileURL kPhoto = "/photos/a.dng";

// Each override returns a public field, so a test steers the scheduler by writing fields. The
// defaults are zoomed on kPhoto with a 2400 tile edge and a centred half-size region; the curve
// backdrop is never on screen, and mask computation and status calls do nothing.
struct FakeHost : PreviewRenderHost {
    EditRecipe recipeValue;
    bool croppingValue = false;
    bool showBeforeValue = false;
    bool splitValue = false;
    bool overlayValue = false;
    std::optional<std::ptrdiff_t> maskIndex;
    std::optional<FileURL> selected = kPhoto;
    bool zoomed = true;
    double tileEdge = 2400;
    NormRect region{0.25, 0.25, 0.5, 0.5};
    SubjectMasks masks;
    std::optional<FileURL> masksURL;
    // Feeds the generation part of the subject mask key expected in
    // RequestsCarryMasksOfThisPhotoOnly.
    long long maskGeneration = 7;

    EditRecipe recipe() const override { return recipeValue; }
    bool cropping() const override { return croppingValue; }
    bool showBefore() const override { return showBeforeValue; }
    bool showSplitCompare() const override { return splitValue; }
    bool maskOverlayVisibleInPreview() const override { return overlayValue; }
    std::optional<std::ptrdiff_t> selectedMaskIndex() const override { return maskIndex; }
    bool curveBackdropOnScreen() const override { return false; }
    std::optional<FileURL> selectedURL() const override { return selected; }
    bool isZoomed() const override { return zoomed; }
    double zoomTileMaxEdge() const override { return tileEdge; }
    NormRect zoomVisibleRegion() const override { return region; }
    SubjectMasks subjectMasks() const override { return masks; }
    std::optional<FileURL> subjectMasksURL() const override { return masksURL; }
    long long subjectMaskGeneration() const override { return maskGeneration; }
    void computeSubjectMasksIfNeeded(const image::Image&, const FileURL&,
                                     const std::vector<VisionMaskRoute>&) override {}
    void postRenderStatus(const std::string&) override {}
    void clearRenderStatus(const std::string&) override {}
};

// A recipe whose person mask is active, so that the tiles want the person route.
EditRecipe recipeWithPersonMask() {
    EditRecipe r;
    // A subject mask with a nonzero exposure; the tests rely on wantedSubjectFoci then yielding at
    // least one route.
    LocalAdjustment local("A", "subject", MaskSpec(SubjectMask{}));
    local.adjustment.exposureEV = 1;
    r.locals.push_back(local);
    return r;
}

class ZoomCropTilesTest : public testing::Test {
protected:
    ZoomCropTilesTest() {
        ZoomCropTiles::Services services;
        // The request is recorded before the hook runs, so a hook that throws still counts as a
        // render. Stop is sampled after the hook, so an interruption that supersedes the work
        // shows up as stopSeen.
        services.render = [this](const Request& request, std::stop_token stop) -> std::optional<Result> {
            requests.push_back(request);
            if (duringRender) duringRender();
            stopSeen = stop.stop_requested();
            if (!succeed) return std::nullopt;
            auto bitmap = std::make_shared<image::Rgba8Bitmap>();
            bitmap->width = 10;
            FullResSubjectMasks masks;
            // Every wanted focus gets an entry with no raster, a present "no mask" that later
            // requests receive as cachedSubjectMasks.
            for (const auto& route : request.wantedFoci) masks.emplace(route, std::nullopt);
            // Echoing cachedBase keeps isSameAs(decoded) true across reuse; withBitmap false
            // yields a result with no bitmap.
            return Result{request.cachedBase ? *request.cachedBase : decoded, masks, withBitmap ? bitmap : nullptr};
        };
        services.maskRasters = rasters;
        services.zoomWorker = zoomWorker;
        services.cropWorker = cropWorker;
        // The host is only held through a shared_ptr, so tests can reset it to stand for the
        // editor going away.
        tiles = std::make_unique<ZoomCropTiles>(main, output, std::move(services));
        tiles->attach(host);
    }

    // Lets the debounce fire, runs the tile tasks and adopts their results.
    void settle() {
        // Advancing by exactly debounceSeconds lets a pending debounce fire.
        main.advanceSeconds(ZoomCropTiles::debounceSeconds);
        runTasks();
    }
    // Workers run before the main queue because their results are adopted on main.
    void runTasks() {
        zoomWorker->runAll();
        cropWorker->runAll();
        main.runUntilIdle();
    }
    // Width 0.5 is well under the 0.94 width that CropTileTest shows already needs a tile.
    void useTightCrop() { host->recipeValue.crop.rect = NormRect(0.1, 0.1, 0.5, 0.5); }

    ManualMainQueue main;
    RenderOutputModel output;
    std::shared_ptr<FakeHost> host = std::make_shared<FakeHost>();
    std::shared_ptr<test::FakeMaskRasterStore> rasters = std::make_shared<test::FakeMaskRasterStore>();
    std::shared_ptr<ManualSerialQueue> zoomWorker = std::make_shared<ManualSerialQueue>("zoom");
    std::shared_ptr<ManualSerialQueue> cropWorker = std::make_shared<ManualSerialQueue>("crop");
    // The 6000 by 4000 base that a render returns when it is given no cached base.
    image::Image decoded = test::imageOfExtent(0, 0, 6000, 4000);
    std::vector<Request> requests;
    // Runs inside render; tests use it to change the host, supersede work or throw.
    std::function<void()> duringRender;
    bool stopSeen = false;
    bool succeed = true;
    bool withBitmap = true;
    std::unique_ptr<ZoomCropTiles> tiles;
};

// Cases: a 0.95 width with no angle needs no tile, while 0.94 square does. A full rect needs one
// at 0.1 degrees or a NaN angle, and none at -0.0 or 0.
TEST_F(ZoomCropTilesTest, CropTileTest) {
    constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        NormRect rect;
        double angle;
        bool needs;
    } cases[] = {{{0, 0, 0.95, 0.5}, 0, false}, {{0, 0, 0.94, 0.94}, 0, true}, {{0, 0, 1, 1}, 0.1, true},
                 {{0, 0, 1, 1}, -0.0, false},   {{0, 0, 1, 1}, kNaN, true},    {{0, 0, 1, 1}, 0, false}};
    for (const auto& c : cases) {
        host->recipeValue.crop.rect = c.rect;
        host->recipeValue.crop.straightenDegrees = c.angle;
        EXPECT_EQ(tiles->cropNeedsTile(), c.needs) << c.rect.w << " " << c.angle;
    }
    // With no host, cropNeedsTile answers false.
    host.reset();
    EXPECT_FALSE(tiles->cropNeedsTile());
}

// Schedules at 0, 0.1 and 0.2 s: nothing renders by 0.349 s, and exactly one render happens at
// 0.35 s. Each schedule restarts the wait, and the render fires 0.15 s after the last schedule.
TEST_F(ZoomCropTilesTest, ZoomTilesAreDebouncedAndPublished) {
    tiles->scheduleZoomTile();
    main.advanceSeconds(0.1);
    tiles->scheduleZoomTile();
    main.advanceSeconds(0.1);
    tiles->scheduleZoomTile();
    main.advanceSeconds(0.149);
    runTasks();
    EXPECT_TRUE(requests.empty());
    main.advanceSeconds(0.001);
    runTasks();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].visibleRegion, host->region);
    EXPECT_EQ(requests[0].tileMaxEdge, 2400);
    EXPECT_FALSE(requests[0].cachedBase);
    ASSERT_TRUE(output.zoomTile());
    EXPECT_EQ(output.zoomTileRegion(), host->region);
    EXPECT_FALSE(tiles->hasZoomTileTask());

    // The decoded base is handed to the next tile of the same photo and RAW settings.
    EXPECT_TRUE(tiles->zoomFullBase()->isSameAs(decoded));
    // Only the region changes, so the decoded base is passed on as cachedBase.
    host->region = NormRect(0, 0, 0.5, 0.5);
    tiles->scheduleZoomTile();
    settle();
    ASSERT_EQ(requests.size(), 2u);
    ASSERT_TRUE(requests[1].cachedBase);
    EXPECT_TRUE(requests[1].cachedBase->isSameAs(decoded));
    EXPECT_EQ(output.zoomTileRegion(), NormRect(0, 0, 0.5, 0.5));

    // Changed RAW settings make the cached base unusable, so the request carries none.
    host->recipeValue.rawParams.exposureEV = 1; // another decode is needed
    tiles->scheduleZoomTile();
    settle();
    EXPECT_FALSE(requests[2].cachedBase);
}

// With zoom off, scheduleZoomTile cancels pending zoom and crop work and moves both generations on
// by one, and no render follows.
TEST_F(ZoomCropTilesTest, SchedulingWhileNotZoomedOnlySupersedes) {
    useTightCrop();
    host->zoomed = false;
    tiles->scheduleCropTile();
    EXPECT_TRUE(tiles->isCropTilePending());
    auto zoomGen = tiles->zoomTileGen(), cropGen = tiles->cropTileGen();
    tiles->scheduleZoomTile();
    EXPECT_FALSE(tiles->isCropTilePending());
    EXPECT_FALSE(tiles->isZoomTilePending());
    EXPECT_EQ(tiles->zoomTileGen(), zoomGen + 1);
    EXPECT_EQ(tiles->cropTileGen(), cropGen + 1);
    settle();
    EXPECT_TRUE(requests.empty());
}

// Each case interrupts a render already running; the stop token must be set, and neither a tile
// nor a base may be adopted.
TEST_F(ZoomCropTilesTest, LateZoomResultsAreDropped) {
    struct Case {
        const char* name;
        std::function<void(ZoomCropTiles&)> interrupt;
    } cases[] = {
        {"loupe reset", [](ZoomCropTiles& t) { t.loupeWasReset(); }},
        {"newer schedule", [](ZoomCropTiles& t) { t.scheduleZoomTile(); }},
        {"base decode",
         [](ZoomCropTiles& t) {
             t.clearFullResolutionCaches();
             t.supersedeZoomTileWork();
             t.supersedeCropTileWork();
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts with no tile and no cached base, so a failed adoption is visible.
        output.clearZoomTile();
        tiles->clearFullResolutionCaches();
        tiles->scheduleZoomTile();
        main.advanceSeconds(ZoomCropTiles::debounceSeconds); // the task is queued
        ASSERT_TRUE(tiles->hasZoomTileTask());
        duringRender = [&] { c.interrupt(*tiles); };
        zoomWorker->runOne(); // the render runs; the interruption happens meanwhile
        duringRender = nullptr;
        main.runUntilIdle();
        EXPECT_TRUE(stopSeen);
        EXPECT_FALSE(output.zoomTile());
        EXPECT_FALSE(tiles->zoomFullBase());
        // Drains whatever the interruption queued, for example the newer schedule, before the next
        // case begins.
        zoomWorker->runAll();
        cropWorker->runAll();
        main.runUntilIdle();
    }
}

// The region is read when the task is queued, so panning during the render changes neither the
// request nor where the tile is placed.
TEST_F(ZoomCropTilesTest, TheTileIsPlacedAtTheRegionItWasRequestedFor) {
    const NormRect requested = host->region;
    tiles->scheduleZoomTile();
    main.advanceSeconds(ZoomCropTiles::debounceSeconds);
    // The loupe pans while the tile renders; its own schedule has not fired yet.
    duringRender = [&] { host->region = NormRect(0.5, 0.5, 0.25, 0.25); };
    runTasks();
    duringRender = nullptr;
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].visibleRegion, requested);
    ASSERT_TRUE(output.zoomTile());
    EXPECT_EQ(output.zoomTileRegion(), requested) << "the pixels show the requested region, not the new one";
}

// Superseded after it was queued but before the worker ran: render is never called and the task
// slot is cleared.
TEST_F(ZoomCropTilesTest, CancelledTaskNeverRenders) {
    tiles->scheduleZoomTile();
    main.advanceSeconds(ZoomCropTiles::debounceSeconds);
    tiles->supersedeZoomTileWork();
    runTasks();
    EXPECT_TRUE(requests.empty());
    EXPECT_FALSE(tiles->hasZoomTileTask());
}

// Zoom ends while the task waits: the tile is not published, but the decoded base and its URL are
// still adopted.
TEST_F(ZoomCropTilesTest, ResultAfterLeavingZoomAdoptsCachesOnly) {
    tiles->scheduleZoomTile();
    main.advanceSeconds(ZoomCropTiles::debounceSeconds);
    host->zoomed = false;
    runTasks();
    EXPECT_FALSE(output.zoomTile());
    EXPECT_TRUE(tiles->zoomFullBase());
    EXPECT_EQ(tiles->zoomFullBaseURL(), kPhoto);

    // A failed render keeps the published tile and adopts nothing.
    host->zoomed = true;
    tiles->scheduleZoomTile();
    settle();
    auto published = output.zoomTile();
    ASSERT_TRUE(published);
    // A render that returns nothing leaves the earlier tile in place and clears the task.
    succeed = false;
    tiles->scheduleZoomTile();
    settle();
    EXPECT_EQ(output.zoomTile(), published);
    EXPECT_FALSE(tiles->hasZoomTileTask());
}

// Crop tiles carry no visible region, and the published rect is the crop rect the tile was asked
// for.
TEST_F(ZoomCropTilesTest, CropTiles) {
    useTightCrop();
    host->zoomed = false;
    tiles->scheduleCropTile();
    settle();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_FALSE(requests[0].visibleRegion);
    ASSERT_TRUE(output.cropTile());
    EXPECT_EQ(output.cropTileRect(), NormRect(0.1, 0.1, 0.5, 0.5));

    // The crop moved while the tile rendered: not published.
    output.clearCropTile();
    tiles->scheduleCropTile();
    main.advanceSeconds(ZoomCropTiles::debounceSeconds);
    // The crop rect moves after queuing, so the render still happens but its result no longer
    // matches and is dropped.
    host->recipeValue.crop.rect = NormRect(0.2, 0.1, 0.5, 0.5);
    runTasks();
    EXPECT_FALSE(output.cropTile());
    EXPECT_EQ(requests.size(), 2u);

    // Nothing is scheduled in split compare, while zoomed, cropping, or without a photo.
    for (auto block : {&FakeHost::splitValue, &FakeHost::zoomed, &FakeHost::croppingValue}) {
        // Each blocking flag is turned on alone, then turned off again before the next one.
        host.get()->*block = true;
        tiles->scheduleCropTile();
        EXPECT_FALSE(tiles->isCropTilePending());
        host.get()->*block = false;
    }
    host->selected.reset();
    tiles->scheduleCropTile();
    EXPECT_FALSE(tiles->isCropTilePending());

    // Split compare turning on hides the crop tile and drops crop work.
    host->selected = kPhoto;
    tiles->scheduleCropTile();
    settle();
    ASSERT_TRUE(output.cropTile());
    tiles->scheduleCropTile();
    // Turning split compare on clears the published crop tile and its rect at once and cancels the
    // pending crop work.
    tiles->splitCompareDidChange(true);
    EXPECT_FALSE(output.cropTile());
    EXPECT_FALSE(output.cropTileRect());
    EXPECT_FALSE(tiles->isCropTilePending());
    tiles->splitCompareDidChange(false); // changes nothing here
    EXPECT_FALSE(tiles->isCropTilePending());
}

// A render that throws bad_alloc after its request is recorded must not escape settle(); nothing
// is published or adopted, and the same worker then renders the next tile.
TEST_F(ZoomCropTilesTest, ARenderThatThrowsIsARenderThatGaveNothingAndTheWorkersLiveOn) {
    for (const bool zoom : {true, false}) {
        SCOPED_TRACE(zoom ? "zoom tile" : "crop tile");
        tiles->clearFullResolutionCaches();
        useTightCrop();
        host->zoomed = zoom;
        auto schedule = [&] { zoom ? tiles->scheduleZoomTile() : tiles->scheduleCropTile(); };
        auto published = [&] { return zoom ? bool(output.zoomTile()) : bool(output.cropTile()); };
        auto hasTask = [&] { return zoom ? tiles->hasZoomTileTask() : tiles->hasCropTileTask(); };

        duringRender = [] { throw std::bad_alloc(); };
        schedule();
        ASSERT_NO_THROW(settle());
        EXPECT_FALSE(published());
        EXPECT_FALSE(hasTask()) << "the task was cleared through the failure path";
        EXPECT_FALSE(tiles->zoomFullBase()) << "nothing adopted";

        duringRender = nullptr;
        schedule();
        settle();
        EXPECT_TRUE(published()) << "the next tile renders on the same worker";
        // Both outputs are cleared so that published() starts false for the other tile kind.
        output.clearZoomTile();
        output.clearCropTile();
    }
}

// After a loupe reset with zoom off, the zoom tile and its region are cleared and a crop tile is
// scheduled, which settle then publishes.
TEST_F(ZoomCropTilesTest, LoupeResetBringsBackTheCropTile) {
    useTightCrop();
    tiles->scheduleZoomTile();
    settle();
    ASSERT_TRUE(output.zoomTile());
    host->zoomed = false;
    tiles->loupeWasReset();
    EXPECT_FALSE(output.zoomTile());
    EXPECT_FALSE(output.zoomTileRegion());
    EXPECT_TRUE(tiles->isCropTilePending());
    settle();
    EXPECT_TRUE(output.cropTile());
}

// The before tile renders makeBeforeRecipe(live): global adjustments neutral, no locals and so no
// wanted foci, while the RAW settings and crop are kept. Because the RAW settings match, the
// decoded base is reused.
TEST_F(ZoomCropTilesTest, BeforeTilesKeepTheLiveRawSettingsAndCrop) {
    EditRecipe live = recipeWithPersonMask();
    live.rawParams.exposureEV = 0.7;
    live.rawParams.neutralTemperature = 4100;
    live.crop.rect = NormRect(0.1, 0.2, 0.5, 0.4);
    live.crop.orientation = ImageOrientation(1);
    live.global.exposureEV = 0.5;
    host->recipeValue = live;
    tiles->scheduleZoomTile();
    settle();
    ASSERT_TRUE(output.zoomTile());

    host->showBeforeValue = true;
    // The published zoom tile is cleared at once, before the before tile has rendered.
    tiles->refreshZoomTileForBefore();
    EXPECT_FALSE(output.zoomTile());
    EXPECT_FALSE(output.zoomTileRegion());
    settle();
    ASSERT_EQ(requests.size(), 2u);
    const Request& before = requests[1];
    EXPECT_EQ(before.recipe, makeBeforeRecipe(live));
    EXPECT_EQ(before.rawParams, live.rawParams);
    EXPECT_EQ(before.recipe.crop, live.crop);
    EXPECT_EQ(before.recipe.global, GlobalAdjustments{});
    EXPECT_TRUE(before.recipe.locals.empty());
    EXPECT_TRUE(before.wantedFoci.empty());
    // Same RAW settings: the before tile reuses the decoded base.
    EXPECT_TRUE(before.cachedBase);

    // With zoom off, refreshZoomTileForBefore schedules nothing.
    host->zoomed = false;
    tiles->refreshZoomTileForBefore(); // not zoomed: nothing
    EXPECT_FALSE(tiles->isZoomTilePending());
}

// Preview masks stored under another URL are withheld, while the subject token is still keyed by
// kPhoto, the route and generation 7. After the render, the full-resolution masks are adopted for
// kPhoto.
TEST_F(ZoomCropTilesTest, RequestsCarryMasksOfThisPhotoOnly) {
    host->recipeValue = recipeWithPersonMask();
    const VisionMaskRoute person = wantedSubjectFoci(host->recipeValue).at(0);
    host->masks.byRoute.emplace(person, test::imageOfExtent(0, 0, 600, 400));
    host->masksURL = FileURL("/photos/other.dng");
    tiles->scheduleZoomTile();
    settle();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].wantedFoci, std::vector<VisionMaskRoute>{person});
    EXPECT_TRUE(requests[0].previewSubjectMasks.empty());
    EXPECT_TRUE(requests[0].cachedSubjectMasks.empty());
    EXPECT_EQ(requests[0].subjectTokens.at(person), PreviewRenderCoordinator::subjectMaskKey(kPhoto, person, 7));
    EXPECT_EQ(requests[0].maskCache, rasters);
    EXPECT_EQ(tiles->fullResSubjectMasks().url(), kPhoto);

    // With matching URLs the preview mask is passed, together with the "no mask" entry adopted
    // from the previous tile.
    host->masksURL = kPhoto;
    tiles->scheduleZoomTile();
    settle();
    EXPECT_EQ(requests[1].previewSubjectMasks.size(), 1u);
    EXPECT_EQ(requests[1].cachedSubjectMasks.size(), 1u); // the present "no mask" of the last tile

    // Right after a base decode nothing full-resolution is handed on.
    tiles->clearFullResolutionCaches();
    // Clearing caches empties the raster store once, and the next request carries no base and no
    // cached masks.
    EXPECT_EQ(rasters->clears, 1);
    tiles->scheduleZoomTile();
    settle();
    EXPECT_FALSE(requests[2].cachedBase);
    EXPECT_TRUE(requests[2].cachedSubjectMasks.empty());

    // The overlay's local is passed only while the overlay is shown.
    host->maskIndex = 0;
    tiles->scheduleZoomTile();
    settle();
    // A selected mask index alone is not enough; overlayIndex is set only while the overlay is
    // visible.
    EXPECT_FALSE(requests[3].overlayIndex);
    host->overlayValue = true;
    tiles->scheduleZoomTile();
    settle();
    EXPECT_EQ(requests[4].overlayIndex, 0);
}

// With no photo, scheduling leaves nothing pending. Once the host is gone, a waiting tile never
// renders and every later schedule does nothing.
TEST_F(ZoomCropTilesTest, NothingHappensWithoutHostOrPhoto) {
    host->selected.reset();
    tiles->scheduleZoomTile();
    EXPECT_FALSE(tiles->isZoomTilePending());

    host->selected = kPhoto;
    tiles->scheduleZoomTile();
    host.reset(); // the editor goes away while the tile waits
    settle();
    EXPECT_TRUE(requests.empty());
    tiles->scheduleCropTile();
    tiles->refreshZoomTileForBefore();
    EXPECT_FALSE(tiles->isCropTilePending());
    EXPECT_FALSE(tiles->isZoomTilePending());
}

// Destroying the scheduler after its task was queued stops the task before render is called, and
// the output stays empty.
TEST_F(ZoomCropTilesTest, DestroyedSchedulerDropsItsResults) {
    tiles->scheduleZoomTile();
    main.advanceSeconds(ZoomCropTiles::debounceSeconds);
    tiles.reset();
    runTasks();
    EXPECT_TRUE(requests.empty()); // asked to stop before it started
    EXPECT_FALSE(output.zoomTile());
}

// The first settle adopts a base and masks for kPhoto. The second render's hook switches the
// selected photo, so its result is not adopted, and after the earlier clear nothing is held.
TEST_F(ZoomCropTilesTest, ALateTileOfAPhotoLeftBehindAdoptsNothing) {
    host->recipeValue = recipeWithPersonMask();
    tiles->scheduleZoomTile();
    settle();
    ASSERT_EQ(tiles->fullResSubjectMasks().url(), kPhoto);
    const auto keptBase = tiles->zoomFullBase();
    ASSERT_TRUE(keptBase);

    // The next tile renders for this photo, but the user has moved on when it lands.
    duringRender = [this] { host->selected = FileURL("/photos/next.dng"); };
    tiles->clearFullResolutionCaches();
    host->selected = kPhoto;
    tiles->scheduleZoomTile();
    settle();
    EXPECT_FALSE(tiles->zoomFullBase()) << "the late tile's base was not adopted";
    EXPECT_FALSE(tiles->fullResSubjectMasks().url()) << "nor its masks";
}

} // namespace
} // namespace vesk
