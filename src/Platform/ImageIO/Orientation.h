#pragma once
// EXIF orientation (1...8): how the stored pixels must be turned to show the picture
// upright. Decoders apply it exactly once, here, after colour conversion:
//   1 as stored          2 mirrored left-right       3 turned 180°
//   4 mirrored top-down  5 transposed (mirror about the top-left diagonal)
//   6 turned 90° clockwise   7 transversed (mirror about the top-right diagonal)
//   8 turned 90° counter-clockwise
// Values outside 1...8 count as 1.

#include "Platform/Image/Image.h"
#include "Platform/Image/PixelBuffer.h"

namespace vesk::imageio {

int normalizedOrientation(int exifOrientation);

// True for 5...8, whose upright picture has width and height exchanged.
bool orientationSwapsAxes(int exifOrientation);

// The upright picture. Orientation 1 returns the buffer itself without copying.
image::PixelBuffer applyOrientation(image::PixelBuffer stored, int exifOrientation);
// The same as a node of the render graph, pixel for pixel.
image::Image orientedUpright(const image::Image& stored, int exifOrientation);

// LibRaw's `flip` (its 0 ... 7 bit code: 1 mirror, 2 flip, 4 transpose) as an EXIF orientation.
int exifOrientationFromLibRawFlip(int flip);

} // namespace vesk::imageio
