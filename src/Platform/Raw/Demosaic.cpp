#include "Platform/Raw/Demosaic.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include <tbb/enumerable_thread_specific.h>

#include "Platform/Image/Passes.h"
#include "Platform/Foundation/ScratchVector.h"

namespace vesk::raw {

namespace {

inline int mirror(int i, int n) {
    if (i < 0) i = -i;
    if (i >= n) i = 2 * (n - 1) - i;
    return std::clamp(i, 0, n - 1);
}

// Rows are worked on in bands: each band reads its own rows plus three above and below
// (the green of the row next to the band needs two more), so bands are independent and
// the working set of one stays in cache.
constexpr int kDemosaicBandRows = 16;
// Mirrored columns kept on each side of a working row.
constexpr int kPad = 4;

// Green at the red and blue sites of one row (x from −1 to width inclusive), green
// sites copied. `m` points at the row's sample for x = 0 in a padded row; rows above
// and below are `stride` apart.
void greenRow(const float* m, std::size_t stride, int width, int greenParity, float* g) {
    const float *up2 = m - 2 * stride, *up1 = m - stride, *dn1 = m + stride, *dn2 = m + 2 * stride;
    for (int x = -1; x <= width; ++x) {
        const float c = m[x];
        const float lapH = 2 * c - m[x - 2] - m[x + 2], lapV = 2 * c - up2[x] - dn2[x];
        const float gh = (m[x - 1] + m[x + 1]) * 0.5f + lapH * 0.25f;
        const float gv = (up1[x] + dn1[x]) * 0.5f + lapV * 0.25f;
        const float dh = std::fabs(m[x - 1] - m[x + 1]) + std::fabs(lapH);
        const float dv = std::fabs(up1[x] - dn1[x]) + std::fabs(lapV);
        g[x] = dh < dv ? gh : (dv < dh ? gv : 0.5f * (gh + gv));
    }
    for (int x = greenParity ? -1 : 0; x <= width; x += 2) // the green sites, from x = −1 on
        g[x] = m[x];
}

// The floats one band of rows `width` wide works in: mosaic rows with three more above
// and below, green and difference rows with one more, a red and a blue row.
std::size_t demosaicBandFloats(int width) {
    const std::size_t stride = std::size_t(width) + 2 * kPad;
    return stride * (kDemosaicBandRows + 6) + 2 * stride * (kDemosaicBandRows + 2) + 2 * std::size_t(width);
}

} // namespace

BayerImage BayerRows::toImage() const {
    BayerImage m;
    m.width = width, m.height = height, m.pattern = pattern;
    m.values.resize(std::size_t(std::max(0, width)) * std::max(0, height));
    if (width > 0 && height > 0)
        image::forEachRow(height, [&](int y) { read(y, m.values.data() + std::size_t(y) * width); });
    return m;
}

BayerRows bayerRowsOf(const BayerImage& m) {
    BayerRows r;
    r.width = m.width, r.height = m.height, r.pattern = m.pattern;
    r.read = [&m](int y, float* out) {
        std::memcpy(out, m.values.data() + std::size_t(y) * m.width, sizeof(float) * std::size_t(m.width));
    };
    return r;
}

bool isBayerPattern(const std::array<int, 4>& p) {
    int counts[3] = {0, 0, 0};
    for (int c : p) {
        if (c < 0 || c > 2) return false;
        ++counts[c];
    }
    // The greens must sit on a diagonal, so every row and every column holds green.
    return counts[0] == 1 && counts[1] == 2 && counts[2] == 1 && ((p[0] == 1 && p[3] == 1) || (p[1] == 1 && p[2] == 1));
}

namespace {

// Rows y0 ... y1 − 1 of the full-size demosaic into `sink`, on this thread. Every row is
// worked out from the mosaic around it alone, so a row's pixels do not depend on the
// band it is computed in.
void demosaicBand(const BayerRows& m, int y0, int y1, float* store, const RgbRowSink& sink) {
    const int w = m.width, h = m.height;
    const std::size_t stride = std::size_t(w) + 2 * kPad;
    // Mosaic rows y0 − 3 ... y1 + 2, green and difference rows y0 − 1 ... y1.
    float* const mosaic = store;
    float* const green = mosaic + stride * (kDemosaicBandRows + 6);
    float* const diff = green + stride * (kDemosaicBandRows + 2);
    float* const red = diff + stride * (kDemosaicBandRows + 2);
    float* const blue = red + w;
    auto mosaicRow = [&](int y) { return mosaic + std::size_t(y - (y0 - 3)) * stride + kPad; };
    auto greenAt = [&](int y) { return green + std::size_t(y - (y0 - 1)) * stride + kPad; };
    auto diffAt = [&](int y) { return diff + std::size_t(y - (y0 - 1)) * stride + kPad; };

    for (int y = y0 - 3; y < y1 + 3; ++y) {
        float* row = mosaicRow(y);
        m.read(mirror(y, h), row);
        for (int k = 1; k <= kPad; ++k) {
            row[-k] = row[mirror(-k, w)];
            row[w - 1 + k] = row[mirror(w - 1 + k, w)];
        }
    }
    for (int y = y0 - 1; y <= y1; ++y) {
        const int greenParity = m.pattern[(y & 1) * 2] == 1 ? 0 : 1;
        const float* mr = mosaicRow(y);
        float* g = greenAt(y);
        greenRow(mr, stride, w, greenParity, g);
        float* d = diffAt(y);
        for (int x = -1; x <= w; ++x) d[x] = mr[x] - g[x];
    }
    for (int y = y0; y < y1; ++y) {
        const float* mr = mosaicRow(y);
        const float* g = greenAt(y);
        const float *d = diffAt(y), *du = diffAt(y - 1), *dd = diffAt(y + 1);
        const int greenParity = m.pattern[(y & 1) * 2] == 1 ? 0 : 1;
        const int rowColor = m.pattern[(y & 1) * 2 + (1 - greenParity)]; // red or blue, beside the greens
        float* own = rowColor == 0 ? red : blue;
        float* other = rowColor == 0 ? blue : red;
        // Green sites: the row's colour from the left and right, the other from above and below.
        for (int x = greenParity; x < w; x += 2) {
            own[x] = g[x] + 0.5f * (d[x - 1] + d[x + 1]);
            other[x] = g[x] + 0.5f * (du[x] + dd[x]);
        }
        // Red or blue sites: the other colour from the four diagonals.
        for (int x = 1 - greenParity; x < w; x += 2) {
            own[x] = mr[x];
            other[x] = g[x] + 0.25f * ((du[x - 1] + du[x + 1]) + (dd[x - 1] + dd[x + 1]));
        }
        sink(y, red, g, blue);
    }
}

} // namespace

DemosaicScratch::DemosaicScratch(int width, const std::atomic<bool>* abandoned) {
    if (width <= 0) return;
    parts_ = image::ThreadParts(demosaicBandFloats(width), abandoned);
    width_ = width;
}

image::ThreadParts::Claim DemosaicScratch::claim(int width) const {
    return width == width_ ? parts_.claim(demosaicBandFloats(width)) : image::ThreadParts::Claim();
}

void demosaicFullSize(const BayerRows& m, const RgbRowSink& sink, const DemosaicScratch* scratch) {
    demosaicFullSizeRows(m, 0, m.height, sink, scratch);
}

void demosaicFullSizeRows(const BayerRows& m, int y0, int y1, const RgbRowSink& sink, const DemosaicScratch* scratch) {
    y0 = std::max(y0, 0), y1 = std::min(y1, m.height);
    if (m.width <= 0 || y0 >= y1) return;
    const std::size_t floats = demosaicBandFloats(m.width);
    image::forEachBand(y0, y1, kDemosaicBandRows, [&](int top, int bottom) {
        // This thread's part of `scratch`, else kept per thread from one call to the
        // next (bands of a few rows are asked for many times); a band started while
        // this thread's memory is in use (work taken on inside the sink) gets its own.
        thread_local ScratchVector<float> kept(std::size_t(8) << 20);
        const auto part = scratch ? scratch->claim(m.width) : image::ThreadParts::Claim();
        const auto room = kept.lease(part.data() ? 0 : floats);
        demosaicBand(m, top, bottom, part.data() ? part.data() : room.data(), sink);
    });
}

namespace {

// Rows of RGB into an RGBA buffer of their size.
RgbRowSink into(image::PixelBuffer& out) {
    return [&out](int y, const float* r, const float* g, const float* b) {
        float* p = out.row(y);
        for (int x = 0; x < out.width; ++x, p += 4) {
            p[0] = r[x];
            p[1] = g[x];
            p[2] = b[x];
            p[3] = 1.0f;
        }
    };
}

} // namespace

void demosaicHalfSize(const BayerRows& m, const RgbRowSink& sink) {
    const int w = m.width / 2, h = m.height / 2;
    if (w <= 0 || h <= 0) return;
    image::forEachRow(h, [&](int y) {
        thread_local ScratchVector<float> store;
        const auto room = store.lease(2 * std::size_t(m.width) + 3 * std::size_t(w));
        float* in[2] = {room.data(), room.data() + m.width};
        float* out[3] = {in[1] + m.width, in[1] + m.width + w, in[1] + m.width + 2 * w};
        m.read(2 * y, in[0]);
        m.read(2 * y + 1, in[1]);
        for (int x = 0; x < w; ++x) {
            float sum[3] = {0, 0, 0};
            for (int k = 0; k < 4; ++k) {
                const int sx = 2 * x + (k & 1), sy = 2 * y + (k >> 1);
                sum[m.pattern[(sy & 1) * 2 + (sx & 1)]] += in[k >> 1][sx];
            }
            out[0][x] = sum[0];
            out[1][x] = sum[1] * 0.5f;
            out[2][x] = sum[2];
        }
        sink(y, out[0], out[1], out[2]);
    });
}

image::PixelBuffer demosaicFullSize(const BayerImage& mosaic) { return demosaicFullSize(bayerRowsOf(mosaic)); }

image::PixelBuffer demosaicFullSize(const BayerRows& mosaic) {
    image::PixelBuffer out(mosaic.width, mosaic.height);
    if (!out.isEmpty()) demosaicFullSize(mosaic, into(out));
    return out;
}

image::PixelBuffer demosaicHalfSize(const BayerImage& mosaic) { return demosaicHalfSize(bayerRowsOf(mosaic)); }

image::PixelBuffer demosaicHalfSize(const BayerRows& mosaic) {
    image::PixelBuffer out(mosaic.width / 2, mosaic.height / 2);
    if (!out.isEmpty()) demosaicHalfSize(mosaic, into(out));
    return out;
}

} // namespace vesk::raw
