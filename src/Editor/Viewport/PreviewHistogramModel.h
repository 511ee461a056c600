#pragma once
// The histogram (and, on request, the clipping overlay) of the preview image, computed
// in the background and published on the main thread. Requests less than 0.12 s apart
// replace one another (trailing-edge debounce); a computation already running when a
// newer request arrives runs to its end, but its result is dropped by the generation.
//
// The arithmetic is injected (`Analysis`; standardAnalysis() is the image pipeline's
// sampled 256-bin histogram and full-size clipping overlay of an 8-bit bitmap; tests
// pass their own). Computations run on the model's own
// serial queue ("vesk.histogram", user-initiated) unless one is given (tests pass a
// ManualSerialQueue). Destroying the model cancels nothing: work still scheduled runs,
// finds the model gone and publishes nothing.
//
// `data` and `clippingImage` are output properties: their signals fire on every
// assignment, and the model assigns only when a result is published or cleared.

#include <cstdint>
#include <functional>
#include <memory>

#include <QObject>

#include "Editor/Runtime/MainQueueDebouncedWork.h"
#include "Platform/Dispatch/MainQueue.h"
#include "Platform/Dispatch/SerialQueue.h"
#include "Platform/Image/Bitmap.h"
#include "Platform/Image/Histogram.h"

namespace vesk {

class PreviewHistogramModel : public QObject {
    Q_OBJECT
public:
    using Bitmap = std::shared_ptr<const image::Rgba8Bitmap>;
    using HistogramData = image::HistogramData;

    struct Analysis {
        // The histogram of the image (the empty histogram when it cannot be sampled).
        std::function<HistogramData(const image::Rgba8Bitmap&)> histogram;
        // The clipping overlay at the image's size; nothing when no pixel is clipped.
        std::function<Bitmap(const image::Rgba8Bitmap&)> clippingOverlay;
    };

    // The sampled histogram (longest edge at most 512 pixels) and the clipping overlay.
    static Analysis standardAnalysis();

    static constexpr double debounceSeconds = 0.12;
    static constexpr const char* queueLabel = "vesk.histogram";

    explicit PreviewHistogramModel(MainQueue& mainQueue, Analysis analysis = standardAnalysis(),
                                   std::shared_ptr<SerialExecutor> queue = nullptr, QObject* parent = nullptr);
    ~PreviewHistogramModel() override;

    const HistogramData& data() const { return data_; }
    const Bitmap& clippingImage() const { return clippingImage_; }
    // Generation of the newest request.
    std::int64_t token() const { return token_; }

    // Main thread. An image schedules a computation 0.12 s from now; none clears both
    // outputs at once and drops every earlier request. The image of a dropped request
    // is let go on the queue: it may be the last hold on a whole preview frame.
    void update(Bitmap image, bool wantClipping);

signals:
    void dataChanged();
    void clippingImageChanged();

private:
    void publish(std::int64_t token, HistogramData data, Bitmap clipping);

    MainQueue& mainQueue_;
    Analysis analysis_;
    std::shared_ptr<SerialExecutor> queue_;
    MainQueueDebouncedWork pending_;
    // The image of the request pending_ holds, shared with it (main thread only).
    std::shared_ptr<Bitmap> waiting_;
    HistogramData data_ = HistogramData::empty();
    Bitmap clippingImage_;
    std::int64_t token_ = 0;
    // Background work reaches the model only through this, checked on the main thread.
    std::shared_ptr<PreviewHistogramModel*> self_;
};

} // namespace vesk
