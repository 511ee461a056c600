/*
 * Runs a per-tile model operation over an image lazily, as an image node whose pixels are produced
 * on demand. The input is moved to the origin and clamped, cut into squares of `tile` pixels that
 * overlap by `pad` on each side, and only each square's core (tile minus padding) is kept,
 * enlarged by `scale`. ModelTilesNode maps a requested region to the tiles that cover it and runs
 * each tile's model once through a once flag. It keeps finished cores in a least-recent list
 * bounded by a byte budget, and reports progress and failure through the shared run state. `tiled`
 * runs the first tile before returning the image.
 */
#include "Engine/Models/TiledModelRunner.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <list>
#include <mutex>
#include <unordered_map>

#include <tbb/collaborative_call_once.h>

#include "Platform/Image/Color.h"
#include "Platform/Image/Node.h"
#include "Platform/Image/NodeKey.h"
#include "Platform/Image/RenderContext.h"

namespace vesk::models {

namespace {

using image::IRect;

// A finished core: RGB floats, linear, plane rows bottom up.
struct Core {
    // Concurrent renders that need the same core wait on this flag and join its single run, so the
    // model never runs twice for one live core.
    tbb::collaborative_once_flag made;
    // Stays false when the tile failed or was cancelled; render then writes all four channels as
    // zero.
    bool ok = false;
    IRect rect;
    std::vector<float> rgb;
    std::size_t bytes() const { return rgb.size() * sizeof(float); }
};

// Example: tile 128, pad 8 gives core 112; width 300 gives (300+111)/112 = 3 columns; with scale 4
// each tile's output edge is 512.
struct Geometry {
    int tile = 0, pad = 0, scale = 1;
    int width = 0, height = 0; // input pixels
    int core() const { return tile - 2 * pad; }
    int outEdge() const { return tile * scale; }
    int columns() const { return (width + core() - 1) / core(); }
    int rows() const { return (height + core() - 1) / core(); }
    // The core of tile (i, j) in output pixels.
    IRect coreRect(int i, int j) const {
        const int x = i * core(), y = j * core();
        // The last column or row is trimmed to what is left: with core 112 and width 300, column 2
        // starts at x 224 and is 76 wide, or 304 output pixels at scale 4.
        const int cw = std::min(width - x, core()), ch = std::min(height - y, core());
        return IRect::fromSize(scale * x, scale * y, scale * cw, scale * ch);
    }
};

// Turns a fractional extent into whole pixels; 2.5 becomes 3.
int roundedSide(double v) { return int(std::lround(v)); } // halves away from zero

class ModelTilesNode final : public image::Node {
public:
    ModelTilesNode(image::Image clampedInput, Geometry g, TileOperation op, TiledRunOptions options)
        : Node("modelTiles", image::NodeRole::General, {},
               image::Rect(0, 0, double(g.width) * g.scale, double(g.height) * g.scale),
               // Keyed on the node itself too: each run is its own (its state, its model).
               image::nodeKey("modelTiles", std::span<const image::NodePtr>(), clampedInput.digest(), options.identity,
                              g.tile, g.pad, g.scale, g.width, g.height, reinterpret_cast<std::uintptr_t>(this))),
          input_(std::move(clampedInput)), g_(g), op_(std::move(op)), options_(std::move(options)) {
        // A caller may pass its own state to watch progress or cancel; otherwise the node makes a
        // private one.
        if (!options_.state) options_.state = std::make_shared<TiledRunState>();
        options_.state->tilesTotal.store(long(g.columns()) * g.rows());
        budget_ = options_.cacheBytes ? options_.cacheBytes : defaultTileCacheBytes(g.width, g.tile, g.pad, g.scale);
    }

    void render(const IRect& region, std::span<const image::TileView>, const image::TileSpan& out) const override {
        // Each tile covers `step` output pixels. With step 448, region x 400 to 900 asks for
        // columns 0 through 899/448 = 2, capped at the last column.
        const int step = g_.core() * g_.scale;
        const int i0 = std::max(0, region.x0 / step), i1 = std::min(g_.columns() - 1, (region.x1 - 1) / step);
        const int j0 = std::max(0, region.y0 / step), j1 = std::min(g_.rows() - 1, (region.y1 - 1) / step);
        for (int j = j0; j <= j1; ++j)
            for (int i = i0; i <= i1; ++i) {
                const std::shared_ptr<Core> core = coreAt(i, j);
                // The tile range is derived from the region's bounds, so a core may still miss the
                // region or lie only partly inside it.
                const IRect part = core->rect.intersected(region);
                if (part.isEmpty()) continue;
                for (int y = part.y0; y < part.y1; ++y) {
                    float* dst = out.at(part.x0, y);
                    if (!core->ok) {
                        std::fill(dst, dst + std::size_t(part.width()) * 4, 0.0f);
                        continue;
                    }
                    // Offset into the packed RGB core: the row within the core times the core
                    // width, plus the column offset, all times three channels.
                    const float* src =
                        core->rgb.data() + (std::size_t(y - core->rect.y0) * std::size_t(core->rect.width()) +
                                            std::size_t(part.x0 - core->rect.x0)) *
                                               3;
                    for (int x = 0; x < part.width(); ++x) {
                        dst[4 * x] = src[3 * x];
                        dst[4 * x + 1] = src[3 * x + 1];
                        dst[4 * x + 2] = src[3 * x + 2];
                        dst[4 * x + 3] = 1.0f;
                    }
                }
            }
    }

