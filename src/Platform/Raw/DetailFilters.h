#pragma once
// The RAW decoder's noise reduction and sharpening (docs/filters-raw.md). Amounts are
// the RawFilter's (camera default raised by the recipe); 0 or less leaves
// the image unchanged. `pixelScale` is 1 for a full-size decode and 0.5 for a
// half-size one, so the filters reach the same picture area at both sizes. Flat areas
// stay exactly flat; the result does not depend on the thread count.
//
// Noise reduction works on camera RGB after demosaicking, split into luminance
// Y = (R + 2G + B) / 4 and the colour differences R − Y, B − Y:
//   luminance: a 5×5 bilateral filter on √Y (shot noise is about even there), range
//     sigma 0.05 · a, spatial sigma 1.5 · pixelScale, blended in by min(a, 1);
//   colour: the differences are box-blurred twice with radius r = round((1 + 7a) ·
//     pixelScale), at half resolution (2 × 2 averages, radius ⌈r / 2⌉, bilinear back
//     up), blended in by min(a, 1).
// Sharpening works on output (linear sRGB) luminance in a perceptual encoding
// L = Y^(1/2.2): L' = L + amount · (L − gauss(L, σ = max(0.5, 0.8 · pixelScale))), and
// RGB is multiplied by (L'/L)^2.2, limited to 0 ... 4.

#include <atomic>
#include <functional>
#include <memory>

#include "Platform/Image/Image.h"
#include "Platform/Image/PixelBuffer.h"
#include "Platform/Raw/Demosaic.h"

namespace vesk::raw {

void reduceNoise(image::PixelBuffer& image, float luminanceAmount, float colorAmount, float pixelScale);
// The same, with `finishRow(y)` run on every row as soon as its noise reduction is done
// (also when there is none), so a following per-pixel pass shares the sweep.
void reduceNoise(image::PixelBuffer& image, float luminanceAmount, float colorAmount, float pixelScale,
                 const std::function<void(int)>& finishRow);
void sharpen(image::PixelBuffer& image, float amount, float pixelScale);
// The same, with `prepareRow(y)` run on every row first (also when there is nothing to
// sharpen): a per-pixel pass just before sharpening shares its sweep over the image
// with the luminance read-out instead of making one of its own.
void sharpen(image::PixelBuffer& image, float amount, float pixelScale, const std::function<void(int)>& prepareRow);
// Sharpening as a node of the render graph, over a finite picture: the pixels sharpen()
// gives the picture's buffer, whatever region is asked for. The render context supplies
// the rows and columns the blur reads beyond a region, the picture's edges repeated
// beyond it. Keyed on the picture, the amount and the pixel scale; an amount of 0 or
// less (or a picture without area) gives the picture itself.
image::Image sharpened(const image::Image& picture, float amount, float pixelScale);

// Hands every row of an image to `sink` (rows in parallel, in any order).
using RgbRowSource = std::function<void(const RgbRowSink& sink)>;
// A per-pixel pass over row y, whose RGBA pixels are at `pixels`.
using RowPass = std::function<void(int y, float* pixels)>;

// The rows of an RGBA image (which must outlive the result).
RgbRowSource rowsOf(const image::PixelBuffer& image);

struct DetailAmounts {
    float luminanceNoiseReduction = 0;
    float colorNoiseReduction = 0;
    float sharpness = 0;
    float pixelScale = 1;
};

// The working memory reduceNoiseAndSharpen needs beside its output, at one size and set
// of amounts, with its pages already touched (in parallel). Made ahead, while something
// else runs, it takes the cost of first touching fresh memory out of the sweeps.
class DetailScratch {
public:
    DetailScratch();
    // `abandoned` (may be null): once it reads true, the pages left are not touched; a
    // scratch made that way is only for throwing away.
    DetailScratch(int width, int height, const DetailAmounts& amounts, const std::atomic<bool>* abandoned = nullptr);
    DetailScratch(DetailScratch&&) noexcept;
    DetailScratch& operator=(DetailScratch&&) noexcept;
    ~DetailScratch();

private:
    struct Planes;
    std::unique_ptr<Planes> planes_;
    friend void reduceNoiseAndSharpen(int, int, const RgbRowSource&, const std::function<image::PixelBuffer&()>&,
                                      const DetailAmounts&, const RowPass&, const std::function<DetailScratch*()>&,
                                      const std::function<bool()>&);
};

// Noise reduction, a per-pixel pass, then sharpening, from rows of camera RGB to an
// RGBA image, with as few sweeps over full-size memory as possible: `source` is read
// once; `output()` is asked once, before that, for the image to write (width × height),
// which noise reduction also keeps its working rows in. It may be what `source` reads
// if each row is read only to hand that row on. `middleRow(y, pixels)` runs on every row as
// soon as its noise reduction is done (on pixels that need not be in the output yet,
// and rows near a band's edge more than once). Gives the same pixels as reduceNoise,
// the per-pixel pass and sharpen in turn. `scratch` (may be empty, or give null) is
// asked at most once for a scratch that lends the memory it holds, and
// `noiseReductionOnly` (may be empty) once, both after noise reduction has read `source`
// (before `source` is read where there is no noise reduction), so that a scratch can
// still be in the making while `source` is read: true from `noiseReductionOnly`
// leaves the per-pixel pass and sharpening out, so the image holds what reduceNoise
// alone gives, for a caller that learns only then that a step of its own must come
// between (lens correction, once lensfun's database is in).
void reduceNoiseAndSharpen(int width, int height, const RgbRowSource& source,
                           const std::function<image::PixelBuffer&()>& output, const DetailAmounts& amounts,
                           const RowPass& middleRow, const std::function<DetailScratch*()>& scratch = {},
                           const std::function<bool()>& noiseReductionOnly = {});

// Rows y0 ... y1 − 1 of camera RGB, handed to `sink` (from several threads at once,
// each row exactly once).
using RgbBandSource = std::function<void(int y0, int y1, const RgbRowSink& sink)>;

// reduceNoiseAndSharpen for any band of rows on demand, without full-size planes: each
// band is worked out from the source's rows around it, as far as noise reduction and
// sharpening reach. Only colour noise reduction's half-resolution planes need the
// whole image; they are made once, here, from one read of every row (a quarter of a
// plane each). The pixels of a band are those of the whole-image sweep.
class DetailBands {
public:
    DetailBands(int width, int height, RgbBandSource source, const DetailAmounts& amounts, RowPass middleRow);
    ~DetailBands();
    DetailBands(const DetailBands&) = delete;
    DetailBands& operator=(const DetailBands&) = delete;

    int width() const;
    int height() const;
    // RGBA rows y0 ... y1 − 1 (clipped to the image), written to `out`, whose rows are
    // `stride` floats apart (negative: each row before the last, as in a buffer whose rows
    // run the other way). From any thread; calls may run at once.
    void render(int y0, int y1, float* out, std::ptrdiff_t stride) const;
    // Gives back the working memory kept from one band to the next (a later band makes
    // its own again).
    void releaseWorkingMemory() const;

private:
    struct State;
    std::unique_ptr<State> s_;
};

} // namespace vesk::raw
