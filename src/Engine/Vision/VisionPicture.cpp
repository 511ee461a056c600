/*
 * Holds one picture's usable extent and creates its backend handler lazily in a slot, from the
 * downscaled image.
 */
#include "Engine/Vision/VisionPicture.h"

#include "Engine/Vision/VisionMaskSupport.h"

namespace vesk {

VisionPicture::VisionPicture(const vision::VisionBackend& backend, const image::Image& image)
    : VisionPicture(backend, image, own_) {}

VisionPicture::VisionPicture(const vision::VisionBackend& backend, const image::Image& image,
                             VisionHandlerSlot& slot)
    : backend_(backend), image_(image), extent_(VisionMaskSupport::finiteExtent(image.extent())), slot_(slot) {}

vision::VisionRequestHandler* VisionPicture::handler() {
    if (!extent_) return nullptr;
    // The flag is set before asking, so a backend that answers no handler is not asked again.
    if (!slot_.made) {
        slot_.made = true;
        slot_.handler = backend_.handler(VisionMaskSupport::downscaledForVision(image_, *extent_));
    }
    return slot_.handler.get();
}

} // namespace vesk
