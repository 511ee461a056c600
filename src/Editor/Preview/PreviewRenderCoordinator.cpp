#include "Editor/Preview/PreviewRenderCoordinator.h"

#include <algorithm>
#include <exception>
#include <stdexcept>
#include <utility>

#include "Platform/Foundation/PerfLog.h"
#include "Editor/Preview/BeforeRecipe.h"
#include "Editor/Runtime/BackgroundWorkPriority.h"
#include "Engine/Recipe/RecipeVisionRoutes.h"

namespace vesk {

namespace {

// Runs one pixel step of a job; an engine that throws counts as a step that produced
// nothing, so a broken render can never take the render queue (and the pump) down.
template <class F> auto attempt(F&& f) -> decltype(f()) {
    try {
        return f();
    } catch (...) { return {}; }
}

bool indexInRange(const std::optional<std::ptrdiff_t>& index, std::size_t count) {
    return index && *index >= 0 && static_cast<std::size_t>(*index) < count;
}

} // namespace

PreviewRenderCoordinator::Queues PreviewRenderCoordinator::makeDefaultQueues() {
    return {std::make_shared<SerialQueue>(renderQueueLabel, BackgroundWorkPriority::previewRender),
            std::make_shared<SerialQueue>(decodeQueueLabel, BackgroundWorkPriority::baseDecode),
            std::make_shared<SerialQueue>(decodeSecondQueueLabel, BackgroundWorkPriority::baseDecode)};
}

PreviewRenderCoordinator::PreviewRenderCoordinator(MainQueue& mainQueue, std::shared_ptr<PreviewEngine> engine,
                                                   Queues queues, QObject* parent)
    : QObject(parent), mainQueue_(mainQueue), engine_(std::move(engine)), queues_(std::move(queues)),
      self_(std::make_shared<PreviewRenderCoordinator*>(this)),
      latestDecodeGen_(std::make_shared<std::atomic<long long>>(0)), redecodeDebounce_(mainQueue),
      fullFrameDebounce_(mainQueue) {
    if (!engine_) throw std::invalid_argument("PreviewRenderCoordinator needs an engine");
    if (!queues_.render || !queues_.decode) throw std::invalid_argument("PreviewRenderCoordinator needs both queues");
    decodeLaneLoad_.push_back(std::make_shared<std::atomic<int>>(0));
    if (queues_.decodeSecond) decodeLaneLoad_.push_back(std::make_shared<std::atomic<int>>(0));
    previewMaskRasterStore_ = engine_->makeMaskRasterStore(maskRasterCapacity);
    if (!previewMaskRasterStore_) throw std::invalid_argument("the engine gave no mask raster cache");
}

PreviewRenderCoordinator::~PreviewRenderCoordinator() {
    // Expire the weak copies first: results still on their way find no coordinator.
    self_.reset();
    redecodeDebounce_.cancel();
    fullFrameDebounce_.cancel();
    stopRunningDecode();
}

void PreviewRenderCoordinator::attach(std::weak_ptr<PreviewRenderHost> host) { host_ = std::move(host); }

void PreviewRenderCoordinator::postToMain(std::function<void(PreviewRenderCoordinator&)> action) {
    std::weak_ptr<PreviewRenderCoordinator*> weak = self_;
    mainQueue_.post([weak, action = std::move(action)] {
        if (auto self = weak.lock()) action(**self);
    });
}

std::string PreviewRenderCoordinator::subjectMaskKey(const FileURL& url, const VisionMaskRoute& route,
                                                     long long generation) {
    return url.string() + "|" + route.cacheToken() + "|" + std::to_string(generation);
}

void PreviewRenderCoordinator::setCurveBackdropStale(bool stale) {
    if (curveBackdropStale_ == stale) return;
    curveBackdropStale_ = stale;
    if (stale) shownRequest_.reset(); // the shown backdrop no longer belongs to the picture
    emit curveBackdropStaleChanged();
}

// --- render -----------------------------------------------------------------------

void PreviewRenderCoordinator::render(const RenderRequest& request) {
    const bool backdropDue = request.curveBackdropOnScreen && !request.showBefore && curveBackdropStale_;
    // A half-size picture of the same request is shown: its full-size frame is due once
    // the drag is quiet, or now if nothing will bring it.
    const bool fullFrameDue = shownHalf_ && !fullFrameDebounce_.isPending();
    if (!rendering_ && !hasUnbuiltRequest_ && base_ && !backdropDue && !fullFrameDue && shownRequest_ &&
        shownBaseGeneration_ == adoptedBaseGeneration_ && renderOutput_.preview() && *shownRequest_ == request) {
        PerfLog::count("render.unchanged");
        return;
    }
    PerfLog::count("render()");
    if (!latestRequest_ || !(*latestRequest_ == request)) {
        noteChange();
        abandonFullFrameInFlight();
    }
    if (tileHooks_) tileHooks_->supersedeCropTileWork();
    latestRequest_ = request;
    hasUnbuiltRequest_ = true;
    reconcileBeforeOutput();
    if (base_) {
        renderOutput_.clearCropTile();
        if (!request.curveBackdropOnScreen)
            setCurveBackdropStale(true); // this render will not refresh the backdrop
        else if (!request.showBefore)
            setCurveBackdropStale(false);
    }
    if (!rendering_) buildPendingDevelop();
}

void PreviewRenderCoordinator::buildPendingDevelop() {
    if (!latestRequest_) return;
    const RenderRequest request = *latestRequest_;
    hasUnbuiltRequest_ = false;
    if (!base_) return; // the base's adoption renders again from the host's values
    std::optional<image::Image> half;
    if (dragFrameWanted_ && fullFramesSlow_) half = halfBase();
    const image::Image base = half ? *half : *base_;

    EditRecipe recipe = request.showBefore ? makeBeforeRecipe(request.recipe) : request.recipe;
    if (request.cropping) recipe.crop.rect = NormRect::full(); // the crop tool frames the whole picture

    const bool overlayWanted = request.showMaskOverlay && !request.showBefore;
    const std::optional<std::ptrdiff_t> overlayIndex =
        overlayWanted ? request.selectedMaskIndex : std::optional<std::ptrdiff_t>();
    const std::vector<VisionMaskRoute> foci = wantedSubjectFoci(recipe, overlayIndex);

    const SubjectMasks subjectMasks =
        request.subjectMasksURL == baseURL_ ? request.subjectMasks.restricted(foci) : SubjectMasks::none();

    const bool backdropWanted = request.curveBackdropOnScreen && !request.showBefore;
    std::optional<RenderTaps> taps;
    if (overlayWanted || backdropWanted) taps.emplace();

    SubjectTokens tokens;
    if (baseURL_)
        for (const VisionMaskRoute& route : foci)
            tokens.emplace(route, subjectMaskKey(*baseURL_, route, request.subjectMaskGeneration));

    const SubjectRenderFocus renderFocus = recipeSubjectRenderFocus(recipe);
    // The mask rasters, the kept prefix and their rules belong to the full-size base: a
    // half-size frame builds its masks in its own graph and leaves them alone.
    MaskRasterStore::Lookup lookup;
    std::vector<LocalAdjustment> toRasterise;
    std::optional<int> boundary;
    if (!half) {
        lookup = previewMaskRasterStore_->lookup(recipe.locals, base.extent(), subjectMasks, tokens, renderFocus);
        // Second-miss rule: rasterise a missing mask only when it was missing with the same
        // definition in the previous build too; a mask being dragged changes every build
        // and is never worth caching.
        for (const LocalAdjustment& miss : lookup.misses) {
            auto it = previewMaskMissSpecs_.find(miss.id);
            if (it != previewMaskMissSpecs_.end() && it->second == miss.mask) toRasterise.push_back(miss);
        }
        previewMaskMissSpecs_.clear();
        for (const LocalAdjustment& miss : lookup.misses) previewMaskMissSpecs_.insert_or_assign(miss.id, miss.mask);

        boundary =
            prefixCache_.decide(recipe, request.showBefore, adoptedBaseGeneration_, baseURL_, subjectMasks, tokens);
        if (!boundary) keptPrefix_.reset();
    }

    const image::Image spotInput =
        boundary ? spotInputOnPrefix(recipe, base, subjectMasks, lookup.hits, *boundary, taps)
                 : engine_->renderSpotInputKeeping(recipe, base, subjectMasks,
                                                   lookup.hits.empty() ? nullptr : &lookup.hits,
                                                   taps ? &*taps : nullptr, half ? halfStageKeeper_ : stageKeeper_);

    std::optional<image::Image> overlay;
    if (overlayWanted && indexInRange(request.selectedMaskIndex, recipe.locals.size()) && taps && taps->localInput) {
        const auto index = static_cast<std::size_t>(*request.selectedMaskIndex);
        if (auto coverage = engine_->maskCoverage(recipe, *taps->localInput, subjectMasks, index))
            overlay = engine_->outputGeometry(recipe, *coverage);
    }

    std::optional<BackdropJob> backdrop;
    if (backdropWanted && taps) {
        bool masked = false;
        if (indexInRange(request.selectedMaskIndex, recipe.locals.size()) && taps->localInput) {
            const LocalAdjustment& local = recipe.locals[static_cast<std::size_t>(*request.selectedMaskIndex)];
            const auto routes = local.visionRasterFoci(renderFocus);
            const bool masksReady = std::all_of(routes.begin(), routes.end(),
                                                [&](const VisionMaskRoute& r) { return subjectMasks.contains(r); });
            if (masksReady) {
                const image::Image& content = *taps->localInput;
                auto hit = lookup.hits.find(local.id);
                image::Image mask = hit != lookup.hits.end() ? hit->second
                                                             : engine_->maskImage(local, content.extent(), content,
                                                                                  subjectMasks, renderFocus);
                backdrop = BackdropJob{content, std::move(mask)};
                masked = true;
            }
        }
        if (!masked && taps->preGlobalCurve) backdrop = BackdropJob{*taps->preGlobalCurve, std::nullopt};
    }

    ++renderGen_;

    std::optional<MaskRasterJob> maskRaster;
    if (!toRasterise.empty()) maskRaster = MaskRasterJob{std::move(toRasterise), base.extent(), subjectMasks, tokens};

    builtRequest_ = request;
    builtGen_ = renderGen_;
    builtHalf_ = half.has_value();
    jobStop_ = std::stop_source();
    pendingDevelop_ = PendingDevelop{spotInput,
                                     recipe,
                                     renderGen_,
                                     baseURL_,
                                     std::move(backdrop),
                                     std::move(overlay),
                                     std::move(maskRaster),
                                     jobStop_.get_token()};
    pumpRender();

    if (baseURL_) {
        // Always from the full base: the masks are kept for the photo, so one found on a
        // half-size drag frame would stay coarse.
        if (auto host = lockHost()) host->computeSubjectMasksIfNeeded(*base_, *baseURL_, foci);
    }
    if (tileHooks_) tileHooks_->scheduleCropTile();
    ensureBeforeImage();
}

image::Image PreviewRenderCoordinator::spotInputOnPrefix(const EditRecipe& recipe, const image::Image& base,
                                                         const SubjectMasks& subjectMasks,
                                                         const MaskImagesByLocal& hits, int boundary,
                                                         std::optional<RenderTaps>& taps) {
    // The prefix key covers what the prefix is made of except the mask rasters, which
    // arrive in the cache between builds (a raster found again is a new handle with the
    // same digest).
    std::vector<std::optional<image::Digest>> masks;
    for (int i = 0; i < boundary && std::size_t(i) < recipe.locals.size(); ++i) {
        auto hit = hits.find(recipe.locals[std::size_t(i)].id);
        masks.push_back(hit != hits.end() ? std::optional<image::Digest>(hit->second.digest()) : std::nullopt);
    }
    const MaskImagesByLocal* precomputed = hits.empty() ? nullptr : &hits;
    if (!keptPrefix_ || keptPrefix_->prefix.locals != boundary ||
        keptPrefix_->keyGeneration != prefixCache_.keyGeneration() || keptPrefix_->masks != masks) {
        keptPrefix_ = KeptPrefix{engine_->spotInputPrefix(recipe, base, subjectMasks, precomputed, boundary),
                                 prefixCache_.keyGeneration(), std::move(masks)};
    }
    if (taps) *taps = keptPrefix_->prefix.taps;
    return engine_->spotInputAfter(keptPrefix_->prefix, recipe, base, subjectMasks, precomputed);
}

void PreviewRenderCoordinator::noteChange() {
    const MonotonicTime now = mainQueue_.now();
    dragFrameWanted_ = lastChangeAt_ && now - *lastChangeAt_ < secondsToDuration(dragWindowSeconds);
    lastChangeAt_ = now;
    if (!dragFrameWanted_) return;
    std::weak_ptr<PreviewRenderCoordinator*> weak = self_;
    fullFrameDebounce_.schedule(fullFrameQuietSeconds, [weak] {
        if (auto self = weak.lock()) (*self)->finishDrag();
    });
}

std::optional<image::Image> PreviewRenderCoordinator::halfBase() {
    if (!base_) return std::nullopt;
    if (!halfBase_ || !halfBase_->first.isSameAs(*base_)) {
        const image::Rect e = base_->extent();
        if (!e.isFinite() || std::min(e.width, e.height) < 2) return std::nullopt;
        // Kept by the render context: every frame of the drag starts from it.
        halfBase_.emplace(*base_, engine_->downscale(*base_, std::max(e.width, e.height) / 2).cached());
    }
    return halfBase_->second;
}

void PreviewRenderCoordinator::abandonFullFrameInFlight() {
    // Only when the next frame is a half-size one: a drag whose full-size frames are all
    // abandoned would show nothing while it lasts.
    // Counted when the job comes back abandoned: one that is already past its last check
    // is shown as it is.
    if (!rendering_ || builtHalf_ || !dragFrameWanted_ || !fullFramesSlow_ || !halfBase()) return;
    jobStop_.request_stop();
}

void PreviewRenderCoordinator::finishDrag() {
    dragFrameWanted_ = false;
    if (!latestRequest_ || !base_) return;
    // A request waiting to be built is built at full size now; so is the one whose
    // half-size frame is shown or in flight.
    if (hasUnbuiltRequest_ || !(shownHalf_ || (rendering_ && builtHalf_))) return;
    hasUnbuiltRequest_ = true;
    if (!rendering_) buildPendingDevelop();
}

void PreviewRenderCoordinator::pumpRender() {
    if (rendering_ || !pendingDevelop_) return;
    PendingDevelop job = std::move(*pendingDevelop_);
    pendingDevelop_.reset();
    rendering_ = true;
    pumpedAt_ = mainQueue_.now();

    std::weak_ptr<PreviewRenderCoordinator*> weak = self_;
    MainQueue* mainQueue = &mainQueue_;
    const bool queued = queues_.render->async(
        [engine = engine_, store = previewMaskRasterStore_, weak, mainQueue, job = std::move(job)] {
            RenderResult result = runRenderJob(*engine, job);
            const bool abandoned = result.abandoned;
            mainQueue->post([weak, url = job.url, gen = job.gen, result = std::move(result)]() mutable {
                if (auto self = weak.lock()) (*self)->adoptRender(url, gen, std::move(result));
            });
            // After the hand-back, so the frame that needed the masks is never delayed;
            // the serial queue still stores them before the next job starts. Not after an
            // abandoned frame: the drag's next frame is waiting, and a later full-size
            // build misses the same masks again.
            if (job.maskRaster && !abandoned) runMaskRasterJob(*store, job.recipe, *job.maskRaster);
        });
    if (!queued) rendering_ = false; // the queue is shutting down: nothing will come back
}

PreviewRenderCoordinator::RenderResult PreviewRenderCoordinator::runRenderJob(PreviewEngine& engine,
                                                                              const PendingDevelop& job) {
    RenderResult result;
    const auto start = PerfLog::now();
    const std::optional<image::Image> finalImage =
        attempt([&]() -> std::optional<image::Image> { return engine.tail(job.recipe, job.spotInput); });
    PerfLog::timing("render.spotTail", PerfLog::msSince(start));

    if (finalImage) result.plain = attempt([&] { return engine.rasterize(*finalImage, job.stop); });
    if (job.overlay && result.plain)
        result.displayed = attempt([&] { return engine.tintOverlay(*finalImage, *job.overlay, job.stop); });
    if (job.stop.stop_requested()) return RenderResult{.abandoned = true}; // nothing of it is shown
    if (!result.displayed) result.displayed = result.plain;

    if (job.backdrop && result.plain) {
        result.histogram = attempt([&]() -> std::optional<image::HistogramData> {
            return job.backdrop->mask ? engine.maskedHistogram(job.backdrop->image, *job.backdrop->mask)
                                      : engine.globalHistogram(job.backdrop->image);
        });
    }
    PerfLog::timing("render.rasterize", PerfLog::msSince(start));
    return result;
}

void PreviewRenderCoordinator::runMaskRasterJob(MaskRasterStore& store, const EditRecipe& recipe,
                                                const MaskRasterJob& job) {
    const auto start = PerfLog::now();
    attempt([&] {
        return store.precompute(job.locals, job.extent, job.subjectMasks, job.subjectTokens,
                                recipeSubjectRenderFocus(recipe), {});
    });
    PerfLog::timing("render.maskRaster", PerfLog::msSince(start));
}

void PreviewRenderCoordinator::adoptRender(const std::optional<FileURL>& url, long long gen, RenderResult result) {
    rendering_ = false;
    if (result.abandoned) {
        ++abandonedFrames_;
        PerfLog::count("render.abandoned");
    }
    const bool half = builtHalf_ && builtGen_ == gen;
    // From the job's start to its adoption, on the main queue's clock: what a full-size frame costs.
    if (!half && result.plain)
        fullFramesSlow_ = mainQueue_.now() - pumpedAt_ > secondsToDuration(dragFrameBudgetSeconds);
    if (url == baseURL_ && gen == renderGen_ && result.plain) {
        renderOutput_.setPreview(std::move(result.displayed));
        renderOutput_.setPreviewImage(std::move(result.plain));
        if (result.histogram) curveBackdrop_.setHistogram(std::move(result.histogram));
        shownHalf_ = half;
        if (builtRequest_ && builtGen_ == gen) {
            shownRequest_ = std::move(builtRequest_);
            shownBaseGeneration_ = adoptedBaseGeneration_;
        }
    } else {
        if (gen == renderGen_) shownRequest_.reset(); // the newest picture was not shown: a retry must render
        // Full-size bitmaps that nothing else holds: freed where the views free theirs.
        renderOutput_.letGo(std::move(result.displayed));
        renderOutput_.letGo(std::move(result.plain));
    }
    builtRequest_.reset();
    // Published or dropped, a waiting request is built now: the pump never stalls.
    if (hasUnbuiltRequest_) buildPendingDevelop();
}

} // namespace vesk
