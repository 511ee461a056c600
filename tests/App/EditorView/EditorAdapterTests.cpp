// The shell and canvas adapters over a headless editor on virtual time.

#include <QApplication>

#include "App/EditorView/EditorCanvasHost.h"
#include "App/EditorView/EditorStateShellHost.h"
#include "App/Shell/LaunchSwitches.h"
#include "Editor/State/EditorStateTestSupport.h"
#include "Engine/Recipe/AdjustmentDescriptor.h"
#include "TestSupport/QtApplication.h"

namespace vesk::test {
namespace {

// Builds the shell host over the fixture's main thread and services. The host owns its
// EditorState, which state() returns.
class ShellHostTest : public EditorFixture {
protected:
    void SetUp() override {
        qtApplication<QApplication>();
        host = std::make_unique<EditorStateShellHost>(main, makeServices());
    }
    // The host is destroyed in TearDown, before the fixture's destructor runs.
    void TearDown() override { host.reset(); }

    // The fixture's settling runs the queues the host's editor uses.
    EditorState& state() { return host->editorState(); }

    std::unique_ptr<EditorStateShellHost> host;
};

TEST_F(ShellHostTest, OpensAFolderAndAnswersTheStageInputs) {
    const auto folder = makeFolder("shoot", 2);
    std::filesystem::create_directories(dir / "empty");
    int changes = 0;
    // Counts every stageInputsChanged the host emits while the folder opens.
    QObject::connect(host.get(), &ShellEditorHost::stageInputsChanged, [&] { ++changes; });
    bool finished = false;
    host->open(folder);
    // Registered after open has begun but before settle, and still called once the open finishes.
    host->whenOpenFinished([&] { finished = true; });
    EXPECT_TRUE(host->hasFolder());
    // The host reports opening synchronously, and only settle brings the open to an end.
    EXPECT_TRUE(host->isOpeningFolder());
    settle();
    EXPECT_TRUE(finished);
    EXPECT_FALSE(host->isOpeningFolder());
    EXPECT_TRUE(host->hasImages());
    EXPECT_GT(changes, 0);
    // Opening a folder with photos selects the first one.
    EXPECT_EQ(state().sessionLibrary().selectionIndex(), 0);

    // A drop of unsupported things shows the guidance and opens nothing.
    EXPECT_FALSE(host->importExternalURLs({QUrl("https://example.org/x.jpg")}));
    EXPECT_TRUE(state().statusLine().statusMessage().has_value());
    // A dropped folder opens it.
    EXPECT_TRUE(host->importExternalURLs({QUrl::fromLocalFile(QString::fromStdString((dir / "empty").string()))}));
    settle();
    EXPECT_TRUE(host->hasFolder());
    EXPECT_FALSE(host->hasImages());
    // flush returns one message per failed save, so an empty list means everything was written.
    EXPECT_TRUE(host->flush().empty());
}

TEST_F(ShellHostTest, DemonstrationEditsReachTheSidecarAndUndo) {
    const auto folder = makeFolder("shoot", 1);
    host->open(folder);
    settle();
    EXPECT_FALSE(host->canUndo());
    int undoChanges = 0;
    QObject::connect(host.get(), &ShellEditorHost::undoStateChanged, [&] { ++undoChanges; });
    // Each demo entry pairs a descriptor pointer with the value to set.
    for (const auto& [descriptor, value] : LaunchSwitches::demoAdjustments())
        host->setAdjustmentValue(*descriptor, value);
    EXPECT_TRUE(host->canUndo());
    EXPECT_GT(undoChanges, 0);
    // Written by the flush of the quit path before the debounce fires.
    EXPECT_TRUE(host->flush().empty());
    const auto saved = sidecarOf(photo(folder, 1));
    ASSERT_TRUE(saved);
    for (const auto& [descriptor, value] : LaunchSwitches::demoAdjustments())
        EXPECT_DOUBLE_EQ(descriptor->field(saved->global), value) << descriptor->name;
    host->undo();
    // After undo, clarity is back at 0. Redo then brings back the 0.42 the demo set.
    EXPECT_DOUBLE_EQ(state().session().recipe().global.clarity, 0.0);
    EXPECT_TRUE(host->canRedo());
    host->redo();
    EXPECT_DOUBLE_EQ(state().session().recipe().global.clarity, 0.42);
}

TEST_F(ShellHostTest, AnOutOfRangeValueIsClampedAndUndoIsOffWithoutAPhoto) {
    EXPECT_FALSE(host->canUndo());
    // Undo with no photo open does nothing and raises no error.
    host->undo(); // nothing to undo, nothing happens
    const auto folder = makeFolder("shoot", 1);
    host->open(folder);
    settle();
    host->setAdjustmentValue(AdjustmentDescriptor::exposureEV(), 1000);
    // The stored exposure equals the descriptor's own clamp of 1000, not 1000 itself.
    EXPECT_DOUBLE_EQ(state().session().recipe().global.exposureEV, AdjustmentDescriptor::exposureEV().clamped(1000));
}

TEST_F(ShellHostTest, FlushReportsEveryFailingPhoto) {
    const auto folder = makeFolder("shoot", 2);
    host->open(folder);
    settle();
    // While the flag is set, every sidecar write fails.
    failWrites->store(true);
    host->setAdjustmentValue(AdjustmentDescriptor::contrast(), 0.3);
    state().select(1);
    // Edits on two photos are both pending, so the failing flush reports IMG_1 first and IMG_2
    // second.
    host->setAdjustmentValue(AdjustmentDescriptor::contrast(), 0.4);
    const auto failures = host->flush();
    ASSERT_EQ(failures.size(), 2u);
    EXPECT_NE(failures[0].find("IMG_1.dng"), std::string::npos);
    EXPECT_NE(failures[1].find("IMG_2.dng"), std::string::npos);
    // The failure flag and its detail stay set until a later flush succeeds.
    EXPECT_TRUE(host->recipeSaveFailed());
    EXPECT_TRUE(host->recipeSaveFailureDetail().has_value());
    failWrites->store(false);
    EXPECT_TRUE(host->flush().empty());
    EXPECT_FALSE(host->recipeSaveFailed());
}

TEST_F(ShellHostTest, StatusMessageIsWrittenDirectly) {
    host->setStatusMessage("perf noise 1");
    EXPECT_EQ(state().statusLine().statusMessage(), std::optional<std::string>("perf noise 1"));
    host->setStatusMessage(std::nullopt);
    EXPECT_FALSE(state().statusLine().statusMessage().has_value());
}

class CanvasHostTest : public EditorFixture {
protected:
    void SetUp() override {
        qtApplication<QApplication>();
        // Unlike the shell test, this one runs the fixture's own SetUp before building the model
        // over the editor and the host over the model.
        EditorFixture::SetUp();
        canvasModel = std::make_unique<CanvasModel>(*editor);
        canvasHost = std::make_unique<EditorCanvasHost>(*canvasModel);
    }
    std::unique_ptr<CanvasModel> canvasModel;
    // Declared after the model, so it is destroyed before the model it reads.
    std::unique_ptr<EditorCanvasHost> canvasHost;
};

TEST_F(CanvasHostTest, ReadsFollowTheEditorAndEachChangeIsAnnounced) {
    const auto folder = makeFolder("shoot", 1);
    openFolder(folder);
    int changed = 0;
    QObject::connect(canvasHost.get(), &CanvasHost::changed, [&] { ++changed; });
    editor->setShowSplitCompare(true);
    EXPECT_TRUE(canvasHost->showSplitCompare());
    editor->setSplitDividerFraction(0.25);
    EXPECT_DOUBLE_EQ(canvasHost->splitDividerFraction(), 0.25);
    editor->setShowHistogram(true);
    EXPECT_TRUE(canvasHost->showHistogram());
    editor->toolState().setCropping(true);
    EXPECT_TRUE(canvasHost->tools().cropping);
    // Each of the four editor changes is announced; GE allows for further signals along the way.
    EXPECT_GE(changed, 4);
    // The host hands out the editor's own loupe by reference, not a copy.
    EXPECT_EQ(&canvasHost->loupe(), &editor->loupe());
    EXPECT_GT(canvasHost->baseAspect(), 0);
}

TEST_F(CanvasHostTest, SpotHintFollowsThePendingTarget) {
    EXPECT_EQ(canvasHost->spotRemovalHint(),
              "Click a spot to remove · drag a placed spot's rim to resize, its centre to move");
    editor->toolState().setPendingSpotTarget(NormPoint{0.5, 0.5});
    // Once a target is pending, the hint asks for the source area instead.
    EXPECT_EQ(canvasHost->spotRemovalHint(), "Now click a clean source area to copy from");
}

TEST_F(CanvasHostTest, CropRectAndSpotEditsGoThroughTheEditRoad) {
    const auto folder = makeFolder("shoot", 1);
    openFolder(folder);
    // The crop goes through the session as an undoable edit.
    canvasHost->setCropRect(NormRect{0.1, 0.1, 0.5, 0.5});
    EXPECT_EQ(editor->session().recipe().crop.rect, (NormRect{0.1, 0.1, 0.5, 0.5}));
    EXPECT_TRUE(editor->session().canUndo());
    editor->session().updateRecipe([](EditRecipe& r) {
        r.spots.push_back(SpotEdit("s1", {0.2, 0.2}, 0.05, {0.4, 0.4}, SpotMode::heal));
    });
    canvasHost->updateSpot("s1", [](SpotEdit& s) { s.radius = 0.1; });
    EXPECT_DOUBLE_EQ(editor->session().recipe().spots[0].radius, 0.1);
    const auto before = editor->session().recipe();
    // An update naming an unknown spot id leaves the recipe exactly as it was.
    canvasHost->updateSpot("missing", [](SpotEdit& s) { s.radius = 0.3; });
    EXPECT_EQ(editor->session().recipe(), before);
}

TEST_F(CanvasHostTest, ZoomTurnsSplitCompareOffAndCancelDisarmsTheTool) {
    const auto folder = makeFolder("shoot", 1);
    openFolder(folder);
    editor->setShowSplitCompare(true);
    // Zooming with the loupe turns split compare off.
    canvasHost->toggleLoupe(PointF{0.5, 0.5});
    EXPECT_FALSE(editor->showSplitCompare());
    editor->toolState().setPlacingSpot(true);
    editor->toolState().setPendingSpotTarget(NormPoint{0.3, 0.3});
    // Cancelling the spot tool clears both the placing flag and the pending target.
    canvasHost->cancelTool(CanvasTool::spot);
    EXPECT_FALSE(editor->toolState().placingSpot());
    EXPECT_FALSE(editor->toolState().pendingSpotTarget().has_value());
    editor->toolState().setSamplingWB(true);
    // Cancelling white balance turns sampling off.
    canvasHost->cancelTool(CanvasTool::whiteBalance);
    EXPECT_FALSE(editor->toolState().samplingWB());
}

} // namespace
} // namespace vesk::test
