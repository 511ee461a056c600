#include "Platform/Image/RenderContext.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <optional>
#include <thread>

#include <sys/mman.h>

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>

#include "Platform/Image/BufferPool.h"
#include "Platform/Image/CacheStore.h"
#include "Platform/Image/Color.h"
#include "Platform/Image/Evaluator.h"
#include "Platform/Image/Simd.h"

namespace vesk::image {

const char* renderErrorName(RenderError e) {
    switch (e) {
    case RenderError::cancelled: return "cancelled";
    case RenderError::emptyRegion: return "emptyRegion";
    case RenderError::regionTooLarge: return "regionTooLarge";
    case RenderError::outOfMemory: return "outOfMemory";
    }
    return "unknown";
}

namespace {

constexpr std::int64_t kMaxRenderPixels = std::int64_t(1) << 29; // 512 Mpx per render
// A general node's input is computed whole first when tiling would compute it this many
// times over (wide blurs: their margins dwarf the tiles).
constexpr double kRecomputeLimit = 1.3;
// VESK_IMAGE_TRACE=1 prints every stage of every render (kind, region, tiles, time) to
// stderr: a tool for tuning, off by default.
const bool kTrace = std::getenv("VESK_IMAGE_TRACE") != nullptr;

using TileSink = std::function<void(const IRect& tile, const TileView& pixels)>;
// Where a sink would like a tile's pixels written, when the root stage can write them
// there directly (a window onto the output, rows in its order); the sink then receives
// a view of that window and finds its rows already in place.
using TileTarget = std::function<TileSpan(const IRect& tile)>;

std::vector<IRect> tileGrid(const IRect& region, int tw, int th) {
    std::vector<IRect> tiles;
    for (int y = region.y0; y < region.y1; y += th)
        for (int x = region.x0; x < region.x1; x += tw)
            tiles.push_back({x, y, std::min(x + tw, region.x1), std::min(y + th, region.y1)});
    return tiles;
}

} // namespace

struct RenderContext::Impl {
    RenderSettings settings;
    std::unique_ptr<tbb::task_arena> arena;
    std::shared_ptr<detail::BufferPool> pool;
    detail::CacheStore cache;

    explicit Impl(const RenderSettings& s)
        : settings(s), pool(std::make_shared<detail::BufferPool>(s.idleBufferBytes)), cache(s.cacheBytes) {
        settings.tileSize = std::max(16, settings.tileSize);
        if (settings.threads > 0) arena = std::make_unique<tbb::task_arena>(settings.threads);
    }

    // Runs f(0) ... f(n-1) in parallel. Isolation keeps a waiting thread from picking up
    // unrelated outer work (another render's tile), which is what makes nested renders safe.
    template <typename F>
    void parallel(std::size_t n, const F& f) {
        auto body = [&] {
            tbb::this_task_arena::isolate([&] {
                tbb::parallel_for(tbb::blocked_range<std::size_t>(0, n, 1), [&](const tbb::blocked_range<std::size_t>& r) {
                    for (std::size_t i = r.begin(); i != r.end(); ++i) f(i);
                });
            });
        };
        if (arena)
            arena->execute(body);
        else
            body();
    }

