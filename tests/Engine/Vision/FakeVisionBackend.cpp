/*
 * A fake vision backend whose handlers answer from scripted observations and log every request. It
 * picks each handler's script by how many handlers were made before it. Under one mutex it records
 * the extent of every image it makes a handler for and the name of each request made.
 * FakeInstanceObservation joins instance masks by per-pixel maximum. The helpers build grey images
 * pixel by pixel and read one pixel back through the shared render context.
 */
#include "Engine/Vision/FakeVisionBackend.h"

#include <algorithm>
#include <cmath>

#include "Platform/Image/Compositing.h"
#include "Platform/Image/RenderContext.h"

namespace vesk::test {

// Instances are 1-based, and any index outside 1..masks.size() or listed in failing makes the
// whole join fail. For example, {1, 3} over three masks blends masks[0] and masks[2] by maximum.
// An empty list gives an all-zero image of the first mask's size, or nullopt when there are no
// masks.
std::optional<image::Image> FakeInstanceObservation::mask(const std::vector<int>& instances) const {
    std::optional<image::Image> joined;
    for (int i : instances) {
        if (i < 1 || i > int(masks.size())) return std::nullopt;
        if (std::find(failing.begin(), failing.end(), i) != failing.end()) return std::nullopt;
        const image::Image& m = masks[std::size_t(i - 1)];
        joined = joined ? image::blend(image::BlendMode::maximum, m, *joined) : m;
    }
    if (!joined && !masks.empty()) return flatGrey(int(masks[0].extent().width), int(masks[0].extent().height), 0);
    return joined;
}

namespace {

class FakeHandler final : public vision::VisionRequestHandler {
public:
    FakeHandler(const FakeVisionBackend& backend, FakeVisionScript script)
        : backend_(backend), script_(std::move(script)) {}

    std::optional<image::Image> personSegmentation() override {
        backend_.record("personSegmentation");
        return script_.personSegmentation;
    }
    std::optional<std::shared_ptr<const vision::InstanceObservation>> personInstances() override {
        backend_.record("personInstances");
        return script_.personInstances;
    }
    std::optional<std::shared_ptr<const vision::InstanceObservation>> foregroundInstances() override {
        backend_.record("foregroundInstances");
        return script_.foregroundInstances;
    }
    std::optional<std::vector<vision::FaceObservation>> faceLandmarks() override {
        backend_.record("faceLandmarks");
        return script_.faces;
    }
    std::optional<std::vector<vision::RecognizedObject>> animals() override {
        backend_.record("animals");
        return script_.animals;
    }
    std::optional<std::vector<vision::SalientObject>> objectnessSaliency() override {
        backend_.record("objectnessSaliency");
        return script_.objectness;
    }
    std::optional<std::vector<vision::SalientObject>> attentionSaliency() override {
        backend_.record("attentionSaliency");
        return script_.attention;
    }

private:
    // The handler holds the backend by reference, so the backend must outlive every handler it
    // makes; each request is logged in the backend's shared list.
    const FakeVisionBackend& backend_;
    FakeVisionScript script_;
};

} // namespace

std::unique_ptr<vision::VisionRequestHandler> FakeVisionBackend::handler(const image::Image& image) const {
    std::size_t n;
    {
        // n is read and the extent appended under one lock, so handlers made on different threads
        // each get a distinct n.
        std::lock_guard lock(mutex_);
        n = extents_.size();
        extents_.push_back(image.extent());
    }
    // scripts must not be empty; with two scripts, handler 0 gets scripts[0] and handlers 1, 2, 5
    // all get scripts[1].
    const FakeVisionScript& script = scripts[std::min(n, scripts.size() - 1)];
    return std::make_unique<FakeHandler>(*this, script);
}

image::Image greyImage(int w, int h, const std::function<std::uint8_t(int x, int y)>& at) {
    auto bitmap = std::make_shared<image::Grey8Bitmap>();
    bitmap->width = w;
    bitmap->height = h;
    bitmap->pixels.resize(std::size_t(w) * std::size_t(h));
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) bitmap->pixels[std::size_t(y) * std::size_t(w) + std::size_t(x)] = at(x, y);
    return image::Image::fromGrey8(std::move(bitmap));
}

image::Image flatGrey(int w, int h, std::uint8_t value) {
    return greyImage(w, h, [value](int, int) { return value; });
}

int redAt(const image::Image& mask, int x, int y) {
    // Only the 1×1 region at (x, y) is rendered; -1 means rendering failed or returned no pixels.
    auto grey = image::RenderContext::shared().renderGrey8(mask, image::IRect::fromSize(x, y, 1, 1));
    if (!grey || grey->pixels.empty()) return -1;
    return grey->pixels[0];
}

} // namespace vesk::test
