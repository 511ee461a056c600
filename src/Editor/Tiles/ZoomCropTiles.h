#pragma once
// The full-resolution tiles of the preview: the zoom tile, covering what the zoomed
// loupe shows, and the crop tile, covering the whole developed image while a tight or
// straightened crop makes the 1800-pixel preview too coarse. A tile is requested after
// 0.15 s of quiet, rendered in a background task by the injected tile renderer, and
// published to the coordinator's RenderOutputModel only while it still matches.
//
// Newest wins: every supersede and every started render raises the kind's generation;
// a result is adopted only when its generation is still current on its return, and
// published only when it still is after adoption. Superseded tasks are also asked to
// stop (std::stop_token), so the renderer gives up at its next checkpoint.
//
// Between tiles the full-resolution decoded source, its subject masks (up to 16 routes)
// and the tile mask rasters are kept and handed to the next render of the same photo.
//
// Before tiles develop makeBeforeRecipe(live recipe): the unedited photo with the
// user's crop and RAW decoding, so a zoomed before view matches the fitted one.
//
// Host and coordinator: the host (the editor) is held weakly and every operation does
// nothing once it is gone. The coordinator calls the PreviewTileHooks members. Main
// thread only; results come back through the main queue. Background work holds this
// object weakly; destroying it asks running tasks to stop and drops their results.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>

#include "Editor/Preview/MaskRasterStore.h"
#include "Editor/Preview/PreviewRenderHost.h"
#include "Editor/Preview/PreviewTileHooks.h"
#include "Editor/Preview/RenderOutputModel.h"
#include "Editor/Runtime/MainQueueDebouncedWork.h"
#include "Editor/Tiles/FullResSubjectMaskCache.h"
#include "Editor/Tiles/FullResTileRenderer.h"
#include "Platform/Dispatch/MainQueue.h"
#include "Platform/Dispatch/SerialQueue.h"

namespace vesk {

class ZoomCropTiles final : public PreviewTileHooks {
public:
    using TileRender =
        std::function<std::optional<FullResTileRenderer::Result>(const FullResTileRenderer::Request&, std::stop_token)>;

    static constexpr double debounceSeconds = 0.15;
    // A crop keeping less than this share of the image on its larger side needs a tile.
    static constexpr double cropTileShareLimit = 0.95;
    static constexpr std::size_t maskRasterCapacity = 6;
    static constexpr const char* zoomQueueLabel = "app.zavon.vesk.zoomtile";
    static constexpr const char* cropQueueLabel = "app.zavon.vesk.croptile";

    struct Services {
        TileRender render;                                          // callable from any thread
        FullResTileRenderer::ResolveSubjectMask resolveSubjectMask; // the vision masks
        std::shared_ptr<MaskRasterStore> maskRasters;               // tile mask rasters, 6 entries
        // Where tile tasks run; by default one user-initiated queue per tile kind.
        std::shared_ptr<SerialExecutor> zoomWorker;
        std::shared_ptr<SerialExecutor> cropWorker;
    };

    // The renderer over an engine: FullResTileRenderer::render with it.
    static TileRender rendererFor(std::shared_ptr<FullResTileEngine> engine);

    ZoomCropTiles(MainQueue& mainQueue, RenderOutputModel& output, Services services);
    ~ZoomCropTiles() override;
    ZoomCropTiles(const ZoomCropTiles&) = delete;
    ZoomCropTiles& operator=(const ZoomCropTiles&) = delete;

    void attach(std::weak_ptr<PreviewRenderHost> host);

    // After an edit while zoomed, and on every loupe viewport change. Supersedes zoom
    // and crop work first, always; schedules only while zoomed with a selected photo.
    void scheduleZoomTile();
    // For each develop job the coordinator builds: supersedes crop work, then
    // schedules a crop tile unless split compare, zoom or the crop tool is on, nothing
    // is selected or the crop needs no tile.
    void scheduleCropTile() override;
    void supersedeZoomTileWork() override;
    void supersedeCropTileWork() override;
    // Every base decode: forget the full-resolution base, subject masks and rasters.
    void clearFullResolutionCaches() override;

    // The host's crop needs a tile; false without a host.
    bool cropNeedsTile() const;
    // Larger side below 0.95, or any straightening (a NaN angle counts as straightened).
    static bool cropNeedsTile(const CropSpec& crop);

    // Show Before changed: while zoomed, hide the zoom tile and render it again.
    void refreshZoomTileForBefore();
    // The loupe went back to fit: hide the zoom tile, drop zoom work, maybe a crop tile.
    void loupeWasReset();
    // Split compare turned on: drop crop work and hide the crop tile.
    void splitCompareDidChange(bool active);

    // --- State (tests, diagnostics) ---------------------------------------------------
    std::int64_t zoomTileGen() const { return zoomTileGen_; }
    std::int64_t cropTileGen() const { return cropTileGen_; }
    bool hasZoomTileTask() const { return zoomTileTask_.has_value(); }
    bool hasCropTileTask() const { return cropTileTask_.has_value(); }
    bool isZoomTilePending() const { return zoomDebounce_.isPending(); }
    bool isCropTilePending() const { return cropDebounce_.isPending(); }
    const std::optional<image::Image>& zoomFullBase() const { return zoomFullBase_; }
    const std::optional<FileURL>& zoomFullBaseURL() const { return zoomFullBaseURL_; }
    const std::optional<RAWParams>& zoomFullBaseParams() const { return zoomFullBaseParams_; }
    const FullResSubjectMaskCache& fullResSubjectMasks() const { return subjectMaskCache_; }

private:
    enum class Kind { zoom, crop };

    std::shared_ptr<PreviewRenderHost> lockHost() const { return host_.lock(); }
    std::optional<FullResTileRenderer::Request> makeFullResTileRequest(const FileURL& url, const EditRecipe& liveRecipe,
                                                                       std::optional<NormRect> visibleRegion) const;
    void renderZoomTile();
    void renderCropTile();
    void startTask(Kind kind, FullResTileRenderer::Request request, std::int64_t gen, NormRect placement);
    void finishTask(Kind kind, const FullResTileRenderer::Request& request, std::int64_t gen, NormRect placement,
                    std::optional<FullResTileRenderer::Result> result);
    void adoptCaches(const FullResTileRenderer::Request& request, const FullResTileRenderer::Result& result);

    MainQueue& mainQueue_;
    RenderOutputModel& output_;
    Services services_;
    std::weak_ptr<PreviewRenderHost> host_;

    std::optional<image::Image> zoomFullBase_;
    std::optional<FileURL> zoomFullBaseURL_;
    std::optional<RAWParams> zoomFullBaseParams_;
    FullResSubjectMaskCache subjectMaskCache_;

    std::int64_t zoomTileGen_ = 0;
    std::optional<std::stop_source> zoomTileTask_;
    MainQueueDebouncedWork zoomDebounce_;
    std::int64_t cropTileGen_ = 0;
    std::optional<std::stop_source> cropTileTask_;
    MainQueueDebouncedWork cropDebounce_;

    // Background work holds a weak copy; it expires when this object is destroyed.
    std::shared_ptr<ZoomCropTiles*> self_;
};

} // namespace vesk
