// The tools and resources agents see: names in order, tiers, descriptions built from
// the adjustment table and the mask kinds, and the input schemas.

#include <gtest/gtest.h>

#include "Editor/MCP/VeskMCPCatalog.h"

namespace vesk::editor_mcp {
namespace {

using mcp::ToolTier;

// Scans the descriptors in order and returns the first tool with that name. On a miss it records a
// non-fatal failure and returns a static, default-constructed Tool. The caller's chained lookups
// such as `inputSchema["properties"]` then keep running instead of dereferencing nothing. That one
// static is shared by every miss.
const mcp::Tool& catalogTool(const std::vector<mcp::MCPToolDescriptor>& tools, const std::string& name) {
    for (const auto& d : tools)
        if (d.tool().name == name) return d.tool();
    static mcp::Tool none;
    ADD_FAILURE() << "no tool " << name;
    return none;
}

// Pins the whole catalog: exact names, their order and their tiers. `readOnlyHint` follows the
// tier. The idempotent, destructive and open-world hints are false for all twelve tools, and no
// tool has a title.
TEST(VeskMCPCatalog, TwelveToolsInOrderWithTheirTiersAndNoTitles) {
    const auto tools = VeskMCPCatalog::tools();
    const std::vector<std::pair<std::string, ToolTier>> expected = {
        {"get_recipe", ToolTier::read},        {"get_selection", ToolTier::read},
        {"list_presets", ToolTier::read},      {"apply_preset", ToolTier::write},
        {"set_adjustment", ToolTier::write},   {"list_masks", ToolTier::read},
        {"add_mask", ToolTier::write},         {"remove_mask", ToolTier::write},
        {"set_mask_adjustment", ToolTier::write}, {"combine_masks", ToolTier::write},
        {"undo", ToolTier::write},             {"redo", ToolTier::write}};
    // ASSERT rather than EXPECT, so the indexed loop below never reads past the end of either
    // vector.
    ASSERT_EQ(tools.size(), expected.size());
    for (std::size_t i = 0; i < tools.size(); ++i) {
        SCOPED_TRACE(expected[i].first);
        EXPECT_EQ(tools[i].tool().name, expected[i].first);
        EXPECT_EQ(tools[i].tier(), expected[i].second);
        EXPECT_FALSE(tools[i].tool().title);
        EXPECT_FALSE(tools[i].tool().annotations.idempotentHint);
        EXPECT_EQ(tools[i].tool().annotations.readOnlyHint, expected[i].second == ToolTier::read);
        EXPECT_EQ(tools[i].tool().annotations.destructiveHint, false);
        EXPECT_EQ(tools[i].tool().annotations.openWorldHint, false);
    }
    // A second call must give equal tools, position by position, so the catalog is the same on
    // every call.
    const auto again = VeskMCPCatalog::tools();
    for (std::size_t i = 0; i < tools.size(); ++i) EXPECT_EQ(tools[i].tool(), again[i].tool());
}

TEST(VeskMCPCatalog, SchemasDeclareTheirPropertiesAndRequiredLists) {
    const auto tools = VeskMCPCatalog::tools();
    // `required` of nullopt means the schema must have no "required" key at all. That is a
    // different case from an empty required list.
    struct Row {
        std::string tool;
        std::vector<std::string> properties;
        std::optional<std::vector<std::string>> required;
    };
    const std::vector<Row> rows = {
        {"get_recipe", {}, std::nullopt},
        {"get_selection", {}, std::nullopt},
        {"list_presets", {}, std::nullopt},
        {"list_masks", {}, std::nullopt},
        {"undo", {}, std::nullopt},
        {"redo", {}, std::nullopt},
        {"apply_preset", {"id", "name", "strength"}, std::nullopt},
        {"set_adjustment", {"name", "value"}, std::vector<std::string>{"name", "value"}},
        {"add_mask", {"kind"}, std::vector<std::string>{"kind"}},
        {"remove_mask", {"index"}, std::vector<std::string>{"index"}},
        {"set_mask_adjustment", {"index", "name", "value"}, std::vector<std::string>{"index", "name", "value"}},
        {"combine_masks", {"index", "kind", "op"}, std::vector<std::string>{"index", "kind", "op"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.tool);
        const json::Value& schema = catalogTool(tools, row.tool).inputSchema;
        EXPECT_EQ(schema["type"], "object");
        ASSERT_TRUE(schema["properties"].is_object());
        std::vector<std::string> names;
        // Collects the property keys in the order the object iterates them. They are compared with
        // the sorted expected list, so the keys must come back sorted.
        for (auto it = schema["properties"].begin(); it != schema["properties"].end(); ++it) names.push_back(it.key());
        auto sorted = row.properties;
        std::sort(sorted.begin(), sorted.end());
        EXPECT_EQ(names, sorted);
        if (row.required) {
            // Compared as one JSON array, so the order of the required names matters, while the
            // property names above are order-free.
            EXPECT_EQ(schema["required"], json::Value(*row.required));
        } else {
            EXPECT_FALSE(schema.contains("required"));
        }
    }
    // `strength` is a plain number with no bounds and no default in the schema, so the schema
    // itself does not limit its range.
    const json::Value strength = catalogTool(tools, "apply_preset").inputSchema["properties"]["strength"];
    EXPECT_EQ(strength["type"], "number");
    EXPECT_FALSE(strength.contains("minimum"));
    EXPECT_FALSE(strength.contains("maximum"));
    EXPECT_FALSE(strength.contains("default"));
    EXPECT_EQ(catalogTool(tools, "remove_mask").inputSchema["properties"]["index"]["type"], "integer");
    // The same eight kinds, in this order, must appear in both enums and in the add_mask
    // description checked below.
    const json::Value kinds = {"radial", "brush", "linear", "subject", "luminance", "color", "person", "face"};
    EXPECT_EQ(catalogTool(tools, "add_mask").inputSchema["properties"]["kind"]["enum"], kinds);
    EXPECT_EQ(catalogTool(tools, "combine_masks").inputSchema["properties"]["kind"]["enum"], kinds);
    EXPECT_EQ(catalogTool(tools, "combine_masks").inputSchema["properties"]["op"]["enum"],
              json::Value({"union", "intersect", "subtract"}));
}

TEST(VeskMCPCatalog, DescriptionsCarryTheKindsAndTheSortedNames) {
    const auto tools = VeskMCPCatalog::tools();
    EXPECT_EQ(*catalogTool(tools, "add_mask").description,
              "Add a local mask of one stored kind to the selected image. Kinds: radial, brush, linear, subject, "
              "luminance, color, person, face. Uses the same add-mask path as the UI.");
    // `namesText` joins the adjustment names with ", ". The same text is embedded in the
    // set_adjustment description.
    const std::string names = VeskMCPCatalog::namesText();
    // Byte order: upper-case letters before lower-case ones.
    EXPECT_EQ(names, "blacks, clarity, contrast, dehaze, denoiseColor, denoiseDetail, denoiseLuminance, exposureEV, "
                     "highlights, monochrome, saturation, shadows, sharpenRadius, sharpness, temperature, texture, "
                     "tint, vibrance, vignette, whites");
    const std::string setAdjustment = *catalogTool(tools, "set_adjustment").description;
    // Uses find rather than equality, so only this tail of the description is pinned and the
    // opening words may change.
    EXPECT_NE(setAdjustment.find("set_mask_adjustment. Names: " + names +
                                 ". The persistence receipt reports only an awaited atomic sidecar commit."),
              std::string::npos);
    EXPECT_NE(catalogTool(tools, "list_masks").description->find("`index` is the local write address"),
              std::string::npos);
}

// Exactly two resources, with the recipe at index 0 and the selection at index 1. Only the
// recipe's MIME type is pinned.
TEST(VeskMCPCatalog, ResourcesRecipeBeforeSelection) {
    const auto resources = VeskMCPCatalog::resources();
    ASSERT_EQ(resources.size(), 2u);
    EXPECT_EQ(resources[0].resource.uri, "vesk://recipe");
    EXPECT_EQ(resources[0].resource.name, "Current recipe");
    EXPECT_EQ(resources[0].resource.mimeType, "application/json");
    EXPECT_EQ(resources[1].resource.uri, "vesk://selection");
    EXPECT_EQ(resources[1].resource.name, "Current selection");
}

} // namespace
} // namespace vesk::editor_mcp
