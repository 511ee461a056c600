// The editor headless: construction, opening a folder, the edit road with its render,
// save and re-decode, switching photos with undo kept per photo, and the revision that
// agents compare.

#include "Editor/State/EditorStateTestSupport.h"
#include "Editor/State/SyntheticPerfPhoto.h"

namespace vesk::test {
namespace {

using EditorStateRoad = EditorFixture;

TEST_F(EditorStateRoad, StartsEmptyWithEveryServiceHostedByTheEditor) {
    EXPECT_FALSE(editor->sessionLibrary().selectedURL());
    EXPECT_FALSE(editor->statusLine().statusMessage());
    EXPECT_EQ(editor->mcpPhotoTargetRevision(), 0u);
    EXPECT_EQ(editor->splitDividerFraction(), 0.5);
    EXPECT_TRUE(editor->maskStripCollapsed());
    EXPECT_EQ(editor->quickFinishService().editorSurface(), EditorSurface::quickFinish);
    EXPECT_EQ(editor->presentedEditorStatus(), "Ready");
    // Construction opens, decodes and renders nothing.
    settle();
    EXPECT_EQ(renders(), 0u);
    EXPECT_EQ(decodes(), 0u);
    EXPECT_EQ(main.pendingCount(), 0u);
    // The preset library reaches its host: saving posts through the editor's line.
    editor->presetLibraryService().saveCurrent("Mine");
    EXPECT_EQ(editor->statusLine().statusMessage(), "Saved preset \u201CMine\u201D");
}

TEST_F(EditorStateRoad, MaskStripPreferenceCountsOnlyAStoredBoolean) {
    struct Case {
        const char* name;
        std::optional<PreferenceValue> stored;
        bool collapsed;
    };
    // Only a stored boolean overrides the collapsed default; a missing key and the string "false"
    // both leave the strip collapsed.
    const Case cases[] = {
        {"absent", std::nullopt, true},
        {"false", PreferenceValue(false), false},
        {"true", PreferenceValue(true), true},
        {"a string", PreferenceValue(std::string("false")), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets a fresh in-memory store and a rebuilt editor, so no case sees what an
        // earlier one stored.
        surfacePreferences = Preferences::inMemory();
        if (c.stored) { ASSERT_TRUE(surfacePreferences->set(EditorState::maskStripCollapsedKey, *c.stored)); }
        build();
        EXPECT_EQ(editor->maskStripCollapsed(), c.collapsed);
    }
    // Without a store of its own the editor surface's choices live in the standard
    // preferences, as in the application.
    surfacePreferences.reset();
    build();
    editor->setMaskStripCollapsed(false);
    editor->quickFinishService().setEditorSurface(EditorSurface::detailed);
    build();
    EXPECT_FALSE(editor->maskStripCollapsed());
    EXPECT_EQ(editor->quickFinishService().editorSurface(), EditorSurface::detailed);
    EXPECT_EQ(standardPreferences->value(EditorState::maskStripCollapsedKey), std::optional(PreferenceValue(false)));
}

TEST_F(EditorStateRoad, DamagedRecentFoldersFileGivesAnEmptyListAndStaysAsItWas) {
    // The file holds broken JSON; loading it must give an empty list without rewriting or
    // repairing the file.
    const fs::path file = dir.write("support/recent-folders.json", "{ not json");
    build();
    settle();
    EXPECT_TRUE(editor->recentFoldersStore().items().empty());
    EXPECT_EQ(readFile(file), "{ not json");
}

TEST_F(EditorStateRoad, OpeningAFolderSelectsTheFirstPhotoAndRecordsTheFolder) {
    const fs::path folder = makeFolder("shoot", 5);
    editor->open(folder);
    // The revision moves to 1 at once on open, before the scan; the switch to the first photo adds
    // another step only once the queues run.
    EXPECT_EQ(editor->mcpPhotoTargetRevision(), 1u); // before anything is loaded
    settle();
    EXPECT_EQ(editor->sessionLibrary().images().size(), 5u);
    ASSERT_TRUE(editor->sessionLibrary().selectedURL());
    EXPECT_EQ(*editor->sessionLibrary().selectedURL(), photo(folder, 1));
    EXPECT_EQ(*editor->session().mountedURL(), photo(folder, 1));
    EXPECT_TRUE(editor->selectedImageIsEditable());
    ASSERT_EQ(editor->recentFoldersStore().items().size(), 1u);
    // The stored path is compared in canonical form, so a relative or linked folder path still
    // matches.
    EXPECT_EQ(editor->recentFoldersStore().items().front().entry.lastKnownPath, fs::canonical(folder).string());
    EXPECT_EQ(decodes(), 1u);
}

TEST_F(EditorStateRoad, AContrastChangeRendersOnceAndIsSavedAfterTheQuietTime) {
    const fs::path folder = makeFolder("shoot", 5);
    openFolder(folder);
    const std::size_t rendersBefore = renders();
    const std::size_t decodesBefore = decodes();

    editor->session().updateRecipe([](EditRecipe& r) { r.global.contrast = 0.3; });
    settle();
    EXPECT_EQ(renders(), rendersBefore + 1);
    EXPECT_FALSE(fs::exists(EditRecipe::sidecarURL(photo(folder, 1))));

    // At 0.39 s after the edit nothing is on disk yet, and at 0.41 s the sidecar exists, so the
    // save quiet time lies between the two.
    advance(0.39);
    EXPECT_FALSE(fs::exists(EditRecipe::sidecarURL(photo(folder, 1))));
    advance(0.02);
    auto saved = sidecarOf(photo(folder, 1));
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->global.contrast, 0.3);
    advance(1);
    EXPECT_EQ(decodes(), decodesBefore); // a global slider never re-decodes
    // Still a single render: writing the sidecar neither renders nor decodes.
    EXPECT_EQ(renders(), rendersBefore + 1);
}

TEST_F(EditorStateRoad, ANoOpEditHasNoEffectAtAll) {
    const fs::path folder = makeFolder("shoot", 2);
    openFolder(folder);
    editor->session().updateRecipe([](EditRecipe& r) { r.global.contrast = 0.2; });
    advance(1);
    const std::size_t rendersBefore = renders();
    const auto revision = editor->session().editor().currentRecipeRevision();
    const std::size_t undoDepth = editor->session().editor().undoStack().size();
    // The baseline is taken after the first edit has settled, and the signal is connected only
    // now, so only the repeated edit could count.
    int recipeSignals = 0;
    QObject::connect(editor.get(), &EditorState::recipeChanged, [&] { ++recipeSignals; });

    // Setting the contrast to the value it already has must leave no render, no new revision, no
    // undo step, no pending save and no recipeChanged.
    editor->session().updateRecipe([](EditRecipe& r) { r.global.contrast = 0.2; });
    advance(1);
    EXPECT_EQ(renders(), rendersBefore);
    EXPECT_EQ(editor->session().editor().currentRecipeRevision(), revision);
    EXPECT_EQ(editor->session().editor().undoStack().size(), undoDepth);
    EXPECT_FALSE(editor->session().persistence().pending());
    EXPECT_EQ(recipeSignals, 0);
}

TEST_F(EditorStateRoad, ARawDenoiseChangeReDecodesKeepingThePreviewAfterAQuarterSecond) {
    const fs::path folder = makeFolder("shoot", 5);
    openFolder(folder);
    const std::size_t decodesBefore = decodes();

    editor->setDenoiseAmount(0.5);
    EXPECT_EQ(editor->session().recipe().rawParams.luminanceNR, 0.5);
    // A raw parameter change waits 0.25 s before it re-decodes; at 0.24 s nothing has started.
    advance(0.24);
    EXPECT_EQ(decodes(), decodesBefore);
    // The re-decode is started at 0.25 s and keeps the preview on screen meanwhile.
    main.advanceSeconds(0.02);
    EXPECT_TRUE(editor->preview().isDecoding());
    EXPECT_TRUE(editor->preview().base());
    // While the re-decode runs, the old base stays and the decode state still reads ready for
    // photo 1, so the photo is not shown as loading.
    EXPECT_EQ(editor->preview().selectedImageDecodeState(), SelectedImageDecodeState::ready(photo(folder, 1)));
    settle();
    EXPECT_EQ(decodes(), decodesBefore + 1);
    EXPECT_EQ(editor->preview().baseParams().luminanceNR, 0.5);
}

TEST_F(EditorStateRoad, ARawChangeUndoneWithinAQuarterSecondDecodesNothing) {
    const fs::path folder = makeFolder("shoot", 5);
    openFolder(folder);
    const std::size_t decodesBefore = decodes();
    editor->setDenoiseAmount(0.5);
    advance(0.1);
    // The undo lands inside the 0.25 s wait and returns luminanceNR to 0, so the re-decode never
    // runs.
    editor->session().undo();
    EXPECT_EQ(editor->session().recipe().rawParams.luminanceNR, 0);
    advance(1);
    EXPECT_EQ(decodes(), decodesBefore);
}

TEST_F(EditorStateRoad, TwoRawChangesCloseTogetherDecodeOnce) {
    const fs::path folder = makeFolder("shoot", 1);
    openFolder(folder);
    const std::size_t decodesBefore = decodes();
    editor->setDenoiseAmount(0.3);
    advance(0.1);
    // The second change comes inside the first one's 0.25 s wait, and only one decode follows
    // both.
    editor->setDenoiseAmount(0.6);
    advance(1);
    EXPECT_EQ(decodes(), decodesBefore + 1);
}

TEST_F(EditorStateRoad, SwitchingAwayAndBackBringsTheUndoHistoryBack) {
    const fs::path folder = makeFolder("shoot", 5);
    openFolder(folder);
    editor->session().updateRecipe([](EditRecipe& r) { r.global.contrast = 0.4; });
    // Waiting 0.6 s closes the burst of edits, so canUndo is true before the switch.
    advance(0.6); // the burst becomes an undo step
    ASSERT_TRUE(editor->session().canUndo());

    editor->select(photo(folder, 2));
    advance(1);
    // Photo 2 comes up with its own empty history and its own recipe.
    EXPECT_FALSE(editor->session().canUndo());
    EXPECT_EQ(editor->session().recipe().global.contrast, 0);

    editor->select(photo(folder, 1));
    advance(1);
    EXPECT_EQ(editor->session().recipe().global.contrast, 0.4);
    ASSERT_TRUE(editor->session().canUndo());
    editor->session().undo();
    EXPECT_EQ(editor->session().recipe().global.contrast, 0);
}

TEST_F(EditorStateRoad, ThePhotoTargetRevisionMovesOncePerOpenCloseOrSwitch) {
    const fs::path folder = makeFolder("shoot", 3);
    int signalCount = 0;
    QObject::connect(editor.get(), &EditorState::mcpPhotoTargetRevisionChanged, [&] { ++signalCount; });

    editor->open(folder);
    EXPECT_EQ(editor->mcpPhotoTargetRevision(), 1u);
    settle(); // the first photo is switched to
    EXPECT_EQ(editor->mcpPhotoTargetRevision(), 2u);

    editor->select(photo(folder, 1)); // the same photo again
    // Selecting the mounted photo again, by URL and then by index 0, moves nothing.
    editor->select(std::int64_t{0});
    settle();
    EXPECT_EQ(editor->mcpPhotoTargetRevision(), 2u);

    editor->select(photo(folder, 2));
    EXPECT_EQ(editor->mcpPhotoTargetRevision(), 3u);
    editor->selectNext();
    EXPECT_EQ(editor->mcpPhotoTargetRevision(), 4u);
    // With three photos, photo 2 then selectNext lands on photo 3, the last one, so a further
    // selectNext changes nothing.
    editor->selectNext(); // stays on the last photo
    EXPECT_EQ(editor->mcpPhotoTargetRevision(), 4u);

    editor->closeFolder();
    EXPECT_EQ(editor->mcpPhotoTargetRevision(), 5u);
    // Five signals for five steps: the signal fires once per revision step and never without one.
    EXPECT_EQ(signalCount, 5);

    // openFiles counts once when called and once more when the queues switch to the requested
    // photo 2.
    editor->openFiles({photo(folder, 1), photo(folder, 2)}, photo(folder, 2));
    EXPECT_EQ(editor->mcpPhotoTargetRevision(), 6u);
    settle();
    EXPECT_EQ(*editor->sessionLibrary().selectedURL(), photo(folder, 2));
    EXPECT_EQ(editor->mcpPhotoTargetRevision(), 7u);
}

TEST_F(EditorStateRoad, ReselectingTheMountedPhotoRestartsOnlyAFailedDecode) {
    const fs::path folder = makeFolder("shoot", 2);
    // The fake engine fails to decode photo 1, so opening ends in a decode error on the mounted
    // photo.
    engine->undecodable.insert(photo(folder, 1));
    openFolder(folder);
    EXPECT_EQ(editor->presentedEditorStatus(), "Couldn't decode IMG_1.dng");
    const std::size_t decodesBefore = decodes();
    engine->undecodable.clear();
    // Reselecting the mounted photo after a failed decode starts one new decode; reselecting it
    // once it has decoded starts none.
    editor->select(std::int64_t{0});
    settle();
    EXPECT_EQ(decodes(), decodesBefore + 1);
    EXPECT_TRUE(editor->selectedImageIsEditable());
    editor->select(std::int64_t{0});
    settle();
    EXPECT_EQ(decodes(), decodesBefore + 1);
}

TEST_F(EditorStateRoad, OpenFlushesWithoutWaitingWhileOpenFilesAndCloseWriteFirst) {
    const fs::path folder = makeFolder("shoot", 2);
    openFolder(folder);
    editor->session().updateRecipe([](EditRecipe& r) { r.global.contrast = 0.1; });
    editor->closeFolder(); // waits for the save queue: the sidecar is there at once
    auto saved = sidecarOf(photo(folder, 1));
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->global.contrast, 0.1);
    // After close the session holds an empty default recipe.
    EXPECT_EQ(editor->session().recipe(), EditRecipe());

