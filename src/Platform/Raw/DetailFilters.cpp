#include "Platform/Raw/DetailFilters.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

#include <tbb/parallel_for.h>

namespace vesk::raw {

namespace {

// Float storage left uninitialised: every plane here is written in full before it is
// read, and zero-filling first costs a single-threaded pass (and all the page faults)
// over each full-size plane.
class FloatStore {
  public:
    explicit FloatStore(std::size_t n) : data_(std::make_unique_for_overwrite<float[]>(n)), size_(n) {}
    float& operator[](std::size_t i) { return data_[i]; }
    const float& operator[](std::size_t i) const { return data_[i]; }
    std::size_t size() const { return size_; }

  private:
    std::unique_ptr<float[]> data_;
    std::size_t size_;
};

struct Plane {
    int width = 0, height = 0;
    FloatStore v;
    Plane(int w, int h) : width(w), height(h), v(std::size_t(w) * h) {}
    float& at(int x, int y) { return v[std::size_t(y) * width + x]; }
    float at(int x, int y) const { return v[std::size_t(y) * width + x]; }
};

// One box blur pass along rows then columns (edges clamped), radius r. Running sums
// in double so long rows stay exact; the column pass sweeps down blocks of columns
// with one running sum per column, so memory is read row by row.
void boxBlur(Plane& p, int r) {
    if (r <= 0) return;
    Plane tmp(p.width, p.height);
    const float norm = 1.0f / float(2 * r + 1);
    tbb::parallel_for(0, p.height, [&](int y) {
        double sum = 0;
        for (int k = -r; k <= r; ++k)
            sum += p.at(std::clamp(k, 0, p.width - 1), y);
        for (int x = 0; x < p.width; ++x) {
            tmp.at(x, y) = float(sum) * norm;
            sum += p.at(std::min(x + r + 1, p.width - 1), y) - p.at(std::max(x - r, 0), y);
        }
    });
    constexpr int kBlock = 256;
    tbb::parallel_for(0, (p.width + kBlock - 1) / kBlock, [&](int block) {
        const int x0 = block * kBlock, x1 = std::min(p.width, x0 + kBlock);
        std::vector<double> sums(std::size_t(x1 - x0), 0.0);
        for (int k = -r; k <= r; ++k) {
            const int yy = std::clamp(k, 0, p.height - 1);
            for (int x = x0; x < x1; ++x)
                sums[x - x0] += tmp.at(x, yy);
        }
        for (int y = 0; y < p.height; ++y) {
            const int add = std::min(y + r + 1, p.height - 1), remove = std::max(y - r, 0);
            for (int x = x0; x < x1; ++x) {
                p.at(x, y) = float(sums[x - x0]) * norm;
                sums[x - x0] += tmp.at(x, add) - tmp.at(x, remove);
            }
        }
    });
}

// x^p for positive floats, from a table over the float's bit pattern: 256 entries per
// octave from 2^-24 to 2^8, linear between entries. Within an octave the float grows
// linearly with its bits, so this interpolates on x; the relative error stays below
// 1e-6. std::pow outside that range. Sharpening needs two powers per pixel, and the
// library call was the most expensive part of a default decode.
class PowTable {
  public:
    explicit PowTable(float p) : p_(p), table_(kEntries + 1) {
        for (std::uint32_t i = 0; i <= kEntries; ++i) {
            const std::uint32_t bits = kLowBits + (i << kShift);
            float x;
            std::memcpy(&x, &bits, 4);
            table_[i] = float(std::pow(double(x), double(p)));
        }
    }
    float operator()(float x) const {
        if (!(x >= kLow && x < kHigh)) return std::pow(x, p_);
        std::uint32_t bits;
        std::memcpy(&bits, &x, 4);
        const std::uint32_t rel = bits - kLowBits;
        const std::uint32_t i = rel >> kShift;
        const float w = float(rel & ((1u << kShift) - 1)) * (1.0f / float(1u << kShift));
        return table_[i] + (table_[i + 1] - table_[i]) * w;
    }

  private:
    static constexpr std::uint32_t kLowBits = 103u << 23; // 2^-24
    static constexpr int kShift = 23 - 8;                 // 8 mantissa bits index an entry
    static constexpr std::uint32_t kEntries = 32u << 8;   // 32 octaves up to 2^8
    static constexpr float kLow = 0x1p-24f, kHigh = 0x1p8f;
    float p_;
    std::vector<float> table_;
};

float signedSqrt(float v) { return v < 0 ? -std::sqrt(-v) : std::sqrt(v); }
float signedSquare(float v) { return v < 0 ? -v * v : v * v; }

// exp(−t) for t in 0 ... kRangeLimit, sampled finely: the range weights of the
// bilateral filter without an exp per neighbour.
class NegativeExp {
  public:
    static constexpr float kLimit = 16.0f;
    static constexpr int kSteps = 4096;
    NegativeExp() : table_(kSteps + 2) {
        for (int i = 0; i <= kSteps + 1; ++i)
            table_[i] = std::exp(-kLimit * float(i) / kSteps);
    }
    float operator()(float t) const {
        if (!(t < kLimit)) return 0.0f;
        const float f = t * (kSteps / kLimit);
        const int i = int(f);
        return table_[i] + (table_[i + 1] - table_[i]) * (f - float(i));
    }

