// The adapter's read tools and resources over a real folder of photos on the headless
// editor: each call moves to the main queue and answers there.

#include "Editor/MCP/AgentWriteTestSupport.h"
#include "Editor/MCP/VeskMCPAdapter.h"
#include "Editor/MCP/VeskMCPMaskWriteConsent.h"
#include "Platform/Foundation/Uuid.h"
#include "Editor/State/EditorStateTestSupport.h"
#include "Engine/Recipe/LocalAdjustment.h"

namespace vesk::editor_mcp {
namespace {

namespace fs = std::filesystem;
using test::EditorFixture;

using agenttest::ListedPresets;

class AdapterReads : public EditorFixture {
protected:
    void SetUp() override {
        EditorStateServices services = makeServices();
        services.presetLibrary = library;
        editor = composeEditor(main, std::move(services));
        // The adapter reads and writes through this editor, whose preset library is the
        // ListedPresets the tests fill in.
        adapter = std::make_shared<VeskMCPAdapter>(*editor, mcp::AppProduct::vesk(), [] { return false; });
    }

    // One call's answer, after the main queue ran it.
    Expected<mcp::Content, mcp::AdapterError> call(const std::string& tool, json::Value arguments = {}) {
        std::optional<Expected<mcp::Content, mcp::AdapterError>> answer;
        // Null arguments are sent as an empty JSON object.
        adapter->callTool(tool, arguments.is_null() ? json::Value::object() : arguments,
                          [&](Expected<mcp::Content, mcp::AdapterError> a) { answer = std::move(a); });
        // The callback must not run inside callTool; it only runs once the main queue is drained.
        EXPECT_FALSE(answer) << "answered before the main queue ran";
        main.runReady();
        EXPECT_TRUE(answer);
        return std::move(*answer);
    }
    // Unlike call, this does not check that the answer arrived only after the queue ran.
    Expected<mcp::Content, mcp::AdapterError> read(const std::string& uri) {
        std::optional<Expected<mcp::Content, mcp::AdapterError>> answer;
        adapter->readResource(uri, [&](Expected<mcp::Content, mcp::AdapterError> a) { answer = std::move(a); });
        main.runReady();
        EXPECT_TRUE(answer);
        return std::move(*answer);
    }
    static std::string textOf(const Expected<mcp::Content, mcp::AdapterError>& answer) {
        // Any error, or any answer that is not exactly one content item, becomes "<error>", so a
        // failed call shows up as a mismatch.
        if (!answer || answer->size() != 1) return "<error>";
        return (*answer)[0]["text"].get<std::string>();
    }

    std::shared_ptr<ListedPresets> library = std::make_shared<ListedPresets>();
    std::shared_ptr<VeskMCPAdapter> adapter;
};

// Puts a backslash before each slash, so "/a/b" becomes "\/a\/b", which is how the adapter's JSON
// text writes slashes.
std::string escapedSlashes(std::string text) {
    std::string out;
    for (char c : text) {
        if (c == '/') out += '\\';
        out += c;
    }
    return out;
}

TEST_F(AdapterReads, RecipeSelectionMasksAndPresetsAsTheirJsonTexts) {
    // Nothing selected: the holder's recipe, a null selection.
    EXPECT_EQ(textOf(call("get_recipe")), escapedSlashes(*json::encode(EditRecipe().toJson(), json::Style::compact)));
    EXPECT_EQ(textOf(call("get_selection")), R"({"lens":null,"selected":null})");
    EXPECT_EQ(textOf(call("list_masks")), R"({"count":0,"masks":[]})");

    const fs::path folder = makeFolder("shoot", 2);
    openFolder(folder);
    const fs::path a = photo(folder, 1), b = photo(folder, 2);
    // The lens flag is read from the editor, so the expected text does not depend on its value.
    EXPECT_EQ(textOf(call("get_selection")), R"({"lens":{"correctionSupported":)" +
                                                 std::string(editor->lensInfo()->correctionSupported ? "true" : "false") +
                                                 R"(,"model":"lens of IMG_1.dng"},"selected":")" +
                                                 escapedSlashes(a.string()) + R"("})");
    // Another photo selected, its lens not read yet: never the previous photo's lens.
    editor->select(b);
    // Right after selecting b, before settling, the lens is null.
    EXPECT_EQ(textOf(call("get_selection")), R"({"lens":null,"selected":")" + escapedSlashes(b.string()) + R"("})");
    settle();
    editor->select(a);
    settle();

    LocalAdjustment first = LocalAdjustment::newSubject();
    first.addMaskOperand(MaskOperand(makeUuidString(), MaskSpec(RadialMask{}), MaskOp::intersect));
    first.addMaskOperand(MaskOperand(makeUuidString(), MaskSpec(LinearMask{}), MaskOp::subtract));
    editor->session().updateRecipe([&](EditRecipe& r) {
        r.global.exposureEV = 0.5;
        r.locals.push_back(first);
        r.locals.push_back(LocalAdjustment::newBrush());
    });
    // Masks are listed per term: the first local's subject is term 0 and its two operands are
    // terms 1 and 2, and only those carry an op; the brush local is index 1, term 0; four terms in
    // all.
    EXPECT_EQ(textOf(call("list_masks")),
              R"({"count":4,"masks":[{"index":0,"inverted":false,"kind":"subject","term":0},)"
              R"({"index":0,"inverted":false,"kind":"radial","op":"intersect","term":1},)"
              R"({"index":0,"inverted":false,"kind":"linear","op":"subtract","term":2},)"
              R"({"index":1,"inverted":false,"kind":"brush","term":0}]})");
    const std::string recipe = textOf(call("get_recipe"));
    // Compares parsed JSON, so escaping and key order in the text do not matter.
    EXPECT_EQ(*json::parse(recipe), editor->session().recipe().toJson());
    EXPECT_EQ(textOf(read("vesk://recipe")), recipe);

