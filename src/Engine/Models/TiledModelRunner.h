#pragma once
// Runs a model over an image of any size in overlapping square tiles, on the image
// graph's plane (origin bottom left, y up). A tile is the input rendered over
// (x − pad, y − pad, S, S), its rows top first as tensor rows 0…S−1, colour channels in
// planes R, G, B, values sRGB-encoded floats as rendered (not clamped, no
// normalisation, alpha dropped). The model answers S·scale on a side; the tile's core,
// the middle (S − 2·pad)·scale on a side, is clamped to 0…1, decoded to linear and
// lands at (scale·x, scale·y) with alpha 1. Tiles step by the core, so cores never
// overlap; the input's edge pixels repeat beyond its extent.
//
// The result is a lazy stage: a region runs only the tiles it covers, and each tile's
// core is written straight into what is asked for, from a cache of finished cores
// bounded in bytes. An export rendering strip by strip runs every tile once and never
// holds the whole result. One tile runs at a time per guard (the model store's load
// lock); the input of a tile is rendered before the guard is taken.
//
// Building the stage runs the top-left tile at once, so a model that cannot run gives no
// image and the caller falls back; a tile that fails later (a run error while an export
// renders, or a cancel) leaves its core transparent and marks the run's state failed, so the
// caller must look at the state after every render that used the stage.

#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <vector>

#include "Platform/Image/Image.h"

namespace vesk::models {

// One tile: 3·S·S planar floats in, 3·T·T out. False fails the tile.
using TileOperation = std::function<bool(std::span<const float> input, std::vector<float>& output)>;

// Runs a tile's model call under the load lock; false when the lock was not obtained
// (the run was cancelled while the tile waited; the tile then fails). Without one, tiles
// of different regions may call the operation from several threads at once.
using TileGuard = std::function<bool(const std::function<void()>& run)>;

// What one run shares with its caller, from any thread.
struct TiledRunState {
    std::atomic<bool> failed{false};
    std::atomic<long> tilesRun{0};
    std::atomic<long> tilesTotal{0}; // set when the stage is built
    // Cancels the run: no tile starts afterwards, and tiles waiting for the guard give up.
    std::stop_source cancel;
};

struct TiledRunOptions {
    TileGuard guard;
    // Bytes of finished cores kept; 0 chooses two rows of tiles and two more for an
    // enlarging stage, every core for a same-size one (defaultTileCacheBytes).
    std::size_t cacheBytes = 0;
    std::shared_ptr<TiledRunState> state;
    // Names the model in the stage's cache key (two models over one input differ).
    std::string identity;
    // Told after each tile's model call: tiles run so far and the stage's total.
    std::function<void(long done, long total)> progress;
};

namespace OnnxUpscaler {
inline constexpr int inputTile = 256;
inline constexpr int outputTile = 1024;
inline constexpr int scale = 4;
inline constexpr int pad = 16;
inline constexpr int core = inputTile - 2 * pad;

// The ×4 result at (0, 0, 4·W, 4·H), W and H the extent's size rounded half away from
// zero; nothing for an infinite, null or sub-pixel extent, or when the first tile fails.
std::optional<image::Image> tiledUpscale4x(const image::Image& image, TileOperation tile,
                                           TiledRunOptions options = {});
} // namespace OnnxUpscaler

namespace OnnxDeblur {
inline constexpr int tile = 256;
inline constexpr int pad = 16;

// The same-size result over the input's extent; nothing also when tile − 2·pad ≤ 0.
std::optional<image::Image> tiledTransform(const image::Image& image, int tile, int pad, TileOperation transform,
                                           TiledRunOptions options = {});
} // namespace OnnxDeblur

// The finished-core budget the default chooses for an image W pixels wide (no bound
// for a same-size stage, scale 1).
std::size_t defaultTileCacheBytes(int width, int tileEdge, int pad, int scale);

} // namespace vesk::models