  private:
    std::vector<float> table_;
};

void bilateral(const Plane& in, Plane& out, float rangeSigma, float spatialSigma) {
    static const NegativeExp negativeExp;
    constexpr int R = 2;
    float spatial[2 * R + 1][2 * R + 1];
    for (int dy = -R; dy <= R; ++dy)
        for (int dx = -R; dx <= R; ++dx)
            spatial[dy + R][dx + R] = std::exp(-float(dx * dx + dy * dy) / (2 * spatialSigma * spatialSigma));
    const float inv = 1.0f / (2 * rangeSigma * rangeSigma);
    tbb::parallel_for(0, in.height, [&](int y) {
        const float* rows[2 * R + 1];
        for (int dy = -R; dy <= R; ++dy)
            rows[dy + R] = &in.v[std::size_t(std::clamp(y + dy, 0, in.height - 1)) * in.width];
        for (int x = 0; x < in.width; ++x) {
            const float c = rows[R][x];
            float sum = 0, weights = 0;
            const bool inside = x >= R && x < in.width - R;
            for (int dy = 0; dy <= 2 * R; ++dy) {
                for (int dx = -R; dx <= R; ++dx) {
                    const float v = rows[dy][inside ? x + dx : std::clamp(x + dx, 0, in.width - 1)];
                    const float d = v - c;
                    const float w = spatial[dy][dx + R] * negativeExp(d * d * inv);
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
    for (int i = -r; i <= r; ++i)
        total += k[i + r] = std::exp(-float(i * i) / (2 * sigma * sigma));
    for (float& w : k)
        w /= total;
    return k;
}

// Each output is the same sum, tap by tap in kernel order, as a per-pixel loop with
// clamped coordinates would give; only the clamping is taken out of the interior, so
// the row loops vectorise.
void gaussianBlur(const Plane& in, Plane& out, float sigma) {
    const auto k = gaussianKernel(sigma);
    const int r = int(k.size() / 2);
    Plane tmp(in.width, in.height);
    const int w = in.width, h = in.height;
    tbb::parallel_for(0, h, [&](int y) {
        const float* row = &in.v[std::size_t(y) * w];
        float* dst = &tmp.v[std::size_t(y) * w];
        auto clamped = [&](int x) {
            float s = 0;
            for (int i = -r; i <= r; ++i)
                s += k[i + r] * row[std::clamp(x + i, 0, w - 1)];
            return s;
        };
        const int x0 = std::min(r, w), x1 = std::max(x0, w - r);
        for (int x = 0; x < x0; ++x)
            dst[x] = clamped(x);
        for (int x = x0; x < x1; ++x) {
            float s = 0;
            for (int i = -r; i <= r; ++i)
                s += k[i + r] * row[x + i];
            dst[x] = s;
        }
        for (int x = x1; x < w; ++x)
            dst[x] = clamped(x);
    });
    tbb::parallel_for(0, h, [&](int y) {
        float* dst = &out.v[std::size_t(y) * w];
        std::fill(dst, dst + w, 0.0f);
        for (int i = -r; i <= r; ++i) {
            const float* row = &tmp.v[std::size_t(std::clamp(y + i, 0, h - 1)) * w];
            const float weight = k[i + r];
            for (int x = 0; x < w; ++x)
                dst[x] += weight * row[x];
        }
    });
}

} // namespace

namespace {

// Half-resolution average of a plane (2 × 2 blocks, a last odd row or column alone).
Plane halve(const Plane& p) {
    Plane h((p.width + 1) / 2, (p.height + 1) / 2);
    tbb::parallel_for(0, h.height, [&](int y) {
        const int y0 = 2 * y, y1 = std::min(2 * y + 1, p.height - 1);
        for (int x = 0; x < h.width; ++x) {
            const int x0 = 2 * x, x1 = std::min(2 * x + 1, p.width - 1);
            h.at(x, y) = 0.25f * (p.at(x0, y0) + p.at(x1, y0) + p.at(x0, y1) + p.at(x1, y1));
        }
    });
    return h;
}

// Bilinear sampling of a half-resolution plane at the centres of full-resolution
// pixels. The horizontal positions are the same for every row, so they are worked out
// once per image.
struct Upsampler {
    struct Tap {
        int x0, x1;
        float ax;
    };
    std::vector<Tap> columns;

    Upsampler(int fullWidth, const Plane& h) : columns(std::size_t(fullWidth)) {
        for (int x = 0; x < fullWidth; ++x) {
            const float fx = std::clamp((x + 0.5f) * 0.5f - 0.5f, 0.0f, float(h.width - 1));
            const int x0 = int(fx);
            columns[std::size_t(x)] = {x0, std::min(x0 + 1, h.width - 1), fx - float(x0)};
        }
    }

    // Samples row y of the full-resolution image into dst.
    void row(const Plane& h, int y, float* dst) const {
        const float fy = std::clamp((y + 0.5f) * 0.5f - 0.5f, 0.0f, float(h.height - 1));
        const int y0 = int(fy), y1 = std::min(y0 + 1, h.height - 1);
        const float ay = fy - float(y0);
        const float* r0 = &h.v[std::size_t(y0) * h.width];
        const float* r1 = &h.v[std::size_t(y1) * h.width];
        for (std::size_t x = 0; x < columns.size(); ++x) {
            const Tap& t = columns[x];
            const float top = r0[t.x0] + (r0[t.x1] - r0[t.x0]) * t.ax;
            const float bottom = r1[t.x0] + (r1[t.x1] - r1[t.x0]) * t.ax;
            dst[x] = top + (bottom - top) * ay;
        }
    }
};

} // namespace

void reduceNoise(image::PixelBuffer& image, float luminanceAmount, float colorAmount, float pixelScale) {
    reduceNoise(image, luminanceAmount, colorAmount, pixelScale, {});
}

void reduceNoise(image::PixelBuffer& image, float luminanceAmount, float colorAmount, float pixelScale,
                 const std::function<void(int)>& finishRow) {
    const bool luma = luminanceAmount > 0, chroma = colorAmount > 0;
    if (image.isEmpty()) return;
    if (!luma && !chroma) {
        if (finishRow) tbb::parallel_for(0, image.height, [&](int y) { finishRow(y); });
        return;
    }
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
    // The smoothed root luminance is blended in by the final pass rather than by a
    // pass of its own.
    std::optional<Plane> smoothed;
    float lumaBlend = 0.0f;
    if (luma) {
        const float a = std::min(luminanceAmount, 2.0f);
        Plane smooth(w, h);
        bilateral(root, smooth, 0.05f * a, std::max(0.5f, 1.5f * pixelScale));
        lumaBlend = std::min(a, 1.0f);
        smoothed = std::move(smooth);
    }
    // Colour noise is coarse: the differences are blurred at half resolution (radius
    // halved), which is four times cheaper and looks the same.
    const float a = std::min(colorAmount, 2.0f);
    const float chromaBlend = chroma ? std::min(a, 1.0f) : 0.0f;
    std::optional<Plane> crSmooth, cbSmooth;
    if (chroma) {
        const int r = std::max(1, int(std::lround((1 + 7 * a) * pixelScale)));
        const int halfRadius = std::max(1, (r + 1) / 2);
        crSmooth = halve(cr);
        cbSmooth = halve(cb);
        for (Plane* p : {&*crSmooth, &*cbSmooth}) {
            boxBlur(*p, halfRadius);
            boxBlur(*p, halfRadius);
        }
    }
    std::optional<Upsampler> upsampler;
    if (chroma) upsampler.emplace(w, *crSmooth);
    tbb::parallel_for(0, h, [&](int y) {
        thread_local std::vector<float> crRow, cbRow;
        if (chroma) {
            crRow.resize(std::size_t(w));
            cbRow.resize(std::size_t(w));
            upsampler->row(*crSmooth, y, crRow.data());
            upsampler->row(*cbSmooth, y, cbRow.data());
        }
        float* p = image.row(y);
        for (int x = 0; x < w; ++x, p += 4) {
            float rt = root.at(x, y);
            if (luma) rt += lumaBlend * (smoothed->at(x, y) - rt);
            const float Y = signedSquare(rt);
            float dr = cr.at(x, y), db = cb.at(x, y);
            if (chroma) {
                dr += chromaBlend * (crRow[std::size_t(x)] - dr);
                db += chromaBlend * (cbRow[std::size_t(x)] - db);
            }
            const float r = Y + dr, b = Y + db;
            p[0] = r;
            p[2] = b;
            p[1] = (4 * Y - r - b) * 0.5f;
        }
        if (finishRow) finishRow(y);
    });
}

void sharpen(image::PixelBuffer& image, float amount, float pixelScale) { sharpen(image, amount, pixelScale, {}); }

void sharpen(image::PixelBuffer& image, float amount, float pixelScale, const std::function<void(int)>& prepareRow) {
    if (image.isEmpty()) return;
    if (!(amount > 0)) {
        if (prepareRow) tbb::parallel_for(0, image.height, [&](int y) { prepareRow(y); });
        return;
    }
    const int w = image.width, h = image.height;
    constexpr float kGamma = 2.2f;
    static const PowTable encode(1.0f / kGamma), decode(kGamma);
    Plane L(w, h);
    tbb::parallel_for(0, h, [&](int y) {
        if (prepareRow) prepareRow(y);
        const float* p = image.row(y);
        for (int x = 0; x < w; ++x, p += 4) {
            float Y = 0.2126f * p[0] + 0.7152f * p[1] + 0.0722f * p[2];
            L.at(x, y) = Y > 0 ? encode(Y) : 0.0f;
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
            const float ratio = sharpened <= 0 ? 0.0f : std::min(4.0f, decode(sharpened / l));
            p[0] *= ratio;
            p[1] *= ratio;
            p[2] *= ratio;
        }
    });
}

} // namespace vesk::raw
