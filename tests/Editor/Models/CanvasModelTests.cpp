// The canvas's model over the editor the application builds: every change the canvas
// paints from is announced, the reads are the editor's, and the commands reach the
// editor's tools, loupe and masks.

#include <functional>
#include <string>

#include "Editor/Models/CanvasModel.h"
#include "Editor/State/EditorStateTestSupport.h"

namespace vesk::test {
namespace {

// SetUp builds a CanvasModel over the fixture's editor and counts every changed signal in changes;
// the tests reset that count before the step they measure.
class CanvasModelTest : public EditorFixture {
protected:
    void SetUp() override {
        EditorFixture::SetUp();
        model = std::make_unique<CanvasModel>(*editor);
        QObject::connect(model.get(), &CanvasModel::changed, [this] { ++changes; });
    }
    // The assertion makes sure a base preview exists before any test reads preview state.
    void openTwo() {
        folder = makeFolder("shoot", 2);
        openFolder(folder);
        ASSERT_TRUE(editor->preview().base().has_value());
    }
    // A radial mask, selected.
    std::string addSelectedRadial() {
        // settle() lets pending editor work finish before the identifier is read back from the
        // tool state's selection.
        EXPECT_TRUE(editor->maskLifecycleService().addMask(AddMaskKind::radial));
        settle();
        return *editor->toolState().selectedMaskID();
    }

