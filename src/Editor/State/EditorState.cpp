// Construction and wiring, the edit road, undo and redo, the display toggles, the
// status line and the performance hook of EditorState.

#include "Editor/State/EditorState.h"

#include <cmath>

#include <stdexcept>

#include "Editor/Vision/AIEnhanceActions.h"
#include "Editor/Preview/DevelopPreviewEngine.h"
#include "Editor/Runtime/BackgroundWorkPriority.h"
#include "Editor/Runtime/StatusPresentation.h"
#include "Platform/Foundation/PerfLog.h"

namespace vesk {

namespace fs = std::filesystem;

// Collects the name of each empty required slot in declaration order; `tiles` is never checked
// because it is optional. `previewQueues` counts as present only when both its render and decode
// queues are set, and `sidecarWriter` is tested through its conversion to bool. Example: with only
// `saveQueue` and `vision` empty, the result is {"saveQueue", "vision"}.
std::vector<std::string> EditorStateServices::missing() const {
    std::vector<std::string> out;
    auto need = [&out](bool present, const char* name) {
        if (!present) out.emplace_back(name);
    };
    need(libraryQueue != nullptr, "libraryQueue");
    need(saveQueue != nullptr, "saveQueue");
    need(fileQueue != nullptr, "fileQueue");
    need(visionQueue != nullptr, "visionQueue");
    need(overlayQueue != nullptr, "overlayQueue");
    need(vision != nullptr, "vision");
    need(previewEngine != nullptr, "previewEngine");
    need(previewQueues.render && previewQueues.decode, "previewQueues");
    need(bool(sidecarWriter), "sidecarWriter");
    need(recentFolders != nullptr, "recentFolders");
    need(editorSurfacePreferences != nullptr, "editorSurfacePreferences");
    need(standardPreferences != nullptr, "standardPreferences");
    need(presetLibrary != nullptr, "presetLibrary");
    need(presetStrength != nullptr, "presetStrength");
    need(quickFinish != nullptr, "quickFinish");
    need(lookClipboard != nullptr, "lookClipboard");
    need(syncSettings != nullptr, "syncSettings");
    need(exportController != nullptr, "exportController");
    need(aiEnhanceActions != nullptr, "aiEnhanceActions");
    return out;
}

namespace {

// The services, checked before anything is built from them: a slot left empty is a
// fault of the composition, named here rather than found later as a null call.
EditorStateServices complete(EditorStateServices services) {
    // Runs inside the member initialiser list, before the constructor body. A throw here means no
    // service is built, and the body can dereference every required slot without its own null
    // checks.
    if (const auto missing = services.missing(); !missing.empty()) {
        std::string names;
        // Joins the names with ", " and puts no separator before the first. Example: {"saveQueue",
        // "vision"} gives "saveQueue, vision", so the message reads "the editor state was given no
        // saveQueue, vision".
        for (const auto& name : missing) names += (names.empty() ? "" : ", ") + name;
        throw std::invalid_argument("the editor state was given no " + names);
    }
    return services;
}

} // namespace

// `services_` is initialised through `complete`, so a composition with an empty slot throws here.
// `status_` is built from the main queue before the body runs, because the session constructed
// below takes it by reference.
EditorState::EditorState(MainQueue& mainQueue, EditorStateServices services, QObject* parent)
    : QObject(parent), mainQueue_(mainQueue), services_(complete(std::move(services))), status_(mainQueue) {
    const EditorStateServices& s = services_;

    // The services, in the order the editor is built.
    sessionLibrary_ = std::make_unique<SessionLibrary>(mainQueue_, *s.libraryQueue);
    syncSettings_ = s.syncSettings;
    lookClipboard_ = s.lookClipboard;
    presetStrength_ = s.presetStrength;
    export_ = s.exportController;
    // The coordinator must exist before the tiles, the vision jobs and the mask edit service. Each
    // of them reads it: its render output, the coordinator itself, and its base through a lambda.
    coordinator_ = std::make_unique<PreviewRenderCoordinator>(mainQueue_, s.previewEngine, s.previewQueues);
    // Tiles are built only when the composition supplies their services. Without them `tiles_`
    // stays null, and the zoom-tile calls below do nothing.
    if (s.tiles) tiles_ = std::make_unique<ZoomCropTiles>(mainQueue_, coordinator_->renderOutput(), *s.tiles);
    ai_ = s.aiEnhanceActions;
    session_ = std::make_unique<EditSession>(mainQueue_, *s.saveQueue, s.sidecarWriter, status_);
    presetLibrary_ = s.presetLibrary;
    // Only a stored Boolean counts; anything else leaves the strip collapsed.
    if (auto stored = s.editorSurfacePreferences->value(maskStripCollapsedKey);
        stored && std::holds_alternative<bool>(*stored))
        maskStripCollapsed_ = std::get<bool>(*stored);
    quickFinish_ = s.quickFinish;
    recentFolders_ = s.recentFolders;
    // Needs `session_` and `toolState_`, so it must come after the session is created.
    adjustments_ = std::make_unique<ActiveAdjustmentService>(*session_, toolState_);
    // Built before `maskEdits_`, whose environment takes `vision_->catalog()`.
    vision_ = std::make_unique<VisionMaskJobs>(
        mainQueue_, VisionMaskJobs::Services{s.visionQueue, s.overlayQueue, s.vision, s.previewEngine}, *coordinator_,
        toolState_);
    // `masks_` must exist before `maskEdits_`, which holds a reference to it. The aspect is read
    // through a lambda, so every call sees the current base.
    masks_ = std::make_unique<MaskLifecycleService>(*session_, toolState_, status_, [this] { return baseAspect(); });
    maskEdits_ = std::make_unique<MaskEditService>(
        *session_, toolState_, status_, *masks_,
        MaskEditService::Environment{mainQueue_, s.overlayQueue, [this] { return coordinator_->base(); },
                                     [this] { armClickMode(ClickMode::rangeColor); }, vision_->catalog()});

    // Wiring runs only after every pointer it dereferences has been assigned. Loading the recent
    // folders comes last, once the store's `itemsChanged` is already forwarded.
    wireServices();
    recentFolders_->load();
}

void EditorState::wireServices() {
    // A shared pointer with a no-op deleter: it never deletes the editor. It only gives background
    // work something to hold weakly, and that weak hold expires when the destructor resets it.
    anchor_ = std::shared_ptr<EditorState>(this, [](EditorState*) {});
    attachHosts();

    // From here on, each commit and restore of the session calls `followCommit` or `followRestore`
    // on this object.
    session_->setFollower(this);
    QPointer<EditorState> weak(this);
    // The provider is stored in the recipe editor. It checks the QPointer first and answers
    // nothing once the editor is gone, rather than calling a destroyed preset-strength service.
    session_->editor().setStrengthMementoProvider([weak]() -> std::optional<PresetStrengthMemento> {
        if (!weak) return std::nullopt;
        return weak->presetStrength_->mementoForUndoBaseline();
    });

    // Forward what the views observe.
    connect(&status_, &StatusLine::statusMessageChanged, this, &EditorState::statusMessageChanged);
    RecipeEditor* recipes = &session_->editor();
    connect(recipes, &RecipeEditor::recipeChanged, this, &EditorState::recipeChanged);
    // Both the canUndo and canRedo signals feed the single `undoStateChanged`.
    connect(recipes, &RecipeEditor::canUndoChanged, this, &EditorState::undoStateChanged);
    connect(recipes, &RecipeEditor::canRedoChanged, this, &EditorState::undoStateChanged);
    connect(recipes, &RecipeEditor::saveFailureChanged, this, &EditorState::saveFailureChanged);
    // Persistence failures share `saveFailureChanged` with the recipe editor's save failure, so
    // one observer covers both.
    connect(&session_->persistence(), &RecipePersistence::failuresChanged, this, &EditorState::saveFailureChanged);
    connect(session_.get(), &EditSession::mountedURLChanged, this, &EditorState::loadedRecipeURLChanged);
    SessionLibrary* lib = sessionLibrary_.get();
    connect(lib, &SessionLibrary::folderChanged, this, &EditorState::folderChanged);
    connect(lib, &SessionLibrary::imagesChanged, this, &EditorState::imagesChanged);
    connect(lib, &SessionLibrary::selectionIndexChanged, this, &EditorState::selectionChanged);
    connect(lib, &SessionLibrary::multiSelectionChanged, this, &EditorState::selectionChanged);
    connect(lib, &SessionLibrary::selectionAnchorChanged, this, &EditorState::selectionChanged);
    connect(lib, &SessionLibrary::metadataChanged, this, &EditorState::metadataChanged);
    connect(lib, &SessionLibrary::keeperCountChanged, this, &EditorState::metadataChanged);
    connect(lib, &SessionLibrary::rejectCountChanged, this, &EditorState::metadataChanged);
    connect(lib, &SessionLibrary::keepersOnlyChanged, this, &EditorState::filtersChanged);
    connect(lib, &SessionLibrary::hideRejectsChanged, this, &EditorState::filtersChanged);
    connect(lib, &SessionLibrary::visibleImagesChanged, this, &EditorState::visibleImagesChanged);
    connect(lib, &SessionLibrary::isOpeningFolderChanged, this, &EditorState::openingChanged);
    connect(lib, &SessionLibrary::openTaskChanged, this, &EditorState::openingChanged);
    PreviewRenderCoordinator* c = coordinator_.get();
    connect(c, &PreviewRenderCoordinator::decodeStateChanged, this, &EditorState::decodeStateChanged);
    connect(c, &PreviewRenderCoordinator::baseChanged, this, &EditorState::baseChanged);
    connect(c, &PreviewRenderCoordinator::lensInfoChanged, this, &EditorState::lensInfoChanged);
    connect(c, &PreviewRenderCoordinator::decodeFailedURLsChanged, this, &EditorState::decodeFailedURLsChanged);
    connect(export_.get(), &ExportController::exportStateChanged, this, &EditorState::exportStateChanged);
    connect(recentFolders_.get(), &RecentFoldersStore::itemsChanged, this, &EditorState::recentFoldersChanged);
    connect(presetLibrary_.get(), &PresetLibraryService::presetsChanged, this, &EditorState::presetsChanged);
    connect(presetStrength_.get(), &PresetStrengthLifecycleService::activePresetStrengthChanged, this,
            &EditorState::activePresetStrengthChanged);
    connect(quickFinish_.get(), &QuickFinishService::editorSurfaceChanged, this, &EditorState::editorSurfaceChanged);
    connect(lookClipboard_.get(), &LookClipboardService::copiedLookChanged, this, &EditorState::copiedLookChanged);
    connect(syncSettings_.get(), &SyncSettingsService::syncingChanged, this, &EditorState::syncingChanged);
}

// Pending work is neither cancelled nor flushed here: the application flushes at
// termination, and delayed work finds the editor gone through its QPointer.
EditorState::~EditorState() {
    // Teardown order: first the services' host, then the anchor, so weak holders see the editor
    // gone. Next the session's follower is cleared, so no later commit calls into a half-destroyed
    // object. Last, the coordinator's tile hooks are detached.
    hosts_.reset();
    anchor_.reset();
    session_->setFollower(nullptr);
    if (coordinator_) coordinator_->setTileHooks(nullptr);
}

// --- The edit road ----------------------------------------------------------------

void EditorState::toolStateDidChangeSelectedMask() {
    maskEdits_->dropMaskDrag(); // a drag belongs to the mask it started on
    // When the recipe has no selected mask and the overlay is on, switching the overlay off makes
    // its observer render. Returning here avoids a second render.
    if (!toolState_.selectedMaskIndex(session_->recipe()) && toolState_.showMaskOverlay()) {
        toolState_.setShowMaskOverlay(false); // its observer renders
        return;
    }
    // Otherwise a render is needed only when something on screen depends on the selected mask: the
    // curve backdrop or the overlay.
    if (curveBackdropOnScreen_ || toolState_.showMaskOverlay()) render();
}

// What follows one accepted edit, in this order and nowhere else: the session has
// committed it and opened the undo step; it schedules the save and refreshes the
// undo flags when this returns.
void EditorState::followCommit(const EditRecipe& before, const EditRecipe& after) {
    // The preset-strength service is told first, before the render and the scheduled work.
    presetStrength_->recipeDidChange(before, after);
    render();
    // A re-decode is scheduled only when the RAW parameters differ; other edits re-render from the
    // existing base.
    if (!(before.rawParams == after.rawParams)) scheduleRedecode();
    // The highlight follows a new framing.
    if (!(before.crop == after.crop)) vision_->scheduleHoverHighlight();
    // An automatic adjustment stops being one when the whole image's values move;
    // edits of a mask's own values leave it.
    if (!(before.global == after.global) && toolState_.activeAutoKind()) toolState_.setActiveAutoKind(std::nullopt);
    // Refreshes the full-resolution tile only while the loupe is zoomed.
    scheduleZoomTileIfZoomed();
}

// What follows a recipe put back by undo, redo or an agent's rollback: no undo step,
// no preset-strength notice, no hover outline.
void EditorState::followRestore(const EditRecipe& before, const EditRecipe& after, Restore kind) {
    // Only a history restore (undo or redo) drops the mask selection; other restore kinds keep it.
    if (kind == Restore::history) maskEdits_->setSelectedMaskID(std::nullopt);
    render();
    if (!(before.rawParams == after.rawParams)) scheduleRedecode();
    scheduleZoomTileIfZoomed();
}

// Passes the preset-strength state through to the session, which keeps it with the undo history;
// `restoreStrengthMemento` hands it back.
std::optional<PresetStrengthMemento> EditorState::currentStrengthMemento() const {
    return presetStrength_->currentMemento();
}

void EditorState::restoreStrengthMemento(const std::optional<PresetStrengthMemento>& memento) {
    presetStrength_->restore(memento);
}

// Builds a complete request from the current state on every call, so any toggle change only needs
// to call this again.
void EditorState::render() {
    RenderRequest request;
    request.recipe = session_->editor().recipe();
    request.cropping = toolState_.cropping();
    request.showBefore = showBefore_;
    request.showSplitCompare = showSplitCompare_;
    // Uses `maskOverlayVisibleInPreview`, not the raw tool flag, so the overlay drops out during
    // slider drags and the before view.
    request.showMaskOverlay = maskOverlayVisibleInPreview();
    request.selectedMaskIndex = toolState_.selectedMaskIndex(session_->recipe());
    request.curveBackdropOnScreen = curveBackdropOnScreen_;
    request.subjectMasks = vision_->catalog().resolvedMasks();
    request.subjectMasksURL = vision_->catalog().url;
    request.subjectMaskGeneration = vision_->generation();
    coordinator_->render(request);
}

// The coordinator's debounce re-checks the selection and the base's parameters when
// it fires, so an edit undone within 0.25 s decodes nothing.
void EditorState::scheduleRedecode() { coordinator_->scheduleRedecode(); }

// Without tile services (headless tools), `tiles_` is null and this does nothing.
void EditorState::scheduleZoomTile() {
    if (tiles_) tiles_->scheduleZoomTile();
}

void EditorState::scheduleZoomTileIfZoomed() {
    if (loupe_.isZoomed()) scheduleZoomTile();
}

bool EditorState::maskOverlayVisibleInPreview() const {
    // Example: with the overlay on and a slider being dragged, this is false. When the drag ends,
    // `setIsAdjustingSlider(false)` renders again with the overlay back.
    return toolState_.showMaskOverlay() && !isAdjustingSlider_ && !showBefore_;
}

void EditorState::persistPresetStrengthSessionEnded() {
    session_->commitQuietly([](EditRecipe& r) { r.strengthSessionEnded = true; });
}

// --- Display toggles ----------------------------------------------------------------

void EditorState::setShowBefore(bool value) {
    // The equality guard keeps this from recursing with `splitCompareDidChange`, which calls
    // `setShowBefore(false)`, and from emitting signals for unchanged values.
    if (value == showBefore_) return;
    showBefore_ = value;
    emit showBeforeChanged();
    // Trace with split compare on: `showBefore_` becomes true, and the split setter turns split
    // off. Its handler drops the before image and renders, then this method renders again and
    // refreshes the zoom tile.
    if (value) setShowSplitCompare(false); // the two compare modes exclude each other
    render();
    if (tiles_) tiles_->refreshZoomTileForBefore();
}

void EditorState::setShowSplitCompare(bool value) {
    if (value == showSplitCompare_) return;
    showSplitCompare_ = value;
    emit showSplitCompareChanged();
    splitCompareDidChange();
}

// Even when split compare is already off, the handler still runs: it drops the before image and
// renders.
void EditorState::endSplitCompare() {
    if (showSplitCompare_)
        setShowSplitCompare(false);
    else
        splitCompareDidChange();
}

// Entering split compare turns off every click tool and the pending spot target. It also resets
// zoom, centres the divider and leaves the before view.
void EditorState::splitCompareDidChange() {
    if (showSplitCompare_) {
        coordinator_->splitCompareDidChange(true);
        toolState_.setCropping(false);
        toolState_.setPlacingEye(false);
        toolState_.setSamplingWB(false);
        toolState_.setPlacingSharpenObject(false);
        toolState_.setPlacingSpot(false);
        toolState_.setSamplingRangeColor(false);
        toolState_.setPendingSpotTarget(std::nullopt);
        loupe_.resetZoom();
        setSplitDividerFraction(0.5);
        setShowBefore(false);
    } else {
        // Leaving split compare drops the cached before image.
        coordinator_->invalidateBeforeImage();
    }
    render();
}

void EditorState::setSplitDividerFraction(double value) {
    // Exact comparison, so a caller passing the same 0.5 again emits nothing.
    if (value == splitDividerFraction_) return;
    splitDividerFraction_ = value;
    emit splitDividerFractionChanged();
}

void EditorState::setCurveBackdropOnScreen(bool value) {
    if (value == curveBackdropOnScreen_) return;
    curveBackdropOnScreen_ = value;
    emit curveBackdropOnScreenChanged();
    if (!value) return;
    // Turning the backdrop on renders only when it has no histogram yet or the current one is
    // stale.
    if (coordinator_->curveBackdrop().histogram() && !coordinator_->curveBackdropStale()) return;
    // The stale flag is cleared before the render, which then produces the fresh backdrop.
    coordinator_->setCurveBackdropStale(false);
    render();
}

void EditorState::setShowHistogram(bool value) {
    // There is no early return here, unlike the other setters, so assigning false hides clipping
    // even when the histogram was already hidden.
    if (value != showHistogram_) {
        showHistogram_ = value;
        emit showHistogramChanged();
    }
    if (!value) setShowClipping(false);
}

void EditorState::setShowClipping(bool value) {
    if (value == showClipping_) return;
    showClipping_ = value;
    emit showClippingChanged();
}

// The render is needed because overlay visibility depends on this flag.
void EditorState::setIsAdjustingSlider(bool value) {
    if (value == isAdjustingSlider_) return;
    isAdjustingSlider_ = value;
    emit isAdjustingSliderChanged();
    render();
}

void EditorState::setMaskStripCollapsed(bool value) {
    if (value == maskStripCollapsed_) return;
    maskStripCollapsed_ = value;
    (void)services_.editorSurfacePreferences->set(maskStripCollapsedKey, value);
    emit maskStripCollapsedChanged();
}

// --- Status line --------------------------------------------------------------------

namespace {

// Maps each decode-state kind one-to-one onto a status kind, carrying the URL; `none` becomes an
// empty status.
DecodeStatus decodeStatus(const SelectedImageDecodeState& state) {
    using K = SelectedImageDecodeState::Kind;
    switch (state.kind) {
    case K::none:
        return {};
    case K::decoding:
        return {DecodeStatus::Kind::decoding, state.url};
    case K::ready:
        return {DecodeStatus::Kind::ready, state.url};
    case K::failed:
        return {DecodeStatus::Kind::failed, state.url};
    }
    // Reached only by an enum value outside the four cases.
    return {};
}

} // namespace

std::string EditorState::presentedEditorStatus() const {
    // The `vesk::` qualification is needed: unqualified, the name would find this member function
    // instead of the namespace-level one.
    return vesk::presentedEditorStatus(sessionLibrary_->selectedURL(),
                                       decodeStatus(coordinator_->selectedImageDecodeState()), status_.statusMessage());
}

std::optional<std::string> EditorState::selectedImageDecodeFailureMessage() const {
    return vesk::selectedImageDecodeFailureMessage(sessionLibrary_->selectedURL(),
                                                   decodeStatus(coordinator_->selectedImageDecodeState()));
}

// --- A picture without a file ------------------------------------------------------------

void EditorState::showPictureWithoutFile(const fs::path& url, image::Image picture, PixelSize fullSize,
                                         EditRecipe recipe) {
    // Order matters: the library first mounts the URL as the selection, then the coordinator takes
    // the picture as its base with default RAW parameters. The session shows the recipe after
    // that, and the final render reads all three.
    sessionLibrary_->mountSyntheticForPerf(url);
    coordinator_->setBaseForTesting(std::move(picture), url, RAWParams{}, fullSize);
    // Shown without a mounted photo: no edit of it can ever be saved.
    session_->showUnsaved(std::move(recipe));
    render();
}

} // namespace vesk
