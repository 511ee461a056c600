#pragma once
// Where the eyes and the faces in a photo are. Eye candidates come from faces (their
// eye regions) and animals (the eyes the backend found in the animal, else fixed
// fractions of the animal's box); only when neither gives one does a saliency guess
// point at the most prominent object. Face boxes feed the face mask. Stateless; every
// backend failure counts as finding no eyes, or as unavailable face boxes, which callers
// tell apart from an empty list.
//
// Points and boxes are top-left normalised; the backend's boxes are bottom-left and are
// converted here.

#include <optional>
#include <vector>

#include "Engine/Recipe/NormGeometry.h"
#include "Engine/Vision/VisionPicture.h"
#include "Platform/Image/Image.h"
#include "Platform/Vision/VisionBackend.h"

namespace vesk {

enum class EyeSource { face, animal, saliency };

struct EyeCandidate {
    NormPoint point;
    double confidence = 0;
    EyeSource source = EyeSource::face;
    friend bool operator==(const EyeCandidate&, const EyeCandidate&) = default;
};

struct EyeDetector {
    static constexpr double faceConfidence = 0.95;
    static constexpr double animalConfidence = 0.6;
    static constexpr double saliencyConfidence = 0.4;
    static constexpr double minAutoPlaceConfidence = 0.45;
    static constexpr double animalEyeLeftXFraction = 0.34;
    static constexpr double animalEyeRightXFraction = 0.66;
    static constexpr double animalEyeYFraction = 0.22;
    static constexpr double saliencyEyeYFraction = 0.18;
    static constexpr double defaultMinSeparation = 0.04;

    // One top-left box per face, in the backend's order, or unavailable.
    struct FaceBoxDetection {
        enum class Kind { observations, unavailable };
        Kind kind = Kind::unavailable;
        std::vector<NormRect> boxes;

        static FaceBoxDetection observations(std::vector<NormRect> b) { return {Kind::observations, std::move(b)}; }
        static FaceBoxDetection unavailable() { return {}; }
        friend bool operator==(const FaceBoxDetection&, const FaceBoxDetection&) = default;
    };

    // The eye candidates of the image, merged and sorted by confidence, highest first.
    static std::vector<EyeCandidate> detect(const vision::VisionBackend& backend, const image::Image& image);
    static FaceBoxDetection detectFaceBoxes(const vision::VisionBackend& backend, const image::Image& image);
    static FaceBoxDetection detectFaceBoxes(VisionPicture& picture);

    static std::vector<EyeCandidate> eyePoints(const std::optional<NormPoint>& leftCentroid,
                                               const std::optional<NormPoint>& rightCentroid);
    static std::vector<EyeCandidate> eyePointsFromAnimalBox(const NormRect& box);
    // The animal's two eyes where the backend found both, left first; else those of its box.
    static std::vector<EyeCandidate> eyePointsFromAnimal(const vision::RecognizedObject& animal);
    static std::vector<EyeCandidate> eyePointsFromSalientBox(const NormRect& box);
    static bool isUsable(const NormRect& box);
    static bool isFinite(const NormPoint& point);
    static double distance(const NormPoint& a, const NormPoint& b);
    static std::vector<EyeCandidate> dedupe(const std::vector<EyeCandidate>& candidates, double minSeparation);
    static NormRect normRectTopLeft(const vision::VisionBox& visionBox);
    // The centroid of an eye region mapped into the image (top-left); nothing when the
    // region is missing, has no points or gives a non-finite point.
    static std::optional<NormPoint> centroid(const std::optional<vision::LandmarkRegion>& region,
                                             const vision::VisionBox& faceBox);
};

} // namespace vesk