    openFolder(folder);
    editor->session().updateRecipe([](EditRecipe& r) { r.global.contrast = 0.2; });
    editor->open(folder); // only queues the write
    // open leaves exactly one write in the save queue, and the sidecar holds 0.2 only after settle
    // runs it.
    EXPECT_EQ(saveQueue->pendingCount(), 1u);
    settle();
    saved = sidecarOf(photo(folder, 1));
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->global.contrast, 0.2);
}

TEST_F(EditorStateRoad, ToggleSignalsFireOnlyOnRealChanges) {
    int before = 0, split = 0, histogram = 0, clipping = 0;
    QObject::connect(editor.get(), &EditorState::showBeforeChanged, [&] { ++before; });
    QObject::connect(editor.get(), &EditorState::showSplitCompareChanged, [&] { ++split; });
    QObject::connect(editor.get(), &EditorState::showHistogramChanged, [&] { ++histogram; });
    QObject::connect(editor.get(), &EditorState::showClippingChanged, [&] { ++clipping; });
    // Setting values that are already false emits no signals.
    editor->setShowBefore(false);
    editor->setShowSplitCompare(false);
    EXPECT_EQ(before + split, 0);

    editor->setShowSplitCompare(true);
    editor->setSplitDividerFraction(0.8);
    // Split compare was on, so turning before on turns it off: before fires once, split twice in
    // all (on, then off).
    editor->setShowBefore(true); // turns split compare off
    EXPECT_TRUE(editor->showBefore());
    EXPECT_FALSE(editor->showSplitCompare());
    EXPECT_EQ(before, 1);
    EXPECT_EQ(split, 2);
    // Turning split compare on turns before off and puts the divider back at 0.5, dropping the 0.8
    // set earlier.
    editor->setShowSplitCompare(true);
    EXPECT_FALSE(editor->showBefore());
    EXPECT_EQ(editor->splitDividerFraction(), 0.5);

    editor->setShowHistogram(true);
    editor->setShowClipping(true);
    // Hiding the histogram also turns clipping off, and showing it again leaves clipping off:
    // three histogram signals, two clipping signals.
    editor->setShowHistogram(false);
    EXPECT_FALSE(editor->showClipping());
    editor->setShowHistogram(true);
    EXPECT_FALSE(editor->showClipping());
    EXPECT_EQ(histogram, 3);
    EXPECT_EQ(clipping, 2);
}

