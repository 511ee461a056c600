#pragma once
// The images the canvas shows, published by the preview coordinator. The coordinator
// owns one for its whole life, so a view may keep a pointer to it.
//
// Each setter emits its signal only when the value really changes (bitmaps compare by
// identity). A tile and its placement are written and cleared in one step, so a view
// never sees a tile without its region. Everything starts empty. Main thread only.
//
// A render the coordinator drops unshown (made for a photo no longer on screen) goes to
// `letGo`: a view that frees its pictures on a worker takes it there, since freeing a
// full-size bitmap here would stop the interface thread in the middle of a frame.

#include <functional>
#include <optional>

#include <QObject>

#include "Editor/Preview/PreviewTypes.h"
#include "Engine/Recipe/NormGeometry.h"

namespace vesk {

class RenderOutputModel : public QObject {
    Q_OBJECT
public:
    explicit RenderOutputModel(QObject* parent = nullptr) : QObject(parent) {}

    // The displayed preview, with the mask-overlay tint when one is shown.
    const PreviewBitmap& preview() const { return preview_; }
    void setPreview(PreviewBitmap bitmap);
    // The same render without the overlay tint (histograms, the curve editor).
    const PreviewBitmap& previewImage() const { return previewImage_; }
    void setPreviewImage(PreviewBitmap bitmap);

    const PreviewBitmap& zoomTile() const { return zoomTile_; }
    const std::optional<NormRect>& zoomTileRegion() const { return zoomTileRegion_; }
    void setZoomTile(PreviewBitmap tile, NormRect region);
    void clearZoomTile();

    const PreviewBitmap& cropTile() const { return cropTile_; }
    const std::optional<NormRect>& cropTileRect() const { return cropTileRect_; }
    void setCropTile(PreviewBitmap tile, NormRect rect);
    void clearCropTile();

    const PreviewBitmap& hoverHighlight() const { return hoverHighlight_; }
    void setHoverHighlight(PreviewBitmap bitmap);

    // The before side of split compare.
    const PreviewBitmap& beforeImage() const { return beforeImage_; }
    void setBeforeImage(PreviewBitmap bitmap);

    // Where bitmaps dropped unshown are freed (`free` takes the last reference); without
    // one, they are freed here. One taker at a time: an empty function removes it.
    void setLetGo(std::function<void(PreviewBitmap)> free) { letGo_ = std::move(free); }
    void letGo(PreviewBitmap bitmap);

signals:
    void previewChanged();
    void previewImageChanged();
    void zoomTileChanged();
    void cropTileChanged();
    void hoverHighlightChanged();
    void beforeImageChanged();

private:
    PreviewBitmap preview_;
    PreviewBitmap previewImage_;
    PreviewBitmap zoomTile_;
    std::optional<NormRect> zoomTileRegion_;
    PreviewBitmap cropTile_;
    std::optional<NormRect> cropTileRect_;
    PreviewBitmap hoverHighlight_;
    PreviewBitmap beforeImage_;
    std::function<void(PreviewBitmap)> letGo_;
};

} // namespace vesk
