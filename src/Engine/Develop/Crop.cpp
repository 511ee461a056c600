#include "Engine/Develop/Crop.h"

#include <cmath>
#include <numbers>

#include "Platform/Image/Orientation.h"

namespace vesk::Crop {

using image::Affine;
using image::Image;
using image::Rect;

Image straighten(const Image& input, float radians) {
    if (radians == 0 || !std::isfinite(radians) || input.isEmpty() || input.isInfinite()) return input;
    const Rect e = input.extent();
    const double c = std::abs(std::cos(double(radians))), s = std::abs(std::sin(double(radians)));
    // The smallest scale at which the rotated picture still covers the whole extent.
    const double scale = std::max(c + s * e.height / e.width, c + s * e.width / e.height);
    const Affine t = Affine::translation(-e.midX(), -e.midY())
                         .then(Affine::rotation(double(radians)))
                         .then(Affine::scale(scale, scale))
                         .then(Affine::translation(e.midX(), e.midY()));
    return input.clampedToExtent().transformed(t).cropped(e);
}

namespace {

// The crop rectangle of `r` in the pixel frame of `e` (origin bottom left, y up), not
// rounded; null when the rectangle is empty or misses the extent.
Rect cropRectangle(const NormRect& r, const Rect& e) {
    if (e.isNull() || e.isInfinite() || !(r.w > 0) || !(r.h > 0)) return Rect::null();
    const Rect wanted{e.minX() + e.width * r.x, e.minY() + e.height - (r.y + r.h) * e.height, r.w * e.width,
                      r.h * e.height};
    const Rect cut = wanted.intersected(e);
    return (cut.isNull() || cut.isInfinite()) ? Rect::null() : cut;
}

} // namespace

Image applyOrientation(const ImageOrientation& orientation, const Image& input) {
    return image::orient(input, orientation.quarterTurns(), orientation.mirrored());
}

Image apply(const CropSpec& spec, const Image& input) {
    if (spec.rect == NormRect::full() && spec.straightenDegrees == 0) return applyOrientation(spec.orientation, input);
    Image x = input;
    if (spec.straightenDegrees != 0) {
        const Image s = straighten(x, float(spec.straightenDegrees * -std::numbers::pi / 180.0));
        if (!s.isEmpty() && !s.isInfinite()) x = s;
    }
    const Rect cut = cropRectangle(spec.rect, x.extent());
    if (!cut.isNull()) x = x.cropped(cut);
    return applyOrientation(spec.orientation, x);
}

} // namespace vesk::Crop