    // A user preset named like a built-in is listed twice, built-ins first.
    library->builtInList = {Preset("AAAAAAAA-0000-4000-8000-000000000001", "Warm", EditRecipe())};
    // Equal names are both listed, built-ins before user presets.
    library->userList = {Preset("BBBBBBBB-0000-4000-8000-000000000002", "Warm", EditRecipe())};
    EXPECT_EQ(textOf(call("list_presets")),
              R"({"count":2,"presets":[{"id":"AAAAAAAA-0000-4000-8000-000000000001","name":"Warm"},)"
              R"({"id":"BBBBBBBB-0000-4000-8000-000000000002","name":"Warm"}]})");
}

TEST_F(AdapterReads, ResourcesAndUnknownNames) {
    auto selection = read("vesk://selection");
    ASSERT_TRUE(selection);
    EXPECT_EQ((*selection)[0], json::Value({{"uri", "vesk://selection"},
                                            {"mimeType", "application/json"},
                                            {"text", R"({"lens":null,"selected":null})"}}));
    // Resource URIs must match exactly: a different case or a trailing slash is unknown.
    for (const char* uri : {"vesk://Recipe", "vesk://recipe/"}) {
        auto unknown = read(uri);
        ASSERT_FALSE(unknown) << uri;
        EXPECT_EQ(unknown.error().kind, mcp::AdapterError::Kind::unknownResource);
    }
    auto tool = call("get_recipes");
    ASSERT_FALSE(tool);
    EXPECT_EQ(tool.error().message, "Unknown tool: get_recipes");
}

TEST_F(AdapterReads, ASelectionThatIsNotUtf8FailsCleanly) {
    const fs::path folder = dir / "odd";
    fs::create_directories(folder);
    // The byte 0xff makes the file name invalid as UTF-8.
    const fs::path odd = folder / std::string("IMG_\xff.dng");
    dir.write("odd/" + std::string("IMG_\xff.dng"), "stub");
    openFolder(folder);
    ASSERT_EQ(editor->sessionLibrary().selectedURL(), odd);
    auto answer = call("get_selection");
    EXPECT_FALSE(answer);
}

TEST_F(AdapterReads, PreparedReadsSummariseAndExecuteThroughTheOutcome) {
    std::optional<Expected<mcp::MCPPreparedToolCall, mcp::AdapterError>> prepared;
    adapter->prepareToolCall("get_recipe", json::Value({{"a", 1}, {"b", 2}}),
                             [&](Expected<mcp::MCPPreparedToolCall, mcp::AdapterError> p) { prepared = std::move(p); });
    main.runReady();
    ASSERT_TRUE(prepared && *prepared);
    // The summary counts the arguments: two keys give "args:2".
    EXPECT_EQ((*prepared)->summary, "args:2");
    EXPECT_FALSE((*prepared)->context);

    std::optional<Expected<mcp::MCPToolCallOutcome, mcp::AdapterError>> outcome;
    adapter->executePreparedToolCall("get_recipe", **prepared,
                                     [&](Expected<mcp::MCPToolCallOutcome, mcp::AdapterError> o) { outcome = o; });
    main.runReady();
    ASSERT_TRUE(outcome && *outcome);
    EXPECT_EQ((*outcome)->status, mcp::MCPToolCallOutcome::Status::success);

    // A read that carries a context is not run.
    mcp::MCPPreparedToolCall withContext = **prepared;
    // Giving a read a context makes execution fail with unhandledContext.
    withContext.context = json::Value::object();
    outcome.reset();
    adapter->executePreparedToolCall("get_recipe", withContext,
                                     [&](Expected<mcp::MCPToolCallOutcome, mcp::AdapterError> o) { outcome = o; });
    main.runReady();
    ASSERT_TRUE(outcome && !*outcome);
    EXPECT_EQ(outcome->error().kind, mcp::AdapterError::Kind::unhandledContext);

    // Mask consent is asked before anything else.
    std::optional<Expected<mcp::MCPPreparedToolCall, mcp::AdapterError>> mask;
    // With empty arguments and no consent given, preparation fails on consent rather than on the
    // arguments.
    adapter->prepareToolCall("add_mask", json::Value::object(),
                             [&](Expected<mcp::MCPPreparedToolCall, mcp::AdapterError> p) { mask = std::move(p); });
    main.runReady();
    ASSERT_TRUE(mask && !*mask);
    EXPECT_EQ(mask->error().kind, mcp::AdapterError::Kind::preflightRejection);
    EXPECT_EQ(mask->error().reason, "consent-masks");
}

TEST(VeskMCPMaskWriteConsentSignal, EveryAssignmentIsAnnounced) {
    VeskMCPMaskWriteConsent consent;
    int changes = 0;
    QObject::connect(&consent, &VeskMCPMaskWriteConsent::allowedChanged, [&] { ++changes; });
    EXPECT_FALSE(consent.allowed());
    // revoke emits allowedChanged even though consent is already false.
    consent.revoke();
    EXPECT_EQ(changes, 1);
    consent.setAllowed(true);
    EXPECT_TRUE(consent.allowed());
    EXPECT_EQ(changes, 2);
}

} // namespace
} // namespace vesk::editor_mcp
