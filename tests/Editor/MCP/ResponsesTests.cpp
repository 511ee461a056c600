// The mask list, the write result with its receipt, the agents' JSON text and the
// adapter error's three texts.

#include <gtest/gtest.h>

#include "Editor/MCP/AdapterError.h"
#include "Editor/MCP/VeskMCPResponses.h"
#include "MCP/Tools/AuditText.h"
#include "Engine/Recipe/LocalAdjustment.h"

namespace vesk::editor_mcp {
namespace {

// `listMasks` gives one row per mask term. Term 0 of each local is its own mask, with no op. Later
// terms are its operands, each with the op it was added with. Rows are numbered by local index,
// then by term index.
TEST(VeskMCPMaskList, RowsPerTermWithOpsOnlyOnOperands) {
    EditRecipe recipe;
    // The first local is an inverted subject mask with a radial operand that intersects and a
    // linear operand that subtracts. The second local is a plain brush.
    LocalAdjustment first = LocalAdjustment::newSubject();
    first.mask.setInverted(true);
    first.addMaskOperand(MaskOperand("A", MaskSpec(RadialMask{}), MaskOp::intersect));
    first.addMaskOperand(MaskOperand("B", MaskSpec(LinearMask{}), MaskOp::subtract));
    recipe.locals.push_back(first);
    recipe.locals.push_back(LocalAdjustment::newBrush());
    const MaskListResponse list = MaskListResponse::listMasks(recipe);
    // Each row reads local index, term index, kind, inverted flag, then op. The inverted flag is
    // set only on the subject row.
    const std::vector<MaskSummary> expected = {{0, 0, "subject", true, std::nullopt},
                                               {0, 1, "radial", false, std::string("intersect")},
                                               {0, 2, "linear", false, std::string("subtract")},
                                               {1, 0, "brush", false, std::nullopt}};
    // `count` is the number of rows, here 4, not the number of locals, here 2.
    EXPECT_EQ(list.count, 4);
    EXPECT_EQ(list.masks, expected);
    const json::Value v = list.toJson();
    // A row with no op has no "op" key in the JSON, rather than a null value.
    EXPECT_FALSE(v["masks"][0].contains("op"));
    EXPECT_EQ(v["masks"][1]["op"], "intersect");
    EXPECT_EQ(v["count"], 4);

    // An empty recipe still gives both keys: a count of 0 and an empty array.
    const json::Value empty = MaskListResponse::listMasks(EditRecipe()).toJson();
    EXPECT_EQ(empty, json::Value({{"count", 0}, {"masks", json::Value::array()}}));
}

TEST(VeskMCPEditResponse, ReceiptAndAbsentValue) {
    // An unchanged recipe still reports durable. The sidecar path is the photo path with
    // ".vesk.json" appended.
    const PersistenceReceipt receipt = PersistenceReceipt::forRecipeChange(false, "/Photos/IMG_0042.CR3");
    EXPECT_EQ(receipt.state, "unchanged");
    EXPECT_TRUE(receipt.durable);
    EXPECT_EQ(receipt.sidecar, "/Photos/IMG_0042.CR3.vesk.json");
    EXPECT_EQ(PersistenceReceipt::forRecipeChange(true, "/a.dng").state, "committed");

    // With no value, the "value" key is left out of the JSON. Setting 0.5 later makes it appear.
    EditResponse response{true, "add_mask", "radial", std::nullopt, receipt};
    json::Value v = response.toJson();
    EXPECT_FALSE(v.contains("value"));
    // The agent text has keys in sorted order and no whitespace, and writes '/' as "\/".
    EXPECT_EQ(*agentJsonText(v), R"({"action":"add_mask","ok":true,"persistence":{"durable":true,"sidecar":)"
                                 R"("\/Photos\/IMG_0042.CR3.vesk.json","state":"unchanged"},"target":"radial"})");
    response.value = 0.5;
    EXPECT_EQ(response.toJson()["value"], 0.5);
}

// `agentJsonText` gives nothing, rather than text, when a number is NaN or a string is not valid
// UTF-8.
TEST(VeskMCPAgentJson, RefusesNonFiniteNumbersAndTextThatIsNotUtf8) {
    EXPECT_FALSE(agentJsonText(json::Value({{"x", std::nan("")}})));
    EXPECT_FALSE(agentJsonText(json::Value({{"selected", std::string("/a/\xff.dng")}})));
    EXPECT_EQ(*agentJsonText(json::Value({{"p", "a/b"}})), R"({"p":"a\/b"})");
}

// Each row gives the audit code, the full description and the client text. An empty client text
// means the client sees the description itself.
TEST(AdapterErrorTexts, Table) {
    struct Row {
        AdapterError error;
        std::string code, description, client;
    };
    const std::string invalidated = "Prepared write target changed (ok=false, persistence=not-attempted, "
                                    "durable=false, commit=context-invalidated) — read the current selection and retry.";
    // The client text for unavailable persistence leaves out the detail that the description
    // carries, here the read-only sidecar path.
    const std::string unavailableClient =
        "Persistence unavailable (persistence=unavailable) — the selected image's recipe can't be saved right now.";
    // Only the persistence errors have a separate client text. Both forms of
    // `persistenceNotCommitted` leave out the sidecar path and the raw failure reason. The
    // rollback flag chooses between "restored" and "a newer in-memory edit was kept".
    const std::vector<Row> rows = {
        {AdapterError::unknownTool("get_recipes"), "unknown-tool", "Unknown tool: get_recipes", ""},
        {AdapterError::unknownResource("vesk://Recipe"), "unknown-resource", "Unknown resource: vesk://Recipe", ""},
        {AdapterError::unknownPreset("Warm"), "unknown-preset", "No preset matching Warm — call list_presets first.",
         ""},
        {AdapterError::unknownAdjustment("nope"), "unknown-adjustment",
         "Unknown adjustment 'nope' — call set_adjustment with a name listed in its description.", ""},
        {AdapterError::badArgument("index must be >= 0"), "bad-argument", "Bad argument: index must be >= 0", ""},
        {AdapterError::persistenceUnavailable("sidecar is read-only: /p/a.dng.vesk.json"), "persistence.unavailable",
         "Persistence unavailable (persistence=unavailable): sidecar is read-only: /p/a.dng.vesk.json",
         unavailableClient},
        {AdapterError::persistenceNotCommitted("/p/a.dng.vesk.json", "disk full", true), "persistence.write-failed",
         "Persistence not committed (persistence=write-failed; durable=false; sidecar=/p/a.dng.vesk.json; the "
         "in-memory recipe was rolled back): disk full",
         "Persistence not committed (persistence=write-failed; durable=false) — the sidecar write failed and the "
         "in-memory recipe was restored."},
        {AdapterError::persistenceNotCommitted("/p/a.dng.vesk.json", "disk full", false), "persistence.write-failed",
         "Persistence not committed (persistence=write-failed; durable=false; sidecar=/p/a.dng.vesk.json; a newer "
         "in-memory edit prevented rollback): disk full",
         "Persistence not committed (persistence=write-failed; durable=false) — the sidecar write failed and a newer "
         "in-memory edit was kept."},
        {AdapterError::noSelection(), "no-selection",
         "No selected photo — select or load a photo before calling a write tool.", ""},
        {AdapterError::imageNotReady(), "image-not-ready",
         "Selected photo is not ready (decode=not-ready) — wait for decoding to finish or select a decodable photo.",
         ""},
        {AdapterError::preparedWriteContextInvalidated(), "context-invalidated", invalidated, ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.code);
        EXPECT_EQ(row.error.auditCode(), row.code);
        EXPECT_EQ(row.error.description(), row.description);
        EXPECT_EQ(row.error.clientMessage(), row.client.empty() ? row.description : row.client);
        // Each audit code, including the dotted and hyphenated ones, comes back unchanged from
        // `normalizedOutcomeReason`.
        EXPECT_EQ(mcp::normalizedOutcomeReason(row.code), row.code); // passes the outcome reason rule as it is
    }
}

} // namespace
} // namespace vesk::editor_mcp
