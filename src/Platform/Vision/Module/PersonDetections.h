#pragma once
// Where the people of a picture are, as the OpenCV backend combines its detectors: faces
// from the frontal cascade (found on the working copy) and from the profile cascade both
// ways (on the analysis copy), and the standing figures HOG found without a face.
//
// The detectors run in parallel inside OpenCV and hand their boxes back in an order that
// depends on timing. What is made of the boxes follows their order (which of two
// overlapping faces stands for the person, which person claims the pixels two people
// share), so every list is put into one order before it is used.

#include <vector>

#include <opencv2/core.hpp>

namespace vesk::vision {

// The middle of a box, in whole pixels.
cv::Point centre(const cv::Rect& r);
// A box of one copy of a picture on another whose sides are `sx` and `sy` times as long,
// in the whole pixels covering it, cut to `bounds`.
cv::Rect scaledRect(const cv::Rect& r, double sx, double sy, const cv::Size& bounds);

// Larger boxes first (the nearer of two people stands in front), then top to bottom, left
// to right, wider first: a total order, so one set of boxes always comes out the same.
void sortDetections(std::vector<cv::Rect>& boxes);

// What the detectors found, in whatever order they gave it.
struct FoundPeople {
    std::vector<cv::Rect> frontal;  // on the working copy
    std::vector<cv::Rect> profile;  // on the analysis copy
    std::vector<cv::Rect> mirrored; // on the analysis copy, already flipped back
    std::vector<cv::Rect> figures;  // HOG people on the analysis copy
};

struct PersonDetections {
    std::vector<cv::Rect> faces;   // on the analysis copy, in the order people claim pixels
    std::vector<cv::Rect> figures; // standing figures without a face, on the analysis copy
    friend bool operator==(const PersonDetections&, const PersonDetections&) = default;
};

// The people of `found`: frontal faces (brought onto the analysis copy), then profiles, a
// face whose centre lies in one already kept (or that holds a kept one's centre) dropped;
// then the figures without a face, cut to the frame.
PersonDetections combinedDetections(FoundPeople found, const cv::Size& workingSize, const cv::Size& analysisSize);

} // namespace vesk::vision
