#include "Platform/ML/OnnxModel.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <thread>

#include <opencv2/core.hpp>
#include <opencv2/core/utils/logger.hpp>
#include <opencv2/dnn.hpp>

namespace vesk::ml {

struct OnnxModel::Impl {
    cv::dnn::Net net;
    int outputs = 0;
};

OnnxModel::OnnxModel(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
OnnxModel::~OnnxModel() = default;

void configureRuntime() {
    static std::once_flag once;
    std::call_once(once, [] {
        cv::utils::logging::setLogLevel(cv::utils::logging::LOG_LEVEL_SILENT);
        // One tile runs at a time, called from a render thread whose siblings wait for
        // it: the runtime may use the machine, but never more threads than cores.
        const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
        cv::setNumThreads(int(cores));
    });
}

std::unique_ptr<OnnxModel> OnnxModel::load(const std::string& path, std::string* error) {
    configureRuntime();
    try {
        auto impl = std::make_unique<Impl>();
        impl->net = cv::dnn::readNetFromONNX(path);
        if (impl->net.empty()) {
            if (error) *error = "the model has no layers";
            return nullptr;
        }
        impl->net.setPreferableBackend(cv::dnn::DNN_BACKEND_OPENCV);
        impl->net.setPreferableTarget(cv::dnn::DNN_TARGET_CPU);
        impl->outputs = int(impl->net.getUnconnectedOutLayersNames().size());
        return std::unique_ptr<OnnxModel>(new OnnxModel(std::move(impl)));
    } catch (const std::exception& e) {
        if (error) *error = e.what();
        return nullptr;
    }
}

int OnnxModel::outputCount() const { return impl_->outputs; }

bool OnnxModel::run(std::span<const float> input, int inputEdge, int outputEdge, std::vector<float>& output,
                    std::string* error) {
    const std::size_t in = std::size_t(3) * std::size_t(inputEdge) * std::size_t(inputEdge);
    const std::size_t out = std::size_t(3) * std::size_t(outputEdge) * std::size_t(outputEdge);
    if (inputEdge < 1 || outputEdge < 1 || input.size() != in) {
        if (error) *error = "the tile has the wrong size";
        return false;
    }
    try {
        const int shape[4] = {1, 3, inputEdge, inputEdge};
        // The blob wraps the caller's floats; the runtime copies what it keeps.
        const cv::Mat blob(4, shape, CV_32F, const_cast<float*>(input.data()));
        impl_->net.setInput(blob);
        const cv::Mat result = impl_->net.forward();
        if (result.type() != CV_32F || result.dims != 4 || result.size[0] != 1 || result.size[1] != 3 ||
            result.size[2] != outputEdge || result.size[3] != outputEdge || !result.isContinuous()) {
            if (error) *error = "the model's output does not have the expected shape";
            return false;
        }
        output.resize(out);
        std::memcpy(output.data(), result.ptr<float>(), out * sizeof(float));
        return true;
    } catch (const std::exception& e) {
        if (error) *error = e.what();
        return false;
    }
}

} // namespace vesk::ml
