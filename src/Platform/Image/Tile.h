#pragma once
// Pixel memory of the evaluator: float RGBA, premultiplied alpha, covering a whole-pixel
// region of the plane. Rows are stored bottom-up (row 0 is the region's lowest y), so
// indexing follows plane coordinates directly; only the sinks flip to top-first.

#include <cstddef>
#include <cstring>
#include <memory>

#include "Platform/Foundation/FloatStorage.h"
#include "Platform/Image/Extent.h"

namespace vesk::image {

// A read-only window onto pixels of some region (a tile buffer, or a part of a larger
// materialised buffer). Coordinates are absolute plane pixels.
struct TileView {
    const float* base = nullptr; // pixel (rect.x0, rect.y0)
    IRect rect;
    std::size_t stride = 0; // floats per row

    const float* row(int y) const { return base + std::ptrdiff_t(y - rect.y0) * std::ptrdiff_t(stride); }
    const float* at(int x, int y) const { return row(y) + std::ptrdiff_t(x - rect.x0) * 4; }
};

// A writable window onto pixels of a region (a tile buffer or part of a larger one).
// A window onto a top-first buffer steps back one row per plane row: its stride holds
// that negative step modulo 2^64, which row() converts back.
struct TileSpan {
    float* base = nullptr; // pixel (rect.x0, rect.y0)
    IRect rect;
    std::size_t stride = 0; // floats per row

    float* row(int y) const { return base + std::ptrdiff_t(y - rect.y0) * std::ptrdiff_t(stride); }
    float* at(int x, int y) const { return row(y) + std::ptrdiff_t(x - rect.x0) * 4; }
    TileView view() const { return {base, rect, stride}; }
    // Zeroes every pixel outside `keep` (which may reach beyond the span).
    void zeroOutside(const IRect& keep) const;
};

// Owned pixels of a region. The contents start undefined; whoever fills a buffer writes
// every pixel of it.
class TileBuffer {
public:
    TileBuffer() = default;
    explicit TileBuffer(const IRect& rect)
        : rect_(rect), stride_(std::size_t(rect.isEmpty() ? 0 : rect.width()) * 4),
          capacity_(stride_ * std::size_t(rect.isEmpty() ? 0 : rect.height())),
          data_(capacity_ ? allocateFloats(capacity_) : nullptr) {}

    // Floats the storage holds; `reshape` reuses it for another region that fits.
    std::size_t capacity() const { return capacity_; }
    static std::size_t floatsFor(const IRect& r) {
        return r.isEmpty() ? 0 : std::size_t(r.width()) * 4 * std::size_t(r.height());
    }
    bool reshape(const IRect& rect) {
        if (floatsFor(rect) > capacity_) return false;
        rect_ = rect;
        stride_ = std::size_t(rect.isEmpty() ? 0 : rect.width()) * 4;
        return true;
    }

    const IRect& rect() const { return rect_; }
    std::size_t stride() const { return stride_; }
    float* data() { return data_.get(); }
    const float* data() const { return data_.get(); }
    float* row(int y) { return data_.get() + std::ptrdiff_t(y - rect_.y0) * std::ptrdiff_t(stride_); }
    const float* row(int y) const { return data_.get() + std::ptrdiff_t(y - rect_.y0) * std::ptrdiff_t(stride_); }
    float* at(int x, int y) { return row(y) + std::ptrdiff_t(x - rect_.x0) * 4; }
    const float* at(int x, int y) const { return row(y) + std::ptrdiff_t(x - rect_.x0) * 4; }
    TileView view() const { return {data_.get(), rect_, stride_}; }
    TileSpan span() { return {data_.get(), rect_, stride_}; }

private:
    IRect rect_;
    std::size_t stride_ = 0;
    std::size_t capacity_ = 0;
    // Large buffers (whole stages) are backed by huge pages where the system offers
    // them: a fresh stage buffer then costs a few hundred page faults, not a hundred
    // thousand. Throws std::bad_alloc like new.
    static float* allocateFloats(std::size_t count);
    std::unique_ptr<float[], memory::FreeFloats> data_;
};

// Copies row y of `src` over columns [x0, x1) into dst (4 floats a pixel), with zeros
// where the view has no pixels.
void copyRowZeroPadded(const TileView& src, int y, int x0, int x1, float* dst);
// Copies row y of `src` over columns [x0, x1) into dst, the columns outside [lo, hi)
// repeating the nearest one inside: `src` must hold those of [x0, x1) clamped into it.
void copyRowEdgeExtended(const TileView& src, int y, int lo, int hi, int x0, int x1, float* dst);

} // namespace vesk::image
