/*
 * Shrinks float RGBA buffers by averaging, for each output pixel, the input area it covers.
 * footprints gives each output sample along one axis its first input index and the weights of the
 * input samples it overlaps. areaResample applies the horizontal weights into an intermediate
 * buffer and then the vertical ones. downscaleToFit picks the size with fitWithin and returns the
 * input untouched when that size is unchanged.
 */
#include "Platform/ImageIO/Resample.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "Platform/Image/Passes.h"

namespace vesk::imageio {

namespace {

// Weights of the input samples covering each output sample along one axis.
struct Footprint {
    int first = 0;
    std::vector<float> weights;
};

// Output o spans input [o·scale, (o+1)·scale), and each input sample gets the length it covers
// divided by scale, so a full span's weights sum to 1. Example: 5 inputs to 2 outputs gives scale
// 2.5, so output 0 weighs samples 0–2 as 0.4, 0.4, 0.2 and output 1 weighs samples 2–4 as 0.2,
// 0.4, 0.4.
std::vector<Footprint> footprints(int inSize, int outSize) {
    std::vector<Footprint> result(outSize);
    const double scale = double(inSize) / double(outSize);
    for (int o = 0; o < outSize; ++o) {
        double start = o * scale, end = (o + 1) * scale;
        int first = int(std::floor(start));
        // Clamping to inSize−1 stops rounding in end from reaching past the last input sample.
        int last = std::min(inSize - 1, int(std::ceil(end)) - 1);
        Footprint& f = result[o];
        f.first = first;
        for (int i = first; i <= last; ++i) {
            double cover = std::min(end, double(i + 1)) - std::max(start, double(i));
            f.weights.push_back(float(std::max(0.0, cover) / scale));
        }
    }
    return result;
}

} // namespace

void fitWithin(int width, int height, int maxEdge, int& outWidth, int& outHeight) {
    int longEdge = std::max(width, height);
    if (maxEdge <= 0 || longEdge <= maxEdge) {
        outWidth = width;
        outHeight = height;
        return;
    }
    double s = double(maxEdge) / double(longEdge);
    outWidth = std::clamp(int(std::lround(width * s)), 1, maxEdge);
    outHeight = std::clamp(int(std::lround(height * s)), 1, maxEdge);
}

image::PixelBuffer downscaleToFit(image::PixelBuffer input, int maxEdge) {
    int w = 0, h = 0;
    fitWithin(input.width, input.height, maxEdge, w, h);
    if (w == input.width && h == input.height) return input;
    return areaResample(input, w, h);
}

image::PixelBuffer areaResample(const image::PixelBuffer& input, int width, int height) {
    const auto fx = footprints(input.width, width);
    const auto fy = footprints(input.height, height);
    // Horizontal pass into an intermediate of output width and input height, then the
    // vertical pass; both in parallel over rows.
    image::PixelBuffer across(width, input.height);
    image::forEachRow(input.height, [&](int y) {
        const float* in = input.row(y);
        float* out = across.row(y);
        for (int x = 0; x < width; ++x) {
            float acc[4] = {0, 0, 0, 0};
            const Footprint& f = fx[x];
            for (std::size_t k = 0; k < f.weights.size(); ++k) {
                // Each pixel is four floats, so sample first+k starts at float 4·(first+k).
                const float* p = in + std::size_t(f.first + int(k)) * 4;
                for (int c = 0; c < 4; ++c) acc[c] += p[c] * f.weights[k];
            }
            std::copy(acc, acc + 4, out + std::size_t(x) * 4);
        }
    });
    image::PixelBuffer result(width, height);
    image::forEachRow(height, [&](int y) {
        float* out = result.row(y);
        const Footprint& f = fy[y];
        for (std::size_t k = 0; k < f.weights.size(); ++k) {
            const float* in = across.row(f.first + int(k));
            const float w = f.weights[k];
            // Each output row is accumulated by one task only, so rows never race.
            for (std::size_t i = 0; i < result.rowFloats(); ++i) out[i] += in[i] * w;
        }
    });
    return result;
}

} // namespace vesk::imageio
