#pragma once
// The pixels the OpenCV backend works on, and the way back: a small 8-bit BGR copy
// rendered straight from a lazy image for the vision module, and the module's grey masks
// wrapped as images.

#include <optional>

#include "Platform/Image/Image.h"
#include "Platform/Image/RenderContext.h"
#include "Platform/Vision/VisionModule.h"

namespace vesk::vision {

// `image` over its whole-pixel extent, shrunk so that its long edge is at most `maxEdge`
// (never enlarged), as 8-bit sRGB-encoded BGR; transparent pixels are black.
// The picture is rendered in strips of whole rows and each strip is averaged into the
// copy as it arrives, so nothing full-size is held; a picture that is itself a whole
// image scaled down is drawn from that image. Nothing when it cannot be rendered.
std::optional<BgrPixels> renderWorkingCopy(const image::Image& image, int maxEdge,
                                           image::RenderContext& context = image::RenderContext::shared());

// A mask as a grey image over (0, 0, width, height), top row first.
image::Image greyImage(GreyMask mask);

} // namespace vesk::vision
