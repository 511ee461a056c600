// Editing inside the selected mask: selection, operands and their warnings, coalesced
// handle drags and the range-colour picker. Most cases drive the service through the
// editor's commands, as the views do; the last ones build it on a bare edit session.

#include <cmath>
#include <thread>

#include "Editor/Runtime/StatusLine.h"
#include "Editor/State/EditorStateTestSupport.h"
#include "Editor/Vision/FakeSubjectMaskProvider.h"
#include "Editor/Masks/MaskEditService.h"
#include "Platform/Image/PixelBuffer.h"

namespace vesk::test {
namespace {

class MaskEdits : public VisionEditorFixture {
protected:
    // Adding a mask selects it, so the selected ID read right after the add is the new mask's
    // identifier; the dereference relies on that selection.
    std::string addRadial() {
        editor->maskLifecycleService().addMask(AddMaskKind::radial);
        return *editor->toolState().selectedMaskID();
    }
    // The lambda captures the local counter by reference. Disconnecting before returning keeps a
    // later recipeChanged from touching a counter that no longer exists.
    int commitsDuring(const std::function<void()>& work) {
        int commits = 0;
        auto c = QObject::connect(editor.get(), &EditorState::recipeChanged, [&] { ++commits; });
        work();
        QObject::disconnect(c);
        return commits;
    }
    // The mask is read from the session's recipe on each call, so every check sees the recipe as
    // it stands after the preceding edit.
    const LocalAdjustment& local(std::size_t i) const { return editor->session().recipe().locals[i]; }
};

// Operand terms are numbered from 1, term 0 being the primary mask. After eight operands, the
// refused ninth leaves the recipe equal to the snapshot and the selection on term 8, and it only
// posts a status message.
TEST_F(MaskEdits, OperandsSelectTheirTermAndANinthIsRefusedWithAStatus) {
    addRadial();
    for (int k = 1; k <= 8; ++k) {
        ASSERT_TRUE(editor->maskEditService().addMaskOperand(RadialMask{}, MaskOp::union_)) << k;
        EXPECT_EQ(editor->toolState().selectedMaskTermIndex(), k);
    }
    const EditRecipe full = editor->session().recipe();
    EXPECT_FALSE(editor->maskEditService().canAddMaskOperand());
    EXPECT_FALSE(editor->maskEditService().addMaskOperand(RadialMask{}, MaskOp::union_));
    EXPECT_EQ(editor->session().recipe(), full);
    EXPECT_EQ(editor->toolState().selectedMaskTermIndex(), 8);
    EXPECT_EQ(editor->statusLine().statusMessage(), std::optional<std::string>("A mask can combine at most 8 masks"));
}

TEST_F(MaskEdits, RemovingAnOperandMovesTheSelectedTermOnlyWhenOneWent) {
    struct Case {
        int selectedTerm;
        int removed;
        int termAfter;
        std::size_t operandsAfter;
    };
    // There are three operands, in terms 1 to 3, and removing operand r drops term r + 1. A
    // selected term after it shifts down by one ({3, 0} gives 2), one before it stays ({1, 2}
    // gives 1), and removing the selected term itself returns to the primary ({2, 1} gives 0).
    // Indices 5, -1 and 3 name no operand, so all three operands remain.
    const Case cases[] = {
        {1, 0, 0, 2}, {3, 0, 2, 2},  {1, 2, 1, 2}, {2, 1, 0, 2},
        {2, 5, 2, 3}, {3, -1, 3, 3}, {3, 3, 3, 3}, // no such operand: nothing moves
    };
    for (const Case& c : cases) {
        // Each case builds its own radial mask and removes it at the end, so no case sees
        // another's operands.
        const std::string id = addRadial();
        for (int k = 0; k < 3; ++k) editor->maskEditService().addMaskOperand(RadialMask{}, MaskOp::union_);
        editor->maskEditService().setSelectedMaskTermIndex(c.selectedTerm);
        editor->maskEditService().removeMaskOperand(c.removed);
        EXPECT_EQ(editor->toolState().selectedMaskTermIndex(), c.termAfter) << c.selectedTerm << " " << c.removed;
        EXPECT_EQ(editor->maskEditService().selectedMaskOperands()->size(), c.operandsAfter)
            << c.selectedTerm << " " << c.removed;
        editor->maskLifecycleService().removeMask(id);
    }
    // A negative term index is stored as 0, the primary mask.
    editor->maskEditService().setSelectedMaskTermIndex(-3);
    EXPECT_EQ(editor->toolState().selectedMaskTermIndex(), 0);
}

// The mask named by identifier gets the operand, shown by local(0) having one operand. The
// selection stays on the second mask and its term 1.
TEST_F(MaskEdits, AnOperandAddedByIdentifierKeepsTheSelection) {
    const std::string first = addRadial();
    const std::string second = addRadial();
    editor->maskEditService().addMaskOperand(RadialMask{}, MaskOp::union_);
    ASSERT_EQ(editor->toolState().selectedMaskTermIndex(), 1);
    EXPECT_TRUE(editor->maskEditService().addMaskOperand(FaceMask{}, MaskOp::subtract, first));
    EXPECT_EQ(editor->toolState().selectedMaskID(), second);
    EXPECT_EQ(editor->toolState().selectedMaskTermIndex(), 1);
    EXPECT_EQ(local(0).maskOperands.size(), 1u);
}

// Only an empty face result under a non-inverted subtract warns that nothing is found. A failed
// face mask warns whether or not the operand is inverted. Union operands and face results with
// coverage give no warning.
TEST_F(MaskEdits, SubtractWarningsFollowTheVisionResults) {
    const FileURL url = *editor->preview().baseURL();
    const std::string id = addRadial();
    struct Case {
        FakeSubjectMaskProvider::Answer answer;
        MaskOp op;
        bool inverted;
        std::optional<std::string> warning;
    };
    using A = FakeSubjectMaskProvider::Answer;
    const Case cases[] = {
        {A::empty, MaskOp::subtract, false, "No face found — subtract has no effect"},
        {A::empty, MaskOp::subtract, true, std::nullopt},
        {A::empty, MaskOp::union_, false, std::nullopt},
        {A::unavailable, MaskOp::subtract, false, "Face mask failed — subtract has no effect"},
        {A::unavailable, MaskOp::subtract, true, "Face mask failed — subtract has no effect"},
        {A::coverage, MaskOp::subtract, false, std::nullopt},
    };
    for (const Case& c : cases) {
        // The first pass removes the mask added above; every later pass removes nothing here
        // because the mask made in the previous pass was already removed at its end.
        editor->maskLifecycleService().removeMask(id);
        const std::string mask = addRadial();
        FaceMask face;
        face.inverted = c.inverted;
        editor->maskEditService().addMaskOperand(face, c.op);
        // The radial subtract operand needs no vision result, so at most the face operand's entry
        // appears and the warning count is 0 or 1.
        editor->maskEditService().addMaskOperand(RadialMask{}, MaskOp::subtract);
        // Not evaluated yet: no warning.
        provider->answer = c.answer;
        // A result computed for a different photo URL must not produce warnings for the mounted
        // one, and this is checked before the real computation runs.
        editor->visionMaskJobs().computeSubjectMasksIfNeeded(*editor->preview().base(), FileURL("/elsewhere.dng"), {});
        EXPECT_TRUE(editor->maskEditService().selectedMaskOperandWarnings().empty());
        // Only after the face route runs for the preview's own URL, and settle lets the job
        // finish, do warnings appear.
        editor->visionMaskJobs().computeSubjectMasksIfNeeded(*editor->preview().base(), url, {VisionMaskRoute::face()});
        settle();
        const auto warnings = editor->maskEditService().selectedMaskOperandWarnings();
        // The face operand was added first, so it is operand 0, and warnings are keyed by operand
        // identifier.
        const std::string faceID = (*editor->maskEditService().selectedMaskOperands())[0].id;
        EXPECT_EQ(warnings.size(), c.warning ? 1u : 0u);
        if (c.warning) { EXPECT_EQ(warnings.at(faceID), *c.warning); }
        editor->maskLifecycleService().removeMask(mask);
    }
}

TEST_F(MaskEdits, AThousandDragMovesInOneTurnMakeOneCommit) {
    addRadial();
    // The add's queued work is drained first, so the count below covers the drag alone.
    settle();
    const int commits = commitsDuring([&] {
        // A thousand steps of 0.0001 move the centre from 0.5 to 0.6. The overlay shows the
        // pending geometry at once, while the recipe keeps 0.5 until runReady flushes it in a
        // single commit.
        for (int i = 1; i <= 1000; ++i)
            editor->maskEditService().updateMaskDragGeometry(
                [](MaskSpec& s) { s.get<RadialMask>()->center.x += 0.0001; });
        EXPECT_NEAR(editor->maskEditService().selectedMaskForOverlay()->get<RadialMask>()->center.x, 0.6, 1e-9);
        EXPECT_NEAR(local(0).mask.get<RadialMask>()->center.x, 0.5, 1e-12); // not committed yet
        main.runReady();
    });
    EXPECT_EQ(commits, 1);
    EXPECT_NEAR(local(0).mask.get<RadialMask>()->center.x, 0.6, 1e-9);

    // The end commits what is left at once; the queued flush then finds nothing.
    const int more = commitsDuring([&] {
        editor->maskEditService().updateMaskDragGeometry([](MaskSpec& s) { s.get<RadialMask>()->center.y = 0.2; });
        // endMaskDrag commits the pending change at once, so the queued flush that follows commits
        // nothing and the count stays at one.
        editor->maskEditService().endMaskDrag();
        main.runReady();
    });
    EXPECT_EQ(more, 1);
    // After the drag ends, no pending geometry remains, so the overlay equals the committed
    // selected mask.
    EXPECT_EQ(editor->maskEditService().selectedMaskForOverlay(), editor->maskLifecycleService().selectedMask());
}

TEST_F(MaskEdits, ASelectionChangeDropsPendingDragGeometry) {
    const std::string first = addRadial();
    const std::string second = addRadial();
    editor->maskEditService().setSelectedMaskID(first);
    const EditRecipe before = editor->session().recipe();
    editor->maskEditService().updateMaskDragGeometry([](MaskSpec& s) { s.get<RadialMask>()->center.x = 0.9; });
    // Changing the selection discards the first mask's pending geometry, so the overlay of the
    // second never shows 0.9.
    editor->maskEditService().setSelectedMaskID(second);
    EXPECT_FALSE(editor->maskEditService().selectedMaskForOverlay()->get<RadialMask>()->center.x == 0.9);
    // The queued flush then has nothing to commit, and the recipe stays equal to the snapshot.
    main.runReady();
    EXPECT_EQ(editor->session().recipe(), before);

    editor->maskEditService().setSelectedMaskID(std::nullopt);
    const EditRecipe unselected = editor->session().recipe();
    // With no mask selected, a drag update is ignored: there is no overlay and nothing is
    // committed.
    editor->maskEditService().updateMaskDragGeometry([](MaskSpec& s) { s.get<RadialMask>()->center.x = 0.9; });
    EXPECT_FALSE(editor->maskEditService().selectedMaskForOverlay().has_value());
    main.runReady();
    EXPECT_EQ(editor->session().recipe(), unselected);
}

TEST_F(MaskEdits, MaskAdjustmentsFollowTheIdentifierAcrossRemovals) {
    const std::string a = addRadial();
    const std::string b = addRadial();
    const std::string c = addRadial();
    editor->maskEditService().setSelectedMaskID(c);
    // Removing a keeps c selected by identifier, and the exposure write lands on c, now at
    // position 1, leaving b and the global adjustment untouched.
    editor->maskLifecycleService().removeMask(a);
    EXPECT_EQ(editor->toolState().selectedMaskID(), c);
    editor->activeAdjustmentService().setAdjustmentValue(AdjustmentScalar::exposureEV, 0.4);
    EXPECT_EQ(local(1).adjustment.exposureEV, 0.4);
    EXPECT_EQ(local(0).adjustment.exposureEV, 0);
    EXPECT_EQ(editor->session().recipe().global.exposureEV, 0);

    // The removal moved the adjustment with its mask: b is first now, c second.
    EXPECT_EQ(local(0).id, b);
    EXPECT_EQ(local(1).id, c);

    // The intensity is clamped to [0, 1], and clarity follows sharpness.
    for (const auto& [given, sharpness] : {std::pair{0.55, 0.55}, {1.4, 1.0}, {-2.0, 0.0}}) {
        editor->maskEditService().setSharpenObjectIntensity(given);
        EXPECT_DOUBLE_EQ(local(1).adjustment.sharpness, sharpness) << given;
        EXPECT_DOUBLE_EQ(local(1).adjustment.clarity, sharpness * MaskEditService::sharpenObjectClarityRatio) << given;
        EXPECT_EQ(local(0).adjustment.sharpness, 0) << given;
    }
}

TEST_F(MaskEdits, RangePickerSinksSwitchAndResetsKeepTheirDefaults) {
    addRadial();
    editor->maskEditService().addMaskOperand(MaskSpec::luminance(RangeMaskSpec{}), MaskOp::intersect);
    // Toggling with a different sink keeps sampling on and switches the sink; toggling again with
    // the same sink turns sampling off and clears the sink.
    editor->maskEditService().toggleRangeColorPicker(RangeColorSampleSink::selectedColorTerm);
    EXPECT_TRUE(editor->toolState().samplingRangeColor());
    EXPECT_EQ(editor->toolState().rangeColorSampleSink(), RangeColorSampleSink::selectedColorTerm);
    editor->maskEditService().toggleRangeColorPicker(RangeColorSampleSink::localRangeMask);
    EXPECT_TRUE(editor->toolState().samplingRangeColor());
    EXPECT_EQ(editor->toolState().rangeColorSampleSink(), RangeColorSampleSink::localRangeMask);
    editor->maskEditService().toggleRangeColorPicker(RangeColorSampleSink::localRangeMask);
    EXPECT_FALSE(editor->toolState().samplingRangeColor());
    EXPECT_FALSE(editor->toolState().rangeColorSampleSink().has_value());

    // Term 1, the luminance operand added above, is selected, so the content-range calls edit that
    // operand. Its reset brings luminanceLow back to 0.5.
    editor->maskEditService().setSelectedContentRangeValue(&RangeMaskSpec::luminanceLow, 0.1);
    editor->maskEditService().resetSelectedContentRange();
    EXPECT_EQ(local(0).maskOperands[0].spec.get<LuminanceRangeMask>()->range.luminanceLow, 0.5);
    editor->maskEditService().setRangeMaskValue(&RangeMaskSpec::luminanceLow, 0.3);
    // A NaN value is ignored, so luminanceLow keeps 0.3.
    editor->maskEditService().setRangeMaskValue(&RangeMaskSpec::luminanceLow, std::nan(""));
    EXPECT_EQ(editor->maskEditService().rangeMaskValue(&RangeMaskSpec::luminanceLow), 0.3);
    editor->maskEditService().resetRangeMask();
    // The mask's own range mask resets luminanceLow to 0, unlike the operand's 0.5.
    EXPECT_EQ(editor->maskEditService().rangeMaskValue(&RangeMaskSpec::luminanceLow), 0);
    editor->maskEditService().setSelectedMaskID(std::nullopt);
    // With no mask selected, rangeMaskValue returns the default, here 1 for luminanceHigh.
    EXPECT_EQ(editor->maskEditService().rangeMaskValue(&RangeMaskSpec::luminanceHigh), 1);
}

TEST_F(MaskEdits, ACornerSampleMeasuresThePartOfTheSquareInsideTheImageOffTheMainThread) {
    // Red in the top-left 6 × 6 pixels, blue elsewhere: a click at the corner covers
    // exactly the red part of the 11 × 11 square.
    auto buffer = std::make_shared<image::PixelBuffer>(36, 24);
    // Four floats per pixel, in RGBA order.
    for (int y = 0; y < 24; ++y) {
        float* row = buffer->row(y);
        for (int x = 0; x < 36; ++x) {
            // The first six columns are red in both the top and the bottom six rows, so the sample
            // is red whichever row is stored first.
            const bool red = x < 6 && (y < 6 || y >= 18); // either row order
            row[x * 4 + 0] = red ? 1.0f : 0.0f;
            row[x * 4 + 1] = 0.0f;
            row[x * 4 + 2] = red ? 0.0f : 1.0f;
            row[x * 4 + 3] = 1.0f;
        }
    }
    const FileURL url = *editor->preview().baseURL();
    // The base is replaced under the same URL, so the sample is measured on this buffer and
    // applied to the mounted photo.
    editor->preview().setBaseForTesting(image::Image::fromBuffer(buffer, image::AlphaMode::Straight, "corner"), url,
                                        RAWParams{}, PixelSize{36, 24});
    addRadial();
    editor->maskEditService().toggleRangeColorPicker();
    holdOverlay = true;
    // The picker turns itself off at the click, while the measurement stays queued on overlayQueue
    // until the worker thread runs it. settle then brings the result back and sets colorTarget and
    // colorEnabled.
    editor->maskEditService().applySampledMaskColor({0, 0});
    EXPECT_FALSE(editor->toolState().samplingRangeColor());   // one-shot
    EXPECT_FALSE(local(0).rangeMask.colorTarget.has_value()); // nothing measured on the main thread yet
    std::thread worker([&] { overlayQueue->runAll(); });
    worker.join();
    settle();
    ASSERT_TRUE(local(0).rangeMask.colorTarget.has_value());
    EXPECT_TRUE(local(0).rangeMask.colorEnabled);
    const NormColor c = *local(0).rangeMask.colorTarget;
    EXPECT_GT(c.r, 0.9);
    EXPECT_LT(c.b, 0.1);
    EXPECT_EQ(editor->statusLine().statusMessage(), std::optional<std::string>("Range colour set from sampled point"));
}


// The service on an edit session alone: no editor state behind it.
class MaskEditsAlone : public ::testing::Test {
protected:
    // The constructor mounts a stub photo, adds a radial mask through the lifecycle service and
    // records its identifier. It then builds a uniform 8 × 8 colour to sample.
    MaskEditsAlone() {
        dir.write("IMG_1.dng", "stub");
        session.mount(dir / "IMG_1.dng");
        lifecycle.addMask(AddMaskKind::radial);
        id = *tools.selectedMaskID();
        // guard is the connection's context and the last member declared, so it is destroyed
        // first. That ends the connection before the session it listens to goes away.
        QObject::connect(&session, &EditSession::committed, &guard, [this] { ++commits; });
        auto buffer = std::make_shared<image::PixelBuffer>(8, 8);
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 8; ++x) {
                float* p = buffer->row(y) + x * 4;
                // Green is the largest channel and red the smallest, the order the sampling test
                // checks after encoding.
                p[0] = 0.2f, p[1] = 0.6f, p[2] = 0.4f, p[3] = 1.0f;
            }
        base = image::Image::fromBuffer(buffer, image::AlphaMode::Straight, "green");
    }
    const LocalAdjustment& local() const { return session.recipe().locals.at(0); }

