#pragma once
// The image handle: an immutable, cheaply copied reference to a node graph. Building
// images does no pixel work; a RenderContext computes the pixels of a region when
// asked. Pixels are float RGBA in linear light with sRGB primaries, alpha
// premultiplied, unclamped; outside its extent an image is transparent black.
//
// Operations that change nothing (a crop that contains the extent, an identity
// transform, ...) return the very same handle, which `isSameAs` detects.

#include <array>
#include <memory>

#include "Platform/Image/Affine.h"
#include "Platform/Image/Bitmap.h"
#include "Platform/Image/Node.h"
#include "Platform/Image/PixelBuffer.h"

namespace vesk::image {

// RGBA colour, linear light, straight (not premultiplied) alpha.
struct Rgba {
    float r = 0, g = 0, b = 0, a = 1;
    friend bool operator==(const Rgba&, const Rgba&) = default;
};

enum class AlphaMode { Straight, Premultiplied };

class Image {
public:
    // The empty image: null extent, renders as transparent black.
    Image();
    explicit Image(NodePtr node);

    // A source over the buffer's pixels; the buffer's top row becomes the top of the
    // extent (0, 0, width, height). The buffer is shared, never copied. `identity` names
    // the buffer's content for cache keys (default: the buffer object itself, which the
    // graph keeps alive, so the key cannot be reused by another buffer).
    static Image fromBuffer(SharedPixelBuffer buffer, AlphaMode alpha = AlphaMode::Straight, std::string identity = {});
    // A grey source over an 8-bit mask bitmap (top row first): value v/255 in red, green
    // and blue, alpha 1; extent (0, 0, width, height). Kept as bytes, expanded per tile.
    static Image fromGrey8(std::shared_ptr<const Grey8Bitmap> bitmap, std::string identity = {});
    // An infinite image of one colour.
    static Image constant(const Rgba& colour);

    const Rect& extent() const { return node_->extent(); }
    bool isEmpty() const { return node_->extent().isNull(); }
    bool isInfinite() const { return node_->extent().isInfinite(); }
    const NodePtr& node() const { return node_; }
    const Digest& digest() const { return node_->digest(); }
    bool isSameAs(const Image& o) const { return node_ == o.node_; }

    // Geometry (Geometry.cpp).
    // Pixels whose centre lies outside `r` become transparent; extent = extent ∩ r.
    Image cropped(const Rect& r) const;
    // Resampled through the transform (bilinear; exact for whole-pixel translations,
    // quarter turns and mirrors). A singular or non-finite transform gives the empty image.
    Image transformed(const Affine& t) const;
    Image translated(double dx, double dy) const { return transformed(Affine::translation(dx, dy)); }
    // Repeats the edge pixels to infinity. Infinite and empty images return themselves.
    Image clampedToExtent() const;

    // Compositing (Compositing.cpp): this image source-over `background`.
    Image composited(const Image& background) const;

    // Marks this image as the intermediate that render contexts keep between renders
    // (the develop chain's cache boundary). Pixels are unchanged.
    Image cached() const;

private:
    NodePtr node_;
};

} // namespace vesk::image
