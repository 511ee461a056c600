// The editor stage's model over the editor the application builds: the status pill's
// text and its announcements, which inspector shows and when it can be used, and what
// a newly selected mask does to the overlay and the click tools.

#include "Editor/Models/EditorStageModel.h"
#include "Editor/State/EditorStateTestSupport.h"

namespace vesk::test {
namespace {

// Builds the stage model over the fixture's editor and counts two of its signals, so each test can
// zero the counters and see what a single step announced.
class EditorStageModelTest : public EditorFixture {
protected:
    void SetUp() override {
        EditorFixture::SetUp();
        model = std::make_unique<EditorStageModel>(*editor);
        // These connections have no context object, so they last as long as the model; the fixture
        // owns the model, which keeps the captured this valid for every call.
        QObject::connect(model.get(), &EditorStageModel::statusChanged, [this] { ++statusChanges; });
        QObject::connect(model.get(), &EditorStageModel::editableChanged, [this] { ++editableChanges; });
    }
    std::unique_ptr<EditorStageModel> model;
    int statusChanges = 0;
    int editableChanges = 0;
};

TEST_F(EditorStageModelTest, TheStatusAndTheEditablePhotoAreAnnounced) {
    // The two queues are compared by address: the model hands out the editor's own main queue, not
    // a copy of it.
    EXPECT_EQ(&model->mainQueue(), &editor->mainQueue());
    EXPECT_FALSE(model->selectedImageIsEditable());
    EXPECT_FALSE(model->batchExporting());
    // No photo is open yet, so the test expects presentedStatus to be the raw status message,
    // reported with exactly one statusChanged.
    editor->statusLine().setStatusMessage(std::string("Copied"));
    EXPECT_EQ(statusChanges, 1);
    EXPECT_EQ(model->presentedStatus(), "Copied");
    EXPECT_EQ(editableChanges, 0) << "a status line is not a photo";

    const auto folder = makeFolder("shoot", 2);
    statusChanges = 0;
    // Opening the two-photo folder selects a photo, which should fire both signals and leave a
    // decoded, editable photo.
    openFolder(folder);
    EXPECT_GT(statusChanges, 0);
    EXPECT_GT(editableChanges, 0);
    EXPECT_TRUE(model->selectedImageIsEditable());
    // Once a photo is open, the pill is expected to show the editor's presentedEditorStatus, which
    // may differ from the bare message.
    EXPECT_EQ(model->presentedStatus(), editor->presentedEditorStatus());

    // A new selection is announced to both before its photo is decoded.
    statusChanges = editableChanges = 0;
    editor->select(1);
    EXPECT_GT(statusChanges, 0);
    EXPECT_GT(editableChanges, 0);
    // Straight after select(1) the new photo is not decoded yet, so it is expected not to be
    // editable until settle() runs.
    EXPECT_FALSE(model->selectedImageIsEditable());
    settle();
    EXPECT_TRUE(model->selectedImageIsEditable());
}

TEST_F(EditorStageModelTest, TheSurfaceAndToolSignalsAreRelayed) {
    int surfaces = 0, modes = 0, masks = 0;
    QObject::connect(model.get(), &EditorStageModel::editorSurfaceChanged, [&] { ++surfaces; });
    QObject::connect(model.get(), &EditorStageModel::toolModesChanged, [&] { ++modes; });
    QObject::connect(model.get(), &EditorStageModel::selectedMaskChanged, [&] { ++masks; });
    // Whichever surface is not current is picked, so setting it is a real change and surfaces must
    // count exactly 1.
    const EditorSurface other =
        model->editorSurface() == EditorSurface::quickFinish ? EditorSurface::detailed : EditorSurface::quickFinish;
    editor->quickFinishService().setEditorSurface(other);
    EXPECT_EQ(model->editorSurface(), other);
    EXPECT_EQ(surfaces, 1);
    editor->toolState().setPlacingSpot(true);
    EXPECT_EQ(modes, 1);
    editor->toolState().setSelectedMaskID(std::string("m"));
    EXPECT_EQ(masks, 1);
}

TEST_F(EditorStageModelTest, ASelectedMaskShowsItsOverlayAndEndsCropAndPicker) {
    openFolder(makeFolder("shoot", 1));
    ToolState& tools = editor->toolState();
    struct Case {
        const char* name;
        bool before;
        bool overlay;
    };
    // Two rounds with the same steps: with the after image shown the overlay is expected on, and
    // with the before image it is expected off.
    const Case cases[] = {{"after image", false, true}, {"before image", true, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each round adds a fresh radial mask, and the test relies on that new mask being the
        // selected one when followSelectedMask runs.
        ASSERT_TRUE(editor->maskLifecycleService().addMask(AddMaskKind::radial));
        editor->setShowBefore(c.before);
        tools.setCropping(true);
        tools.setSamplingWB(true);
        tools.setPlacingSpot(true);
        // All three click tools are switched on first, so one call shows which ones a selected
        // mask ends: cropping and samplingWB, but not placingSpot.
        model->followSelectedMask();
        EXPECT_EQ(tools.showMaskOverlay(), c.overlay);
        EXPECT_FALSE(tools.cropping());
        EXPECT_FALSE(tools.samplingWB());
        EXPECT_TRUE(tools.placingSpot()) << "other tools stay";
        tools.setPlacingSpot(false);
    }
    // Without a selected mask the overlay goes and the tools are left alone.
    editor->setShowBefore(false);
    // The selection is cleared and the overlay forced on, so turning the overlay off and leaving
    // cropping on can both be seen.
    tools.setSelectedMaskID(std::nullopt);
    tools.setShowMaskOverlay(true);
    tools.setCropping(true);
    model->followSelectedMask();
    EXPECT_FALSE(tools.showMaskOverlay());
    EXPECT_TRUE(tools.cropping());
}

} // namespace
} // namespace vesk::test
