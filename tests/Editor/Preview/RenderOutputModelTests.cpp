// The output models notify only on real changes and keep tiles with their placement.

#include <gtest/gtest.h>

#include "Editor/Preview/CurveBackdropModel.h"
#include "Editor/Preview/RenderOutputModel.h"

namespace vesk::test {
namespace {

// Each call makes a new bitmap, so two calls give two distinct pointers. The tests use that to
// tell a real change from a repeat.
PreviewBitmap bitmap() { return std::make_shared<image::Rgba8Bitmap>(); }

// Traced: setPreview with a, a, b, null, null changes three times (a, b, null), and the repeats
// signal nothing. setBeforeImage(nullptr) on an empty model is no change either.
TEST(RenderOutputModelTest, SettersNotifyOnlyOnRealChanges) {
    RenderOutputModel model;
    int preview = 0, plain = 0, before = 0, hover = 0;
    QObject::connect(&model, &RenderOutputModel::previewChanged, [&] { ++preview; });
    QObject::connect(&model, &RenderOutputModel::previewImageChanged, [&] { ++plain; });
    QObject::connect(&model, &RenderOutputModel::beforeImageChanged, [&] { ++before; });
    QObject::connect(&model, &RenderOutputModel::hoverHighlightChanged, [&] { ++hover; });
    const PreviewBitmap a = bitmap(), b = bitmap();
    model.setPreview(a);
    model.setPreview(a);
    model.setPreview(b);
    model.setPreview(nullptr);
    model.setPreview(nullptr);
    model.setPreviewImage(a);
    model.setBeforeImage(nullptr);
    model.setHoverHighlight(a);
    model.setHoverHighlight(a);
    EXPECT_EQ(preview, 3);
    EXPECT_EQ(plain, 1);
    EXPECT_EQ(before, 0);
    EXPECT_EQ(hover, 1);
}

// Zoom: set (1), the same tile and region again (none), a moved region (2), clear (3), clear again
// (none). Crop: a null tile with a rect (none), set (1), clear (2). Each slot checks that the tile
// and its placement appear together when the signal fires.
TEST(RenderOutputModelTest, TilesAndTheirPlacementChangeTogether) {
    RenderOutputModel model;
    int zoom = 0, crop = 0;
    QObject::connect(&model, &RenderOutputModel::zoomTileChanged, [&] {
        ++zoom;
        EXPECT_EQ(model.zoomTile() != nullptr, model.zoomTileRegion().has_value());
    });
    QObject::connect(&model, &RenderOutputModel::cropTileChanged, [&] {
        ++crop;
        EXPECT_EQ(model.cropTile() != nullptr, model.cropTileRect().has_value());
    });
    const PreviewBitmap tile = bitmap();
    model.setZoomTile(tile, NormRect(0, 0, 0.5, 0.5));
    model.setZoomTile(tile, NormRect(0, 0, 0.5, 0.5));
    model.setZoomTile(tile, NormRect(0.5, 0, 0.5, 0.5));
    model.clearZoomTile();
    model.clearZoomTile();
    model.setCropTile(nullptr, NormRect(0, 0, 1, 1)); // no tile means no placement either
    model.setCropTile(tile, NormRect(0.1, 0.1, 0.8, 0.8));
    model.clearCropTile();
    EXPECT_EQ(zoom, 3);
    EXPECT_EQ(crop, 2);
    EXPECT_FALSE(model.zoomTileRegion());
    EXPECT_FALSE(model.cropTileRect());
}

// Histograms compare by value: the same h twice signals once, and going back to empty signals
// again, giving 2.
TEST(CurveBackdropModelTest, NotifiesOnlyWhenTheHistogramChanges) {
    CurveBackdropModel model;
    int n = 0;
    QObject::connect(&model, &CurveBackdropModel::histogramChanged, [&] { ++n; });
    image::HistogramData h = image::HistogramData::empty();
    h.red[3] = 7;
    model.setHistogram(h);
    model.setHistogram(h);
    model.setHistogram(image::HistogramData::empty());
    EXPECT_EQ(n, 2);
    EXPECT_EQ(model.histogram(), image::HistogramData::empty());
}

} // namespace
} // namespace vesk::test
