/*
 * Tests of RecipeEditor run through EditorHarness with a simulated clock. Edits made less than 0.5
 * s apart form one burst that becomes one undo step, and a change is written 0.4 s after the last
 * edit. The tests also check the 50-step limit, how undo and redo treat an open burst, and the
 * revision counter including its wrap to zero. They cover strength mementos on undo entries and
 * the checkpoint that restores a recipe together with its stacks. They then check the decode-loss
 * marker, which signals fire, the refusal of non-finite and over-limit edits, and that copies
 * share their large collections. RecipeEditorTesting::key() lets tests call load and commit
 * directly.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "Editor/Recipe/RecipeHarness.h"

namespace vesk {
namespace {

using test::EditorHarness;

// Test payload whose instances are equal only when the other payload is also a StrengthToken with
// the same value.
class StrengthToken : public PresetStrengthMemento::Payload {
public:
    explicit StrengthToken(int value) : value(value) {}
    bool equals(const Payload& other) const override {
        auto* o = dynamic_cast<const StrengthToken*>(&other);
        return o && o->value == value;
    }
    int value;
};
PresetStrengthMemento memento(int value) { return PresetStrengthMemento(std::make_shared<StrengthToken>(value)); }

// Number of edits, the seconds between them, and the number of undo steps expected afterwards.
struct BurstCase {
    int edits;
    double gap;
    std::size_t steps;
};

TEST(RecipeEditor, BurstsOfEditsBecomeStepsAndOneWrite) {
    // Traced: a gap of 0.1 s or 0.49 s keeps every edit in one step, while a gap of 0.6 s or
    // exactly 0.5 s makes each edit its own step, so a gap of 0.5 s or more closes a burst.
    for (BurstCase c : {BurstCase{10, 0.1, 1}, BurstCase{2, 0.6, 2}, BurstCase{3, 0.49, 1}, BurstCase{3, 0.5, 3}}) {
        EditorHarness h;
        for (int i = 1; i <= c.edits; ++i) {
            if (i > 1) h.advance(c.gap);
            ASSERT_TRUE(h.setExposure(i * 0.1));
        }
        // Nothing is written until 0.4 s after the last change.
        h.advance(0.399);
        const std::size_t writesBefore = h.log->count();
        // The write happens only when a full 0.4 s has passed since the last edit.
        h.advance(0.001);
        EXPECT_EQ(h.log->count(), writesBefore + 1) << c.edits << " edits " << c.gap << " s apart";
        // The single write holds the last value, for example 10 edits giving 1.0.
        EXPECT_DOUBLE_EQ(h.log->last().second.global.exposureEV, c.edits * 0.1);
        h.advance(1.0);
        EXPECT_EQ(h.editor.undoStack().size(), c.steps) << c.edits << " edits " << c.gap << " s apart";
        // The first step returns to the state before the first edit.
        EXPECT_DOUBLE_EQ(h.editor.undoStack().front().recipe().global.exposureEV, 0.0);
        EXPECT_TRUE(h.editor.canUndo());
    }
    // Ten changes 0.1 s apart: exactly one write in all.
    EditorHarness h;
    for (int i = 1; i <= 10; ++i) {
        if (i > 1) h.advance(0.1);
        h.setExposure(i);
    }
    h.advance(5);
    // Each edit 0.1 s apart restarts the 0.4 s wait, so the write happens only after the tenth
    // edit.
    EXPECT_EQ(h.log->count(), 1u);
}

TEST(RecipeEditor, UnchangedEditAndReturnToStartRecordNothing) {
    EditorHarness h;
    const auto revision = h.editor.currentRecipeRevision();
    // Setting the value it already has returns false and changes neither the revision, the
    // baseline nor the save schedule.
    EXPECT_FALSE(h.setExposure(0));
    EXPECT_EQ(h.editor.currentRecipeRevision(), revision);
    EXPECT_FALSE(h.editor.undoBaseline());
    EXPECT_FALSE(h.persistence.pending());

    ASSERT_TRUE(h.setExposure(1));
    EXPECT_TRUE(h.editor.canUndo()); // the open burst can already be undone
    h.advance(0.2);
    // Going back to the starting value inside the burst leaves nothing to undo, and no step is
    // recorded, although each accepted edit still raised the revision (+2).
    ASSERT_TRUE(h.setExposure(0));
    EXPECT_FALSE(h.editor.canUndo());
    h.advance(1);
    EXPECT_TRUE(h.editor.undoStack().empty());
    EXPECT_EQ(h.editor.currentRecipeRevision(), revision + 2);
}

TEST(RecipeEditor, KeepsAtMostFiftySteps) {
    EditorHarness h;
    for (int i = 1; i <= 51; ++i) {
        h.setExposure(i);
        h.advance(0.6);
    }
    // The 51st step pushes out the oldest one, which went back to 0, so the front step now holds
    // exposure 1.
    ASSERT_EQ(h.editor.undoStack().size(), 50u);
    EXPECT_DOUBLE_EQ(h.editor.undoStack().front().recipe().global.exposureEV, 1.0); // the oldest went
    int undone = 0;
    while (h.undo()) ++undone;
    EXPECT_EQ(undone, 50);
    EXPECT_EQ(h.editor.redoStack().size(), 50u);
    while (h.redo()) {}
    // Redo moves each step back to the undo stack, so the total stays 50 and the last value is
    // restored.
    EXPECT_EQ(h.editor.undoStack().size() + h.editor.redoStack().size(), 50u);
    EXPECT_DOUBLE_EQ(h.editor.recipe().global.exposureEV, 51.0);
}

TEST(RecipeEditor, UndoClosesTheBurstButRedoDoesNot) {
    EditorHarness h;
    h.setExposure(1);
    h.advance(1);
    h.setExposure(2);
    h.advance(0.2);
    EXPECT_FALSE(h.redo()); // an open burst leaves nothing to redo
    EXPECT_TRUE(h.editor.undoBaseline());
    // Undo first commits the open burst as a step and then undoes it, so the timer has nothing
    // left to commit.
    ASSERT_TRUE(h.undo()); // commits the burst, then undoes it
    EXPECT_DOUBLE_EQ(h.editor.recipe().global.exposureEV, 1.0);
    EXPECT_TRUE(h.editor.canRedo());
    h.advance(1); // the timer finds nothing to do
    EXPECT_EQ(h.editor.undoStack().size(), 1u);
    // An accepted edit after an undo empties the redo stack.
    h.setExposure(5);
    EXPECT_TRUE(h.editor.redoStack().empty());
    EXPECT_FALSE(h.editor.canRedo());
}

TEST(RecipeEditor, RevisionWrapsToZero) {
    EditorHarness h;
    // The revision is an unsigned 64-bit counter, so max + 1 wraps to 0 and the next load gives 1.
    h.editor.setRecipeRevisionForTesting(std::numeric_limits<std::uint64_t>::max());
    ASSERT_TRUE(h.setExposure(1));
    EXPECT_EQ(h.editor.currentRecipeRevision(), 0u);
    h.editor.load(RecipeEditorTesting::key(), h.editor.recipe()); // a direct load counts even without a change
    EXPECT_EQ(h.editor.currentRecipeRevision(), 1u);
}

TEST(RecipeEditor, OwnershipOnlyStepGivesBackTheSession) {
    EditorHarness h;
    // Steps made from bursts take their memento from this provider (value 1).
    h.editor.setStrengthMementoProvider([] { return std::optional<PresetStrengthMemento>(memento(1)); });
    h.setExposure(1);
    // Step 0 holds the state before the burst with memento 1; step 1 holds the current recipe with
    // memento 7, and its size is the compact encoding of that recipe.
    h.editor.recordOwnershipOnlyUndoEntry(memento(7)); // closes the burst first
    ASSERT_EQ(h.editor.undoStack().size(), 2u);
    EXPECT_EQ(h.editor.undoStack()[0].strengthMemento(), memento(1));
    EXPECT_EQ(h.editor.undoStack()[1].recipe(), h.editor.recipe());
    EXPECT_EQ(h.editor.undoStack()[1].encodedBytes(), h.editor.recipe().compactEncodedByteCount());

    const auto revision = h.editor.currentRecipeRevision();
    h.editor.commitUndoBaseline();
    // The current recipe goes onto the redo stack with memento 9, and the popped entry brings back
    // memento 7.
    auto entry = h.editor.popUndo(h.editor.recipe(), memento(9));
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->strengthMemento(), memento(7));
    // Loading the popped recipe leaves the values as they were but still raises the revision by
    // one.
    h.editor.load(RecipeEditorTesting::key(), entry->recipe());
    EXPECT_DOUBLE_EQ(h.editor.recipe().global.exposureEV, 1.0); // values unchanged
    EXPECT_EQ(h.editor.currentRecipeRevision(), revision + 1);
    EXPECT_EQ(h.editor.redoStack().back().strengthMemento(), memento(9));
}

TEST(RecipeEditor, CheckpointRestoreCancelsThePendingBurst) {
    EditorHarness h;
    h.setExposure(1);
    h.advance(0.1);
    h.setExposure(2);
    // Making the checkpoint commits the burst of edits 1 and 2 into one step and leaves no open
    // baseline.
    auto checkpoint = h.editor.makeMCPWriteCheckpoint(); // commits the open burst
    EXPECT_FALSE(checkpoint.undoBaseline);
    ASSERT_EQ(checkpoint.undoStack.size(), 1u);

    h.setExposure(3); // a new burst, armed timer
    const auto revision = h.editor.currentRecipeRevision();
    // Restoring sets the checkpoint's recipe and stacks, raises the revision once and drops the
    // open burst, so the later timer adds no step.
    h.editor.restoreMCPWriteCheckpoint(checkpoint);
    EXPECT_EQ(h.editor.currentRecipeRevision(), revision + 1);
    EXPECT_DOUBLE_EQ(h.editor.recipe().global.exposureEV, 2.0);
    EXPECT_FALSE(h.editor.undoBaseline());
    h.advance(2);
    EXPECT_EQ(h.editor.undoStack(), checkpoint.undoStack); // the edit in between never became a step
    EXPECT_EQ(h.editor.redoStack(), checkpoint.redoStack);
}

TEST(RecipeEditor, CommitsKeepTheDecodeLossMarker) {
    auto lossy = EditRecipe::decode(R"({"locals": 5, "global": {"exposureEV": 1}})");
    auto clean = EditRecipe::decode(R"({"global": {"exposureEV": 1}})");
    ASSERT_TRUE(lossy && clean);
    // Only the text with "locals" set to 5 decodes with the loss marker.
    ASSERT_TRUE(lossy->decodeLoss());
    ASSERT_FALSE(clean->decodeLoss());
    EditorHarness h;
    // With no photo selected there is nowhere to save.
    h.host->selected.reset();
    h.editor.load(RecipeEditorTesting::key(), *lossy);
    // Replacing the recipe by its loss-free twin only drops the marker: no change.
    EXPECT_FALSE(h.editor.commit(RecipeEditorTesting::key(), [&](EditRecipe& r) { r = *clean; }));
    // A real change keeps the marker, and the save failure is reported under the "selected photo"
    // name.
    ASSERT_TRUE(h.editor.commit(RecipeEditorTesting::key(), [](EditRecipe& r) { r = EditRecipe(); }));
    EXPECT_TRUE(h.editor.recipe().decodeLoss());
    EXPECT_TRUE(h.editor.recipeSaveFailed());
    auto detail = h.editor.recipeSaveFailureDetail();
    ASSERT_TRUE(detail);
    EXPECT_EQ(detail->rfind("Edits can't be saved — selected photo: ", 0), 0u) << *detail;
    EXPECT_FALSE(h.persistence.pending()); // no selected photo: nothing scheduled
    // Even an explicit request schedules nothing while the marker is set and no photo is selected.
    h.editor.scheduleSave();
    EXPECT_FALSE(h.persistence.pending());
}

TEST(RecipeEditor, SignalsOnlyRealChanges) {
    EditorHarness h;
    int recipeSignals = 0, revisionSignals = 0, undoSignals = 0;
    QObject::connect(&h.editor, &RecipeEditor::recipeChanged, [&] { ++recipeSignals; });
    QObject::connect(&h.editor, &RecipeEditor::recipeRevisionChanged, [&] { ++revisionSignals; });
    QObject::connect(&h.editor, &RecipeEditor::canUndoChanged, [&] { ++undoSignals; });
    // Loading an equal recipe raises the revision and sends its signal, but recipeChanged is not
    // sent.
    h.editor.load(RecipeEditorTesting::key(), h.editor.recipe()); // equal: revision only
    EXPECT_EQ(recipeSignals, 0);
    EXPECT_EQ(revisionSignals, 1);
    h.setExposure(1);
    h.setExposure(2);
    EXPECT_EQ(recipeSignals, 2);
    // canUndoChanged fires only when its value turns from false to true, not for each edit and not
    // when the burst is committed.
    EXPECT_EQ(undoSignals, 1); // false -> true once
    h.advance(1);
    EXPECT_EQ(undoSignals, 1);
}

// Brush layer with the given number of strokes, each holding that many copies of the centre point.
LocalAdjustment brushLocal(std::size_t strokes, std::size_t points) {
    LocalAdjustment local = LocalAdjustment::newBrush();
    BrushMask brush;
    std::vector<NormPoint> path(points, NormPoint(0.5, 0.5));
    brush.strokes.assign(strokes, BrushStroke(path, 0.05, 0.5));
    local.mask = MaskSpec(std::move(brush));
    return local;
}

// std::get throws if the mask is not a brush, so this is only used on layers made by brushLocal or
// newBrush.
BrushMask& brushOf(LocalAdjustment& local) { return std::get<BrushMask>(local.mask.value); }

// Values that are not finite can be neither saved nor compared; the editor refuses them.
TEST(RecipeEditor, RefusesNonFiniteValues) {
    struct Case {
        const char* name;
        RecipeEditor::RecipeMutation mutation;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const std::vector<Case> cases = {
        {"global NaN", [=](EditRecipe& r) { r.global.exposureEV = nan; }},
        {"crop infinity", [=](EditRecipe& r) { r.crop.straightenDegrees = inf; }},
        {"local amount", [=](EditRecipe& r) { r.locals[0].adjustment.contrast = nan; }},
        {"brush point", [=](EditRecipe& r) { brushOf(r.locals[0]).strokes[3].points[7].x = nan; }},
        {"new stroke radius",
         [=](EditRecipe& r) { brushOf(r.locals[0]).strokes.push_back(BrushStroke({NormPoint(0.1, 0.1)}, inf, 0.5)); }},
        {"spot radius",
         [=](EditRecipe& r) {
             r.spots.push_back(SpotEdit("S", NormPoint(0.2, 0.2), nan, NormPoint(0.4, 0.4), SpotMode::heal));
         }},
    };
    for (const Case& c : cases) {
        EditorHarness h;
        EditRecipe start;
        // Eight strokes of 16 points, so that strokes[3].points[7] exists for the brush-point
        // case.
        start.locals.push_back(brushLocal(8, 16));
        h.editor.load(RecipeEditorTesting::key(), start);
        const auto revision = h.editor.currentRecipeRevision();
        EXPECT_FALSE(h.edit(c.mutation)) << c.name;
        EXPECT_EQ(h.editor.recipe(), start) << c.name;
        EXPECT_EQ(h.editor.currentRecipeRevision(), revision) << c.name;
        // Each refusal reports exactly one message, and that message mentions "finite".
        ASSERT_EQ(h.host->refusals.size(), 1u) << c.name;
        EXPECT_NE(h.host->refusals[0].find("finite"), std::string::npos) << c.name;
        EXPECT_FALSE(h.persistence.pending()) << c.name;
        // After a refusal the editor still accepts finite edits.
        EXPECT_TRUE(h.setExposure(0.5)) << c.name; // finite edits still go through
    }
}

// Edits beyond what a sidecar may hold would be written and then refused at the next
// load; the editor refuses them instead.
TEST(RecipeEditor, RefusesEditsBeyondTheLoadLimits) {
    struct Case {
        const char* name;
        std::function<void(EditRecipe&)> fillToLimit;
        RecipeEditor::RecipeMutation oneMore;
    };
    const std::vector<Case> cases = {
        {"locals", [](EditRecipe& r) { r.locals.assign(EditRecipe::maxLocalAdjustments, LocalAdjustment::newBrush()); },
         [](EditRecipe& r) { r.locals.push_back(LocalAdjustment::newBrush()); }},
        {"spots", [](EditRecipe& r) { r.spots.assign(EditRecipe::maxSpotEdits, SpotEdit()); },
         [](EditRecipe& r) { r.spots.push_back(SpotEdit()); }},
        {"strokes", [](EditRecipe& r) { r.locals.push_back(brushLocal(EditRecipe::maxBrushStrokes, 1)); },
         [](EditRecipe& r) { brushOf(r.locals[0]).strokes.push_back(BrushStroke({NormPoint(0.1, 0.1)}, 0.1, 0.5)); }},
        {"points", [](EditRecipe& r) { r.locals.push_back(brushLocal(1, EditRecipe::maxBrushStrokePoints)); },
         [](EditRecipe& r) { brushOf(r.locals[0]).strokes[0].points.push_back(NormPoint(0.1, 0.1)); }},
    };
    for (const Case& c : cases) {
        EditorHarness h;
        EditRecipe full;
        c.fillToLimit(full);
        // The filled recipe is itself within the caps, so the refusal comes only from the one
        // extra item.
        ASSERT_TRUE(EditRecipe::assertWithinResourceCaps(full)) << c.name;
        h.editor.load(RecipeEditorTesting::key(), full);
        EXPECT_FALSE(h.edit(c.oneMore)) << c.name;
        EXPECT_EQ(h.editor.recipe(), full) << c.name;
        ASSERT_EQ(h.host->refusals.size(), 1u) << c.name;
        EXPECT_NE(h.host->refusals[0].find("exceed"), std::string::npos) << h.host->refusals[0];
    }
}

TEST(RecipeEditor, CopiesShareTheLargeCollections) {
    EditorHarness h;
    EditRecipe start;
    // Twenty layers of 64 strokes with 32 points each, large enough that copying them would be
    // costly.
    for (int i = 0; i < 20; ++i) start.locals.push_back(brushLocal(64, 32));
    h.editor.load(RecipeEditorTesting::key(), start);
    ASSERT_TRUE(h.setExposure(1));
    // Changing a global value leaves the layers list shared with the loaded recipe.
    EXPECT_TRUE(h.editor.recipe().locals.sharesStorageWith(start.locals));
    ASSERT_TRUE(h.edit([](EditRecipe& r) { r.locals[3].adjustment.exposureEV = 0.5; }));
    const auto& before = std::get<BrushMask>(start.locals[5].mask.value).strokes;
    const auto& after = std::get<BrushMask>(h.editor.recipe().locals[5].mask.value).strokes;
    // Editing layer 3 copies that layer only, so layer 5's strokes are still shared and the source
    // recipe keeps its old value.
    EXPECT_TRUE(after.sharesStorageWith(before));                 // the strokes of other layers stay shared
    EXPECT_DOUBLE_EQ(start.locals[3].adjustment.exposureEV, 0.0); // and the old value is untouched
}

} // namespace
} // namespace vesk
