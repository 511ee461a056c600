#pragma once
// The full-resolution subject masks of the selected photo that tile renders returned,
// kept so that a route already evaluated need not be evaluated again. Holds the masks
// of one photo only and at most 16 routes, evicting in order of first insertion
// (replacing a route's mask does not move it back). A route whose evaluation gave no
// mask is kept as a present nothing. Main thread only.

#include <cstddef>
#include <optional>
#include <vector>

#include "Editor/Preview/PreviewTypes.h"
#include "Editor/Tiles/FullResTileRenderer.h"

namespace vesk {

class FullResSubjectMaskCache {
public:
    static constexpr std::size_t routeLimit = 16;

    // An empty dictionary changes nothing (even for another photo). Masks of another
    // photo first empty the cache.
    void adopt(const FullResSubjectMasks& masks, const FileURL& url);
    // The entries of `routes` held for `url`, values as stored; empty for another photo.
    FullResSubjectMasks masksFor(const FileURL& url, const std::vector<VisionMaskRoute>& routes) const;
    void clear();

    const std::optional<FileURL>& url() const { return url_; }
    const FullResSubjectMasks& masks() const { return masks_; }
    const std::vector<VisionMaskRoute>& order() const { return order_; }

private:
    FullResSubjectMasks masks_;
    std::optional<FileURL> url_;
    std::vector<VisionMaskRoute> order_;
};

} // namespace vesk
