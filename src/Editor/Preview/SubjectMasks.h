#pragma once
// The vision masks resolved so far for one photo, by route, as handed to rendering.
// A plain value: copied into requests and render jobs (the images are cheap handles).

#include <span>
#include <unordered_map>

#include "Engine/Recipe/VisionMaskRoute.h"
#include "Platform/Image/Image.h"

namespace vesk {

struct SubjectMasks {
    std::unordered_map<VisionMaskRoute, image::Image> byRoute;

    SubjectMasks() = default;
    explicit SubjectMasks(std::unordered_map<VisionMaskRoute, image::Image> masks) : byRoute(std::move(masks)) {}

    static SubjectMasks none() { return {}; }

    bool contains(const VisionMaskRoute& route) const { return byRoute.find(route) != byRoute.end(); }
    bool empty() const { return byRoute.empty(); }

    // Only the masks of the given routes (routes without a mask stay absent).
    SubjectMasks restricted(std::span<const VisionMaskRoute> routes) const;
};

} // namespace vesk