    // Renders `region` in tiles of tw x th (the root stage keeps exactly these tiles when
    // `fixedTiles`, as reductions need), handing each finished tile to `sink`.
    Expected<void, RenderError> run(const Image& image, const IRect& region, int tw, int th, const TileSink& sink,
                                    const std::stop_token& stop, bool fixedTiles = false,
                                    const TileTarget* direct = nullptr) {
        try {
            return runStages(image, region, tw, th, sink, stop, fixedTiles, direct);
        } catch (const std::bad_alloc&) {
            return unexpected(RenderError::outOfMemory);
        }
    }
    PixelBuffer outputBuffer(int width, int height);
    Expected<void, RenderError> runStages(const Image& image, const IRect& region, int tw, int th, const TileSink& sink,
                                          const std::stop_token& stop, bool fixedTiles, const TileTarget* direct);
};

// ---- planning and running one render ----

Expected<void, RenderError> RenderContext::Impl::runStages(const Image& image, const IRect& region, int tw, int th,
                                                           const TileSink& sink, const std::stop_token& stop,
                                                           bool fixedTiles, const TileTarget* direct) {
    if (region.isEmpty()) return unexpected(RenderError::emptyRegion);
    if (region.isFar() || region.area() > kMaxRenderPixels) return unexpected(RenderError::regionTooLarge);
    if (stop.stop_requested()) return unexpected(RenderError::cancelled);

    const Node* root = image.node().get();
    // A cache boundary that is itself the image rendered would go straight to the sink and
    // never be kept: read it through an identity node so it becomes a stage of its own.
    if (root->role() == NodeRole::Cache && cache.enabled()) {
        const NodePtr input[] = {image.node()};
        auto identity = std::make_shared<PointNode<int>>("keepCached", std::vector<NodePtr>{image.node()}, image.extent(),
                                                         nodeHasher("keepCached", input).finish(), 0,
                                                         std::initializer_list<PointFn>{nullptr});
        return runStages(Image(identity), region, tw, th, sink, stop, fixedTiles, direct);
    }

    detail::Graph g = detail::collectGraph(root, [](const Node*) { return false; });
    std::size_t n = g.order.size();
    std::vector<IRect> needs(n);
    needs[0] = region;
    detail::inferNeeds(g, std::vector<char>(n, 0), needs);
    auto clipOf = [&](std::size_t i) { return needs[i].intersected(g.order[i]->bounds()); };

    // 0. Cache boundaries whose kept pixels cover what this render needs are leaves: what
    //    only feeds them is not part of this render at all.
    std::unordered_map<const Node*, std::shared_ptr<const TileBuffer>> hits;
    if (cache.enabled()) {
        for (std::size_t i = 1; i < n; ++i) {
            const Node* node = g.order[i];
            if (node->role() != NodeRole::Cache || clipOf(i).isEmpty()) continue;
            if (auto kept = cache.lookup(*node, clipOf(i))) hits.emplace(node, std::move(kept));
        }
    }
    if (!hits.empty()) {
        g = detail::collectGraph(root, [&](const Node* node) { return hits.count(node) != 0; });
        n = g.order.size();
        std::vector<char> isLeaf(n, 0);
        for (std::size_t i = 0; i < n; ++i) isLeaf[i] = hits.count(g.order[i]) != 0;
        needs.assign(n, IRect{});
        needs[0] = region;
        detail::inferNeeds(g, isLeaf, needs);
    }

    // 1. Intermediates to compute whole: cache boundaries, and inputs that tiling would
    //    recompute many times over.
    std::vector<char> whole(n, 0);
    for (std::size_t i = 1; i < n; ++i)
        if (g.order[i]->role() == NodeRole::Cache && cache.enabled() && !clipOf(i).isEmpty()) whole[i] = 1;
    auto stripTile = [&](Tiling tiling, const IRect& area) {
        const std::int64_t budget = std::int64_t(tw) * th;
        if (tiling == Tiling::rows)
            return IRect::fromSize(area.x0, area.y0, area.width(),
                                   int(std::clamp<std::int64_t>(budget / std::max(1, area.width()), 4, th)));
        if (tiling == Tiling::columns)
            return IRect::fromSize(area.x0, area.y0,
                                   int(std::clamp<std::int64_t>(budget / std::max(1, area.height()), 64, std::max(64, tw))),
                                   area.height());
        return IRect::fromSize(area.x0, area.y0, tw, th);
    };
    // Inputs of node i that tiling `tile` over `clip` would compute more than
    // kRecomputeLimit times over (sources and generators are cheap: never).
    auto heavyInputs = [&](std::size_t i, const IRect& clip, const IRect& tile) {
        std::vector<std::size_t> heavy;
        const Node* node = g.order[i];
        const IRect sample = tile.intersected(clip);
        const double tiles = std::ceil(double(clip.width()) / tile.width()) * std::ceil(double(clip.height()) / tile.height());
        if (tiles <= 1) return heavy;
        for (std::size_t k = 0; k < g.inputs[i].size(); ++k) {
            const auto j = std::size_t(g.inputs[i][k]);
            if (g.inputs[j].empty()) continue;
            const double per = double(node->inputRegion(k, sample).area());
            const double total = double(node->inputRegion(k, clip).area());
            if (per * tiles > kRecomputeLimit * total) heavy.push_back(j);
        }
        return heavy;
    };
    for (std::size_t i = 0; i < n; ++i) {
        const Node* node = g.order[i];
        const IRect clip = clipOf(i);
        if (node->role() != NodeRole::General || clip.isEmpty()) continue;
        std::vector<std::size_t> heavy = heavyInputs(i, clip, stripTile(Tiling::square, clip));
        // A node whose cost grows with its own margins (running sums along an axis) is
        // computed whole, in the strips it prefers; its inputs are then judged by strips.
        if (!heavy.empty() && node->preferredTiling() != Tiling::square && (i != 0 || !fixedTiles)) {
            whole[i] = i != 0;
            heavy = heavyInputs(i, clip, stripTile(node->preferredTiling(), clip));
        }
        for (std::size_t j : heavy) whole[j] = 1;
    }
    // 2. A node that several stages would compute is computed once, as a stage of its own.
    //    The first such node in consumer order is taken, then the stages are recounted.
    std::vector<std::vector<std::size_t>> reads; // per node: whole nodes its stage reads
    for (;;) {
        std::vector<int> reach(n, 0);
        reads.assign(n, {});
        for (std::size_t s = 0; s < n; ++s) {
            if (s != 0 && !whole[s]) continue;
            std::vector<char> seen(n, 0);
            std::vector<std::size_t> stack{s};
            seen[s] = 1;
            while (!stack.empty()) {
                const std::size_t i = stack.back();
                stack.pop_back();
                ++reach[i];
                if (i != s && whole[i]) {
                    reads[s].push_back(i);
                    continue;
                }
                for (int j : g.inputs[i])
                    if (!seen[std::size_t(j)]) seen[std::size_t(j)] = 1, stack.push_back(std::size_t(j));
            }
        }
        std::size_t shared = 0;
        for (std::size_t i = 1; i < n && !shared; ++i)
            if (!whole[i] && reach[i] >= 2 && !g.inputs[i].empty() && !clipOf(i).isEmpty()) shared = i;
        if (!shared) break;
        whole[shared] = 1;
    }

    // 3. Stages, producers first (a larger index in consumer-first order is further upstream).
    std::vector<std::size_t> stages;
    for (std::size_t i = n; i-- > 1;)
        if (whole[i]) stages.push_back(i);
    stages.push_back(0);
    for (std::size_t s : stages)
        if (s != 0 && (needs[s].isFar() || needs[s].area() > kMaxRenderPixels))
            return unexpected(RenderError::regionTooLarge);
    std::vector<std::size_t> lastUse(n, 0);
    for (std::size_t pos = 0; pos < stages.size(); ++pos)
        for (std::size_t leaf : reads[stages[pos]]) lastUse[leaf] = pos;

    std::unordered_map<const Node*, TileView> leaves;
    std::unordered_map<const Node*, std::shared_ptr<const TileBuffer>> held;
    std::atomic<bool> cancelled{false};
    for (std::size_t pos = 0; pos < stages.size(); ++pos) {
        if (stop.stop_requested()) return unexpected(RenderError::cancelled);
        const std::size_t s = stages[pos];
        const Node* node = g.order[s];
        // Cache boundaries keep only their own pixels (consumers read zeros around them),
        // so a later render that reaches further outside still finds the entry.
        const bool boundary = s != 0 && node->role() == NodeRole::Cache;
        const IRect area = s == 0 ? region : boundary ? clipOf(s) : needs[s];
        std::shared_ptr<const TileBuffer> kept;
        if (boundary) {
            // A hit found while planning is used as found: its inputs are not in this graph.
            auto hit = hits.find(node);
            kept = hit != hits.end() ? hit->second : cache.lookup(*node, area);
        }
        if (!kept) {
            const auto started = std::chrono::steady_clock::now();
            const detail::StagePlan plan(node, leaves);
            const IRect shape = s != 0 || !fixedTiles ? stripTile(node->preferredTiling(), area)
                                                      : IRect::fromSize(0, 0, tw, th);
            const std::vector<IRect> tiles = tileGrid(area, shape.width(), shape.height());
            std::shared_ptr<TileBuffer> buffer;
            if (s != 0) buffer = pool->acquire(area);
            const bool inPlace = s == 0 && direct && plan.rootWritesRows();
            parallel(tiles.size(), [&](std::size_t t) {
                if (cancelled.load(std::memory_order_relaxed) || stop.stop_requested()) {
                    cancelled = true;
                    return;
                }
                const IRect& tile = tiles[t];
                if (buffer) {
                    plan.evaluate(tile, TileSpan{buffer->at(tile.x0, tile.y0), tile, buffer->stride()});
                } else if (inPlace) {
                    const TileSpan target = (*direct)(tile);
                    plan.evaluate(tile, target);
                    sink(tile, target.view());
                } else {
                    TileBuffer pixels(tile);
                    plan.evaluate(tile, pixels.span());
                    sink(tile, pixels.view());
                }
            });
            if (cancelled) return unexpected(RenderError::cancelled);
            if (kTrace)
                std::fprintf(stderr, "[image] stage %s %dx%d at (%d,%d): %zu tiles of %dx%d, %.2f ms\n", node->kind().c_str(),
                             area.width(), area.height(), area.x0, area.y0, tiles.size(), shape.width(), shape.height(),
                             std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count());
            // The entry keeps the whole graph alive, so the boundary's digest stays unique.
            if (boundary) cache.insert(*node, image.node(), buffer);
            kept = std::move(buffer);
        }
        if (s != 0) {
            leaves[node] = kept->view();
            held[node] = kept;
        }
        for (std::size_t leaf : reads[s])
            if (lastUse[leaf] == pos) {
                leaves.erase(g.order[leaf]);
                held.erase(g.order[leaf]);
            }
    }
    return {};
}

// ---- public API ----

RenderContext::RenderContext(RenderSettings settings) : impl_(std::make_unique<Impl>(settings)) {}
RenderContext::~RenderContext() = default;

RenderContext& RenderContext::shared() {
    // Leave cores to the main thread and the queue that starts renders: with every core
    // rendering, the scheduler takes the interface thread off the processor for several
    // milliseconds at a time during a slider drag.
    static RenderContext context([] {
        RenderSettings settings;
        const int cores = int(std::thread::hardware_concurrency());
        settings.threads = cores >= 6 ? cores - 2 : cores >= 3 ? cores - 1 : 0;
        return settings;
    }());
    return context;
}

const RenderSettings& RenderContext::settings() const { return impl_->settings; }

IRect RenderContext::wholeRegion(const Image& image) {
    if (!image.extent().isFinite()) return {};
    return pixelBounds(image.extent());
}

namespace {
inline float unpremultiplied(float c, float a) { return a > 0 ? c / a : 0.0f; }

#if VESK_SIMD_AVX2
// Blocks of eight pixels: opaque ones kept, the others divided as unpremultiplied does.
VESK_AVX2 int unpremultiplyBlocks(float* d, const float* s, int n) {
    const __m256 one = _mm256_set1_ps(1.0f), zero = _mm256_setzero_ps();
    int i = 0;
    for (; i + 8 <= n; i += 8) {
        const detail::Block8 v = detail::loadBlock(s + 4 * i);
        if (detail::allOpaque(v)) {
            if (d != s) std::memcpy(d + 4 * i, s + 4 * i, 32 * sizeof(float));
            continue;
        }
        const __m256 keep = _mm256_cmp_ps(v.a, one, _CMP_EQ_OQ), positive = _mm256_cmp_ps(v.a, zero, _CMP_GT_OQ);
        __m256 c[3] = {v.r, v.g, v.b};
        for (__m256& x : c) x = _mm256_blendv_ps(_mm256_and_ps(positive, _mm256_div_ps(x, v.a)), x, keep);
        detail::storeBlock(d + 4 * i, {c[0], c[1], c[2], v.a});
    }
    return i;
}
#endif

// Straight colour for float output, as a last point stage: it runs on each row while the
// fused chain still has it in the first-level cache, instead of in a pass over the tile.
void unpremultiplyRow(const void*, float* d, const float* const* src, int n, int, int) {
    const float* s = src[0];
    int i = 0;
#if VESK_SIMD_AVX2
    if (detail::hasAvx2()) i = unpremultiplyBlocks(d, s, n);
#endif
    for (; i < n; ++i) {
        const float a = s[4 * i + 3];
        if (a == 1.0f) {
            if (d != s) std::memcpy(d + 4 * i, s + 4 * i, 4 * sizeof(float));
            continue;
        }
        d[4 * i + 0] = unpremultiplied(s[4 * i + 0], a);
        d[4 * i + 1] = unpremultiplied(s[4 * i + 1], a);
        d[4 * i + 2] = unpremultiplied(s[4 * i + 2], a);
        d[4 * i + 3] = a;
    }
}

Image withStraightColour(const Image& image) {
    const NodePtr input[] = {image.node()};
    return Image(std::make_shared<PointNode<int>>("unpremultiply", std::vector<NodePtr>{image.node()}, image.extent(),
                                                  nodeHasher("unpremultiply", input).finish(), 0,
                                                  std::initializer_list<PointFn>{unpremultiplyRow}));
}

inline float clamp01(float v) { return v > 0 ? (v < 1 ? v : 1.0f) : 0.0f; } // NaN -> 0
inline std::uint8_t toByte(float v) { return std::uint8_t(clamp01(v) * 255.0f + 0.5f); }
inline std::uint16_t toWord(float v) { return std::uint16_t(clamp01(v) * 65535.0f + 0.5f); }

// One pixel as 8-bit sRGB, straight or premultiplied.
inline void rgba8Pixel(const float* s, std::uint8_t* d, AlphaMode alpha) {
    const float a = clamp01(s[3]);
    const float k = alpha == AlphaMode::Premultiplied ? a : 1.0f;
    for (int c = 0; c < 3; ++c) d[c] = toByte(srgbEncodeFast(unpremultiplied(s[c], s[3])) * k);
    d[3] = toByte(a);
}

#if VESK_SIMD_AVX2
// Blocks of eight opaque pixels whose values lie on the fast curve, exactly as
// rgba8Pixel gives them (an opaque pixel needs no division, and its alpha factor is 1 in
// either alpha mode); other blocks and the remainder pixel by pixel.
VESK_AVX2 void rgba8RowAvx2(const float* s, std::uint8_t* d, int n, AlphaMode alpha) {
    const __m256 one = _mm256_set1_ps(1.0f), scale = _mm256_set1_ps(255.0f), half = _mm256_set1_ps(0.5f);
    const auto toBytes = [&](__m256 v) VESK_AVX2 {
        return _mm256_cvttps_epi32(_mm256_add_ps(_mm256_mul_ps(detail::clampTo(v, one), scale), half));
    };
    int i = 0;
    for (; i + 8 <= n; i += 8) {
        const detail::Block8 v = detail::loadBlock(s + 4 * i);
        // A translucent block goes pixel by pixel without trying the curve on it first.
        bool fast = detail::allOpaque(v);
        __m256 r, g, b;
        if (fast) {
            __m256 ok = _mm256_castsi256_ps(_mm256_set1_epi32(-1));
            r = detail::encode8(v.r, ok), g = detail::encode8(v.g, ok), b = detail::encode8(v.b, ok);
            fast = _mm256_movemask_ps(ok) == 0xff;
        }
        if (!fast) {
            for (int k = i; k < i + 8; ++k) rgba8Pixel(s + 4 * k, d + 4 * k, alpha);
            continue;
        }
        const __m256i packed = _mm256_or_si256(
            _mm256_or_si256(toBytes(r), _mm256_slli_epi32(toBytes(g), 8)),
            _mm256_or_si256(_mm256_slli_epi32(toBytes(b), 16), _mm256_set1_epi32(int(0xff000000u))));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(d + 4 * i), detail::naturalOrder(packed));
    }
    for (; i < n; ++i) rgba8Pixel(s + 4 * i, d + 4 * i, alpha);
}
#endif
} // namespace

