#pragma once
// The adapter on the headless editor with a folder of three photos open (the first
// selected and decoded), a preset library the test fills, the blending preset-strength
// service, and mask consent as a plain switch. Calls run through the manual queues:
// preparation answers in one main-queue turn, a write only after the save queue ran.

#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include "Editor/MCP/VeskMCPAdapter.h"
#include "Editor/MCP/VeskMCPResponses.h"
#include "Editor/Presets/BlendingPresetStrengthService.h"
#include "Editor/State/EditorStateTestSupport.h"

namespace vesk::editor_mcp::agenttest {

namespace fs = std::filesystem;

class ListedPresets final : public PresetLibraryService {
public:
    std::vector<Preset> builtInList, userList;
    void attach(std::weak_ptr<PresetLibraryHost>) override {}
    std::vector<Preset> builtIns() const override { return builtInList; }
    std::vector<Preset> userPresets() const override { return userList; }
    void refresh() override {}
    void saveCurrent(const std::string&) override {}
};

// What the agent reads of one call: the text, and the reason of a failed outcome or
// of a refused preparation.
struct AgentReply {
    bool failed = false;
    std::string text;
    std::string reason;
};

// Public throughout: table rows reach it from outside.
class AgentWriteFixture : public test::EditorFixture {
public:
    using EditorFixture::advance;
    using EditorFixture::dir;
    using EditorFixture::editor;
    using EditorFixture::failWrites;
    using EditorFixture::main;
    using EditorFixture::makeFolder;
    using EditorFixture::openFolder;
    using EditorFixture::saveQueue;
    using EditorFixture::settle;
    using EditorFixture::sidecarOf;
    using Prepared = Expected<mcp::MCPPreparedToolCall, mcp::AdapterError>;
    using Outcome = Expected<mcp::MCPToolCallOutcome, mcp::AdapterError>;

    void SetUp() override {
        presetStrength = std::make_shared<BlendingPresetStrengthService>();
        EditorStateServices services = makeServices();
        services.presetLibrary = library;
        editor = composeEditor(main, std::move(services));
        folder = makeFolder("shoot", 3);
        openFolder(folder);
        a = photo(folder, 1);
        b = photo(folder, 2);
        ASSERT_TRUE(editor->selectedImageIsEditable());
        adapter = std::make_shared<VeskMCPAdapter>(*editor, mcp::AppProduct::vesk(), [this] { return masksAllowed; });
    }

    Prepared prepare(const std::string& tool, const json::Value& arguments) {
        std::optional<Prepared> answer;
        adapter->prepareToolCall(tool, arguments, [&](Prepared p) { answer = std::move(p); });
        EXPECT_FALSE(answer) << "prepared before the main queue ran";
        main.runReady();
        EXPECT_TRUE(answer) << "preparation takes one main-queue turn";
        return answer ? std::move(*answer) : Prepared(unexpected(mcp::AdapterError::other("no answer")));
    }

    // Executes; `answeredBeforeSave` says whether the answer came before the save queue
    // had run anything.
    Outcome execute(const std::string& tool, const mcp::MCPPreparedToolCall& prepared) {
        std::optional<Outcome> answer;
        adapter->executePreparedToolCall(tool, prepared, [&](Outcome o) { answer = std::move(o); });
        main.runReady();
        answeredBeforeSave = answer.has_value();
        while (!answer && saveQueue->runAll() + main.runReady() > 0) {}
        settle();
        EXPECT_TRUE(answer);
        return answer ? std::move(*answer) : Outcome(unexpected(mcp::AdapterError::other("no answer")));
    }

    // Through the adapter's direct entry (callTool), as a client without the two phases.
    using Direct = Expected<mcp::Content, mcp::AdapterError>;
    Direct direct(const std::string& tool, const char* arguments) {
        std::optional<Direct> answer;
        adapter->callTool(tool, *json::parse(arguments), [&](Direct c) { answer = std::move(c); });
        main.runReady();
        while (!answer && saveQueue->runAll() + main.runReady() > 0) {}
        settle();
        EXPECT_TRUE(answer);
        return answer ? std::move(*answer) : Direct(unexpected(mcp::AdapterError::other("no answer")));
    }

    static AgentReply replyOf(const Prepared& prepared) {
        if (prepared) return {};
        return {true, prepared.error().message, prepared.error().reason};
    }
    static AgentReply replyOf(const Outcome& outcome) {
        if (!outcome) return {true, outcome.error().message, outcome.error().reason};
        AgentReply reply;
        reply.failed = outcome->status == mcp::MCPToolCallOutcome::Status::failed;
        reply.reason = outcome->reason.value_or("");
        if (!outcome->content.empty()) reply.text = outcome->content[0]["text"].get<std::string>();
        return reply;
    }

    // Prepares and executes; a refused preparation is the reply.
    AgentReply call(const std::string& tool, const json::Value& arguments = json::Value::object()) {
        Prepared prepared = prepare(tool, arguments);
        if (!prepared) return replyOf(prepared);
        return replyOf(execute(tool, *prepared));
    }

    // The text of a successful write, as the agent reads it.
    static std::string response(const std::string& action, const std::string& target, std::optional<double> value,
                                bool changed, const fs::path& photo) {
        EditResponse r;
        r.action = action;
        r.target = target;
        r.value = value;
        r.persistence = PersistenceReceipt::forRecipeChange(changed, photo);
        return *agentJsonText(r.toJson());
    }

    static std::string bytesOf(const fs::path& file) {
        std::ifstream in(file, std::ios::binary);
        if (!in) return "<none>";
        std::ostringstream out;
        out << in.rdbuf();
        return out.str();
    }
    std::string sidecarBytes(const fs::path& image) const { return bytesOf(EditRecipe::sidecarURL(image)); }

    std::shared_ptr<ListedPresets> library = std::make_shared<ListedPresets>();
    std::shared_ptr<VeskMCPAdapter> adapter;
    bool masksAllowed = true;
    bool answeredBeforeSave = false;
    fs::path folder, a, b;
};

class AgentWrites : public AgentWriteFixture {};

} // namespace vesk::editor_mcp::agenttest
