#include "App/Canvas/ScaledImageCache.h"

#include <algorithm>
#include <iterator>
#include <utility>

namespace vesk {

QImage wrapBitmap(const image::Rgba8Bitmap& b) {
    if (b.width <= 0 || b.height <= 0 || b.pixels.size() < std::size_t(b.width) * std::size_t(b.height) * 4) return {};
    return QImage(b.pixels.data(), b.width, b.height, b.width * 4, QImage::Format_RGBA8888_Premultiplied);
}

bool isOpaque(const image::Rgba8Bitmap& b) {
    const std::uint8_t* p = b.pixels.data();
    const std::size_t n = b.pixels.size();
    std::uint8_t all = 255;
    for (std::size_t i = 3; i < n; i += 4) all &= p[i];
    return all == 255;
}

QImage scaledPicture(const image::Rgba8Bitmap& bitmap, QSize deviceSize) {
    QImage source = wrapBitmap(bitmap);
    if (source.isNull() || deviceSize.isEmpty()) return {};
    const QImage::Format format = isOpaque(bitmap) ? QImage::Format_RGB32 : QImage::Format_ARGB32_Premultiplied;
    return source.size() == deviceSize
               ? source.convertToFormat(format)
               : source.scaled(deviceSize, Qt::IgnoreAspectRatio, Qt::SmoothTransformation).convertToFormat(format);
}

ScaledImageCache::ScaledImageCache() = default;
ScaledImageCache::~ScaledImageCache() = default;

void ScaledImageCache::setBackground(MainQueue& mainQueue, std::shared_ptr<SerialExecutor> queue,
                                     std::function<void()> arrived) {
    worker_ = std::make_unique<BackgroundPicture>(mainQueue, std::move(queue));
    arrived_ = std::move(arrived);
    requested_.reset();
}

ScaledImageCache::Entry* ScaledImageCache::find(const PreviewBitmap& bitmap, QSize deviceSize, qreal dpr) {
    for (Entry& e : entries_)
        if (e.bitmap == bitmap && e.size == deviceSize && e.dpr == dpr) return &e;
    return nullptr;
}

const QPixmap& ScaledImageCache::add(PreviewBitmap bitmap, QSize deviceSize, qreal dpr, QImage picture, bool used) {
    QPixmap pixmap = QPixmap::fromImage(std::move(picture));
    pixmap.setDevicePixelRatio(dpr);
    entries_.push_back({std::move(bitmap), deviceSize, dpr, std::move(pixmap), used});
    return entries_.back().pixmap;
}

const QPixmap& ScaledImageCache::scaled(const PreviewBitmap& bitmap, QSize deviceSize, qreal dpr) {
    if (!bitmap || deviceSize.isEmpty()) return null_;
    if (Entry* e = find(bitmap, deviceSize, dpr)) {
        e->used = true;
        return e->pixmap;
    }
    QImage picture = scaledPicture(*bitmap, deviceSize);
    if (picture.isNull()) return null_;
    ++misses_;
    return add(bitmap, deviceSize, dpr, std::move(picture), true);
}

bool ScaledImageCache::prepareFrame(const PreviewBitmap& bitmap, QSize deviceSize, qreal dpr) {
    if (!worker_ || !bitmap || bitmap == frame_ || frameSize_ != deviceSize || frameDpr_ != dpr) return false;
    if (!find(frame_, deviceSize, dpr) || find(bitmap, deviceSize, dpr)) return false;
    if (requested_ == bitmap) return true;
    requested_ = bitmap;
    worker_->request([bitmap, deviceSize] { return scaledPicture(*bitmap, deviceSize); },
                     [this, bitmap, deviceSize, dpr](QImage picture) {
                         requested_.reset();
                         if (picture.isNull()) {
                             frame_.reset(); // the repaint tries it at once, as without a worker
                         } else {
                             ++misses_;
                             // Unused until a paint draws it; from now on it is the
                             // frame answered while a later one is being scaled, even
                             // if that one is asked for before the repaint comes.
                             add(bitmap, deviceSize, dpr, std::move(picture), false);
                             frame_ = bitmap;
                         }
                         if (arrived_) arrived_();
                     });
    return true;
}

const QPixmap& ScaledImageCache::scaledFrame(const PreviewBitmap& bitmap, QSize deviceSize, qreal dpr) {
    if (!bitmap || deviceSize.isEmpty()) return null_;
    if (prepareFrame(bitmap, deviceSize, dpr)) {
        // A new frame of the same view: the one before stays until the worker is done.
        Entry* before = find(frame_, deviceSize, dpr);
        before->used = true;
        return before->pixmap;
    }
    // The frame itself, made now if need be: a request for another frame is moot.
    if (requested_) {
        worker_->cancel();
        requested_.reset();
    }
    frame_ = bitmap;
    frameSize_ = deviceSize;
    frameDpr_ = dpr;
    return scaled(bitmap, deviceSize, dpr);
}

void ScaledImageCache::endPaint() {
    const auto unused = std::stable_partition(entries_.begin(), entries_.end(), [](const Entry& e) { return e.used; });
    if (worker_ && unused != entries_.end()) {
        // The frames a drag leaves behind are freed on the worker, which made their
        // pictures (and not in the middle of the interface thread's frame).
        worker_->release(std::vector<Entry>(std::make_move_iterator(unused), std::make_move_iterator(entries_.end())));
    }
    entries_.erase(unused, entries_.end());
    for (Entry& e : entries_) e.used = false;
}

} // namespace vesk
