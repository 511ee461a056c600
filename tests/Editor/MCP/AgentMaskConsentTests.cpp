// The mask-write opt-in over the writes that are not mask tools: a preset brings its
// own masks and an undo or redo step restores the masks it kept, so each needs the
// opt-in exactly when it would change the photo's list of masks. Each row a tool, the
// opt-ins, the photo's masks or history, and optionally a change between preparation
// and execution; a refusal leaves recipe, history and sidecar as they were.

#include "Editor/MCP/AgentWriteTestSupport.h"
#include "Engine/Recipe/AdjustmentDescriptor.h"

namespace vesk::editor_mcp::agenttest::maskconsent {
namespace {

using F = AgentWriteFixture;

// A brush mask the user adds, closed as an undo step of its own.
void userAddsMask(F& f) {
    f.editor->maskLifecycleService().addMask(LocalAdjustment::newBrush());
    f.advance(1);
}

void userSetsContrast(F& f) {
    f.editor->activeAdjustmentService().setGlobalAdjustmentValue(AdjustmentDescriptor::contrast().keyPath, 0.3);
    f.advance(1);
}

EditRecipe presetLook(SharedVector<LocalAdjustment> locals) {
    EditRecipe r;
    r.global.exposureEV = 1;
    r.locals = std::move(locals);
    return r;
}

// "Masked" holds one mask of its own; "Plain" none; "Same" the photo's masks as they
// are when the row's setup ends.
void fillMaskPresets(F& f) {
    LocalAdjustment own = LocalAdjustment::newBrush();
    f.library->builtInList = {Preset("AAAAAAAA-0000-4000-8000-0000000000A1", "Masked", presetLook({own})),
                              Preset("AAAAAAAA-0000-4000-8000-0000000000A2", "Plain", presetLook({})),
                              Preset("AAAAAAAA-0000-4000-8000-0000000000A3", "Same",
                                     presetLook(f.editor->session().recipe().locals))};
}

const EditRecipe& recipeOf(F& f) { return f.editor->session().recipe(); }

enum class Ends { written, consentMasks, contextInvalidated };

// Every member has an initializer, so a row may stop after any of them.
struct MaskConsentRow {
    std::string label{};
    std::string tool{};
    std::string arguments{};
    bool maskOptIn = false;
    std::function<void(F&)> setup{};
    Ends ends = Ends::written;
    // A written row: what the photo holds afterwards.
    std::function<void(F&)> after{};
    // Between preparation and execution.
    std::function<void(F&)> between{};
};

void PrintTo(const MaskConsentRow& row, std::ostream* os) { *os << row.label; }

void masksWithPresets(F& f) {
    userAddsMask(f);
    fillMaskPresets(f);
}

void masksAre(F& f, std::size_t count) { EXPECT_EQ(recipeOf(f).locals.size(), count); }

const std::vector<MaskConsentRow>& maskConsentRows() {
    static const std::vector<MaskConsentRow> rows = {
        // apply_preset: the preset's masks against the photo's.
        {"preset_with_masks_on_a_photo_without", "apply_preset", R"({"name":"Masked","strength":0.5})", false,
         fillMaskPresets, Ends::consentMasks},
        {"preset_with_masks_on_a_photo_without_opted_in", "apply_preset", R"({"name":"Masked","strength":0.5})", true,
         fillMaskPresets, Ends::written, [](F& f) { masksAre(f, 1); }},
        {"preset_without_masks_on_a_photo_with_masks", "apply_preset", R"({"name":"Plain"})", false, masksWithPresets,
         Ends::consentMasks},
        {"preset_without_masks_on_a_photo_with_masks_opted_in", "apply_preset", R"({"name":"Plain"})", true,
         masksWithPresets, Ends::written, [](F& f) { masksAre(f, 0); }},
        {"preset_with_the_photos_own_masks", "apply_preset", R"({"name":"Same"})", false, masksWithPresets,
         Ends::written,
         [](F& f) {
             masksAre(f, 1);
             EXPECT_EQ(recipeOf(f).global.exposureEV, 1);
         }},
        {"preset_with_the_photos_own_masks_opted_in", "apply_preset", R"({"name":"Same"})", true, masksWithPresets,
         Ends::written, [](F& f) { EXPECT_EQ(recipeOf(f).global.exposureEV, 1); }},
        {"preset_without_masks_on_a_photo_without", "apply_preset", R"({"name":"Plain"})", false, fillMaskPresets,
         Ends::written, [](F& f) { EXPECT_EQ(recipeOf(f).global.exposureEV, 1); }},
        {"preset_without_masks_on_a_photo_without_opted_in", "apply_preset", R"({"name":"Plain"})", true,
         fillMaskPresets, Ends::written, [](F& f) { EXPECT_EQ(recipeOf(f).global.exposureEV, 1); }},
        {"preset_at_strength_0_on_a_photo_with_masks", "apply_preset", R"({"name":"Plain","strength":0})", false,
         masksWithPresets, Ends::written, [](F& f) { masksAre(f, 1); }},

        // undo: the step it takes back.
        {"undo_of_a_mask_step", "undo", "{}", false, userAddsMask, Ends::consentMasks},
        {"undo_of_a_mask_step_opted_in", "undo", "{}", true, userAddsMask, Ends::written,
         [](F& f) { masksAre(f, 0); }},
        {"undo_of_an_adjustment_over_a_mask", "undo", "{}", false,
         [](F& f) {
             userAddsMask(f);
             userSetsContrast(f);
         },
         Ends::written,
         [](F& f) {
             masksAre(f, 1);
             EXPECT_EQ(recipeOf(f).global.contrast, 0);
         }},
        {"undo_of_an_adjustment_over_a_mask_opted_in", "undo", "{}", true,
         [](F& f) {
             userAddsMask(f);
             userSetsContrast(f);
         },
         Ends::written, [](F& f) { masksAre(f, 1); }},
        {"undo_of_a_mask_added_in_a_burst_still_open", "undo", "{}", false,
         [](F& f) { f.editor->maskLifecycleService().addMask(LocalAdjustment::newBrush()); }, Ends::consentMasks},

        // redo: the step it puts back.
        {"redo_of_a_mask_step", "redo", "{}", false,
         [](F& f) {
             userAddsMask(f);
             f.editor->session().undo();
         },
         Ends::consentMasks},
        {"redo_of_a_mask_step_opted_in", "redo", "{}", true,
         [](F& f) {
             userAddsMask(f);
             f.editor->session().undo();
         },
         Ends::written, [](F& f) { masksAre(f, 1); }},
        {"redo_of_an_adjustment_over_a_mask", "redo", "{}", false,
         [](F& f) {
             userAddsMask(f);
             userSetsContrast(f);
             f.editor->session().undo();
         },
         Ends::written,
         [](F& f) {
             masksAre(f, 1);
             EXPECT_EQ(recipeOf(f).global.contrast, 0.3);
         }},
        {"redo_of_an_adjustment_over_a_mask_opted_in", "redo", "{}", true,
         [](F& f) {
             userAddsMask(f);
             userSetsContrast(f);
             f.editor->session().undo();
         },
         Ends::written, [](F& f) { EXPECT_EQ(recipeOf(f).global.contrast, 0.3); }},

        {"set_adjustment_on_a_photo_with_masks", "set_adjustment", R"({"name":"contrast","value":0.3})", false,
         userAddsMask, Ends::written, [](F& f) { masksAre(f, 1); }},

        // What holds at execution decides: the photo's masks, the history and the opt-in then.
        {"preset_after_the_user_added_a_mask", "apply_preset", R"({"name":"Plain"})", false, fillMaskPresets,
         Ends::contextInvalidated, nullptr, userAddsMask},
        {"undo_after_the_user_added_a_mask", "undo", "{}", false, userSetsContrast, Ends::contextInvalidated, nullptr,
         userAddsMask},
        {"preset_after_the_opt_in_was_withdrawn", "apply_preset", R"({"name":"Masked"})", true, fillMaskPresets,
         Ends::contextInvalidated, nullptr, [](F& f) { f.masksAllowed = false; }},
    };
    return rows;
}

class AgentMaskConsent : public AgentWriteFixture, public ::testing::WithParamInterface<MaskConsentRow> {};

TEST_P(AgentMaskConsent, Row) {
    const MaskConsentRow& row = GetParam();
    masksAllowed = row.maskOptIn;
    if (row.setup) row.setup(*this);

    Prepared prepared = prepare(row.tool, *json::parse(row.arguments));
    if (row.between) row.between(*this);
    const std::string sidecarBefore = sidecarBytes(a);
    const EditRecipe recipeBefore = editor->session().recipe();
    const auto undoBefore = editor->session().editor().undoStack();
    const auto redoBefore = editor->session().editor().redoStack();

    switch (row.ends) {
    case Ends::consentMasks: {
        ASSERT_FALSE(prepared);
        EXPECT_EQ(prepared.error().kind, mcp::AdapterError::Kind::preflightRejection);
        EXPECT_EQ(prepared.error().reason, "consent-masks");
        break;
    }
    case Ends::contextInvalidated: {
        ASSERT_TRUE(prepared) << prepared.error().message;
        const AgentReply reply = replyOf(execute(row.tool, *prepared));
        EXPECT_TRUE(reply.failed);
        EXPECT_EQ(reply.reason, "context-invalidated");
        break;
    }
    case Ends::written: {
        ASSERT_TRUE(prepared) << prepared.error().message;
        const AgentReply reply = replyOf(execute(row.tool, *prepared));
        ASSERT_FALSE(reply.failed) << reply.text;
        if (row.after) row.after(*this);
        EXPECT_TRUE(sidecarOf(a) == editor->session().recipe()) << "the sidecar is not the recipe";
        return;
    }
    }
    EXPECT_EQ(editor->session().recipe(), recipeBefore);
    EXPECT_EQ(editor->session().editor().undoStack(), undoBefore);
    EXPECT_EQ(editor->session().editor().redoStack(), redoBefore);
    EXPECT_TRUE(sidecarBytes(a) == sidecarBefore) << "a refused write reached the sidecar";
}

INSTANTIATE_TEST_SUITE_P(Table, AgentMaskConsent, ::testing::ValuesIn(maskConsentRows()),
                         [](const ::testing::TestParamInfo<MaskConsentRow>& info) { return info.param.label; });

// The adapter's direct entry refuses the same writes with the same reason.
TEST_F(AgentWrites, TheDirectPathAsksTheMaskOptInOfPresetsAndHistorySteps) {
    masksAllowed = false;
    userAddsMask(*this);
    fillMaskPresets(*this);
    const EditRecipe before = editor->session().recipe();
    for (auto [tool, arguments] : {std::pair("undo", "{}"), std::pair("apply_preset", R"({"name":"Plain"})")}) {
        SCOPED_TRACE(tool);
        auto refused = direct(tool, arguments);
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error().kind, mcp::AdapterError::Kind::preflightRejection);
        EXPECT_EQ(refused.error().reason, "consent-masks");
        EXPECT_EQ(editor->session().recipe(), before);
    }
}

} // namespace
} // namespace vesk::editor_mcp::agenttest::maskconsent
