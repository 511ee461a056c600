#include "Engine/Develop/Adjustments.h"

#include <algorithm>
#include <cmath>

#include "Engine/Develop/DevelopColorFilters.h"
#include "Engine/Develop/DevelopDetailFilters.h"
#include "Engine/Develop/StageKeeper.h"
#include "Engine/Recipe/AdjustmentDescriptor.h"
#include "Platform/Image/ColorFilters.h"
#include "Platform/Image/Compositing.h"
#include "Platform/Image/Convolution.h"
#include "Platform/Image/Gradients.h"

namespace vesk::Adjustments {

using image::Image;
using image::Rect;

namespace {

using D = AdjustmentDescriptor;

double clampTo(double x, double lo, double hi) { return x <= lo ? lo : (x > hi ? hi : x); }
// Stored sliders are unclamped and may not be numbers at all; a value that is not a
// finite number would turn every pixel into NaN, so it counts as untouched.
double finiteOrZero(double x) { return std::isfinite(x) ? x : 0; }
// A slider the stage only defines within its range: clamped to it, untouched when not
// a finite number.
double withinRange(const D& slider, double x) { return std::isfinite(x) ? slider.clamped(x) : 0; }
// The sharpening radius is stored unclamped; a sidecar asking for an absurd one would
// make every tile read an absurdly large region. Ten times the slider's largest radius
// is the most a picture can use.
double maxSharpenRadius() { return 10 * D::sharpenRadius().range.upperBound; }

Image blurred(const Image& x, double radius, const Rect& e) { return image::clampedGaussianBlur(x, radius).cropped(e); }
Image dissolveTowards(const Image& x, const Image& target, double t, const Rect& e) {
    return image::dissolve(x, target, t).cropped(e);
}
// Local contrast of one sign: a positive amount sharpens with an unsharp mask of
// `radius` and `intensity`, a negative one fades by `fade` (at most all the way) towards
// the blur of that radius.
Image localContrastOver(const Image& x, const Image& blur, double amount, double intensity, double fade,
                        const Rect& e) {
    if (amount > 0) return image::unsharpMask(x, blur, intensity).cropped(e);
    return dissolveTowards(x, blur, std::min(fade, 1.0), e);
}
Image localContrast(const Image& x, double amount, double radius, double intensity, double fade, const Rect& e) {
    return localContrastOver(x, blurred(x, radius, e), amount, intensity, fade, e);
}

// White where the image is flat, black near edges and texture: the 3x3 median and a
// small blur drop the grain, the rest (edges, disc maximum, blur, invert) is one grey node.
Image lumaFlatnessMask(const Image& yClamped, const Rect& e) {
    return develop::flatnessMask(image::gaussianBlur(develop::medianFilter(yClamped).clampedToExtent(), 1.5), e);
}

// The luminosity of the sharp image over the colour of the blurred one.
Image chromaDenoise(const Image& x, double radius, const Rect& e) {
    return image::blend(image::BlendMode::luminosity, x, blurred(x, radius, e)).cropped(e);
}

Image denoise(double l, double c, double detail, const Image& x, const Rect& e) {
    const Image y = c > 0 ? chromaDenoise(x, 1.5 + 6.5 * c, e) : x;
    Image z = y;
    if (l > 0) {
        // One clamp of y feeds both the blur and the mask's median.
        const Image yClamped = y.clampedToExtent();
        const Image b = image::gaussianBlur(yClamped, 0.8 + 5.2 * l).cropped(e);
        z = image::blendWithMask(b, y, lumaFlatnessMask(yClamped, e)).cropped(e);
    }
    if (detail > 0) {
        const double t = clampTo(0.5 * detail, 0, 1);
        if (t > 0) return dissolveTowards(z, x, t, e);
    }
    return z;
}

} // namespace

double radiusScale(const Rect& extent) {
    if (extent.isNull()) return 1;
    const double side = std::max(extent.width, extent.height);
    const double s = side / radiusReferenceEdge;
    return (std::isfinite(s) && s > 0 && !extent.isInfinite()) ? s : 1;
}

double contrastFactor(double c) { return 1 + 0.4 * (0.5 * c + 0.5 * c * std::abs(c)); }

std::array<std::array<double, 2>, 5> tonePoints(const GlobalAdjustments& a) {
    const double s = clampTo(0.25 + 0.15 * finiteOrZero(a.shadows), 0.05, 0.45);
    const double h = clampTo(0.75 + 0.15 * finiteOrZero(a.highlights), 0.55, 0.95);
    return {{{0, std::min(s - 0.02, 0.12 * finiteOrZero(a.blacks))},
             {0.25, s},
             {0.5, 0.5},
             {0.75, h},
             {1, std::max(h + 0.02, 1 + 0.12 * finiteOrZero(a.whites))}}};
}

std::array<std::array<double, 2>, 5> dehazePoints(double d) {
    return {{{0, clampTo(-0.18 * d, -0.2, 0.2)},
             {0.25, clampTo(0.25 - 0.1 * d, 0.05, 0.45)},
             {0.5, 0.5},
             {0.75, 0.75},
             {1, 1}}};
}

std::array<double, 2> whiteBalanceTarget(double temperature, double tint) {
    return {6500 - 4000 * temperature, 100 * tint};
}

Image apply(const GlobalAdjustments& a, const Image& input, bool rawLumaNR, bool rawColorNR, StageKeeper* keeper) {
    if (a.isNeutral() || input.isEmpty()) return input;
    const Rect e = input.extent();
    const double s = radiusScale(e);
    const bool fullRes = s > fullResDenoiseScale;
    Image x = input;

    // Noise reduction: fixed pixel radii, skipped where the decoder already did it on
    // a full-resolution image.
    const double l = (rawLumaNR && fullRes) ? 0 : withinRange(D::denoiseLuminance(), a.denoiseLuminance);
    const double c = (rawColorNR && fullRes) ? 0 : withinRange(D::denoiseColor(), a.denoiseColor);
    if (l > 0 || c > 0) x = denoise(l, c, withinRange(D::denoiseDetail(), a.denoiseDetail), x, e);
    if (keeper) x = keeper->at(KeptPoint::denoised, x);

    if (const double ev = finiteOrZero(a.exposureEV); ev != 0) x = image::exposure(x, ev).cropped(e);

    const double contrast = finiteOrZero(a.contrast), saturation = finiteOrZero(a.saturation);
    if (contrast != 0 || saturation != 0)
        x = develop::colorControls(x, contrastFactor(contrast), 1 + saturation).cropped(e);

    if (const double v = finiteOrZero(a.vibrance); v != 0) x = develop::vibrance(x, v).cropped(e);

    if (finiteOrZero(a.highlights) != 0 || finiteOrZero(a.shadows) != 0 || finiteOrZero(a.whites) != 0 ||
        finiteOrZero(a.blacks) != 0)
        x = develop::toneCurve(x, tonePoints(a)).cropped(e);

    if (const double d = withinRange(D::dehaze(), a.dehaze); d != 0) {
        x = develop::toneCurve(x, dehazePoints(d)).cropped(e);
        x = localContrast(x, d, 80 * s, 0.5 * d, -0.5 * d, e);
        x = develop::vibrance(x, 0.35 * d).cropped(e);
        x = develop::temperatureAndTint(x, {6500, 0}, {6500 + 600 * d, 0}).cropped(e);
    }

    const double temperature = finiteOrZero(a.temperature), tint = finiteOrZero(a.tint);
    if (temperature != 0 || tint != 0)
        x = develop::temperatureAndTint(x, {6500, 0}, whiteBalanceTarget(temperature, tint)).cropped(e);

    if (keeper) x = keeper->at(KeptPoint::beforeClarity, x);
    if (const double k = finiteOrZero(a.clarity); k != 0) {
        // The blur depends on the picture before clarity alone, so a drag of clarity itself
        // keeps it and only the blend with it changes from frame to frame.
        Image blur = blurred(x, 50 * s, e);
        if (keeper) blur = keeper->at(KeptPoint::clarityBlur, blur);
        x = localContrastOver(x, blur, k, k, -k, e);
    }

    if (const double t = withinRange(D::texture(), a.texture); t != 0)
        x = localContrast(x, t, 6 * s, 0.6 * t, -0.6 * t, e);

    if (const double sh = finiteOrZero(a.sharpness); sh != 0)
        x = develop::sharpenLuminance(x, sh, std::min(a.sharpenRadius, maxSharpenRadius()) * s).cropped(e);

    if (const double v = finiteOrZero(a.vignette); v != 0) {
        const double r = 0.5 * std::hypot(e.width, e.height), amount = std::abs(v);
        if (v < 0) {
            x = develop::vignetteEffect(x, e.midX(), e.midY(), r, amount, 0.5).cropped(e);
        } else {
            const Image gradient = image::radialGradient(e.midX(), e.midY(), 0, r, {0, 0, 0, 1},
                                                         {float(amount), float(amount), float(amount), 1})
                                       .cropped(e);
            x = image::blend(image::BlendMode::screen, gradient, x).cropped(e);
        }
    }
    return x;
}

} // namespace vesk::Adjustments
