/*
 * Resamples an image with Lanczos to an exact pixel size, returning the input unchanged on any
 * degenerate size or scale.
 */
#include "Engine/Export/UpscaleEngine.h"

#include <cmath>

#include "Platform/Image/Resample.h"

namespace vesk::UpscaleEngine {

image::Image lanczos(const image::Image& input, int width, int height) {
    if (width <= 0 || height <= 0) return input;
    const image::Rect& e = input.extent();
    if (e.isNull() || e.isInfinite() || e.width < 1 || e.height < 1) return input;
    // The vertical scale fixes the factor, and `aspect` stretches it horizontally: 1000 × 500 to
    // 2000 × 1000 gives scale 2 and aspect 1.
    const double scale = double(height) / e.height;
    const double aspect = (double(width) / e.width) / scale;
    if (!(std::isfinite(scale) && scale > 0 && std::isfinite(aspect) && aspect > 0)) return input;
    const image::Image scaled = image::lanczosScale(input, scale, aspect);
    const image::Rect& out = scaled.extent();
    if (out.isNull()) return input;
    return scaled.cropped(image::Rect(out.x, out.y, width, height));
}

} // namespace vesk::UpscaleEngine
