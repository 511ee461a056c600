#pragma once
// Rendered bitmaps scaled once to the device pixels they are drawn at, so that a
// repaint only copies pixels. Entries are keyed by the bitmap's identity (a new frame is
// a new bitmap), its target size in device pixels and the device pixel ratio; an entry
// not used during a paint is dropped when the paint ends, so old frames do not pile up.

#include <vector>

#include <QImage>
#include <QPixmap>

#include "Editor/Preview/PreviewTypes.h"

namespace vesk {

// The bitmap's pixels as a QImage without a copy; the bitmap must outlive it.
QImage wrapBitmap(const image::Rgba8Bitmap& bitmap);

// Every pixel fully opaque.
bool isOpaque(const image::Rgba8Bitmap& bitmap);

class ScaledImageCache {
public:
    // The whole bitmap scaled to `deviceSize` pixels, tagged with `dpr`; a null pixmap
    // for an empty bitmap or size.
    const QPixmap& scaled(const PreviewBitmap& bitmap, QSize deviceSize, qreal dpr);
    // Drops the entries not used since the last call.
    void endPaint();
    void clear() { entries_.clear(); }
    std::size_t size() const { return entries_.size(); }
    // Scaled images made so far (a repaint of an unchanged frame makes none).
    int misses() const { return misses_; }

private:
    struct Entry {
        PreviewBitmap bitmap;
        QSize size;
        qreal dpr = 1;
        QPixmap pixmap;
        bool used = false;
    };
    std::vector<Entry> entries_;
    QPixmap null_;
    int misses_ = 0;
};

} // namespace vesk
