#pragma once
// The analysis requests the vision masks and the eye detector make of an image: person
// and foreground instances, person segmentation, faces with their eye regions, animals
// and salient objects. The system's code calls this interface only; the OpenCV backend
// (OpenCVVisionBackend.h) answers it, and tests answer it with scripted observations.
//
// Coordinates are the backend's own: boxes and points are fractions of the analysed
// image with the origin at its bottom-left corner and y growing upwards; eye points are
// fractions of their face's box, again from its bottom-left corner. Masks are grey
// images (red = selection, 0 to 1) over (0, 0, width, height) of the observation's own
// resolution, top row first as any image.
//
// Every request may fail, which is not the same as finding nothing: a failed request
// answers nothing (std::nullopt), one that ran and found nothing an empty list or an
// all-black mask.

#include <cstddef>
#include <memory>
#include <optional>
#include <vector>

#include "Platform/Image/Image.h"

namespace vesk::vision {

// A rectangle in fractions of the analysed image, origin bottom-left, y up.
struct VisionBox {
    double x = 0, y = 0, w = 0, h = 0;
    friend bool operator==(const VisionBox&, const VisionBox&) = default;
};

struct VisionPoint {
    double x = 0, y = 0;
    friend bool operator==(const VisionPoint&, const VisionPoint&) = default;
};

// The points of one eye, in fractions of the face box (bottom-left origin).
struct LandmarkRegion {
    std::size_t pointCount = 0;
    std::vector<VisionPoint> points;
};

struct FaceLandmarks {
    std::optional<LandmarkRegion> leftEye;  // the eye on the image's left
    std::optional<LandmarkRegion> rightEye; // the eye on the image's right
};

struct FaceObservation {
    VisionBox boundingBox;
    std::optional<FaceLandmarks> landmarks; // nothing: the face's landmarks were not found
};

// A recognised object (an animal) and, when the backend found them, its eyes: regions in
// fractions of the object's box, as a face's.
struct RecognizedObject {
    VisionBox boundingBox;
    std::optional<FaceLandmarks> eyes;
};

struct SalientObject {
    VisionBox boundingBox;
    double confidence = 0; // 0 to 1
};

// The instances an instance request found: indices 1...N, each with its own soft mask
// at the observation's resolution.
class InstanceObservation {
public:
    virtual ~InstanceObservation() = default;
    // Every instance index, ascending; empty when nothing was found.
    virtual std::vector<int> allInstances() const = 0;
    // The union of the given instances' masks over (0, 0, width, height) of the
    // observation; nothing when it cannot be made (an unknown index among them).
    virtual std::optional<image::Image> mask(const std::vector<int>& instances) const = 0;
};

// One image under analysis. The requests run one after another on the caller's thread
// and share whatever the handler prepared from the image (its working copies and what
// its detectors found), so a caller that asks several questions of one image makes one
// handler for them. A handler may be kept and asked again later, from one thread at a time.
class VisionRequestHandler {
public:
    virtual ~VisionRequestHandler() = default;

    // Every person as one mask (all black when there is none).
    virtual std::optional<image::Image> personSegmentation() = 0;
    // People, one instance each, disjoint.
    virtual std::optional<std::shared_ptr<const InstanceObservation>> personInstances() = 0;
    // Foreground objects, one instance each, disjoint.
    virtual std::optional<std::shared_ptr<const InstanceObservation>> foregroundInstances() = 0;
    // Faces, each with its eye regions when found.
    virtual std::optional<std::vector<FaceObservation>> faceLandmarks() = 0;
    // Animals (whatever kinds the backend recognises), with their eyes where found.
    virtual std::optional<std::vector<RecognizedObject>> animals() = 0;
    // Salient objects by objectness and by attention.
    virtual std::optional<std::vector<SalientObject>> objectnessSaliency() = 0;
    virtual std::optional<std::vector<SalientObject>> attentionSaliency() = 0;
};

class VisionBackend {
public:
    virtual ~VisionBackend() = default;
    // A handler for `image` (a finite image the caller has already scaled to at most the
    // pixels it hands to vision). Making one does no pixel work. Safe to call from
    // several threads at once; each handler is used by one thread at a time.
    virtual std::unique_ptr<VisionRequestHandler> handler(const image::Image& image) const = 0;
};

} // namespace vesk::vision