    fs::path folder;
    std::unique_ptr<CanvasModel> model;
    int changes = 0;
};

// Each row zeroes the count, makes one change and expects at least one signal. The rows share one
// editor and run in order, so each row starts from the state the earlier rows left; "selected
// mask", for example, clears the radial selected above.
TEST_F(CanvasModelTest, EveryChangeTheCanvasPaintsFromIsAnnounced) {
    openTwo();
    addSelectedRadial();
    struct Case {
        const char* name;
        std::function<void()> change;
    };
    const Case cases[] = {
        {"recipe", [&] { editor->session().updateRecipe([](EditRecipe& r) { r.global.exposureEV = 0.5; }); }},
        {"before", [&] { editor->setShowBefore(true); }},
        {"split compare", [&] { editor->setShowSplitCompare(true); }},
        {"divider", [&] { editor->setSplitDividerFraction(0.3); }},
        {"histogram", [&] { editor->setShowHistogram(true); }},
        {"clipping", [&] { editor->setShowClipping(true); }},
        {"slider drag", [&] { editor->setIsAdjustingSlider(true); }},
        {"tool mode", [&] { editor->toolState().setPlacingEye(true); }},
        {"selected mask", [&] { editor->toolState().setSelectedMaskID(std::nullopt); }},
        {"selection and decode", [&] { editor->select(1); }},
        // Only the rendered preview of a committed edit arrives while this row counts.
        {"new preview",
         [&] {
             // The loop resets the count before this lambda runs. This row therefore settles
             // earlier work, commits an edit, zeroes the count itself and settles again, so only
             // signals from the rendered preview arriving are counted.
             settle();
             editor->session().updateRecipe([](EditRecipe& r) { r.global.exposureEV = 0.8; });
             changes = 0;
             settle();
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        changes = 0;
        c.change();
        EXPECT_GT(changes, 0);
    }
}

// Before any folder is open, the aspect is 1.0 and there is no preview or pixel size. Once one is
// open, the loupe, render output and tools are the editor's own objects, compared by address, and
// every flag follows the editor's setters.
TEST_F(CanvasModelTest, ReadsAreTheEditorsOwn) {
    EXPECT_DOUBLE_EQ(model->baseAspect(), 1.0) << "no photo";
    EXPECT_FALSE(model->hasPreview());
    EXPECT_FALSE(model->fullResPixelSize().has_value());
    openTwo();
    EXPECT_EQ(&model->loupe(), &editor->loupe());
    EXPECT_EQ(&model->renderOutput(), &editor->preview().renderOutput());
    EXPECT_EQ(&model->tools(), &editor->toolState());
    EXPECT_TRUE(model->hasPreview());
    EXPECT_DOUBLE_EQ(model->baseAspect(), editor->baseAspect());
    EXPECT_EQ(model->fullResPixelSize(), editor->preview().fullResPixelSize());
    editor->setShowSplitCompare(true);
    editor->setSplitDividerFraction(0.25);
    editor->setShowHistogram(true);
    editor->setShowClipping(true);
    editor->setIsAdjustingSlider(true);
    EXPECT_TRUE(model->showSplitCompare());
    EXPECT_DOUBLE_EQ(model->splitDividerFraction(), 0.25);
    EXPECT_TRUE(model->showHistogram());
    EXPECT_TRUE(model->showClipping());
    EXPECT_TRUE(model->isAdjustingSlider());
    editor->setShowBefore(true);
    EXPECT_TRUE(model->showBefore());
    editor->session().updateRecipe([](EditRecipe& r) { r.global.contrast = 0.25; });
    EXPECT_DOUBLE_EQ(model->recipe().global.contrast, 0.25);
    EXPECT_FALSE(model->decodeFailureMessage().has_value());
    editor->select(1);
    // Selecting the second image starts a decode, which shows at once in isDecoding.
    EXPECT_TRUE(model->isDecoding());
}

// Each row holds a pointer to a ToolState getter and a pointer to a CanvasModel end method. For
// each tool, all six tools are armed and then only that tool's end method is called. Comparing
// addresses (&other != &c) checks that only the row's own flag went off.
TEST_F(CanvasModelTest, EachDisarmEndsOnlyItsOwnTool) {
    openTwo();
    using Flag = bool (ToolState::*)() const;
    struct Case {
        const char* name;
        Flag flag;
        std::function<void()> arm;
        void (CanvasModel::*end)();
    };
    ToolState& tools = editor->toolState();
    const Case cases[] = {
        {"crop", &ToolState::cropping, [&] { tools.setCropping(true); }, &CanvasModel::endCropping},
        {"eye", &ToolState::placingEye, [&] { tools.setPlacingEye(true); }, &CanvasModel::endPlacingEye},
        {"white balance", &ToolState::samplingWB, [&] { tools.setSamplingWB(true); },
         &CanvasModel::endSamplingWhiteBalance},
        {"sharpen object", &ToolState::placingSharpenObject, [&] { tools.setPlacingSharpenObject(true); },
         &CanvasModel::endPlacingSharpenObject},
        {"spot", &ToolState::placingSpot, [&] { tools.setPlacingSpot(true); }, &CanvasModel::endPlacingSpot},
        {"range colour", &ToolState::samplingRangeColor, [&] { tools.setSamplingRangeColor(true); },
         &CanvasModel::endSamplingRangeColor},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Every tool on at once (the plain setters have no arming rules).
        for (const Case& other : cases) other.arm();
        (model.get()->*c.end)();
        for (const Case& other : cases) EXPECT_EQ((tools.*other.flag)(), &other != &c) << other.name;
    }
    tools.setPlacingSpot(true);
    tools.setPendingSpotTarget(NormPoint{0.3, 0.3});
    // With a target pending, the hint asks for a source. Ending spot placement drops the pending
    // target, and the hint goes back to its general text.
    EXPECT_EQ(model->spotRemovalHint(), "Now click a clean source area to copy from");
    model->endPlacingSpot();
    EXPECT_FALSE(tools.pendingSpotTarget().has_value()) << "a half-placed spot is dropped";
    EXPECT_EQ(model->spotRemovalHint(),
              "Click a spot to remove · drag a placed spot's rim to resize, its centre to move");
}

// Model commands go through the session: the crop lands in the recipe and can be undone. Two
// clicks with spot removal on make one spot, the first click giving the target and the second the
// source. Zooming with toggleLoupe or zoomBy turns split compare off and raises the zoom above 1,
// and resetZoom brings it back to 1.
TEST_F(CanvasModelTest, ClicksGoDownTheEditRoadAndZoomLeavesSplitCompare) {
    openTwo();
    model->setCropRect(NormRect{0.1, 0.1, 0.5, 0.5});
    EXPECT_EQ(editor->session().recipe().crop.rect, (NormRect{0.1, 0.1, 0.5, 0.5}));
    EXPECT_TRUE(editor->session().canUndo());

    editor->toggleSpotRemoval();
    model->placeSpot(NormPoint{0.2, 0.2});
    model->placeSpot(NormPoint{0.6, 0.6});
    ASSERT_EQ(editor->session().recipe().spots.size(), 1u);
    const std::string id = editor->session().recipe().spots[0].id;
    model->updateSpot(id, [](SpotEdit& s) { s.radius = 0.1; });
    EXPECT_DOUBLE_EQ(editor->session().recipe().spots[0].radius, 0.1);

    editor->loupe().updateLoupeMetrics(2, 4); // the stub photo is tiny: room to zoom
    editor->setShowSplitCompare(true);
    model->toggleLoupe(PointF{0.5, 0.5});
    EXPECT_FALSE(editor->showSplitCompare());
    EXPECT_GT(editor->loupe().zoomScale(), 1);
    model->resetZoom();
    EXPECT_DOUBLE_EQ(editor->loupe().zoomScale(), 1);
    editor->setShowSplitCompare(true);
    model->zoomBy(2, PointF{100, 100}, SizeF{400, 300});
    EXPECT_FALSE(editor->showSplitCompare());
    EXPECT_GT(editor->loupe().zoomScale(), 1);
    model->setSplitDividerFraction(0.75);
    EXPECT_DOUBLE_EQ(editor->splitDividerFraction(), 0.75);
}

// During a drag, only the overlay's copy of the mask moves; the selected mask in the recipe keeps
// its old centre until endMaskDrag commits the change.
TEST_F(CanvasModelTest, AHandleDragShowsLiveGeometryAndCommitsAtTheEnd) {
    openTwo();
    addSelectedRadial();
    const double start = model->selectedMaskForOverlay()->get<RadialMask>()->center.x;
    model->updateMaskDragGeometry([](MaskSpec& s) { s.get<RadialMask>()->center.x += 0.2; });
    EXPECT_DOUBLE_EQ(model->selectedMaskForOverlay()->get<RadialMask>()->center.x, start + 0.2);
    EXPECT_DOUBLE_EQ(editor->maskLifecycleService().selectedMask()->get<RadialMask>()->center.x, start)
        << "not committed yet";
    model->endMaskDrag();
    EXPECT_DOUBLE_EQ(editor->maskLifecycleService().selectedMask()->get<RadialMask>()->center.x, start + 0.2);

    // Brush strokes land only on a brush term.
    EXPECT_TRUE(editor->maskLifecycleService().addMask(LocalAdjustment::newBrush()));
    settle();
    const EditRecipe unpainted = model->recipe();
    // With no stroke begun, appending a point leaves the recipe equal to its copy from before.
    model->appendBrushPoint(NormPoint{0.1, 0.1}); // no stroke yet: nothing to extend
    EXPECT_EQ(model->recipe(), unpainted);
    EXPECT_TRUE(model->beginBrushStroke(0.06, 0.7));
    EXPECT_TRUE(model->appendBrushPoint(NormPoint{0.1, 0.2}));
    const BrushMask* brush = model->recipe().locals.back().mask.get<BrushMask>();
    ASSERT_NE(brush, nullptr);
    ASSERT_EQ(brush->strokes.size(), 1u);
    // After one append there is exactly one point, so beginning a stroke adds no point by itself.
    EXPECT_EQ(brush->strokes[0].points.size(), 1u);
}

} // namespace
} // namespace vesk::test
