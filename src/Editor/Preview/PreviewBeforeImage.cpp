// The before image of split compare, a part of PreviewRenderCoordinator.

#include "Editor/Preview/BeforeRecipe.h"
#include "Editor/Preview/PreviewRenderCoordinator.h"

namespace vesk {

std::optional<PreviewRenderCoordinator::BeforeKey> PreviewRenderCoordinator::currentBeforeKey() const {
    const std::shared_ptr<PreviewRenderHost> host = lockHost();
    if (!host || !host->showSplitCompare()) return std::nullopt;
    if (!base_ || !baseURL_) return std::nullopt;
    // No RAW parameters: a RAW edit keeps the shown image until the re-decoded base is
    // adopted, which changes the generation.
    return BeforeKey{*baseURL_, adoptedBaseGeneration_, host->recipe().crop};
}

void PreviewRenderCoordinator::cancelBeforeRequest() {
    if (!beforeRequestedKey_) return;
    ++beforeRequestGeneration_; // a render already running finishes and is then dropped
    beforeRequestedKey_.reset();
}

void PreviewRenderCoordinator::invalidateBeforeImage() {
    if (!beforeRequestedKey_ && !beforeCacheKey_ && !renderOutput_.beforeImage()) return;
    shownRequest_.reset();
    cancelBeforeRequest();
    beforeCacheKey_.reset();
    renderOutput_.setBeforeImage(nullptr);
}

std::optional<PreviewRenderCoordinator::BeforeKey> PreviewRenderCoordinator::reconcileBeforeOutput() {
    const std::optional<BeforeKey> key = currentBeforeKey();
    if (!key) {
        invalidateBeforeImage();
        return std::nullopt;
    }
    // A before image of another key is never shown.
    if (!(beforeCacheKey_ == key && renderOutput_.beforeImage())) {
        beforeCacheKey_.reset();
        renderOutput_.setBeforeImage(nullptr);
    }
    if (beforeRequestedKey_ && beforeRequestedKey_ != key) cancelBeforeRequest();
    return key;
}

void PreviewRenderCoordinator::ensureBeforeImage() {
    const std::optional<BeforeKey> key = reconcileBeforeOutput();
    if (!key || !base_) return;
    if (beforeCacheKey_ == key && renderOutput_.beforeImage()) return; // current
    if (beforeRequestedKey_ == key) return;                            // in flight
    beforeRequestedKey_ = key;
    const long long gen = ++beforeRequestGeneration_;

    // The RAW parameters the host has now: those the base was just decoded with, or
    // newer ones whose re-decode will bring another base (and another render).
    const std::shared_ptr<PreviewRenderHost> host = lockHost();
    if (!host) return;
    EditRecipe recipe = makeBeforeRecipe(host->recipe());
    recipe.crop = key->crop;
    const image::Image input =
        engine_->renderSpotInput(recipe, *base_, SubjectMasks::none(), nullptr, nullptr, std::nullopt);

    std::weak_ptr<PreviewRenderCoordinator*> weak = self_;
    MainQueue* mainQueue = &mainQueue_;
    const bool queued = queues_.render->async([engine = engine_, weak, mainQueue, recipe, input, gen, key = *key] {
        PreviewBitmap bitmap;
        try {
            bitmap = engine->rasterize(engine->tail(recipe, input), {});
        } catch (...) {
            bitmap.reset(); // a failed before render only clears its request
        }
        mainQueue->post([weak, bitmap = std::move(bitmap), gen, key] {
            if (auto self = weak.lock()) (*self)->adoptBeforeImage(bitmap, gen, key);
        });
    });
    if (!queued) beforeRequestedKey_.reset();
}

void PreviewRenderCoordinator::adoptBeforeImage(PreviewBitmap bitmap, long long gen, const BeforeKey& key) {
    if (!bitmap) {
        // Let the next build ask again.
        if (gen == beforeRequestGeneration_ && beforeRequestedKey_ == key) beforeRequestedKey_.reset();
        return;
    }
    if (gen != beforeRequestGeneration_ || beforeRequestedKey_ != key || currentBeforeKey() != key) return;
    renderOutput_.setBeforeImage(std::move(bitmap));
    beforeCacheKey_ = key;
    beforeRequestedKey_.reset();
}

void PreviewRenderCoordinator::splitCompareDidChange(bool active) {
    invalidateBeforeImage();
    if (active) {
        if (tileHooks_) tileHooks_->supersedeCropTileWork();
        renderOutput_.clearCropTile();
        shownRequest_.reset();
    }
}

} // namespace vesk