// Allocation failure anywhere in a public entry (output buffers, plans, stage buffers)
// is the render's outOfMemory result, never an exception for the caller.
template <typename T, typename F>
Expected<T, RenderError> orOutOfMemory(const F& body) {
    try {
        return body();
    } catch (const std::bad_alloc&) {
        return unexpected(RenderError::outOfMemory);
    }
}

// The float output of a large render is memory fresh from the system: filling it with
// zeros on one thread spends most of its time in page faults, one per page. Faulting the
// pages in first from every thread (no data is written) leaves the zero fill a plain
// memory pass. Smaller outputs are allocated as usual.
PixelBuffer RenderContext::Impl::outputBuffer(int width, int height) {
    const std::size_t floats = std::size_t(width) * std::size_t(height) * 4;
    PixelBuffer out;
#if defined(MADV_POPULATE_WRITE)
    constexpr std::uintptr_t kChunk = std::uintptr_t(16) << 20, kPage = 4096;
    if (floats * sizeof(float) >= 4 * kChunk) {
        out.pixels.reserve(floats);
        const auto first = (reinterpret_cast<std::uintptr_t>(out.pixels.data()) + kPage - 1) & ~(kPage - 1);
        const auto end = reinterpret_cast<std::uintptr_t>(out.pixels.data() + floats) & ~(kPage - 1);
        if (end > first)
            parallel(std::size_t((end - first + kChunk - 1) / kChunk), [&](std::size_t c) {
                const std::uintptr_t a = first + c * kChunk;
                // Best effort: without it (older kernels) the zero fill faults the pages in.
                (void)madvise(reinterpret_cast<void*>(a), std::size_t(std::min(kChunk, end - a)), MADV_POPULATE_WRITE);
            });
    }
#endif
    out.width = width;
    out.height = height;
    out.pixels.resize(floats, 0.0f);
    return out;
}

