// The write path of the agents' tools: the writable-target check, binding and
// revalidating a prepared write, and performing an intent through the editor's own
// edit commands, answered once the sidecar is on disk.

#include <algorithm>
#include <system_error>

#include "Editor/MCP/VeskMCPWrite.h"
#include "Editor/Masks/MaskLifecycleService.h"
#include "Engine/Presets/PresetStrength.h"
#include "Engine/Recipe/AdjustmentDescriptor.h"
#include "Engine/Library/PathKeys.h"
#include "Platform/Foundation/Uuid.h"

namespace vesk::editor_mcp {

namespace {

namespace fs = std::filesystem;
using Kind = WriteIntent::Kind;

// One message for the index checks at bind time and at perform time, so a caller sees the same
// text whichever check rejects the index.
constexpr const char* kIndexOutOfRange = "mask index out of range — call list_masks first";

// localIndexOf gives a negative index when no local has this identifier, so this is a plain
// membership test.
bool hasLocal(const EditRecipe& recipe, const std::string& id) { return localIndexOf(recipe, id) >= 0; }

// The descriptor named `name`, and the value moved into its range.
Expected<std::pair<const AdjustmentDescriptor*, double>, AdapterError> clampedAdjustment(const std::string& name,
                                                                                           double value) {
    // The lookup is by exact name in the table that byName returns. An unknown name fails before
    // any clamping, and a known one yields a pointer into that table plus the value clamped by the
    // descriptor.
    const auto& table = AdjustmentDescriptor::byName();
    auto it = table.find(name);
    if (it == table.end()) return unexpected(AdapterError::unknownAdjustment(name));
    return std::pair<const AdjustmentDescriptor*, double>(&it->second, it->second.clamped(value));
}

// Built-ins first, then the user's presets; an identifier is compared as a UUID and
// then alone decides, a name is compared exactly.
Expected<Preset, AdapterError> findPreset(const WriteIntent& intent, EditorState& editor) {
    PresetLibraryService& library = editor.presetLibraryService();
    // Built-ins go into the list first, so a name used by both a built-in and a user preset
    // resolves to the built-in.
    std::vector<Preset> candidates = library.builtIns();
    for (Preset& preset : library.userPresets()) candidates.push_back(std::move(preset));
    if (intent.presetID) {
        // Both sides go through canonicalUuidString, so two spellings of one identifier can match.
        // An identifier with no canonical form is rejected, and a given identifier never falls
        // back to the name.
        const auto wanted = canonicalUuidString(*intent.presetID);
        if (!wanted) return unexpected(AdapterError::unknownPreset(*intent.presetID));
        for (const Preset& preset : candidates)
            if (canonicalUuidString(preset.id) == wanted) return preset;
        return unexpected(AdapterError::unknownPreset(*intent.presetID));
    }
    if (intent.presetName) {
        for (const Preset& preset : candidates)
            if (preset.name == *intent.presetName) return preset;
        return unexpected(AdapterError::unknownPreset(*intent.presetName));
    }
    // Reached only when the intent names neither an identifier nor a name.
    return unexpected(AdapterError::badArgument("apply_preset needs an 'id' or a 'name'"));
}

// Whether applying `preset` now would leave the photo with another list of masks (at
// strength 0 the photo keeps its own look, masks included).
bool presetChangesMasks(const Preset& preset, double strength, const EditRecipe& current) {
    // The preset is applied to a copy of the current recipe, not to the photo, and only the lists
    // of local adjustments are compared.
    return !(presetAppliedRecipe(current, preset.recipe, strength).locals == current.locals);
}

// The recipe the next undo or redo would restore, or nothing without a step. Undo first
// closes an open burst into a step of its own, as the editor's Undo does.
const EditRecipe* historyStepRecipe(Kind kind, const RecipeEditor& history) {
    // Redo restores the recipe on top of the redo stack.
    if (kind == Kind::redo) return history.redoStack().empty() ? nullptr : &history.redoStack().back().recipe();
    const auto& open = history.undoBaseline();
    // An open baseline that already differs from the current recipe is what undo would return to.
    // When the baseline equals the current recipe, the top of the undo stack is used instead.
    if (open && !(open->recipe() == history.recipe())) return &open->recipe();
    return history.undoStack().empty() ? nullptr : &history.undoStack().back().recipe();
}

// What one write does, decided before anything changes.
struct PreparedEdit {
    // Runs later, inside performMCPRecipeWrite. Each closure captures a raw EditorState pointer
    // and values resolved at prepare time, never the intent itself.
    std::function<void()> mutate;
    // The mask to select once the write is on disk, and whether its newest term is shown.
    std::optional<std::string> select;
    bool showNewestTerm = false;
    // remove_mask: the mask whose selection ends with it.
    std::optional<std::string> removed;
    // Carried into the response target, so a preset chosen by identifier is reported by its name.
    std::optional<std::string> resolvedPresetName;
    // Starts as the intent's value. The adjustment cases overwrite it with the clamped value, so
    // the response reports what was actually set.
    std::optional<double> value;
};

// Every lookup and check that can fail runs here, against the recipe as it is now, before
// performMCPRecipeWrite is called. Only the change itself is deferred into mutate.
Expected<PreparedEdit, AdapterError> prepareEdit(const WriteIntent& intent, EditorState& editor,
                                                 const std::optional<std::string>& boundMaskID) {
    PreparedEdit edit;
    edit.value = VeskMCPWrite::value(intent);
    EditorState* e = &editor;
    switch (intent.kind) {
    case Kind::applyPreset: {
        auto preset = findPreset(intent, editor);
        if (!preset) return unexpected(preset.error());
        // A preset whose recipe lost data when decoded is refused with the same persistence error
        // that a photo's own damaged recipe gets.
        if (const auto& loss = preset->recipe.decodeLoss())
            return unexpected(AdapterError::persistenceUnavailable(
                PersistenceError{PersistenceError::Kind::decodeLoss, *loss}.errorDescription()));
        edit.resolvedPresetName = preset->name;
        edit.mutate = [e, preset = *preset, strength = intent.strength] {
            e->presetStrengthService().applyPreset(preset, strength);
        };
        return edit;
    }
    case Kind::setAdjustment: {
        auto adjustment = clampedAdjustment(intent.name, intent.value);
        if (!adjustment) return unexpected(adjustment.error());
        // Named copies, not a structured binding: clang before 16 cannot capture one.
        const auto descriptor = adjustment->first;
        const auto value = adjustment->second;
        // For a descriptor whose range ends at 100, a request of 150 is both written and reported
        // as 100.
        edit.value = value;
        edit.mutate = [e, path = descriptor->keyPath, value] {
            e->activeAdjustmentService().setGlobalAdjustmentValue(path, value);
        };
        return edit;
    }
    case Kind::addMask: {
        // The new local is built now so its identifier is known for selection afterwards. It is
        // appended only when mutate runs.
        LocalAdjustment local = editor.maskLifecycleService().newLocal(intent.maskKind);
        edit.select = local.id;
        // Selects the newest term of the new mask once the write commits.
        edit.showNewestTerm = true;
        edit.mutate = [e, local] { e->maskLifecycleService().appendMask(local); };
        return edit;
    }
    case Kind::removeMask: {
        // A mask bound at prepare time takes precedence over the index in the intent.
        auto id = VeskMCPWrite::resolveMaskID(intent.index, boundMaskID, editor);
        if (!id) return unexpected(id.error());
        edit.removed = *id;
        edit.mutate = [e, id = *id] { e->maskLifecycleService().removeMaskFromRecipe(id); };
        return edit;
    }
    case Kind::setMaskAdjustment: {
        auto id = VeskMCPWrite::resolveMaskID(intent.index, boundMaskID, editor);
        if (!id) return unexpected(id.error());
        auto adjustment = clampedAdjustment(intent.name, intent.value);
        if (!adjustment) return unexpected(adjustment.error());
        // Named copies, not a structured binding: clang before 16 cannot capture one.
        const auto descriptor = adjustment->first;
        const auto value = adjustment->second;
        edit.value = value;
        edit.select = *id;
        edit.mutate = [e, path = descriptor->keyPath, value, id = *id] {
            e->activeAdjustmentService().setAdjustmentValue(path, value, id);
        };
        return edit;
    }
    case Kind::combineMasks: {
        auto id = VeskMCPWrite::resolveMaskID(intent.index, boundMaskID, editor);
        if (!id) return unexpected(id.error());
        // Checked here so the refusal names the operand limit. addMaskOperand checks again when
        // mutate runs.
        if (!editor.maskEditService().canAddMaskOperand(*id))
            return unexpected(AdapterError::badArgument("mask already has " +
                                                        std::to_string(LocalAdjustment::maxMaskOperands) + " operands"));
        edit.select = *id;
        edit.showNewestTerm = true;
        // The operand spec is built now and copied into the closure, along with the operation and
        // the resolved mask identifier.
        edit.mutate = [e, spec = editor.maskLifecycleService().makeOperandSpec(intent.maskKind), op = intent.operation,
                       id = *id] { e->maskEditService().addMaskOperand(spec, op, id); };
        return edit;
    }
    case Kind::undo:
        // Undo and redo go through the session's history like any other edit.
        edit.mutate = [e] { e->session().undo(); };
        return edit;
    case Kind::redo:
        edit.mutate = [e] { e->session().redo(); };
        return edit;
    }
    // Reached only for a kind that the switch does not handle.
    return unexpected(AdapterError::unknownTool(VeskMCPWrite::action(intent)));
}

// The mask selection a committed write leaves, on the photo it wrote only.
void selectAfterCommit(EditorState& editor, const fs::path& rawURL, const PreparedEdit& edit) {
    // Selection changes only if the user still has the written photo selected. Otherwise the write
    // stays on disk and the selection is left alone.
    const auto selected = editor.sessionLibrary().selectedURL();
    if (!selected || !samePath(*selected, rawURL)) return;
    // Clears the selection only when it was the removed mask.
    if (edit.removed && editor.toolState().selectedMaskID() == edit.removed)
        editor.maskEditService().setSelectedMaskID(std::nullopt);
    if (!edit.select) return;
    const EditRecipe& recipe = editor.session().recipe();
    const std::ptrdiff_t index = localIndexOf(recipe, *edit.select);
    // A mask that is no longer in the recipe is not selected.
    if (index < 0) return;
    editor.maskLifecycleService().selectMaskFromStrip(*edit.select);
    if (edit.showNewestTerm) {
        const auto terms = recipe.locals[static_cast<std::size_t>(index)].maskTerms().size();
        // With 3 terms the selected term becomes 2. With none it stays at 0 rather than going to
        // -1.
        editor.maskEditService().setSelectedMaskTermIndex(terms == 0 ? 0 : static_cast<int>(terms - 1));
    }
}

} // namespace

// The checks run in a fixed order: selection, editable image, decode loss, blocked sidecar,
// folder, photo, existing sidecar, and any known write failure. The first that fails decides the
// error. On success the selected photo path is returned.
Expected<fs::path, AdapterError> VeskMCPWrite::requireWritableRecipeTarget(const EditorState& editor) {
    const auto selected = editor.sessionLibrary().selectedURL();
    if (!selected) return unexpected(AdapterError::noSelection());
    if (!editor.selectedImageIsEditable()) return unexpected(AdapterError::imageNotReady());
    const RecipeEditor& recipes = editor.session().editor();
    if (const auto& loss = recipes.recipe().decodeLoss())
        return unexpected(AdapterError::persistenceUnavailable(
            PersistenceError{PersistenceError::Kind::decodeLoss, *loss}.errorDescription()));
    // An unreadable sidecar left in place is protected from every save.
    if (recipes.isSidecarSaveBlocked(*selected))
        return unexpected(AdapterError::persistenceUnavailable(
            PersistenceError{PersistenceError::Kind::unreadableSidecar, {}}.errorDescription()));
    // Passing the error_code makes each filesystem query report false instead of throwing.
    std::error_code ec;
    const fs::path folder = selected->parent_path();
    if (!fs::is_directory(folder, ec) || !recipes.folderWritable(folder))
        return unexpected(
            AdapterError::persistenceUnavailable("sidecar directory is unavailable or read-only: " + folder.string()));
    // A sidecar written for a photo that is gone would stand beside nothing.
    if (!fs::is_regular_file(*selected, ec))
        return unexpected(AdapterError::persistenceUnavailable("photo is missing: " + selected->string()));
    const fs::path sidecar = EditRecipe::sidecarURL(*selected);
    // symlink_status counts a link as existing even when its target is gone, so an existing link
    // must be writable too. An absent sidecar is covered by the folder check.
    if (fs::exists(fs::symlink_status(sidecar, ec)) && !recipes.sidecarWritable(sidecar))
        return unexpected(AdapterError::persistenceUnavailable("sidecar is read-only: " + sidecar.string()));
    if (auto failure = recipes.knownWriteFailure(*selected))
        return unexpected(AdapterError::persistenceUnavailable(*failure));
    return *selected;
}

// Records the photo and its revision. For indexed mask tools it also turns the index into the
// mask's identifier now, so masks reordered before the write cannot redirect it.
Expected<PreparedWriteContext, AdapterError> VeskMCPWrite::bindPreparedWriteContext(std::string_view tool,
                                                                                    const json::Value& arguments,
                                                                                    const EditorState& editor,
                                                                                    bool maskWritesAllowed) {
    const MCPSelectionSnapshot snapshot = editor.mcpSelectionSnapshot();
    if (!snapshot.url) return unexpected(AdapterError::noSelection());
    PreparedWriteContext context;
    if (isIndexedMaskWrite(tool)) {
        auto index = parseIndex(arguments);
        if (!index) return unexpected(index.error());
        const auto& locals = editor.session().recipe().locals;
        if (static_cast<std::uint64_t>(*index) >= locals.size())
            return unexpected(AdapterError::badArgument(kIndexOutOfRange));
        context.target = PreparedWriteContext::Target::localAdjustment(locals[static_cast<std::size_t>(*index)].id);
    } else if (!isRecipeWrite(tool)) {
        return unexpected(AdapterError::unknownTool(std::string(tool)));
    }
    context.tool = std::string(tool);
    context.rawURL = *snapshot.url;
    context.photoRevision = snapshot.photoRevision;
    // The grant is stored only for mask tools. Validation treats a grant on any other tool as
    // invalid.
    context.maskWritesAllowed = maskWritesAllowed && isMaskWrite(tool);
    return context;
}

std::optional<AdapterError> VeskMCPWrite::validatePreparedWriteContext(const PreparedWriteContext& context,
                                                                        std::string_view tool,
                                                                        const EditorState& editor,
                                                                        bool maskWritesAllowed) {
    // Every mismatch below collapses into the same invalidated error.
    const auto invalid = [] { return std::optional(AdapterError::preparedWriteContextInvalidated()); };
    if (context.tool != tool) return invalid();
    const MCPSelectionSnapshot snapshot = editor.mcpSelectionSnapshot();
    if (!snapshot.url || !samePath(*snapshot.url, context.rawURL)) return invalid();
    if (snapshot.photoRevision != context.photoRevision) return invalid();
    // A mask tool needs the grant both at bind time and now. Any other tool must carry none.
    if (isMaskWrite(tool) ? !(context.maskWritesAllowed && maskWritesAllowed) : context.maskWritesAllowed)
        return invalid();
    if (isIndexedMaskWrite(tool)) {
        // The bound mask must still exist in the current recipe.
        if (!context.target.maskID || !hasLocal(editor.session().recipe(), *context.target.maskID)) return invalid();
    } else if (!isRecipeWrite(tool) || context.target.maskID) {
        return invalid();
    }
    return std::nullopt;
}

std::optional<std::string> VeskMCPWrite::boundMaskID(const PreparedWriteContext& context, std::string_view tool) {
    if (!isIndexedMaskWrite(tool)) return std::nullopt;
    return context.target.maskID;
}

Expected<std::string, AdapterError> VeskMCPWrite::resolveMaskID(std::int64_t index,
                                                                const std::optional<std::string>& boundMaskID,
                                                                const EditorState& editor) {
    const EditRecipe& recipe = editor.session().recipe();
    if (boundMaskID) {
        // A bound mask that has gone invalidates the call rather than falling back to the index.
        if (hasLocal(recipe, *boundMaskID)) return *boundMaskID;
        return unexpected(AdapterError::preparedWriteContextInvalidated());
    }
    // For a recipe with 3 locals, only indices 0 to 2 resolve.
    if (index < 0 || static_cast<std::uint64_t>(index) >= recipe.locals.size())
        return unexpected(AdapterError::badArgument(kIndexOutOfRange));
    return recipe.locals[static_cast<std::size_t>(index)].id;
}

bool VeskMCPWrite::needsMaskConsent(const WriteIntent& intent, EditorState& editor) {
    switch (intent.kind) {
    case Kind::addMask:
    case Kind::removeMask:
    case Kind::setMaskAdjustment:
    case Kind::combineMasks:
        return true;
    case Kind::setAdjustment:
        return false;
    case Kind::applyPreset: {
        // A preset that cannot be found or has decode loss yields false. perform calls prepareEdit
        // first, and prepareEdit has already rejected those.
        const auto preset = findPreset(intent, editor);
        return preset && !preset->recipe.decodeLoss() &&
               presetChangesMasks(*preset, intent.strength, editor.session().recipe());
    }
    case Kind::undo:
    case Kind::redo: {
        const RecipeEditor& history = editor.session().editor();
        const EditRecipe* step = historyStepRecipe(intent.kind, history);
        // Consent is needed only when the step would restore a different list of masks.
        return step && !(step->locals == history.recipe().locals);
    }
    }
    // Any kind the switch does not return for asks for consent.
    return true;
}

void VeskMCPWrite::perform(const WriteIntent& intent, EditorState& editor, const fs::path& rawURL,
                           std::uint64_t photoRevision, const std::optional<std::string>& boundMaskID,
                           bool maskWritesAllowed, const BeforeCommit& beforeCommit, PerformDone done) {
    auto edit = prepareEdit(intent, editor, boundMaskID);
    // Argument errors are answered before consent is checked and before beforeCommit runs.
    if (!edit) return done(unexpected(edit.error()));
    // Decided in the edit's own turn: the masks and the history as they are now, not as
    // they were when the call was prepared.
    if (!maskWritesAllowed && needsMaskConsent(intent, editor))
        return done(unexpected(AdapterError::preparedWriteContextInvalidated()));
    // Called only after every check has passed, right before the write is handed over.
    if (beforeCommit) beforeCommit(rawURL);
    // The editor may be destroyed before the callback arrives. QPointer reads as null then, and
    // only the selection step is skipped.
    QPointer<EditorState> weak(&editor);
    // Shared so that the callback sees the same selection and value data that the mutation was
    // prepared with.
    auto shared = std::make_shared<PreparedEdit>(std::move(*edit));
    editor.performMCPRecipeWrite(
        rawURL, photoRevision, shared->mutate,
        [weak, shared, intent, rawURL, done = std::move(done)](MCPRecipeWriteResult result) {
            switch (result.kind) {
            // The target changed between the request and the write, so the call is answered as
            // invalidated.
            case MCPRecipeWriteResult::Kind::targetChanged:
                return done(unexpected(AdapterError::preparedWriteContextInvalidated()));
            case MCPRecipeWriteResult::Kind::refused:
                return done(unexpected(AdapterError::badArgument(result.reason)));
            case MCPRecipeWriteResult::Kind::failed:
                // The error names the sidecar path, the reason and whether the change was rolled
                // back.
                return done(unexpected(AdapterError::persistenceNotCommitted(EditRecipe::sidecarURL(rawURL),
                                                                              result.reason, result.rolledBack)));
            case MCPRecipeWriteResult::Kind::committed:
                break;
            }
            // The response is sent whether or not the editor still exists.
            if (weak) selectAfterCommit(*weak, rawURL, *shared);
            EditResponse response;
            response.action = action(intent);
            response.target = target(intent, shared->resolvedPresetName);
            response.value = shared->value;
            // didChange lets the receipt tell an unchanged recipe apart from a new one.
            response.persistence = PersistenceReceipt::forRecipeChange(result.didChange, rawURL);
            done(std::move(response));
        });
}

} // namespace vesk::editor_mcp
