#pragma once
// Blurs. None of them clamps its input: a blur of an image that is
// not clamped mixes in the transparent surroundings and its extent grows by the kernel's
// reach. Callers put `clampedToExtent()` before and a crop after (edges by wrapping).
// Formulas: docs/filters.md.

#include <cstddef>
#include <span>
#include <vector>

#include "Platform/Image/Image.h"

namespace vesk::image {

// Gaussian blur with standard deviation sigma = radius pixels. Below sigma 3 an exact
// sampled kernel (reach ceil(3 sigma)); from 3 on three exact box passes per axis whose
// widths match the Gaussian's variance, so the cost per pixel does not grow with the
// radius. radius <= 0 or not finite returns the input itself; radii above 2000 act as 2000.
Image gaussianBlur(const Image& image, double radius);

// A box blur: the mean over the (2 radius + 1)^2 square around each pixel. radius <= 0
// returns the input itself; radii above 6000 act as 6000.
Image boxBlur(const Image& image, int radius);

// The Gaussian blur of `image` with its edge pixels repeated outward, on the image's
// extent: gaussianBlur(image.clampedToExtent(), radius).cropped(image.extent()), except
// that a blur wide enough to hold no detail at the pixel scale (radius 16 and more) is
// computed on the picture averaged down by a whole factor (one reduced pixel per
// radius / 8 pixels), blurred there and interpolated back. That stays within a few
// thousandths of the direct blur, at a small part of its cost and memory.
Image clampedGaussianBlur(const Image& image, double radius);

// clampedGaussianBlur of a grey image (red = green = blue in every pixel, as a colour
// matrix with three equal rows makes), bit for bit, for a step that reads one channel of
// the blur: where the radius takes the box cascades on the picture itself (3 up to 16)
// they run on the red and alpha planes alone instead of four interleaved channels.
Image clampedGaussianBlurOfGrey(const Image& image, double radius);

// Unsharp mask: image + intensity * (image - gaussianBlur(image clamped, radius)),
// per channel, on the image's extent. intensity 0 or radius <= 0 returns the input.
Image unsharpMask(const Image& image, double radius, double intensity);
// The same against a blur made by the caller: image + intensity * (image - blurred).
Image unsharpMask(const Image& image, const Image& blurred, double intensity);

// The small Gaussian's kernel: the Gaussian of standard deviation `sigma` sampled at the
// offsets −reach ... reach, normalised in double and stored as floats. Stages that blur
// planes of their own use it, with weightedTaps, so that they match the small Gaussian.
std::vector<float> gaussianWeights(double sigma, int reach);
// d[i] = the sum over the taps k of weights[k] × first[k × step + i], for i < n, added
// tap by tap from 0, in the small Gaussian's order.
void weightedTaps(float* d, std::size_t n, const float* first, std::size_t step, std::span<const float> weights);

// The box widths used for a Gaussian of `sigma` with `passes` boxes (odd widths whose
// summed variance is closest to sigma^2). Exposed for tests.
std::vector<int> gaussianBoxRadii(double sigma, int passes = 3);

} // namespace vesk::image
