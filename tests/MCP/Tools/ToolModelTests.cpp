/*
 * Checks the tool model. MCPToolDescriptor turns its tier and optional hints into published
 * annotations and a closed input schema. ToolRegistry and ResourceRegistry treat duplicate names
 * as shown in their tests. ToolTier orders and parses its values, and MCPServerIdentity::make
 * accepts or refuses version strings.
 */
#include <gtest/gtest.h>

#include "MCP/Tools/ToolModel.h"

namespace vesk::mcp {
namespace {

// Fixes the description, an empty schema and no title, so only the tier and hints vary between
// rows.
MCPToolDescriptor toolOfTier(const std::string& name, ToolTier tier, std::optional<bool> idempotent,
                             std::optional<bool> destructive, std::optional<bool> openWorld = std::nullopt) {
    return MCPToolDescriptor(name, "d", json::Value::object(), tier, std::nullopt, idempotent, destructive, openWorld);
}

TEST(ToolDescriptor, HintsFollowTheTier) {
    struct Row {
        const char* name;
        ToolTier tier;
        std::optional<bool> idempotent, destructive, openWorld;
        ToolAnnotations expected;
    };
    // As the rows bear out, the tier alone sets the read-only slot. Read forces destructive false
    // and drops any idempotent hint. Destructive forces destructive true even when false was
    // passed. Write keeps the given hints. A missing open-world hint becomes false, while a
    // missing idempotent hint stays empty.
    const std::vector<Row> rows = {
        {"read ignores idempotent and destructive", ToolTier::read, true, true, std::nullopt,
         {std::nullopt, true, false, std::nullopt, false}},
        {"destructive ignores destructive false", ToolTier::destructive, std::nullopt, false, true,
         {std::nullopt, false, true, std::nullopt, true}},
        {"write with every hint absent", ToolTier::write, std::nullopt, std::nullopt, std::nullopt,
         {std::nullopt, false, false, std::nullopt, false}},
        {"write keeps given hints", ToolTier::write, false, true, std::nullopt, {std::nullopt, false, true, false, false}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(toolOfTier("t", row.tier, row.idempotent, row.destructive, row.openWorld).tool().annotations,
                  row.expected);
    }
}

TEST(ToolDescriptor, PublishesAClosedSchemaAndTheTitleAsAnAnnotation) {
    MCPToolDescriptor d("echo", "Echoes.", json::Value::object(), ToolTier::read, std::string("Echo"), std::nullopt,
                        std::nullopt, std::nullopt);
    const json::Value tool = d.tool().toJson();
    // The empty schema is published closed. The title appears only inside annotations, and an
    // absent idempotent hint is left out of the JSON rather than written as null.
    EXPECT_EQ(tool["inputSchema"], (json::Value{{"additionalProperties", false}}));
    EXPECT_EQ(tool["annotations"]["title"], "Echo");
    EXPECT_FALSE(tool.contains("title"));
    EXPECT_FALSE(tool["annotations"].contains("idempotentHint"));
}

TEST(ToolRegistry, FirstOfANameWinsLookupsAndEveryOneIsListed) {
    // Both same-named tools are listed, but tier and descriptor lookups return the first one, the
    // write tool.
    ToolRegistry registry({toolOfTier("same", ToolTier::write, {}, {}), toolOfTier("same", ToolTier::read, {}, {})});
    EXPECT_EQ(registry.tools().size(), 2u);
    EXPECT_EQ(registry.tier("same"), ToolTier::write);
    EXPECT_EQ(registry.descriptor("same")->tier(), ToolTier::write);
    EXPECT_EQ(registry.tier("other"), std::nullopt);
    EXPECT_FALSE(registry.contains("other"));
}

TEST(ToolTier, OrdersAndDecodesExactly) {
    EXPECT_LT(ToolTier::read, ToolTier::write);
    EXPECT_LT(ToolTier::write, ToolTier::destructive);
    EXPECT_LT(ToolTier::read, ToolTier::destructive);
    // Parsing is case-sensitive, so "Read" is no tier.
    EXPECT_EQ(toolTierFromRaw("write"), ToolTier::write);
    EXPECT_EQ(toolTierFromRaw("Read"), std::nullopt);
}

TEST(ResourceRegistry, ListsDuplicatesAndAnswersMembership) {
    // Both resources with the same URI are listed, and contains matches the URI exactly.
    ResourceRegistry registry({MCPResourceDescriptor("demo://a", "a", std::nullopt, std::nullopt),
                               MCPResourceDescriptor("demo://a", "b", std::nullopt, std::string("text/plain"))});
    EXPECT_EQ(registry.resources().size(), 2u);
    EXPECT_TRUE(registry.contains("demo://a"));
    EXPECT_FALSE(registry.contains("demo://b"));
}

TEST(ServerIdentity, ChecksTheVersion) {
    // A version must be 1 to 128 printable ASCII characters with no space or tab. 128 tildes pass,
    // while empty, 129 letters, a space, a tab or a non-ASCII letter fail with invalidVersion.
    const auto ok = MCPServerIdentity::make(AppProduct::vesk(), "1.0.0");
    ASSERT_TRUE(ok);
    EXPECT_EQ(*ok, (MCPServerIdentity{"app.zavon.vesk", "Zavon Photo", "1.0.0"}));
    EXPECT_TRUE(MCPServerIdentity::make(AppProduct::vesk(), std::string(128, '~')));
    for (std::string bad : {std::string(), std::string("1 0"), std::string(129, 'a'), std::string("1.\xC3\xA9"),
                            std::string("1\t0")}) {
        SCOPED_TRACE(bad);
        auto made = MCPServerIdentity::make(AppProduct::vesk(), bad);
        ASSERT_FALSE(made);
        EXPECT_EQ(made.error(), MCPServerIdentityError::invalidVersion);
    }
}

} // namespace
} // namespace vesk::mcp