TEST_F(EditorStateRoad, OnlyAGlobalChangeClearsTheAutomaticAdjustmentMarker) {
    const fs::path folder = makeFolder("shoot", 1);
    openFolder(folder);
    editor->session().updateRecipe(
        [](EditRecipe& r) { r.locals.push_back(LocalAdjustment("L1", "Mask", MaskSpec::luminance(RangeMaskSpec{}))); });
    editor->toolState().setActiveAutoKind(AppliedAutoAdjust::tone);
    // A change to a local adjustment keeps the automatic marker; only the global change at the
    // next step clears it.
    editor->session().updateRecipe([](EditRecipe& r) { r.locals[0].adjustment.exposureEV = 0.5; });
    EXPECT_EQ(editor->toolState().activeAutoKind(), AppliedAutoAdjust::tone);
    editor->session().updateRecipe([](EditRecipe& r) { r.global.exposureEV = 0.5; });
    EXPECT_FALSE(editor->toolState().activeAutoKind());
}

TEST_F(EditorStateRoad, SplitCompareLeavesTheCanvasToolsAndResetsTheView) {
    const fs::path folder = makeFolder("shoot", 1);
    openFolder(folder);
    editor->toolState().setCropping(true);
    editor->toolState().setPlacingSpot(true);
    editor->toolState().setPendingSpotTarget(NormPoint(0.2, 0.3));
    editor->setSplitDividerFraction(0.9);
    const std::size_t rendersBefore = renders();
    // Entering split compare ends cropping and spot placing, drops the pending spot target, resets
    // the zoom to 1 and the divider to 0.5, and renders.
    editor->setShowSplitCompare(true);
    settle();
    EXPECT_FALSE(editor->toolState().cropping());
    EXPECT_FALSE(editor->toolState().placingSpot());
    EXPECT_FALSE(editor->toolState().pendingSpotTarget());
    EXPECT_EQ(editor->loupe().zoomScale(), 1);
    EXPECT_EQ(editor->splitDividerFraction(), 0.5);
    EXPECT_GT(renders(), rendersBefore);
}

