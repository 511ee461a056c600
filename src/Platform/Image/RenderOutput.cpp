#include <algorithm>
#include <cstdint>
#include <cstring>
#include <mutex>

#include <tbb/parallel_pipeline.h>

#include "Platform/Foundation/FloatStorage.h"
#include "Platform/Image/FreshMemory.h"
#include "Platform/Image/Color.h"
#include "Platform/Image/Evaluator.h"
#include "Platform/Image/RenderContextImpl.h"
#include "Platform/Image/Simd.h"

// The render context's output conversions: float pixels as callers want them (straight
// or premultiplied float, 8-bit and 16-bit sRGB, 8-bit grey).

namespace vesk::image {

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
        for (int c = 0; c < 3; ++c) d[4 * i + c] = unpremultiplied(s[4 * i + c], a);
        d[4 * i + 3] = a;
    }
}

Image withStraightColour(const Image& image) {
    return Image(plainPointNode("unpremultiply", {image.node()}, image.extent(), unpremultiplyRow));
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
// Blocks of eight pixels, exactly as rgba8Pixel gives them: colour divided by alpha as
// unpremultiplied does (opaque blocks need no division, and their alpha factor is 1 in
// either alpha mode), encoded, scaled by the alpha factor, clamped to a byte.
VESK_AVX2 void rgba8RowAvx2(const float* s, std::uint8_t* d, int n, AlphaMode alpha) {
    const __m256 one = _mm256_set1_ps(1.0f), scale = _mm256_set1_ps(255.0f), half = _mm256_set1_ps(0.5f);
    const auto toBytes = [&](__m256 v) VESK_AVX2 {
        return _mm256_cvttps_epi32(_mm256_add_ps(_mm256_mul_ps(detail::clampTo(v, one), scale), half));
    };
    // Lanes off encode8's tables only have to land on the right side of the clamp: below
    // zero the exact curve stays at or below zero, and times an alpha factor in 0...1
    // still clamps to 0, as NaN does, so the value itself gives the same byte without the
    // exact curve. From 16 up the curve lies above 1 but the alpha factor may bring it
    // back into range, so those lanes take the exact curve.
    const auto curve = [&](__m256 x) VESK_AVX2 {
        __m256 ok = detail::allLanes();
        const __m256 e = _mm256_blendv_ps(x, detail::encode8(x, ok), ok);
        const __m256 high = _mm256_cmp_ps(x, _mm256_set1_ps(detail::kEncodeMax), _CMP_GE_OQ);
        return detail::patchLanes(e, x, _mm256_andnot_ps(high, detail::allLanes()),
                                  [](float v) { return srgbEncodeFast(v); });
    };
    int i = 0;
    for (; i + 8 <= n; i += 8) {
        const detail::Block8 v = detail::loadBlock(s + 4 * i);
        __m256i packed;
        if (detail::allOpaque(v)) {
            packed = _mm256_or_si256(
                _mm256_or_si256(toBytes(curve(v.r)), _mm256_slli_epi32(toBytes(curve(v.g)), 8)),
                _mm256_or_si256(_mm256_slli_epi32(toBytes(curve(v.b)), 16), _mm256_set1_epi32(int(0xff000000u))));
        } else {
            const __m256 positive = _mm256_cmp_ps(v.a, _mm256_setzero_ps(), _CMP_GT_OQ);
            const __m256 a = detail::clampTo(v.a, one);
            const __m256 k = alpha == AlphaMode::Premultiplied ? a : one;
            const auto channel = [&](__m256 c) VESK_AVX2 {
                return toBytes(_mm256_mul_ps(curve(_mm256_and_ps(positive, _mm256_div_ps(c, v.a))), k));
            };
            packed = _mm256_or_si256(
                _mm256_or_si256(channel(v.r), _mm256_slli_epi32(channel(v.g), 8)),
                _mm256_or_si256(_mm256_slli_epi32(channel(v.b), 16), _mm256_slli_epi32(toBytes(a), 24)));
        }
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(d + 4 * i), detail::naturalOrder(packed));
    }
    for (; i < n; ++i) rgba8Pixel(s + 4 * i, d + 4 * i, alpha);
}
#endif

// `count` zeros in `v`, the fresh memory of a render's output. From 1 MiB its pages are
// faulted in from every core first (on huge pages where the kernel grants them), so the
// fill is a plain memory pass rather than a page fault per 4 KiB on the thread that
// asked for the render while the render's threads wait: for a preview frame's bitmap on
// a busy machine that cost a third of the frame.
template <typename Vector> void zeroedOutput(Vector& v, std::size_t count) {
    using Value = typename Vector::value_type;
    if (count * sizeof(Value) >= (std::size_t(1) << 20)) {
        v.reserve(count);
        image::prefaultFresh(v.data(), count * sizeof(Value));
    }
    v.resize(count, Value(0));
}

