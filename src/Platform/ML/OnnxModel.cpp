/*
 * Forwards each OnnxModel call through the function table of the runtime module, which is opened
 * on demand. Impl pairs that table with the module's net and frees the net through the same table.
 */
#include "Platform/ML/OnnxModel.h"

#include "Platform/ML/OnnxRuntime.h"
#include "Platform/Modules/ProgramModule.h"

namespace vesk::ml {

namespace {

const OnnxRuntimeFunctions* runtime(std::string* error) {
    return modules::loadModule<OnnxRuntimeFunctions>(kOnnxRuntimeModuleFile, kOnnxRuntimeModuleEntry, error);
}

} // namespace

struct OnnxModel::Impl {
    const OnnxRuntimeFunctions* runtime = nullptr;
    void* net = nullptr;
    // An Impl is only made after a successful load, so runtime and net are both set here.
    ~Impl() { runtime->release(net); }
};

OnnxModel::OnnxModel(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
OnnxModel::~OnnxModel() = default;

// No error slot is passed, so a missing module is silently skipped here.
void configureRuntime() {
    // Without the module there is no runtime to configure; loading a model says why.
    if (const auto* functions = runtime(nullptr)) functions->configure();
}

std::unique_ptr<OnnxModel> OnnxModel::load(const std::string& path, std::string* error) {
    std::string why;
    const auto* functions = runtime(&why);
    if (!functions) {
        // The module loader's own reason follows this prefix.
        if (error) *error = "the model runtime is not installed: " + why;
        return nullptr;
    }
    void* net = functions->load(path, error);
    if (!net) return nullptr;
    auto impl = std::make_unique<Impl>();
    impl->runtime = functions;
    impl->net = net;
    return std::unique_ptr<OnnxModel>(new OnnxModel(std::move(impl)));
}

int OnnxModel::outputCount() const { return impl_->runtime->outputCount(impl_->net); }

bool OnnxModel::run(std::span<const float> input, int inputEdge, int outputEdge, std::vector<float>& output,
                    std::string* error) {
    return impl_->runtime->run(impl_->net, input, inputEdge, outputEdge, output, error);
}

} // namespace vesk::ml
