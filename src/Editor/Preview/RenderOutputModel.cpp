/*
 * Stores each canvas image and emits its signal only when the stored value changes, comparing
 * bitmaps by pointer identity. Tiles are kept with their region, and a null tile is handled as a
 * clear. letGo passes unshown bitmaps to the registered taker.
 */
#include "Editor/Preview/RenderOutputModel.h"

namespace vesk {

void RenderOutputModel::setPreview(PreviewBitmap bitmap) {
    if (bitmap == preview_) return;
    preview_ = std::move(bitmap);
    emit previewChanged();
}

void RenderOutputModel::setPreviewImage(PreviewBitmap bitmap) {
    if (bitmap == previewImage_) return;
    previewImage_ = std::move(bitmap);
    emit previewImageChanged();
}

void RenderOutputModel::letGo(PreviewBitmap bitmap) {
    // With a null bitmap or no taker, nothing is handed on, and the parameter drops its reference
    // when this returns.
    if (bitmap && letGo_) letGo_(std::move(bitmap));
}

void RenderOutputModel::setZoomTile(PreviewBitmap tile, NormRect region) {
    if (!tile) {
        clearZoomTile();
        return;
    }
    // The same tile object at a new region still emits. Only an unchanged pair is silent.
    if (tile == zoomTile_ && zoomTileRegion_ == region) return;
    zoomTile_ = std::move(tile);
    zoomTileRegion_ = region;
    emit zoomTileChanged();
}

void RenderOutputModel::clearZoomTile() {
    // Repeated clears of an empty tile emit nothing.
    if (!zoomTile_ && !zoomTileRegion_) return;
    zoomTile_.reset();
    zoomTileRegion_.reset();
    emit zoomTileChanged();
}

void RenderOutputModel::setCropTile(PreviewBitmap tile, NormRect rect) {
    if (!tile) {
        clearCropTile();
        return;
    }
    if (tile == cropTile_ && cropTileRect_ == rect) return;
    cropTile_ = std::move(tile);
    cropTileRect_ = rect;
    emit cropTileChanged();
}

void RenderOutputModel::clearCropTile() {
    if (!cropTile_ && !cropTileRect_) return;
    cropTile_.reset();
    cropTileRect_.reset();
    emit cropTileChanged();
}

void RenderOutputModel::setHoverHighlight(PreviewBitmap bitmap) {
    if (bitmap == hoverHighlight_) return;
    hoverHighlight_ = std::move(bitmap);
    emit hoverHighlightChanged();
}

void RenderOutputModel::setBeforeImage(PreviewBitmap bitmap) {
    if (bitmap == beforeImage_) return;
    beforeImage_ = std::move(bitmap);
    emit beforeImageChanged();
}

} // namespace vesk
