#include "Platform/Image/Resample.h"
#include "Platform/Image/NodeKey.h"

#include <cmath>
#include <mutex>

#include "Platform/Foundation/ScratchVector.h"

namespace vesk::image {

namespace {

enum class Kernel { lanczos3, area };

double sinc(double t) {
    if (t == 0) return 1;
    const double p = M_PI * t;
    return std::sin(p) / p;
}

// The taps of one axis: for output index o, input indices first .. first+count-1.
struct AxisTaps {
    std::vector<int> first, count;
    std::vector<float> weights; // count entries per output, packed
    std::vector<std::size_t> offset;
    int minIndex = 0, maxIndex = -1; // input range touched
};

// A run of consecutive outputs of an axis's taps, output o of the run at o + start of `taps`.
struct TapRun {
    const AxisTaps* taps;
    int start;
    int minIndex, maxIndex; // input range touched by the run
    int first(int o) const { return taps->first[std::size_t(o + start)]; }
    int count(int o) const { return taps->count[std::size_t(o + start)]; }
    const float* weights(int o) const { return taps->weights.data() + taps->offset[std::size_t(o + start)]; }
};

class ResampleNode final : public Node {
public:
    // `shown`: the pixels the image keeps of the node (its input is clamped, so the node
    // itself is unbounded); the tables of taps cover them.
    ResampleNode(const NodePtr& input, double sx, double sy, Kernel kernel, const IRect& shown)
        : Node(kernel == Kernel::lanczos3 ? "lanczos" : "areaScale", NodeRole::General, {input},
               Affine::scale(sx, sy).apply(input->extent()), digestOf(input, sx, sy, kernel)),
          sx_(sx), sy_(sy), kernel_(kernel), shown_(shown) {}

    IRect inputRegion(std::size_t, const IRect& out) const override {
        AxisTaps hSpare, vSpare;
        const TapRun h = horizontalRun(out.x0, out.x1, hSpare), v = verticalRun(out.y0, out.y1, vSpare);
        return {h.minIndex, v.minIndex, h.maxIndex + 1, v.maxIndex + 1};
    }

    void render(const IRect& region, std::span<const TileView> in, const TileSpan& out) const override {
        AxisTaps hSpare, vSpare;
        const TapRun h = horizontalRun(region.x0, region.x1, hSpare), v = verticalRun(region.y0, region.y1, vSpare);
        const int w = region.width(), rows = v.maxIndex - v.minIndex + 1;
        const std::size_t rowFloats = std::size_t(w) * 4;
        thread_local ScratchVector<float> tmpScratch;
        const auto tmpRoom = tmpScratch.lease(rowFloats * std::size_t(rows));
        float* tmp = tmpRoom.data();
        for (int j = 0; j < rows; ++j) { // horizontal pass over the input rows needed
            const int iy = v.minIndex + j;
            float* d = tmp + std::size_t(j) * rowFloats;
            for (int o = 0; o < w; ++o) {
                const float* s = in[0].at(h.first(o), iy);
                const float* wt = h.weights(o);
                float acc[4] = {0, 0, 0, 0};
                for (int k = 0; k < h.count(o); ++k)
                    for (int c = 0; c < 4; ++c) acc[c] += wt[k] * s[4 * k + c];
                for (int c = 0; c < 4; ++c) d[4 * o + c] = acc[c];
            }
        }
        for (int o = 0; o < region.height(); ++o) { // vertical pass
            float* d = out.at(region.x0, region.y0 + o);
            const float* wt = v.weights(o);
            const float* base = tmp + std::size_t(v.first(o) - v.minIndex) * rowFloats;
            for (std::size_t q = 0; q < rowFloats; ++q) {
                float acc = 0;
                for (int k = 0; k < v.count(o); ++k) acc += wt[k] * base[q + std::size_t(k) * rowFloats];
                d[q] = acc;
            }
        }
    }

private:
    static Digest digestOf(const NodePtr& input, double sx, double sy, Kernel k) {
        return nodeKey(k == Kernel::lanczos3 ? "lanczos" : "areaScale", input, sx, sy);
    }