Expected<PixelBuffer, RenderError> RenderContext::renderFloat(const Image& image, const IRect& region, AlphaMode alpha,
                                                              std::stop_token stop) {
    return orOutOfMemory<PixelBuffer>([&]() -> Expected<PixelBuffer, RenderError> {
        if (region.isEmpty()) return unexpected(RenderError::emptyRegion);
        if (region.isFar() || region.area() > kMaxRenderPixels) return unexpected(RenderError::regionTooLarge);
        PixelBuffer out = impl_->outputBuffer(region.width(), region.height());
        const int tile = impl_->settings.tileSize;
        // A point root gets the conversion to straight colour as one more fused stage; other
        // roots (neighbourhood filters) are converted as their tiles arrive.
        const bool fused = alpha == AlphaMode::Straight && image.node()->role() == NodeRole::Point;
        const Image shown = fused ? withStraightColour(image) : image;
        // Rows of the output run top first, the plane's bottom first: a window onto the output
        // steps back one row per plane row (the stride holds the negative step modulo 2^64,
        // which TileSpan::row converts back).
        const TileTarget direct = [&](const IRect& t) {
            return TileSpan{out.at(t.x0 - region.x0, region.y1 - 1 - t.y0), t,
                            std::size_t(-std::ptrdiff_t(out.rowFloats()))};
        };
        auto r = impl_->run(shown, region, tile, tile, [&](const IRect& t, const TileView& px) {
            for (int y = t.y0; y < t.y1; ++y) {
                const float* s = px.row(y);
                float* d = out.at(t.x0 - region.x0, region.y1 - 1 - y);
                if (alpha == AlphaMode::Premultiplied || fused) {
                    if (d != s) std::memcpy(d, s, std::size_t(t.width()) * 4 * sizeof(float));
                    continue;
                }
                const float* const row[] = {s};
                unpremultiplyRow(nullptr, d, row, t.width(), t.x0, y);
            }
        }, stop, false, &direct);
        if (!r) return unexpected(r.error());
        return out;
    });
}

