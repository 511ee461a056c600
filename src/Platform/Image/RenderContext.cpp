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

#include <tbb/info.h>

#include "Platform/Foundation/FloatStorage.h"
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

namespace {

// One render, planned once and run stage by stage. Planning infers which region of
// every node is needed, takes the cache boundaries whose kept pixels already cover it,
// decides which intermediates to compute whole first and orders them, producers first;
// running computes each stage tile by tile into memory of its own (or over an input it
// reads for the last time) and hands the root's tiles to the sink.
class StagedRender {
public:
    using Request = RenderContext::Impl::Request;

    StagedRender(RenderContext::Impl& ctx, const Request& rq) : ctx_(ctx), rq_(rq) {}

    Expected<void, RenderError> run() {
        collectGraph();
        takeCacheHits();
        markWholeInputs();
        markSharedNodes();
        if (!orderStages()) return unexpected(RenderError::regionTooLarge);
        for (std::size_t pos = 0; pos < stages_.size(); ++pos) {
            if (rq_.stop.stop_requested()) return unexpected(RenderError::cancelled);
            if (!runStage(pos)) return unexpected(RenderError::cancelled);
        }
        return {};
    }

private:
    // Where a stage writes: memory of its own, or the memory of an intermediate it reads
    // for the last time (over it, or a band at a time behind its reads).
    struct Target {
        std::shared_ptr<TileBuffer> buffer, behind;
        const char* note() const {
            return buffer && !fresh ? " over its input" : behind ? " over its input, in bands" : "";
        }
        bool fresh = false;
    };

    IRect clipOf(std::size_t i) const { return needs_[i].intersected(g_.order[i]->bounds()); }

    // The graph below the image and the region each node must provide.
    void collectGraph() {
        g_ = detail::collectGraph(rq_.image.node().get(), [](const Node*) { return false; });
        n_ = g_.order.size();
        needs_ = detail::inferNeeds(g_, std::vector<char>(n_, 0), rq_.region);
    }

    // 0. Cache boundaries whose kept pixels cover what this render needs are leaves: what
    //    only feeds them is not part of this render at all.
    void takeCacheHits() {
        if (!ctx_.cache.enabled()) return;
        for (std::size_t i = 1; i < n_; ++i) {
            const Node* node = g_.order[i];
            if (node->role() != NodeRole::Cache || clipOf(i).isEmpty()) continue;
            if (auto kept = ctx_.cache.lookup(*node, clipOf(i))) hits_.emplace(node, std::move(kept));
        }
        if (hits_.empty()) return;
        g_ = detail::collectGraph(rq_.image.node().get(), [&](const Node* node) { return hits_.count(node) != 0; });
        n_ = g_.order.size();
        std::vector<char> isLeaf(n_, 0);
        for (std::size_t i = 0; i < n_; ++i) isLeaf[i] = hits_.count(g_.order[i]) != 0;
        needs_ = detail::inferNeeds(g_, isLeaf, rq_.region);
    }

    // The tile shape a stage of `tiling` takes over `area`.
    IRect stripTile(Tiling tiling, const IRect& area, int readsPerPixel = 1) const {
        const std::int64_t budget = std::int64_t(rq_.tw) * rq_.th / std::max(1, readsPerPixel);
        if (tiling == Tiling::rows)
            return IRect::fromSize(area.x0, area.y0, area.width(),
                                   int(std::clamp<std::int64_t>(budget / std::max(1, area.width()), 4, rq_.th)));
        if (tiling == Tiling::columns)
            return IRect::fromSize(
                area.x0, area.y0,
                int(std::clamp<std::int64_t>(budget / std::max(1, area.height()), 64, std::max(64, rq_.tw))),
                area.height());
        // Square tiles share the area evenly: a last row or column of slivers would cost its
        // margins (the reach of every blur in the stage) for a few pixels, and finish after
        // the rest of the stage.
        const auto even = [](int extent, int side) {
            const int count = std::max(1, (extent + side - 1) / side);
            return std::max(1, (extent + count - 1) / count);
        };
        return IRect::fromSize(area.x0, area.y0, even(area.width(), rq_.tw), even(area.height(), rq_.th));
    }

    // Inputs of node i that tiling `tile` over `clip` would compute more than
    // kRecomputeLimit times over (sources and generators are cheap: never). Every tile's
    // input region is counted: one tile's would misjudge an input the node asks for only
    // in part of the picture (a local's branch within its support).
    std::vector<std::size_t> heavyInputs(std::size_t i, const IRect& clip, const IRect& tile) const {
        std::vector<std::size_t> heavy;
        const Node* node = g_.order[i];
        const std::vector<IRect> tiles = detail::tileGrid(clip, tile.width(), tile.height());
        if (tiles.size() <= 1) return heavy;
        for (std::size_t k = 0; k < g_.inputs[i].size(); ++k) {
            const auto j = std::size_t(g_.inputs[i][k]);
            if (g_.inputs[j].empty()) continue;
            double tiled = 0;
            for (const IRect& t : tiles) tiled += double(node->inputRegion(k, t).area());
            const double total = double(node->inputRegion(k, clip).area());
            if (tiled > kRecomputeLimit * total) heavy.push_back(j);
        }
        return heavy;
    }

