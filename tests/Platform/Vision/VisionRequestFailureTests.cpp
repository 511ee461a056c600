#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>

#include "Platform/Image/Image.h"
#include "Platform/Image/Node.h"
#include "Platform/Modules/ProbeModule/ProbeModule.h"
#include "Platform/Vision/OpenCVVisionBackend.h"

using namespace vesk;

namespace {

void throwWhileRendering(const void*, float*, const float* const*, int, int, int) {
    throw std::runtime_error("this image cannot be rendered");
}

// Fails the first tile it is asked for, then copies its input: a failure that passes.
std::atomic<bool> failOneTile{false};
void failOnceWhileRendering(const void*, float* out, const float* const* in, int n, int, int) {
    if (failOneTile.exchange(false)) throw std::bad_alloc();
    if (out != in[0]) std::copy(in[0], in[0] + 4 * n, out);
}

// Each request of a handler, and whether it answered.
struct VisionRequestCase {
    const char* name;
    std::function<bool(vision::VisionRequestHandler&)> answers;
};

std::vector<VisionRequestCase> everyVisionRequest() {
    return {
        {"person segmentation", [](auto& h) { return h.personSegmentation().has_value(); }},
        {"person instances", [](auto& h) { return h.personInstances().has_value(); }},
        {"foreground instances", [](auto& h) { return h.foregroundInstances().has_value(); }},
        {"face landmarks", [](auto& h) { return h.faceLandmarks().has_value(); }},
        {"animals", [](auto& h) { return h.animals().has_value(); }},
        {"objectness saliency", [](auto& h) { return h.objectnessSaliency().has_value(); }},
        {"attention saliency", [](auto& h) { return h.attentionSaliency().has_value(); }},
    };
}

} // namespace

// A request on an image whose rendering throws answers nothing: no exception leaves the
// handler, whichever request is the first to prepare the working copies.
TEST(OpenCVVisionRequests, AnImageThatCannotBeRenderedAnswersNothing) {
    const image::Image plain = image::Image::constant({0.5f, 0.5f, 0.5f, 1}).cropped(image::Rect(0, 0, 64, 64));
    const image::Image unrenderable(
        image::plainPointNode("throwWhileRendering", {plain.node()}, plain.extent(), throwWhileRendering));
    const vision::OpenCVVisionBackend backend(vision::OpenCVVisionSettings{});
    for (const VisionRequestCase& c : everyVisionRequest()) {
        SCOPED_TRACE(c.name);
        const auto handler = backend.handler(unrenderable);
        bool answered = true;
        EXPECT_NO_THROW(answered = c.answers(*handler));
        EXPECT_FALSE(answered);
    }
}

// A handler kept for later requests of its picture holds its copies, not the picture: the
// graph (and the buffers behind it) is let go once the first request has made the copies.
TEST(OpenCVVisionRequests, AHandlerLetsGoOfItsPictureOnceItsCopiesAreMade) {
    std::optional<image::Image> picture =
        image::Image::constant({0.5f, 0.5f, 0.5f, 1}).cropped(image::Rect(0, 0, 64, 64));
    const std::weak_ptr<const image::Node> node = picture->node();
    const vision::OpenCVVisionBackend backend(vision::OpenCVVisionSettings{});
    const auto handler = backend.handler(*picture);
    picture.reset();
    EXPECT_FALSE(node.expired()); // the copies are not made yet
    EXPECT_TRUE(handler->objectnessSaliency().has_value());
    EXPECT_TRUE(node.expired());
    EXPECT_TRUE(handler->attentionSaliency().has_value()); // the copies serve later requests
}

// A request that fails while the copies are made (no memory for a moment) fails alone: the
// handler, kept for the picture shown, makes them again for the next request.
TEST(OpenCVVisionRequests, ARequestThatFailsWhileTheCopiesAreMadeLeavesTheNextOneToTryAgain) {
    const image::Image plain = image::Image::constant({0.5f, 0.5f, 0.5f, 1}).cropped(image::Rect(0, 0, 64, 64));
    const image::Image flaky(
        image::plainPointNode("failOnceWhileRendering", {plain.node()}, plain.extent(), failOnceWhileRendering));
    const vision::OpenCVVisionBackend backend(vision::OpenCVVisionSettings{});
    const auto handler = backend.handler(flaky);
    failOneTile = true;
    EXPECT_FALSE(handler->objectnessSaliency().has_value());
    EXPECT_FALSE(failOneTile.load()); // the failure came from the render
    EXPECT_TRUE(handler->objectnessSaliency().has_value());
    EXPECT_TRUE(handler->attentionSaliency().has_value());
}

// Without its module (none beside the program, one without the backend's entry, one of
// another build) the backend answers no request, and none throws; the picture is kept,
// as after any other failure. The installed module answers the same picture.
TEST(OpenCVVisionRequests, WithoutItsModuleEveryRequestFails) {
    const image::Image plain = image::Image::constant({0.5f, 0.5f, 0.5f, 1}).cropped(image::Rect(0, 0, 64, 64));
    for (const char* file : {"vesk-no-such-vision-module.so", test::kProbeModuleFile, "vesk-test-foreign-probe.so"}) {
        SCOPED_TRACE(file);
        vision::OpenCVVisionSettings settings;
        settings.moduleFile = file;
        const vision::OpenCVVisionBackend backend(settings);
        const auto handler = backend.handler(plain);
        for (const VisionRequestCase& c : everyVisionRequest()) {
            SCOPED_TRACE(c.name);
            bool answered = true;
            EXPECT_NO_THROW(answered = c.answers(*handler));
            EXPECT_FALSE(answered);
        }
    }
    const vision::OpenCVVisionBackend installed(vision::OpenCVVisionSettings{});
    EXPECT_TRUE(installed.handler(plain)->objectnessSaliency().has_value());
}
