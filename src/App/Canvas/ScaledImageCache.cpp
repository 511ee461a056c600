#include "App/Canvas/ScaledImageCache.h"

#include <algorithm>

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

const QPixmap& ScaledImageCache::scaled(const PreviewBitmap& bitmap, QSize deviceSize, qreal dpr) {
    if (!bitmap || deviceSize.isEmpty()) return null_;
    for (Entry& e : entries_)
        if (e.bitmap == bitmap && e.size == deviceSize && e.dpr == dpr) {
            e.used = true;
            return e.pixmap;
        }
    QImage source = wrapBitmap(*bitmap);
    if (source.isNull()) return null_;
    ++misses_;
    // Opaque pictures (the usual case) become an opaque format: drawing them is then a
    // plain copy instead of a blend.
    const QImage::Format format = isOpaque(*bitmap) ? QImage::Format_RGB32 : QImage::Format_ARGB32_Premultiplied;
    QImage scaled =
        source.size() == deviceSize
            ? source.convertToFormat(format)
            : source.scaled(deviceSize, Qt::IgnoreAspectRatio, Qt::SmoothTransformation).convertToFormat(format);
    QPixmap pixmap = QPixmap::fromImage(std::move(scaled));
    pixmap.setDevicePixelRatio(dpr);
    entries_.push_back({bitmap, deviceSize, dpr, std::move(pixmap), true});
    return entries_.back().pixmap;
}

void ScaledImageCache::endPaint() {
    entries_.erase(std::remove_if(entries_.begin(), entries_.end(), [](const Entry& e) { return !e.used; }),
                   entries_.end());
    for (Entry& e : entries_) e.used = false;
}

} // namespace vesk
