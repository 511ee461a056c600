// The model runtime module (see Platform/ML/OnnxRuntime.h): the only code that touches
// OpenCV's DNN module.

#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>

#include <opencv2/core.hpp>
#include <opencv2/core/utils/logger.hpp>
#include <opencv2/dnn.hpp>

#include "Platform/ML/OnnxRuntime.h"
#include "Platform/Modules/ProgramModule.h"

namespace vesk::ml {

namespace {

// Pairs the OpenCV net with the count of its unconnected outputs, taken once at load so
// outputCount does no work.
struct Net {
    cv::dnn::Net net;
    int outputs = 0;
};

void configureRuntime() {
    static std::once_flag once;
    // call_once runs this once per process, even when several threads load models at the same
    // time.
    std::call_once(once, [] {
        cv::utils::logging::setLogLevel(cv::utils::logging::LOG_LEVEL_SILENT);
        // One tile runs at a time, called from a render thread whose siblings wait for
        // it: the runtime may use the machine, but never more threads than cores.
        const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
        cv::setNumThreads(int(cores));
    });
}

// Returns an owning pointer that only release frees; any exception from the importer becomes the
// text in error and a null result, and a net without layers is refused the same way.
void* load(const std::string& path, std::string* error) {
    configureRuntime();
    try {
        auto net = std::make_unique<Net>();
        net->net = cv::dnn::readNetFromONNX(path);
        if (net->net.empty()) {
            if (error) *error = "the model has no layers";
            return nullptr;
        }
        net->net.setPreferableBackend(cv::dnn::DNN_BACKEND_OPENCV);
        net->net.setPreferableTarget(cv::dnn::DNN_TARGET_CPU);
        net->outputs = int(net->net.getUnconnectedOutLayersNames().size());
        return net.release();
    } catch (const std::exception& e) {
        if (error) *error = e.what();
        return nullptr;
    }
}

void release(void* net) { delete static_cast<Net*>(net); }

int outputCount(const void* net) { return static_cast<const Net*>(net)->outputs; }

bool run(void* opaque, std::span<const float> input, int inputEdge, int outputEdge, std::vector<float>& output,
         std::string* error) {
    auto& net = *static_cast<Net*>(opaque);
    const std::size_t in = std::size_t(3) * std::size_t(inputEdge) * std::size_t(inputEdge);
    const std::size_t out = std::size_t(3) * std::size_t(outputEdge) * std::size_t(outputEdge);
    // The span must hold exactly 3·S·S floats: for S = 256 that is 196608.
    if (inputEdge < 1 || outputEdge < 1 || input.size() != in) {
        if (error) *error = "the tile has the wrong size";
        return false;
    }
    try {
        const int shape[4] = {1, 3, inputEdge, inputEdge};
        // The blob wraps the caller's floats; the runtime copies what it keeps.
        const cv::Mat blob(4, shape, CV_32F, const_cast<float*>(input.data()));
        net.net.setInput(blob);
        const cv::Mat result = net.net.forward();
        // With inputEdge 256 and outputEdge 1024 the result must be a continuous fp32 tensor of
        // 1×3×1024×1024, else the run fails and output is left untouched.
        if (result.type() != CV_32F || result.dims != 4 || result.size[0] != 1 || result.size[1] != 3 ||
            result.size[2] != outputEdge || result.size[3] != outputEdge || !result.isContinuous()) {
            if (error) *error = "the model's output does not have the expected shape";
            return false;
        }
        output.resize(out);
        // Continuity was checked above, so the whole tensor is copied in one block.
        std::memcpy(output.data(), result.ptr<float>(), out * sizeof(float));
        return true;
    } catch (const std::exception& e) {
        if (error) *error = e.what();
        return false;
    }
}

// The initialiser order follows the fields of OnnxRuntimeFunctions: configure, load, release,
// outputCount, run.
constexpr OnnxRuntimeFunctions kFunctions{configureRuntime, load, release, outputCount, run};

} // namespace

} // namespace vesk::ml

// The entry hands out the address of the static table, valid for as long as the module stays
// loaded.
VESK_MODULE_ENTRY const void* vesk_onnx_runtime() { return &vesk::ml::kFunctions; }
