// The mask commands of the editor state: selection, operands and their warnings,
// coalesced handle drags and the range-colour picker.

#include <cmath>
#include <thread>

#include "Editor/State/EditorStateTestSupport.h"
#include "Editor/State/FakeSubjectMaskProvider.h"
#include "Platform/Image/PixelBuffer.h"

namespace vesk::test {
namespace {

// Tests the mask commands of EditorState against a two-photo folder opened in SetUp, with a fake
// subject-mask provider installed as the vision source. addRadial adds a radial mask and returns
// the id that the editor selects for it. commitsDuring counts the recipeChanged signals raised by
// a piece of work, and local reads one local adjustment of the current recipe. The tests cover the
// operand limit and the selected term index, subtract warnings that follow the provider's answer,
// drag updates coalesced until the main queue flushes them, per-identifier mask adjustments, range
// sliders, and a colour sample measured on the overlay queue.
class EditorStateMasks : public EditorFixture {
protected:
    void SetUp() override {
        // Assigned before EditorFixture::SetUp, so the fake is in place when the base setup runs.
        provider = std::make_shared<FakeSubjectMaskProvider>();
        vision = provider;
        EditorFixture::SetUp();
        folder = makeFolder("shoot", 2);
        openFolder(folder);
        ASSERT_TRUE(editor->base().has_value());
    }
    std::string addRadial() {
        editor->addMask(AddMaskKind::radial);
        // Relies on addMask selecting the mask it just added.
        return *editor->selectedMaskID();
    }
    int commitsDuring(const std::function<void()>& work) {
        int commits = 0;
        // The connection is removed after the work, so later signals cannot touch the counter once
        // it goes out of scope.
        auto c = QObject::connect(editor.get(), &EditorState::recipeChanged, [&] { ++commits; });
        work();
        QObject::disconnect(c);
        return commits;
    }
    const LocalAdjustment& local(std::size_t i) const { return editor->currentRecipe().locals[i]; }

