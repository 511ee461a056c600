// The tool state's observers, and the two services that route adjustments and manage
// masks on a real edit session and tool state.

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Editor/State/ActiveAdjustmentService.h"
#include "Editor/Recipe/EditSession.h"
#include "Editor/Masks/MaskLifecycleService.h"
#include "Editor/Tools/ToolState.h"

namespace vesk::test {
namespace {

// Records the name of each notification in order. On a selection change it copies the term index,
// picker flag and sink from state, so tests see what held at the moment of notification; state
// must be set before attach.
struct RecordingToolHost final : ToolStateHost {
    EditRecipe held;
    ToolState* state = nullptr;
    std::vector<std::string> calls;
    // What the host saw when told of a new selection.
    int termSeen = -1;
    bool pickerSeen = true;
    bool sinkSeen = true;

    EditRecipe recipe() const override { return held; }
    void toolStateDidChangeMaskOverlay() override { calls.push_back("overlay"); }
    void toolStateDidChangeCropping() override { calls.push_back("cropping"); }
    void toolStateDidChangeHoverHighlight() override { calls.push_back("hover"); }
    void toolStateDidChangeSelectedMask() override {
        calls.push_back("selectedMask");
        termSeen = state->selectedMaskTermIndex();
        pickerSeen = state->samplingRangeColor();
        sinkSeen = state->rangeColorSampleSink().has_value();
    }
};

// Changing the selection from A to B sends one notification, and by then the term is 0 and the
// picker and sink are cleared. Selecting B again sends nothing and keeps term 1 and the picker.
TEST(ToolStateObservers, ANewSelectionResetsTheTermAndThePickerBeforeTheHostHears) {
    ToolState state;
    auto host = std::make_shared<RecordingToolHost>();
    host->state = &state;
    state.attach(host);
    state.setSelectedMaskID(std::string("A"));
    state.setSelectedMaskTermIndex(2);
    state.setSamplingRangeColor(true);
    state.setRangeColorSampleSink(RangeColorSampleSink::selectedColorTerm);
    // Only calls made after setup are recorded.
    host->calls.clear();

    state.setSelectedMaskID(std::string("B"));
    EXPECT_EQ(host->calls, std::vector<std::string>{"selectedMask"});
    EXPECT_EQ(host->termSeen, 0);
    EXPECT_FALSE(host->pickerSeen);
    EXPECT_FALSE(host->sinkSeen);

    // The same identifier again changes nothing.
    state.setSelectedMaskTermIndex(1);
    state.setSamplingRangeColor(true);
    host->calls.clear();
    state.setSelectedMaskID(std::string("B"));
    EXPECT_TRUE(host->calls.empty());
    EXPECT_EQ(state.selectedMaskTermIndex(), 1);
    EXPECT_TRUE(state.samplingRangeColor());
}

// Moving the term from 2 to 1 ends the picker, while writing 1 again keeps it. Repeated cropping
// and hover writes notify once each, so only three calls are recorded; the default spot mode is
// heal.
TEST(ToolStateObservers, TermChangesEndThePickerAndRepeatedWritesNotifyNobody) {
    ToolState state;
    auto host = std::make_shared<RecordingToolHost>();
    host->state = &state;
    state.attach(host);
    state.setSelectedMaskTermIndex(2);
    state.setSamplingRangeColor(true);
    state.setSelectedMaskTermIndex(1);
    EXPECT_FALSE(state.samplingRangeColor());
    state.setSamplingRangeColor(true);
    state.setSelectedMaskTermIndex(1);
    EXPECT_TRUE(state.samplingRangeColor());

    state.setCropping(true);
    state.setCropping(true);
    state.setShowMaskOverlay(true);
    state.setHoverHighlight(HoverTarget::mask("X"));
    state.setHoverHighlight(HoverTarget::mask("X"));
    EXPECT_EQ(host->calls, (std::vector<std::string>{"cropping", "overlay", "hover"}));
    EXPECT_EQ(state.spotMode(), SpotMode::heal);
}

// Eye detection and auto analysis do not claim preview clicks; sampling a range color does.
TEST(ToolStateObservers, OnlyTheClickModesOwnPreviewClicks) {
    ToolState state;
    state.setDetectingEyes(true);
    state.setAnalyzingAuto(true);
    EXPECT_FALSE(state.previewClickModeActive());
    state.setSamplingRangeColor(true);
    EXPECT_TRUE(state.previewClickModeActive());
}

// The services' real collaborators, small: an edit session on manual queues (nothing
// is mounted, so nothing is saved), a tool state and a status line that records.
struct RecipeHost {
    // Records each message, or an empty string for none; the using line keeps the base overloads
    // visible.
    struct Statuses final : StatusPosting {
        using StatusPosting::postStatus;
        std::vector<std::string> all;
        void postStatus(std::optional<std::string> message, std::optional<double>) override {
            all.push_back(message.value_or(""));
        }
    };

