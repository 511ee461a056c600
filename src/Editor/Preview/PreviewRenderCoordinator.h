#pragma once
// The scheduler of the selected photo's interactive preview.
//
// The main thread only snapshots what a render needs (the preview base handle, the
// recipe, mask-cache hits, subject tokens, the prefix boundary) and builds a lazy
// graph up to the spot input; while the prefix boundary's key and the prefix's mask
// rasters stay the same, the prefix graph of the build before is kept and only the
// locals after it are built again. Every pixel step runs on the serial render queue
// ("app.zavon.vesk.render", user-interactive). Decodes run on two lower-priority lanes.
//
// Develop pump: at most one preview job is queued or running. Requests arriving
// meanwhile only replace the waiting one, so after the running job is adopted exactly
// one more job is built, from the newest request. A job's result is published only
// while its photo (base file) and its render generation are still current; results of
// a failed render publish nothing but always release the pump. A request equal to the
// one whose picture is shown, on the same adopted base, with nothing in flight, is
// dropped: it would develop the same pixels again (a slider released without a change).
//
// Drag frames: a change that follows the one before within dragWindowSeconds continues
// a drag. While the last full-size frame took longer than dragFrameBudgetSeconds from
// its build to its adoption, the frames of a drag are developed from the base at half
// its size (kept once per base), so the picture keeps up with the pointer; once no
// change has come for fullFrameQuietSeconds, the newest request is developed again at
// full size. A half-size frame is therefore never the picture a drag ends on, and a
// request equal to a half-size frame on screen is developed again, at full size. A
// full-size frame still rendering when the drag moves on is abandoned (it stops between
// tiles and publishes nothing), so a pause of the pointer that was not its last never
// keeps the drag's next frame waiting for a picture that is already out of date.
//
// Base decode: decodeBase() decodes the photo, downscales it to at most 1800 pixels on
// the long edge and adopts it on the main thread only while the host still exists,
// still has that photo selected and no newer decode was started. scheduleRedecode()
// re-decodes after 0.25 s of quiet when the recipe's RAW parameters changed.
// A newer decode (or a reset) asks the running one to stop: it gives up between its
// bands and hands nothing back. The newest decode goes to the lane with less work
// queued, so it starts at once beside a superseded decode that is still finishing its
// band; at most two decodes are ever in memory, and a decode superseded before it
// started is skipped.
//
// Before image: while split compare is on, the base developed with the before recipe
// (makeBeforeRecipe) is rendered on the render queue and kept until its key (base file,
// adopted base generation, crop) changes. A RAW edit therefore keeps the shown before
// image until its re-decoded base is adopted; the one render per adopted base takes
// the RAW parameters the host has then.
//
// Background work holds the coordinator weakly and reaches it only on the main thread.
// The host is held weakly too; every host step is skipped once it is gone.
// Signals fire only when the value they report really changes. Main thread only.

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <unordered_map>
#include <vector>

#include <QObject>

#include "Platform/Image/Histogram.h"
#include "Editor/Preview/CurveBackdropModel.h"
#include "Editor/Preview/PreviewEngine.h"
#include "Editor/Preview/PreviewPrefixCache.h"
#include "Editor/Preview/PreviewRenderHost.h"
#include "Editor/Preview/PreviewTileHooks.h"
#include "Editor/Preview/RenderOutputModel.h"
#include "Editor/Preview/RenderRequest.h"
#include "Editor/Preview/SelectedImageDecodeState.h"
#include "Editor/Runtime/MainQueueDebouncedWork.h"
#include "Platform/Dispatch/MainQueue.h"
#include "Platform/Dispatch/SerialQueue.h"

namespace vesk {

class PreviewRenderCoordinator : public QObject {
    Q_OBJECT
public:
    static constexpr const char* renderQueueLabel = "app.zavon.vesk.render";
    static constexpr const char* decodeQueueLabel = "app.zavon.vesk.decode";
    static constexpr const char* decodeSecondQueueLabel = "app.zavon.vesk.decode2";
    static constexpr double previewMaxEdge = 1800;
    static constexpr double redecodeQuietSeconds = 0.25;
    static constexpr std::size_t maskRasterCapacity = 6;
    static constexpr double dragWindowSeconds = 0.5;
    static constexpr double dragFrameBudgetSeconds = 1.0 / 60;
    // Pointer moves come once a display frame (about 16 ms); three frames without one
    // mean the pointer stopped.
    static constexpr double fullFrameQuietSeconds = 0.05;

