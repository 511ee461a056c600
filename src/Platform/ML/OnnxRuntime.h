#pragma once
// What the model runtime module serves: OnnxModel over OpenCV's DNN module, which with
// its own libraries (protobuf, BLAS, LAPACK...) costs every process that links it tens
// of milliseconds before main. Only runs that load a model open the module.

#include <span>
#include <string>
#include <vector>

namespace vesk::ml {

inline constexpr const char* kOnnxRuntimeModuleFile = "vesk-onnx-runtime.so";
inline constexpr const char* kOnnxRuntimeModuleEntry = "vesk_onnx_runtime";

// A net is the module's own object; the program holds it only through these functions.
struct OnnxRuntimeFunctions {
    void (*configure)();
    // Nothing (with the reason in `error`) when the importer refuses the file.
    void* (*load)(const std::string& path, std::string* error);
    void (*release)(void* net);
    int (*outputCount)(const void* net);
    bool (*run)(void* net, std::span<const float> input, int inputEdge, int outputEdge, std::vector<float>& output,
                std::string* error);
};

} // namespace vesk::ml
