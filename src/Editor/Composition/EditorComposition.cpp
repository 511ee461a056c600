/*
 * Fills every empty slot of an EditorStateServices with the application's own service, then builds
 * the editor state over the result. The vision provider is settled first because the develop
 * stages, the tile mask resolver and the assists all take it. The standard preferences come before
 * the editor-surface store, Quick Finish, Sync Settings and export, which share them. Slots a
 * caller filled are kept, except that the preview queues are replaced as a pair when either one is
 * missing.
 */
#include "Editor/Composition/EditorComposition.h"

#include "Editor/Vision/AIEnhanceActions.h"
#include "Editor/Looks/BatchLookClipboardService.h"
#include "Editor/Sync/BatchSyncSettingsService.h"
#include "Editor/Looks/StarterLookQuickFinishService.h"
#include "Editor/Presets/BlendingPresetStrengthService.h"
#include "Editor/Presets/StoredPresetLibraryService.h"
#include "Editor/Preview/DevelopPreviewEngine.h"
#include "Editor/Runtime/BackgroundWorkPriority.h"
#include "Editor/Tiles/FullResTileRenderer.h"
#include "Editor/Tiles/PreviewEngineTileEngine.h"
#include "Engine/Develop/DevelopStages.h"
#include "Engine/Vision/VisionMaskProviders.h"
#include "Platform/Foundation/AppPaths.h"

namespace vesk {

namespace {

// Each call creates a fresh queue, so no two slots end up sharing one.
std::shared_ptr<SerialQueue> queue(const char* label, QualityOfService priority) {
    return std::make_shared<SerialQueue>(label, priority);
}

// The zoom and crop tiles of the application: rendered through `engine`, subject
// rasters from `vision`.
ZoomCropTiles::Services liveTiles(const std::shared_ptr<DevelopPreviewEngine>& engine,
                                  const std::shared_ptr<const SubjectMaskProvider>& vision) {
    ZoomCropTiles::Services tiles;
    // Tiles render through an adapter over the same preview engine the editor uses, so tiles and
    // preview run over the same stages.
    tiles.render = ZoomCropTiles::rendererFor(std::make_shared<PreviewEngineTileEngine>(engine));
    tiles.resolveSubjectMask = FullResTileRenderer::resolverFor(vision);
    // The mask raster store comes from the engine itself, with room for
    // ZoomCropTiles::maskRasterCapacity rasters.
    tiles.maskRasters = engine->makeMaskRasterStore(ZoomCropTiles::maskRasterCapacity);
    // Zoom and crop each get their own serial queue at the tiles priority, so work queued for one
    // kind of tile does not wait behind the other.
    tiles.zoomWorker = std::make_shared<SerialQueue>(ZoomCropTiles::zoomQueueLabel, BackgroundWorkPriority::tiles);
    tiles.cropWorker = std::make_shared<SerialQueue>(ZoomCropTiles::cropQueueLabel, BackgroundWorkPriority::tiles);
    return tiles;
}

} // namespace

EditorStateServices composeEditorServices(MainQueue& mainQueue, EditorStateServices s,
                                          ExportDestinationPicker selectExportDestination) {
    // Background queues, with their labels and priorities.
    if (!s.libraryQueue) s.libraryQueue = queue("app.zavon.vesk.library", QualityOfService::userInitiated);
    if (!s.saveQueue) s.saveQueue = queue("app.zavon.vesk.recipe-save", QualityOfService::utility);
    if (!s.fileQueue) s.fileQueue = queue("app.zavon.vesk.files", QualityOfService::userInitiated);
    if (!s.visionQueue) s.visionQueue = queue("app.zavon.vesk.vision", QualityOfService::userInitiated);
    if (!s.overlayQueue) s.overlayQueue = queue("app.zavon.vesk.overlay", QualityOfService::userInitiated);

    // Pixels: one vision provider for the preview, the tiles, the exports and the
    // assists.
    if (!s.vision) s.vision = VisionSubjectMaskProvider::live();
    // The stages are built once. Both the default preview engine and the export preparation use
    // them, and both therefore run over s.vision.
    const auto stages = std::make_shared<const DevelopStages>(DevelopStages::standard(s.vision));
    // Tiles are created only together with a default engine. A caller that brings its own engine
    // keeps whatever tiles slot it passed, which may be empty.
    if (!s.previewEngine) {
        auto engine = std::make_shared<DevelopPreviewEngine>(stages);
        if (!s.tiles) s.tiles = liveTiles(engine, s.vision);
        s.previewEngine = std::move(engine);
    }
    // If either queue is missing, both are replaced, so a single queue the caller gave is dropped.
    if (!s.previewQueues.render || !s.previewQueues.decode)
        s.previewQueues = PreviewRenderCoordinator::makeDefaultQueues();

    // Stores.
    if (!s.standardPreferences) s.standardPreferences = Preferences::atFile(paths::preferencesFile());
    // Without its own store, the editor-surface preferences are the same object as the standard
    // ones, so writes through either are seen by both.
    if (!s.editorSurfacePreferences) s.editorSurfacePreferences = s.standardPreferences;
    if (!s.recentFolders) s.recentFolders = std::make_shared<RecentFoldersStore>(mainQueue);

    // The subsystems behind the editor's menus and panels.
    if (!s.presetLibrary) s.presetLibrary = std::make_shared<StoredPresetLibraryService>();
    if (!s.presetStrength) s.presetStrength = std::make_shared<BlendingPresetStrengthService>();
    // Quick Finish takes the editor-surface store, so it must come after both preference slots are
    // settled.
    if (!s.quickFinish)
        s.quickFinish = std::make_shared<StarterLookQuickFinishService>(EditorSurface::quickFinish,
                                                                        s.editorSurfacePreferences);
    if (!s.lookClipboard) s.lookClipboard = std::make_shared<BatchLookClipboardService>();
    if (!s.syncSettings) s.syncSettings = std::make_shared<BatchSyncSettingsService>(s.standardPreferences);
    if (!s.aiEnhanceActions) s.aiEnhanceActions = VisionAIEnhanceActions::live(mainQueue, s.vision);
    // The picker is passed on as given, even when empty. The controller gets the same stages and
    // standard preferences as the rest of the graph.
    if (!s.exportController)
        s.exportController = std::make_shared<ExportController>(
            mainQueue,
            ExportController::Preparation::withPicker(std::move(selectExportDestination), s.standardPreferences, stages),
            s.standardPreferences);
    return s;
}

std::unique_ptr<EditorState> composeEditor(MainQueue& mainQueue, EditorStateServices given,
                                           ExportDestinationPicker selectExportDestination) {
    // mainQueue is passed by reference to both the services and the state, so it must outlive the
    // returned editor.
    return std::make_unique<EditorState>(
        mainQueue, composeEditorServices(mainQueue, std::move(given), std::move(selectExportDestination)));
}

} // namespace vesk
