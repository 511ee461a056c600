#pragma once
// The seam between the preview coordinator and the full-resolution zoom and crop tiles.
// The tile scheduler implements it and registers with the coordinator, which calls it
// at the moments the tiles must follow the preview: every render and base decode
// supersedes tile work that can no longer match, every develop build asks for a fresh
// crop tile, and every base decode drops the full-resolution caches of the old photo.
//
// Before tiles must develop makeBeforeRecipe(liveRecipe) (BeforeRecipe.h), exactly as
// the preview's before renders do. Main thread only.

namespace vesk {

class PreviewTileHooks {
public:
    virtual ~PreviewTileHooks() = default;

    virtual void supersedeZoomTileWork() = 0;
    virtual void supersedeCropTileWork() = 0;
    virtual void scheduleCropTile() = 0;
    // A new base decode starts: forget the full-resolution source, its subject masks
    // and the tile mask rasters.
    virtual void clearFullResolutionCaches() = 0;
};

} // namespace vesk
