#include "Platform/Vision/OpenCVVisionBackend.h"

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string>
#include <utility>

#include "Platform/Foundation/Files.h"
#include "Platform/Foundation/PerfLog.h"
#include "Platform/Image/Passes.h"
#include "Platform/Modules/ProgramModule.h"
#include "Platform/Vision/WorkingCopy.h"

namespace vesk::vision {

namespace fs = std::filesystem;

namespace {

// --- What the program lends the module ---------------------------------------------------

void forEachVisionItem(std::size_t count, const std::function<void(std::size_t)>& item) {
    image::forEachItem(count, item);
}

std::optional<std::string> readVisionFile(const fs::path& file, std::uint64_t maxBytes) {
    auto bytes = files::readRegularFileCapped(file, maxBytes);
    if (!bytes) return std::nullopt;
    return std::move(*bytes);
}

void visionTiming(const char* name, double ms) {
    if (PerfLog::enabled()) PerfLog::timing(name, ms);
}

constexpr VisionHelpers kHelpers{forEachVisionItem, readVisionFile, visionTiming};

// Nothing when the module is missing, broken or of another build: every request fails.
const VisionFunctions* visionModule(const std::string& file) {
    return modules::loadModule<VisionFunctions>(file, kVisionModuleEntry);
}

// --- Instances ---------------------------------------------------------------------------

class RasterInstanceObservation final : public InstanceObservation {
public:
    explicit RasterInstanceObservation(InstanceMasks masks) : masks_(std::move(masks)) {}

    std::vector<int> allInstances() const override {
        std::vector<int> out;
        for (int i = 1; i <= int(masks_.instances.size()); ++i) out.push_back(i);
        return out;
    }

    std::optional<image::Image> mask(const std::vector<int>& instances) const override {
        GreyMask joined;
        joined.width = masks_.width;
        joined.height = masks_.height;
        joined.pixels.assign(std::size_t(masks_.width) * std::size_t(masks_.height), 0);
        for (int i : instances) {
            if (i < 1 || i > int(masks_.instances.size())) return std::nullopt;
            const GreyMask& one = masks_.instances[std::size_t(i - 1)];
            if (one.pixels.size() != joined.pixels.size()) return std::nullopt;
            std::transform(joined.pixels.begin(), joined.pixels.end(), one.pixels.begin(), joined.pixels.begin(),
                           [](std::uint8_t a, std::uint8_t b) { return std::max(a, b); });
        }
        return greyImage(std::move(joined));
    }

private:
    InstanceMasks masks_;
};

std::optional<std::shared_ptr<const InstanceObservation>> observation(std::optional<InstanceMasks> masks) {
    if (!masks) return std::nullopt;
    return std::make_shared<const RasterInstanceObservation>(std::move(*masks));
}

std::optional<image::Image> maskImage(std::optional<GreyMask> mask) {
    if (!mask) return std::nullopt;
    return greyImage(std::move(*mask));
}

// --- The handler -------------------------------------------------------------------------

class ModuleRequestHandler final : public VisionRequestHandler {
public:
    ModuleRequestHandler(const OpenCVVisionSettings& settings, image::Image image)
        : settings_(settings), image_(std::move(image)) {}

    ~ModuleRequestHandler() override {
        if (opened_) module_->close(opened_);
    }
    ModuleRequestHandler(const ModuleRequestHandler&) = delete;
    ModuleRequestHandler& operator=(const ModuleRequestHandler&) = delete;

    std::optional<image::Image> personSegmentation() override {
        if (!prepare()) return std::nullopt;
        return maskImage(module_->personSegmentation(opened_));
    }
    std::optional<std::shared_ptr<const InstanceObservation>> personInstances() override {
        if (!prepare()) return std::nullopt;
        return observation(module_->personInstances(opened_));
    }
    std::optional<std::shared_ptr<const InstanceObservation>> foregroundInstances() override {
        if (!prepare()) return std::nullopt;
        return observation(module_->foregroundInstances(opened_));
    }
    std::optional<std::vector<FaceObservation>> faceLandmarks() override {
        if (!prepare()) return std::nullopt;
        return module_->faceLandmarks(opened_);
    }
    std::optional<std::vector<RecognizedObject>> animals() override {
        if (!prepare()) return std::nullopt;
        return module_->animals(opened_);
    }
    std::optional<std::vector<SalientObject>> objectnessSaliency() override {
        if (!prepare()) return std::nullopt;
        return module_->objectnessSaliency(opened_);
    }
    std::optional<std::vector<SalientObject>> attentionSaliency() override {
        if (!prepare()) return std::nullopt;
        return module_->attentionSaliency(opened_);
    }

private:
    // Opens the module (once per process) and hands it the working copy; false when there
    // is no module, the image cannot be rendered or the module refuses the copy (that
    // request then fails). Only success is remembered: a handler is kept for the picture
    // shown, and a failure that passes (no memory while an export runs) must not fail its
    // later routes. Once the module holds the copies the picture itself is let go: a kept
    // handler holds only its copies, never the graph and the buffers behind it.
    bool prepare() {
        if (opened_) return true;
        if (!module_) module_ = visionModule(settings_.moduleFile);
        if (!module_) return false;
        const auto start = PerfLog::now();
        try {
            const auto copy = renderWorkingCopy(image_, settings_.workingEdge);
            if (copy) opened_ = module_->open(settings_, *copy, kHelpers);
        } catch (const std::exception&) { // no memory for a copy, or a render that threw
            opened_ = nullptr;
        }
        visionTiming("vision.workingCopy", PerfLog::msSince(start));
        if (!opened_) return false;
        image_ = image::Image();
        return true;
    }

    OpenCVVisionSettings settings_;
    image::Image image_;
    const VisionFunctions* module_ = nullptr;
    void* opened_ = nullptr; // the module's handler once the copies are made
};

} // namespace

std::optional<fs::path> OpenCVVisionBackend::dataFolderFromEnvironment() {
    if (const char* value = std::getenv("VESK_VISION_DATA")) {
        if (*value == '\0') return std::nullopt;
        return fs::path(value);
    }
    return fs::path("/usr/share/opencv4");
}

OpenCVVisionSettings OpenCVVisionBackend::settingsFromEnvironment() {
    OpenCVVisionSettings s;
    s.dataFolder = dataFolderFromEnvironment();
    return s;
}

OpenCVVisionBackend::OpenCVVisionBackend(OpenCVVisionSettings settings) : settings_(std::move(settings)) {}

std::unique_ptr<VisionRequestHandler> OpenCVVisionBackend::handler(const image::Image& image) const {
    return std::make_unique<ModuleRequestHandler>(settings_, image);
}

} // namespace vesk::vision
