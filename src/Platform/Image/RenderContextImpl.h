#pragma once
// Internal to the render context: its state and render loop, shared by the file that
// plans and runs renders (RenderContext.cpp) and the one that turns their pixels into
// what callers asked for (RenderOutput.cpp).

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <new>
#include <vector>

#include <tbb/task_arena.h>

#include "Platform/Image/BufferPool.h"
#include "Platform/Image/CacheStore.h"
#include "Platform/Image/Passes.h"
#include "Platform/Image/RenderContext.h"
#include "Platform/Image/Tile.h"

namespace vesk::image {

namespace detail {
class StagePlan;
// Tiles of tw x th covering a region row by row from its bottom-left corner (the last
// ones in each direction cut short).
std::vector<IRect> tileGrid(const IRect& region, int tw, int th);
} // namespace detail

inline constexpr std::int64_t kMaxRenderPixels = std::int64_t(1) << 29; // 512 Mpx per render

struct RenderContext::Impl {
    using TileSink = std::function<void(const IRect& tile, const TileView& pixels)>;
    // Where a sink would like a tile's pixels written, when the root stage can write them
    // there directly (a window onto the output, rows in its order); the sink then receives
    // a view of that window and finds its rows already in place.
    using TileTarget = std::function<TileSpan(const IRect& tile)>;
    // Runs the root stage of a render in place of the usual parallel pass over its tiles
    // (strip by strip, say); false when it stopped early.
    using RootRunner = std::function<bool(const detail::StagePlan& root)>;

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
    template <typename F> void parallel(std::size_t n, const F& f) {
        if (arena)
            arena->execute([&] { detail::parallelFor(std::size_t(0), n, f); });
        else
            detail::parallelFor(std::size_t(0), n, f);
    }
    // Runs f on the context's threads, isolated as `parallel` is.
    template <typename F> void isolated(const F& f) {
        auto body = [&] { tbb::this_task_arena::isolate(f); };
        if (arena)
            arena->execute(body);
        else
            body();
    }

    // What one render is asked for: `region` in tiles of tw x th (the root stage keeps
    // exactly these tiles when `fixedTiles`, as reductions need), each finished tile
    // handed to `sink` (or written where `direct` says, or the root stage run by
    // `rootRunner`). Without `keepBoundaries`, a cache boundary that misses is computed
    // inline and not kept.
    struct Request {
        const Image& image;
        IRect region;
        int tw = 0, th = 0;
        const TileSink& sink;
        const std::stop_token& stop;
        bool fixedTiles = false;
        const TileTarget* direct = nullptr;
        const RootRunner* rootRunner = nullptr;
        bool keepBoundaries = true;
    };

    Expected<void, RenderError> run(const Image& image, const IRect& region, int tw, int th, const TileSink& sink,
                                    const std::stop_token& stop, bool fixedTiles = false,
                                    const TileTarget* direct = nullptr, const RootRunner* rootRunner = nullptr,
                                    bool keepBoundaries = true) {
        try {
            return runStages(
                Request{image, region, tw, th, sink, stop, fixedTiles, direct, rootRunner, keepBoundaries});
        } catch (const std::bad_alloc&) { return unexpected(RenderError::outOfMemory); }
    }
    PixelBuffer outputBuffer(int width, int height);
    // Plans the render (RenderContext.cpp, StagedRender) and runs its stages in order.
    Expected<void, RenderError> runStages(const Request& request);
};

// Allocation failure anywhere in a public entry (output buffers, plans, stage buffers)
// is the render's outOfMemory result, never an exception for the caller.
template <typename T, typename F> Expected<T, RenderError> orOutOfMemory(const F& body) {
    try {
        return body();
    } catch (const std::bad_alloc&) { return unexpected(RenderError::outOfMemory); }
}

} // namespace vesk::image
