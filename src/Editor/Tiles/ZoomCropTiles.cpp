/*
 * Drives the two full-resolution preview tiles from scheduling to publication. A schedule call
 * supersedes older work and arms a debounce on the main queue. When the debounce fires,
 * renderZoomTile or renderCropTile builds a request from the host's current state, and startTask
 * runs the injected renderer on that kind's serial worker. The result is posted back to the main
 * queue, where finishTask checks the generation, keeps the decoded base and subject masks for
 * later requests of the same photo, and hands the bitmap to the output model while the view still
 * matches. Callbacks reach this object only through weak copies of self_.
 */
#include "Editor/Tiles/ZoomCropTiles.h"

#include <algorithm>
#include <utility>

#include "Editor/Preview/BeforeRecipe.h"
#include "Editor/Preview/PreviewRenderCoordinator.h"
#include "Editor/Runtime/BackgroundWorkPriority.h"
#include "Engine/Recipe/RecipeVisionRoutes.h"

namespace vesk {

// The engine is held by shared ownership inside the callable, so it lives as long as any copy of
// the callable, including the copy each queued task captures.
ZoomCropTiles::TileRender ZoomCropTiles::rendererFor(std::shared_ptr<FullResTileEngine> engine) {
    return [engine = std::move(engine)](const FullResTileRenderer::Request& request, std::stop_token stop) {
        return FullResTileRenderer::render(request, *engine, stop);
    };
}

// self_ is a shared pointer to a raw pointer to this; lambdas take weak copies of it and lock
// them, so they stop reaching this object once it is destroyed.
ZoomCropTiles::ZoomCropTiles(MainQueue& mainQueue, RenderOutputModel& output, Services services)
    : mainQueue_(mainQueue), output_(output), services_(std::move(services)), zoomDebounce_(mainQueue),
      cropDebounce_(mainQueue), self_(std::make_shared<ZoomCropTiles*>(this)) {
    // Missing workers are replaced by a default serial queue per kind, so startTask can use them
    // without a null check.
    if (!services_.zoomWorker)
        services_.zoomWorker = std::make_shared<SerialQueue>(zoomQueueLabel, BackgroundWorkPriority::tiles);
    if (!services_.cropWorker)
        services_.cropWorker = std::make_shared<SerialQueue>(cropQueueLabel, BackgroundWorkPriority::tiles);
}

ZoomCropTiles::~ZoomCropTiles() {
    // Their results could no longer be adopted; let the renders end early.
    if (zoomTileTask_) zoomTileTask_->request_stop();
    if (cropTileTask_) cropTileTask_->request_stop();
    // Cancelling the debouncers keeps a render that has not yet started from being built at all.
    zoomDebounce_.cancel();
    cropDebounce_.cancel();
}

void ZoomCropTiles::attach(std::weak_ptr<PreviewRenderHost> host) { host_ = std::move(host); }

// Example: a 0.9 by 0.6 crop has a larger side of 0.9, below 0.95, so it needs a tile; an
// unstraightened 0.97 by 0.5 crop does not.
bool ZoomCropTiles::cropNeedsTile(const CropSpec& crop) {
    if (std::max(crop.rect.w, crop.rect.h) < cropTileShareLimit) return true;
    return crop.straightenDegrees != 0; // NaN counts as straightened
}

bool ZoomCropTiles::cropNeedsTile() const {
    auto host = lockHost();
    return host && cropNeedsTile(host->recipe().crop);
}

// --- Superseding and scheduling --------------------------------------------------------

void ZoomCropTiles::supersedeZoomTileWork() {
    // Raising the generation first makes any result still on its way back fail finishTask's check,
    // even when its render ignored the stop request.
    ++zoomTileGen_;
    if (zoomTileTask_) {
        zoomTileTask_->request_stop();
        zoomTileTask_.reset();
    }
    zoomDebounce_.cancel();
}

void ZoomCropTiles::supersedeCropTileWork() {
    ++cropTileGen_;
    if (cropTileTask_) {
        cropTileTask_->request_stop();
        cropTileTask_.reset();
    }
    cropDebounce_.cancel();
}

void ZoomCropTiles::scheduleZoomTile() {
    supersedeZoomTileWork();
    // Crop work is superseded too, because a crop tile is never rendered or published while
    // zoomed.
    supersedeCropTileWork();
    auto host = lockHost();
    // Both supersedes have already run, so an early return here still leaves no older tile of
    // either kind in flight.
    if (!host || !host->isZoomed() || !host->selectedURL()) return;
    std::weak_ptr<ZoomCropTiles*> weak = self_;
    zoomDebounce_.schedule(debounceSeconds, [weak] {
        if (auto self = weak.lock()) (*self)->renderZoomTile();
    });
}

void ZoomCropTiles::scheduleCropTile() {
    supersedeCropTileWork();
    auto host = lockHost();
    if (!host || host->showSplitCompare() || host->isZoomed() || host->cropping()) return;
    if (!host->selectedURL()) return;
    // The crop is checked again in renderCropTile because the recipe may change during the
    // debounce.
    if (!cropNeedsTile(host->recipe().crop)) return;
    std::weak_ptr<ZoomCropTiles*> weak = self_;
    cropDebounce_.schedule(debounceSeconds, [weak] {
        if (auto self = weak.lock()) (*self)->renderCropTile();
    });
}

void ZoomCropTiles::clearFullResolutionCaches() {
    zoomFullBase_.reset();
    zoomFullBaseURL_.reset();
    zoomFullBaseParams_.reset();
    subjectMaskCache_.clear();
    // maskRasters may be absent from Services, hence the null check.
    if (services_.maskRasters) services_.maskRasters->clear();
}

void ZoomCropTiles::refreshZoomTileForBefore() {
    auto host = lockHost();
    if (!host || !host->isZoomed()) return;
    // The old tile is cleared at once, so the loupe does not keep showing the other state's pixels
    // while the new tile renders.
    output_.clearZoomTile();
    scheduleZoomTile();
}

void ZoomCropTiles::loupeWasReset() {
    output_.clearZoomTile();
    supersedeZoomTileWork();
    // With the loupe back at fit, scheduleCropTile decides whether the current crop needs a tile
    // again.
    scheduleCropTile();
}

void ZoomCropTiles::splitCompareDidChange(bool active) {
    if (!active) return;
    supersedeCropTileWork();
    if (output_.cropTile()) output_.clearCropTile();
}

// --- Requests ----------------------------------------------------------------------------

std::optional<FullResTileRenderer::Request>
ZoomCropTiles::makeFullResTileRequest(const FileURL& url, const EditRecipe& liveRecipe,
                                      std::optional<NormRect> visibleRegion) const {
    auto host = lockHost();
    if (!host) return std::nullopt;

    FullResTileRenderer::Request request;
    request.url = url;
    // With Show Before on, the whole request develops the before recipe, and the rawParams taken
    // next come from that recipe.
    request.recipe = host->showBefore() ? makeBeforeRecipe(liveRecipe) : liveRecipe;
    request.overlayIndex = host->maskOverlayVisibleInPreview() ? host->selectedMaskIndex() : std::nullopt;
    request.wantedFoci = wantedSubjectFoci(request.recipe, request.overlayIndex);
    request.rawParams = request.recipe.rawParams;
    // The cached base is reused only when both the URL and the RAW parameters match; otherwise
    // cachedBase stays empty.
    if (zoomFullBaseURL_ && *zoomFullBaseURL_ == url && zoomFullBaseParams_ &&
        *zoomFullBaseParams_ == request.rawParams)
        request.cachedBase = zoomFullBase_;
    request.cachedSubjectMasks = subjectMaskCache_.masksFor(url, request.wantedFoci);
    // Masks the preview already holds are passed along only when they belong to this photo, and
    // only for the wanted routes.
    if (host->subjectMasksURL() == url) {
        const SubjectMasks previewMasks = host->subjectMasks();
        for (const VisionMaskRoute& route : request.wantedFoci) {
            auto it = previewMasks.byRoute.find(route);
            if (it != previewMasks.byRoute.end()) request.previewSubjectMasks.insert_or_assign(route, it->second);
        }
    }
    // Each wanted route gets a key built from the URL, the route and the host's current mask
    // generation, so a new generation gives new keys.
    const long long generation = host->subjectMaskGeneration();
    for (const VisionMaskRoute& route : request.wantedFoci)
        request.subjectTokens.insert_or_assign(route, PreviewRenderCoordinator::subjectMaskKey(url, route, generation));
    request.tileMaxEdge = host->zoomTileMaxEdge();
    request.maskCache = services_.maskRasters;
    request.visibleRegion = visibleRegion;
    request.resolveSubjectMask = services_.resolveSubjectMask;
    return request;
}

// --- Rendering and adoption ------------------------------------------------------------

void ZoomCropTiles::renderZoomTile() {
    auto host = lockHost();
    if (!host || !host->isZoomed()) return;
    auto url = host->selectedURL();
    if (!url) return;
    const NormRect region = host->zoomVisibleRegion();
    auto request = makeFullResTileRequest(*url, host->recipe(), region);
    if (!request) return;
    // The generation is raised again at render time, so any supersede after this point makes this
    // task's number stale.
    const std::int64_t gen = ++zoomTileGen_;
    startTask(Kind::zoom, std::move(*request), gen, region);
}

void ZoomCropTiles::renderCropTile() {
    auto host = lockHost();
    if (!host || host->showSplitCompare() || host->isZoomed() || host->cropping()) return;
    auto url = host->selectedURL();
    if (!url) return;
    if (!cropNeedsTile(host->recipe().crop)) return;
    const EditRecipe live = host->recipe();
    const NormRect rect = live.crop.rect;
    // A crop tile passes no visible region; it is placed at the crop rect captured here, which
    // finishTask compares with the live crop on return.
    auto request = makeFullResTileRequest(*url, live, std::nullopt);
    if (!request) return;
    const std::int64_t gen = ++cropTileGen_;
    startTask(Kind::crop, std::move(*request), gen, rect);
}

void ZoomCropTiles::startTask(Kind kind, FullResTileRenderer::Request request, std::int64_t gen, NormRect placement) {
    std::stop_source source;
    (kind == Kind::zoom ? zoomTileTask_ : cropTileTask_) = source;
    auto& worker = kind == Kind::zoom ? services_.zoomWorker : services_.cropWorker;
    std::weak_ptr<ZoomCropTiles*> weak = self_;
    // Everything is captured by value or by weak reference except the main queue, which is
    // captured by address and so must outlive the queued tasks.
    worker->async([weak, kind, gen, placement, render = services_.render, request = std::move(request),
                   stop = source.get_token(), main = &mainQueue_]() mutable {
        if (stop.stop_requested()) return; // cancelled before it started: nothing to hand back
        std::optional<FullResTileRenderer::Result> result;
        try {
            // An empty render function yields no result, and finishTask treats that like a failed
            // render.
            if (render) result = render(request, stop);
        } catch (...) {
            // A render that throws (out of memory, a broken stage) is a render that gave
            // nothing: the task is still cleared on the main thread and the queue lives on.
            result.reset();
        }
        try {
            // The request travels back with the result so that finishTask can check the URL and
            // fill the caches from it.
            main->post(
                [weak, kind, gen, placement, request = std::move(request), result = std::move(result)]() mutable {
                    if (auto self = weak.lock()) (*self)->finishTask(kind, request, gen, placement, std::move(result));
                });
        } catch (...) {
            // Not even the hand-back could be made; a later tile supersedes this one.
        }
    });
}

void ZoomCropTiles::adoptCaches(const FullResTileRenderer::Request& request,
                                const FullResTileRenderer::Result& result) {
    zoomFullBase_ = result.fullBase;
    zoomFullBaseURL_ = request.url;
    zoomFullBaseParams_ = request.rawParams;
    subjectMaskCache_.adopt(result.subjectMasks, request.url);
}

void ZoomCropTiles::finishTask(Kind kind, const FullResTileRenderer::Request& request, std::int64_t gen,
                               NormRect placement, std::optional<FullResTileRenderer::Result> result) {
    const std::int64_t& current = kind == Kind::zoom ? zoomTileGen_ : cropTileGen_;
    if (gen != current) return; // superseded: dropped, caches included
    (kind == Kind::zoom ? zoomTileTask_ : cropTileTask_).reset();
    auto host = lockHost();
    // A failed render has already cleared its task above, so the next schedule starts clean.
    if (!result || !host) return;
    // A late tile of a photo the user has left must not replace the shown photo's caches.
    if (host->selectedURL() != request.url) return;
    // Caches are adopted even when the tile is not shown below, so the next request for this photo
    // can reuse the decoded base and masks.
    adoptCaches(request, *result);

    if (kind == Kind::zoom) {
        if (!host->isZoomed()) return;
        if (host->selectedURL() != request.url) return;
        // A result without a bitmap has still fed the caches but shows nothing.
        if (gen != zoomTileGen_ || !result->bitmap) return;
        output_.setZoomTile(result->bitmap, placement);
        return;
    }
    if (host->showSplitCompare() || host->isZoomed() || host->cropping()) return;
    if (host->selectedURL() != request.url) return;
    if (gen != cropTileGen_) return;
    if (!(host->recipe().crop.rect == placement)) return; // the crop moved while the tile rendered
    if (!result->bitmap) return;
    output_.setCropTile(result->bitmap, placement);
}

} // namespace vesk