    // 1. Intermediates to compute whole: cache boundaries (only those found, when missed
    //    ones are not to be kept), and inputs that tiling would recompute many times over.
    void markWholeInputs() {
        whole_.assign(n_, 0);
        for (std::size_t i = 1; i < n_; ++i)
            if (g_.order[i]->role() == NodeRole::Cache && ctx_.cache.enabled() && !clipOf(i).isEmpty() &&
                (rq_.keepBoundaries || hits_.count(g_.order[i])))
                whole_[i] = 1;
        for (std::size_t i = 0; i < n_; ++i) {
            const Node* node = g_.order[i];
            const IRect clip = clipOf(i);
            if (node->role() != NodeRole::General || clip.isEmpty()) continue;
            if (node->readsPerPixel() > 1 && i != 0) whole_[i] = 1;
            std::vector<std::size_t> heavy = heavyInputs(i, clip, stripTile(Tiling::square, clip));
            // A node whose cost grows with its own margins (running sums along an axis) is
            // computed whole, in the strips it prefers; its inputs are then judged by strips.
            if (!heavy.empty() && node->preferredTiling() != Tiling::square && (i != 0 || !rq_.fixedTiles)) {
                whole_[i] = i != 0;
                heavy = heavyInputs(i, clip, stripTile(node->preferredTiling(), clip));
            }
            for (std::size_t j : heavy) whole_[j] = 1;
        }
    }

    // 2. A node that several stages would compute is computed once, as a stage of its own.
    //    The first such node in consumer order is taken, then the stages are recounted.
    //    Leaves `reads_`: per stage, the whole nodes it reads.
    void markSharedNodes() {
        auto bandSource = [&](std::size_t i) {
            return g_.inputs[i].empty() && g_.order[i]->role() == NodeRole::General &&
                   g_.order[i]->preferredTiling() == Tiling::rows && !clipOf(i).isEmpty();
        };
        std::vector<std::size_t> rowSources;
        for (;;) {
            std::vector<int> reach(n_, 0);
            reads_.assign(n_, {});
            for (std::size_t s = 0; s < n_; ++s) {
                if (s != 0 && !whole_[s]) continue;
                std::vector<char> seen(n_, 0);
                std::vector<std::size_t> stack{s};
                seen[s] = 1;
                while (!stack.empty()) {
                    const std::size_t i = stack.back();
                    stack.pop_back();
                    ++reach[i];
                    if (i != s && whole_[i]) {
                        reads_[s].push_back(i);
                        continue;
                    }
                    if (i != s && bandSource(i) && (s != 0 || !rq_.rootRunner)) rowSources.push_back(i);
                    for (int j : g_.inputs[i])
                        if (!seen[std::size_t(j)]) seen[std::size_t(j)] = 1, stack.push_back(std::size_t(j));
                }
            }
            // A source made in bands of whole rows on demand (a RAW picture decoded as it is
            // read) serves the strips of a streamed render; any other stage that reads it
            // would ask for its tiles all over the picture at once, and decode bands many
            // times over, so it is computed whole first, in strips of whole rows.
            if (!rowSources.empty()) {
                for (std::size_t i : rowSources) whole_[i] = 1;
                rowSources.clear();
                continue;
            }
            std::size_t shared = 0;
            for (std::size_t i = 1; i < n_ && !shared; ++i)
                if (!whole_[i] && reach[i] >= 2 && !g_.inputs[i].empty() && !clipOf(i).isEmpty()) shared = i;
            if (!shared) break;
            whole_[shared] = 1;
        }
    }

    // 3. Stages, producers first (a larger index in consumer-first order is further
    //    upstream), and the last stage that reads each; false when a stage is too large.
    bool orderStages() {
        for (std::size_t i = n_; i-- > 1;)
            if (whole_[i]) stages_.push_back(i);
        stages_.push_back(0);
        for (std::size_t s : stages_)
            if (s != 0 && (needs_[s].isFar() || needs_[s].area() > kMaxRenderPixels)) return false;
        lastUse_.assign(n_, 0);
        for (std::size_t pos = 0; pos < stages_.size(); ++pos)
            for (std::size_t leaf : reads_[stages_[pos]]) lastUse_[leaf] = pos;
        return true;
    }

