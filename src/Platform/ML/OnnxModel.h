#pragma once
// One imported ONNX graph run on the CPU. The graphs this system runs take one planar
// fp32 tensor [1, 3, S, S] and give one [1, 3, T, T]; anything else fails the run. A
// model is not safe to run from two threads at once: callers serialise runs.

#include <memory>
#include <span>
#include <string>
#include <vector>

namespace vesk::ml {

class OnnxModel {
public:
    ~OnnxModel();
    OnnxModel(const OnnxModel&) = delete;
    OnnxModel& operator=(const OnnxModel&) = delete;

    // Imports the file; nothing when the importer refuses it (garbage, fp16 tensors,
    // unsupported operators), with its message in `error`.
    static std::unique_ptr<OnnxModel> load(const std::string& path, std::string* error = nullptr);

    // How many outputs the graph leaves unconnected (its results).
    int outputCount() const;

    // Runs one tile: `input` holds 3·S·S floats, channel planes R, G, B, row 0 first.
    // Fills `output` with 3·T·T floats of the same layout. False when the run throws or
    // the result is not fp32 of shape [1, 3, T, T].
    bool run(std::span<const float> input, int inputEdge, int outputEdge, std::vector<float>& output,
             std::string* error = nullptr);

private:
    struct Impl;
    explicit OnnxModel(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

// Quiets the runtime's own log (it prints "[ERROR]" lines for refused files, which the
// callers report in their own words) and sizes its thread pool; once per process.
void configureRuntime();

} // namespace vesk::ml
