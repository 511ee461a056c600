// Base decode, re-decode and reset of PreviewRenderCoordinator.

#include <cmath>

#include "Editor/Preview/PreviewRenderCoordinator.h"
#include "Localization/L10n.h"

namespace vesk {

namespace {

std::string fileName(const FileURL& url) { return url.filename().string(); }

int roundedPixels(double v) { return static_cast<int>(std::lround(v)); }

} // namespace

void PreviewRenderCoordinator::withdrawDecodeFailureStatus(PreviewRenderHost* host) {
    if (!postedDecodeFailureStatus_) return;
    // The host compares the text, so a status something else put up meanwhile stays.
    if (host) host->clearRenderStatus(*postedDecodeFailureStatus_);
    postedDecodeFailureStatus_.reset();
}

void PreviewRenderCoordinator::resetBaseAndPreview() {
    shownRequest_.reset();
    if (tileHooks_) {
        tileHooks_->supersedeZoomTileWork();
        tileHooks_->supersedeCropTileWork();
    }
    ++decodeGen_;
    latestDecodeGen_->store(decodeGen_);
    stopRunningDecode();
    setDecoding(false);
    setDecodeState(SelectedImageDecodeState::none());
    if (!decodeFailedURLs_.empty()) {
        decodeFailedURLs_.clear();
        emit decodeFailedURLsChanged();
    }
    withdrawDecodeFailureStatus(lockHost().get());
    setBase(std::nullopt, std::nullopt);
    renderOutput_.setPreview(nullptr); // only the preview; the plain image stays for its readers
    setLensInfo(std::nullopt, std::nullopt);
    setFullResPixelSize(std::nullopt);
    invalidateBeforeImage();
    ++adoptedBaseGeneration_;
}

void PreviewRenderCoordinator::decodeBase(const FileURL& url, bool keep) {
    const std::shared_ptr<PreviewRenderHost> host = lockHost();
    if (!host) return;
    setDecoding(true);
    if (!keep) {
        withdrawDecodeFailureStatus(host.get());
        setDecodeState(SelectedImageDecodeState::decoding(url));
    }
    if (tileHooks_) {
        tileHooks_->clearFullResolutionCaches();
        tileHooks_->supersedeZoomTileWork();
    }
    previewMaskRasterStore_->clear();
    previewMaskMissSpecs_.clear();
    prefixCache_.reset();
    if (tileHooks_) tileHooks_->supersedeCropTileWork();
    renderOutput_.clearCropTile();
    shownRequest_.reset();
    if (!keep) {
        invalidateBeforeImage();
        renderOutput_.setPreview(nullptr);
        renderOutput_.setPreviewImage(nullptr);
        setBase(std::nullopt, std::nullopt);
        setLensInfo(std::nullopt, std::nullopt);
        setFullResPixelSize(std::nullopt);
    }
    const RAWParams params = host->recipe().rawParams;
    const long long gen = ++decodeGen_;
    latestDecodeGen_->store(gen);
    stopRunningDecode();
    std::stop_source stop;
    decodeStop_ = stop;

    // The lane holding fewer jobs: beside a superseded decode still finishing its band
    // the new one starts at once; behind two of them it waits for the first to end.
    std::size_t lane = 0;
    for (std::size_t i = 1; i < decodeLaneLoad_.size(); ++i)
        if (decodeLaneLoad_[i]->load() < decodeLaneLoad_[lane]->load()) lane = i;
    const std::shared_ptr<SerialExecutor>& executor = lane == 0 ? queues_.decode : queues_.decodeSecond;
    std::shared_ptr<std::atomic<int>> load = decodeLaneLoad_[lane];

    std::weak_ptr<PreviewRenderCoordinator*> weak = self_;
    MainQueue* mainQueue = &mainQueue_;
    ++*load;
    const bool queued = executor->async([engine = engine_, latest = latestDecodeGen_, weak, mainQueue, url, params,
                                         keep, gen, load, token = stop.get_token()] {
        // A decode superseded before it started could never be adopted: skip its work.
        if (latest->load() == gen && !token.stop_requested()) {
            DecodeOutcome outcome = runDecode(*engine, url, params, keep, token);
            // A stopped decode has nothing worth handing back (and the generation
            // guard would drop it anyway).
            if (!token.stop_requested()) {
                try {
                    mainQueue->post([weak, url, params, keep, gen, outcome = std::move(outcome)]() mutable {
                        if (auto self = weak.lock()) (*self)->adoptDecode(url, keep, params, gen, std::move(outcome));
                    });
                } catch (...) {
                    // No memory left even for the hand-back: the decode is lost, the lane lives on.
                }
            }
        }
        --*load;
    });
    if (!queued) --*load; // the lane is shutting down: nothing will come back
}

void PreviewRenderCoordinator::stopRunningDecode() {
    if (!decodeStop_) return;
    decodeStop_->request_stop();
    decodeStop_.reset();
}

PreviewRenderCoordinator::DecodeOutcome PreviewRenderCoordinator::runDecode(PreviewEngine& engine, const FileURL& url,
                                                                            const RAWParams& params, bool keep,
                                                                            std::stop_token stop) {
    DecodeOutcome outcome;
    try {
        if (!keep) outcome.lensInfo = engine.lensInfo(url);
        std::optional<image::Image> decoded = engine.decode(url, params, stop);
        if (!decoded || !decoded->extent().isFinite()) return outcome;
        const image::Rect extent = decoded->extent();
        outcome.fullResPixelSize = PixelSize{roundedPixels(extent.width), roundedPixels(extent.height)};
        image::Image small = engine.downscale(*decoded, previewMaxEdge).cached();
        // Render it once now, off the main thread, so develop renders start from pixels.
        if (engine.warm(small, stop)) outcome.base = std::move(small);
    } catch (...) {
        outcome.base.reset(); // an engine failure is a failed decode
    }
    return outcome;
}

void PreviewRenderCoordinator::adoptDecode(const FileURL& url, bool keep, const RAWParams& params, long long gen,
                                           DecodeOutcome outcome) {
    const std::shared_ptr<PreviewRenderHost> host = lockHost();
    if (!host) return;
    if (host->selectedURL() != std::optional<FileURL>(url)) return; // isDecoding stays: a newer decode settles it
    if (gen != decodeGen_) return;

    if (!keep) setLensInfo(outcome.lensInfo, url);
    if (!outcome.base) {
        if (!keep) {
            setBase(std::nullopt, url);
            setBaseParams(params);
            setFullResPixelSize(std::nullopt);
            setDecodeState(SelectedImageDecodeState::failed(url));
            setDecodeFailed(url, true);
            const std::string text =
                L10n::trf("Couldn't decode %@", {fileName(url)}, "Initial RAW decode failure status");
            postedDecodeFailureStatus_ = text;
            host->postRenderStatus(text);
        } else {
            // The old base and everything derived from it stay; the text is not withdrawn later.
            host->postRenderStatus(L10n::trf("Couldn't re-decode %@", {fileName(url)}, "RAW re-decode failure status"));
        }
    } else {
        setBase(std::move(outcome.base), url);
        setBaseParams(params);
        setFullResPixelSize(outcome.fullResPixelSize);
        setDecodeState(SelectedImageDecodeState::ready(url));
        setDecodeFailed(url, false);
        ++adoptedBaseGeneration_;
        invalidateBeforeImage();
    }
    setDecoding(false);
    renderFromHost(*host);
}

void PreviewRenderCoordinator::renderFromHost(PreviewRenderHost& host) {
    RenderRequest request;
    request.recipe = host.recipe();
    request.cropping = host.cropping();
    request.showBefore = host.showBefore();
    request.showSplitCompare = host.showSplitCompare();
    request.showMaskOverlay = host.maskOverlayVisibleInPreview();
    request.selectedMaskIndex = host.selectedMaskIndex();
    request.curveBackdropOnScreen = host.curveBackdropOnScreen();
    request.subjectMasks = host.subjectMasks();
    request.subjectMasksURL = host.subjectMasksURL();
    request.subjectMaskGeneration = host.subjectMaskGeneration();
    render(request);
}

void PreviewRenderCoordinator::scheduleRedecode() {
    const std::shared_ptr<PreviewRenderHost> host = lockHost();
    if (!host) return;
    const std::optional<FileURL> url = host->selectedURL();
    if (!url) return;
    std::weak_ptr<PreviewRenderCoordinator*> weak = self_;
    redecodeDebounce_.schedule(redecodeQuietSeconds, [weak, url] {
        auto self = weak.lock();
        if (!self) return;
        PreviewRenderCoordinator& c = **self;
        const std::shared_ptr<PreviewRenderHost> h = c.lockHost();
        if (!h || h->selectedURL() != url) return;
        if (h->recipe().rawParams == c.baseParams_) return;
        c.decodeBase(*url, true);
    });
}

void PreviewRenderCoordinator::setBaseForTesting(image::Image base, FileURL url, RAWParams params,
                                                 std::optional<PixelSize> fullResPixelSize) {
    ++decodeGen_;
    latestDecodeGen_->store(decodeGen_);
    stopRunningDecode();
    setDecoding(false);
    setBase(std::move(base), url);
    setBaseParams(params);
    setFullResPixelSize(fullResPixelSize);
    setDecodeState(SelectedImageDecodeState::ready(url));
    setDecodeFailed(url, false);
    ++adoptedBaseGeneration_;
    invalidateBeforeImage();
}

// --- Setters --------------------------------------------------------------------------

void PreviewRenderCoordinator::setBase(std::optional<image::Image> base, std::optional<FileURL> url) {
    const bool sameBase = base.has_value() == base_.has_value() && (!base || base->isSameAs(*base_));
    if (sameBase && url == baseURL_) return;
    base_ = std::move(base);
    baseURL_ = std::move(url);
    keptPrefix_.reset(); // built on the old base, and holding it
    // Another picture: no drag goes on across it.
    halfBase_.reset();
    lastChangeAt_.reset();
    dragFrameWanted_ = false;
    // What the render context kept of any other base (its warmed pixels, prefixes and
    // stages of a drag, the result of a decode superseded after it was warmed) holds that
    // base's graph, its full-size decode included, until pushed out by newer pixels:
    // without this, every photo seen would stay in memory.
    engine_->releaseKeptIntermediates(base_);
    emit baseChanged();
}

void PreviewRenderCoordinator::setBaseParams(const RAWParams& params) {
    if (params == baseParams_) return;
    baseParams_ = params;
    emit baseChanged();
}

void PreviewRenderCoordinator::setFullResPixelSize(std::optional<PixelSize> size) {
    if (size == fullResPixelSize_) return;
    fullResPixelSize_ = size;
    emit baseChanged();
}

void PreviewRenderCoordinator::setLensInfo(std::optional<RawLensInfo> info, std::optional<FileURL> url) {
    if (info == lensInfo_ && url == lensInfoURL_) return;
    lensInfo_ = std::move(info);
    lensInfoURL_ = std::move(url);
    emit lensInfoChanged();
}

void PreviewRenderCoordinator::setDecoding(bool decoding) {
    if (decoding == isDecoding_) return;
    isDecoding_ = decoding;
    emit decodeStateChanged();
}

void PreviewRenderCoordinator::setDecodeState(SelectedImageDecodeState state) {
    if (state == decodeState_) return;
    decodeState_ = std::move(state);
    emit decodeStateChanged();
}

void PreviewRenderCoordinator::setDecodeFailed(const FileURL& url, bool failed) {
    const bool changed = failed ? decodeFailedURLs_.insert(url).second : decodeFailedURLs_.erase(url) > 0;
    if (changed) emit decodeFailedURLsChanged();
}

} // namespace vesk
