#pragma once
// One picture under analysis: the picture scaled for the backend and the one request
// handler its full-frame requests go to, made on first use. The routes asked of one
// picture share what that handler found (its copies, the faces, the people and their
// cuts), so each detector runs once per picture however many routes need it. A crop
// around a focus point is another picture, with a handler of its own.
//
// The handler lives in a slot, the picture's own or one the caller keeps for a picture
// it shows (so later requests of that picture find the detections made); a slot is used
// by one thread at a time.

#include <memory>
#include <optional>

#include "Platform/Image/Image.h"
#include "Platform/Vision/VisionBackend.h"

namespace vesk {

struct VisionHandlerSlot {
    bool made = false; // the backend was asked (it may have answered no handler)
    std::unique_ptr<vision::VisionRequestHandler> handler;
};

class VisionPicture {
public:
    VisionPicture(const vision::VisionBackend& backend, const image::Image& image);
    VisionPicture(const vision::VisionBackend& backend, const image::Image& image, VisionHandlerSlot& slot);
    VisionPicture(const VisionPicture&) = delete;
    VisionPicture& operator=(const VisionPicture&) = delete;

    const vision::VisionBackend& backend() const { return backend_; }
    const image::Image& image() const { return image_; }
    // The image's extent when it is usable; nothing otherwise.
    const std::optional<image::Rect>& extent() const { return extent_; }
    // The handler of the picture scaled for vision, made on the first call; nullptr when
    // the extent is unusable or the backend gives none.
    vision::VisionRequestHandler* handler();

private:
    const vision::VisionBackend& backend_;
    image::Image image_;
    std::optional<image::Rect> extent_;
    VisionHandlerSlot own_;
    VisionHandlerSlot& slot_;
};

} // namespace vesk
