#include "Platform/Raw/DetailFilters.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include <tbb/parallel_for.h>

namespace vesk::raw {

namespace {

struct Plane {
    int width = 0, height = 0;
    std::vector<float> v;
    Plane(int w, int h) : width(w), height(h), v(std::size_t(w) * h) {}
    float& at(int x, int y) { return v[std::size_t(y) * width + x]; }
    float at(int x, int y) const { return v[std::size_t(y) * width + x]; }
};

// One box blur pass along rows then columns (edges clamped), radius r.
void boxBlur(Plane& p, int r) {
    if (r <= 0) return;
    Plane tmp(p.width, p.height);
    const float norm = 1.0f / float(2 * r + 1);
    tbb::parallel_for(0, p.height, [&](int y) {
        // Running sum in double, so long rows stay exact enough.
        double sum = 0;
        for (int k = -r; k <= r; ++k) sum += p.at(std::clamp(k, 0, p.width - 1), y);
        for (int x = 0; x < p.width; ++x) {
            tmp.at(x, y) = float(sum) * norm;
            sum += p.at(std::min(x + r + 1, p.width - 1), y) - p.at(std::max(x - r, 0), y);
        }
    });
    tbb::parallel_for(0, p.width, [&](int x) {
        double sum = 0;
        for (int k = -r; k <= r; ++k) sum += tmp.at(x, std::clamp(k, 0, p.height - 1));
        for (int y = 0; y < p.height; ++y) {
            p.at(x, y) = float(sum) * norm;
            sum += tmp.at(x, std::min(y + r + 1, p.height - 1)) - tmp.at(x, std::max(y - r, 0));
        }
    });
}

float signedSqrt(float v) { return v < 0 ? -std::sqrt(-v) : std::sqrt(v); }
float signedSquare(float v) { return v < 0 ? -v * v : v * v; }

void bilateral(const Plane& in, Plane& out, float rangeSigma, float spatialSigma) {
    constexpr int R = 2;
    float spatial[2 * R + 1][2 * R + 1];
    for (int dy = -R; dy <= R; ++dy)
        for (int dx = -R; dx <= R; ++dx)
            spatial[dy + R][dx + R] = std::exp(-float(dx * dx + dy * dy) / (2 * spatialSigma * spatialSigma));
    const float inv = 1.0f / (2 * rangeSigma * rangeSigma);
    tbb::parallel_for(0, in.height, [&](int y) {
        for (int x = 0; x < in.width; ++x) {
            const float c = in.at(x, y);
            float sum = 0, weights = 0;
            for (int dy = -R; dy <= R; ++dy) {
                const int yy = std::clamp(y + dy, 0, in.height - 1);
                for (int dx = -R; dx <= R; ++dx) {
                    const float v = in.at(std::clamp(x + dx, 0, in.width - 1), yy);
                    const float d = v - c;
                    const float w = spatial[dy + R][dx + R] * std::exp(-d * d * inv);
                    sum += w * v;
                    weights += w;
                }
            }
            out.at(x, y) = sum / weights;
        }
    });
}

std::vector<float> gaussianKernel(float sigma) {
    int r = std::max(1, int(std::ceil(3 * sigma)));
    std::vector<float> k(2 * r + 1);
    float total = 0;
    for (int i = -r; i <= r; ++i) total += k[i + r] = std::exp(-float(i * i) / (2 * sigma * sigma));
    for (float& w : k) w /= total;
    return k;
}

void gaussianBlur(const Plane& in, Plane& out, float sigma) {
    const auto k = gaussianKernel(sigma);
    const int r = int(k.size() / 2);
    Plane tmp(in.width, in.height);
    tbb::parallel_for(0, in.height, [&](int y) {
        for (int x = 0; x < in.width; ++x) {
            float s = 0;
            for (int i = -r; i <= r; ++i) s += k[i + r] * in.at(std::clamp(x + i, 0, in.width - 1), y);
            tmp.at(x, y) = s;
        }
    });
    tbb::parallel_for(0, in.height, [&](int y) {
        for (int x = 0; x < in.width; ++x) {
            float s = 0;
            for (int i = -r; i <= r; ++i) s += k[i + r] * tmp.at(x, std::clamp(y + i, 0, in.height - 1));
            out.at(x, y) = s;
        }
    });
}

} // namespace

void reduceNoise(image::PixelBuffer& image, float luminanceAmount, float colorAmount, float pixelScale) {
    const bool luma = luminanceAmount > 0, chroma = colorAmount > 0;
    if ((!luma && !chroma) || image.isEmpty()) return;
    const int w = image.width, h = image.height;
    Plane root(w, h), cr(w, h), cb(w, h);
    tbb::parallel_for(0, h, [&](int y) {
        const float* p = image.row(y);
        for (int x = 0; x < w; ++x, p += 4) {
            float Y = (p[0] + 2 * p[1] + p[2]) * 0.25f;
            root.at(x, y) = signedSqrt(Y);
            cr.at(x, y) = p[0] - Y;
            cb.at(x, y) = p[2] - Y;
        }
    });
    if (luma) {
        const float a = std::min(luminanceAmount, 2.0f);
        Plane smooth(w, h);
        bilateral(root, smooth, 0.05f * a, std::max(0.5f, 1.5f * pixelScale));
        const float blend = std::min(a, 1.0f);
        for (std::size_t i = 0; i < root.v.size(); ++i) root.v[i] += blend * (smooth.v[i] - root.v[i]);
    }
    if (chroma) {
        const float a = std::min(colorAmount, 2.0f);
        const int r = std::max(1, int(std::lround((1 + 7 * a) * pixelScale)));
        const float blend = std::min(a, 1.0f);
        for (Plane* p : {&cr, &cb}) {
            Plane blurred = *p;
            boxBlur(blurred, r);
            boxBlur(blurred, r);
            for (std::size_t i = 0; i < p->v.size(); ++i) p->v[i] += blend * (blurred.v[i] - p->v[i]);
        }
    }
    tbb::parallel_for(0, h, [&](int y) {
        float* p = image.row(y);
        for (int x = 0; x < w; ++x, p += 4) {
            float Y = signedSquare(root.at(x, y));
            float r = Y + cr.at(x, y), b = Y + cb.at(x, y);
            p[0] = r;
            p[2] = b;
            p[1] = (4 * Y - r - b) * 0.5f;
        }
    });
}

void sharpen(image::PixelBuffer& image, float amount, float pixelScale) {
    if (!(amount > 0) || image.isEmpty()) return;
    const int w = image.width, h = image.height;
    constexpr float kGamma = 2.2f;
    Plane L(w, h);
    tbb::parallel_for(0, h, [&](int y) {
        const float* p = image.row(y);
        for (int x = 0; x < w; ++x, p += 4) {
            float Y = 0.2126f * p[0] + 0.7152f * p[1] + 0.0722f * p[2];
            L.at(x, y) = Y > 0 ? std::pow(Y, 1.0f / kGamma) : 0.0f;
        }
    });
    Plane blurred(w, h);
    gaussianBlur(L, blurred, std::max(0.5f, 0.8f * pixelScale));
    tbb::parallel_for(0, h, [&](int y) {
        float* p = image.row(y);
        for (int x = 0; x < w; ++x, p += 4) {
            const float l = L.at(x, y);
            if (l <= 1e-6f) continue;
            const float sharpened = l + amount * (l - blurred.at(x, y));
            const float ratio = sharpened <= 0 ? 0.0f : std::min(4.0f, std::pow(sharpened / l, kGamma));
            p[0] *= ratio;
            p[1] *= ratio;
            p[2] *= ratio;
        }
    });
}

} // namespace vesk::raw
