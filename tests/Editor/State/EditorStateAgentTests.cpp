// Agent recipe writes: written at once, rolled back on failure only when nothing has
// changed since, refused for a photo that is not the one open, and never left only in
// memory.

#include "Editor/State/EditorStateTestSupport.h"

namespace vesk::test {
namespace {

// Opens a folder of three photos; a is photo 1, which is selected after opening (the snapshot test
// shows it), and b is photo 2.
class EditorStateAgent : public EditorFixture {
protected:
    void SetUp() override {
        EditorFixture::SetUp();
        folder = makeFolder("shoot", 3);
        openFolder(folder);
        a = photo(folder, 1);
        b = photo(folder, 2);
    }

    // Starts a write whose result lands in `result` once the save queue has run.
    void write(const fs::path& url, std::function<void()> mutate) {
        // Cleared first so a write whose completion never arrives leaves result empty and the
        // ASSERT_TRUE checks catch it.
        result.reset();
        // This overload takes no revision; the completion callback stores the outcome for the test
        // to inspect.
        editor->performMCPRecipeWrite(url, mutate, [this](MCPRecipeWriteResult r) { result = r; });
    }
    // Runs only the save queue and the main queue (no time passes).
    void finishWrite() {
        // Repeats while either queue ran anything, because a save completion can post main-queue
        // work that queues more; no time passes, so debounced saves and status expiries do not
        // fire here.
        while (saveQueue->runAll() + main.runReady() > 0) {}
    }

    fs::path folder, a, b;
    std::optional<MCPRecipeWriteResult> result;
};

TEST_F(EditorStateAgent, SnapshotNamesThePhotoItsRevisionAndLens) {
    const MCPSelectionSnapshot snapshot = editor->mcpSelectionSnapshot();
    EXPECT_EQ(snapshot.url, a);
    // The snapshot's revision is the current target revision, which a later write can be bound to.
    EXPECT_EQ(snapshot.photoRevision, editor->mcpPhotoTargetRevision());
    ASSERT_TRUE(snapshot.lens);
    // The lens text is the one the fixture gives photo 1.
    EXPECT_EQ(snapshot.lens->lensModel, "lens of IMG_1.dng");
}

TEST_F(EditorStateAgent, ACommittedWriteIsOnDiskAndStaysInTheHistory) {
    write(a, [&] { editor->session().updateRecipe([](EditRecipe& r) { r.global.exposureEV = 1; }); });
    // Nothing is pending right after the write: the agent's change goes straight to the save queue
    // instead of through the debounced save.
    EXPECT_FALSE(editor->session().persistence().pending()); // written at once, not debounced
    finishWrite();
    ASSERT_TRUE(result);
    // committed(true) for a write that changed the recipe; the empty mutation below gives
    // committed(false).
    EXPECT_EQ(*result, MCPRecipeWriteResult::committed(true));
    auto saved = sidecarOf(a);
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->global.exposureEV, 1);
    advance(1);
    EXPECT_TRUE(editor->session().canUndo());

