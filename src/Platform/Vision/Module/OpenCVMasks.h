#pragma once
// The vision module's pictures in and out: the program's packed bytes as OpenCV matrices
// and back.

#include <algorithm>
#include <cstddef>
#include <vector>

#include <opencv2/core.hpp>

#include "Platform/Vision/VisionModule.h"

namespace vesk::vision {

// The program's working copy as a continuous 8-bit BGR matrix of its own.
inline cv::Mat bgrMat(const BgrPixels& bgr) {
    return cv::Mat(bgr.height, bgr.width, CV_8UC3, const_cast<std::uint8_t*>(bgr.pixels.data())).clone();
}

// An 8-bit single-channel matrix (any step) as packed rows, top row first.
inline GreyMask greyMask(const cv::Mat& mask) {
    GreyMask out;
    out.width = mask.cols;
    out.height = mask.rows;
    out.pixels.resize(std::size_t(mask.cols) * std::size_t(mask.rows));
    for (int y = 0; y < mask.rows; ++y) {
        const auto* row = mask.ptr<std::uint8_t>(y);
        std::copy(row, row + mask.cols, out.pixels.begin() + std::ptrdiff_t(y) * mask.cols);
    }
    return out;
}

// Instance masks of a picture of `size`.
inline InstanceMasks instanceMasks(const cv::Size& size, const std::vector<cv::Mat>& masks) {
    InstanceMasks out{size.width, size.height, {}};
    out.instances.reserve(masks.size());
    for (const cv::Mat& m : masks) out.instances.push_back(greyMask(m));
    return out;
}

} // namespace vesk::vision
