#pragma once
// The models folder on disk and every operation that changes it: verified installs of a
// package folder, the sweep of staging items that dead processes left, and the
// compiled-model cache with its manifest. Every change is staged beside its destination,
// verified by tree digest and identity, published by one atomic rename under the
// transaction lock, verified again, and followed by a guarded removal of what it
// replaced. Slow and synchronous: callers run it off the main thread.

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

#include "Engine/Models/CompiledModelCacheManifest.h"
#include "Engine/Models/ContentToken.h"
#include "Engine/Models/FileSystemItem.h"
#include "Engine/Models/ModelCatalogue.h"

namespace vesk::models {

class OptionalModelDiskStore {
public:
    using Deadline = std::chrono::steady_clock::time_point;

    explicit OptionalModelDiskStore(std::string modelsDirectory) : modelsDirectory_(std::move(modelsDirectory)) {}

    const std::string& modelsDirectory() const { return modelsDirectory_; }
    std::string packageURL(Model model) const;
    // The package folder while a real directory (not a link) of that exact name is there.
    std::optional<std::string> installedPackageURL(Model model) const;

    // Creates the models folder (0700) when missing; insists on a real directory owned by
    // the effective user and sets it to 0700 through a descriptor.
    void ensureModelsDirectory() const;

    // Installs the package folder at `packageAt` (its name must be the model's package
    // name) under the transaction lock.
    InstallResult install(const std::string& packageAt, Model model) const;

    // "." + name + ".staging-" + process id + "-" + a fresh UUID, beside `item`.
    static std::string stagingURL(const std::string& item);
    // Removes staging items of processes that no longer run; never fails.
    void cleanupAbandonedStaging() const;
    void removeOwnedStaging(const std::string& path, const std::optional<FileSystemIdentity>& identity,
                            const std::optional<std::string>& directoryChecksum) const;
    static bool pathsOverlap(const std::string& a, const std::string& b);

    std::string compiledURL(Model model) const;
    std::string compiledManifestURL(Model model) const;
    CompiledModelCacheManifest compiledManifest(Model model) const;
    bool cacheMatches(const std::string& packageDigest, const std::string& compiled, const std::string& manifest,
                      Model model) const;
    void validateCompilerOutputLocation(const std::string& output, const std::string& compilerInput, Model model) const;
    std::optional<FileSystemIdentity> validateCacheDestination(const std::string& path, FileSystemItemKind expected) const;

    // Loads the model from its compiled cache, rebuilding the cache first when it is not
    // the verified pair for the installed package. `compile` gets a private copy of the
    // package and returns a directory outside the store (which it owns); `load` gets the
    // published cache and runs under the transaction lock. A deadline bounds the wait for
    // the lock.
    template <typename Compile, typename Load>
    auto withPreparedCompiledModel(Model model, Compile&& compile, Load&& load,
                                   std::optional<Deadline> deadline = std::nullopt) const
        -> std::invoke_result_t<Load&, const std::string&> {
        using Value = std::invoke_result_t<Load&, const std::string&>;
        std::optional<Value> value;
        prepareCompiledModel(
            model, [&](const std::string& input) -> std::string { return compile(input); },
            [&](const std::string& compiled) { value.emplace(load(compiled)); }, deadline);
        return std::move(*value);
    }

private:
    void prepareCompiledModel(Model model, const std::function<std::string(const std::string&)>& compile,
                              const std::function<void(const std::string&)>& load,
                              std::optional<Deadline> deadline) const;
    InstallResult installLocked(const std::string& packageAt, Model model) const;

    std::string modelsDirectory_;
};

// A temporary directory the store made (the compiler's output) and may delete later.
struct OwnedTemporaryModelTree {
    std::string url;
    FileSystemIdentity identity;
    FileSystemContentToken content;

    static OwnedTemporaryModelTree capture(const std::string& url);
    void removeIfStable() const;
};

} // namespace vesk::models
