#pragma once
// A develop engine for the coordinator's tests: it builds tiny images, remembers every
// call, fails on demand, and can hold a render inside rasterize() until the test opens
// its gate, so a job can be kept running on a real render thread.

#include <algorithm>
#include <functional>
#include <condition_variable>
#include <map>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "Editor/Preview/PreviewEngine.h"
#include "Platform/Image/PixelBuffer.h"

namespace vesk::test {

// A door that a background job waits at until the test opens it.
class Gate {
public:
    void close() {
        std::lock_guard lock(mutex_);
        open_ = false;
    }
    void open() {
        {
            std::lock_guard lock(mutex_);
            open_ = true;
        }
        changed_.notify_all();
    }
    // Background side: announce arrival, then wait until open.
    void pass() {
        std::unique_lock lock(mutex_);
        ++arrived_;
        changed_.notify_all();
        changed_.wait(lock, [this] { return open_; });
    }
    // Test side: wait until `n` jobs have arrived (no timing involved).
    void waitForArrivals(int n) {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return arrived_ >= n; });
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool open_ = true;
    int arrived_ = 0;
};

inline image::Image makeImage(int w, int h, const std::string& identity) {
    auto buffer = std::make_shared<image::PixelBuffer>(w, h);
    return image::Image::fromBuffer(buffer, image::AlphaMode::Straight, identity);
}

// Rasters by local id and mask; lookups hit when the primary mask is unchanged.
class FakeMaskStore final : public MaskRasterStore {
public:
    void clear() override {
        std::lock_guard lock(mutex_);
        entries_.clear();
    }
    Lookup lookup(const std::vector<LocalAdjustment>& locals, const image::Rect&, const SubjectMasks&,
                  const SubjectTokens&, const SubjectRenderFocus&) override {
        std::lock_guard lock(mutex_);
        Lookup out;
        for (const LocalAdjustment& l : locals) {
            if (!l.isActive()) continue;
            auto it = entries_.find(l.id);
            if (it != entries_.end() && it->second == l.mask)
                out.hits.emplace(l.id, makeImage(1, 1, "raster:" + l.id));
            else
                out.misses.push_back(l);
        }
        return out;
    }
    MaskImagesByLocal precompute(const std::vector<LocalAdjustment>& locals, const image::Rect&, const SubjectMasks&,
                                 const SubjectTokens&, const SubjectRenderFocus&, std::stop_token) override {
        std::lock_guard lock(mutex_);
        ++precomputeCalls;
        if (failPrecompute) throw std::runtime_error("mask rasterisation failed");
        MaskImagesByLocal out;
        for (const LocalAdjustment& l : locals) {
            entries_.insert_or_assign(l.id, l.mask);
            out.emplace(l.id, makeImage(1, 1, "raster:" + l.id));
        }
        return out;
    }
    std::size_t size() const {
        std::lock_guard lock(mutex_);
        return entries_.size();
    }

    int precomputeCalls = 0;
    bool failPrecompute = false;

private:
    mutable std::mutex mutex_;
    std::map<std::string, MaskSpec> entries_;
};

class FakePreviewEngine final : public PreviewEngine {
public:
    // --- Knobs (set before the calls they affect) -----------------------------------
    std::set<FileURL> undecodable; // decode() yields nothing
    bool failWarm = false;         // warm() fails
    bool failRasterize = false;    // rasterize() yields no bitmap
    // rasterize() finishes even when asked to stop, as a render whose last tile was done
    // before the stop came.
    bool rasterizeIgnoresStop = false;
    bool throwInRasterize = false; // rasterize() throws
    bool throwInTail = false;      // tail() throws
    bool failTint = false;         // tintOverlay() yields nothing
    Gate rasterizeGate;            // rasterize() passes this gate first
    // Runs inside decode(), as if the editor acted while the decode was running.
    std::function<void(const FileURL&)> duringDecode;
    int decodedWidth = 36;
    int decodedHeight = 24;