Expected<Rgba8Bitmap, RenderError> RenderContext::renderRgba8(const Image& image, const IRect& region, AlphaMode alpha,
                                                              std::stop_token stop) {
    return orOutOfMemory<Rgba8Bitmap>([&]() -> Expected<Rgba8Bitmap, RenderError> {
        if (region.isEmpty()) return unexpected(RenderError::emptyRegion);
        if (region.isFar() || region.area() > kMaxRenderPixels) return unexpected(RenderError::regionTooLarge);
        Rgba8Bitmap out{region.width(), region.height(), std::vector<std::uint8_t>(std::size_t(region.area()) * 4)};
        const int tile = impl_->settings.tileSize;
        auto r = impl_->run(image, region, tile, tile, [&](const IRect& t, const TileView& px) {
            for (int y = t.y0; y < t.y1; ++y) {
                const float* s = px.row(y);
                std::uint8_t* d = out.pixels.data() +
                                  (std::size_t(region.y1 - 1 - y) * std::size_t(out.width) + std::size_t(t.x0 - region.x0)) * 4;
#if VESK_SIMD_AVX2
                if (detail::hasAvx2()) {
                    rgba8RowAvx2(s, d, t.width(), alpha);
                    continue;
                }
#endif
                for (int i = 0; i < t.width(); ++i) rgba8Pixel(s + 4 * i, d + 4 * i, alpha);
            }
        }, stop);
        if (!r) return unexpected(r.error());
        return out;
    });
}

