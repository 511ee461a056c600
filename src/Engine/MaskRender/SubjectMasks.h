#pragma once
// The vision rasters already computed for one image, keyed by route: grey images (white
// = the subject, person or faces) over the extent of the image they were computed for.
// The develop engine only looks routes up here and tests for emptiness; the preview
// copies the value into its requests and jobs (the images are cheap handles).

#include <span>
#include <unordered_map>
#include <utility>

#include "Engine/Recipe/VisionMaskRoute.h"
#include "Platform/Image/Image.h"

namespace vesk {

struct SubjectMasks {
    std::unordered_map<VisionMaskRoute, image::Image> byRoute;

    SubjectMasks() = default;
    explicit SubjectMasks(std::unordered_map<VisionMaskRoute, image::Image> masks) : byRoute(std::move(masks)) {}

    // The empty value: no rasters at all.
    static const SubjectMasks& none();

    bool empty() const { return byRoute.empty(); }
    bool contains(const VisionMaskRoute& route) const { return byRoute.find(route) != byRoute.end(); }
    // The raster of `route`, or nullptr when it is not at hand.
    const image::Image* raster(const VisionMaskRoute& route) const {
        auto it = byRoute.find(route);
        return it == byRoute.end() ? nullptr : &it->second;
    }

    // Only the rasters of the given routes; a route without a raster stays absent.
    SubjectMasks restricted(std::span<const VisionMaskRoute> routes) const;
};

} // namespace vesk