TEST_F(EditorStateRoad, ShowingTheCurveEditorRendersOnlyForAMissingOrStaleBackdrop) {
    const fs::path folder = makeFolder("shoot", 1);
    openFolder(folder);
    editor->setCurveBackdropOnScreen(true); // no histogram yet: a render computes one
    settle();
    ASSERT_TRUE(editor->preview().curveBackdrop().histogram());
    editor->setCurveBackdropOnScreen(false);
    const std::size_t rendersBefore = renders();
    editor->setCurveBackdropOnScreen(true); // present and fresh
    settle();
    EXPECT_EQ(renders(), rendersBefore);
    editor->setCurveBackdropOnScreen(false);
    // Marking the backdrop stale makes the next showing render once, and that render clears the
    // stale flag.
    editor->preview().setCurveBackdropStale(true);
    editor->setCurveBackdropOnScreen(true);
    settle();
    EXPECT_EQ(renders(), rendersBefore + 1);
    EXPECT_FALSE(editor->preview().curveBackdropStale());
}

TEST_F(EditorStateRoad, PendingWorkOutlivingTheEditorDoesNothing) {
    const fs::path folder = makeFolder("shoot", 2);
    openFolder(folder);
    editor->setDenoiseAmount(0.5); // a re-decode, a save and an undo step pending
    editor->statusLine().postStatus(std::string("soon gone"));
    editor->loadLUT(dir.write("looks/a.cube", "LUT_3D_SIZE 2\n"));
    std::optional<MCPRecipeWriteResult> agent;
    editor->performMCPRecipeWrite(
        photo(folder, 1), [] {}, [&](MCPRecipeWriteResult r) { agent = r; });
    editor->open(folder); // a scan in flight
    const auto decodesBefore = decodes();
    const auto rendersBefore = renders();
    // The editor is destroyed with work still queued; advance(5) then runs every timer and queue
    // that outlives it.
    editor.reset();
    advance(5);
    ASSERT_TRUE(agent); // the agent is still answered
    // Nothing of the gone editor decodes or renders later.
    EXPECT_EQ(decodes(), decodesBefore);
    EXPECT_EQ(renders(), rendersBefore);
}