Expected<Rgb16Bitmap, RenderError> RenderContext::renderRgb16(const Image& image, const IRect& region,
                                                              std::stop_token stop) {
    return orOutOfMemory<Rgb16Bitmap>([&]() -> Expected<Rgb16Bitmap, RenderError> {
        if (region.isEmpty()) return unexpected(RenderError::emptyRegion);
        if (region.isFar() || region.area() > kMaxRenderPixels) return unexpected(RenderError::regionTooLarge);
        Rgb16Bitmap out{region.width(), region.height(), std::vector<std::uint16_t>(std::size_t(region.area()) * 3)};
        const int tile = impl_->settings.tileSize;
        auto r = impl_->run(image, region, tile, tile, [&](const IRect& t, const TileView& px) {
            for (int y = t.y0; y < t.y1; ++y) {
                const float* s = px.row(y);
                std::uint16_t* d = out.pixels.data() +
                                   (std::size_t(region.y1 - 1 - y) * std::size_t(out.width) + std::size_t(t.x0 - region.x0)) * 3;
                for (int i = 0; i < t.width(); ++i, s += 4, d += 3)
                    for (int c = 0; c < 3; ++c) d[c] = toWord(srgbEncodeFast(unpremultiplied(s[c], s[3])));
            }
        }, stop);
        if (!r) return unexpected(r.error());
        return out;
    });
}