    TempDir dir;
    ManualMainQueue main;
    // Members are built in declaration order. The queues and the status line exist before the
    // session, lifecycle and service that take references to them.
    std::shared_ptr<ManualSerialQueue> saveQueue = std::make_shared<ManualSerialQueue>("test.save");
    std::shared_ptr<ManualSerialQueue> sampleQueue = std::make_shared<ManualSerialQueue>("test.sample");
    StatusLine status{main};
    EditSession session{main, *saveQueue,
                        [](const EditRecipe& recipe, const fs::path& photo) { return recipe.save(photo); }, status};
    ToolState tools;
    MaskLifecycleService lifecycle{session, tools, status, [] { return 1.5; }};
    SubjectMaskCatalog catalog;
    std::optional<image::Image> base;
    // Counts calls of the service's environment callback; toggling the picker should call it
    // exactly once.
    int arms = 0;
    // The service is held by pointer so a case can destroy it mid-sample. Its image source
    // captures this, so it always returns the current base.
    std::unique_ptr<MaskEditService> edits = std::make_unique<MaskEditService>(
        session, tools, status, lifecycle,
        MaskEditService::Environment{main, sampleQueue, [this] { return base; }, [this] { ++arms; }, catalog});
    std::string id;
    int commits = 0;
    QObject guard;
};

TEST_F(MaskEditsAlone, EveryEditIsOneCommitOfTheSessionAndFindsItsMaskByIdentifier) {
    struct Step {
        const char* name;
        std::function<void()> edit;
        int commits;
        std::function<bool()> holds;
    };
    // The steps run in order and build on each other: the operand from the first step is combined,
    // inverted, dragged and removed later. Index 4 names no operand and commits nothing. The
    // thousand drag updates and one runReady commit once to the selected operand. The final step
    // relies on luminanceLow still being 0.25 from the range step.
    const Step steps[] = {
        {"operand added and selected", [&] { edits->addMaskOperand(RadialMask{}, MaskOp::union_); }, 1,
         [&] { return local().maskOperands.size() == 1 && tools.selectedMaskTermIndex() == 1; }},
        {"operand combined", [&] { edits->setMaskOperandOp(0, MaskOp::intersect); }, 1,
         [&] { return local().maskOperands[0].op == MaskOp::intersect; }},
        {"operand inverted", [&] { edits->toggleMaskOperandInverted(0); }, 1,
         [&] { return local().maskOperands[0].spec.inverted(); }},
        {"no such operand", [&] { edits->setMaskOperandOp(4, MaskOp::subtract); }, 0, [] { return true; }},
        {"range", [&] { edits->setRangeMaskValue(&RangeMaskSpec::luminanceLow, 0.25); }, 1,
         [&] { return local().rangeMask.luminanceLow == 0.25; }},
        {"a thousand drag moves, one turn",
         [&] {
             for (int i = 0; i < 1000; ++i)
                 edits->updateMaskDragGeometry([](MaskSpec& s) { s.get<RadialMask>()->feather = 0.25; });
             main.runReady();
         },
         1, [&] { return local().maskOperands[0].spec.get<RadialMask>()->feather == 0.25; }},
        {"operand removed, term back to the primary", [&] { edits->removeMaskOperand(0); }, 1,
         [&] { return local().maskOperands.size() == 0 && tools.selectedMaskTermIndex() == 0; }},
        {"nothing selected: nothing edited",
         [&] {
             edits->setSelectedMaskID(std::nullopt);
             edits->setRangeMaskValue(&RangeMaskSpec::luminanceLow, 0.5);
             edits->setSharpenObjectIntensity(1);
         },
         0, [&] { return local().rangeMask.luminanceLow == 0.25 && local().id == id; }},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        // The counter restarts for each step, so each step's commit count stands alone.
        commits = 0;
        step.edit();
        EXPECT_EQ(commits, step.commits);
        EXPECT_TRUE(step.holds());
    }
    // The commits went through the session, so they can be undone.
    EXPECT_TRUE(session.canUndo());
}

TEST_F(MaskEditsAlone, ASampleIsDroppedWhenThePhotoWentOrTheServiceIsGone) {
    struct Case {
        const char* name;
        std::function<void()> meanwhile;
        bool applied;
    };
    const Case cases[] = {
        {"still the photo", [] {}, true},
        {"photo unmounted", [&] { session.unmount(); }, false},
        {"service gone", [&] { edits.reset(); }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A remount is needed after the case that unmounted the photo. "service gone" is the last
        // case, so no later case needs the service.
        if (!session.mountedURL()) session.mount(dir / "IMG_1.dng");
        ASSERT_TRUE(edits);
        edits->setSelectedMaskID(id);
        // Clearing first means any colorTarget seen below comes from this case's sample.
        edits->clearRangeColor();
        arms = 0;
        edits->toggleRangeColorPicker();
        EXPECT_EQ(arms, 1) << "the other click tools are turned off";
        edits->applySampledMaskColor({0.5, 0.5});
        EXPECT_FALSE(tools.samplingRangeColor()) << "one-shot";
        // The photo or the service goes between queuing the sample and running it, which is the
        // case where the result must be dropped.
        c.meanwhile();
        // The measurement runs on the sample queue, and its result is applied on the main queue.
        sampleQueue->runAll();
        main.runReady();
        EXPECT_EQ(local().rangeMask.colorTarget.has_value(), c.applied);
        if (!c.applied) continue;
        const NormColor sampled = *local().rangeMask.colorTarget; // the green patch, in the sampler's encoding
        EXPECT_GT(sampled.g, sampled.b);
        EXPECT_GT(sampled.b, sampled.r);
    }
}

} // namespace
} // namespace vesk::test