TEST_F(EditorStateRoad, SyntheticPerfPhotoLivesInAPrivateFolderAndIsNeverSaved) {
    ASSERT_TRUE(injectSyntheticPerfPhoto(*editor));
    const fs::path url = *editor->sessionLibrary().selectedURL();
    EXPECT_EQ(url.filename(), "__vesk_perf_synthetic.arw");
    // The photo sits in its own folder, never directly in /tmp, and that folder grants every
    // permission to the owner and none to others.
    EXPECT_NE(url.parent_path(), fs::path("/tmp"));
    EXPECT_EQ(fs::status(url.parent_path()).permissions() & fs::perms::all, fs::perms::owner_all);
    EXPECT_EQ(editor->session().recipe().global.contrast, 0.2);
    EXPECT_EQ(editor->session().recipe().global.clarity, 0.4);
    EXPECT_TRUE(editor->selectedImageIsEditable());
    EXPECT_EQ(editor->upscaleOutputLabel(), "3600 \u00D7 2400");
    editor->session().updateRecipe([](EditRecipe& r) { r.global.exposureEV = 1; });
    advance(1);
    editor->closeFolder();
    // Even after an edit and past the save quiet time, closing writes no sidecar and leaves the
    // private folder empty.
    EXPECT_FALSE(fs::exists(EditRecipe::sidecarURL(url)));
    EXPECT_TRUE(fs::is_empty(url.parent_path()));
}

} // namespace
} // namespace vesk::test

namespace vesk::test {
namespace {

TEST(EditorStateLive, TheApplicationsSetBuildsWithRealQueuesAndNoStoredState) {
    TempDir home; // the preference file and the recent list live under it
    ManualMainQueue main;
    {
        // composeEditor is given only the main queue here, so the composition root supplies the
        // services itself.
        const auto editor = composeEditor(main);
        EXPECT_FALSE(editor->sessionLibrary().selectedURL());
        EXPECT_TRUE(editor->recentFoldersStore().items().empty());
        // With nothing stored, the last sync sections default to developLook.
        EXPECT_EQ(editor->syncSettingsService().lastSections().rawValue, RecipeSyncSections::developLook);
    }
    // Draining the main queue after the editor's scope has ended runs whatever its teardown left
    // queued.
    main.runUntilIdle();
}

} // namespace
} // namespace vesk::test