    write(a, [] {});
    finishWrite();
    EXPECT_EQ(*result, MCPRecipeWriteResult::committed(false));
}

TEST_F(EditorStateAgent, AFailedWriteWithNothingChangedSinceIsRolledBack) {
    editor->session().updateRecipe([](EditRecipe& r) { r.global.contrast = 0.2; });
    advance(1);
    editor->statusLine().postStatus(std::string("before"), std::nullopt);
    const EditRecipe before = editor->session().recipe();
    const auto undoDepth = editor->session().editor().undoStack().size();

    // While set, the fixture's saves fail, and the failure reason carries "disk full".
    failWrites->store(true);
    write(a, [&] {
        editor->session().updateRecipe([](EditRecipe& r) { r.global.exposureEV = 1; });
        editor->statusLine().postStatus(std::string("Exposure set"), StatusLifetime::appliedStep);
    });
    // The change is applied in memory before the save's outcome is known.
    EXPECT_EQ(editor->session().recipe().global.exposureEV, 1);
    finishWrite();
    ASSERT_TRUE(result);
    EXPECT_EQ(result->kind, MCPRecipeWriteResult::Kind::failed);
    EXPECT_TRUE(result->rolledBack);
    EXPECT_NE(result->reason.find("disk full"), std::string::npos);
    EXPECT_EQ(editor->session().recipe(), before);
    EXPECT_EQ(editor->session().editor().undoStack().size(), undoDepth);
    // The rollback also restores the status text that was shown before the write, replacing
    // "Exposure set".
    EXPECT_EQ(editor->statusLine().statusMessage(), "before");
    // "Exposure set" had a 1.5 s lifetime; after 5 s the restored text is still there, so that
    // expiry does not clear it.
    advance(5); // the restored text does not expire
    EXPECT_EQ(editor->statusLine().statusMessage(), "before");
    failWrites->store(false);
    advance(1);
    // With saves working again, the sidecar still holds exposure 0.
    EXPECT_EQ(sidecarOf(a)->global.exposureEV, 0); // the rollback saves nothing
}

TEST_F(EditorStateAgent, AFailedWriteAfterAUserEditIsNotRolledBackAndIsSavedLater) {
    failWrites->store(true);
    write(a, [&] { editor->session().updateRecipe([](EditRecipe& r) { r.global.exposureEV = 1; }); });
    // A user edit lands between the write and its outcome, so the failed write is no longer the
    // latest state and is kept.
    editor->session().updateRecipe([](EditRecipe& r) { r.global.contrast = 0.7; }); // the user, meanwhile
    finishWrite();
    ASSERT_TRUE(result);
    EXPECT_EQ(result->kind, MCPRecipeWriteResult::Kind::failed);
    EXPECT_FALSE(result->rolledBack);
    EXPECT_EQ(editor->session().recipe().global.exposureEV, 1);
    EXPECT_EQ(editor->session().recipe().global.contrast, 0.7);
    failWrites->store(false);
    advance(1);
    auto saved = sidecarOf(a);
    ASSERT_TRUE(saved);
    // Once saves work again, the next debounced save writes both the agent's and the user's
    // values.
    EXPECT_EQ(saved->global.exposureEV, 1);
    EXPECT_EQ(saved->global.contrast, 0.7);
}

TEST_F(EditorStateAgent, AFailedWriteOfAPhotoLeftMeanwhileIsKeptForSaving) {
    failWrites->store(true);
    write(a, [&] { editor->session().updateRecipe([](EditRecipe& r) { r.global.exposureEV = 1; }); });
    // Photo b is selected before the save's outcome arrives, so a rollback would no longer apply
    // to the photo shown.
    editor->select(b); // the user switches photos while the write is in flight
    finishWrite();
    ASSERT_TRUE(result);
    EXPECT_FALSE(result->rolledBack);
    // Photo b has no edits, so its recipe equals a default EditRecipe.
    EXPECT_EQ(editor->session().recipe(), EditRecipe()); // the other photo is untouched
    failWrites->store(false);
    advance(1);
    auto saved = sidecarOf(a);
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->global.exposureEV, 1);
    // Selecting a again loads the value that the later save wrote.
    editor->select(a);
    settle();
    EXPECT_EQ(editor->session().recipe().global.exposureEV, 1);
}