// The integer outputs: a bitmap of `channels` values a pixel, its rows top first, each
// row of a finished tile converted by convertRow(source, destination, pixels).
template <typename Bitmap, typename Impl, typename ConvertRow>
Expected<Bitmap, RenderError> renderBitmap(Impl& impl, const Image& image, const IRect& region, int channels,
                                           const std::stop_token& stop, const ConvertRow& convertRow) {
    return orOutOfMemory<Bitmap>([&]() -> Expected<Bitmap, RenderError> {
        if (region.isEmpty()) return unexpected(RenderError::emptyRegion);
        if (region.isFar() || region.area() > kMaxRenderPixels) return unexpected(RenderError::regionTooLarge);
        Bitmap out{region.width(), region.height(), {}};
        zeroedOutput(out.pixels, std::size_t(region.area()) * std::size_t(channels));
        const int tile = impl.settings.tileSize;
        auto r = impl.run(
            image, region, tile, tile,
            [&](const IRect& t, const TileView& px) {
                for (int y = t.y0; y < t.y1; ++y) {
                    const std::size_t first =
                        std::size_t(region.y1 - 1 - y) * std::size_t(out.width) + std::size_t(t.x0 - region.x0);
                    convertRow(px.row(y), out.pixels.data() + first * std::size_t(channels), t.width());
                }
            },
            stop);
        if (!r) return unexpected(r.error());
        return out;
    });
}
} // namespace

// The float output of a render is fresh memory handed to the caller. From the size the
// allocator maps fresh it holds zeros already, and the tiles fault its pages in as they
// write them, on every core. Below that it is filled with zeros as zeroedOutput fills it.
PixelBuffer RenderContext::Impl::outputBuffer(int width, int height) {
    const std::size_t floats = std::size_t(width) * std::size_t(height) * 4, bytes = floats * sizeof(float);
    PixelBuffer out;
    out.width = width;
    out.height = height;
    if (bytes >= memory::kMappedFrom)
        out.pixels.resize(floats);
    else
        zeroedOutput(out.pixels, floats);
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
        const Impl::TileTarget direct = [&](const IRect& t) {
            return TileSpan{out.at(t.x0 - region.x0, region.y1 - 1 - t.y0), t,
                            std::size_t(-std::ptrdiff_t(out.rowFloats()))};
        };
        auto r = impl_->run(
            shown, region, tile, tile,
            [&](const IRect& t, const TileView& px) {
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
            },
            stop, false, &direct);
        if (!r) return unexpected(r.error());
        return out;
    });
}

