/*
 * Holds subject masks by route for a single photo. A map keeps the masks, and a vector keeps the
 * routes in order of first insertion for eviction. `adopt` empties both when the URL changes, and
 * `masksFor` answers only for the held URL.
 */
#include "Editor/Tiles/FullResSubjectMaskCache.h"

namespace vesk {

void FullResSubjectMaskCache::adopt(const FullResSubjectMasks& masks, const FileURL& url) {
    if (masks.empty()) return;
    if (url_ != url) {
        masks_.clear();
        order_.clear();
        url_ = url;
    }
    for (const auto& [route, mask] : masks) {
        if (!masks_.contains(route)) order_.push_back(route);
        masks_.insert_or_assign(route, mask);
        // With 16 routes held, a 17th new route evicts `order_.front()`. Replacing an existing
        // route's mask never grows `order_`, so it never evicts.
        if (order_.size() > routeLimit) {
            masks_.erase(order_.front());
            order_.erase(order_.begin());
        }
    }
}

FullResSubjectMasks FullResSubjectMaskCache::masksFor(const FileURL& url,
                                                      const std::vector<VisionMaskRoute>& routes) const {
    FullResSubjectMasks out;
    if (url_ != url) return out;
    for (const VisionMaskRoute& route : routes) {
        auto it = masks_.find(route);
        if (it != masks_.end()) out.insert_or_assign(route, it->second);
    }
    return out;
}

void FullResSubjectMaskCache::clear() {
    masks_.clear();
    order_.clear();
    url_.reset();
}

} // namespace vesk