TEST_F(EditorStateAgent, AWriteForAnotherPhotoThanTheOpenOneIsRefused) {
    bool ran = false;
    // b is not the mounted photo: the mutation never runs, the result is targetChanged and neither
    // photo gets a sidecar.
    write(b, [&] {
        ran = true;
        editor->session().updateRecipe([](EditRecipe& r) { r.global.exposureEV = 1; });
    });
    finishWrite();
    ASSERT_TRUE(result);
    EXPECT_EQ(*result, MCPRecipeWriteResult::targetChanged());
    EXPECT_FALSE(ran);
    EXPECT_EQ(editor->session().recipe(), EditRecipe());
    advance(1);
    EXPECT_FALSE(fs::exists(EditRecipe::sidecarURL(a)));
    EXPECT_FALSE(fs::exists(EditRecipe::sidecarURL(b)));

    // While a folder is being opened no photo is mounted: refused as well.
    editor->open(folder);
    write(a, [&] { ran = true; });
    finishWrite();
    EXPECT_EQ(*result, MCPRecipeWriteResult::targetChanged());
    EXPECT_FALSE(ran);
}

TEST_F(EditorStateAgent, AWriteBoundBeforeThePhotoWasLeftAndEnteredAgainIsRefused) {
    // Leaving a and coming back gives a new target revision, so a write bound to the old one is
    // refused although the path still matches.
    const std::uint64_t bound = editor->mcpPhotoTargetRevision();
    editor->select(b);
    settle();
    editor->select(a);
    settle();
    ASSERT_NE(editor->mcpPhotoTargetRevision(), bound);
    bool ran = false;
    result.reset();
    editor->performMCPRecipeWrite(
        a, bound,
        [&] {
            ran = true;
            editor->session().updateRecipe([](EditRecipe& r) { r.global.exposureEV = 1; });
        },
        [this](MCPRecipeWriteResult r) { result = r; });
    // The refused write runs no mutation, and nothing is saved for a.
    finishWrite();
    ASSERT_TRUE(result);
    EXPECT_EQ(*result, MCPRecipeWriteResult::targetChanged());
    EXPECT_FALSE(ran);
    advance(1);
    EXPECT_FALSE(fs::exists(EditRecipe::sidecarURL(a)));

    // Bound to the revision of now, the same write goes through.
    editor->performMCPRecipeWrite(
        a, editor->mcpPhotoTargetRevision(),
        [&] { editor->session().updateRecipe([](EditRecipe& r) { r.global.exposureEV = 1; }); },
        [this](MCPRecipeWriteResult r) { result = r; });
    finishWrite();
    EXPECT_EQ(*result, MCPRecipeWriteResult::committed(true));
}

TEST_F(EditorStateAgent, TheAgentsEditIsOneUndoStepBetweenTheUsersEdits) {
    editor->session().updateRecipe([](EditRecipe& r) { r.global.contrast = 0.2; });
    // The 0.2 s gaps are shorter than the one-second advances used elsewhere to close a step; the
    // agent's write still becomes a step of its own, as the three undos show.
    advance(0.2);
    write(a, [&] {
        // The key-path form of the global setter, as an agent would use it.
        editor->activeAdjustmentService().setGlobalAdjustmentValue(AdjustmentDescriptor::exposureEV().keyPath, 1);
    });
    finishWrite();
    ASSERT_EQ(*result, MCPRecipeWriteResult::committed(true));
    advance(0.2);
    editor->session().updateRecipe([](EditRecipe& r) { r.global.tint = 0.3; });
    advance(1);

    editor->session().undo(); // the user's later edit
    EXPECT_EQ(editor->session().recipe().global.tint, 0);
    EXPECT_EQ(editor->session().recipe().global.exposureEV, 1);
    editor->session().undo(); // exactly the agent's change
    EXPECT_EQ(editor->session().recipe().global.exposureEV, 0);
    EXPECT_EQ(editor->session().recipe().global.contrast, 0.2);
    editor->session().undo(); // the user's earlier edit
    EXPECT_EQ(editor->session().recipe().global.contrast, 0);
}

