/*
 * FakeTileEngine answers each stage with an image whose extent follows that stage's arithmetic.
 * Its bitmaps carry the rounded width and height of that extent, so tests read the geometry of a
 * render off its result. Every stage goes through note, which logs the stage name. When that name
 * equals stopAt, note requests the stop before the stage returns, so the renderer's next check
 * sees it. FakeMaskRasterStore serves the renderer's mask cache and never returns rasters.
 */
#pragma once
// Fakes shared by the tile tests: images with a given extent and no pixel work, an
// engine that records its calls and can stop the render at a chosen stage, and a mask
// raster store that records what it was asked.

#include <algorithm>
#include <cmath>
#include <functional>
#include <stop_token>
#include <string>
#include <vector>

#include "Editor/Tiles/FullResTileEngine.h"
#include "Platform/Image/Affine.h"

namespace vesk::test {

// Only the extent matters. The constant grey fill is never inspected.
inline image::Image imageOfExtent(double x, double y, double w, double h) {
    return image::Image::constant({0.5f, 0.5f, 0.5f, 1}).cropped(image::Rect(x, y, w, h));
}

class FakeTileEngine : public FullResTileEngine {
public:
    std::vector<std::string> calls;
    // Set to nullopt to make decoding fail.
    std::optional<image::Image> decoded = imageOfExtent(0, 0, 6000, 4000);
    // When set, both develop and overlayCoverage answer with an image of this extent.
    std::optional<image::Rect> developedExtent; // default: the base's extent
    bool hasCoverage = true;
    std::string stopAt; // the stage that requests the stop
    std::stop_source* stopper = nullptr;

    std::optional<std::stop_token> decodeStop; // the token the decode was handed
    std::optional<image::Image> decode(const FileURL&, const RAWParams&, std::stop_token stop) override {
        // The token is kept so a test can stop the render later and see the stop reach the decode.
        // The check below also catches a stop that note has just requested for "decode".
        decodeStop = stop;
        note("decode");
        if (stop.stop_requested()) return std::nullopt; // as the RAW decoder gives up
        return decoded;
    }
    image::Image develop(const EditRecipe&, const image::Image& base, const SubjectMasks&,
                         const MaskImagesByLocal&) override {
        note("develop");
        if (developedExtent)
            return imageOfExtent(developedExtent->x, developedExtent->y, developedExtent->width,
                                 developedExtent->height);
        return base;
    }
    std::optional<image::Image> overlayCoverage(const EditRecipe&, const image::Image&, const SubjectMasks&,
                                                std::size_t) override {
        note("overlay");
        if (!hasCoverage) return std::nullopt;
        return developedExtent ? imageOfExtent(developedExtent->x, developedExtent->y, developedExtent->width,
                                               developedExtent->height)
                               : *decoded;
    }
    image::Image downscale(const image::Image& img, double maxEdge) override {
        note("downscale");
        const image::Rect& e = img.extent();
        // f is the maximum edge over the longer side. For example, 3000 x 2000 with 2400 gives f =
        // 0.8, so 2400 x 1600. When f is 1 or more, or NaN, the image is returned unchanged, so it
        // is never enlarged.
        double f = maxEdge / std::max(e.width, e.height);
        if (!(f < 1)) return img;
        return imageOfExtent(e.x * f, e.y * f, e.width * f, e.height * f);
    }
    PreviewBitmap rasterize(const image::Image& img, std::stop_token) override {
        note("rasterize");
        return bitmapOf(img);
    }
    PreviewBitmap rasterizeTinted(const image::Image& img, const image::Image&, std::stop_token) override {
        note("rasterizeTinted");
        return bitmapOf(img);
    }

    bool called(const std::string& stage) const { return std::find(calls.begin(), calls.end(), stage) != calls.end(); }

private:
    void note(const std::string& stage) {
        calls.push_back(stage);
        if (stage == stopAt && stopper) stopper->request_stop();
    }
    static PreviewBitmap bitmapOf(const image::Image& img) {
        auto b = std::make_shared<image::Rgba8Bitmap>();
        // Rounding turns extents such as 360.0 into exact integer sizes for comparison.
        b->width = static_cast<int>(std::lround(img.extent().width));
        b->height = static_cast<int>(std::lround(img.extent().height));
        return b;
    }
};

// Counts clear and precompute calls and keeps the last extent and tokens it was given. Lookups
// never find anything, and precompute returns an empty map.
class FakeMaskRasterStore : public MaskRasterStore {
public:
    int clears = 0;
    int precomputes = 0;
    image::Rect lastExtent;
    SubjectTokens lastTokens;

    void clear() override { ++clears; }
    Lookup lookup(const std::vector<LocalAdjustment>&, const image::Rect&, const SubjectMasks&, const SubjectTokens&,
                  const SubjectRenderFocus&) override {
        return {};
    }
    MaskImagesByLocal precompute(const std::vector<LocalAdjustment>&, const image::Rect& extent, const SubjectMasks&,
                                 const SubjectTokens& tokens, const SubjectRenderFocus&, std::stop_token) override {
        ++precomputes;
        lastExtent = extent;
        lastTokens = tokens;
        return {};
    }
};

} // namespace vesk::test
