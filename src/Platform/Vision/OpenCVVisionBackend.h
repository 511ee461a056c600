#pragma once
// The vision backend on OpenCV 4.6: Haar cascades for faces, eyes and cat faces, the HOG
// people detector, GrabCut for person and foreground instances, and the contrib static
// saliency detectors (spectral residual for objectness, fine-grained for attention).
//
// A handler renders its image once, straight from the lazy graph, into a working copy
// whose long edge is at most `workingEdge` (face, eye and cat cascades) and shrinks that to
// an analysis copy of at most `analysisEdge` (people, saliency, the evidence of a subject
// and the instance masks). GrabCut runs on a copy of at most `grabCutEdge`, and its cut is
// brought back to the analysis copy along the picture's edges (a guided filter), so its
// cost stays bounded while the mask's edge keeps the analysis copy's detail. Nothing
// full-size is ever held. Masks are 8-bit grey at the analysis copy's size; every caller
// aligns them back.
//
// Cascades are read from `dataFolder` (its `haarcascades/` folder, or the folder itself);
// a missing or unreadable cascade fails the requests that need it. Each thread loads its
// own classifiers once: OpenCV's classifiers are not safe to share between threads.
//
// OpenCV itself lives in the vision module (VisionModule.h), opened beside the program
// when the first request of any handler is made; this side renders the working copy and
// wraps the answers. Without the module (missing, broken, of another build) every
// request fails, as any other failed request.

#include <filesystem>
#include <optional>
#include <string>

#include "Platform/Vision/VisionBackend.h"
#include "Platform/Vision/VisionModule.h"

namespace vesk::vision {

struct OpenCVVisionSettings {
    // Nothing: no data, so every cascade request fails.
    std::optional<std::filesystem::path> dataFolder;
    int workingEdge = 1024;
    int analysisEdge = 512;
    int grabCutEdge = 320;
    // The module that answers the requests, a file beside the program.
    std::string moduleFile = kVisionModuleFile;
};

class OpenCVVisionBackend final : public VisionBackend {
public:
    // VESK_VISION_DATA when it is set (an empty value means no data), else /usr/share/opencv4.
    static std::optional<std::filesystem::path> dataFolderFromEnvironment();
    static OpenCVVisionSettings settingsFromEnvironment();

    explicit OpenCVVisionBackend(OpenCVVisionSettings settings = settingsFromEnvironment());

    std::unique_ptr<VisionRequestHandler> handler(const image::Image& image) const override;

    const OpenCVVisionSettings& settings() const { return settings_; }

private:
    OpenCVVisionSettings settings_;
};

} // namespace vesk::vision
