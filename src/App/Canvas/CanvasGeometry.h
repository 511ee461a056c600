#pragma once
// The canvas's own geometry: where the photo is fitted, which image layer is drawn,
// how the divider of the split compare moves, how clicks become base-image points, the
// loupe metrics the canvas reports, the pan drag and the rings of the selected radial
// mask. Pure functions over plain values; the mappings themselves are PreviewMapping's
// and ZoomGeometry's.
//
// Spaces: base (the decoded image before lens correction, straighten, crop and
// orientation; spots and mask centres live there), displayed fraction (0...1 across
// the shown image) and canvas points.

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "Editor/Viewport/PointF.h"
#include "Engine/Recipe/CropSpec.h"
#include "Engine/Recipe/EditRecipe.h"
#include "Engine/Recipe/MaskShapes.h"
#include "Engine/Recipe/NormGeometry.h"

namespace vesk {

struct CanvasGeometry {
    // Margin between the canvas edge and the fitted photo.
    static constexpr double pad = 16;
    // A zoom tile is drawn only for a region within this of the visible one...
    static constexpr double regionTolerance = 0.002;
    // ...and an aspect within this of the visible rectangle's.
    static constexpr double tileAspectTolerance = 0.04;
    // Moves shorter than this are clicks, not pans.
    static constexpr double panThreshold = 4;

    // The inputs of the base <-> displayed mapping, taken from the recipe.
    struct Mapping {
        double straightenDegrees = 0;
        double aspect = 1; // base width / height
        double distortion = 0;
        ImageOrientation orientation;

        static Mapping of(const EditRecipe& recipe, double baseAspect);
        PointF fraction(const NormPoint& base, const NormRect& crop) const;
        NormPoint toBase(double fx, double fy, const NormRect& crop) const;
    };

    // The image of size `image` aspect-fitted inside `container` less `pad` on every
    // side; the zero rectangle when either leaves no room.
    static RectF fittedRect(SizeF image, SizeF container);
    // The same inside `area` of the canvas.
    static RectF fittedRect(SizeF image, const RectF& area);

    // ---- The image layer --------------------------------------------------------

    enum class ImageLayer { preview, zoomTile, cropTile };

    struct ImageInputs {
        bool zoomed = false;
        // The zoom tile, if any, with the region it was rendered for.
        std::optional<SizeF> zoomTileSize;
        std::optional<NormRect> zoomTileRegion;
        // What the loupe shows now, and where.
        NormRect visibleRegion;
        RectF visibleImageRect;
        // The crop tile, if any, with the crop it was rendered for, and the recipe's crop.
        bool hasCropTile = false;
        std::optional<NormRect> cropTileRect;
        NormRect recipeCrop;
    };
    // The full-resolution tile only when it matches what is shown now; else the preview.
    static ImageLayer chooseImage(const ImageInputs& in);
    // Every component strictly within regionTolerance.
    static bool regionMatches(const NormRect& region, const NormRect& visible);

    // ---- Split compare ------------------------------------------------------------

    static double clampedFraction(double f);
    static double dividerX(const RectF& imageRect, double fraction);
    // The fraction after dragging the divider by `translationX` points from `start`;
    // nothing when the image has no width.
    static std::optional<double> draggedFraction(double start, double translationX, double imageWidth);
    // The percentage read out for the divider: 100 f rounded half away from zero.
    static long long dividerPercent(double fraction);
    static double incremented(double fraction) { return std::min(fraction + 0.05, 1.0); }
    static double decremented(double fraction) { return std::max(fraction - 0.05, 0.0); }

    // ---- Clicks ---------------------------------------------------------------------

    struct Click {
        double nx = 0;
        double ny = 0;
        bool inside = false; // edges count as inside
    };
    // The click's fraction of the fitted rectangle; nothing when it has no area.
    static std::optional<Click> clickFraction(PointF point, const RectF& fitted);
    // The base point under a displayed fraction; unclamped (lens warp and straighten
    // can carry a point of the photo beyond the unit square).
    static NormPoint viewportToBase(double nx, double ny, const NormRect& crop, const Mapping& m);
    // Both coordinates clamped to 0...1 (a non-finite one to 0.5); what samplers, spot
    // targets and the white-balance picker receive.
    static NormPoint clampedToUnit(const NormPoint& p);

    // ---- Points of the image on the canvas ----------------------------------------

    // A base point in `rect` (the displayed crop's rectangle); nothing when a value is
    // not finite or the crop is empty.
    static std::optional<PointF> panePoint(const NormPoint& p, const NormRect& crop, const RectF& rect,
                                           const Mapping& m);
    // The rectangle's point back to a base point; (0.5, 0.5) for an empty rectangle.
    static NormPoint basePoint(PointF p, const NormRect& crop, const RectF& rect, const Mapping& m);

    struct Mark {
        std::string id;
        RadialMask radial;
    };
    // The selected local's radial mask when its centre lies within a fifth of the
    // displayed image around it.
    static std::vector<Mark> radialMarks(const EditRecipe& recipe, const std::optional<std::string>& selectedID,
                                         const NormRect& crop, const Mapping& m);
    // 64 points of the mask's ellipse on the canvas (5.625° apart, clockwise from the end of
    // its own x axis, not closed); empty when anything is degenerate. The rings and the
    // mask overlay draw this one outline.
    static std::vector<PointF> radialOutline(const RadialMask& mask, const NormRect& crop, const RectF& rect,
                                             const Mapping& m);

    // ---- Loupe metrics ----------------------------------------------------------------

    struct LoupeMetrics {
        double paneDevicePixels = 0; // the fitted image's longest side in device pixels
        double actualPixelScale = 1; // zoom at which one image pixel meets one device pixel
        double ceiling = 1;          // highest zoom
        SizeF fittedSize;
        SizeF viewportSize;
    };
    // What the canvas tells the loupe for a preview of `previewSize` in a canvas of
    // `paneSize`; nothing without a usable fitted rectangle or full-resolution size.
    static std::optional<LoupeMetrics> loupeMetrics(SizeF paneSize, SizeF previewSize, double displayScale,
                                                    IntSize fullRes, const CropSpec& crop);
    // 1.5 times the actual-pixel scale of the uncropped width; a crop narrower than a
    // tenth counts as a tenth; no crop: the actual-pixel scale itself.
    static double loupeCeiling(double actual, double cropW);

    // ---- Pan ------------------------------------------------------------------------------

    // The loupe centre after a drag of `translation` points that started at `start`.
    static PointF pannedCenter(PointF start, SizeF translation, double zoomScale, const RectF& fitted,
                               const RectF& viewport);
};

} // namespace vesk