    // Runs the top-left tile now (renders go top first, so it is the first one asked
    // for again); false when it failed.
    bool prime() const { return coreAt(0, g_.rows() - 1)->ok; }

private:
    // Looks up or creates the core under the mutex but runs the model outside it, so different
    // tiles can run at the same time. The key is row-major, j × columns + i.
    std::shared_ptr<Core> coreAt(int i, int j) const {
        const long key = long(j) * g_.columns() + i;
        std::shared_ptr<Core> core;
        {
            std::lock_guard lock(mutex_);
            auto it = index_.find(key);
            if (it != index_.end()) {
                // A hit moves the entry to the front, marking it most recent.
                recent_.splice(recent_.begin(), recent_, it->second);
                core = it->second->second;
            } else {
                core = std::make_shared<Core>();
                core->rect = g_.coreRect(i, j);
                recent_.emplace_front(key, core);
                index_[key] = recent_.begin();
                // The bytes are counted when the core is created, before its pixels exist, at 12
                // bytes per output pixel.
                keptBytes_ += std::size_t(core->rect.area()) * 3 * sizeof(float);
                // Let the least recent go (those still in use live on in their users).
                while (keptBytes_ > budget_ && recent_.size() > 1) {
                    const auto& last = recent_.back();
                    keptBytes_ -= std::size_t(last.second->rect.area()) * 3 * sizeof(float);
                    index_.erase(last.first);
                    recent_.pop_back();
                }
            }
        }
        tbb::collaborative_call_once(core->made, [&] { core->ok = runTile(i, j, *core); });
        return core;
    }

    // Renders the padded input square, packs it into a planar, sRGB-encoded tensor, runs the
    // operation, then copies only the core back as linear RGB.
    bool runTile(int i, int j, Core& core) const {
        const int S = g_.tile, T = g_.outEdge(), p = g_.pad, k = g_.scale;
        const int x = i * g_.core(), y = j * g_.core();
        // A cancelled run counts as a failure and marks the shared state as failed.
        if (options_.state->cancel.stop_requested()) return fail();
        // The square starts `pad` pixels before the core, so edge tiles read outside the extent,
        // where the clamped input supplies pixels.
        auto rendered = image::RenderContext::shared().renderFloat(input_, IRect::fromSize(x - p, y - p, S, S),
                                                                   image::AlphaMode::Straight);
        if (!rendered || rendered->width != S || rendered->height != S) return fail();
        // Buffer rows run top first, as the tensor's rows do.
        std::vector<float> tensor(std::size_t(3) * S * S);
        const std::size_t plane = std::size_t(S) * S;
        for (int r = 0; r < S; ++r) {
            const float* px = rendered->row(r);
            for (int c = 0; c < S; ++c)
                for (int ch = 0; ch < 3; ++ch)
                    tensor[ch * plane + std::size_t(r) * S + c] = float(image::srgbEncode(px[4 * c + ch]));
        }
        *rendered = image::PixelBuffer{};
        std::vector<float> output;
        bool ran = false;
        const auto run = [&] { ran = op_(tensor, output); };
        if (options_.guard) {
            // When the guard returns false, the tile fails without being counted in tilesRun.
            if (!options_.guard(run)) return fail();
        } else {
            run();
        }
        // Each run is counted, even when its output is rejected just below.
        const long done = options_.state->tilesRun.fetch_add(1) + 1;
        if (options_.progress) options_.progress(done, options_.state->tilesTotal.load());
        if (!ran || output.size() != std::size_t(3) * T * T) return fail();

        const std::size_t outPlane = std::size_t(T) * T;
        core.rgb.resize(std::size_t(core.rect.area()) * 3);
        for (int Y = core.rect.y0; Y < core.rect.y1; ++Y) {
            // Example: k 4, y 112, p 8 puts the tile's output origin at 4 × 104 = 416, so Y 448
            // gives v = 448 − 448 + 32 = 32. Because the buffer rows run top first, that row is T
            // − 1 − v.
            const int v = Y - k * y + k * p; // tile-local, bottom up
            const std::size_t row = std::size_t(T - 1 - v) * T;
            float* dst = core.rgb.data() + std::size_t(Y - core.rect.y0) * std::size_t(core.rect.width()) * 3;
            for (int X = core.rect.x0; X < core.rect.x1; ++X) {
                const int u = X - k * x + k * p;
                for (int ch = 0; ch < 3; ++ch) {
                    float value = output[ch * outPlane + row + u];
                    value = value > 0 ? (value > 1 ? 1.0f : value) : 0.0f; // NaN becomes 0
                    *dst++ = float(image::srgbDecode(value));
                }
            }
        }
        return true;
    }

