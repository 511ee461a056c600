#pragma once
// The average colour of a rectangle of an image as the measuring assists read it: the
// area average (linear, premultiplied, double precision) rendered as one 8-bit
// premultiplied sRGB pixel, so each component is a whole number of 255ths. Auto tone
// and the white-balance sampler measure this way.

#include <optional>

#include "Engine/Color/RGBColor.h"
#include "Platform/Image/Image.h"
#include "Platform/Image/RenderContext.h"

namespace vesk {

// Nothing when the rectangle is null or infinite or the render fails.
std::optional<RGBColor> averageColor8(const image::Image& image, const image::Rect& rect,
                                      image::RenderContext& context = image::RenderContext::shared());

} // namespace vesk