    // An intermediate only this render holds, of the very area the stage writes, that the
    // stage reads for the last time: the stage writes over it where no tile reads it
    // outside itself. Otherwise a stage that reads it only a little beyond where it writes
    // computes its tiles a band at a time and puts each band into that memory once the
    // next band, the last to read its rows, is done. Otherwise memory of its own (none for
    // the root, whose tiles go to the sink).
    Target targetFor(std::size_t pos, const detail::StagePlan& plan, const std::vector<IRect>& tiles, const IRect& area,
                     int bandRows) {
        const std::size_t s = stages_[pos];
        Target t;
        for (std::size_t leaf : reads_[s]) {
            auto o = own_.find(g_.order[leaf]);
            if (s == 0 || lastUse_[leaf] != pos || o == own_.end() || o->second->rect() != area) continue;
            if (plan.writesOver(g_.order[leaf], tiles)) {
                t.buffer = o->second;
                break;
            }
            if (t.behind || area.height() < 3 * bandRows) continue;
            const bool near = std::all_of(tiles.begin(), tiles.end(), [&](const IRect& tile) {
                const std::optional<IRect> read = plan.readOf(g_.order[leaf], tile);
                return read && (read->isEmpty() || (read->y0 >= tile.y0 - bandRows && read->y1 <= tile.y1 + bandRows));
            });
            if (near) t.behind = o->second;
        }
        if (t.buffer) t.behind.reset();
        if (s != 0 && !t.buffer && !t.behind) {
            const std::size_t bytes = TileBuffer::floatsFor(area) * sizeof(float);
            if (bytes >= kGiveBackAfterBytes && ctx_.pool->idleBytes() < bytes) memory::giveBackFreedHeapMemory();
            t.buffer = ctx_.pool->acquire(area);
            t.fresh = true;
        }
        return t;
    }

    // Computes the stage's tiles into its target, or hands the root's to the sink; false
    // when stopped.
    bool evaluate(std::size_t s, const detail::StagePlan& plan, const std::vector<IRect>& tiles, const IRect& area,
                  Target& target) {
        if (s == 0 && rq_.rootRunner) {
            if (!(*rq_.rootRunner)(plan)) cancelled_ = true;
            return !cancelled_;
        }
        if (target.behind) {
            writeBehind(ctx_, plan, tiles, area, *target.behind, cancelled_, rq_.stop);
            target.buffer = std::move(target.behind);
            return !cancelled_;
        }
        const bool inPlace = s == 0 && rq_.direct && plan.rootWritesRows();
        const std::shared_ptr<TileBuffer>& buffer = target.buffer;
        ctx_.parallel(tiles.size(), [&](std::size_t t) {
            if (cancelled_.load(std::memory_order_relaxed) || rq_.stop.stop_requested()) {
                cancelled_ = true;
                return;
            }
            const IRect& tile = tiles[t];
            if (buffer) {
                plan.evaluate(tile, TileSpan{buffer->at(tile.x0, tile.y0), tile, buffer->stride()});
            } else if (inPlace) {
                const TileSpan out = (*rq_.direct)(tile);
                plan.evaluate(tile, out);
                rq_.sink(tile, out.view());
            } else {
                TileBuffer pixels(tile);
                plan.evaluate(tile, pixels.span());
                rq_.sink(tile, pixels.view());
            }
        });
        return !cancelled_;
    }

    // The trace line (VESK_IMAGE_TRACE) and the per-stage breakdown of a live drag
    // (VESK_PERF): where a frame's time goes.
    void report(std::size_t s, bool boundary, const IRect& area, const IRect& shape, std::size_t tiles,
                const char* note, std::chrono::steady_clock::time_point started) const {
        const Node* node = g_.order[s];
        if (kTrace)
            std::fprintf(stderr, "[image] stage %s %dx%d at (%d,%d)%s: %zu tiles of %dx%d, %.2f ms\n",
                         node->kind().c_str(), area.width(), area.height(), area.x0, area.y0, note, tiles,
                         shape.width(), shape.height(),
                         std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count());
        if (PerfLog::enabled())
            PerfLog::timing(std::string(s == 0     ? "image.root "
                                        : boundary ? "image.kept "
                                                   : "image.stage ") +
                                node->kind(),
                            PerfLog::msSince(started));
    }

