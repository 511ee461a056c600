#include "Platform/Image/Orientation.h"

namespace vesk::image {

Image orient(const Image& image, int quarterTurns, bool mirrored) {
    const int turns = quarterTurns & 3;
    if (turns == 0 && !mirrored) return image;
    const Rect e = image.extent();
    if (!e.isFinite()) return image;
    Affine t;
    if (mirrored) t = Affine::scale(-1, 1).then(Affine::translation(2 * e.midX(), 0));
    // Clockwise on screen (y up) is a negative angle: exact quarter turns, no rounding.
    if (turns != 0) t = t.then(Affine::quarterTurns(-turns));
    const Rect turned = t.apply(e);
    if (turned.isFinite()) t = t.then(Affine::translation(e.minX() - turned.minX(), e.minY() - turned.minY()));
    return image.transformed(t);
}

} // namespace vesk::image
