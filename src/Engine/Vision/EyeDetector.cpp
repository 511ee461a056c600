/*
 * Finds eye candidates and face boxes in an image through a vision backend. detect asks one
 * handler, built on a downscaled copy, for face landmarks and then animals, and turns each into
 * top-left points with a fixed confidence per source. Only when both give nothing does it fall
 * back to saliency boxes, and at the end it merges near points and sorts them. The helpers are
 * static and pure. centroid and normRectTopLeft convert from the backend's bottom-left space, and
 * every other helper works on their top-left results.
 */
#include "Engine/Vision/EyeDetector.h"

#include <algorithm>
#include <cmath>

#include "Engine/Vision/VisionMaskSupport.h"

namespace vesk {

namespace {

// The most confident salient object (the first of equals), as a top-left box.
std::optional<NormRect> mostSalient(const std::optional<std::vector<vision::SalientObject>>& objects) {
    // An absent or empty list gives no box. The scan keeps the first object unless a later one is
    // strictly more confident, so ties go to the earliest.
    if (!objects || objects->empty()) return std::nullopt;
    const vision::SalientObject* pick = &objects->front();
    for (const auto& o : *objects)
        if (o.confidence > pick->confidence) pick = &o;
    return EyeDetector::normRectTopLeft(pick->boundingBox);
}

} // namespace

std::vector<EyeCandidate> EyeDetector::detect(const vision::VisionBackend& backend, const image::Image& image) {
    // An image without a finite extent, or a backend that gives no handler, yields an empty list
    // rather than an error.
    const auto extent = VisionMaskSupport::finiteExtent(image.extent());
    if (!extent) return {};
    auto handler = backend.handler(VisionMaskSupport::downscaledForVision(image, *extent));
    if (!handler) return {};

    std::vector<EyeCandidate> found;
    if (auto faces = handler->faceLandmarks()) {
        for (const vision::FaceObservation& face : *faces) {
            // A face without landmarks adds nothing. A face with only one usable eye adds that eye
            // alone.
            if (!face.landmarks) continue;
            for (EyeCandidate& c : eyePoints(centroid(face.landmarks->leftEye, face.boundingBox),
                                             centroid(face.landmarks->rightEye, face.boundingBox)))
                found.push_back(c);
        }
    }
    // Animals are added whatever the faces gave, so a photo with both keeps both sets until
    // dedupe.
    if (auto animals = handler->animals())
        for (const vision::RecognizedObject& animal : *animals)
            for (EyeCandidate& c : eyePointsFromAnimal(animal)) found.push_back(c);

    // Saliency runs only when faces and animals gave nothing. Objectness is tried first and
    // attention only if objectness gave no box, so at most one candidate results.
    if (found.empty()) {
        std::optional<NormRect> box = mostSalient(handler->objectnessSaliency());
        if (!box) box = mostSalient(handler->attentionSaliency());
        if (box) found = eyePointsFromSalientBox(*box);
    }

    // dedupe keeps list order, so the stable sort leaves equal-confidence candidates in discovery
    // order, faces before animals.
    std::vector<EyeCandidate> merged = dedupe(found, defaultMinSeparation);
    std::stable_sort(merged.begin(), merged.end(),
                     [](const EyeCandidate& a, const EyeCandidate& b) { return a.confidence > b.confidence; });
    return merged;
}

EyeDetector::FaceBoxDetection EyeDetector::detectFaceBoxes(const vision::VisionBackend& backend,
                                                           const image::Image& image) {
    VisionPicture picture(backend, image);
    return detectFaceBoxes(picture);
}

EyeDetector::FaceBoxDetection EyeDetector::detectFaceBoxes(VisionPicture& picture) {
    vision::VisionRequestHandler* handler = picture.handler();
    // A missing handler or a failed face request is unavailable. A successful request with no
    // faces gives observations with an empty list.
    if (!handler) return FaceBoxDetection::unavailable();
    auto faces = handler->faceLandmarks();
    if (!faces) return FaceBoxDetection::unavailable();
    std::vector<NormRect> boxes;
    for (const vision::FaceObservation& face : *faces) boxes.push_back(normRectTopLeft(face.boundingBox));
    return FaceBoxDetection::observations(std::move(boxes));
}

std::optional<NormPoint> EyeDetector::centroid(const std::optional<vision::LandmarkRegion>& region,
                                               const vision::VisionBox& b) {
    // Landmark points are fractions of the face box in bottom-left space; their mean is scaled
    // into the box and then flipped. Example: box x 0.2, y 0.4, w 0.3, h 0.3 with mean (0.5, 0.5)
    // gives x 0.35 and y 1 − 0.55 = 0.45.
    if (!region || region->pointCount == 0 || region->points.empty()) return std::nullopt;
    double sx = 0, sy = 0;
    for (const vision::VisionPoint& p : region->points) sx += p.x, sy += p.y;
    const double n = double(region->points.size());
    const double px = sx / n, py = sy / n;
    return NormPoint(b.x + px * b.w, 1 - (b.y + py * b.h));
}

std::vector<EyeCandidate> EyeDetector::eyePoints(const std::optional<NormPoint>& left,
                                                 const std::optional<NormPoint>& right) {
    std::vector<EyeCandidate> out;
    // Each side is judged on its own, so zero, one or two face candidates result, left before
    // right.
    for (const auto& p : {left, right})
        if (p && isFinite(*p)) out.push_back({NormPoint(p->x, p->y), faceConfidence, EyeSource::face});
    return out;
}

std::vector<EyeCandidate> EyeDetector::eyePointsFromAnimalBox(const NormRect& b) {
    if (!isUsable(b)) return {};
    // Both eyes sit 22% down from the box top, at 34% and 66% of its width. Example: box (0.1,
    // 0.2, 0.5, 0.4) gives y 0.288 and x 0.27 and 0.43.
    const double y = b.y + animalEyeYFraction * b.h;
    return {{NormPoint(b.x + animalEyeLeftXFraction * b.w, y), animalConfidence, EyeSource::animal},
            {NormPoint(b.x + animalEyeRightXFraction * b.w, y), animalConfidence, EyeSource::animal}};
}

std::vector<EyeCandidate> EyeDetector::eyePointsFromAnimal(const vision::RecognizedObject& animal) {
    if (animal.eyes) {
        const auto left = centroid(animal.eyes->leftEye, animal.boundingBox);
        const auto right = centroid(animal.eyes->rightEye, animal.boundingBox);
        // Both eyes must be present and finite. With only one, the box estimate is used instead,
        // so an animal gives two candidates or none.
        if (left && right && isFinite(*left) && isFinite(*right))
            return {{*left, animalConfidence, EyeSource::animal}, {*right, animalConfidence, EyeSource::animal}};
    }
    return eyePointsFromAnimalBox(normRectTopLeft(animal.boundingBox));
}

std::vector<EyeCandidate> EyeDetector::eyePointsFromSalientBox(const NormRect& b) {
    if (!isUsable(b)) return {};
    // One point, centred horizontally and 18% down from the box top, at the lowest of the three
    // source confidences.
    return {{NormPoint(b.x + 0.5 * b.w, b.y + saliencyEyeYFraction * b.h), saliencyConfidence, EyeSource::saliency}};
}

bool EyeDetector::isUsable(const NormRect& b) {
    // Rejects non-finite or non-positive sizes, so the fixed fractions are never applied to an
    // empty box.
    return std::isfinite(b.x) && std::isfinite(b.y) && std::isfinite(b.w) && std::isfinite(b.h) && b.w > 0 && b.h > 0;
}

bool EyeDetector::isFinite(const NormPoint& p) { return std::isfinite(p.x) && std::isfinite(p.y); }

double EyeDetector::distance(const NormPoint& a, const NormPoint& b) { return std::hypot(a.x - b.x, a.y - b.y); }

std::vector<EyeCandidate> EyeDetector::dedupe(const std::vector<EyeCandidate>& candidates, double minSeparation) {
    // A non-finite or non-positive separation falls back to the default.
    const double separation =
        std::isfinite(minSeparation) && minSeparation > 0 ? minSeparation : defaultMinSeparation;
    std::vector<EyeCandidate> kept;
    for (const EyeCandidate& c : candidates) {
        if (!isFinite(c.point)) continue;
        // Greedy merge: each finite candidate is matched to the first kept one within the
        // separation and replaces it only when strictly more confident, taking its slot. A
        // replacement is not checked again against the other kept points. Example: a face eye
        // (0.30, 0.30) at 0.95 and an animal eye (0.31, 0.30) at 0.6 are 0.01 apart, under 0.04,
        // so only the face eye stays.
        auto close = std::find_if(kept.begin(), kept.end(),
                                  [&](const EyeCandidate& k) { return distance(k.point, c.point) < separation; });
        if (close == kept.end()) {
            kept.push_back(c);
        } else if (c.confidence > close->confidence) {
            *close = c;
        }
    }
    return kept;
}

NormRect EyeDetector::normRectTopLeft(const vision::VisionBox& v) {
    double x = v.x, y = v.y, w = v.w, h = v.h;
    // A negative size is made positive by moving the origin to the other corner. The bottom-left y
    // then becomes the top edge: (0.1, 0.6, 0.2, 0.3) becomes y 1 − 0.9 = 0.1.
    if (w < 0) x += w, w = -w;
    if (h < 0) y += h, h = -h;
    return {x, 1 - (y + h), w, h};
}

} // namespace vesk