    // The taps of outputs [o0, o1) of one axis, read from `table` (the taps of the outputs
    // from `tableStart` on) when it holds them all, else made into `spare`. Indices into
    // the run count from o0. First and last input grow with the output index, so the
    // run's input range is its first output's first input to its last output's last.
    TapRun run(const AxisTaps& table, int tableStart, int o0, int o1, double scale, AxisTaps& spare) const {
        const AxisTaps* t = &table;
        int start = o0 - tableStart;
        if (start < 0 || o1 - tableStart > int(table.first.size())) {
            spare = taps(o0, o1, scale);
            t = &spare;
            start = 0;
        }
        if (o1 <= o0) return {t, start, 0, -1};
        const auto first = std::size_t(start), last = std::size_t(start + (o1 - o0) - 1);
        return {t, start, t->first[first], t->first[last] + t->count[last] - 1};
    }
    // The taps of every shown output along x (and y), made on first use and shared by all
    // the node's tiles: a tile would otherwise remake its row's and column's weights,
    // which costs as much as resampling the tile itself.
    TapRun horizontalRun(int o0, int o1, AxisTaps& spare) const {
        std::call_once(horizontalOnce_, [&] { horizontal_ = taps(shown_.x0, shown_.x1, sx_); });
        return run(horizontal_, shown_.x0, o0, o1, sx_, spare);
    }
    TapRun verticalRun(int o0, int o1, AxisTaps& spare) const {
        std::call_once(verticalOnce_, [&] { vertical_ = taps(shown_.y0, shown_.y1, sy_); });
        return run(vertical_, shown_.y0, o0, o1, sy_, spare);
    }

    // Weights depend only on the absolute output index, never on the tile.
    AxisTaps taps(int o0, int o1, double scale) const {
        AxisTaps t;
        const double shrink = std::min(scale, 1.0);
        for (int o = o0; o < o1; ++o) {
            const double u = (o + 0.5) / scale; // output centre in input coordinates
            int first, last;
            std::vector<double> w;
            if (kernel_ == Kernel::lanczos3) {
                const double reach = 3.0 / shrink;
                first = int(std::ceil(u - reach - 0.5));
                last = int(std::floor(u + reach - 0.5));
                for (int i = first; i <= last; ++i) {
                    const double d = (i + 0.5 - u) * shrink;
                    w.push_back(std::abs(d) < 3 ? sinc(d) * sinc(d / 3) : 0.0);
                }
            } else {
                const double half = 0.5 / shrink; // footprint half-width, in input pixels
                const double lo = u - half, hi = u + half;
                first = int(std::floor(lo));
                last = int(std::ceil(hi)) - 1;
                for (int i = first; i <= last; ++i)
                    w.push_back(std::max(0.0, std::min(i + 1.0, hi) - std::max(double(i), lo)));
            }
            double total = 0;
            for (double x : w) total += x;
            t.first.push_back(first);
            t.count.push_back(last - first + 1);
            t.offset.push_back(t.weights.size());
            for (double x : w) t.weights.push_back(float(total != 0 ? x / total : 0));
            if (o == o0 || first < t.minIndex) t.minIndex = first;
            if (o == o0 || last > t.maxIndex) t.maxIndex = last;
        }
        return t;
    }

    double sx_, sy_;
    Kernel kernel_;
    IRect shown_;
    mutable std::once_flag horizontalOnce_, verticalOnce_;
    mutable AxisTaps horizontal_, vertical_;
};

Image resample(const Image& image, double sx, double sy, Kernel kernel) {
    if (!(sx > 0) || !(sy > 0) || !std::isfinite(sx) || !std::isfinite(sy)) return Image();
    if ((sx == 1 && sy == 1) || image.isEmpty()) return image;
    if (image.isInfinite()) return image.transformed(Affine::scale(sx, sy));
    const Rect extent = Affine::scale(sx, sy).apply(image.extent());
    return Image(std::make_shared<ResampleNode>(image.clampedToExtent().node(), sx, sy, kernel, pixelBounds(extent)))
        .cropped(extent);
}

} // namespace

Image lanczosScale(const Image& image, double scale, double aspectRatio) {
    return resample(image, scale * aspectRatio, scale, Kernel::lanczos3);
}

Image areaScale(const Image& image, double sx, double sy) { return resample(image, sx, sy, Kernel::area); }

} // namespace vesk::image
