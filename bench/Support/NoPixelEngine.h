/*
 * Stands in for the preview engine so a harness measures graph building and editor bookkeeping
 * without pixel work. decode yields a fresh 8 x 8 image, and every later stage hands its input
 * straight back, so the image stays 8 x 8 from decode to rasterize. rasterize and tintOverlay
 * return the same 1 x 1 bitmap held by the engine, and both histograms come back empty. Mask
 * raster stores are the one thing made by a real DevelopPreviewEngine. renders is atomic so it can
 * be read while another thread renders.
 */
#pragma once
// A develop engine for harnesses that measure the editor's own main-thread work: it
// builds graphs without rendering and answers every pixel request with one shared,
// ready-made bitmap. It counts the renders it was asked for.

#include <atomic>
#include <memory>

#include "Editor/Preview/DevelopPreviewEngine.h"
#include "Platform/Image/PixelBuffer.h"
#include "TestSupport/StandardStages.h"

namespace vesk::bench {

// Each call allocates a new 8 x 8 buffer, so decoded images never share one buffer.
inline image::Image tinyImage() {
    auto buffer = std::make_shared<image::PixelBuffer>(8, 8);
    return image::Image::fromBuffer(buffer, image::AlphaMode::Straight, "bench-base");
}

class NoPixelEngine final : public PreviewEngine {
public:
    // Renders finished into pictures.
    std::atomic<int> renders{0};

    std::optional<RawLensInfo> lensInfo(const FileURL&) override { return RawLensInfo{}; }
    std::optional<image::Image> decode(const FileURL&, const RAWParams&, std::stop_token) override {
        return tinyImage();
    }
    // The scale is ignored, so every later stage still gets the 8 x 8 decode.
    image::Image downscale(const image::Image& decoded, double) override { return decoded; }
    bool warm(const image::Image&, std::stop_token) override { return true; }
    image::Image renderSpotInput(const EditRecipe&, const image::Image& decoded, const SubjectMasks&,
                                 const MaskImagesByLocal*, RenderTaps*, std::optional<int>) override {
        return decoded;
    }
    SpotInputPrefix spotInputPrefix(const EditRecipe&, const image::Image& decoded, const SubjectMasks&,
                                    const MaskImagesByLocal*, int locals) override {
        // The prefix keeps the locals count and the decoded image unchanged, which spotInputAfter
        // then returns as is.
        return {locals, decoded, {}, nullptr};
    }
    image::Image spotInputAfter(const SpotInputPrefix& prefix, const EditRecipe&, const image::Image&,
                                const SubjectMasks&, const MaskImagesByLocal*) override {
        return prefix.image;
    }
    std::optional<image::Image> maskCoverage(const EditRecipe&, const image::Image& content, const SubjectMasks&,
                                             std::size_t) override {
        return content;
    }
    image::Image maskImage(const LocalAdjustment&, const image::Rect&, const image::Image& content, const SubjectMasks&,
                           const SubjectRenderFocus&) override {
        return content;
    }
    image::Image outputGeometry(const EditRecipe&, const image::Image& image) override { return image; }
    image::Image tail(const EditRecipe&, const image::Image& spotInput) override { return spotInput; }
    PreviewBitmap rasterize(const image::Image&, std::stop_token) override {
        // Only rasterize counts; tintOverlay hands back the same bitmap without raising renders.
        ++renders;
        return bitmap_;
    }
    PreviewBitmap tintOverlay(const image::Image&, const image::Image&, std::stop_token) override { return bitmap_; }
    std::optional<image::HistogramData> maskedHistogram(const image::Image&, const image::Image&) override {
        return image::HistogramData::empty();
    }
    std::optional<image::HistogramData> globalHistogram(const image::Image&) override {
        return image::HistogramData::empty();
    }
    std::shared_ptr<MaskRasterStore> makeMaskRasterStore(std::size_t capacity) override {
        return real_.makeMaskRasterStore(capacity);
    }

private:
    // One opaque black pixel, shared by every bitmap answer rather than made per request.
    PreviewBitmap bitmap_ = std::make_shared<image::Rgba8Bitmap>(image::Rgba8Bitmap{1, 1, {0, 0, 0, 255}});
    // Used only by makeMaskRasterStore, so the stores match the real engine's.
    DevelopPreviewEngine real_{test::sharedStandardStages()};
};

} // namespace vesk::bench
