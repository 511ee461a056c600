// What happens to a prepared write when the editor moves on before it runs: each row
// changes something between preparation and execution (and the first three also
// inside the write's own turn, right before its edit), and pins the reason, the text
// the agent reads, and where nothing may be written, both photos' sidecars and recipes.

#include "Editor/Recipe/RecipeEditorTesting.h"
#include "Editor/MCP/AgentWriteTestSupport.h"
#include "Engine/Recipe/AdjustmentDescriptor.h"

namespace vesk::editor_mcp::agenttest {
namespace {

using F = AgentWriteFixture;

// The exact text the agent reads when the write's prepared target no longer holds at execution;
// every row's reply text is compared to it whole, so any change in the adapter's wording must be
// made here too.
const std::string kInvalidated = "Prepared write target changed (ok=false, persistence=not-attempted, durable=false, "
                                 "commit=context-invalidated) — read the current selection and retry.";
// Shared by every row where the sidecar can't be saved at execution: the photo or its folder
// deleted, the folder or the sidecar made read-only, and the recipe loaded with decode loss.
const std::string kUnavailable =
    "Persistence unavailable (persistence=unavailable) — the selected image's recipe can't be saved right now.";
// The reply when the sidecar write fails and no newer edit exists; the failing-write row's after
// check then finds contrast back at 0.
const std::string kRestored =
    "Persistence not committed (persistence=write-failed; durable=false) — the sidecar write failed and the "
    "in-memory recipe was restored.";
// Used only by the test at the end of this file, where the user edits between the queued sidecar
// write and its failure.
const std::string kKept = "Persistence not committed (persistence=write-failed; durable=false) — the sidecar write "
                          "failed and a newer in-memory edit was kept.";

// Every member has an initializer, so a row may stop after any of them.
struct RaceRow {
    // Also the test's name, through PrintTo and the instantiation's name generator.
    std::string label{};
    std::string tool{};
    std::string arguments{};
    // Run once, either before execute or, when inTheWritesTurn is set, from inside the adapter's
    // hook just before its durable commit.
    std::function<void(F&)> between{};
    // In-turn rows call the editor directly without settling, because the change has to land
    // inside the write's own turn.
    bool inTheWritesTurn = false;
    // An empty reason means the reply must not be failed; the text field is compared only when a
    // reason is given.
    std::string reason{}; // empty: the write succeeds
    std::string text{};
    // When true, both photos' sidecars must keep the bytes they had before preparation, checked
    // after advance(1).
    bool nothingWritten = true;
    std::function<void(F&)> after{};
    // The editor's recipe is the one the selected photo had before (a replaced
    // recipe is not).
    bool recipeAsBefore = true;
    // A write that succeeds: the text the agent reads.
    std::function<std::string(F&)> written{};
};

// GoogleTest prints a failing row by its label instead of dumping the struct's bytes.
void PrintTo(const RaceRow& row, std::ostream* os) { *os << row.label; }

// Selects and then settles, so that any loading the selection starts has finished before the write
// runs.
void selectPhoto(F& f, const fs::path& photo) {
    f.editor->select(photo);
    f.settle();
}

// Built once and kept static, because ValuesIn reads the vector while the suite is instantiated.
const std::vector<RaceRow>& raceRows() {
    static const std::vector<RaceRow> rows = {
        {"another_photo_selected", "set_adjustment", R"({"name":"contrast","value":0.5})",
         [](F& f) { selectPhoto(f, f.b); }, false, "context-invalidated", kInvalidated},
        {"another_photo_selected_in_the_writes_turn", "set_adjustment", R"({"name":"contrast","value":0.5})",
         [](F& f) { f.editor->select(f.b); }, true, "context-invalidated", kInvalidated},
        {"the_same_photo_reselected_after_another", "set_adjustment", R"({"name":"contrast","value":0.5})",
         [](F& f) {
             // Selecting b and then a again still invalidates: going back to the same photo does
             // not bring back the context the write was prepared against.
             selectPhoto(f, f.b);
             selectPhoto(f, f.a);
         },
         false, "context-invalidated", kInvalidated},
        {"the_same_photo_reselected_in_the_writes_turn", "set_adjustment", R"({"name":"contrast","value":0.5})",
         [](F& f) {
             // The same round trip inside the hook, with no settle between the two selections.
             f.editor->select(f.b);
             f.editor->select(f.a);
         },
         true, "context-invalidated", kInvalidated},
        {"another_folder_opened", "set_adjustment", R"({"name":"contrast","value":0.5})",
         [](F& f) { f.openFolder(f.makeFolder("other", 1)); }, false, "context-invalidated", kInvalidated},
        {"another_folder_opened_in_the_writes_turn", "set_adjustment", R"({"name":"contrast","value":0.5})",
         [](F& f) { f.editor->open(f.makeFolder("other", 1)); }, true, "context-invalidated", kInvalidated},
        {"the_photo_deleted", "set_adjustment", R"({"name":"contrast","value":0.5})", [](F& f) { fs::remove(f.a); },
         false, "persistence.unavailable", kUnavailable},
        {"its_folder_deleted", "set_adjustment", R"({"name":"contrast","value":0.5})",
         [](F& f) { fs::remove_all(f.folder); }, false, "persistence.unavailable", kUnavailable, false,
         [](F& f) {
             // Lets any queued save run, then checks that the folder is still absent, so a
             // deferred write did not create the folder again.
             f.advance(1);
             EXPECT_FALSE(fs::exists(f.folder)) << "a write brought the folder back";
         }},
        {"the_folder_made_read_only", "set_adjustment", R"({"name":"contrast","value":0.5})",
         [](F& f) { f.editor->session().editor().setFolderWritableProbe([](const fs::path&) { return false; }); },
         false, "persistence.unavailable", kUnavailable},
        {"the_sidecar_made_read_only", "set_adjustment", R"({"name":"contrast","value":0.5})",
         [](F& f) {
             // The kernel's answer would be yes for root; the seam says what a user meets.
             const fs::path sidecar = EditRecipe::sidecarURL(f.a);
             // The probe answers not-writable only for a's sidecar path; every other path,
             // including b's sidecar, still counts as writable.
             f.editor->session().editor().setSidecarWritableProbe(
                 [sidecar](const fs::path& p) { return p != sidecar; });
         },
         false, "persistence.unavailable", kUnavailable},
        {"the_sidecar_write_failing", "set_adjustment", R"({"name":"contrast","value":0.5})",
         [](F& f) { f.failWrites->store(true); }, false, "persistence.write-failed", kRestored, true,
         [](F& f) { EXPECT_EQ(f.editor->session().recipe().global.contrast, 0); }},
        {"mask_consent_withdrawn", "remove_mask", R"({"index":0})", [](F& f) { f.masksAllowed = false; }, false,
         "context-invalidated", kInvalidated},
        {"the_bound_mask_deleted", "set_mask_adjustment", R"({"index":1,"name":"dehaze","value":0.5})",
         [](F& f) { f.editor->maskLifecycleService().removeMask(f.editor->session().recipe().locals[1].id); }, false,
         "context-invalidated", kInvalidated, false},
        {"an_earlier_mask_deleted", "set_mask_adjustment", R"({"index":1,"name":"dehaze","value":0.5})",
         [](F& f) { f.editor->maskLifecycleService().removeMask(f.editor->session().recipe().locals[0].id); }, false, "",
         "", false,
         [](F& f) {
             // Deleting mask 0 moves the radial from index 1 to index 0. Finding dehaze on it
             // shows the prepared write follows the mask it was bound to, not the index. The reply
             // below still names "1.dehaze", the index the agent asked for.
             ASSERT_EQ(f.editor->session().recipe().locals.size(), 1u);
             EXPECT_EQ(f.editor->session().recipe().locals[0].mask.storedKind(), StoredMaskKind::radial);
             EXPECT_EQ(f.editor->session().recipe().locals[0].adjustment.dehaze, 0.5);
         },
         true, [](F& f) { return F::response("set_mask_adjustment", "1.dehaze", 0.5, true, f.a); }},
        {"an_earlier_mask_deleted_before_a_removal", "remove_mask", R"({"index":1})",
         [](F& f) { f.editor->maskLifecycleService().removeMask(f.editor->session().recipe().locals[0].id); }, false, "",
         "", false, [](F& f) { EXPECT_EQ(f.editor->session().recipe().locals.size(), 0u); }, true,
         [](F& f) { return F::response("remove_mask", "1", 1.0, true, f.a); }},
        {"decode_loss", "set_adjustment", R"({"name":"contrast","value":0.5})",
         [](F& f) {
             // Loads a recipe decoded from a malformed locals value, which replaces a's recipe;
             // that is why the row turns recipeAsBefore off and checks that contrast stayed at 0.
             f.editor->session().editor().load(RecipeEditorTesting::key(), *EditRecipe::decode(R"({"locals": 5})"));
         },
         false, "persistence.unavailable", kUnavailable, true,
         [](F& f) { EXPECT_EQ(f.editor->session().recipe().global.contrast, 0); }, false},
    };
    // Each row starts from SetUp's state: a selected with its two masks, and both photos saved.
    return rows;
}

// Every row needs both sidecars on disk and two masks on a, so the state is built here and not in
// the rows.
class AgentRaces : public AgentWriteFixture, public ::testing::WithParamInterface<RaceRow> {
public:
    // b is edited first and a last, so that a is the selected photo when each row prepares.
    void SetUp() override {
        AgentWriteFixture::SetUp();
        // Both photos have sidecars; the first has a brush and a radial mask.
        selectPhoto(*this, b);
        editor->activeAdjustmentService().setGlobalAdjustmentValue(AdjustmentDescriptor::exposureEV().keyPath, -0.5);
        // advance(1) closes the step and lets the save write b's sidecar before the selection
        // moves.
        advance(1);
        selectPhoto(*this, a);
        editor->activeAdjustmentService().setGlobalAdjustmentValue(AdjustmentDescriptor::exposureEV().keyPath, 0.5);
        // The brush lands at index 0 and the radial at index 1; the mask rows depend on this
        // order.
        editor->maskLifecycleService().addMask(LocalAdjustment::newBrush());
        editor->maskLifecycleService().addMaskStoredKind(StoredMaskKind::radial);
        advance(1);
        // Guards the indices 0 and 1 that the mask rows read.
        ASSERT_EQ(editor->session().recipe().locals.size(), 2u);
    }
};

// Each row prepares against a, changes something, executes, and then checks the reply and the
// disk.
TEST_P(AgentRaces, Row) {
    const RaceRow& row = GetParam();
    const std::string aBefore = sidecarBytes(a), bBefore = sidecarBytes(b);
    // With no sidecar on either side, the byte comparisons at the end would pass without testing
    // anything.
    ASSERT_NE(aBefore, "<none>");
    ASSERT_NE(bBefore, "<none>");
    // The recipes as saved, compared later with the in-memory recipe of whichever photo ends up
    // selected.
    const EditRecipe aRecipe = *sidecarOf(a), bRecipe = *sidecarOf(b);

    // Preparation runs before any change and must succeed, because every row tests what execution
    // does with it.
    Prepared prepared = prepare(row.tool, *json::parse(row.arguments));
    ASSERT_TRUE(prepared) << prepared.error().message;
    int hookCalls = 0;
    if (row.inTheWritesTurn) {
        // The hook receives the photo the write is bound to; it must be a, and it must fire
        // exactly once.
        adapter->setBeforeDurableMCPCommitForTesting([&](const fs::path& photo) {
            EXPECT_EQ(photo, a);
            ++hookCalls;
            row.between(*this);
        });
    } else {
        row.between(*this);
    }
    const AgentReply reply = replyOf(execute(row.tool, *prepared));
    if (row.inTheWritesTurn) {
        EXPECT_EQ(hookCalls, 1);
    }
    // A reply fails exactly when the row names a reason; a successful row must not carry a reason.
    EXPECT_EQ(reply.failed, !row.reason.empty());
    EXPECT_EQ(reply.reason, row.reason);
    if (!row.reason.empty()) {
        EXPECT_EQ(reply.text, row.text);
    }
    // Only rows that succeed set written, and it builds the expected reply from the fixture's path
    // for a.
    if (row.written) {
        EXPECT_EQ(reply.text, row.written(*this));
    }
    if (row.after) row.after(*this);

    // Drains pending saves, so the disk checks below see the final state and not a write still in
    // the queue.
    advance(1);
    if (!row.nothingWritten) return;
    EXPECT_TRUE(sidecarBytes(a) == aBefore) << "the bound photo's sidecar changed";
    EXPECT_TRUE(sidecarBytes(b) == bBefore) << "the other photo's sidecar changed";
    const auto selected = editor->sessionLibrary().selectedURL();
    // Decode loss replaces the recipe, so only its sidecars are compared.
    if (!row.recipeAsBefore) return;
    // For a, only the global part is compared with the recipe read back from the sidecar.
    if (selected == a) {
        EXPECT_TRUE(editor->session().recipe().global == aRecipe.global);
    }
    if (selected == b) {
        EXPECT_TRUE(editor->session().recipe() == bRecipe);
    }
}

INSTANTIATE_TEST_SUITE_P(Table, AgentRaces, ::testing::ValuesIn(raceRows()),
                         [](const ::testing::TestParamInfo<RaceRow>& info) { return info.param.label; });

// The sidecar write fails after the user edited meanwhile: the agent's change stays
// under the user's newer edit, and the agent hears that it was kept.
TEST_F(AgentWrites, AFailedWriteWithAUserEditMeanwhileIsKept) {
    // Prepared while writes still succeed; the failure is switched on only for execution.
    Prepared prepared = prepare("set_adjustment", *json::parse(R"({"name":"contrast","value":0.5})"));
    ASSERT_TRUE(prepared);
    failWrites->store(true);
    std::optional<Outcome> answer;
    // The answer arrives through the callback, stored here so the test can pump the queues until
    // it comes.
    adapter->executePreparedToolCall("set_adjustment", *prepared, [&](Outcome o) { answer = std::move(o); });
    // One pass over the main queue applies the edit but does not answer, because the sidecar write
    // is still waiting on the save queue.
    main.runReady();
    ASSERT_FALSE(answer) << "answered before the sidecar write";
    // The user's edit lands after the agent's edit and before the failing write runs, which makes
    // it the newer edit.
    editor->activeAdjustmentService().setGlobalAdjustmentValue(AdjustmentDescriptor::tint().keyPath,
                                                               0.3); // the user, meanwhile
    // Pumps both queues until the answer arrives or neither of them did any work.
    while (!answer && saveQueue->runAll() + main.runReady() > 0) {}
    ASSERT_TRUE(answer);
    const AgentReply reply = replyOf(*answer);
    EXPECT_EQ(reply.reason, "persistence.write-failed");
    EXPECT_EQ(reply.text, kKept);
    // The agent's contrast stays in the recipe along with the user's tint; neither edit is rolled
    // back.
    EXPECT_EQ(editor->session().recipe().global.contrast, 0.5);
    EXPECT_EQ(editor->session().recipe().global.tint, 0.3);
}

} // namespace
} // namespace vesk::editor_mcp::agenttest