Expected<Grey8Bitmap, RenderError> RenderContext::renderGrey8(const Image& image, const IRect& region,
                                                              std::stop_token stop) {
    return orOutOfMemory<Grey8Bitmap>([&]() -> Expected<Grey8Bitmap, RenderError> {
        if (region.isEmpty()) return unexpected(RenderError::emptyRegion);
        if (region.isFar() || region.area() > kMaxRenderPixels) return unexpected(RenderError::regionTooLarge);
        Grey8Bitmap out{region.width(), region.height(), std::vector<std::uint8_t>(std::size_t(region.area()))};
        const int tile = impl_->settings.tileSize;
        auto r = impl_->run(image, region, tile, tile, [&](const IRect& t, const TileView& px) {
            for (int y = t.y0; y < t.y1; ++y) {
                const float* s = px.row(y);
                std::uint8_t* d = out.pixels.data() + std::size_t(region.y1 - 1 - y) * std::size_t(out.width) +
                                  std::size_t(t.x0 - region.x0);
                for (int i = 0; i < t.width(); ++i) d[i] = toByte(s[4 * i]);
            }
        }, stop);
        if (!r) return unexpected(r.error());
        return out;
    });
}

Expected<std::size_t, RenderError> RenderContext::forEachBlock(const Image& image, const IRect& region, int blockSize,
                                                               const BlockVisitor& visit, std::stop_token stop) {
    return orOutOfMemory<std::size_t>([&]() -> Expected<std::size_t, RenderError> {
        blockSize = std::max(16, blockSize);
        const int blocksX = (region.width() + blockSize - 1) / blockSize;
        auto r = impl_->run(image, region, blockSize, blockSize, [&](const IRect& t, const TileView& px) {
            const std::size_t index = std::size_t((t.y0 - region.y0) / blockSize) * std::size_t(blocksX) +
                                      std::size_t((t.x0 - region.x0) / blockSize);
            visit(index, px);
        }, stop, true);
        if (!r) return unexpected(r.error());
        return std::size_t(blocksX) * std::size_t((region.height() + blockSize - 1) / blockSize);
    });
}

