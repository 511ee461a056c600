/*
 * Computes the preview histogram off the main thread in three hops. update debounces on the main
 * queue, the debounced step hands the image to the serial queue, and the result is posted back to
 * the main queue for publish. Each request increments token_, and publish drops results that are
 * no longer newest. Background closures hold only a weak copy of self_, which the model owns, and
 * lock it on the main thread.
 */
#include "Editor/Viewport/PreviewHistogramModel.h"

#include <utility>

#include "Editor/Runtime/BackgroundWorkPriority.h"
#include "Platform/Image/Color.h"
#include "Platform/Image/Image.h"

namespace vesk {

namespace {

// The bitmap back in the pipeline's terms (linear, straight alpha), so that the
// pipeline's sampling rule applies to it like to any other image.
image::Image imageOfBitmap(const image::Rgba8Bitmap& bitmap) {
    auto buffer = std::make_shared<image::PixelBuffer>(bitmap.width, bitmap.height);
    const std::size_t count = std::size_t(bitmap.width) * std::size_t(bitmap.height);
    // The loop stops at the pixel count or the end of the pixel array, whichever comes first.
    for (std::size_t i = 0; i < count && i * 4 + 3 < bitmap.pixels.size(); ++i) {
        const std::uint8_t* src = &bitmap.pixels[i * 4];
        float* dst = &buffer->pixels[i * 4];
        double a = src[3] / 255.0;
        dst[3] = static_cast<float>(a);
        // Colour is divided by alpha before decoding. A pixel of 64 at alpha 128 gives about 0.5.
        // Channels of zero-alpha pixels are not written.
        for (int c = 0; c < 3 && a > 0; ++c) dst[c] = static_cast<float>(image::srgbDecode(src[c] / 255.0 / a));
    }
    return image::Image::fromBuffer(std::move(buffer), image::AlphaMode::Straight);
}

} // namespace

PreviewHistogramModel::Analysis PreviewHistogramModel::standardAnalysis() {
    return {[](const image::Rgba8Bitmap& bitmap) {
                // An empty bitmap yields the empty histogram without building a buffer.
                if (bitmap.width < 1 || bitmap.height < 1) return HistogramData::empty();
                return image::Histogram::compute(imageOfBitmap(bitmap));
            },
            [](const image::Rgba8Bitmap& bitmap) -> Bitmap {
                auto overlay = image::ClippingOverlay::image(bitmap);
                // When the overlay function returns nothing, no overlay is published.
                if (!overlay) return nullptr;
                return std::make_shared<const image::Rgba8Bitmap>(std::move(*overlay));
            }};
}

PreviewHistogramModel::PreviewHistogramModel(MainQueue& mainQueue, Analysis analysis,
                                             std::shared_ptr<SerialExecutor> queue, QObject* parent)
    : QObject(parent), mainQueue_(mainQueue), analysis_(std::move(analysis)), queue_(std::move(queue)),
      pending_(mainQueue), self_(std::make_shared<PreviewHistogramModel*>(this)) {
    if (!queue_) queue_ = std::make_shared<SerialQueue>(queueLabel, BackgroundWorkPriority::histogram);
}

PreviewHistogramModel::~PreviewHistogramModel() = default;

void PreviewHistogramModel::update(Bitmap image, bool wantClipping) {
    // The generation is raised first, so any result already in flight is dropped at publish.
    const std::int64_t token = ++token_;
    pending_.cancel();
    // An unclaimed earlier image is moved into a no-op task, so its last reference is released on
    // the queue.
    if (waiting_ && *waiting_) queue_->async([dropped = std::move(*waiting_)] {});
    waiting_.reset();
    // Clearing happens at once, without the debounce. Both signals fire even if the outputs were
    // already empty.
    if (!image) {
        data_ = HistogramData::empty();
        emit dataChanged();
        clippingImage_.reset();
        emit clippingImageChanged();
        return;
    }

    // The slot is shared with the debounced closure. Once the closure moves the image out,
    // *waiting_ is empty and the release step above skips it.
    waiting_ = std::make_shared<Bitmap>(std::move(image));
    std::weak_ptr<PreviewHistogramModel*> weak = self_;
    pending_.schedule(debounceSeconds, [weak, waiting = waiting_, wantClipping, token, queue = queue_,
                                        analysis = analysis_, main = &mainQueue_]() mutable {
        Bitmap image = std::move(*waiting);
        // The computation copies what it needs; only the publishing step needs the model.
        queue->async([weak, image = std::move(image), wantClipping, token, analysis = std::move(analysis), main] {
            // A computation that throws counts as an image that cannot be sampled: the
            // empty histogram and no overlay are published, and the queue lives on.
            HistogramData data = HistogramData::empty();
            Bitmap clipping;
            try {
                if (analysis.histogram) data = analysis.histogram(*image);
                if (wantClipping && analysis.clippingOverlay) clipping = analysis.clippingOverlay(*image);
            } catch (...) {
                data = HistogramData::empty();
                clipping = nullptr;
            }
            try {
                // The result is posted back to the main thread. If posting throws, the failure is
                // caught, the result is lost, and the next request publishes.
                main->post([weak, token, data = std::move(data), clipping = std::move(clipping)]() mutable {
                    if (auto self = weak.lock()) (*self)->publish(token, std::move(data), std::move(clipping));
                });
            } catch (...) {
                // Not even the hand-back could be made; the next request publishes.
            }
        });
    });
}

void PreviewHistogramModel::publish(std::int64_t token, HistogramData data, Bitmap clipping) {
    // Results of superseded requests arrive here and are discarded.
    if (token != token_) return;
    data_ = std::move(data);
    emit dataChanged();
    clippingImage_ = std::move(clipping);
    emit clippingImageChanged();
}

} // namespace vesk