TEST_F(EditorStateAgent, KeyPathWritesReachMonochromeAndTheNamedLocalWhateverIsSelected) {
    LocalAdjustment local = LocalAdjustment::newBrush();
    editor->session().updateRecipe([&](EditRecipe& r) { r.locals.push_back(local); });
    editor->maskEditService().setSelectedMaskID(local.id);
    // A global key-path write goes to the global adjustment even while a mask is selected; the
    // local's monochrome stays 0.
    editor->activeAdjustmentService().setGlobalAdjustmentValue(AdjustmentDescriptor::monochrome().keyPath, 0.5);
    editor->activeAdjustmentService().setAdjustmentValue(AdjustmentDescriptor::dehaze().keyPath, -0.25, local.id);
    // An unknown mask id changes nothing: neither the global nor the local dehaze receives 0.75.
    editor->activeAdjustmentService().setAdjustmentValue(AdjustmentDescriptor::dehaze().keyPath, 0.75, "no such mask");
    const EditRecipe& recipe = editor->session().recipe();
    EXPECT_EQ(AdjustmentDescriptor::monochrome().field(recipe.global), 0.5);
    EXPECT_EQ(AdjustmentDescriptor::monochrome().field(recipe.locals[0].adjustment), 0);
    EXPECT_EQ(recipe.locals[0].adjustment.dehaze, -0.25);
    EXPECT_EQ(recipe.global.dehaze, 0);
}

TEST_F(EditorStateAgent, WritabilityIsAskedThroughSeams) {
    const fs::path sidecar = dir.write("shoot/IMG_1.dng.vesk.json", "{}");
    EXPECT_TRUE(editor->session().editor().sidecarWritable(sidecar));
    EXPECT_TRUE(editor->session().editor().folderWritable(folder));
    // The probes replace the file system's answer; an empty function restores it, as the last
    // check shows.
    editor->session().editor().setSidecarWritableProbe([](const fs::path&) { return false; });
    editor->session().editor().setFolderWritableProbe([](const fs::path&) { return false; });
    EXPECT_FALSE(editor->session().editor().sidecarWritable(sidecar));
    EXPECT_FALSE(editor->session().editor().folderWritable(folder));
    editor->session().editor().setSidecarWritableProbe({}); // back to the kernel's answer
    EXPECT_TRUE(editor->session().editor().sidecarWritable(sidecar));
}

TEST_F(EditorStateAgent, RollingBackARawChangeDecodesTheBaseAgain) {
    failWrites->store(true);
    const std::size_t decodesBefore = decodes();
    // A denoise change on a RAW photo also changes the decoder's settings, so a new decode of the
    // base follows.
    write(a, [&] { editor->setDenoiseAmount(0.5); });
    // The re-decode for the new RAW settings runs before the write's outcome arrives.
    main.advanceSeconds(0.3);
    decodeQueue->runAll();
    main.runReady();
    ASSERT_EQ(decodes(), decodesBefore + 1);
    finishWrite();
    ASSERT_TRUE(result && result->rolledBack);
    EXPECT_EQ(editor->session().recipe().rawParams.luminanceNR, 0);
    advance(1);
    // The rollback returns luminanceNR to 0, which triggers one more decode, so the preview's base
    // matches the restored recipe.
    EXPECT_EQ(decodes(), decodesBefore + 2);
    EXPECT_EQ(editor->preview().baseParams().luminanceNR, 0);
}

TEST_F(EditorStateAgent, AnAgentUndoThatFailsIsReverted) {
    editor->session().updateRecipe([](EditRecipe& r) { r.global.contrast = 0.4; });
    advance(1);
    failWrites->store(true);
    // An undo made inside an agent write is also a change that can fail; on failure it is
    // reverted, contrast returns to 0.4 and no redo is left.
    write(a, [&] { editor->session().undo(); });
    EXPECT_EQ(editor->session().recipe().global.contrast, 0);
    finishWrite();
    ASSERT_TRUE(result && result->rolledBack);
    EXPECT_EQ(editor->session().recipe().global.contrast, 0.4);
    EXPECT_TRUE(editor->session().canUndo());
    EXPECT_FALSE(editor->session().canRedo());
}

} // namespace
} // namespace vesk::test