Expected<std::array<double, 4>, RenderError> RenderContext::areaAverage(const Image& image, const Rect& rect,
                                                                        std::stop_token stop) {
    return orOutOfMemory<std::array<double, 4>>([&]() -> Expected<std::array<double, 4>, RenderError> {
        if (rect.isNull() || rect.isInfinite()) return unexpected(RenderError::emptyRegion);
        const IRect region = coveringPixels(rect);
        if (region.isEmpty()) return unexpected(RenderError::emptyRegion);
        constexpr int kBlock = 256;
        const int blocksX = (region.width() + kBlock - 1) / kBlock, blocksY = (region.height() + kBlock - 1) / kBlock;
        std::vector<std::array<double, 4>> partial(std::size_t(blocksX) * std::size_t(blocksY), {0, 0, 0, 0});
        // Share of pixel column (row) v inside [lo, hi).
        auto cover = [](int v, double lo, double hi) { return std::min(double(v) + 1, hi) - std::max(double(v), lo); };
        auto r = forEachBlock(image, region, kBlock, [&](std::size_t index, const TileView& px) {
            std::array<double, 4> sum{0, 0, 0, 0};
            for (int y = px.rect.y0; y < px.rect.y1; ++y) {
                const double wy = cover(y, rect.minY(), rect.maxY());
                std::array<double, 4> rowSum{0, 0, 0, 0};
                const float* s = px.row(y);
                for (int x = px.rect.x0; x < px.rect.x1; ++x, s += 4) {
                    const double wx = cover(x, rect.minX(), rect.maxX());
                    for (int c = 0; c < 4; ++c) rowSum[std::size_t(c)] += wx * double(s[c]);
                }
                for (int c = 0; c < 4; ++c) sum[std::size_t(c)] += wy * rowSum[std::size_t(c)];
            }
            partial[index] = sum;
        }, stop);
        if (!r) return unexpected(r.error());
        std::array<double, 4> total{0, 0, 0, 0};
        for (const auto& p : partial)
            for (int c = 0; c < 4; ++c) total[std::size_t(c)] += p[std::size_t(c)];
        const double area = rect.width * rect.height;
        for (double& v : total) v /= area;
        return total;
    });
}

std::vector<Expected<std::array<double, 4>, RenderError>> RenderContext::areaAverages(const Image& image,
                                                                                     std::span<const Rect> rects,
                                                                                     std::stop_token stop) {
    std::vector<std::optional<Expected<std::array<double, 4>, RenderError>>> found(rects.size());
    impl_->parallel(rects.size(), [&](std::size_t i) { found[i].emplace(areaAverage(image, rects[i], stop)); });
    std::vector<Expected<std::array<double, 4>, RenderError>> out;
    out.reserve(rects.size());
    for (auto& f : found) out.push_back(std::move(*f));
    return out;
}

void RenderContext::clearCache() { impl_->cache.clear(); }
std::size_t RenderContext::cachedBytes() const { return impl_->cache.bytes(); }

} // namespace vesk::image
