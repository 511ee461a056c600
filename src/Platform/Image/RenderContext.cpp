#include "Platform/Image/RenderContext.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <optional>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include <tbb/info.h>

#include "Platform/Foundation/PerfLog.h"
#include "Platform/Image/Evaluator.h"
#include "Platform/Image/RenderContextImpl.h"

namespace vesk::image {

const char* renderErrorName(RenderError e) {
    constexpr const char* kNames[] = {"cancelled", "emptyRegion", "regionTooLarge", "outOfMemory"};
    return kNames[std::size_t(e)];
}

namespace {

// A general node's input is computed whole first when tiling would compute it this many
// times over (wide blurs: their margins dwarf the tiles).
constexpr double kRecomputeLimit = 1.3;
// VESK_IMAGE_TRACE=1 prints every stage of every render (kind, region, tiles, time) to
// stderr: a tool for tuning, off by default.
const bool kTrace = std::getenv("VESK_IMAGE_TRACE") != nullptr;

// Before a whole buffer this large is taken fresh (no idle one fits), the memory earlier
// stages' tiles took and freed (tile buffers and scratch rows on every thread) goes back
// to the system: the allocator would otherwise keep it, and the render's peak hold both.
constexpr std::size_t kGiveBackAfterBytes = std::size_t(64) << 20;
void giveBackFreedMemory() {
#if defined(__GLIBC__)
    malloc_trim(0);
#endif
}

using TileSink = RenderContext::Impl::TileSink;
using TileTarget = RenderContext::Impl::TileTarget;

} // namespace

std::vector<IRect> detail::tileGrid(const IRect& region, int tw, int th) {
    std::vector<IRect> tiles;
    for (int y = region.y0; y < region.y1; y += th)
        for (int x = region.x0; x < region.x1; x += tw)
            tiles.push_back({x, y, std::min(x + tw, region.x1), std::min(y + th, region.y1)});
    return tiles;
}

// ---- planning and running one render ----

// Computes a stage over `tiles` (rows of tiles, bottom first) into `target`, the memory of
// an input the stage reads no further than a row of tiles beyond each tile: each row of
// tiles goes into memory of its own, and into `target` once the row above it is done.
static void writeBehind(RenderContext::Impl& ctx, const detail::StagePlan& plan, const std::vector<IRect>& tiles,
                        const IRect& area, TileBuffer& target, std::atomic<bool>& cancelled,
                        const std::stop_token& stop) {
    std::vector<std::pair<std::size_t, std::size_t>> bands; // tiles [first, end) of each row
    for (std::size_t t = 0; t < tiles.size();) {
        std::size_t e = t;
        while (e < tiles.size() && tiles[e].y0 == tiles[t].y0) ++e;
        bands.emplace_back(t, e);
        t = e;
    }
    TileBuffer room[2];
    auto putBack = [&](const TileBuffer& band) {
        const IRect& r = band.rect();
        ctx.parallel(std::size_t(r.height()), [&](std::size_t i) {
            const int y = r.y0 + int(i);
            std::memcpy(target.at(r.x0, y), band.row(y), std::size_t(r.width()) * 4 * sizeof(float));
        });
    };
    for (std::size_t b = 0; b < bands.size(); ++b) {
        const std::size_t first = bands[b].first, end = bands[b].second;
        TileBuffer& band = room[b % 2];
        const IRect rows{area.x0, tiles[first].y0, area.x1, tiles[first].y1};
        if (!band.reshape(rows)) band = TileBuffer(rows);
        ctx.parallel(end - first, [&](std::size_t i) {
            if (cancelled.load(std::memory_order_relaxed) || stop.stop_requested()) {
                cancelled = true;
                return;
            }
            const IRect& tile = tiles[first + i];
            plan.evaluate(tile, TileSpan{band.at(tile.x0, tile.y0), tile, band.stride()});
        });
        if (cancelled) return;
        if (b > 0) putBack(room[(b - 1) % 2]);
    }
    if (!bands.empty()) putBack(room[(bands.size() - 1) % 2]);
}

Expected<void, RenderError> RenderContext::Impl::runStages(const Image& image, const IRect& region, int tw, int th,
                                                           const TileSink& sink, const std::stop_token& stop,
                                                           bool fixedTiles, const TileTarget* direct,
                                                           const RootRunner* rootRunner, bool keepBoundaries) {
    if (region.isEmpty()) return unexpected(RenderError::emptyRegion);
    if (region.isFar() || region.area() > kMaxRenderPixels) return unexpected(RenderError::regionTooLarge);
    if (stop.stop_requested()) return unexpected(RenderError::cancelled);

    const Node* root = image.node().get();
    // A cache boundary that is itself the image rendered would go straight to the sink and
    // never be kept: read it through an identity node so it becomes a stage of its own.
    if (root->role() == NodeRole::Cache && cache.enabled()) {
        const Image identity(plainPointNode("keepCached", {image.node()}, image.extent(), nullptr));
        return runStages(identity, region, tw, th, sink, stop, fixedTiles, direct, rootRunner, keepBoundaries);
    }

    detail::Graph g = detail::collectGraph(root, [](const Node*) { return false; });
    std::size_t n = g.order.size();
    std::vector<IRect> needs = detail::inferNeeds(g, std::vector<char>(n, 0), region);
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
        needs = detail::inferNeeds(g, isLeaf, region);
    }