    // Sets the flag that callers of the shared state can read after rendering.
    bool fail() const {
        options_.state->failed.store(true);
        return false;
    }

    image::Image input_;
    Geometry g_;
    TileOperation op_;
    TiledRunOptions options_;
    std::size_t budget_ = 0;
    mutable std::mutex mutex_;
    // The front holds the most recently used core; evicted cores stay alive while a render still
    // holds them.
    mutable std::list<std::pair<long, std::shared_ptr<Core>>> recent_;
    mutable std::unordered_map<long, std::list<std::pair<long, std::shared_ptr<Core>>>::iterator> index_;
    mutable std::size_t keptBytes_ = 0;
};

// Rejects infinite extents and extents smaller than one pixel.
bool usable(const image::Rect& e) { return e.isFinite() && e.width >= 1 && e.height >= 1; }

std::optional<image::Image> tiled(const image::Image& image, int tile, int pad, int scale, TileOperation op,
                                  TiledRunOptions options) {
    const image::Rect e = image.extent();
    if (!usable(e) || !op) return std::nullopt;
    // Rejects a tile with no core left after padding, and negative padding.
    if (tile <= 0 || tile - 2 * pad <= 0 || pad < 0) return std::nullopt;
    Geometry g;
    g.tile = tile;
    g.pad = pad;
    g.scale = scale;
    g.width = roundedSide(e.width);
    g.height = roundedSide(e.height);
    if (g.width < 1 || g.height < 1) return std::nullopt;
    const image::Image moved = image.translated(-e.minX(), -e.minY()).clampedToExtent();
    auto node = std::make_shared<ModelTilesNode>(moved, g, std::move(op), std::move(options));
    // Runs the first tile at once, so a model that cannot run yields no image instead of one
    // filled with zeros.
    if (!node->prime()) return std::nullopt;
    return image::Image(node);
}

} // namespace

// Example: width 1000, tile 128, pad 8, scale 4 gives core 112 and 9 columns. Each core is 448 ×
// 448 × 12 = 2,408,448 bytes, so the budget is 20 cores, or 48,168,960 bytes.
std::size_t defaultTileCacheBytes(int width, int tileEdge, int pad, int scale) {
    // Clamps the core and width to at least 1 so the division stays defined.
    const int core = std::max(1, tileEdge - 2 * pad);
    const std::size_t columns = std::size_t((std::max(width, 1) + core - 1) / core);
    const std::size_t coreBytes = std::size_t(core) * scale * core * scale * 3 * sizeof(float);
    // An enlarging stage's cores are large: a strip render top first needs two rows of them
    // at a time. A same-size stage keeps every core (12 bytes a pixel of the photo): what
    // it feeds decides how many of its rows are in use at once (a ×4 model's tiles reach
    // into the rows above and below theirs, a reduction after it widens every strip, and
    // a few strips are in flight), and a core let go too early runs its model again.
    if (scale == 1) return std::numeric_limits<std::size_t>::max();
    return (2 * columns + 2) * coreBytes;
}

namespace OnnxUpscaler {
std::optional<image::Image> tiledUpscale4x(const image::Image& image, TileOperation tile, TiledRunOptions options) {
    // The enlarged result keeps its origin at zero.
    return tiled(image, inputTile, pad, scale, std::move(tile), std::move(options));
}
} // namespace OnnxUpscaler

namespace OnnxDeblur {
std::optional<image::Image> tiledTransform(const image::Image& image, int tile, int pad, TileOperation transform,
                                           TiledRunOptions options) {
    const image::Rect e = image.extent();
    auto result = tiled(image, tile, pad, 1, std::move(transform), std::move(options));
    if (!result) return std::nullopt;
    // A same-size result is moved back to the input's origin, so it lines up with the image it
    // came from.
    return result->translated(e.minX(), e.minY());
}
} // namespace OnnxDeblur

} // namespace vesk::models
