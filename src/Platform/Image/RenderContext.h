#pragma once
// The render context: computes the pixels of an image over a region, tile by tile on
// oneTBB. The one shared instance (`shared()`) is what the whole system renders with;
// tests and benchmarks make their own with other settings.
//
// A render plans once per call: it infers which region of every node is needed,
// decides which intermediates to compute whole first (inputs of wide neighbourhood
// filters, nodes that several of those read, cache boundaries), then evaluates each
// such stage tile by tile in parallel. A stage that reads a whole intermediate for the
// last time writes over it when it reads it only where it writes (or, a row of tiles at
// a time, only a little beyond), so a chain of them holds one such buffer, not two.
// The pixels never depend on the tile size or the thread count. Renders may run
// concurrently from any thread, nested renders included: waits are isolated, and no
// lock is held while pixels are computed.
//
// Regions are whole-pixel rectangles of the plane (origin bottom left, y up); the
// output bitmaps run from the region's top row down.
//
// Setting VESK_IMAGE_TRACE in the environment prints each stage of each render (kind,
// region, tiles, time) to stderr, for tuning.

#include <array>
#include <cstddef>
#include <functional>
#include <memory>
#include <span>
#include <stop_token>
#include <vector>

#include "Platform/Foundation/Expected.h"
#include "Platform/Image/Bitmap.h"
#include "Platform/Image/Image.h"

namespace vesk::image {

enum class RenderError {
    cancelled,      // the stop token was triggered; nothing is returned
    emptyRegion,    // the region (or the image's extent, when rendering it whole) has no pixels
    regionTooLarge, // more pixels than a render (or one of its intermediates) may hold, or an infinite region
    outOfMemory,    // an allocation failed; nothing is returned
};
const char* renderErrorName(RenderError e);

struct RenderSettings {
    int tileSize = 256;                                   // side of the square tiles, at least 16
    int threads = 0;                                      // 0: as many as oneTBB offers
    std::size_t cacheBytes = std::size_t(768) << 20;      // budget of kept intermediates (cache boundaries)
    std::size_t idleBufferBytes = std::size_t(384) << 20; // large stage buffers kept idle for the next render
};

class RenderContext {
public:
    explicit RenderContext(RenderSettings settings = {});
    ~RenderContext();
    RenderContext(const RenderContext&) = delete;
    RenderContext& operator=(const RenderContext&) = delete;

    // The process-wide context, created on first use. On machines with enough cores it
    // leaves one or two free, so the main thread finds a processor while rendering runs.
    static RenderContext& shared();
    // For a process with no interface thread (an export from the command line): the
    // shared context renders on every core the process may use, on the caller's threads.
    // Only before the shared context's first use; false once it exists with threads of
    // its own.
    static bool shareEveryCore();
    const RenderSettings& settings() const;

    // Float RGBA, linear; alpha straight (the PixelBuffer convention) or premultiplied.
    Expected<PixelBuffer, RenderError> renderFloat(const Image& image, const IRect& region,
                                                   AlphaMode alpha = AlphaMode::Straight, std::stop_token stop = {});
    // A large render handed over in horizontal strips of `stripRows` rows (the last may be
    // shorter), top first, each as renderFloat would give those rows (`firstRow` counts
    // from the region's top). Strips are rendered in parallel, a few at a time, and
    // `consume` receives them in order, one call at a time, while later strips render, so
    // the whole picture is never held at once and a consumer such as an encoder overlaps
    // the rendering. The strip's memory is reused once `consume` returns. `consume`
    // returning false stops the render (cancelled).
    using StripConsumer = std::function<bool(int firstRow, const PixelBuffer& strip)>;
    Expected<void, RenderError> renderStrips(const Image& image, const IRect& region, int stripRows,
                                             const StripConsumer& consume, AlphaMode alpha = AlphaMode::Straight,
                                             std::stop_token stop = {});
    // The same, but each strip goes to `consume` as soon as it is made: in any order and
    // from several threads at once. No strip then waits, holding its memory, for a slower
    // one above it, so the render keeps all its strips in the making; for a consumer
    // whose strips stand alone (an encoder of bands joined in order afterwards).
    Expected<void, RenderError> renderStripsAsMade(const Image& image, const IRect& region, int stripRows,
                                                   const StripConsumer& consume,
                                                   AlphaMode alpha = AlphaMode::Straight, std::stop_token stop = {});
    // 8-bit RGBA, sRGB-encoded, for display and encoding. Premultiplied: stored colour is
    // encode(colour) * alpha, premultiplied, alpha last.
    Expected<Rgba8Bitmap, RenderError> renderRgba8(const Image& image, const IRect& region,
                                                   AlphaMode alpha = AlphaMode::Premultiplied,
                                                   std::stop_token stop = {});
    // 16-bit RGB, sRGB-encoded, colour unpremultiplied, alpha dropped.
    Expected<Rgb16Bitmap, RenderError> renderRgb16(const Image& image, const IRect& region, std::stop_token stop = {});
    // 8-bit grey from the red channel, linear, for masks.
    Expected<Grey8Bitmap, RenderError> renderGrey8(const Image& image, const IRect& region, std::stop_token stop = {});

    // The whole-pixel region of a finite image (its pixelBounds); empty for infinite or empty images.
    static IRect wholeRegion(const Image& image);

    // The average of the image over a continuous rectangle, each pixel weighted by the
    // share of it inside the rectangle: premultiplied RGBA in double precision. Summed per
    // fixed 256-pixel block in a fixed order, so the result never depends on the context's
    // tiles or threads. emptyRegion when the rectangle is null or infinite.
    Expected<std::array<double, 4>, RenderError> areaAverage(const Image& image, const Rect& rect,
                                                             std::stop_token stop = {});
    // The averages of several rectangles, each exactly as areaAverage gives it, measured
    // side by side on the context's threads with one plan for all of them: a handful of
    // small patches alone would leave most threads idle, and planning each costs more
    // than its pixels. A cache boundary that misses is not kept from such a measurement.
    std::vector<Expected<std::array<double, 4>, RenderError>>
    areaAverages(const Image& image, std::span<const Rect> rects, std::stop_token stop = {});

    // Reductions: calls `visit` for each block of `region` (blocks of blockSize x blockSize
    // pixels, numbered row-major from the region's bottom-left) with the block's pixels
    // (premultiplied float RGBA). Blocks run in parallel; a reducer keeps one accumulator
    // per block index and combines them in index order, which makes it repeatable.
    using BlockVisitor = std::function<void(std::size_t blockIndex, const TileView& pixels)>;
    Expected<std::size_t, RenderError> forEachBlock(const Image& image, const IRect& region, int blockSize,
                                                    const BlockVisitor& visit, std::stop_token stop = {});

    // Kept intermediates (cache boundaries).
    void clearCache();
    // Drops every kept intermediate but those computed from `image` (every one for an
    // empty image). An entry holds the whole graph it was computed from, the sources of
    // its picture included, while the budget counts only its kept pixels: a small kept
    // picture of a large decode holds the decode. The owner of the one picture worth
    // keeping (the editor's preview base) lets go of the others this way when it moves
    // on, so that a picture it has left is not kept alive by what was kept of it.
    void clearCacheExceptFrom(const Image& image);
    std::size_t cachedBytes() const;
    // Drops the idle stage buffers and gives the memory freed by finished renders back to
    // the system. For a long run of large renders of different pictures (an export
    // batch), whose memory must not creep upwards from one picture to the next.
    void releaseIdleMemory();

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

} // namespace vesk::image
