// Every tool of the catalog over a real folder of photos: each row a tool, its
// arguments and the editor's state, the exact text the agent reads, the recipe after
// it and the sidecar on disk after it.

#include "Editor/MCP/AgentWriteTestSupport.h"
#include "Engine/Recipe/AdjustmentDescriptor.h"
#include "Platform/Foundation/Uuid.h"

namespace vesk::editor_mcp::agenttest {
namespace {

using F = AgentWriteFixture;

// The built-in and the first user preset share the name "Warm", so these rows can test how a name
// is resolved and how an id is matched.
const std::string kWarmBuiltIn = "AAAAAAAA-0000-4000-8000-000000000001";
const std::string kWarmUser = "BBBBBBBB-0000-4000-8000-000000000002";
const std::string kCool = "CCCCCCCC-0000-4000-8000-000000000003";
// The id of the preset whose recipe is decoded from a malformed locals value.
const std::string kDamaged = "DDDDDDDD-0000-4000-8000-000000000004";
// Same text as the unavailable-persistence reply; the preset with decode loss is refused with it.
const std::string kNotSaved =
    "Persistence unavailable (persistence=unavailable) — the selected image's recipe can't be saved right now.";

EditRecipe recipeWithExposure(double ev) {
    EditRecipe r;
    r.global.exposureEV = ev;
    return r;
}

// The built-in "Warm" raises exposure by 1 and the user "Warm" lowers it by 1, so the sign of the
// result shows which preset a name resolved to.
void fillPresets(F& f) {
    // The decode must still return a value, because it is dereferenced below; the damage lies in
    // what it lost.
    auto damaged = EditRecipe::decode(R"({"locals": 5, "global": {"exposureEV": 1}})");
    f.library->builtInList = {Preset(kWarmBuiltIn, "Warm", recipeWithExposure(1))};
    f.library->userList = {Preset(kWarmUser, "Warm", recipeWithExposure(-1)), Preset(kCool, "Cool", recipeWithExposure(0.5)),
                           Preset(kDamaged, "Damaged", *damaged)};
}

// A local with `operands` radial operands, added as the user adds one (selected).
std::string addMaskWithOperands(F& f, int operands) {
    // Operands alternate by i % 2: i = 0 intersects and i = 1 subtracts. With two operands this
    // gives the intersect at term 1 and the subtract at term 2 that the list_masks row expects.
    LocalAdjustment local = LocalAdjustment::newBrush();
    for (int i = 0; i < operands; ++i)
        local.addMaskOperand(MaskOperand(makeUuidString(), MaskSpec(RadialMask{}), i % 2 ? MaskOp::subtract : MaskOp::intersect));
    // Added as the user adds a mask, so it becomes the selected mask; the id returned below is the
    // one built here.
    f.editor->maskLifecycleService().addMask(local);
    f.advance(1); // saved, and the step closed
    return local.id;
}

// The reply of a write that succeeded.
AgentReply wrote(const std::string& action, const std::string& target, std::optional<double> value, bool changed,
                 const fs::path& photo) {
    // A succeeding write has failed = false and an empty reason; its text is built by the
    // fixture's response helper.
    return {false, F::response(action, target, value, changed, photo), ""};
}
// A refusal during execution: the reason comes with its own text.
AgentReply failed(const std::string& reason, const std::string& text) { return {true, text, reason}; }
// A preparation the host refuses with a preflight reason.
AgentReply preflight(const std::string& reason) { return {true, "Tool preparation failed.", reason}; }
// A preparation that fails with an adapter error, as the host gets it.
AgentReply preparationError(const std::string& description) { return {true, description, ""}; }
// A read tool's reply is the value in the fixture's agent JSON text form, so field order and
// formatting must match the tool's own output.
AgentReply readText(const json::Value& value) { return {false, *agentJsonText(value), ""}; }

// notWritten is for reads and untouched for refusals. Both require the sidecar bytes and the
// recipe unchanged, but they fail with different messages. written requires a sidecar that decodes
// to the current recipe.
enum class Disk { notWritten, written, untouched };

// The members have no initializers, so every row must give all seven; nullptr stands for no setup
// or no recipe check.
struct ToolRow {
    std::string label;
    std::string tool;
    std::string arguments;
    std::function<void(F&)> setup;
    // A function, because some replies depend on the fixture's paths and on editor state read
    // after the call.
    std::function<AgentReply(F&)> expected;
    std::function<void(F&)> recipeAfter;
    Disk disk;
};

// Failures print the row's label rather than its bytes.
void PrintTo(const ToolRow& row, std::ostream* os) { *os << row.label; }

// Each row runs on a fresh fixture with a selected and nothing masked, unless its setup changes
// that.
const std::vector<ToolRow>& toolRows() {
    static const std::vector<ToolRow> rows = {
        {"get_recipe", "get_recipe", "{}",
         [](F& f) {
             // Tint is set and saved before the read, so the recipe JSON compared below holds a
             // value that is not a default.
             f.editor->activeAdjustmentService().setGlobalAdjustmentValue(AdjustmentDescriptor::tint().keyPath, 0.25);
             f.advance(1);
         },
         [](F& f) { return readText(f.editor->session().recipe().toJson()); }, nullptr, Disk::notWritten},
        {"get_recipe_without_selection", "get_recipe", "{}",
         [](F& f) {
             // With the folder closed, get_recipe still answers with the session's recipe as JSON
             // instead of refusing.
             f.editor->closeFolder();
             f.settle();
         },
         [](F& f) { return readText(f.editor->session().recipe().toJson()); }, nullptr, Disk::notWritten},
        {"get_selection_with_lens", "get_selection", "{}", nullptr,
         [](F& f) {
             // The lens model is the fixture's text for a's file; correctionSupported is read from
             // the editor at the time the expectation is built.
             return readText({{"selected", f.a.string()},
                              {"lens", {{"model", "lens of IMG_1.dng"},
                                        {"correctionSupported", f.editor->lensInfo()->correctionSupported}}}});
         },
         nullptr, Disk::notWritten},
        {"get_selection_before_the_lens_is_read", "get_selection", "{}", [](F& f) { f.editor->select(f.b); },
         [](F& f) {
             // Selecting b without settling: its lens has not been read yet, so the reply carries
             // a null lens.
             return readText({{"selected", f.b.string()}, {"lens", nullptr}});
         },
         nullptr, Disk::notWritten},
        {"get_selection_without_selection", "get_selection", "{}",
         [](F& f) {
             f.editor->closeFolder();
             f.settle();
         },
         [](F&) {
             return readText({{"selected", nullptr}, {"lens", nullptr}});
         },
         nullptr, Disk::notWritten},
        {"list_presets_with_a_user_preset_named_like_a_built_in", "list_presets", "{}", fillPresets,
         [](F&) {
             // The expected order is the built-in presets, then the user presets in list order;
             // the damaged preset is listed and counted.
             json::Value list = json::Value::array();
             for (auto [id, name] : {std::pair(kWarmBuiltIn, "Warm"), std::pair(kWarmUser, "Warm"),
                                     std::pair(kCool, "Cool"), std::pair(kDamaged, "Damaged")})
                 list.push_back({{"id", id}, {"name", name}});
             return readText({{"count", 4}, {"presets", list}});
         },
         nullptr, Disk::notWritten},
        {"list_masks_with_intersect_and_subtract", "list_masks", "{}", [](F& f) { addMaskWithOperands(f, 2); },
         [](F&) {
             // One mask gives three terms, all with index 0: the brush base at term 0 without an
             // op, then the two radial operands. The disk check passes because setup already saved
             // the sidecar.
             return readText(*json::parse(R"({"count":3,"masks":[{"index":0,"inverted":false,"kind":"brush","term":0},)"
                                          R"({"index":0,"inverted":false,"kind":"radial","op":"intersect","term":1},)"
                                          R"({"index":0,"inverted":false,"kind":"radial","op":"subtract","term":2}]})"));
         },
         nullptr, Disk::written},
        {"apply_preset_by_lower_case_id", "apply_preset", R"({"id":"aaaaaaaa-0000-4000-8000-000000000001"})",
         fillPresets, [](F& f) { return wrote("apply_preset", "Warm", 1.0, true, f.a); },
         [](F& f) { EXPECT_EQ(f.editor->session().recipe().global.exposureEV, 1); }, Disk::written},
        {"apply_preset_by_name_takes_the_built_in", "apply_preset", R"({"name":"Warm","strength":0.5})", fillPresets,
         [](F& f) { return wrote("apply_preset", "Warm", 0.5, true, f.a); },
         [](F& f) {
             // At strength 0.5, only the built-in Warm (+1) can leave exposure positive; the user
             // Warm (-1) would not, so the built-in won the tie on the name.
             EXPECT_GT(f.editor->session().recipe().global.exposureEV, 0);
             ASSERT_TRUE(f.editor->presetStrengthService().activePresetStrength());
         },
         Disk::written},
        {"apply_preset_unknown_id_beside_a_matching_name", "apply_preset",
         R"({"id":"EEEEEEEE-0000-4000-8000-000000000009","name":"Warm"})", fillPresets,
         [](F&) {
             // An unknown id is refused even though the name given next to it matches; a name is
             // not used when an id is present.
             return failed("unknown-preset",
                           "No preset matching EEEEEEEE-0000-4000-8000-000000000009 — call list_presets first.");
         },
         [](F& f) { EXPECT_EQ(f.editor->session().recipe(), EditRecipe()); }, Disk::untouched},
        {"apply_preset_at_strength_0", "apply_preset", R"({"name":"Cool","strength":0})", fillPresets,
         [](F& f) { return wrote("apply_preset", "Cool", 0.0, false, f.a); },
         [](F& f) { EXPECT_EQ(f.editor->session().recipe().global.exposureEV, 0); }, Disk::written},
        {"apply_preset_at_strength_1_01", "apply_preset", R"({"name":"Cool","strength":1.01})", fillPresets,
         [](F&) { return preparationError("Bad argument: strength must be a finite number in the range [0, 1]"); },
         nullptr, Disk::untouched},
        {"apply_preset_with_decode_loss", "apply_preset", R"({"name":"Damaged"})", fillPresets,
         [](F&) { return failed("persistence.unavailable", kNotSaved); },
         [](F& f) { EXPECT_EQ(f.editor->session().recipe(), EditRecipe()); }, Disk::untouched},
        {"set_adjustment_beyond_its_range", "set_adjustment", R"({"name":"exposureEV","value":5})", nullptr,
         [](F& f) { return wrote("set_adjustment", "exposureEV", 2.0, true, f.a); },
         [](F& f) { EXPECT_EQ(f.editor->session().recipe().global.exposureEV, 2); }, Disk::written},
        {"set_adjustment_while_a_mask_is_selected", "set_adjustment", R"({"name":"contrast","value":0.3})",
         [](F& f) { addMaskWithOperands(f, 0); },
         [](F& f) { return wrote("set_adjustment", "contrast", 0.3, true, f.a); },
         [](F& f) {
             // The global value changes while the selected mask's own contrast stays at 0, so
             // set_adjustment ignores the mask selection.
             EXPECT_EQ(f.editor->session().recipe().global.contrast, 0.3);
             EXPECT_EQ(f.editor->session().recipe().locals[0].adjustment.contrast, 0);
         },
         Disk::written},
        {"set_adjustment_monochrome", "set_adjustment", R"({"name":"monochrome","value":0.75})", nullptr,
         [](F& f) { return wrote("set_adjustment", "monochrome", 0.75, true, f.a); },
         [](F& f) { EXPECT_EQ(AdjustmentDescriptor::monochrome().field(f.editor->session().recipe().global), 0.75); },
         Disk::written},
        {"set_adjustment_without_selection", "set_adjustment", R"({"name":"contrast","value":0.3})",
         [](F& f) {
             // A write with no selection is refused at preparation, before anything reaches the
             // recipe.
             f.editor->closeFolder();
             f.settle();
         },
         [](F&) { return preflight("no-selection"); }, nullptr, Disk::untouched},
        {"add_mask", "add_mask", R"({"kind":"radial"})", nullptr,
         [](F& f) { return wrote("add_mask", "radial", std::nullopt, true, f.a); },
         [](F& f) {
             // The new mask becomes the selected one, on its base term 0.
             const EditRecipe& r = f.editor->session().recipe();
             ASSERT_EQ(r.locals.size(), 1u);
             EXPECT_EQ(r.locals[0].mask.storedKind(), StoredMaskKind::radial);
             EXPECT_EQ(f.editor->toolState().selectedMaskID(), r.locals[0].id);
             EXPECT_EQ(f.editor->toolState().selectedMaskTermIndex(), 0);
         },
         Disk::written},
        {"add_mask_at_the_cap", "add_mask", R"({"kind":"radial"})",
         [](F& f) {
             // Fills the recipe straight up to EditRecipe::maxLocalAdjustments, bypassing the mask
             // service; add_mask must then refuse and leave the count as it is.
             f.editor->session().updateRecipe([](EditRecipe& r) {
                 for (std::size_t i = 0; i < EditRecipe::maxLocalAdjustments; ++i)
                     r.locals.push_back(LocalAdjustment::newBrush());
             });
             f.advance(1);
         },
         [](F&) { return failed("bad-argument", "Bad argument: A photo can hold at most 512 masks"); },
         [](F& f) { EXPECT_EQ(f.editor->session().recipe().locals.size(), EditRecipe::maxLocalAdjustments); },
         Disk::untouched},
        {"remove_mask_of_the_selected_mask", "remove_mask", R"({"index":1})",
         [](F& f) {
             // Two masks with the second one selected, since each add selects its mask. Removing
             // index 1 removes the selected mask and so clears the selection.
             addMaskWithOperands(f, 0);
             addMaskWithOperands(f, 0);
         },
         [](F& f) { return wrote("remove_mask", "1", 1.0, true, f.a); },
         [](F& f) {
             EXPECT_EQ(f.editor->session().recipe().locals.size(), 1u);
             EXPECT_EQ(f.editor->toolState().selectedMaskID(), std::nullopt);
         },
         Disk::written},
        {"remove_mask_of_another_mask", "remove_mask", R"({"index":0})",
         [](F& f) {
             // Removing index 0 leaves the selected mask, now at index 0, still selected.
             addMaskWithOperands(f, 0);
             addMaskWithOperands(f, 0);
         },
         [](F& f) { return wrote("remove_mask", "0", 0.0, true, f.a); },
         [](F& f) {
             ASSERT_EQ(f.editor->session().recipe().locals.size(), 1u);
             EXPECT_EQ(f.editor->toolState().selectedMaskID(), f.editor->session().recipe().locals[0].id);
         },
         Disk::written},
        {"remove_mask_out_of_range", "remove_mask", R"({"index":2})",
         [](F& f) {
             // With two masks, index 2 fails at preparation, and the reply carries the adapter
             // error's text with no reason.
             addMaskWithOperands(f, 0);
             addMaskWithOperands(f, 0);
         },
         [](F&) { return preparationError("Bad argument: mask index out of range — call list_masks first"); },
         [](F& f) { EXPECT_EQ(f.editor->session().recipe().locals.size(), 2u); }, Disk::untouched},
        {"set_mask_adjustment_on_the_selected_mask", "set_mask_adjustment",
         R"({"index":0,"name":"dehaze","value":0.4})",
         [](F& f) {
             // One operand with term 1 selected. Writing an adjustment to the mask moves the
             // selection back to term 0, as the checks below show.
             addMaskWithOperands(f, 1);
             f.editor->maskEditService().setSelectedMaskTermIndex(1);
         },
         [](F& f) { return wrote("set_mask_adjustment", "0.dehaze", 0.4, true, f.a); },
         [](F& f) {
             EXPECT_EQ(f.editor->session().recipe().locals[0].adjustment.dehaze, 0.4);
             EXPECT_EQ(f.editor->session().recipe().global.dehaze, 0);
             EXPECT_EQ(f.editor->toolState().selectedMaskID(), f.editor->session().recipe().locals[0].id);
             EXPECT_EQ(f.editor->toolState().selectedMaskTermIndex(), 0);
         },
         Disk::written},
        {"combine_masks_on_7_operands", "combine_masks", R"({"index":0,"kind":"linear","op":"subtract"})",
         [](F& f) { addMaskWithOperands(f, 7); },
         [](F& f) { return wrote("combine_masks", "0+linear:subtract", std::nullopt, true, f.a); },
         [](F& f) {
             // Seven operands plus the combined one make eight. Term 0 is the base and operand i
             // is term i + 1, so the new operand, operands[7], is the selected term 8.
             const LocalAdjustment& local = f.editor->session().recipe().locals[0];
             ASSERT_EQ(local.maskOperands.size(), 8u);
             EXPECT_EQ(local.maskOperands[7].op, MaskOp::subtract);
             EXPECT_EQ(f.editor->toolState().selectedMaskTermIndex(), 8);
         },
         Disk::written},
        {"combine_masks_on_8_operands", "combine_masks", R"({"index":0,"kind":"linear","op":"union"})",
         [](F& f) { addMaskWithOperands(f, 8); },
         [](F&) { return failed("bad-argument", "Bad argument: mask already has 8 operands"); },
         [](F& f) { EXPECT_EQ(f.editor->session().recipe().locals[0].maskOperands.size(), 8u); }, Disk::untouched},
        {"undo_with_nothing_to_undo", "undo", R"({"any":1})", nullptr,
         [](F& f) { return wrote("undo", "recipe", std::nullopt, false, f.a); }, nullptr, Disk::written},
        {"redo_with_nothing_to_redo", "redo", "{}", nullptr,
         [](F& f) { return wrote("redo", "recipe", std::nullopt, false, f.a); }, nullptr, Disk::written},
        {"add_mask_without_mask_consent", "add_mask", R"({"kind":"radial"})", [](F& f) { f.masksAllowed = false; },
         [](F&) { return preflight("consent-masks"); }, nullptr, Disk::untouched},
        {"remove_mask_without_mask_consent", "remove_mask", R"({"index":0})",
         [](F& f) {
             // The mask exists before consent is withdrawn, so the refusal comes from consent and
             // not from an index out of range.
             addMaskWithOperands(f, 0);
             f.masksAllowed = false;
         },
         [](F&) { return preflight("consent-masks"); }, nullptr, Disk::untouched},
        {"set_mask_adjustment_without_mask_consent", "set_mask_adjustment", R"({"index":0,"name":"dehaze","value":1})",
         [](F& f) { f.masksAllowed = false; }, [](F&) { return preflight("consent-masks"); }, nullptr, Disk::untouched},
        {"combine_masks_without_mask_consent", "combine_masks", "{}", [](F& f) { f.masksAllowed = false; },
         [](F&) { return preflight("consent-masks"); }, nullptr, Disk::untouched},
        {"an_unknown_tool", "frobnicate", R"({"x":1})", nullptr,
         [](F&) { return failed("unknown-tool", "Unknown tool: frobnicate"); }, nullptr, Disk::untouched},
    };
    // Sizes, masks and presets are all built by each row's setup, never shared between rows.
    return rows;
}

class AgentTools : public AgentWriteFixture, public ::testing::WithParamInterface<ToolRow> {};

// Setup, the call, a check of the reply and the recipe, then a disk check after pending saves have
// drained.
TEST_P(AgentTools, Row) {
    const ToolRow& row = GetParam();
    if (row.setup) row.setup(*this); // each settles what it needs settled
    // Captured after setup, so that only what the call itself does is compared.
    const std::string aBefore = sidecarBytes(a), bBefore = sidecarBytes(b);
    const EditRecipe recipeBefore = editor->session().recipe();

    // A single call both prepares and executes, as the host would do it.
    const AgentReply reply = call(row.tool, *json::parse(row.arguments));
    // Built after the call, so expected values taken from the editor, such as lens support, match
    // what the reply saw.
    const AgentReply expected = row.expected(*this);
    EXPECT_EQ(reply.failed, expected.failed);
    EXPECT_EQ(reply.text, expected.text);
    EXPECT_EQ(reply.reason, expected.reason);
    if (row.recipeAfter) row.recipeAfter(*this);

    advance(1); // nothing left waiting changes what is on disk
    // No row touches b, so its sidecar must keep its bytes whatever the outcome.
    EXPECT_TRUE(sidecarBytes(b) == bBefore) << "the other photo's sidecar changed";
    switch (row.disk) {
    case Disk::notWritten:
        EXPECT_TRUE(sidecarBytes(a) == aBefore) << "a read wrote the sidecar";
        EXPECT_EQ(editor->session().recipe(), recipeBefore);
        break;
    case Disk::written:
        // A written row must leave a sidecar on disk; without one, the comparison below could not
        // decode a recipe.
        ASSERT_TRUE(sidecarBytes(a) != "<none>");
        EXPECT_TRUE(sidecarOf(a) == editor->session().recipe()) << "the sidecar is not the recipe";
        break;
    case Disk::untouched:
        EXPECT_TRUE(sidecarBytes(a) == aBefore) << "a refused call wrote the sidecar";
        EXPECT_EQ(editor->session().recipe(), recipeBefore);
        break;
    }
}

// Row labels become the test names, so every label must be unique and a valid test name.
INSTANTIATE_TEST_SUITE_P(Table, AgentTools, ::testing::ValuesIn(toolRows()),
                         [](const ::testing::TestParamInfo<ToolRow>& info) { return info.param.label; });

} // namespace
} // namespace vesk::editor_mcp::agenttest