    // 1. Intermediates to compute whole: cache boundaries (only those found, when missed
    //    ones are not to be kept), and inputs that tiling would recompute many times over.
    std::vector<char> whole(n, 0);
    for (std::size_t i = 1; i < n; ++i)
        if (g.order[i]->role() == NodeRole::Cache && cache.enabled() && !clipOf(i).isEmpty() &&
            (keepBoundaries || hits.count(g.order[i])))
            whole[i] = 1;
    auto stripTile = [&](Tiling tiling, const IRect& area, int readsPerPixel = 1) {
        const std::int64_t budget = std::int64_t(tw) * th / std::max(1, readsPerPixel);
        if (tiling == Tiling::rows)
            return IRect::fromSize(area.x0, area.y0, area.width(),
                                   int(std::clamp<std::int64_t>(budget / std::max(1, area.width()), 4, th)));
        if (tiling == Tiling::columns)
            return IRect::fromSize(
                area.x0, area.y0,
                int(std::clamp<std::int64_t>(budget / std::max(1, area.height()), 64, std::max(64, tw))),
                area.height());
        // Square tiles share the area evenly: a last row or column of slivers would cost its
        // margins (the reach of every blur in the stage) for a few pixels, and finish after
        // the rest of the stage.
        const auto even = [](int extent, int side) {
            const int count = std::max(1, (extent + side - 1) / side);
            return std::max(1, (extent + count - 1) / count);
        };
        return IRect::fromSize(area.x0, area.y0, even(area.width(), tw), even(area.height(), th));
    };
    // Inputs of node i that tiling `tile` over `clip` would compute more than
    // kRecomputeLimit times over (sources and generators are cheap: never). Every tile's
    // input region is counted: one tile's would misjudge an input the node asks for only
    // in part of the picture (a local's branch within its support).
    auto heavyInputs = [&](std::size_t i, const IRect& clip, const IRect& tile) {
        std::vector<std::size_t> heavy;
        const Node* node = g.order[i];
        const std::vector<IRect> tiles = detail::tileGrid(clip, tile.width(), tile.height());
        if (tiles.size() <= 1) return heavy;
        for (std::size_t k = 0; k < g.inputs[i].size(); ++k) {
            const auto j = std::size_t(g.inputs[i][k]);
            if (g.inputs[j].empty()) continue;
            double tiled = 0;
            for (const IRect& t : tiles) tiled += double(node->inputRegion(k, t).area());
            const double total = double(node->inputRegion(k, clip).area());
            if (tiled > kRecomputeLimit * total) heavy.push_back(j);
        }
        return heavy;
    };
    for (std::size_t i = 0; i < n; ++i) {
        const Node* node = g.order[i];
        const IRect clip = clipOf(i);
        if (node->role() != NodeRole::General || clip.isEmpty()) continue;
        if (node->readsPerPixel() > 1 && i != 0) whole[i] = 1;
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
    auto bandSource = [&](std::size_t i) {
        return g.inputs[i].empty() && g.order[i]->role() == NodeRole::General &&
               g.order[i]->preferredTiling() == Tiling::rows && !clipOf(i).isEmpty();
    };
    std::vector<std::size_t> rowSources;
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
                if (i != s && bandSource(i) && (s != 0 || !rootRunner)) rowSources.push_back(i);
                for (int j : g.inputs[i])
                    if (!seen[std::size_t(j)]) seen[std::size_t(j)] = 1, stack.push_back(std::size_t(j));
            }
        }
        // A source made in bands of whole rows on demand (a RAW picture decoded as it is
        // read) serves the strips of a streamed render; any other stage that reads it
        // would ask for its tiles all over the picture at once, and decode bands many
        // times over, so it is computed whole first, in strips of whole rows.
        if (!rowSources.empty()) {
            for (std::size_t i : rowSources) whole[i] = 1;
            rowSources.clear();
            continue;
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
    // The whole intermediates this render computed that only it holds (not cache entries):
    // a stage that reads one for the last time may write over it instead of taking
    // another whole buffer.
    std::unordered_map<const Node*, std::shared_ptr<TileBuffer>> own;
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
            const IRect shape = s != 0 || !fixedTiles ? stripTile(node->preferredTiling(), area, node->readsPerPixel())
                                                      : IRect::fromSize(0, 0, tw, th);
            const std::vector<IRect> tiles = detail::tileGrid(area, shape.width(), shape.height());
            // An intermediate only this render holds, of the very area the stage writes, that
            // the stage reads for the last time: the stage writes over it where no tile reads
            // it outside itself. Otherwise a stage that reads it only a little beyond where it
            // writes computes its tiles a band at a time and puts each band into that memory
            // once the next band, the last to read its rows, is done.
            std::shared_ptr<TileBuffer> buffer, behind;
            const int bandRows = shape.height();
            for (std::size_t leaf : reads[s]) {
                auto o = own.find(g.order[leaf]);
                if (s == 0 || lastUse[leaf] != pos || o == own.end() || o->second->rect() != area) continue;
                if (plan.writesOver(g.order[leaf], tiles)) {
                    buffer = o->second;
                    break;
                }
                if (behind || area.height() < 3 * bandRows) continue;
                const bool near = std::all_of(tiles.begin(), tiles.end(), [&](const IRect& t) {
                    const std::optional<IRect> read = plan.readOf(g.order[leaf], t);
                    return read && (read->isEmpty() || (read->y0 >= t.y0 - bandRows && read->y1 <= t.y1 + bandRows));
                });
                if (near) behind = o->second;
            }
            if (buffer) behind.reset();
            const char* over = buffer ? " over its input" : behind ? " over its input, in bands" : "";
            if (s != 0 && !buffer && !behind) {
                const std::size_t bytes = TileBuffer::floatsFor(area) * sizeof(float);
                if (bytes >= kGiveBackAfterBytes && pool->idleBytes() < bytes) giveBackFreedMemory();
                buffer = pool->acquire(area);
            }
            const bool inPlace = s == 0 && direct && plan.rootWritesRows();
            if (s == 0 && rootRunner) {
                if (!(*rootRunner)(plan)) cancelled = true;
            } else if (behind) {
                writeBehind(*this, plan, tiles, area, *behind, cancelled, stop);
                buffer = std::move(behind);
            } else {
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
            }
            if (cancelled) return unexpected(RenderError::cancelled);
            if (kTrace)
                std::fprintf(
                    stderr, "[image] stage %s %dx%d at (%d,%d)%s: %zu tiles of %dx%d, %.2f ms\n", node->kind().c_str(),
                    area.width(), area.height(), area.x0, area.y0, over, tiles.size(), shape.width(), shape.height(),
                    std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count());
            // The per-stage breakdown of a live drag (VESK_PERF): where a frame's time goes.
            if (PerfLog::enabled())
                PerfLog::timing(std::string(s == 0 ? "image.root " : boundary ? "image.kept " : "image.stage ") +
                                    node->kind(),
                                PerfLog::msSince(started));
            // The entry keeps the whole graph alive, so the boundary's digest stays unique.
            if (boundary)
                cache.insert(*node, image.node(), buffer);
            else if (buffer)
                own[node] = buffer;
            kept = std::move(buffer);
        } else if (PerfLog::enabled()) {
            PerfLog::count("image.keptHit " + node->inputs().front()->kind());
        }
        if (s != 0) {
            leaves[node] = kept->view();
            held[node] = kept;
        }
        for (std::size_t leaf : reads[s])
            if (lastUse[leaf] == pos) {
                leaves.erase(g.order[leaf]);
                held.erase(g.order[leaf]);
                own.erase(g.order[leaf]);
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
        // The processors this process may run on (its affinity), not all the machine has.
        const int cores = tbb::info::default_concurrency();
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

Expected<std::size_t, RenderError> RenderContext::forEachBlock(const Image& image, const IRect& region, int blockSize,
                                                               const BlockVisitor& visit, std::stop_token stop) {
    return orOutOfMemory<std::size_t>([&]() -> Expected<std::size_t, RenderError> {
        blockSize = std::max(16, blockSize);
        const int blocksX = (region.width() + blockSize - 1) / blockSize;
        auto r = impl_->run(
            image, region, blockSize, blockSize,
            [&](const IRect& t, const TileView& px) {
                const std::size_t index = std::size_t((t.y0 - region.y0) / blockSize) * std::size_t(blocksX) +
                                          std::size_t((t.x0 - region.x0) / blockSize);
                visit(index, px);
            },
            stop, true);
        if (!r) return unexpected(r.error());
        return std::size_t(blocksX) * std::size_t((region.height() + blockSize - 1) / blockSize);
    });
}

Expected<std::array<double, 4>, RenderError> RenderContext::areaAverage(const Image& image, const Rect& rect,
                                                                        std::stop_token stop) {
    return std::move(areaAverages(image, std::span(&rect, 1), stop).front());
}

std::vector<Expected<std::array<double, 4>, RenderError>>
RenderContext::areaAverages(const Image& image, std::span<const Rect> rects, std::stop_token stop) {
    // Every rectangle's covering pixels in blocks of 256, all of them evaluated with the
    // one plan of a render over the box around them: planning a render per patch would
    // cost more than its pixels.
    constexpr int kBlock = 256;
    struct Block {
        std::size_t rect;
        IRect tile;
        std::array<double, 4> sum{0, 0, 0, 0};
    };
    std::vector<Expected<std::array<double, 4>, RenderError>> out(rects.size(), std::array<double, 4>{0, 0, 0, 0});
    // Running out of memory fails every rectangle not failed already, as it would have
    // failed each one measured on its own.
    try {
        std::vector<Block> blocks;
        IRect all;
        for (std::size_t i = 0; i < rects.size(); ++i) {
            const IRect region = rects[i].isNull() || rects[i].isInfinite() ? IRect{} : coveringPixels(rects[i]);
            if (region.isEmpty() || region.isFar() || region.area() > kMaxRenderPixels) {
                out[i] = unexpected(region.isEmpty() ? RenderError::emptyRegion : RenderError::regionTooLarge);
                continue;
            }
            for (const IRect& tile : detail::tileGrid(region, kBlock, kBlock)) blocks.push_back({i, tile});
            all = all.united(region);
        }
        if (all.isFar() || all.area() > kMaxRenderPixels) { // too far apart for one render: each on its own
            for (std::size_t i = 0; i < rects.size(); ++i)
                if (out[i]) out[i] = areaAverage(image, rects[i], stop);
            return out;
        }
        // Share of pixel column (row) v inside [lo, hi).
        auto cover = [](int v, double lo, double hi) { return std::min(double(v) + 1, hi) - std::max(double(v), lo); };
        const Impl::RootRunner sumBlocks = [&](const detail::StagePlan& plan) {
            impl_->parallel(blocks.size(), [&](std::size_t b) {
                if (stop.stop_requested()) return;
                const Rect& rect = rects[blocks[b].rect];
                TileBuffer px(blocks[b].tile);
                plan.evaluate(blocks[b].tile, px.span());
                // Row sums first, in a fixed order: the sum never depends on tiles or threads.
                for (int y = px.rect().y0; y < px.rect().y1; ++y) {
                    const double wy = cover(y, rect.minY(), rect.maxY());
                    std::array<double, 4> rowSum{0, 0, 0, 0};
                    const float* s = px.row(y);
                    for (int x = px.rect().x0; x < px.rect().x1; ++x, s += 4) {
                        const double wx = cover(x, rect.minX(), rect.maxX());
                        for (int c = 0; c < 4; ++c) rowSum[std::size_t(c)] += wx * double(s[c]);
                    }
                    for (int c = 0; c < 4; ++c) blocks[b].sum[std::size_t(c)] += wy * rowSum[std::size_t(c)];
                }
            });
            return !stop.stop_requested();
        };
        // One rectangle keeps a boundary it misses over itself, as a render of it would; the
        // box around scattered patches is no region a later render finds there.
        const auto measured =
            impl_->run(image, all, kBlock, kBlock, {}, stop, true, nullptr, &sumBlocks, rects.size() == 1);
        for (const Block& block : blocks)
            for (int c = 0; c < 4; ++c) (*out[block.rect])[std::size_t(c)] += block.sum[std::size_t(c)];
        for (std::size_t i = 0; i < rects.size(); ++i) {
            if (out[i] && !measured) out[i] = unexpected(measured.error());
            if (out[i])
                for (double& v : *out[i]) v /= rects[i].width * rects[i].height;
        }
    } catch (const std::bad_alloc&) {
        for (auto& o : out)
            if (o) o = unexpected(RenderError::outOfMemory);
    }
    return out;
}

void RenderContext::clearCache() { impl_->cache.clear(); }

void RenderContext::releaseIdleMemory() {
    impl_->pool->clear();
    giveBackFreedMemory();
}
std::size_t RenderContext::cachedBytes() const { return impl_->cache.bytes(); }

} // namespace vesk::image