    struct Queues {
        std::shared_ptr<SerialExecutor> render; // user-interactive
        std::shared_ptr<SerialExecutor> decode; // user-initiated, below the render queue
        // A second decode lane, so that the newest decode need not wait for a
        // superseded one to wind down; nullptr: one lane.
        std::shared_ptr<SerialExecutor> decodeSecond = nullptr;
    };
    // The real queues with their labels and priorities.
    static Queues makeDefaultQueues();

    PreviewRenderCoordinator(MainQueue& mainQueue, std::shared_ptr<PreviewEngine> engine, Queues queues,
                             QObject* parent = nullptr);
    ~PreviewRenderCoordinator() override;

    void attach(std::weak_ptr<PreviewRenderHost> host);
    // Not owned; pass nullptr before the hooks are destroyed.
    void setTileHooks(PreviewTileHooks* hooks) { tileHooks_ = hooks; }

    // --- Develop pump ---------------------------------------------------------------
    void render(const RenderRequest& request);

    // --- Base decode ----------------------------------------------------------------
    void decodeBase(const FileURL& url, bool keepingPreview);
    // After a change of the recipe's RAW parameters: once 0.25 s pass without another
    // call, re-decodes (keeping the preview) when the photo selected now is still
    // selected and its RAW parameters differ from the base's.
    void scheduleRedecode();
    void resetBaseAndPreview();
    // Installs a base without decoding (performance harness, tests); renders nothing.
    void setBaseForTesting(image::Image base, FileURL url, RAWParams params, std::optional<PixelSize> fullResPixelSize);

    // --- Before image and split compare ---------------------------------------------
    void invalidateBeforeImage();
    void splitCompareDidChange(bool active);

    // The subject-mask cache token of a route: "<path>|<route token>|<generation>".
    // Preview and tiles build their tokens with it, so the two agree.
    static std::string subjectMaskKey(const FileURL& url, const VisionMaskRoute& route, long long generation);

    // --- State ----------------------------------------------------------------------
    RenderOutputModel& renderOutput() { return renderOutput_; }
    CurveBackdropModel& curveBackdrop() { return curveBackdrop_; }

    const std::optional<image::Image>& base() const { return base_; }
    const std::optional<FileURL>& baseURL() const { return baseURL_; }
    const RAWParams& baseParams() const { return baseParams_; }
    const std::optional<RawLensInfo>& lensInfo() const { return lensInfo_; }
    const std::optional<FileURL>& lensInfoURL() const { return lensInfoURL_; }
    const std::optional<PixelSize>& fullResPixelSize() const { return fullResPixelSize_; }
    bool isDecoding() const { return isDecoding_; }
    const SelectedImageDecodeState& selectedImageDecodeState() const { return decodeState_; }
    const std::set<FileURL>& decodeFailedURLs() const { return decodeFailedURLs_; }
    const std::optional<std::string>& postedDecodeFailureStatus() const { return postedDecodeFailureStatus_; }
    long long decodeGen() const { return decodeGen_; }
    long long adoptedBaseGeneration() const { return adoptedBaseGeneration_; }

    long long renderGen() const { return renderGen_; }
    bool isRendering() const { return rendering_; }
    bool hasUnbuiltRequest() const { return hasUnbuiltRequest_; }
    const std::optional<RenderRequest>& latestRequest() const { return latestRequest_; }
    // The request whose picture the output shows, while it is still valid.
    const std::optional<RenderRequest>& shownRequest() const { return shownRequest_; }
    // The published preview is a drag frame developed at half the base's size.
    bool showsHalfSizeFrame() const { return shownHalf_; }
    // Full-size frames stopped because the drag moved on while they rendered.
    long long abandonedFullFrames() const { return abandonedFrames_; }

    bool curveBackdropStale() const { return curveBackdropStale_; }
    void setCurveBackdropStale(bool stale);

    long long beforeRequestGeneration() const { return beforeRequestGeneration_; }
    bool hasBeforeRequestInFlight() const { return beforeRequestedKey_.has_value(); }
    bool hasBeforeCacheKey() const { return beforeCacheKey_.has_value(); }

