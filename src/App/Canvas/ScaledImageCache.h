#pragma once
// Rendered bitmaps scaled once to the device pixels they are drawn at, so that a
// repaint only copies pixels. Entries are keyed by the bitmap's identity (a new frame is
// a new bitmap), its target size in device pixels and the device pixel ratio; an entry
// not used during a paint is dropped when the paint ends, so old frames do not pile up.
//
// With a worker (setBackground), a new frame at the size and density of the frame drawn
// before it is scaled on the worker: until it arrives, scaledFrame() answers the frame
// before (the picture stays on screen for the few milliseconds instead of the
// interface thread stopping for them), then `arrived` asks for a repaint. The first
// frame, a new size or density, and everything without a worker are scaled at once.

#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include <QImage>
#include <QPixmap>

#include "App/Canvas/BackgroundPicture.h"
#include "Editor/Preview/PreviewTypes.h"

namespace vesk {

// The bitmap's pixels as a QImage without a copy; the bitmap must outlive it.
QImage wrapBitmap(const image::Rgba8Bitmap& bitmap);

// Every pixel fully opaque.
bool isOpaque(const image::Rgba8Bitmap& bitmap);

// The whole bitmap scaled to `deviceSize` device pixels: opaque pictures (the usual
// case) in an opaque format, so that drawing them is a plain copy instead of a blend; a
// null image for an empty bitmap or size. Safe on any thread.
QImage scaledPicture(const image::Rgba8Bitmap& bitmap, QSize deviceSize);

class ScaledImageCache {
public:
    ScaledImageCache();
    ~ScaledImageCache();

    // The whole bitmap scaled to `deviceSize` pixels, tagged with `dpr`; a null pixmap
    // for an empty bitmap or size.
    const QPixmap& scaled(const PreviewBitmap& bitmap, QSize deviceSize, qreal dpr);
    // The same for the stream of frames of one view (the preview): with a worker, a new
    // frame at the size and density of the last one drawn comes from the worker, and the
    // last one is answered until it arrives.
    const QPixmap& scaledFrame(const PreviewBitmap& bitmap, QSize deviceSize, qreal dpr);
    // Starts scaling `bitmap` on the worker when scaledFrame() would: true when its
    // picture will arrive (or is on its way), so that the view repaints only then.
    bool prepareFrame(const PreviewBitmap& bitmap, QSize deviceSize, qreal dpr);
    // Scales new frames on `queue`, calling `arrived` on the main queue when one is ready.
    void setBackground(MainQueue& mainQueue, std::shared_ptr<SerialExecutor> queue, std::function<void()> arrived);
    // A frame is being scaled on the worker.
    bool framePending() const { return worker_ && worker_->pending(); }
    // Destroys `value` (a bitmap of the view let go) on the worker, here without one.
    template <class T> void release(T value) {
        if (worker_) worker_->release(std::move(value));
    }
    // Drops the entries not used since the last call.
    void endPaint();
    void clear() { entries_.clear(); }
    std::size_t size() const { return entries_.size(); }
    // Scaled images made so far (a repaint of an unchanged frame makes none), on the
    // main thread and on the worker.
    int misses() const { return misses_; }

private:
    struct Entry {
        PreviewBitmap bitmap;
        QSize size;
        qreal dpr = 1;
        QPixmap pixmap;
        bool used = false;
    };
    Entry* find(const PreviewBitmap& bitmap, QSize deviceSize, qreal dpr);
    const QPixmap& add(PreviewBitmap bitmap, QSize deviceSize, qreal dpr, QImage picture, bool used);

    std::vector<Entry> entries_;
    QPixmap null_;
    int misses_ = 0;
    // The frame last answered by scaledFrame(), and the one on the worker.
    PreviewBitmap frame_;
    QSize frameSize_;
    qreal frameDpr_ = 0;
    PreviewBitmap requested_;
    std::unique_ptr<BackgroundPicture> worker_;
    std::function<void()> arrived_;
};

} // namespace vesk
