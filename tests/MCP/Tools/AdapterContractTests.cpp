/*
 * Checks the default tool-call behaviour that MCPAppAdapter gives a subclass, and how outcome,
 * prepared-call and rejection values normalise their text. CountingCallAdapter publishes no tools
 * or resources. It echoes each callTool's arguments as text and counts the calls. The default
 * prepare step summarises a call by its argument count. The default execute step forwards to
 * callTool only when the prepared call has no context.
 */
#include <gtest/gtest.h>

#include "MCP/Tools/AdapterContract.h"

namespace vesk::mcp {
namespace {

class CountingCallAdapter : public MCPAppAdapter {
public:
    AppProduct product() const override { return AppProduct::vesk(); }
    std::vector<MCPToolDescriptor> tools() const override { return {}; }
    std::vector<MCPResourceDescriptor> resources() const override { return {}; }
    // Dumping the arguments lets the execute test see exactly what reached callTool, and calls
    // shows how often the default path got this far.
    void callTool(const std::string&, const json::Value& arguments, Completion<Content> done) override {
        ++calls;
        done(Content{textContent(arguments.dump())});
    }
    void readResource(const std::string&, Completion<Content> done) override {
        done(unexpected(AdapterError::unknownResource()));
    }
    int calls = 0;
};

TEST(AdapterDefaults, PrepareCountsTheArguments) {
    CountingCallAdapter adapter;
    std::optional<MCPPreparedToolCall> prepared;
    adapter.prepareToolCall("t", json::Value{{"a", 1}, {"b", 2}, {"c", 3}},
                            [&](Expected<MCPPreparedToolCall, AdapterError> p) { prepared = *p; });
    ASSERT_TRUE(prepared);
    EXPECT_EQ(prepared->summary, "args:3");
    EXPECT_EQ(prepared->context, std::nullopt);
    adapter.prepareToolCall("t", json::Value::object(),
                            [&](Expected<MCPPreparedToolCall, AdapterError> p) { prepared = *p; });
    EXPECT_EQ(prepared->summary, "args:0");
}

TEST(AdapterDefaults, ExecutionRunsCallToolOnlyWithoutAContext) {
    CountingCallAdapter adapter;
    std::optional<Expected<MCPToolCallOutcome, AdapterError>> outcome;
    auto keep = [&](Expected<MCPToolCallOutcome, AdapterError> o) { outcome.emplace(std::move(o)); };
    adapter.executePreparedToolCall("t", MCPPreparedToolCall(json::Value{{"x", 1}}, "s", std::nullopt), keep);
    ASSERT_TRUE(outcome && *outcome);
    EXPECT_EQ(**outcome, MCPToolCallOutcome::success({textContent(R"({"x":1})")}));
    // A context of 7 makes the default refuse with unhandledContext instead of calling callTool,
    // so calls stays at 1 after both runs.
    adapter.executePreparedToolCall("t", MCPPreparedToolCall(json::Value::object(), "s", json::Value(7)), keep);
    ASSERT_FALSE(*outcome);
    EXPECT_EQ(outcome->error().kind, AdapterError::Kind::unhandledContext);
    EXPECT_EQ(outcome->error().message, "The adapter did not revalidate the prepared app state.");
    EXPECT_EQ(adapter.calls, 1);
}

TEST(AdapterValues, OutcomesAndSummariesAreNormalised) {
    // Outcome reasons are lower-cased with spaces turned into hyphens ("Later On" becomes
    // later-on). A preflight rejection keeps only an already hyphenated name, so "No Selection"
    // falls back to unspecified.
    EXPECT_EQ(MCPToolCallOutcome::started({}).reason, std::nullopt);
    EXPECT_EQ(MCPToolCallOutcome::started({}, std::string_view("Later On")).reason, "later-on");
    EXPECT_EQ(MCPToolCallOutcome::success({}).reason, std::nullopt);
    EXPECT_EQ(MCPToolCallOutcome::failed("").reason, "unspecified");
    EXPECT_EQ(MCPPreparedToolCall(json::Value::object(), " \n ", std::nullopt).summary, "Summary unavailable.");
    EXPECT_EQ(MCPPreflightRejection("No Selection").reason, "unspecified");
    EXPECT_EQ(MCPPreflightRejection("No-Selection").reason, "no-selection");
}

} // namespace
} // namespace vesk::mcp
