#pragma once
// The tiny ONNX models of tests/fixtures/models/make_test_models.py, written once per
// test process into a private temporary folder by Debian's python3 (with python3-onnx),
// and packages made of them.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "Platform/ML/ModelCompilation.h"

namespace vesk::models::test {

namespace fs = std::filesystem;

inline const fs::path& testModels() {
    static const fs::path folder = [] {
        char pattern[] = "/tmp/vesk-test-models-XXXXXX";
        const char* made = ::mkdtemp(pattern);
        if (!made) return fs::path();
        const fs::path path(made);
        const auto outcome = ml::runConfined("/usr/bin/python3", {VESK_TEST_MODEL_SCRIPT, path.string()},
                                             ml::ProcessLimits{std::chrono::seconds(120), std::uint64_t(4) << 30});
        if (outcome.end != ml::ProcessEnd::exited || outcome.exitCode != 0) return fs::path();
        static const std::string keep = path.string();
        std::atexit([] {
            std::error_code ec;
            fs::remove_all(keep, ec);
        });
        return path;
    }();
    return folder;
}

inline fs::path testModel(const std::string& name) {
    const fs::path& folder = testModels();
    if (folder.empty()) ADD_FAILURE() << "the test models could not be written (python3-onnx missing?)";
    return folder / (name + ".onnx");
}

// A package folder named `packageName` under `parent` holding the model as model.onnx.
inline fs::path makeModelPackage(const fs::path& parent, const std::string& packageName, const std::string& model) {
    const fs::path package = parent / packageName;
    fs::create_directories(package);
    fs::copy_file(testModel(model), package / "model.onnx", fs::copy_options::overwrite_existing);
    return package;
}

} // namespace vesk::models::test
