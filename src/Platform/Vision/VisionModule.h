#pragma once
// What the vision module serves: the OpenCV side of OpenCVVisionBackend. OpenCV (its
// object detection, saliency, image processing and the libraries behind them) costs every
// process that links it tens of milliseconds before main, and most runs (an export
// without vision masks, most of the tests) never ask a vision question, so the backend
// opens the module on the first request.
//
// The module touches OpenCV only. The program renders the working copy (the lazy image
// graph is the program's) and hands over its bytes; the module answers in plain bytes
// and boxes, which the program wraps as images. The program lends the module its
// parallel loop, its capped file read and its performance log, so nothing of the
// program's state (the scheduler's threads, the log) exists twice.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "Platform/Image/Bitmap.h"
#include "Platform/Vision/VisionBackend.h"

namespace vesk::vision {

struct OpenCVVisionSettings;

inline constexpr const char* kVisionModuleFile = "vesk-vision-backend.so";
inline constexpr const char* kVisionModuleEntry = "vesk_vision_backend";

// An 8-bit sRGB-encoded picture, 3 bytes a pixel in the order blue, green, red.
using BgrPixels = image::Bitmap<std::uint8_t, 3>;
// An 8-bit grey mask, 255 = selected.
using GreyMask = image::Grey8Bitmap;

// Instances, one mask each (all of the picture's size); none when nothing was found.
struct InstanceMasks {
    int width = 0, height = 0;
    std::vector<GreyMask> instances;
};

// The program's own functions the module calls.
struct VisionHelpers {
    // item(0) ... item(count − 1) on the program's scheduler, in any order.
    void (*forEachItem)(std::size_t count, const std::function<void(std::size_t)>& item);
    // The whole regular file, at most `maxBytes`; nothing when it cannot be read.
    std::optional<std::string> (*readFile)(const std::filesystem::path& file, std::uint64_t maxBytes);
    // A phase's time into the performance log (when it is on).
    void (*timing)(const char* name, double ms);
};

struct VisionFunctions {
    // A handler over the working copy `working` (long edge at most settings.workingEdge);
    // nothing when OpenCV refuses it. The helpers must outlive every handler.
    void* (*open)(const OpenCVVisionSettings& settings, const BgrPixels& working, const VisionHelpers& helpers);
    void (*close)(void* handler);
    // The requests of VisionRequestHandler. Masks are at the analysis copy's size.
    std::optional<GreyMask> (*personSegmentation)(void* handler);
    std::optional<InstanceMasks> (*personInstances)(void* handler);
    std::optional<InstanceMasks> (*foregroundInstances)(void* handler);
    std::optional<std::vector<FaceObservation>> (*faceLandmarks)(void* handler);
    std::optional<std::vector<RecognizedObject>> (*animals)(void* handler);
    std::optional<std::vector<SalientObject>> (*objectnessSaliency)(void* handler);
    std::optional<std::vector<SalientObject>> (*attentionSaliency)(void* handler);
};

} // namespace vesk::vision