    std::shared_ptr<FakeSubjectMaskProvider> provider;
    fs::path folder;
};

TEST_F(EditorStateMasks, OperandsSelectTheirTermAndANinthIsRefusedWithAStatus) {
    addRadial();
    // Eight operands fit, and each add selects its own term; terms are numbered 1 to 8 because
    // term 0 is the base mask.
    for (int k = 1; k <= 8; ++k) {
        ASSERT_TRUE(editor->addMaskOperand(RadialMask{}, MaskOp::union_)) << k;
        EXPECT_EQ(editor->selectedMaskTermIndex(), k);
    }
    const EditRecipe full = editor->currentRecipe();
    EXPECT_FALSE(editor->canAddMaskOperand());
    EXPECT_FALSE(editor->addMaskOperand(RadialMask{}, MaskOp::union_));
    // The refused add leaves the recipe and the selection untouched and only posts the status.
    EXPECT_EQ(editor->currentRecipe(), full);
    EXPECT_EQ(editor->selectedMaskTermIndex(), 8);
    EXPECT_EQ(editor->statusMessage(), std::optional<std::string>("A mask can combine at most 8 masks"));
}

TEST_F(EditorStateMasks, RemovingAnOperandMovesTheSelectedTermOnlyWhenOneWent) {
    struct Case {
        int selectedTerm;
        int removed;
        int termAfter;
        std::size_t operandsAfter;
    };
    // Each case starts from a base mask with three operands, so terms run 0 to 3 and term k is
    // operand k-1. Removing operand 0 with term 3 selected shifts the selection to 2. Removing the
    // selected operand itself goes back to term 0. Removing a later operand keeps the selection.
    // Indexes 5, -1 and 3 match no operand and remove nothing.
    const Case cases[] = {
        {1, 0, 0, 2}, {3, 0, 2, 2},  {1, 2, 1, 2}, {2, 1, 0, 2},
        {2, 5, 2, 3}, {3, -1, 3, 3}, {3, 3, 3, 3}, // no such operand: nothing moves
    };
    for (const Case& c : cases) {
        const std::string id = addRadial();
        for (int k = 0; k < 3; ++k) editor->addMaskOperand(RadialMask{}, MaskOp::union_);
        editor->selectMaskTerm(c.selectedTerm);
        editor->removeMaskOperand(c.removed);
        EXPECT_EQ(editor->selectedMaskTermIndex(), c.termAfter) << c.selectedTerm << " " << c.removed;
        EXPECT_EQ(editor->selectedMaskOperands()->size(), c.operandsAfter) << c.selectedTerm << " " << c.removed;
        // Removing the whole mask clears the way for the next case.
        editor->removeMask(id);
    }
    // After a negative term is selected, the index reads 0.
    editor->selectMaskTerm(-3);
    EXPECT_EQ(editor->selectedMaskTermIndex(), 0);
}

TEST_F(EditorStateMasks, AnOperandAddedByIdentifierKeepsTheSelection) {
    const std::string first = addRadial();
    const std::string second = addRadial();
    editor->addMaskOperand(RadialMask{}, MaskOp::union_);
    ASSERT_EQ(editor->selectedMaskTermIndex(), 1);
    // Passing the first mask's id puts the face operand on that mask, while the second mask and
    // its term 1 stay selected.
    EXPECT_TRUE(editor->addMaskOperand(FaceMask{}, MaskOp::subtract, first));
    EXPECT_EQ(editor->selectedMaskID(), second);
    EXPECT_EQ(editor->selectedMaskTermIndex(), 1);
    EXPECT_EQ(local(0).maskOperands.size(), 1u);
}

TEST_F(EditorStateMasks, SubtractWarningsFollowTheVisionResults) {
    const FileURL url = *editor->preview().baseURL();
    const std::string id = addRadial();
    struct Case {
        FakeSubjectMaskProvider::Answer answer;
        MaskOp op;
        bool inverted;
        std::optional<std::string> warning;
    };
    using A = FakeSubjectMaskProvider::Answer;
    // An empty face result warns only for a subtract that is not inverted, a failed result warns
    // for subtract whether inverted or not, and a result with coverage warns for none.
    const Case cases[] = {
        {A::empty, MaskOp::subtract, false, "No face found — subtract has no effect"},
        {A::empty, MaskOp::subtract, true, std::nullopt},
        {A::empty, MaskOp::union_, false, std::nullopt},
        {A::unavailable, MaskOp::subtract, false, "Face mask failed — subtract has no effect"},
        {A::unavailable, MaskOp::subtract, true, "Face mask failed — subtract has no effect"},
        {A::coverage, MaskOp::subtract, false, std::nullopt},
    };
    for (const Case& c : cases) {
        editor->removeMask(id);
        const std::string mask = addRadial();
        FaceMask face;
        face.inverted = c.inverted;
        editor->addMaskOperand(face, c.op);
        editor->addMaskOperand(RadialMask{}, MaskOp::subtract);
        // Not evaluated yet: no warning.
        provider->answer = c.answer;
        // A call for another url with no routes leaves this photo's face route unevaluated.
        editor->computeSubjectMasksIfNeeded(*editor->base(), FileURL("/elsewhere.dng"), {});
        EXPECT_TRUE(editor->selectedMaskOperandWarnings().empty());
        editor->computeSubjectMasksIfNeeded(*editor->base(), url, {VisionMaskRoute::face()});
        settle();
        const auto warnings = editor->selectedMaskOperandWarnings();
        // The face operand is the first entry of the operand list, and the warnings are keyed by
        // its id.
        const std::string faceID = (*editor->selectedMaskOperands())[0].id;
        EXPECT_EQ(warnings.size(), c.warning ? 1u : 0u);
        if (c.warning) { EXPECT_EQ(warnings.at(faceID), *c.warning); }
        editor->removeMask(mask);
    }
}

TEST_F(EditorStateMasks, AThousandDragMovesInOneTurnMakeOneCommit) {
    addRadial();
    settle();
    const int commits = commitsDuring([&] {
        // 1000 steps of 0.0001 move the overlay's centre from 0.5 to 0.6, while the recipe keeps
        // 0.5 until the main queue runs.
        for (int i = 1; i <= 1000; ++i)
            editor->updateMaskDragGeometry([](MaskSpec& s) { s.get<RadialMask>()->center.x += 0.0001; });
        EXPECT_NEAR(editor->selectedMaskForOverlay()->get<RadialMask>()->center.x, 0.6, 1e-9);
        EXPECT_NEAR(local(0).mask.get<RadialMask>()->center.x, 0.5, 1e-12); // not committed yet
        // Running the main queue flushes the coalesced geometry as a single commit.
        main.runReady();
    });
    EXPECT_EQ(commits, 1);
    EXPECT_NEAR(local(0).mask.get<RadialMask>()->center.x, 0.6, 1e-9);

    // The end commits what is left at once; the queued flush then finds nothing.
    const int more = commitsDuring([&] {
        editor->updateMaskDragGeometry([](MaskSpec& s) { s.get<RadialMask>()->center.y = 0.2; });
        // endMaskDrag commits at once, so the flush that the update queued finds nothing and the
        // count stays at one.
        editor->endMaskDrag();
        main.runReady();
    });
    EXPECT_EQ(more, 1);
    // With nothing pending, the overlay shows the committed mask.
    EXPECT_EQ(editor->selectedMaskForOverlay(), editor->selectedMask());
}

TEST_F(EditorStateMasks, ASelectionChangeDropsPendingDragGeometry) {
    const std::string first = addRadial();
    const std::string second = addRadial();
    editor->selectMask(first);
    const EditRecipe before = editor->currentRecipe();
    editor->updateMaskDragGeometry([](MaskSpec& s) { s.get<RadialMask>()->center.x = 0.9; });
    // Changing the selection discards the drag on the first mask, so neither the overlay nor the
    // later flush applies 0.9.
    editor->selectMask(second);
    EXPECT_FALSE(editor->selectedMaskForOverlay()->get<RadialMask>()->center.x == 0.9);
    main.runReady();
    EXPECT_EQ(editor->currentRecipe(), before);

    editor->setSelectedMaskID(std::nullopt);
    const EditRecipe unselected = editor->currentRecipe();
    // With no mask selected, the drag update has nothing to apply to, and no commit follows.
    editor->updateMaskDragGeometry([](MaskSpec& s) { s.get<RadialMask>()->center.x = 0.9; });
    EXPECT_FALSE(editor->selectedMaskForOverlay().has_value());
    main.runReady();
    EXPECT_EQ(editor->currentRecipe(), unselected);
}

TEST_F(EditorStateMasks, MaskAdjustmentsFollowTheIdentifierAcrossRemovals) {
    const std::string a = addRadial();
    const std::string b = addRadial();
    const std::string c = addRadial();
    editor->selectMask(c);
    // Removing a shifts b and c down, so c now sits at index 1 while its id stays selected.
    editor->removeMask(a);
    EXPECT_EQ(editor->selectedMaskID(), c);
    editor->activeAdjustmentService().setAdjustmentValue(AdjustmentScalar::exposureEV, 0.4);
    // The exposure goes only to the selected local, leaving b and the global adjustment at 0.
    EXPECT_EQ(local(1).adjustment.exposureEV, 0.4);
    EXPECT_EQ(local(0).adjustment.exposureEV, 0);
    EXPECT_EQ(editor->currentRecipe().global.exposureEV, 0);

    // The test pins how an intensity of 1.4 lands on the selected local: sharpness 1 and clarity
    // 0.36363636363636365.
    editor->setSharpenObjectIntensity(1.4);
    EXPECT_EQ(local(1).adjustment.sharpness, 1);
    EXPECT_EQ(local(1).adjustment.clarity, 0.36363636363636365);
    (void)b;
}

TEST_F(EditorStateMasks, RangePickerSinksSwitchAndResetsKeepTheirDefaults) {
    addRadial();
    editor->addMaskOperand(MaskSpec::luminance(RangeMaskSpec{}), MaskOp::intersect);
    editor->toggleRangeColorPicker(RangeColorSampleSink::selectedColorTerm);
    EXPECT_TRUE(editor->samplingRangeColor());
    EXPECT_EQ(editor->rangeColorSampleSink(), RangeColorSampleSink::selectedColorTerm);
    // Toggling a different sink switches to it, and toggling the active sink again turns picking
    // off and clears the sink.
    editor->toggleRangeColorPicker(RangeColorSampleSink::localRangeMask);
    EXPECT_TRUE(editor->samplingRangeColor());
    EXPECT_EQ(editor->rangeColorSampleSink(), RangeColorSampleSink::localRangeMask);
    editor->toggleRangeColorPicker(RangeColorSampleSink::localRangeMask);
    EXPECT_FALSE(editor->samplingRangeColor());
    EXPECT_FALSE(editor->rangeColorSampleSink().has_value());

    editor->setSelectedContentRangeValue(&RangeMaskSpec::luminanceLow, 0.1);
    // The reset restores the luminance operand's default of 0.5, not zero.
    editor->resetSelectedContentRange();
    EXPECT_EQ(local(0).maskOperands[0].spec.get<LuminanceRangeMask>()->range.luminanceLow, 0.5);
    editor->setRangeMaskValue(&RangeMaskSpec::luminanceLow, 0.3);
    // A NaN value is ignored, leaving 0.3 in place.
    editor->setRangeMaskValue(&RangeMaskSpec::luminanceLow, std::nan(""));
    EXPECT_EQ(editor->rangeMaskValue(&RangeMaskSpec::luminanceLow), 0.3);
    editor->resetRangeMask();
    // The local range mask resets luminanceLow to 0.
    EXPECT_EQ(editor->rangeMaskValue(&RangeMaskSpec::luminanceLow), 0);
    editor->setSelectedMaskID(std::nullopt);
    // With no mask selected, the read falls back to a high of 1.
    EXPECT_EQ(editor->rangeMaskValue(&RangeMaskSpec::luminanceHigh), 1);
}

TEST_F(EditorStateMasks, ACornerSampleMeasuresThePartOfTheSquareInsideTheImageOffTheMainThread) {
    // Red in the top-left 6 × 6 pixels, blue elsewhere: a click at the corner covers
    // exactly the red part of the 11 × 11 square.
    auto buffer = std::make_shared<image::PixelBuffer>(36, 24);
    for (int y = 0; y < 24; ++y) {
        float* row = buffer->row(y);
        for (int x = 0; x < 36; ++x) {
            // A 6 × 6 red block sits in both the top-left and bottom-left corners, so the result
            // holds whether row 0 is the top or the bottom of the image.
            const bool red = x < 6 && (y < 6 || y >= 18); // either row order
            row[x * 4 + 0] = red ? 1.0f : 0.0f;
            row[x * 4 + 1] = 0.0f;
            row[x * 4 + 2] = red ? 0.0f : 1.0f;
            row[x * 4 + 3] = 1.0f;
        }
    }
    const FileURL url = *editor->preview().baseURL();
    // Replaces the preview's base with this 36 × 24 buffer under the same url, so the sample reads
    // these pixels.
    editor->preview().setBaseForTesting(image::Image::fromBuffer(buffer, image::AlphaMode::Straight, "corner"), url,
                                        RAWParams{}, PixelSize{36, 24});
    addRadial();
    editor->toggleRangeColorPicker();
    holdOverlay = true;
    editor->applySampledMaskColor({0, 0});
    EXPECT_FALSE(editor->samplingRangeColor());               // one-shot
    EXPECT_FALSE(local(0).rangeMask.colorTarget.has_value()); // nothing measured on the main thread yet
    // Runs the measurement on another thread; its result reaches the recipe only after settle.
    std::thread worker([&] { overlayQueue->runAll(); });
    worker.join();
    settle();
    ASSERT_TRUE(local(0).rangeMask.colorTarget.has_value());
    EXPECT_TRUE(local(0).rangeMask.colorEnabled);
    const NormColor c = *local(0).rangeMask.colorTarget;
    // High red and low blue show that the blue pixels outside the image's corner block were left
    // out of the measure.
    EXPECT_GT(c.r, 0.9);
    EXPECT_LT(c.b, 0.1);
    EXPECT_EQ(editor->statusMessage(), std::optional<std::string>("Range colour set from sampled point"));
}

} // namespace
} // namespace vesk::test
