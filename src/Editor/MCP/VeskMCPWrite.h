#pragma once
// The eight write tools of the editor's agent adapter: which tool is which kind of
// write, the parser that turns a call's JSON arguments into an intent, the one-line
// sentence the host shows and records for it, the check that runs while a call is
// prepared, and the action, target and value a write's result reports. These are pure
// and may run on any thread.
//
// The write path proper reads and changes the editor and runs on the main thread: the
// check that the selected photo's recipe can be written, binding a prepared call to
// the photo, its revision and a mask, revalidating that binding, and performing an
// intent through the editor's own edit commands with the sidecar written before the
// answer.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "Editor/MCP/AdapterError.h"
#include "Editor/MCP/PreparedWriteContext.h"
#include "Editor/MCP/VeskMCPResponses.h"
#include "Editor/State/EditorState.h"
#include "Engine/Recipe/MaskAlgebra.h"
#include "Engine/Recipe/MaskSpec.h"
#include "MCP/Tools/AdapterContract.h"
#include "Platform/Foundation/Expected.h"
#include "Platform/Foundation/Json.h"

namespace vesk::editor_mcp {

// One parsed write request. Only the members of its kind are meaningful.
struct WriteIntent {
    enum class Kind { applyPreset, setAdjustment, addMask, removeMask, setMaskAdjustment, combineMasks, undo, redo };
    Kind kind = Kind::undo;
    // applyPreset: at least one of the two is present, neither empty; strength in [0, 1].
    std::optional<std::string> presetID;
    std::optional<std::string> presetName;
    double strength = 1;
    // setAdjustment, setMaskAdjustment: a name of the adjustment table and its value.
    std::string name;
    double value = 0;
    // removeMask, setMaskAdjustment, combineMasks: at least 0.
    std::int64_t index = 0;
    // addMask, combineMasks.
    StoredMaskKind maskKind = StoredMaskKind::radial;
    // combineMasks.
    MaskOp operation = MaskOp::union_;

    static WriteIntent applyPreset(std::optional<std::string> id, std::optional<std::string> name, double strength);
    static WriteIntent setAdjustment(std::string name, double value);
    static WriteIntent addMask(StoredMaskKind kind);
    static WriteIntent removeMask(std::int64_t index);
    static WriteIntent setMaskAdjustment(std::int64_t index, std::string name, double value);
    static WriteIntent combineMasks(std::int64_t index, StoredMaskKind kind, MaskOp operation);
    static WriteIntent undo() { return {}; }
    static WriteIntent redo();

    friend bool operator==(const WriteIntent&, const WriteIntent&) = default;
};

// Why preparing a call refused it: a short preflight reason, or an adapter error.
using PrepareRefusal = std::variant<mcp::MCPPreflightRejection, AdapterError>;

struct VeskMCPWrite {
    static constexpr const char* maskConsentPreflightReason = "consent-masks";

    // add_mask, remove_mask, set_mask_adjustment, combine_masks.
    static bool isMaskWrite(std::string_view tool);
    // The mask writes, apply_preset, set_adjustment, undo and redo.
    static bool isRecipeWrite(std::string_view tool);
    // remove_mask, set_mask_adjustment, combine_masks: a mask addressed by its index.
    static bool isIndexedMaskWrite(std::string_view tool);
    static bool isPhotoScopedWrite(std::string_view tool) { return isRecipeWrite(tool) && !isIndexedMaskWrite(tool); }

    static Expected<WriteIntent, AdapterError> parse(std::string_view tool, const json::Value& arguments);
    // The index argument alone, with the parser's messages.
    static Expected<std::int64_t, AdapterError> parseIndex(const json::Value& arguments);

    // The sentence of an intent for the photo at `path` ("photo" without one). An
    // adjustment's value is the one the write stores, with the asked one after it when
    // the range moved it: "Set exposureEV to 2 (asked 1e+308) on IMG_0042.CR3".
    static std::string summary(const WriteIntent& intent, const std::optional<std::string>& path);
    // The path's last component, or "photo" when there is none.
    static std::string displayFilename(const std::optional<std::string>& path);
    // Mask consent first, then the arguments; the summary of a write tool, "args:N" for
    // any other tool.
    static Expected<std::string, PrepareRefusal> prepare(std::string_view tool, const json::Value& arguments,
                                                          const std::optional<std::string>& path,
                                                          bool maskWritesAllowed);

    static std::string action(const WriteIntent& intent);
    static std::string target(const WriteIntent& intent, const std::optional<std::string>& resolvedPresetName);
    static std::optional<double> value(const WriteIntent& intent);

    // An integral number within the signed 64-bit range as an integer, any other as the
    // shortest text that reads back as the same double.
    static std::string number(double x);

    // --- The write path (main thread) ----------------------------------------------------

    // The selected photo, when its recipe can be written now: selected, decoded, read
    // whole, its file still there, its folder and an existing sidecar writable, and no
    // recorded write failure. Otherwise the first refusal, in that order.
    static Expected<std::filesystem::path, AdapterError> requireWritableRecipeTarget(const EditorState& editor);

    // What a recipe write prepared now is bound to: the selected photo, its revision,
    // and for an indexed mask write the identifier of the mask at the index.
    static Expected<PreparedWriteContext, AdapterError> bindPreparedWriteContext(std::string_view tool,
                                                                                 const json::Value& arguments,
                                                                                 const EditorState& editor,
                                                                                 bool maskWritesAllowed);
    // Nothing when a context still holds for the call being executed; otherwise
    // preparedWriteContextInvalidated. Changes nothing.
    static std::optional<AdapterError> validatePreparedWriteContext(const PreparedWriteContext& context,
                                                                     std::string_view tool, const EditorState& editor,
                                                                     bool maskWritesAllowed);
    static std::optional<std::string> boundMaskID(const PreparedWriteContext& context, std::string_view tool);
    // The bound mask while it is in the recipe, else the mask at `index`.
    static Expected<std::string, AdapterError> resolveMaskID(std::int64_t index,
                                                             const std::optional<std::string>& boundMaskID,
                                                             const EditorState& editor);

    // Whether carrying out `intent` on the selected photo now needs the mask-write
    // opt-in: every mask write, and a preset or an undo or redo step that would change
    // the photo's list of masks (a preset brings its own list, a step restores the one
    // it kept). A preset that is not found needs nothing here; its own refusal follows.
    static bool needsMaskConsent(const WriteIntent& intent, EditorState& editor);

    using BeforeCommit = std::function<void(const std::filesystem::path& rawURL)>;
    using PerformDone = std::function<void(Expected<EditResponse, AdapterError>)>;
    // Carries out `intent` on the photo `rawURL`, which must still be the selected photo
    // at `photoRevision` when the edit runs. Every check that needs no change comes
    // first, the mask-write opt-in among them (needsMaskConsent, refused as a changed
    // target); a failure there answers at once and changes nothing. Then `beforeCommit`,
    // then the edit, made and written to the sidecar as one agent write; `done` runs on
    // the main thread once the sidecar write has finished.
    static void perform(const WriteIntent& intent, EditorState& editor, const std::filesystem::path& rawURL,
                        std::uint64_t photoRevision, const std::optional<std::string>& boundMaskID,
                        bool maskWritesAllowed, const BeforeCommit& beforeCommit, PerformDone done);
};

} // namespace vesk::editor_mcp
