/*
 * Merges the boxes of the face and figure detectors into one repeatable list of people on the
 * analysis copy. combinedDetections sorts every list first, then brings the frontal faces over
 * from the working copy and adds the profile and mirrored faces through addNewFaces. Last, it
 * keeps the figures that hold no kept face. Earlier faces win overlaps, so the sort decides which
 * box stands for a person.
 */
#include "Platform/Vision/Module/PersonDetections.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <tuple>

namespace vesk::vision {

namespace {

// Faces found by two detectors overlap: a face whose centre lies in a kept one is dropped.
void addNewFaces(std::vector<cv::Rect>& kept, const std::vector<cv::Rect>& found) {
    for (const cv::Rect& f : found) {
        const cv::Point c = centre(f);
        // Checked both ways, so a kept box holding this one's centre or a box holding a kept one's
        // centre is dropped; faces kept earlier in this same list count too.
        const bool known = std::any_of(kept.begin(), kept.end(), [&](const cv::Rect& k) {
            return k.contains(c) || f.contains(centre(k));
        });
        if (!known) kept.push_back(f);
    }
}

} // namespace

cv::Point centre(const cv::Rect& r) { return {r.x + r.width / 2, r.y + r.height / 2}; }

cv::Rect scaledRect(const cv::Rect& r, double sx, double sy, const cv::Size& bounds) {
    // The origin is floored and the size ceiled: with sx 0.5, x 3 becomes 1 and width 9 becomes 5.
    const cv::Rect out(int(std::floor(r.x * sx)), int(std::floor(r.y * sy)), int(std::ceil(r.width * sx)),
                       int(std::ceil(r.height * sy)));
    return out & cv::Rect(0, 0, bounds.width, bounds.height);
}

void sortDetections(std::vector<cv::Rect>& boxes) {
    std::sort(boxes.begin(), boxes.end(), [](const cv::Rect& a, const cv::Rect& b) {
        // The area is taken as int64 so width times height cannot overflow; height closes the key,
        // so only identical boxes tie.
        return std::make_tuple(-std::int64_t(a.width) * a.height, a.y, a.x, -a.width, a.height) <
               std::make_tuple(-std::int64_t(b.width) * b.height, b.y, b.x, -b.width, b.height);
    });
}

PersonDetections combinedDetections(FoundPeople found, const cv::Size& workingSize, const cv::Size& analysisSize) {
    for (auto* list : {&found.frontal, &found.profile, &found.mirrored, &found.figures}) sortDetections(*list);
    PersonDetections out;
    // A zero working size would divide by zero; frontal faces are then left out.
    if (workingSize.width > 0 && workingSize.height > 0) {
        const double sx = double(analysisSize.width) / workingSize.width;
        const double sy = double(analysisSize.height) / workingSize.height;
        for (const cv::Rect& face : found.frontal) {
            const cv::Rect f = scaledRect(face, sx, sy, analysisSize);
            // A face that the cut to the frame leaves with no area is dropped.
            if (f.area() > 0) addNewFaces(out.faces, {f});
        }
    }
    addNewFaces(out.faces, found.profile);
    addNewFaces(out.faces, found.mirrored);

    const cv::Rect frame(0, 0, analysisSize.width, analysisSize.height);
    for (const cv::Rect& r : found.figures) {
        // A figure that holds a kept face's centre is already that face's person.
        const bool hasFace = std::any_of(out.faces.begin(), out.faces.end(),
                                         [&](const cv::Rect& f) { return r.contains(centre(f)); });
        const cv::Rect body = r & frame;
        if (!hasFace && body.area() > 0) out.figures.push_back(body);
    }
    return out;
}

} // namespace vesk::vision
