// The canvas tool commands of the editor state: the arming rules, white balance, spots,
// crop and aspect, the zoom forwards, and the refusal of non-finite values.

#include <cmath>
#include <limits>

#include "Editor/Commands/EditorCommandGates.h"
#include "Editor/State/EditorStateTestSupport.h"
#include "Platform/Foundation/PerfLog.h"

namespace vesk::test {
namespace {

// Each test starts with two stub photos open and the first one's base preview loaded; the tool
// commands below act on that photo's recipe.
class EditorStateTools : public EditorFixture {
protected:
    // The base SetUp must run first so `editor` exists before the folder is written and opened;
    // the ASSERT stops the test early if the fake engine gave no base preview.
    void SetUp() override {
        EditorFixture::SetUp();
        folder = makeFolder("shoot", 2);
        openFolder(folder);
        ASSERT_TRUE(editor->preview().base().has_value()); // 36 × 24: aspect 1.5
    }
    fs::path folder;
};

using Mode = bool (ToolState::*)() const;

// For each tool there are three phases: arming it with split compare on, arming it while zoomed,
// and disarming it with the other modes on.
TEST_F(EditorStateTools, ArmingOneClickToolTurnsTheOthersOffAndDisarmingTouchesNothingElse) {
    struct Case {
        const char* name;
        void (*toggle)(EditorState&);
        Mode own;
    };
    // The range colour picker is toggled through maskEditService rather than the editor, but its
    // state is read from the same ToolState.
    const Case cases[] = {
        {"white balance", [](EditorState& e) { e.toggleWBPicker(); }, &ToolState::samplingWB},
        {"eye", [](EditorState& e) { e.togglePlaceEye(); }, &ToolState::placingEye},
        {"sharpen object", [](EditorState& e) { e.togglePlaceSharpenObject(); }, &ToolState::placingSharpenObject},
        {"spot", [](EditorState& e) { e.toggleSpotRemoval(); }, &ToolState::placingSpot},
        {"range colour", [](EditorState& e) { e.maskEditService().toggleRangeColorPicker(); },
         &ToolState::samplingRangeColor},
        {"crop", [](EditorState& e) { e.toggleCrop(); }, &ToolState::cropping},
    };
    // The six click modes; after an arm exactly the one equal to `own` must read true.
    const Mode all[] = {&ToolState::samplingWB,  &ToolState::placingEye,         &ToolState::placingSharpenObject,
                        &ToolState::placingSpot, &ToolState::samplingRangeColor, &ToolState::cropping};
    ToolState& t = editor->toolState();
    // Every click mode but `own` on.
    const auto othersOn = [&](Mode own) {
        // Passing nullptr turns every mode on, because no member pointer compares equal to null.
        t.setSamplingWB(own != &ToolState::samplingWB);
        t.setPlacingEye(own != &ToolState::placingEye);
        t.setPlacingSharpenObject(own != &ToolState::placingSharpenObject);
        t.setPlacingSpot(own != &ToolState::placingSpot);
        t.setSamplingRangeColor(own != &ToolState::samplingRangeColor);
        t.setCropping(own != &ToolState::cropping);
    };
    // These metrics are what let cycleLoupe reach the zoom scale of 4 asserted below.
    editor->loupe().updateLoupeMetrics(2, 4);
    for (const Case& c : cases) {
        // Armed while split compare is on.
        editor->setShowSplitCompare(true);
        // `own` is left off, so the toggle that follows arms it rather than disarming it.
        othersOn(c.own);
        c.toggle(*editor);
        EXPECT_FALSE(editor->showSplitCompare()) << c.name;
        for (Mode m : all) EXPECT_EQ((t.*m)(), m == c.own) << c.name;
        // A second toggle disarms the tool again before the zoomed phase.
        c.toggle(*editor);

        // Armed while zoomed.
        othersOn(nullptr);
        // With every mode off, no click tool is armed when the loupe is zoomed next.
        t.setSamplingWB(false);
        t.setPlacingEye(false);
        t.setPlacingSharpenObject(false);
        t.setPlacingSpot(false);
        t.setSamplingRangeColor(false);
        t.setCropping(false);
        editor->cycleLoupe(PointF{0.5, 0.5});
        ASSERT_EQ(editor->loupe().zoomScale(), 4) << c.name;
        othersOn(c.own);
        // Arming a click tool drops the zoom back to 1 as well as turning the other modes off.
        c.toggle(*editor);
        EXPECT_EQ(editor->loupe().zoomScale(), 1) << c.name;
        for (Mode m : all) EXPECT_EQ((t.*m)(), m == c.own) << c.name;

        // Disarming changes only the tool itself.
        othersOn(nullptr);
        // Cropping stays on only when crop is the tool under test; for any other tool it starts
        // off, which is why the expectation below excludes it along with `own`.
        t.setCropping(c.own == &ToolState::cropping);
        editor->setShowSplitCompare(false);
        // othersOn(nullptr) left `own` armed too, so this toggle disarms it and should leave the
        // remaining modes untouched.
        c.toggle(*editor);
        for (Mode m : all) EXPECT_EQ((t.*m)(), m != c.own && m != &ToolState::cropping) << c.name;
    }
}

// Entering the detailed surface turns split compare off and runs what that change
// does (the before image dropped, a render asked for) also when it already was off.
// The preview counts every render it is asked for, also one that finds the picture
// shown up to date.
TEST_F(EditorStateTools, EnteringTheDetailedSurfaceRunsTheSplitCompareHandlerAlsoWhenOff) {
    // Sums both PerfLog names over the whole snapshot, so either kind of render request satisfies
    // the EXPECT_GE below.
    const auto renderRequests = [] {
        std::int64_t n = 0;
        for (const auto& [name, count] : PerfLog::snapshot().counts)
            if (name == "render()" || name == "render.unchanged") n += count;
        return n;
    };
    // Counting only happens while PerfLog is enabled; the reset and disable at the end keep these
    // counts out of other tests.
    PerfLog::setEnabledForTesting(true);
    for (const bool split : {true, false}) {
        SCOPED_TRACE(split ? "split compare on" : "split compare off");
        // Each round starts on the quick-finish surface, so the switch to detailed is a real
        // surface change.
        editor->quickFinishService().setEditorSurface(EditorSurface::quickFinish);
        editor->setShowSplitCompare(split);
        // Settling before the reset means only work started by the surface switch is counted.
        settle();
        PerfLog::reset();
        editor->quickFinishService().setEditorSurface(EditorSurface::detailed);
        settle();
        EXPECT_FALSE(editor->showSplitCompare());
        EXPECT_FALSE(editor->preview().renderOutput().beforeImage());
        EXPECT_GE(renderRequests(), 1);
    }
    PerfLog::reset();
    PerfLog::setEnabledForTesting(false);
}

TEST_F(EditorStateTools, WhiteBalanceResetPostsItsStatusEvenWhenNothingChanged) {
    // With the picker armed, the reset must also disarm it.
    editor->toolState().setSamplingWB(true);
    editor->resetWhiteBalanceToAsShot();
    // The photo is already as shot, so no undo step is recorded, yet the status message is still
    // posted.
    EXPECT_FALSE(editor->session().canUndo());
    EXPECT_FALSE(editor->toolState().samplingWB());
    EXPECT_EQ(editor->statusLine().statusMessage(), std::optional<std::string>("White balance reset to As Shot"));
    EXPECT_TRUE(editor->isWhiteBalanceAsShot());
    // A neutral temperature override makes the RAW photo no longer as shot; the second reset
    // clears the optional.
    editor->session().updateRecipe([](EditRecipe& r) { r.rawParams.neutralTemperature = 5000; });
    EXPECT_FALSE(editor->isWhiteBalanceAsShot()); // a RAW photo
    editor->resetWhiteBalanceToAsShot();
    EXPECT_FALSE(editor->session().recipe().rawParams.neutralTemperature.has_value());
}

TEST_F(EditorStateTools, TwoClicksPlaceOneSpot) {
    // The first click only stores a pending target and adds no undo step; the second click creates
    // the spot with radius 0.04 in heal mode, and the tool stays armed for the next spot.
    editor->toggleSpotRemoval();
    editor->placeSpot({0.2, 0.3});
    EXPECT_FALSE(editor->session().canUndo());
    EXPECT_EQ(editor->spotRemovalHint(), "Now click a clean source area to copy from");
    editor->placeSpot({0.6, 0.6});
    const auto& spots = editor->session().recipe().spots;
    ASSERT_EQ(spots.size(), 1u);
    EXPECT_EQ(spots[0].target, NormPoint(0.2, 0.3));
    EXPECT_EQ(spots[0].source, NormPoint(0.6, 0.6));
    EXPECT_EQ(spots[0].radius, 0.04);
    EXPECT_EQ(spots[0].mode, SpotMode::heal);
    EXPECT_FALSE(editor->toolState().pendingSpotTarget().has_value());
    EXPECT_TRUE(editor->toolState().placingSpot());
    EXPECT_EQ(editor->statusLine().statusMessage(),
              std::optional<std::string>("Spot healed — click another, or click the button to finish"));

    const std::string id = spots[0].id;
    editor->updateSpot(id, [](SpotEdit& s) { s.radius = 0.08; });
    EXPECT_EQ(editor->session().recipe().spots[0].radius, 0.08);
    const EditRecipe before = editor->session().recipe();
    // A NaN coordinate is refused and an unknown id removes nothing, so the whole recipe still
    // equals `before`.
    editor->updateSpot(id, [](SpotEdit& s) { s.target.x = std::nan(""); });
    editor->removeSpot("nobody");
    EXPECT_EQ(editor->session().recipe(), before);
    editor->removeSpot(id);
    EXPECT_TRUE(editor->session().recipe().spots.empty());

    editor->placeSpot({0.1, 0.1});
    // Toggling off drops the pending target, so re-arming starts the two-click sequence afresh.
    editor->toggleSpotRemoval(); // off: the pending target goes
    editor->toggleSpotRemoval();
    EXPECT_FALSE(editor->toolState().pendingSpotTarget().has_value());
}

// The base is 36×24 px. Ratio 1 gives the full 24 px height and a width of 24/36 = 2/3, centred at
// x = 1/6. Ratio 3 gives the full width and a height of 12/24 = 0.5 at y = 0.25. With one quarter
// turn the shown frame is 24×36, so ratio 1.5 is 24×16 on screen: that is the full height and a
// width of 16/36 = 4/9 in the unrotated frame, stored as aspect 2/3.
TEST_F(EditorStateTools, ApplyAspectCentresTheLargestRectangleAndFreesUnusableRatios) {
    struct Case {
        int quarterTurns;
        double ratio;
        std::optional<double> aspect;
        NormRect rect;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const NormRect earlier(0.1, 0.1, 0.5, 0.5);
    const Case cases[] = {
        {0, 1.0, 1.0, NormRect(1.0 / 6, 0, 2.0 / 3, 1)},
        {1, 1.5, 2.0 / 3, NormRect((1 - 4.0 / 9) / 2, 0, 4.0 / 9, 1)},
        {0, 3.0, 3.0, NormRect(0, 0.25, 1, 0.5)},
        {0, 0.0, std::nullopt, earlier},
        {0, -1.5, std::nullopt, earlier},
        {0, nan, std::nullopt, earlier},
        {1, std::numeric_limits<double>::infinity(), std::nullopt, earlier},
    };
    for (const Case& c : cases) {
        // Every case starts from the same rect and aspect 2, so a refused ratio shows up as
        // `earlier` kept and the aspect cleared.
        editor->session().updateRecipe([&](EditRecipe& r) {
            r.crop.rect = earlier;
            r.crop.aspect = 2.0;
            r.crop.orientation = ImageOrientation(c.quarterTurns);
        });
        editor->applyAspect(c.ratio);
        const CropSpec& crop = editor->session().recipe().crop;
        EXPECT_EQ(crop.aspect.has_value(), c.aspect.has_value()) << c.ratio;
        if (c.aspect) { EXPECT_NEAR(*crop.aspect, *c.aspect, 1e-12) << c.ratio; }
        EXPECT_NEAR(crop.rect.x, c.rect.x, 1e-12) << c.ratio;
        EXPECT_NEAR(crop.rect.y, c.rect.y, 1e-12) << c.ratio;
        EXPECT_NEAR(crop.rect.w, c.rect.w, 1e-12) << c.ratio;
        EXPECT_NEAR(crop.rect.h, c.rect.h, 1e-12) << c.ratio;
        EXPECT_EQ(crop.orientation.quarterTurns(), c.quarterTurns);
    }
    editor->applyAspect(std::nullopt);
    EXPECT_FALSE(editor->session().recipe().crop.aspect.has_value());
    // The loop left one quarter turn; rotateRight makes it two, and resetCrop restores the full
    // rect but keeps that orientation.
    editor->rotateRight();
    editor->resetCrop();
    EXPECT_EQ(editor->session().recipe().crop.rect, NormRect::full());
    EXPECT_EQ(editor->session().recipe().crop.orientation.quarterTurns(), 2);
}

TEST_F(EditorStateTools, NonFiniteValuesFromSettersAreRefused) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // A LUT is set first so setLUTAmount has a look to act on.
    editor->session().updateRecipe([](EditRecipe& r) { r.lut = LUTRef("/tmp/look.cube", 0.5); });
    const EditRecipe before = editor->session().recipe();
    editor->setCropRect(NormRect(nan, 0, 1, 1));
    editor->setCropRect(NormRect(0, 0, inf, 1));
    editor->setStraighten(nan);
    editor->setStraighten(-inf);
    editor->setLUTAmount(nan);
    editor->activeAdjustmentService().setAdjustmentValue(AdjustmentScalar::exposureEV, inf);
    editor->activeAdjustmentService().setGlobalAdjustmentValue(AdjustmentScalar::exposureEV, nan);
    editor->activeAdjustmentService().setHSLValue(ColorComponent::hue, nan);
    editor->activeAdjustmentService().setColorGradeBalance(inf);
    EXPECT_EQ(editor->session().recipe(), before);
    // A finite value is accepted, so the refusals above come from the values and not from the
    // setters.
    editor->setStraighten(2.5);
    EXPECT_EQ(editor->session().recipe().crop.straightenDegrees, 2.5);
}

TEST_F(EditorStateTools, ZoomForwardsAndTheTileFacts) {
    struct Edge {
        double pane;
        double edge;
    };
    // Across these cases the edge follows the pane size, held between 1400 and 4096.
    for (const Edge& e : {Edge{800, 1400}, Edge{1400, 1400}, Edge{2000, 2000}, Edge{4096, 4096}, Edge{5000, 4096}}) {
        editor->loupe().updateZoomTileResolution(e.pane);
        EXPECT_EQ(editor->loupe().zoomTileMaxEdge(), e.edge) << e.pane;
    }

    struct Crop {
        NormRect rect;
        double straighten;
        bool needsTile;
    };
    // A full-frame rect or a 0.96×0.5 rect with no straighten needs no tile; a 0.1° straighten or
    // a 0.9×0.9 rect does.
    for (const Crop& c : {Crop{NormRect(0, 0, 0.96, 0.5), 0, false}, Crop{NormRect::full(), 0.1, true},
                          Crop{NormRect(0, 0, 0.9, 0.9), 0, true}, Crop{NormRect::full(), 0, false}}) {
        editor->session().updateRecipe([&](EditRecipe& r) {
            r.crop.rect = c.rect;
            r.crop.straightenDegrees = c.straighten;
        });
        EXPECT_EQ(editor->cropNeedsTile(), c.needsTile) << c.rect.w << "×" << c.rect.h;
    }

    editor->loupe().updateLoupeMetrics(2, 4);
    editor->setShowSplitCompare(true);
    // Zooming in turns split compare off, just as arming a click tool does.
    editor->cycleLoupe(PointF{0.5, 0.5});
    EXPECT_FALSE(editor->showSplitCompare());
    EXPECT_EQ(editor->loupe().zoomScale(), 4);
    // Zoomed, the arrows pan the loupe; a click tool takes that back.
    EXPECT_TRUE(isEnabled(CommandGate::loupeActive, EditorCommandContext{*editor}));
    // Arming a click tool while zoomed takes the loupe command gate away.
    editor->toolState().setPlacingSpot(true);
    EXPECT_FALSE(isEnabled(CommandGate::loupeActive, EditorCommandContext{*editor}));
    editor->toolState().setPlacingSpot(false);
    editor->cycleLoupe(std::nullopt);
    EXPECT_EQ(editor->loupe().zoomScale(), 1);
    editor->loupe().updateLoupeMetrics(0.5, 0.5);
    editor->cycleLoupe(PointF{0.5, 0.5});
    EXPECT_EQ(editor->loupe().zoomScale(), 1); // a ceiling below 1 keeps the view unzoomed
}

} // namespace
} // namespace vesk::test
