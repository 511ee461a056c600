#pragma once
// The person, face and subject masks of a developed base image, each over that image's
// extent: person segmentation or the person under a point, faces drawn as hard ovals,
// and foreground subjects (all of them, or the one under a point). `VisionMaskProvider`
// dispatches a route to its provider and computes every route a render needs at once,
// the routes of one picture sharing its detections. The operations are synchronous and
// keep no state of their own; the backend, or the picture under analysis, is passed in.

#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "Engine/MaskRender/SubjectMaskProvider.h"
#include "Engine/MaskRender/SubjectMasks.h"
#include "Engine/MaskRender/VisionMaskResult.h"
#include "Engine/Recipe/NormGeometry.h"
#include "Engine/Recipe/VisionMaskRoute.h"
#include "Engine/Vision/VisionPicture.h"
#include "Platform/Image/Image.h"
#include "Platform/Vision/VisionBackend.h"

namespace vesk {

struct PersonMaskProvider {
    // Without a point every person (segmentation), with one the person under it.
    static VisionMaskResult evaluate(const vision::VisionBackend& backend, const image::Image& image,
                                     const std::optional<NormPoint>& focus);
    // Empty when the segmentation ran and selects nothing; unavailable when it failed.
    static VisionMaskResult evaluate(VisionPicture& picture, const std::optional<NormPoint>& focus);
    static VisionMaskResult evaluateSegmentation(const vision::VisionBackend& backend, const image::Image& image);
    static VisionMaskResult evaluateSegmentation(VisionPicture& picture);
    static std::optional<image::Image> mask(const vision::VisionBackend& backend, const image::Image& image);
};

struct FaceMaskProvider {
    // Unavailable when face detection fails, empty when it finds no usable face.
    static VisionMaskResult evaluate(const vision::VisionBackend& backend, const image::Image& image);
    static VisionMaskResult evaluate(VisionPicture& picture);
    static std::optional<image::Image> mask(const vision::VisionBackend& backend, const image::Image& image);
    // The ovals of every usable box joined by their maximum; nothing when no box is usable
    // or the extent has no area.
    static std::optional<image::Image> mask(const std::vector<NormRect>& boxes, const image::Rect& imageExtent);
    // The hard-edged ellipse inscribed in one top-left box, over the extent.
    static image::Image oval(const NormRect& box, const image::Rect& imageExtent);
    static image::Image maximum(const image::Image& a, const image::Image& b);
};

struct VisionMaskProvider {
    static VisionMaskResult evaluate(const vision::VisionBackend& backend, const image::Image& base,
                                     const VisionMaskRoute& route);
    static VisionMaskResult evaluate(VisionPicture& picture, const VisionMaskRoute& route);
    static std::optional<image::Image> mask(const vision::VisionBackend& backend, const image::Image& base,
                                            const VisionMaskRoute& route);
    // The foreground subjects: all of them, or the one under the point.
    static VisionMaskResult evaluateSubject(const vision::VisionBackend& backend, const image::Image& base,
                                            const std::optional<NormPoint>& focus);
    static VisionMaskResult evaluateSubject(VisionPicture& picture, const std::optional<NormPoint>& focus);
    // Every route of the list evaluated once, all of them over one handler of the picture;
    // unavailable routes are left out.
    static SubjectMasks masks(const vision::VisionBackend& backend, const image::Image& base,
                              const std::vector<VisionMaskRoute>& routes);
    static SubjectMasks masks(VisionPicture& picture, const std::vector<VisionMaskRoute>& routes);
};

// The vision provider the editor, the tiles and the develop stages are given. It keeps the
// handler of the last picture it was asked about while that picture's graph is alive (the
// picture shown), so the routes the editor asks for one by one share its detections.
class VisionSubjectMaskProvider final : public SubjectMaskProvider {
public:
    explicit VisionSubjectMaskProvider(std::shared_ptr<const vision::VisionBackend> backend);

    // The process's provider over the OpenCV backend, its data found from the
    // environment on first use; one shared instance.
    static std::shared_ptr<const SubjectMaskProvider> live();

    SubjectMasks masks(const image::Image& decoded, const std::vector<VisionMaskRoute>& foci) const override;
    VisionMaskResult evaluate(const image::Image& base, const VisionMaskRoute& route) const override;

private:
    struct KeptPicture;
    // The kept picture when `image` is it (the same digest while its graph is alive),
    // else a new one that replaces it.
    std::shared_ptr<KeptPicture> kept(const image::Image& image) const;

    std::shared_ptr<const vision::VisionBackend> backend_;
    mutable std::mutex keptMutex_;
    mutable std::shared_ptr<KeptPicture> kept_;
};

} // namespace vesk