    ManualMainQueue main;
    ManualSerialQueue saves{"test.save"};
    Statuses statuses;
    EditSession session{main, saves, RecipePersistence::defaultSidecarWriter(), statuses};
    ToolState tools;
    double aspect = 1;

    const EditRecipe& held() const { return session.recipe(); }
    // Puts a recipe in place without the edit road (no step, no commit counted).
    void set(const std::function<void(EditRecipe&)>& edit) {
        EditRecipe r = session.recipe();
        edit(r);
        session.showUnsaved(std::move(r));
    }
    // Revisions move once per accepted commit (and once per set()).
    std::uint64_t commits() const { return session.editor().currentRecipeRevision(); }
    void select(std::optional<std::string> id) { tools.setSelectedMaskID(std::move(id)); }
    std::optional<std::string> selectedID() const { return tools.selectedMaskID(); }
};

LocalAdjustment radialLocal(const std::string& id) { return LocalAdjustment(id, "Radial", RadialMask{}); }

// The three cases: selected C changes local 2, no selection writes to global, and an unknown id
// "gone" also falls back to global. Each case first zeroes global and every local.
TEST(ActiveAdjustmentRouting, WritesGoToTheSelectedMaskByIdentifierElseToTheImage) {
    auto host = std::make_unique<RecipeHost>();
    host->set([&](EditRecipe& r) { r.locals = SharedVector<LocalAdjustment>({radialLocal("A"), radialLocal("B"), radialLocal("C")}); });
    ActiveAdjustmentService service(host->session, host->tools);

    struct Case {
        std::optional<std::string> selected;
        int changedLocal; // -1: global
    };
    for (const Case& c : {Case{"C", 2}, Case{std::nullopt, -1}, Case{"gone", -1}}) {
        host->set([&](EditRecipe& r) { r.global = {}; });
        host->set([](EditRecipe& r) {
            for (std::size_t i = 0; i < 3; ++i) r.locals[i].adjustment = {};
        });
        host->select(c.selected);
        service.setAdjustmentValue(AdjustmentScalar::exposureEV, 0.4);
        EXPECT_EQ(host->held().global.exposureEV, c.changedLocal < 0 ? 0.4 : 0.0);
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(host->held().locals[static_cast<std::size_t>(i)].adjustment.exposureEV,
                      i == c.changedLocal ? 0.4 : 0.0);
    }

    host->select("C");
    // The global setter writes to the image even while C is selected.
    service.setGlobalAdjustmentValue(AdjustmentScalar::contrast, 0.3);
    EXPECT_EQ(host->held().global.contrast, 0.3);
    const auto before = host->commits();
    // None of these three calls (the extra "nobody" argument, a NaN value, an empty reset list)
    // moves the revision.
    service.setAdjustmentValue(AdjustmentScalar::contrast, 0.5, "nobody");
    service.setAdjustmentValue(AdjustmentScalar::contrast, std::nan(""));
    service.resetAdjustments(std::vector<AdjustmentScalar>{});
    EXPECT_EQ(host->commits(), before);

    service.setAdjustmentValue(AdjustmentScalar::sharpenRadius, 3);
    service.resetAdjustment(AdjustmentScalar::sharpenRadius);
    // Resetting sharpenRadius on the local gives 1.7 rather than zero.
    EXPECT_EQ(host->held().locals[2].adjustment.sharpenRadius, 1.7);

    service.setColorGradeBlending(0.9);
    service.resetColorGrading();
    EXPECT_EQ(service.colorGradeBlending(), 0.5);

    // The hue write goes to whichever band is selected at the time, so red and blue each keep
    // their own value.
    service.setSelectedHSLBand(HSLAdjustments::Band::red);
    service.setHSLValue(ColorComponent::hue, 0.1);
    service.setSelectedHSLBand(HSLAdjustments::Band::blue);
    service.setHSLValue(ColorComponent::hue, 0.2);
    EXPECT_EQ(host->held().locals[2].adjustment.hsl[HSLAdjustments::Band::red].hue, 0.1);
    EXPECT_EQ(host->held().locals[2].adjustment.hsl[HSLAdjustments::Band::blue].hue, 0.2);
    // The label is built from the selected local's name "Radial".
    EXPECT_EQ(service.activeEditTargetLabel(), "Mask: Radial");
    host->select(std::nullopt);
    EXPECT_EQ(service.activeEditTargetLabel(), "Global");
}

// Each global slider must match its descriptor by name and by position in all(), change only its
// own member, survive a JSON round trip and reset to neutral.
TEST(ActiveAdjustmentRouting, EverySliderRoundTripsThroughTheTableTheJSONAndTheService) {
    auto host = std::make_unique<RecipeHost>();
    ActiveAdjustmentService service(host->session, host->tools);
    struct Row {
        AdjustmentScalar scalar;
        const char* name;
        double GlobalAdjustments::*member;
    };
// Takes the field name and ignores any other arguments the slider table passes.
#define VESK_SLIDER_ROW(field, ...) Row{AdjustmentScalar::field, #field, &GlobalAdjustments::field},
    const Row rows[] = {VESK_GLOBAL_SLIDERS(VESK_SLIDER_ROW)};
#undef VESK_SLIDER_ROW
    ASSERT_EQ(std::size(rows), 19u);
    for (std::size_t i = 0; i < std::size(rows); ++i) {
        const Row& r = rows[i];
        const AdjustmentDescriptor& d = scalarDescriptor(r.scalar);
        EXPECT_EQ(d, AdjustmentDescriptor::byName().at(r.name));
        EXPECT_EQ(d, AdjustmentDescriptor::all()[i]) << r.name;
        // For example, row 5 asks for 0.35, clamped to that slider's range.
        const double v = d.clamped(0.3 + 0.01 * double(i));

        host->set([&](EditRecipe& r) { r.global = {}; });
        service.setAdjustmentValue(r.scalar, v);
        GlobalAdjustments expected;
        expected.*r.member = v;
        EXPECT_EQ(host->held().global, expected) << r.name << ": only its own member changes";
        EXPECT_EQ(service.adjustmentValue(r.scalar), v) << r.name;
        EXPECT_EQ(d.field(host->held().global), v) << r.name;

        Json json = host->held().global.toJson();
        EXPECT_EQ(json[r.name], v) << r.name;
        auto read = GlobalAdjustments::fromJson(json);
        ASSERT_TRUE(read) << r.name;
        EXPECT_EQ(*read, expected) << r.name;

        service.resetAdjustment(r.scalar);
        EXPECT_TRUE(host->held().global.isNeutral()) << r.name;
    }
}

// A quarter turn maps (0.2, 0.3) to (0.3, 0.8), and mirroring turns 0.3 into 0.7. Under the
// 0.25-offset half-width crop the centre stays at 0.5 and the origin moves to 0.25. Distortion 1
// at aspect 1.5 brings the corner to 0.5 − 0.41 = 0.09.
TEST(MaskLifecycle, VisiblePointUndoesOrientationCropStraightenAndDistortion) {
    auto host = std::make_unique<RecipeHost>();
    MaskLifecycleService service(host->session, host->tools, host->statuses, [&host] { return host->aspect; });

    struct Case {
        int quarterTurns;
        bool mirrored;
        NormRect rect;
        double distortion;
        double aspect;
        double x, y;
        double ex, ey;
    };
    const Case cases[] = {
        {1, false, NormRect::full(), 0, 1, 0.2, 0.3, 0.3, 0.8},
        {1, true, NormRect::full(), 0, 1, 0.2, 0.3, 0.7, 0.8},
        {0, false, NormRect(0.25, 0, 0.5, 1), 0, 1, 0.5, 0.5, 0.5, 0.5},
        {0, false, NormRect(0.25, 0, 0.5, 1), 0, 1, 0, 0, 0.25, 0},
        // r² = ((1.5·0.5)² + 0.5²)·4/(1.5² + 1) = 1, so f = 1 − 0.18.
        {0, false, NormRect::full(), 1, 1.5, 0, 0, 0.5 - 0.5 * 0.82, 0.5 - 0.5 * 0.82},
        {0, false, NormRect::full(), 0, 1, 0.5, 0, 0.5, 0},
    };
    for (const Case& c : cases) {
        host->set([&](EditRecipe& r) { r.crop.orientation = ImageOrientation(c.quarterTurns, c.mirrored); });
        host->set([&](EditRecipe& r) { r.crop.rect = c.rect; });
        host->set([&](EditRecipe& r) { r.lens.distortion = c.distortion; });
        host->aspect = c.aspect;
        const NormPoint p = service.visiblePoint(c.x, c.y);
        EXPECT_NEAR(p.x, c.ex, 1e-12) << c.x << "," << c.y;
        EXPECT_NEAR(p.y, c.ey, 1e-12) << c.x << "," << c.y;
    }

    // In a crop 0.5 wide and full height, the new radial sits at the visible centre, and radiusX
    // is half of radiusY.
    host->set([&](EditRecipe& r) { r.crop = CropSpec(); });
    host->set([&](EditRecipe& r) { r.crop.rect = NormRect(0.25, 0, 0.5, 1); });
    host->set([&](EditRecipe& r) { r.lens.distortion = 0; });
    const RadialMask radial = *service.makeRadialSpec().get<RadialMask>();
    EXPECT_EQ(radial.center, NormPoint(0.5, 0.5));
    EXPECT_DOUBLE_EQ(radial.radiusX, 0.075);
    EXPECT_DOUBLE_EQ(radial.radiusY, 0.15);

    // A new person local has no instance focus, but the operand spec is focused at the visible
    // centre.
    EXPECT_FALSE(service.newLocal(StoredMaskKind::person).mask.instanceFocus().has_value());
    EXPECT_EQ(service.makeOperandSpec(StoredMaskKind::person).instanceFocus(), NormPoint(0.5, 0.5));
}

TEST(MaskLifecycle, RemovingKeepsTheSelectionOnItsMaskAndBrushEditsFollowTheRules) {
    auto host = std::make_unique<RecipeHost>();
    host->set([](EditRecipe& r) {
        r.locals = SharedVector<LocalAdjustment>({radialLocal("A"), radialLocal("B"), LocalAdjustment::newBrush()});
    });
    const std::string brushID = host->held().locals[2].id;
    MaskLifecycleService service(host->session, host->tools, host->statuses, [&host] { return host->aspect; });

    // After A is removed, B moves to index 0 and stays selected because selection follows the
    // identifier.
    service.selectMaskFromStrip("B");
    service.removeMask("A");
    EXPECT_EQ(host->selectedID(), "B");
    EXPECT_EQ(service.selectedMask(), MaskSpec(RadialMask{}));
    // The call reports true with a radial selected, but it leaves the radial mask unchanged.
    EXPECT_TRUE(service.beginBrushStroke(0.06, 0.7)); // a radial term is left alone
    EXPECT_EQ(host->held().locals[0].mask, MaskSpec(RadialMask{}));
    service.removeMask("B");
    EXPECT_FALSE(host->selectedID().has_value());

    service.selectMaskFromStrip(brushID);
    const auto before = host->commits();
    // A point without a stroke in progress commits nothing.
    service.appendBrushPoint({0.1, 0.1}); // no stroke yet
    EXPECT_EQ(host->commits(), before);
    service.beginBrushStroke(0.06, 0.7);
    service.appendBrushPoint({0.1, 0.2});
    const BrushMask* brush = host->held().locals[0].mask.get<BrushMask>();
    ASSERT_EQ(brush->strokes.size(), 1u);
    EXPECT_EQ(brush->strokes[0].points.size(), 1u);

    // The added radial is appended after the brush and becomes the selection.
    service.addMask(AddMaskKind::radial);
    EXPECT_EQ(host->held().locals.size(), 2u);
    EXPECT_EQ(host->selectedID(), host->held().locals[1].id);
}

// Each add beyond a limit returns false, leaves the recipe unchanged and posts one status naming
// the limit: 512 masks, 4096 strokes or 16384 points.
TEST(MaskLifecycle, AddsPastTheRecipeLimitsAreRefusedWithAStatus) {
    auto host = std::make_unique<RecipeHost>();
    MaskLifecycleService service(host->session, host->tools, host->statuses, [&host] { return host->aspect; });

    // Locals.
    std::vector<LocalAdjustment> many;
    for (std::size_t i = 0; i < EditRecipe::maxLocalAdjustments; ++i) many.push_back(radialLocal(std::to_string(i)));
    host->set([&](EditRecipe& r) { r.locals = SharedVector<LocalAdjustment>(many); });
    EXPECT_FALSE(service.addMask(AddMaskKind::radial));
    EXPECT_EQ(host->held().locals.size(), EditRecipe::maxLocalAdjustments);
    ASSERT_EQ(host->statuses.all.size(), 1u);
    EXPECT_EQ(host->statuses.all[0], "A photo can hold at most 512 masks");

    // Strokes, then points.
    BrushMask brush;
    // The strokes have no points; only their count matters for the stroke limit.
    std::vector<BrushStroke> strokes(EditRecipe::maxBrushStrokes, BrushStroke({}, 0.06, 0.7));
    brush.strokes = SharedVector<BrushStroke>(strokes);
    host->set([&](EditRecipe& r) { r.locals = SharedVector<LocalAdjustment>({LocalAdjustment("BR", "Brush", brush)}); });
    host->select("BR");
    const EditRecipe full = host->held();
    EXPECT_FALSE(service.beginBrushStroke(0.06, 0.7));
    EXPECT_EQ(host->held(), full);
    EXPECT_EQ(host->statuses.all.back(), "A brush mask can hold at most 4096 strokes");

    BrushMask one;
    std::vector<NormPoint> points(EditRecipe::maxBrushStrokePoints, NormPoint(0.5, 0.5));
    one.strokes = SharedVector<BrushStroke>({BrushStroke(points, 0.06, 0.7)});
    host->set([&](EditRecipe& r) { r.locals = SharedVector<LocalAdjustment>({LocalAdjustment("BR", "Brush", one)}); });
    const EditRecipe fullStroke = host->held();
    EXPECT_FALSE(service.appendBrushPoint({0.2, 0.2}));
    EXPECT_EQ(host->held(), fullStroke);
    EXPECT_EQ(host->statuses.all.back(), "A brush stroke can hold at most 16384 points");
}

} // namespace
} // namespace vesk::test
