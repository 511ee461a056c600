/*
 * Renders one full-resolution tile as a chain of stages, checking `stop` between each. It gets the
 * base from the cache or a decode, then picks each wanted route's mask from the scaled preview
 * masks, the earlier tiles' masks or a fresh evaluation. It precomputes the local mask rasters,
 * develops the image and optionally builds the overlay coverage. Then it crops both to the visible
 * region, downscales them together and rasterizes, tinted when coverage exists. The base and the
 * masks used are returned for the next tile to reuse.
 */
#include "Editor/Tiles/FullResTileRenderer.h"

#include <algorithm>

#include "Engine/Recipe/RecipeVisionRoutes.h"
#include "Platform/Image/Affine.h"

namespace vesk {

namespace {
// A developed image or visible region narrower or shorter than one pixel cannot be drawn.
constexpr double kMinDrawable = 1;
}

FullResTileRenderer::ResolveSubjectMask
FullResTileRenderer::resolverFor(std::shared_ptr<const SubjectMaskProvider> provider) {
    // Substituting the null provider means the resolver never calls through a null pointer.
    if (!provider) provider = SubjectMaskProvider::null();
    return [provider = std::move(provider)](const image::Image& base, const VisionMaskRoute& route) {
        return provider->mask(base, route);
    };
}

image::Rect FullResTileRenderer::pixelRegion(const NormRect& region, const image::Rect& extent) {
    // The y axis flips from a top-left origin to a bottom-left one. With extent 0,0,1000×800 and
    // region x 0.1, y 0.25, w 0.5, h 0.5, this gives x 100, y (1 − 0.25 − 0.5) × 800 = 200, w 500,
    // h 400.
    image::Rect r{extent.minX() + region.x * extent.width, extent.minY() + (1 - region.y - region.h) * extent.height,
                  region.w * extent.width, region.h * extent.height};
    return r.intersected(extent);
}

std::optional<image::Image> FullResTileRenderer::maskScaledToBase(const image::Image& mask, const image::Image& base) {
    const image::Rect& m = mask.extent();
    const image::Rect& b = base.extent();
    if (!m.isFinite() || !(m.width > 0) || !(m.height > 0)) return std::nullopt;
    // For a 450×300 mask over a 1800×1200 base, sx = sy = 4. The translation then moves the scaled
    // mask's origin onto the base's origin.
    const double sx = b.width / m.width;
    const double sy = b.height / m.height;
    image::Affine t = image::Affine::scale(sx, sy).then(
        image::Affine::translation(b.minX() - sx * m.minX(), b.minY() - sy * m.minY()));
    // The clamp extends edge pixels outward before the crop back to the base's extent.
    return mask.transformed(t).clampedToExtent().cropped(b);
}

std::optional<FullResTileRenderer::Result>
FullResTileRenderer::render(const Request& request, FullResTileEngine& engine, std::stop_token stop) {
    if (stop.stop_requested()) return std::nullopt;

    // The decode runs only when no cached base is given.
    std::optional<image::Image> base = request.cachedBase;
    if (!base) base = engine.decode(request.url, request.rawParams, stop);
    if (!base) return std::nullopt;
    if (stop.stop_requested()) return std::nullopt;

    // Preview masks first (scaled, no new evaluation), masks of earlier tiles second, a
    // fresh evaluation last.
    FullResSubjectMasks used;
    for (const VisionMaskRoute& route : request.wantedFoci) {
        // Duplicate routes are skipped, so the result holds one entry per distinct route.
        if (used.contains(route)) continue;
        if (stop.stop_requested()) return std::nullopt;
        std::optional<image::Image> mask;
        auto preview = request.previewSubjectMasks.find(route);
        auto cached = request.cachedSubjectMasks.find(route);
        std::optional<image::Image> scaled;
        // A preview mask is used only if it scales; otherwise the earlier tiles' mask, then the
        // resolver. Without a resolver, the route is stored as a present nothing and counts as
        // evaluated.
        if (preview != request.previewSubjectMasks.end()) scaled = maskScaledToBase(preview->second, *base);
        if (scaled)
            mask = std::move(scaled);
        else if (cached != request.cachedSubjectMasks.end())
            mask = cached->second;
        else if (request.resolveSubjectMask)
            mask = request.resolveSubjectMask(*base, route);
        used.emplace(route, std::move(mask));
        if (stop.stop_requested()) return std::nullopt;
    }

    SubjectMasks subjectMasks;
    // Only present masks reach the engine; present nothings stay in `used` for the cache.
    for (const auto& [route, mask] : used)
        if (mask) subjectMasks.byRoute.emplace(route, *mask);
    if (stop.stop_requested()) return std::nullopt;

    MaskImagesByLocal rasters;
    // Without a mask store, the locals get no precomputed rasters.
    if (request.maskCache)
        rasters = request.maskCache->precompute(request.recipe.locals, base->extent(), subjectMasks,
                                                request.subjectTokens, recipeSubjectRenderFocus(request.recipe), stop);
    if (stop.stop_requested()) return std::nullopt;

    image::Image developed = engine.develop(request.recipe, *base, subjectMasks, rasters);
    if (stop.stop_requested()) return std::nullopt;

    std::optional<image::Image> coverage;
    // A negative or out-of-range overlay index means no tint.
    if (request.overlayIndex && *request.overlayIndex >= 0 &&
        static_cast<std::size_t>(*request.overlayIndex) < request.recipe.locals.size())
        coverage = engine.overlayCoverage(request.recipe, *base, subjectMasks,
                                          static_cast<std::size_t>(*request.overlayIndex));

    // The tint lies exactly over the developed image.
    const image::Rect extent = developed.extent();
    if (extent.isNull() || extent.isInfinite() || extent.width < kMinDrawable || extent.height < kMinDrawable)
        return std::nullopt;
    image::Rect region = extent;
    if (request.visibleRegion) {
        region = pixelRegion(*request.visibleRegion, extent);
        // A region lying outside the extent intersects to null and yields nothing.
        if (region.isNull() || region.width < kMinDrawable || region.height < kMinDrawable) return std::nullopt;
    }
    developed = developed.cropped(region);
    if (coverage) coverage = coverage->cropped(region);
    if (stop.stop_requested()) return std::nullopt;

    developed = engine.downscale(developed, request.tileMaxEdge);
    if (coverage && !coverage->isEmpty()) {
        // The coverage shrinks by the same factor as the image, so that both stay aligned.
        const image::Rect& c = coverage->extent();
        // The coverage's target edge scales with its share of the region. For a 4800×3200 region
        // and a 2400 tile edge, the image is halved, and a 4800-wide coverage gets edge 2400, so
        // it is halved too.
        double edge = request.tileMaxEdge * std::max(c.width, c.height) / std::max(region.width, region.height);
        coverage = engine.downscale(*coverage, edge);
    }
    if (stop.stop_requested()) return std::nullopt;

    PreviewBitmap bitmap =
        coverage ? engine.rasterizeTinted(developed, *coverage, stop) : engine.rasterize(developed, stop);
    if (stop.stop_requested()) return std::nullopt;

    // The base and masks go back so the next tile of the same photo can skip decoding and
    // evaluation.
    return Result{*base, std::move(used), std::move(bitmap)};
}

} // namespace vesk
