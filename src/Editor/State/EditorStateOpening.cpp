// Opening folders and files, switching photos and the selection commands of
// EditorState.

#include "Editor/State/EditorState.h"

#include <system_error>

#include "Editor/Library/SelectionCommands.h"
#include "Engine/Color/CubeLUT.h"
#include "Engine/Library/Scanner.h"
#include "Localization/L10n.h"

namespace vesk {

namespace fs = std::filesystem;

namespace {

// Last path component only, as shown in status messages.
std::string fileName(const fs::path& url) { return url.filename().string(); }

} // namespace

// MCP clients can watch the revision to learn that the photo target changed.
void EditorState::bumpPhotoTargetRevision() {
    ++mcpPhotoTargetRevision_; // unsigned: wraps to 0 after the largest value
    emit mcpPhotoTargetRevisionChanged();
}

// Ends the held recent-folder access, if there is one, and always leaves the member empty.
void EditorState::endActiveRecentFolderAccess() {
    if (activeRecentFolderAccess_) activeRecentFolderAccess_->end();
    activeRecentFolderAccess_.reset();
}

// --- Opening ------------------------------------------------------------------------

void EditorState::open(const fs::path& folderURL) {
    // Keeps the recent-folder access when the same folder is reopened, as openRecentFolder does
    // right after storing it. Only a different folder ends the access.
    ++recentOpenGeneration_; // an outstanding recent-folder open no longer opens anything
    if (activeRecentFolderAccess_ && !recentFolders_->refersToSameFolder(activeRecentFolderAccess_->url(), folderURL))
        endActiveRecentFolderAccess();
    bumpPhotoTargetRevision();
    presetStrength_->endPreservingLook();
    // Saving is queued before unmount, so the outgoing photo's edits are flushed while it is still
    // mounted.
    session_->persistence().flushAsync();
    session_->unmount();
    coordinator_->resetBaseAndPreview();
    status_.postStatus(std::nullopt, std::nullopt);
    // The scan finishes later through SessionLibraryHost::finishOpen.
    sessionLibrary_->beginScan(folderURL);
}

void EditorState::openRecentFolder(const RecentFolderItem& item) {
    endActiveRecentFolderAccess();
    // The generation taken here is compared in the callback. Any open, openFiles or closeFolder in
    // between increments it and cancels this open.
    const std::uint64_t generation = ++recentOpenGeneration_;
    QPointer<EditorState> weak(this);
    recentFolders_->beginAccessForOpen(item.id(), [weak, generation](std::optional<RecentFolderAccess> access) {
        if (!access) return; // the store marked the entry unavailable
        if (!weak || weak->recentOpenGeneration_ != generation) {
            // An access that arrives too late is ended, so no access is leaked.
            access->end(); // a newer open or the editor's end made this one moot
            return;
        }
        // Stores the access before calling open, whose same-folder check then keeps it.
        weak->endActiveRecentFolderAccess();
        weak->activeRecentFolderAccess_ = *access;
        weak->open(access->url());
    });
}

void EditorState::openFiles(const std::vector<fs::path>& files, const std::optional<fs::path>& select,
                            HandoffAdoptionCompletion adoptionCompletion) {
    // An empty list returns early: it neither unmounts nor clears anything.
    if (files.empty()) return;
    ++recentOpenGeneration_;
    endActiveRecentFolderAccess();
    bumpPhotoTargetRevision();
    presetStrength_->endPreservingLook();
    // Unlike open, this flush is the blocking persistence().flush(), not flushAsync.
    session_->persistence().flush();
    session_->unmount();
    coordinator_->resetBaseAndPreview();
    sessionLibrary_->beginHandoffLoad(files, select, SessionLibrary::defaultMetadataLoader(),
                                      std::move(adoptionCompletion));
}

void EditorState::closeFolder() {
    ++recentOpenGeneration_;
    bumpPhotoTargetRevision();
    presetStrength_->endPreservingLook();
    session_->persistence().flush();
    session_->unmount();
    endActiveRecentFolderAccess();
    sessionLibrary_->reset();
    coordinator_->resetBaseAndPreview();
    // After closing, the session shows an empty recipe that is marked unsaved.
    session_->showUnsaved(EditRecipe());
}

void EditorState::finishOpen(const std::optional<std::string>& scanFailure) {
    presetLibrary_->refresh();
    if (scanFailure) {
        status_.postStatus(L10n::trf("Couldn't read folder: %@", {*scanFailure}, "Folder scan failure status"),
                           std::nullopt);
    } else if (const auto& openedFolder = sessionLibrary_->folder()) {
        recentFolders_->recordSuccessfulOpen(*openedFolder);
    }
    // Photos found, with or without a scan failure: select one through SelectionCommands.
    if (!sessionLibrary_->images().empty()) {
        // The first visible photo; when every photo is filtered out, the first photo of
        // the folder although it is hidden.
        SelectionCommands::folderOpened(*sessionLibrary_, mountFunction());
        return;
    }
    // A failure already posted its own status, so the empty-folder message is skipped.
    if (scanFailure) return;
    const auto& openedFolder = sessionLibrary_->folder();
    // Without a folder the name is an empty string inside the message.
    const std::string name = openedFolder ? fileName(*openedFolder) : std::string();
    status_.postStatus(L10n::trf("No supported image files found in “%@” — supported: %@.",
                                 {name, Scanner::supportedFormatsSummary(7)}, "Empty image folder status"),
                       std::nullopt);
}

void EditorState::finishHandoffOpen(const std::optional<fs::path>& select) {
    presetLibrary_->refresh();
    const std::int64_t keepers = sessionLibrary_->keeperCount();
    // A count of 0 posts nothing; 1 and more than 1 get separate singular and plural messages.
    if (keepers == 1) {
        status_.postStatus(L10n::tr("Imported 1 keeper from the cull", "Cull import status"));
    } else if (keepers > 1) {
        status_.postStatus(
            L10n::trf("Imported %lld keepers from the cull", {static_cast<long long>(keepers)}, "Cull import status"));
    }
    SelectionCommands::fileListOpened(*sessionLibrary_, select, mountFunction());
}

// --- Switching photos -----------------------------------------------------------------

MountImage EditorState::mountFunction() {
    // Captures this, so the function must not outlive the editor.
    return [this](std::int64_t index) { loadForEditing(index); };
}

void EditorState::loadForEditing(std::int64_t index) {
    const auto& images = sessionLibrary_->images();
    // Out-of-range indices, negative ones included, are ignored.
    if (index < 0 || index >= static_cast<std::int64_t>(images.size())) return;
    const fs::path target = images[static_cast<std::size_t>(index)];
    const auto selectedBefore = sessionLibrary_->selectedURL();
    const bool wasSelected = selectedBefore && samePath(*selectedBefore, target);

    // Reselecting the photo that is already mounted keeps its tools and zoom. A decode restarts
    // only when there is no base and none is running.
    if (wasSelected && session_->isMounted(target)) {
        // Already mounted: only restart a decode that is missing (after a failure).
        sessionLibrary_->setActiveIndex(index);
        if (!coordinator_->base() && !coordinator_->isDecoding()) coordinator_->decodeBase(target, false);
        return;
    }

    toolState_.setActiveAutoKind(std::nullopt);
    // The photo-target revision and the preset-strength session change only when the target
    // differs from the current selection.
    if (!wasSelected) {
        bumpPhotoTargetRevision();
        presetStrength_->endPreservingLook();
    }
    // The previous photo's pending save is queued before mount replaces the session's photo.
    session_->persistence().flushAsync();
    sessionLibrary_->setActiveIndex(index);
    maskEdits_->setSelectedMaskID(std::nullopt);
    setIsAdjustingSlider(false);
    toolState_.setHoverHighlight(std::nullopt);

    const RecipeEditor::MountOutcome outcome = session_->mount(target);
    using Kind = RecipeEditor::MountOutcome::Kind;
    // A sidecar that could not be read still mounts. The outcome says whether the bad sidecar was
    // preserved under a backup name.
    if (outcome.kind == Kind::unreadableSidecar) {
        status_.postStatus(L10n::trf("Edits for %@ could not be read: %@", {outcome.photo, outcome.detail},
                                     "Unreadable sidecar status"),
                           std::nullopt);
    } else if (outcome.kind == Kind::unreadableSidecarPreserved) {
        status_.postStatus(L10n::trf("Edits for %@ could not be read — preserved as %@",
                                     {outcome.photo, outcome.backup}, "Unreadable sidecar preservation status"),
                           std::nullopt);
    }

    // Every per-photo viewing mode and armed tool is reset, so none carries over to the new photo.
    setShowBefore(false);
    setShowSplitCompare(false);
    loupe_.resetZoom();
    toolState_.setPlacingSpot(false);
    toolState_.setPendingSpotTarget(std::nullopt);
    toolState_.setSamplingRangeColor(false);
    toolState_.setRangeColorSampleSink(std::nullopt);
    toolState_.setShowMaskOverlay(false);
    toolState_.setCropping(false);
    toolState_.setPlacingEye(false);
    toolState_.setSamplingWB(false);
    toolState_.setPlacingSharpenObject(false);

    if (const auto& lut = session_->editor().recipe().lut) {
        std::error_code ec;
        // The error_code overload does not throw; a lookup error makes exists return false, which
        // is reported as not found.
        if (!fs::exists(fs::path(lut->path), ec)) {
            status_.postStatus(
                L10n::trf("LUT “%@” not found — look skipped", {fileName(fs::path(lut->path))}, "Missing LUT status"),
                std::nullopt);
        } else if (auto loaded = CubeLUT::load(lut->path); !loaded) {
            // The preview goes on without the table, as the develop chain does; an export
            // of this photo fails with the same reason.
            status_.postStatus(
                L10n::trf("LUT “%@” not applied — its creative LUT could not be read: %@",
                          {escapedText(fileName(fs::path(lut->path))), escapedText(CubeLUT::describe(loaded.error()))},
                          "Unreadable LUT status"),
                std::nullopt);
        }
    }
    // The decode always starts last, after the recipe and tool state are in place.
    coordinator_->decodeBase(target, false);
}

// Each selection command delegates to SelectionCommands with mountFunction, which mounts through
// loadForEditing when the command picks a photo.
void EditorState::select(std::int64_t index) { SelectionCommands::select(*sessionLibrary_, index, mountFunction()); }

void EditorState::select(const fs::path& url) { SelectionCommands::select(*sessionLibrary_, url, mountFunction()); }

void EditorState::selectPrevious() { SelectionCommands::step(*sessionLibrary_, -1, mountFunction()); }

void EditorState::selectNext() { SelectionCommands::step(*sessionLibrary_, 1, mountFunction()); }

void EditorState::commandClick(const fs::path& url) {
    SelectionCommands::commandClick(*sessionLibrary_, url, mountFunction());
}

void EditorState::shiftClick(const fs::path& url) {
    SelectionCommands::shiftClick(*sessionLibrary_, url, mountFunction());
}

void EditorState::selectAllShown() { SelectionCommands::selectAllShown(*sessionLibrary_, mountFunction()); }

// Clearing the multi-selection mounts nothing, so it gets no mount function.
void EditorState::clearMultiSelection() { SelectionCommands::clearMultiSelection(*sessionLibrary_); }

void EditorState::reanchorToVisible() { SelectionCommands::filterDidChange(*sessionLibrary_, mountFunction()); }

bool EditorState::selectedImageIsEditable() const {
    const auto selected = sessionLibrary_->selectedURL();
    const SelectedImageDecodeState& state = coordinator_->selectedImageDecodeState();
    // A ready decode counts only when it is for the selected path, so a finished decode of a
    // previous photo does not make the new selection editable.
    return selected && state.kind == SelectedImageDecodeState::Kind::ready && samePath(state.url, *selected);
}

bool EditorState::selectedImageIsRaw() const {
    const auto selected = sessionLibrary_->selectedURL();
    return selected && isRawImage(*selected);
}

// Decided by Scanner::isRawPath from the path alone; the file is not opened.
bool EditorState::isRawImage(const fs::path& url) const { return Scanner::isRawPath(url); }

} // namespace vesk