    const PreviewPrefixCache& prefixCache() const { return prefixCache_; }
    MaskRasterStore& previewMaskRasterStore() { return *previewMaskRasterStore_; }

signals:
    void baseChanged();        // base, baseURL, baseParams or fullResPixelSize
    void lensInfoChanged();    // lensInfo or lensInfoURL
    void decodeStateChanged(); // isDecoding or selectedImageDecodeState
    void decodeFailedURLsChanged();
    void curveBackdropStaleChanged();

private:
    struct BeforeKey {
        FileURL baseURL;
        long long baseGen = 0;
        CropSpec crop;
        friend bool operator==(const BeforeKey&, const BeforeKey&) = default;
    };
    // What the tone-curve backdrop is computed from: the whole image, or only the
    // pixels inside `mask`.
    struct BackdropJob {
        image::Image image;
        std::optional<image::Image> mask;
    };
    struct MaskRasterJob {
        std::vector<LocalAdjustment> locals;
        image::Rect extent;
        SubjectMasks subjectMasks;
        SubjectTokens subjectTokens;
    };
    // The prefix of the last build with a prefix boundary, kept while the prefix key
    // stays the same, with the digests of its locals' precomputed masks then.
    struct KeptPrefix {
        SpotInputPrefix prefix;
        long long keyGeneration = 0;
        std::vector<std::optional<image::Digest>> masks;
    };
    struct PendingDevelop {
        image::Image spotInput;
        EditRecipe recipe;
        long long gen = 0;
        std::optional<FileURL> url;
        std::optional<BackdropJob> backdrop;
        std::optional<image::Image> overlay;
        std::optional<MaskRasterJob> maskRaster;
        std::stop_token stop; // a stopped job hands back no picture
    };
    struct RenderResult {
        PreviewBitmap plain;     // without the overlay tint; null when rendering failed
        PreviewBitmap displayed; // with the tint when one was drawn
        std::optional<image::HistogramData> histogram;
        bool abandoned = false; // stopped before its last check: nothing is shown
    };
    struct DecodeOutcome {
        std::optional<image::Image> base;
        std::optional<PixelSize> fullResPixelSize;
        std::optional<RawLensInfo> lensInfo;
    };

    // Pump (PreviewRenderCoordinator.cpp).
    void buildPendingDevelop();
    // The spot input of a build with a prefix boundary, on the kept prefix when it fits.
    image::Image spotInputOnPrefix(const EditRecipe& recipe, const image::Image& base, const SubjectMasks& subjectMasks,
                                   const MaskImagesByLocal& hits, int boundary, std::optional<RenderTaps>& taps);
    void pumpRender();
    // Notes a request that changes what is asked for: a drag frame or the first of a drag.
    void noteChange();
    // The base at half its size for drag frames; nullopt when too small to halve.
    std::optional<image::Image> halfBase();
    // Quiet after a drag: develops the newest request at full size if a half-size frame
    // is shown or on its way.
    void finishDrag();
    // A change that continues a drag: stops the full-size frame in flight when the
    // drag's next frame will be a half-size one.
    void abandonFullFrameInFlight();
    void adoptRender(const std::optional<FileURL>& url, long long gen, RenderResult result);
    static RenderResult runRenderJob(PreviewEngine& engine, const PendingDevelop& job);
    static void runMaskRasterJob(MaskRasterStore& store, const EditRecipe& recipe, const MaskRasterJob& job);

    // Decode (PreviewBaseDecode.cpp).
    void adoptDecode(const FileURL& url, bool keep, const RAWParams& params, long long gen, DecodeOutcome outcome);
    static DecodeOutcome runDecode(PreviewEngine& engine, const FileURL& url, const RAWParams& params, bool keep,
                                   std::stop_token stop);
    // Asks the running decode, if any, to stop; its result could never be adopted.
    void stopRunningDecode();
    void withdrawDecodeFailureStatus(PreviewRenderHost* host);
    void renderFromHost(PreviewRenderHost& host);

    // Before image (PreviewBeforeImage.cpp).
    std::optional<BeforeKey> currentBeforeKey() const;
    std::optional<BeforeKey> reconcileBeforeOutput();
    void ensureBeforeImage();
    void cancelBeforeRequest();
    void adoptBeforeImage(PreviewBitmap bitmap, long long gen, const BeforeKey& key);