    // --- Records --------------------------------------------------------------------
    struct SpotInputCall {
        EditRecipe recipe;
        bool hadTaps = false;
        std::size_t precomputedCount = 0;
        std::optional<int> boundary;
        std::size_t subjectMaskCount = 0;
    };
    std::vector<SpotInputCall> spotInputCalls; // main thread only; one per build, whole or on a prefix
    std::vector<int> prefixBuilds;             // main thread only; the boundary of each prefix built
    std::vector<FileURL> decodeCalls;          // decode queue
    std::vector<bool> decodeStopped;           // per decode: whether it was asked to stop by its end
    std::vector<int> maskImageCalls;

    std::vector<EditRecipe> tailRecipes() const {
        std::lock_guard lock(mutex_);
        return tailRecipes_;
    }
    // The recipe a published bitmap was rendered from.
    std::optional<EditRecipe> recipeOf(const PreviewBitmap& bitmap) const {
        std::lock_guard lock(mutex_);
        auto it = rendered_.find(bitmap.get());
        if (it == rendered_.end()) return std::nullopt;
        return it->second;
    }
    bool isTinted(const PreviewBitmap& bitmap) const {
        std::lock_guard lock(mutex_);
        return tinted_.count(bitmap.get()) > 0;
    }
    std::set<std::thread::id> rasterizeThreads() const {
        std::lock_guard lock(mutex_);
        return rasterizeThreads_;
    }
    int rasterizeCalls() const {
        std::lock_guard lock(mutex_);
        return rasterizeCalls_;
    }
    // Per rasterize() call: whether its job had been asked to stop.
    std::vector<bool> rasterizeStopped() const {
        std::lock_guard lock(mutex_);
        return rasterizeStopped_;
    }

    std::shared_ptr<FakeMaskStore> lastStore;

    // --- PreviewEngine --------------------------------------------------------------
    std::optional<RawLensInfo> lensInfo(const FileURL& url) override {
        return RawLensInfo{"lens of " + url.filename().string(), true};
    }
    std::optional<image::Image> decode(const FileURL& url, const RAWParams& raw, std::stop_token stop) override {
        decodeCalls.push_back(url);
        if (duringDecode) duringDecode(url);
        decodeStopped.push_back(stop.stop_requested());
        if (stop.stop_requested()) return std::nullopt; // as the RAW decoder gives up
        if (undecodable.count(url)) return std::nullopt;
        return makeImage(decodedWidth, decodedHeight, url.string() + "@" + std::to_string(raw.exposureEV));
    }
    // A smaller image of its own when the edge asked for is below the image's.
    image::Image downscale(const image::Image& decoded, double maxEdge) override {
        const image::Rect e = decoded.extent();
        const double s = maxEdge / std::max(e.width, e.height);
        if (!(s < 1)) return decoded;
        return makeImage(int(e.width * s), int(e.height * s), "downscaled");
    }
    bool warm(const image::Image&, std::stop_token) override { return !failWarm; }

