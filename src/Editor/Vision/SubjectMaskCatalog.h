#pragma once
// The vision masks of one photo: the result of each route evaluated for it, newest
// last. Storing or declaring routes for another photo empties it first. Pruning keeps
// every wanted route and at most the six newest others, so masks of focus points the
// user moved away from do not pile up. A plain value, main thread only.

#include <cstddef>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <tuple>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "Engine/MaskRender/VisionMaskResult.h"
#include "Engine/MaskRender/SubjectMasks.h"
#include "Engine/Recipe/VisionMaskRoute.h"

namespace vesk {

struct SubjectMaskCatalog {
    static constexpr std::size_t maxUnwanted = 6;
    static constexpr std::size_t slack = maxUnwanted;

    std::optional<std::filesystem::path> url;
    std::unordered_map<VisionMaskRoute, VisionMaskResult> entries;
    std::vector<VisionMaskRoute> order; // oldest first
    std::unordered_set<VisionMaskRoute> wanted;

    void setWanted(const std::vector<VisionMaskRoute>& routes, const std::filesystem::path& forURL);
    void adopt(VisionMaskResult result, const VisionMaskRoute& route, const std::filesystem::path& forURL);
    // The route has a stored result of any kind for this photo.
    bool isResolved(const VisionMaskRoute& route, const std::filesystem::path& forURL) const;
    const VisionMaskResult* result(const VisionMaskRoute& route, const std::filesystem::path& forURL) const;
    std::optional<VisionMaskStatus> status(const VisionMaskRoute& route, const std::filesystem::path& forURL) const;
    // The stored image of a coverage or empty result.
    std::optional<image::Image> mask(const VisionMaskRoute& route, const std::filesystem::path& forURL) const;
    std::size_t count() const { return entries.size(); }
    // The images of every coverage and empty entry; unavailable ones are left out.
    SubjectMasks resolvedMasks() const;

private:
    void moveTo(const std::filesystem::path& forURL);
    void prune();
};

// The routes the shown photo's recipe wants, as the vision queue sees them: the editor
// replaces them on the main thread whenever it checks for missing masks, and a route job
// that is no longer wanted when it starts is skipped (a dragged focus pin leaves one
// abandoned point behind per main-loop turn). Thread-safe.
class SubjectMaskWantedRoutes {
public:
    void set(const std::filesystem::path& url, const std::vector<VisionMaskRoute>& routes);
    bool contains(const std::filesystem::path& url, const VisionMaskRoute& route) const;

private:
    mutable std::mutex mutex_;
    std::optional<std::filesystem::path> url_;
    std::unordered_set<VisionMaskRoute> routes_;
};

// The key of one vision evaluation in flight: the photo's path and the route with its
// exact focus coordinates, so two different requests never share a key.
struct SubjectMaskRequestKey {
    std::string path;
    VisionMaskRoute route;
    friend bool operator==(const SubjectMaskRequestKey& a, const SubjectMaskRequestKey& b) {
        return a.path == b.path && a.route == b.route;
    }
};

struct SubjectMaskRequestKeyHash {
    std::size_t operator()(const SubjectMaskRequestKey& k) const noexcept {
        return std::hash<std::string>{}(k.path) * 31u + std::hash<VisionMaskRoute>{}(k.route);
    }
};

} // namespace vesk
