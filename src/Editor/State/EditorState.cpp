// Construction and wiring, the edit road, undo and redo, the display toggles, the
// status line and the performance hook of EditorState.

#include "Editor/State/EditorState.h"

#include <cmath>
#include <cstdlib>
#include <random>

#include "App/Perf/PerfLog.h"
#include "Editor/Preview/DevelopPreviewEngine.h"
#include "Editor/Runtime/BackgroundWorkPriority.h"
#include "Editor/Runtime/StatusPresentation.h"
#include "Editor/State/NullEditorServices.h"
#include "Editor/Tiles/PreviewEngineTileEngine.h"
#include "Engine/MaskRender/SubjectMaskProvider.h"
#include "Platform/Foundation/AppPaths.h"
#include "Platform/Image/Convolution.h"
#include "Platform/Image/PixelBuffer.h"

namespace vesk {

namespace fs = std::filesystem;

EditorStateServices EditorStateServices::live(MainQueue& mainQueue) {
    EditorStateServices s;
    s.libraryQueue = std::make_shared<SerialQueue>("app.zavon.vesk.library", QualityOfService::userInitiated);
    s.saveQueue = std::make_shared<SerialQueue>("app.zavon.vesk.recipe-save", QualityOfService::utility);
    s.fileQueue = std::make_shared<SerialQueue>("app.zavon.vesk.files", QualityOfService::userInitiated);
    s.visionQueue = std::make_shared<SerialQueue>("app.zavon.vesk.vision", QualityOfService::userInitiated);
    s.previewEngine = std::make_shared<DevelopPreviewEngine>();
    s.previewQueues = PreviewRenderCoordinator::makeDefaultQueues();
    ZoomCropTiles::Services tiles;
    tiles.render = ZoomCropTiles::rendererFor(std::make_shared<PreviewEngineTileEngine>(s.previewEngine));
    tiles.resolveSubjectMask = FullResTileRenderer::resolverFor(SubjectMaskProvider::null());
    tiles.maskRasters = s.previewEngine->makeMaskRasterStore(ZoomCropTiles::maskRasterCapacity);
    tiles.zoomWorker = std::make_shared<SerialQueue>(ZoomCropTiles::zoomQueueLabel, BackgroundWorkPriority::tiles);
    tiles.cropWorker = std::make_shared<SerialQueue>(ZoomCropTiles::cropQueueLabel, BackgroundWorkPriority::tiles);
    s.tiles = std::move(tiles);
    s.recentFolders = std::make_shared<RecentFoldersStore>(mainQueue);
    auto preferences = Preferences::atFile(paths::preferencesFile());
    s.editorSurfacePreferences = preferences;
    s.standardPreferences = preferences;
    return s;
}

EditorState::EditorState(MainQueue& mainQueue, EditorStateServices services, QObject* parent)
    : QObject(parent), mainQueue_(mainQueue), services_(std::move(services)), status_(mainQueue) {
    EditorStateServices& s = services_;
    if (!s.libraryQueue)
        s.libraryQueue = std::make_shared<SerialQueue>("app.zavon.vesk.library", QualityOfService::userInitiated);
    if (!s.saveQueue)
        s.saveQueue = std::make_shared<SerialQueue>("app.zavon.vesk.recipe-save", QualityOfService::utility);
    if (!s.fileQueue)
        s.fileQueue = std::make_shared<SerialQueue>("app.zavon.vesk.files", QualityOfService::userInitiated);
    if (!s.visionQueue)
        s.visionQueue = std::make_shared<SerialQueue>("app.zavon.vesk.vision", QualityOfService::userInitiated);
    if (!s.overlayQueue)
        s.overlayQueue = std::make_shared<SerialQueue>("app.zavon.vesk.overlay", QualityOfService::userInitiated);
    if (!s.vision) s.vision = SubjectMaskProvider::null();
    if (!s.previewEngine) s.previewEngine = std::make_shared<DevelopPreviewEngine>();
    if (!s.previewQueues.render || !s.previewQueues.decode)
        s.previewQueues = PreviewRenderCoordinator::makeDefaultQueues();
    if (!s.recentFolders) s.recentFolders = std::make_shared<RecentFoldersStore>(mainQueue);
    if (!s.standardPreferences) s.standardPreferences = Preferences::inMemory();

    // The services, in the order the editor is built.
    sessionLibrary_ = std::make_unique<SessionLibrary>(mainQueue_, *s.libraryQueue);
    syncSettings_ = s.syncSettings ? s.syncSettings : std::make_shared<NullSyncSettingsService>();
    lookClipboard_ = s.lookClipboard ? s.lookClipboard : std::make_shared<NullLookClipboardService>();
    presetStrength_ = s.presetStrength ? s.presetStrength : std::make_shared<NullPresetStrengthLifecycleService>();
    // Without a controller of the application's, one whose folder picker always cancels:
    // the checks and status lines work, and nothing is exported.
    export_ = s.exportController ? s.exportController
                                 : std::make_shared<ExportController>(
                                       mainQueue_, ExportController::Preparation::withPicker({}, s.standardPreferences),
                                       s.standardPreferences);
    coordinator_ = std::make_unique<PreviewRenderCoordinator>(mainQueue_, s.previewEngine, s.previewQueues);
    if (s.tiles) tiles_ = std::make_unique<ZoomCropTiles>(mainQueue_, coordinator_->renderOutput(), *s.tiles);
    ai_ = s.aiEnhanceActions ? s.aiEnhanceActions : std::make_shared<NullAIEnhanceActions>();
    persistence_ = std::make_unique<RecipePersistence>(*s.saveQueue, mainQueue_, s.sidecarWriter);
    recipeEditor_ = std::make_unique<RecipeEditor>(*persistence_, mainQueue_);
    presetLibrary_ = s.presetLibrary ? s.presetLibrary : std::make_shared<NullPresetLibraryService>();
    if (s.editorSurfacePreferences) {
        // Only a stored Boolean counts; anything else leaves the strip collapsed.
        if (auto stored = s.editorSurfacePreferences->value(maskStripCollapsedKey);
            stored && std::holds_alternative<bool>(*stored))
            maskStripCollapsed_ = std::get<bool>(*stored);
    }
    quickFinish_ = s.quickFinish ? s.quickFinish
                                 : std::make_shared<BasicQuickFinishService>(EditorSurface::quickFinish,
                                                                             s.editorSurfacePreferences);
    recentFolders_ = s.recentFolders;
    adjustments_ = std::make_unique<ActiveAdjustmentService>();
    hoverDebounce_ = std::make_unique<MainQueueDebouncedWork>(mainQueue_);

    wireServices();
    recentFolders_->load();
}

void EditorState::wireServices() {
    anchor_ = std::shared_ptr<EditorState>(this, [](EditorState*) {});
    sessionLibrary_->attach(std::shared_ptr<SessionLibraryHost>(anchor_));
    export_->attach(std::shared_ptr<ExportHost>(anchor_));
    loupe_.attach(std::shared_ptr<LoupeHost>(anchor_));
    coordinator_->attach(std::shared_ptr<PreviewRenderHost>(anchor_));
    if (tiles_) {
        tiles_->attach(std::shared_ptr<PreviewRenderHost>(anchor_));
        coordinator_->setTileHooks(tiles_.get());
    }
    recipeEditor_->attach(std::shared_ptr<RecipeEditorHost>(anchor_));
    toolState_.attach(std::shared_ptr<ToolStateHost>(anchor_));
    ai_->attach(std::shared_ptr<AIEnhanceActionsHost>(anchor_));
    syncSettings_->attach(std::shared_ptr<SyncSettingsHost>(anchor_));
    lookClipboard_->attach(std::shared_ptr<LookClipboardHost>(anchor_));
    presetLibrary_->attach(std::shared_ptr<PresetLibraryHost>(anchor_));
    presetStrength_->attach(std::shared_ptr<PresetStrengthLifecycleHost>(anchor_));
    quickFinish_->attach(std::shared_ptr<QuickFinishHost>(anchor_));
    adjustments_->attach(std::shared_ptr<ActiveAdjustmentHost>(anchor_));
    masks_.attach(std::shared_ptr<MaskLifecycleHost>(anchor_));

    QPointer<EditorState> weak(this);
    recipeEditor_->setStrengthMementoProvider([weak]() -> std::optional<PresetStrengthMemento> {
        if (!weak) return std::nullopt;
        return weak->presetStrength_->mementoForUndoBaseline();
    });

    // Forward what the views observe.
    connect(&status_, &StatusLine::statusMessageChanged, this, &EditorState::statusMessageChanged);
    connect(recipeEditor_.get(), &RecipeEditor::recipeChanged, this, &EditorState::recipeChanged);
    connect(recipeEditor_.get(), &RecipeEditor::canUndoChanged, this, &EditorState::undoStateChanged);
    connect(recipeEditor_.get(), &RecipeEditor::canRedoChanged, this, &EditorState::undoStateChanged);
    connect(recipeEditor_.get(), &RecipeEditor::saveFailureChanged, this, &EditorState::saveFailureChanged);
    connect(persistence_.get(), &RecipePersistence::failuresChanged, this, &EditorState::saveFailureChanged);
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
    connect(recentFolders_.get(), &RecentFoldersStore::itemsChanged, this, &EditorState::recentFoldersChanged);
}

// Pending work is neither cancelled nor flushed here: the application flushes at
// termination, and delayed work finds the editor gone through its QPointer.
EditorState::~EditorState() {
    anchor_.reset();
    if (coordinator_) coordinator_->setTileHooks(nullptr);
}

// --- The edit road ----------------------------------------------------------------

void EditorState::updateRecipe(const RecipeEdit& edit) {
    const EditRecipe before = recipeEditor_->recipe();
    const bool changed = recipeEditor_->commit([&](EditRecipe& working) {
        edit(working);
        working.noteQuickFinishManualOverrides(before);
    });
    if (!changed) return; // a no-op edit has no effect at all
    PerfLog::count("updateRecipe.commit");
    recipeEditor_->recordUndoBaseline(before);
    const EditRecipe& after = recipeEditor_->recipe();
    presetStrength_->recipeDidChange(before, after);
    const bool rawChanged = !(before.rawParams == after.rawParams);
    const bool globalChanged = !(before.global == after.global);
    render();
    if (rawChanged) scheduleRedecode();
    // The highlight follows a new framing.
    if (!(before.crop == after.crop)) scheduleHoverHighlight();
    if (!isSyntheticPerfPhoto()) recipeEditor_->scheduleSave();
    recipeEditor_->refreshUndoFlags();
    if (globalChanged && toolState_.activeAutoKind()) toolState_.setActiveAutoKind(std::nullopt);
    scheduleZoomTileIfZoomed();
}

void EditorState::render() {
    RenderRequest request;
    request.recipe = recipeEditor_->recipe();
    request.cropping = toolState_.cropping();
    request.showBefore = showBefore_;
    request.showSplitCompare = showSplitCompare_;
    request.showMaskOverlay = maskOverlayVisibleInPreview();
    request.selectedMaskIndex = selectedMaskIndex();
    request.curveBackdropOnScreen = curveBackdropOnScreen_;
    request.subjectMasks = subjectMasks();
    request.subjectMasksURL = subjectMasksURL();
    request.subjectMaskGeneration = subjectMaskGeneration();
    coordinator_->render(request);
}

// The coordinator's debounce re-checks the selection and the base's parameters when
// it fires, so an edit undone within 0.25 s decodes nothing.
void EditorState::scheduleRedecode() { coordinator_->scheduleRedecode(); }

void EditorState::scheduleZoomTile() {
    if (tiles_) tiles_->scheduleZoomTile();
}

void EditorState::scheduleZoomTileIfZoomed() {
    if (loupe_.zoomScale() > 1.0) scheduleZoomTile();
}

bool EditorState::maskOverlayVisibleInPreview() const {
    return toolState_.showMaskOverlay() && !isAdjustingSlider_ && !showBefore_;
}

// --- Undo and redo ----------------------------------------------------------------

void EditorState::undo() {
    recipeEditor_->commitUndoBaseline();
    auto entry = recipeEditor_->popUndo(recipeEditor_->recipe(), presetStrength_->currentMemento());
    if (!entry) return;
    applyRestored(entry->recipe());
    presetStrength_->restore(entry->strengthMemento());
    recipeEditor_->refreshUndoFlags();
}

void EditorState::redo() {
    auto entry = recipeEditor_->popRedo(recipeEditor_->recipe(), presetStrength_->currentMemento());
    if (!entry) return;
    applyRestored(entry->recipe());
    presetStrength_->restore(entry->strengthMemento());
    recipeEditor_->refreshUndoFlags();
}

void EditorState::applyRestored(const EditRecipe& restored) {
    const RAWParams noted = recipeEditor_->recipe().rawParams;
    recipeEditor_->load(restored);
    setSelectedMaskID(std::nullopt);
    render();
    if (!(recipeEditor_->recipe().rawParams == noted)) scheduleRedecode();
    if (!isSyntheticPerfPhoto()) recipeEditor_->scheduleSave();
    scheduleZoomTileIfZoomed();
}

void EditorState::persistPresetStrengthSessionEnded() {
    const bool changed = recipeEditor_->commit([](EditRecipe& r) { r.strengthSessionEnded = true; });
    if (changed && !isSyntheticPerfPhoto()) recipeEditor_->scheduleSave();
}

// --- Display toggles ----------------------------------------------------------------

void EditorState::setShowBefore(bool value) {
    if (value == showBefore_) return;
    showBefore_ = value;
    emit showBeforeChanged();
    if (value) setShowSplitCompare(false); // the two compare modes exclude each other
    render();
    if (tiles_) tiles_->refreshZoomTileForBefore();
}

void EditorState::setShowSplitCompare(bool value) {
    if (value == showSplitCompare_) return;
    showSplitCompare_ = value;
    emit showSplitCompareChanged();
    if (value) {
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
        coordinator_->invalidateBeforeImage();
    }
    render();
}

void EditorState::setSplitDividerFraction(double value) {
    if (value == splitDividerFraction_) return;
    splitDividerFraction_ = value;
    emit splitDividerFractionChanged();
}

void EditorState::setCurveBackdropOnScreen(bool value) {
    if (value == curveBackdropOnScreen_) return;
    curveBackdropOnScreen_ = value;
    emit curveBackdropOnScreenChanged();
    if (!value) return;
    if (coordinator_->curveBackdrop().histogram() && !coordinator_->curveBackdropStale()) return;
    coordinator_->setCurveBackdropStale(false);
    render();
}

void EditorState::setShowHistogram(bool value) {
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

void EditorState::setIsAdjustingSlider(bool value) {
    if (value == isAdjustingSlider_) return;
    isAdjustingSlider_ = value;
    emit isAdjustingSliderChanged();
    render();
}

void EditorState::setMaskStripCollapsed(bool value) {
    if (value == maskStripCollapsed_) return;
    maskStripCollapsed_ = value;
    if (services_.editorSurfacePreferences) (void)services_.editorSurfacePreferences->set(maskStripCollapsedKey, value);
    emit maskStripCollapsedChanged();
}

// --- Status line --------------------------------------------------------------------

void EditorState::postStatus(std::optional<std::string> message, std::optional<double> expiresAfter) {
    status_.postStatus(std::move(message), expiresAfter);
}

namespace {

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
    return {};
}

} // namespace

std::string EditorState::presentedEditorStatus() const {
    return vesk::presentedEditorStatus(selectedURL(), decodeStatus(coordinator_->selectedImageDecodeState()),
                                       status_.statusMessage());
}

std::optional<std::string> EditorState::selectedImageDecodeFailureMessage() const {
    return vesk::selectedImageDecodeFailureMessage(selectedURL(),
                                                   decodeStatus(coordinator_->selectedImageDecodeState()));
}

bool EditorState::hasDecodeFailure(const fs::path& url) const {
    return coordinator_->decodeFailedURLs().count(url) > 0;
}

void EditorState::recipeCommitRefused(const std::string& message) { postStatus(message, std::nullopt); }

// --- Loupe host -----------------------------------------------------------------------

void EditorState::loupeDidChangeViewport() { scheduleZoomTile(); }

void EditorState::loupeDidReset() {
    if (tiles_) tiles_->loupeWasReset();
}

// --- Performance harness ---------------------------------------------------------------

bool EditorState::isSyntheticPerfPhoto() const {
    if (!syntheticPerfURL_) return false;
    const auto selected = selectedURL();
    return selected && samePath(*selected, *syntheticPerfURL_);
}

namespace {

// Grainy colour noise, half saturated and low in contrast, lightly blurred: enough
// texture that develop stages do real work on it.
image::Image syntheticPerfImage() {
    constexpr int w = 1800;
    constexpr int h = 1200;
    auto buffer = std::make_shared<image::PixelBuffer>(w, h);
    std::mt19937 random(20240601u);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    for (int y = 0; y < h; ++y) {
        float* row = buffer->row(y);
        for (int x = 0; x < w; ++x) {
            float rgb[3] = {unit(random), unit(random), unit(random)};
            const float luma = 0.2126f * rgb[0] + 0.7152f * rgb[1] + 0.0722f * rgb[2];
            for (int c = 0; c < 3; ++c) {
                const float saturated = luma + 0.5f * (rgb[c] - luma);
                row[x * 4 + c] = (saturated - 0.5f) * 0.35f + 0.5f;
            }
            row[x * 4 + 3] = 1.0f;
        }
    }
    const image::Image noise = image::Image::fromBuffer(buffer, image::AlphaMode::Straight, "perf-synthetic");
    const image::Rect frame(0, 0, w, h);
    return image::gaussianBlur(noise.cropped(frame), 1.2).cropped(frame);
}

} // namespace

bool EditorState::injectSyntheticBaseForPerf() {
    // A private folder of our own: nothing is written there, and nobody else can have
    // prepared anything at that path.
    auto runtime = paths::privateRuntimeDirectory();
    if (!runtime) return false;
    std::string pattern = (*runtime / "perf-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) return false;
    const fs::path url = fs::path(pattern) / "__vesk_perf_synthetic.arw";
    syntheticPerfURL_ = url;

    sessionLibrary_->mountSyntheticForPerf(url);
    setLoadedRecipeURL(url);
    coordinator_->setBaseForTesting(syntheticPerfImage(), url, RAWParams{}, PixelSize{3600, 2400});
    EditRecipe recipe;
    recipe.global.contrast = 0.2;
    recipe.global.clarity = 0.4;
    recipeEditor_->load(std::move(recipe));
    render();
    return true;
}

} // namespace vesk
