/*
 * Stores the vision mask results of one photo by route, with an oldest-first order that drives
 * pruning. It also keeps a mutex-guarded copy of the wanted routes for the vision queue. Each
 * mutating call first moves the catalog to the given path, which empties it when the path differs.
 * Each lookup for any other path finds nothing.
 */
#include "Editor/Vision/SubjectMaskCatalog.h"

#include <algorithm>

namespace vesk {

void SubjectMaskCatalog::moveTo(const std::filesystem::path& forURL) {
    // The same path clears nothing, so repeated calls for one photo keep its results.
    if (url && *url == forURL) return;
    entries.clear();
    order.clear();
    wanted.clear();
    url = forURL;
}

void SubjectMaskCatalog::setWanted(const std::vector<VisionMaskRoute>& routes, const std::filesystem::path& forURL) {
    moveTo(forURL);
    wanted = std::unordered_set<VisionMaskRoute>(routes.begin(), routes.end());
    prune();
}

void SubjectMaskCatalog::adopt(VisionMaskResult result, const VisionMaskRoute& route,
                               const std::filesystem::path& forURL) {
    moveTo(forURL);
    // Adopting a route again moves it to the newest end instead of listing it twice, and its old
    // result is overwritten.
    order.erase(std::remove(order.begin(), order.end(), route), order.end());
    order.push_back(route);
    entries.insert_or_assign(route, std::move(result));
    prune();
}

void SubjectMaskCatalog::prune() {
    std::size_t others = 0;
    std::vector<VisionMaskRoute> kept;
    // Newest first, so the oldest unwanted routes go.
    for (auto it = order.rbegin(); it != order.rend(); ++it) {
        // Wanted routes short-circuit before the counter, so they never use up the allowance. For
        // example, with 8 unwanted routes and maxUnwanted 6, the 6 newest are kept and the entries
        // of the 2 oldest are erased.
        if (wanted.count(*it) || others++ < maxUnwanted) {
            kept.push_back(*it);
        } else {
            entries.erase(*it);
        }
    }
    // kept was filled newest first, so it is reversed to restore oldest-first order.
    order.assign(kept.rbegin(), kept.rend());
}

bool SubjectMaskCatalog::isResolved(const VisionMaskRoute& route, const std::filesystem::path& forURL) const {
    return result(route, forURL) != nullptr;
}

const VisionMaskResult* SubjectMaskCatalog::result(const VisionMaskRoute& route,
                                                   const std::filesystem::path& forURL) const {
    if (!url || *url != forURL) return nullptr;
    auto it = entries.find(route);
    return it == entries.end() ? nullptr : &it->second;
}

std::optional<VisionMaskStatus> SubjectMaskCatalog::status(const VisionMaskRoute& route,
                                                           const std::filesystem::path& forURL) const {
    const VisionMaskResult* found = result(route, forURL);
    if (!found) return std::nullopt;
    return found->status();
}

std::optional<image::Image> SubjectMaskCatalog::mask(const VisionMaskRoute& route,
                                                     const std::filesystem::path& forURL) const {
    const VisionMaskResult* found = result(route, forURL);
    // An unavailable result counts as resolved but yields no mask, even if it carries an image.
    if (!found || found->kind == VisionMaskResult::Kind::unavailable) return std::nullopt;
    return found->image;
}

SubjectMasks SubjectMaskCatalog::resolvedMasks() const {
    SubjectMasks out;
    for (const auto& [route, result] : entries)
        if (result.kind != VisionMaskResult::Kind::unavailable && result.image)
            out.byRoute.emplace(route, *result.image);
    return out;
}

void SubjectMaskWantedRoutes::set(const std::filesystem::path& url, const std::vector<VisionMaskRoute>& routes) {
    // The set is built before the lock is taken, so the vision queue waits only for the swap.
    std::unordered_set<VisionMaskRoute> next(routes.begin(), routes.end());
    std::lock_guard lock(mutex_);
    url_ = url;
    routes_ = std::move(next);
}

bool SubjectMaskWantedRoutes::contains(const std::filesystem::path& url, const VisionMaskRoute& route) const {
    std::lock_guard lock(mutex_);
    // Routes set for a different path count as not wanted.
    return url_ && *url_ == url && routes_.count(route) != 0;
}

} // namespace vesk