    // Computes stage `pos` (unless a cache boundary already holds it), keeps it for the
    // stages that read it and lets go of the intermediates it read for the last time.
    bool runStage(std::size_t pos) {
        const std::size_t s = stages_[pos];
        const Node* node = g_.order[s];
        // Cache boundaries keep only their own pixels (consumers read zeros around them),
        // so a later render that reaches further outside still finds the entry.
        const bool boundary = s != 0 && node->role() == NodeRole::Cache;
        const IRect area = s == 0 ? rq_.region : boundary ? clipOf(s) : needs_[s];
        std::shared_ptr<const TileBuffer> kept;
        if (boundary) {
            // A hit found while planning is used as found: its inputs are not in this graph.
            auto hit = hits_.find(node);
            kept = hit != hits_.end() ? hit->second : ctx_.cache.lookup(*node, area);
        }
        if (!kept) {
            const auto started = std::chrono::steady_clock::now();
            const detail::StagePlan plan(node, leaves_);
            const IRect shape = s != 0 || !rq_.fixedTiles
                                    ? stripTile(node->preferredTiling(), area, node->readsPerPixel())
                                    : IRect::fromSize(0, 0, rq_.tw, rq_.th);
            const std::vector<IRect> tiles = detail::tileGrid(area, shape.width(), shape.height());
            Target target = targetFor(pos, plan, tiles, area, shape.height());
            const char* note = target.note();
            if (!evaluate(s, plan, tiles, area, target)) return false;
            report(s, boundary, area, shape, tiles.size(), note, started);
            // The entry keeps the whole graph alive, so the boundary's digest stays unique.
            if (boundary)
                ctx_.cache.insert(*node, rq_.image.node(), target.buffer);
            else if (target.buffer)
                own_[node] = target.buffer;
            kept = std::move(target.buffer);
        } else if (PerfLog::enabled()) {
            PerfLog::count("image.keptHit " + node->inputs().front()->kind());
        }
        if (s != 0) {
            leaves_[node] = kept->view();
            held_[node] = kept;
        }
        for (std::size_t leaf : reads_[s])
            if (lastUse_[leaf] == pos) {
                leaves_.erase(g_.order[leaf]);
                held_.erase(g_.order[leaf]);
                own_.erase(g_.order[leaf]);
            }
        return true;
    }

    RenderContext::Impl& ctx_;
    const Request& rq_;
    detail::Graph g_;
    std::size_t n_ = 0;
    std::vector<IRect> needs_;
    std::unordered_map<const Node*, std::shared_ptr<const TileBuffer>> hits_;
    std::vector<char> whole_;
    std::vector<std::vector<std::size_t>> reads_; // per node: whole nodes its stage reads
    std::vector<std::size_t> stages_, lastUse_;
    std::unordered_map<const Node*, TileView> leaves_;
    std::unordered_map<const Node*, std::shared_ptr<const TileBuffer>> held_;
    // The whole intermediates this render computed that only it holds (not cache
    // entries): a stage that reads one for the last time may write over it instead of
    // taking another whole buffer.
    std::unordered_map<const Node*, std::shared_ptr<TileBuffer>> own_;
    std::atomic<bool> cancelled_{false};
};

} // namespace

Expected<void, RenderError> RenderContext::Impl::runStages(const Request& rq) {
    if (rq.region.isEmpty()) return unexpected(RenderError::emptyRegion);
    if (rq.region.isFar() || rq.region.area() > kMaxRenderPixels) return unexpected(RenderError::regionTooLarge);
    if (rq.stop.stop_requested()) return unexpected(RenderError::cancelled);
    // A cache boundary that is itself the image rendered would go straight to the sink and
    // never be kept: read it through an identity node so it becomes a stage of its own.
    if (rq.image.node()->role() == NodeRole::Cache && cache.enabled()) {
        const Image identity(plainPointNode("keepCached", {rq.image.node()}, rq.image.extent(), nullptr));
        return runStages(Request{identity, rq.region, rq.tw, rq.th, rq.sink, rq.stop, rq.fixedTiles, rq.direct,
                                 rq.rootRunner, rq.keepBoundaries});
    }
    return StagedRender(*this, rq).run();
}

// ---- public API ----

RenderContext::RenderContext(RenderSettings settings) : impl_(std::make_unique<Impl>(settings)) {}
RenderContext::~RenderContext() = default;

namespace {

std::atomic<bool> sharedOnEveryCore{false};
std::atomic<bool> sharedBuilt{false};

} // namespace

bool RenderContext::shareEveryCore() {
    sharedOnEveryCore.store(true);
    return !sharedBuilt.load() || shared().settings().threads == 0;
}

RenderContext& RenderContext::shared() {
    // Leave cores to the main thread and the queue that starts renders: with every core
    // rendering, the scheduler takes the interface thread off the processor for several
    // milliseconds at a time during a slider drag.
    static RenderContext context([] {
        sharedBuilt.store(true);
        RenderSettings settings;
        if (sharedOnEveryCore.load()) return settings; // no threads of its own: the caller's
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

void RenderContext::clearCacheExceptFrom(const Image& image) {
    // The empty image is one node shared by every empty image: it stands for no picture.
    impl_->cache.clearExceptFrom(image.isEmpty() ? nullptr : image.node().get());
}

void RenderContext::releaseIdleMemory() {
    impl_->pool->clear();
    memory::giveBackFreedHeapMemory();
}
std::size_t RenderContext::cachedBytes() const { return impl_->cache.bytes(); }

} // namespace vesk::image
