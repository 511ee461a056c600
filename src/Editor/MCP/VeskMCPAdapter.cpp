/*
 * Routes the host's tool, resource and prepared-call requests to the editor on its main queue.
 * Reads go through readTool. Recipe writes, picked by VeskMCPWrite::isRecipeWrite, go either
 * direct (callTool) or prepared (prepareToolCall binds a context, then one of the two execute
 * methods decodes and revalidates it). All three paths end in VeskMCPWrite::perform. Each posted
 * task captures the shared_ptr to Shared and a weak editor pointer, so it runs even after the
 * adapter is destroyed. Refusals travel as a variant of editor and host errors and are mapped by
 * forHost. Only executePreparedToolCall reports editor errors as failed outcomes with audit codes.
 */
#include "Editor/MCP/VeskMCPAdapter.h"

#include "Editor/MCP/VeskMCPCatalog.h"
#include "Editor/MCP/VeskMCPResponses.h"
#include "Editor/MCP/VeskMCPWrite.h"
#include "Editor/State/EditorState.h"

namespace vesk::editor_mcp {

namespace {

// The answer of every editorGone callback below.
constexpr const char* kEditorGone = "The editor is no longer available.";

// Wraps VeskMCPWrite's consent reason as a preflight rejection, so the host handles missing mask
// consent like the other preflight refusals.
mcp::AdapterError maskConsentRejection() {
    return mcp::AdapterError::rejection(mcp::MCPPreflightRejection(VeskMCPWrite::maskConsentPreflightReason));
}

// Reads fail on non-UTF-8 text by default. A serialization failure becomes a host "other" error
// carrying the serializer's message.
Expected<mcp::Content, VeskMCPAdapter::Refusal> textResult(const json::Value& value,
                                                          NonUtf8Text nonUtf8 = NonUtf8Text::fail) {
    auto text = agentJsonText(value, nonUtf8);
    if (!text) return unexpected(VeskMCPAdapter::Refusal(mcp::AdapterError::other(text.error().message)));
    return mcp::Content{mcp::textContent(*text)};
}

// The write's response as the tool's text, or its refusal.
VeskMCPWrite::PerformDone writeAnswer(std::function<void(VeskMCPAdapter::ContentResult)> done) {
    // The write's response is serialized with NonUtf8Text::replace, so a write that already ran is
    // never reported as a failure over its text. Write errors stay editor AdapterErrors, which
    // lets executePreparedToolCall give them audit codes.
    return [done = std::move(done)](Expected<EditResponse, AdapterError> response) {
        if (!response) return done(unexpected(VeskMCPAdapter::Refusal(response.error())));
        done(textResult(response->toJson(), NonUtf8Text::replace));
    };
}

} // namespace

// "selected" and "lens" are always present, as null when unknown. "model" appears only when the
// lens model is known.
json::Value selectionJson(const MCPSelectionSnapshot& snapshot) {
    json::Value v = json::Value::object();
    v["selected"] = snapshot.url ? json::Value(snapshot.url->string()) : json::Value(nullptr);
    if (snapshot.lens) {
        json::Value lens = {{"correctionSupported", snapshot.lens->correctionSupported}};
        if (snapshot.lens->lensModel) lens["model"] = *snapshot.lens->lensModel;
        v["lens"] = std::move(lens);
    } else {
        v["lens"] = nullptr;
    }
    return v;
}

// Iterating over the two lists' addresses keeps the built-ins first. For example, 3 built-ins and
// 2 user presets give count 5, with the user presets at indices 3 and 4.
json::Value presetListJson(const std::vector<Preset>& builtIns, const std::vector<Preset>& userPresets) {
    json::Value presets = json::Value::array();
    for (const auto* list : {&builtIns, &userPresets})
        for (const Preset& preset : *list) presets.push_back({{"id", preset.id}, {"name", preset.name}});
    const auto count = static_cast<std::int64_t>(presets.size());
    return {{"count", count}, {"presets", std::move(presets)}};
}

// The queue reference is taken from the editor now, while the editor is certainly alive. Later
// posts never dereference the editor to find it.
VeskMCPAdapter::VeskMCPAdapter(EditorState& editor, mcp::AppProduct product, std::function<bool()> maskWritesAllowed)
    : mainQueue_(editor.mainQueue()),
      editor_(&editor),
      product_(std::move(product)),
      shared_(std::make_shared<Shared>()) {
    shared_->maskWritesAllowed = std::move(maskWritesAllowed);
}

std::vector<mcp::MCPToolDescriptor> VeskMCPAdapter::tools() const { return VeskMCPCatalog::tools(); }
std::vector<mcp::MCPResourceDescriptor> VeskMCPAdapter::resources() const { return VeskMCPCatalog::resources(); }

// The QPointer is checked when the task runs on the main thread, not when it is posted. An editor
// destroyed in between gets editorGone, and `work` is never called.
void VeskMCPAdapter::onMain(std::function<void(EditorState&)> work, std::function<void()> editorGone) {
    QPointer<EditorState> editor = editor_;
    mainQueue_.post([editor, work = std::move(work), editorGone = std::move(editorGone)] {
        if (!editor) return editorGone();
        work(*editor);
    });
}

// Host errors pass unchanged. An unknown resource maps to the host's own kind without the URI.
// Every other editor error becomes "other" with description(), which includes payloads and sidecar
// paths that clientMessage omits.
mcp::AdapterError VeskMCPAdapter::forHost(const Refusal& refusal) {
    if (const auto* host = std::get_if<mcp::AdapterError>(&refusal)) return *host;
    const auto& error = std::get<AdapterError>(refusal);
    if (error.kind() == AdapterError::Kind::unknownResource) return mcp::AdapterError::unknownResource();
    return mcp::AdapterError::other(error.description());
}

// Names are matched exactly. A write name never reaches here because callers route writes first,
// so any other name refuses as an unknown tool.
VeskMCPAdapter::ContentResult VeskMCPAdapter::readTool(EditorState& editor, const std::string& name) {
    if (name == "get_recipe") return textResult(editor.session().recipe().toJson());
    if (name == "get_selection") return textResult(selectionJson(editor.mcpSelectionSnapshot()));
    if (name == "list_presets") {
        PresetLibraryService& presets = editor.presetLibraryService();
        return textResult(presetListJson(presets.builtIns(), presets.userPresets()));
    }
    if (name == "list_masks") return textResult(MaskListResponse::listMasks(editor.session().recipe()).toJson());
    return unexpected(Refusal(AdapterError::unknownTool(name)));
}

Expected<json::Value, mcp::AdapterError> VeskMCPAdapter::bindOnMain(const Shared& shared, EditorState& editor,
                                                                    const std::string& name,
                                                                    const json::Value& arguments) {
    // Refusals that say the photo cannot be written now are preflight reasons; any
    // other goes to the host as it is.
    auto refuse = [](const AdapterError& error) -> Expected<json::Value, mcp::AdapterError> {
        switch (error.kind()) {
        case AdapterError::Kind::noSelection:
            return unexpected(mcp::AdapterError::rejection(mcp::MCPPreflightRejection("no-selection")));
        case AdapterError::Kind::imageNotReady:
            return unexpected(mcp::AdapterError::rejection(mcp::MCPPreflightRejection("image-not-ready")));
        case AdapterError::Kind::persistenceUnavailable:
            return unexpected(mcp::AdapterError::rejection(mcp::MCPPreflightRejection("persistence-unavailable")));
        default:
            return unexpected(forHost(error));
        }
    };
    // The order is test hook, target check, context binding, then mask consent. The first refusal
    // wins, so a refusal from the hook hides any later one.
    if (shared.beforePersistenceCheck)
        if (auto error = shared.beforePersistenceCheck()) return refuse(*error);
    auto target = VeskMCPWrite::requireWritableRecipeTarget(editor);
    if (!target) return refuse(target.error());
    // Consent is read now and recorded in the context, so execution can compare it with the
    // consent at that moment.
    auto context = VeskMCPWrite::bindPreparedWriteContext(name, arguments, editor, shared.masksAllowed());
    if (!context) return refuse(context.error());
    // A preset or a history step that would change the photo's masks is a mask write in
    // effect; the mask writes themselves were refused before their arguments were read.
    auto intent = VeskMCPWrite::parse(name, arguments);
    // A failed parse does not refuse here; the context is still returned. Execution parses the
    // arguments again, and its parse error refuses there.
    if (intent && !shared.masksAllowed() && VeskMCPWrite::needsMaskConsent(*intent, editor))
        return unexpected(maskConsentRejection());
    // The JSON the host stores in the prepared call and hands back as `prepared.context` at
    // execution.
    return context->value();
}

void VeskMCPAdapter::preparedWriteOnMain(const Shared& shared, EditorState& editor, const std::string& name,
                                         const mcp::MCPPreparedToolCall& prepared, ContentDone done) {
    auto refuse = [&done](AdapterError error) { done(unexpected(Refusal(std::move(error)))); };
    // An absent context, or one not matching PreparedWriteContext's form, refuses as invalidated
    // before any editor state is compared.
    const auto context = PreparedWriteContext::decode(prepared.context);
    if (!context) return refuse(AdapterError::preparedWriteContextInvalidated());
    // Checks the context against the tool name, the current editor and the consent at this moment.
    if (auto invalid = VeskMCPWrite::validatePreparedWriteContext(*context, name, editor, shared.masksAllowed()))
        return refuse(*invalid);
    // Writability is checked again, because it may have changed since preparation.
    auto target = VeskMCPWrite::requireWritableRecipeTarget(editor);
    if (!target) return refuse(target.error());
    auto intent = VeskMCPWrite::parse(name, prepared.arguments);
    if (!intent) return refuse(intent.error());
    // Passes the revision and mask identifier recorded at preparation rather than the current
    // ones.
    VeskMCPWrite::perform(*intent, editor, *target, context->photoRevision, VeskMCPWrite::boundMaskID(*context, name),
                          shared.masksAllowed(), shared.beforeDurableCommit, writeAnswer(std::move(done)));
}

void VeskMCPAdapter::directWriteOnMain(const Shared& shared, EditorState& editor, const std::string& name,
                                       const json::Value& arguments, ContentDone done) {
    // A mask write without consent refuses before the target check or any parsing of its
    // arguments.
    if (VeskMCPWrite::isMaskWrite(name) && !shared.masksAllowed())
        return done(unexpected(Refusal(maskConsentRejection())));
    auto target = VeskMCPWrite::requireWritableRecipeTarget(editor);
    if (!target) return done(unexpected(Refusal(target.error())));
    // Bound to the revision the target check saw: a photo switch before the edit runs
    // refuses the write.
    const std::uint64_t revision = editor.mcpPhotoTargetRevision();
    auto intent = VeskMCPWrite::parse(name, arguments);
    if (!intent) return done(unexpected(Refusal(intent.error())));
    // Catches edits that change masks without being named as mask writes, which the check at the
    // top cannot see.
    if (!shared.masksAllowed() && VeskMCPWrite::needsMaskConsent(*intent, editor))
        return done(unexpected(Refusal(maskConsentRejection())));
    // A direct write has no mask identifier bound by preparation.
    VeskMCPWrite::perform(*intent, editor, *target, revision, std::nullopt, shared.masksAllowed(),
                          shared.beforeDurableCommit, writeAnswer(std::move(done)));
}

void VeskMCPAdapter::prepareToolCall(const std::string& name, const json::Value& arguments,
                                     Completion<mcp::MCPPreparedToolCall> done) {
    // The selected path is passed as a string, or nothing when no photo is selected. Preflight
    // rejections from prepare reach the host as rejections, and editor errors go through forHost.
    // Non-recipe tools are prepared without a context, which is why both execute methods refuse
    // one later.
    onMain(
        [shared = shared_, name, arguments, done](EditorState& editor) {
            const auto selected = editor.sessionLibrary().selectedURL();
            const std::optional<std::string> path = selected ? std::optional(selected->string()) : std::nullopt;
            auto summary = VeskMCPWrite::prepare(name, arguments, path, shared->masksAllowed());
            if (!summary) {
                if (const auto* rejection = std::get_if<mcp::MCPPreflightRejection>(&summary.error()))
                    return done(unexpected(mcp::AdapterError::rejection(*rejection)));
                return done(unexpected(forHost(std::get<AdapterError>(summary.error()))));
            }
            if (!VeskMCPWrite::isRecipeWrite(name))
                return done(mcp::MCPPreparedToolCall(arguments, *summary, std::nullopt));
            auto context = bindOnMain(*shared, editor, name, arguments);
            if (!context) return done(unexpected(context.error()));
            done(mcp::MCPPreparedToolCall(arguments, *summary, std::move(*context)));
        },
        [done] { done(unexpected(mcp::AdapterError::other(kEditorGone))); });
}

void VeskMCPAdapter::executePreparedContent(const std::string& name, const mcp::MCPPreparedToolCall& prepared,
                                            Completion<mcp::Content> done) {
    // A non-recipe tool never gets a context at preparation, so a context here is refused.
    // Otherwise the call runs as a plain callTool, which posts to the main thread itself.
    if (!VeskMCPWrite::isRecipeWrite(name)) {
        if (prepared.context) return done(unexpected(mcp::AdapterError::unhandledContext()));
        return callTool(name, prepared.arguments, std::move(done));
    }
    onMain(
        [shared = shared_, name, prepared, done](EditorState& editor) {
            preparedWriteOnMain(*shared, editor, name, prepared, [done](ContentResult content) {
                // All refusals, editor and host alike, become host errors here.
                if (!content) return done(unexpected(forHost(content.error())));
                done(std::move(*content));
            });
        },
        [done] { done(unexpected(mcp::AdapterError::other(kEditorGone))); });
}

void VeskMCPAdapter::executePreparedToolCall(const std::string& name, const mcp::MCPPreparedToolCall& prepared,
                                             Completion<mcp::MCPToolCallOutcome> done) {
    // The same context rule as executePreparedContent, applied before anything is posted.
    if (!VeskMCPWrite::isRecipeWrite(name) && prepared.context)
        return done(unexpected(mcp::AdapterError::unhandledContext()));
    // An editor refusal becomes a failed outcome rather than a host error. For example,
    // noSelection gives code "no-selection" with its client message as the content. Host refusals
    // stay errors.
    auto answer = [done](ContentResult content) {
        if (content) return done(mcp::MCPToolCallOutcome::success(std::move(*content)));
        if (const auto* error = std::get_if<AdapterError>(&content.error()))
            return done(mcp::MCPToolCallOutcome::failed(error->auditCode(), {mcp::textContent(error->clientMessage())}));
        done(unexpected(std::get<mcp::AdapterError>(content.error())));
    };
    onMain(
        [shared = shared_, name, prepared, answer](EditorState& editor) {
            // Writes answer asynchronously through perform; reads answer in this turn.
            if (VeskMCPWrite::isRecipeWrite(name)) return preparedWriteOnMain(*shared, editor, name, prepared, answer);
            answer(readTool(editor, name));
        },
        [done] { done(unexpected(mcp::AdapterError::other(kEditorGone))); });
}

// The direct path: writes skip preparation and run against the revision current at the target
// check. Every refusal goes to the host through forHost.
void VeskMCPAdapter::callTool(const std::string& name, const json::Value& arguments, Completion<mcp::Content> done) {
    onMain(
        [shared = shared_, name, arguments, done](EditorState& editor) {
            auto answer = [done](ContentResult content) {
                if (!content) return done(unexpected(forHost(content.error())));
                done(std::move(*content));
            };
            if (VeskMCPWrite::isRecipeWrite(name)) return directWriteOnMain(*shared, editor, name, arguments, answer);
            answer(readTool(editor, name));
        },
        [done] { done(unexpected(mcp::AdapterError::other(kEditorGone))); });
}

void VeskMCPAdapter::readResource(const std::string& uri, Completion<mcp::Content> done) {
    onMain(
        [uri, done](EditorState& editor) {
            // Exactly two URIs are known. Any other URI refuses as an unknown resource, which
            // forHost maps to the host's own kind.
            ContentResult text = uri == "vesk://recipe" ? textResult(editor.session().recipe().toJson())
                                 : uri == "vesk://selection"
                                     ? textResult(selectionJson(editor.mcpSelectionSnapshot()))
                                     : ContentResult(unexpected(Refusal(AdapterError::unknownResource(uri))));
            if (!text) return done(unexpected(forHost(text.error())));
            // Takes the "text" field of the first item that textResult built and rewraps it with
            // the URI and a JSON MIME type.
            json::Value item = {{"uri", uri}, {"mimeType", "application/json"}, {"text", (*text)[0]["text"]}};
            done(mcp::Content{std::move(item)});
        },
        [done] { done(unexpected(mcp::AdapterError::other(kEditorGone))); });
}

} // namespace vesk::editor_mcp