    image::Image renderSpotInput(const EditRecipe& recipe, const image::Image& decoded, const SubjectMasks& masks,
                                 const MaskImagesByLocal* precomputed, RenderTaps* taps,
                                 std::optional<int> boundary) override {
        spotInputCalls.push_back(
            {recipe, taps != nullptr, precomputed ? precomputed->size() : 0, boundary, masks.byRoute.size()});
        if (taps) {
            taps->preGlobalCurve = makeImage(2, 2, "preGlobalCurve");
            taps->localInput = makeImage(2, 2, "localInput");
        }
        return decoded;
    }
    SpotInputPrefix spotInputPrefix(const EditRecipe&, const image::Image& decoded, const SubjectMasks&,
                                    const MaskImagesByLocal*, int locals) override {
        prefixBuilds.push_back(locals);
        RenderTaps taps{makeImage(2, 2, "preGlobalCurve"), makeImage(2, 2, "localInput")};
        return {locals, decoded, std::move(taps), nullptr};
    }
    image::Image spotInputAfter(const SpotInputPrefix& prefix, const EditRecipe& recipe, const image::Image&,
                                const SubjectMasks& masks, const MaskImagesByLocal* precomputed) override {
        spotInputCalls.push_back(
            {recipe, true, precomputed ? precomputed->size() : 0, prefix.locals, masks.byRoute.size()});
        return prefix.image;
    }
    std::optional<image::Image> maskCoverage(const EditRecipe&, const image::Image&, const SubjectMasks&,
                                             std::size_t) override {
        return makeImage(2, 2, "coverage");
    }
    image::Image maskImage(const LocalAdjustment&, const image::Rect&, const image::Image&, const SubjectMasks&,
                           const SubjectRenderFocus&) override {
        maskImageCalls.push_back(1);
        return makeImage(2, 2, "mask");
    }
    image::Image outputGeometry(const EditRecipe&, const image::Image& image) override { return image; }
    image::Image tail(const EditRecipe& recipe, const image::Image& spotInput) override {
        std::lock_guard lock(mutex_);
        if (throwInTail) throw std::runtime_error("tail failed");
        tailRecipes_.push_back(recipe);
        lastTailRecipe_ = recipe;
        return spotInput;
    }
    PreviewBitmap rasterize(const image::Image& image, std::stop_token stop) override {
        rasterizeGate.pass();
        std::lock_guard lock(mutex_);
        ++rasterizeCalls_;
        rasterizeThreads_.insert(std::this_thread::get_id());
        rasterizeStopped_.push_back(stop.stop_requested());
        if (throwInRasterize) throw std::runtime_error("rasterisation failed");
        if (failRasterize) return nullptr;
        if (stop.stop_requested() && !rasterizeIgnoresStop) return nullptr; // as the render context gives up between tiles
        auto bitmap = std::make_shared<image::Rgba8Bitmap>();
        bitmap->width = static_cast<int>(image.extent().width);
        bitmap->height = static_cast<int>(image.extent().height);
        rendered_.emplace(bitmap.get(), lastTailRecipe_);
        keep_.push_back(bitmap);
        return bitmap;
    }
    PreviewBitmap tintOverlay(const image::Image& finalImage, const image::Image&, std::stop_token) override {
        std::lock_guard lock(mutex_);
        if (failTint) return nullptr;
        auto bitmap = std::make_shared<image::Rgba8Bitmap>();
        bitmap->width = static_cast<int>(finalImage.extent().width);
        bitmap->height = static_cast<int>(finalImage.extent().height);
        rendered_.emplace(bitmap.get(), lastTailRecipe_);
        tinted_.insert(bitmap.get());
        keep_.push_back(bitmap);
        return bitmap;
    }
    std::optional<image::HistogramData> maskedHistogram(const image::Image&, const image::Image&) override {
        image::HistogramData h = image::HistogramData::empty();
        h.luma[1] = 1; // marks "masked"
        return h;
    }
    std::optional<image::HistogramData> globalHistogram(const image::Image&) override {
        image::HistogramData h = image::HistogramData::empty();
        h.luma[0] = 1; // marks "global"
        return h;
    }
    std::shared_ptr<MaskRasterStore> makeMaskRasterStore(std::size_t) override {
        lastStore = std::make_shared<FakeMaskStore>();
        return lastStore;
    }

private:
    mutable std::mutex mutex_;
    std::vector<EditRecipe> tailRecipes_;
    EditRecipe lastTailRecipe_;
    std::map<const void*, EditRecipe> rendered_;
    std::set<const void*> tinted_;
    std::vector<PreviewBitmap> keep_; // keeps addresses unique for the test's lifetime
    int rasterizeCalls_ = 0;
    std::vector<bool> rasterizeStopped_;
    std::set<std::thread::id> rasterizeThreads_;
};

} // namespace vesk::test
