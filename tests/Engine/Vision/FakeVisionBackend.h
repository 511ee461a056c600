#pragma once
// A vision backend that answers scripted observations and records what it was asked:
// the extent of every image a handler was made for and every request in order.

#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "Platform/Image/Image.h"
#include "Platform/Vision/VisionBackend.h"

namespace vesk::test {

// Instances given as grey images over one size; indices listed in `failing` cannot be
// made (alone or joined).
class FakeInstanceObservation final : public vision::InstanceObservation {
public:
    std::vector<image::Image> masks; // instance i is masks[i - 1]
    std::vector<int> failing;

    std::vector<int> allInstances() const override {
        std::vector<int> out;
        for (int i = 1; i <= int(masks.size()); ++i) out.push_back(i);
        return out;
    }
    std::optional<image::Image> mask(const std::vector<int>& instances) const override;
};

struct FakeVisionScript {
    std::optional<image::Image> personSegmentation;
    std::optional<std::shared_ptr<const vision::InstanceObservation>> personInstances;
    std::optional<std::shared_ptr<const vision::InstanceObservation>> foregroundInstances;
    std::optional<std::vector<vision::FaceObservation>> faces = std::vector<vision::FaceObservation>{};
    std::optional<std::vector<vision::RecognizedObject>> animals = std::vector<vision::RecognizedObject>{};
    std::optional<std::vector<vision::SalientObject>> objectness = std::vector<vision::SalientObject>{};
    std::optional<std::vector<vision::SalientObject>> attention = std::vector<vision::SalientObject>{};
};

class FakeVisionBackend final : public vision::VisionBackend {
public:
    // The script for the n-th handler (0-based); the last one serves every later handler.
    std::vector<FakeVisionScript> scripts{FakeVisionScript{}};

    std::unique_ptr<vision::VisionRequestHandler> handler(const image::Image& image) const override;

    std::vector<image::Rect> handlerExtents() const {
        std::lock_guard lock(mutex_);
        return extents_;
    }
    std::vector<std::string> requests() const {
        std::lock_guard lock(mutex_);
        return requests_;
    }
    void record(const std::string& request) const {
        std::lock_guard lock(mutex_);
        requests_.push_back(request);
    }

private:
    mutable std::mutex mutex_;
    mutable std::vector<image::Rect> extents_;
    mutable std::vector<std::string> requests_;
};

// A grey image of w × h, `value` everywhere (0 to 255), or drawn by `at(x, y)` with y
// counted from the top row.
image::Image greyImage(int w, int h, const std::function<std::uint8_t(int x, int y)>& at);
image::Image flatGrey(int w, int h, std::uint8_t value);

// The red channel of a grey mask at pixel (x, y) of the bottom-left plane, 0 to 255.
int redAt(const image::Image& mask, int x, int y);

} // namespace vesk::test