namespace {
// The strips of renderStrips and renderStripsAsMade: `handOver` is how strips reach the
// consumer, in order on one thread at a time or as they are made.
Expected<void, RenderError> renderStripsWith(RenderContext::Impl& impl, const Image& image, const IRect& region,
                                             int stripRows, const RenderContext::StripConsumer& consume,
                                             AlphaMode alpha, const std::stop_token& stop, tbb::filter_mode handOver) {
    using Impl = RenderContext::Impl;
    return orOutOfMemory<void>([&]() -> Expected<void, RenderError> {
        if (region.isEmpty()) return unexpected(RenderError::emptyRegion);
        if (region.isFar() || region.area() > kMaxRenderPixels) return unexpected(RenderError::regionTooLarge);
        const int rows = std::clamp(stripRows, 1, region.height());
        const int strips = (region.height() + rows - 1) / rows;
        const int tile = impl.settings.tileSize;
        // The root rendered is always a point stage (the conversion to straight colour, or an
        // identity for premultiplied pixels): it writes its rows straight into the strip, and
        // the image's own root is planned over the whole region as renderFloat plans it.
        const Image shown = alpha == AlphaMode::Straight
                                ? withStraightColour(image)
                                : Image(plainPointNode("keepPremultiplied", {image.node()}, image.extent(), nullptr));
        struct Strip {
            int index = 0;
            PixelBuffer pixels;
        };
        std::vector<std::unique_ptr<Strip>> owned; // every strip made; the spare ones are reused
        std::vector<Strip*> spare;
        std::mutex spareMutex;
        std::atomic<bool> stopped{false};
        const Impl::RootRunner runner = [&](const detail::StagePlan& plan) {
            int next = 0;
            impl.isolated([&] {
                // Strips in flight: half as many as threads, and one more (handed over in
                // order, that one is with the consumer; as made, several may be).
                // A strip's tiles spread over every thread, but the rows it makes of banded
                // sources go in steps with less work than threads, which a second strip in
                // the making fills; one per thread only took fresh memory (a strip of a
                // 24-megapixel export and its bands' working memory are six huge pages, each
                // cleared on first touch) and waited for the consumer with it. Measured on
                // six threads: three strips cost 3 % of the export's time, four nothing.
                // Handed over in order, a strip made before a slower one above it waits
                // for it, holding its memory and its place: in a 24-megapixel export one
                // of the four waited so most of the time. Handed over as made, all four
                // stay in the making.
                const auto tokens = std::size_t(std::max(2, tbb::this_task_arena::max_concurrency() / 2 + 1));
                tbb::parallel_pipeline(
                    tokens,
                    tbb::make_filter<void,
                                     Strip*>(tbb::filter_mode::serial_in_order, [&](tbb::flow_control& flow) -> Strip* {
                        if (next == strips || stopped || stop.stop_requested()) {
                            flow.stop();
                            return nullptr;
                        }
                        std::lock_guard lock(spareMutex);
                        if (spare.empty()) {
                            owned.push_back(std::make_unique<Strip>());
                            spare.push_back(owned.back().get());
                        }
                        Strip* strip = spare.back();
                        spare.pop_back();
                        strip->index = next++;
                        return strip;
                    }) & tbb::make_filter<Strip*, Strip*>(tbb::filter_mode::parallel, [&](Strip* strip) {
                        const int top = region.y1 - strip->index * rows;
                        const IRect band{region.x0, std::max(region.y0, top - rows), region.x1, top};
                        PixelBuffer& px = strip->pixels;
                        px.width = band.width();
                        px.height = band.height();
                        const std::size_t floats = px.rowFloats() * std::size_t(px.height);
                        if (floats > px.pixels.capacity()) {
                            // A strip's memory serves every strip after it: made once, on
                            // huge pages where the kernel gives them, from every core.
                            memory::reserveOnHugePages(px.pixels, floats);
                            image::prefaultFresh(px.pixels.data(), floats * sizeof(float));
                        }
                        px.pixels.resize(floats);
                        // Rows run top first: the window steps back one row per plane row.
                        const auto window = [&](const IRect& r) {
                            return TileSpan{px.at(r.x0 - band.x0, top - 1 - r.y0), r,
                                            std::size_t(-std::ptrdiff_t(px.rowFloats()))};
                        };
                        // The rows of sources made in bands are made first, here: the strip's
                        // tiles would otherwise all wait while one of them made them. Where
                        // the strip's rows start from such a source, it makes them in the
                        // strip itself, and the tiles finish them there.
                        bool made = false;
                        if (!stopped && !stop.stop_requested()) made = plan.makeSourcesInto(band, window(band));
                        const auto tiles = detail::tileGrid(band, tile, tile);
                        impl.parallel(tiles.size(), [&](std::size_t t) {
                            if (stopped || stop.stop_requested()) {
                                stopped = true;
                                return;
                            }
                            plan.evaluate(tiles[t], window(tiles[t]), made);
                        });
                        return strip;
                    }) & tbb::make_filter<Strip*, void>(handOver, [&](Strip* strip) {
                        if (!stopped && !consume(strip->index * rows, strip->pixels)) stopped = true;
                        std::lock_guard lock(spareMutex);
                        spare.push_back(strip);
                    }));
            });
            return !stopped && !stop.stop_requested();
        };
        auto r = impl.run(
            shown, region, tile, tile, [](const IRect&, const TileView&) {}, stop, false, nullptr, &runner);
        if (!r) return unexpected(r.error());
        return {};
    });
}
} // namespace

Expected<void, RenderError> RenderContext::renderStrips(const Image& image, const IRect& region, int stripRows,
                                                        const StripConsumer& consume, AlphaMode alpha,
                                                        std::stop_token stop) {
    return renderStripsWith(*impl_, image, region, stripRows, consume, alpha, stop,
                            tbb::filter_mode::serial_in_order);
}

Expected<void, RenderError> RenderContext::renderStripsAsMade(const Image& image, const IRect& region, int stripRows,
                                                              const StripConsumer& consume, AlphaMode alpha,
                                                              std::stop_token stop) {
    return renderStripsWith(*impl_, image, region, stripRows, consume, alpha, stop, tbb::filter_mode::parallel);
}

Expected<Rgba8Bitmap, RenderError> RenderContext::renderRgba8(const Image& image, const IRect& region, AlphaMode alpha,
                                                              std::stop_token stop) {
    return renderBitmap<Rgba8Bitmap>(*impl_, image, region, 4, stop, [&](const float* s, std::uint8_t* d, int n) {
#if VESK_SIMD_AVX2
        if (detail::hasAvx2()) return rgba8RowAvx2(s, d, n, alpha);
#endif
        for (int i = 0; i < n; ++i) rgba8Pixel(s + 4 * i, d + 4 * i, alpha);
    });
}

Expected<Rgb16Bitmap, RenderError> RenderContext::renderRgb16(const Image& image, const IRect& region,
                                                              std::stop_token stop) {
    return renderBitmap<Rgb16Bitmap>(*impl_, image, region, 3, stop, [](const float* s, std::uint16_t* d, int n) {
        for (int i = 0; i < n; ++i, s += 4, d += 3)
            for (int c = 0; c < 3; ++c) d[c] = toWord(srgbEncodeFast(unpremultiplied(s[c], s[3])));
    });
}

Expected<Grey8Bitmap, RenderError> RenderContext::renderGrey8(const Image& image, const IRect& region,
                                                              std::stop_token stop) {
    return renderBitmap<Grey8Bitmap>(*impl_, image, region, 1, stop, [](const float* s, std::uint8_t* d, int n) {
        for (int i = 0; i < n; ++i) d[i] = toByte(s[4 * i]);
    });
}

} // namespace vesk::image