    // Setters that notify only on a real change.
    void setBase(std::optional<image::Image> base, std::optional<FileURL> url);
    void setBaseParams(const RAWParams& params);
    void setFullResPixelSize(std::optional<PixelSize> size);
    void setLensInfo(std::optional<RawLensInfo> info, std::optional<FileURL> url);
    void setDecoding(bool decoding);
    void setDecodeState(SelectedImageDecodeState state);
    void setDecodeFailed(const FileURL& url, bool failed);

    std::shared_ptr<PreviewRenderHost> lockHost() const { return host_.lock(); }
    // Runs `action` on the main thread later if this coordinator still exists then.
    void postToMain(std::function<void(PreviewRenderCoordinator&)> action);

    MainQueue& mainQueue_;
    std::shared_ptr<PreviewEngine> engine_;
    Queues queues_;
    std::weak_ptr<PreviewRenderHost> host_;
    PreviewTileHooks* tileHooks_ = nullptr;
    // Background work holds a weak copy; it expires when the coordinator is destroyed.
    std::shared_ptr<PreviewRenderCoordinator*> self_;

    RenderOutputModel renderOutput_;
    CurveBackdropModel curveBackdrop_;

    // Base (decode).
    std::optional<image::Image> base_;
    std::optional<FileURL> baseURL_;
    RAWParams baseParams_;
    std::optional<RawLensInfo> lensInfo_;
    std::optional<FileURL> lensInfoURL_;
    std::optional<PixelSize> fullResPixelSize_;
    bool isDecoding_ = false;
    SelectedImageDecodeState decodeState_;
    std::set<FileURL> decodeFailedURLs_;
    std::optional<std::string> postedDecodeFailureStatus_;
    long long decodeGen_ = 0;
    // The newest decode generation, readable by the decode lanes so that a superseded
    // decode that has not started yet is skipped instead of decoded for nothing.
    std::shared_ptr<std::atomic<long long>> latestDecodeGen_;
    // The current decode's stop request, and the jobs each lane holds (queued or running).
    std::optional<std::stop_source> decodeStop_;
    std::vector<std::shared_ptr<std::atomic<int>>> decodeLaneLoad_;
    long long adoptedBaseGeneration_ = 0;
    MainQueueDebouncedWork redecodeDebounce_;

    // Pump.
    long long renderGen_ = 0;
    bool rendering_ = false;
    std::optional<PendingDevelop> pendingDevelop_;
    std::optional<RenderRequest> latestRequest_;
    bool hasUnbuiltRequest_ = false;
    // The request of the job on the render queue, and the one whose picture is shown
    // (with the base generation it was developed on); forgotten whenever the shown
    // output or its tiles are thrown away.
    std::optional<RenderRequest> builtRequest_;
    long long builtGen_ = 0;
    std::optional<RenderRequest> shownRequest_;
    long long shownBaseGeneration_ = 0;
    std::shared_ptr<MaskRasterStore> previewMaskRasterStore_;
    std::unordered_map<std::string, MaskSpec> previewMaskMissSpecs_;
    bool curveBackdropStale_ = false;
    PreviewPrefixCache prefixCache_;
    std::optional<KeptPrefix> keptPrefix_;
    // What of the global chain stayed the same from one build to the next (a drag);
    // half-size frames have their own, so that neither size forgets the other's.
    StageKeeper stageKeeper_;
    StageKeeper halfStageKeeper_;
    // Drag frames: the base at half size (with the base it was made from), when the
    // last change came, whether the next build is a drag frame, whether the last
    // full-size frame missed the budget, and the size of the job in flight and shown.
    std::optional<std::pair<image::Image, image::Image>> halfBase_;
    std::optional<MonotonicTime> lastChangeAt_;
    bool dragFrameWanted_ = false;
    bool fullFramesSlow_ = false;
    MonotonicTime pumpedAt_{};
    bool builtHalf_ = false;
    bool shownHalf_ = false;
    std::stop_source jobStop_; // the job in flight's
    long long abandonedFrames_ = 0;
    MainQueueDebouncedWork fullFrameDebounce_;

    // Before image.
    std::optional<BeforeKey> beforeCacheKey_;
    std::optional<BeforeKey> beforeRequestedKey_;
    long long beforeRequestGeneration_ = 0;
};

} // namespace vesk
