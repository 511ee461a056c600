/*
 * Holds the names table for both models and converts between enum values and their raw strings. It
 * answers where a model's package is by asking a disk store built on the models folder, building
 * that store anew on each call.
 */
#include "Engine/Models/ModelCatalogue.h"

#include "Engine/Models/OptionalModelDiskStore.h"
#include "Platform/Foundation/AppPaths.h"

namespace vesk::models {

namespace ModelStore {

namespace {

constexpr ModelNames kRealESRGAN{"realESRGAN", "Real-ESRGAN", "RealESRGAN-x4plus.vmodel", "RealESRGAN-x4plus.vmodelc"};
constexpr ModelNames kRestormer{"restormer", "Restormer", "Restormer.vmodel", "Restormer.vmodelc"};

} // namespace

// Any value other than realESRGAN gets the Restormer names.
const ModelNames& modelNames(Model model) { return model == Model::realESRGAN ? kRealESRGAN : kRestormer; }

std::optional<Model> modelFromRawValue(std::string_view raw) {
    // The match against each model's raw value is exact and case-sensitive, so "realesrgan" gives
    // nothing.
    for (Model model : kAllModels)
        if (modelNames(model).rawValue == raw) return model;
    return std::nullopt;
}

std::string_view installResultName(InstallResult result) {
    switch (result) {
    case InstallResult::installed: return "installed";
    case InstallResult::replaced: return "replaced";
    case InstallResult::unchanged: return "unchanged";
    }
    // This line is reached only for a value outside the enum, and the result is then empty.
    return {};
}

} // namespace ModelStore

std::string_view rawValue(OptionalModelAvailability availability) {
    switch (availability) {
    case OptionalModelAvailability::notRequested: return "notRequested";
    case OptionalModelAvailability::notEvaluated: return "notEvaluated";
    case OptionalModelAvailability::modelMissing: return "modelMissing";
    case OptionalModelAvailability::installed: return "installed";
    case OptionalModelAvailability::failed: return "failed";
    }
    return {};
}

std::optional<OptionalModelAvailability> availabilityFromRawValue(std::string_view raw) {
    // This is the inverse of rawValue, so availabilityFromRawValue(rawValue(x)) gives back x for
    // each of the five values.
    for (auto value : {OptionalModelAvailability::notRequested, OptionalModelAvailability::notEvaluated,
                       OptionalModelAvailability::modelMissing, OptionalModelAvailability::installed,
                       OptionalModelAvailability::failed})
        if (rawValue(value) == raw) return value;
    return std::nullopt;
}

OptionalModelAvailability preflight(bool packageInstalled) {
    return packageInstalled ? OptionalModelAvailability::installed : OptionalModelAvailability::modelMissing;
}

namespace ModelStore {

std::string modelsDirectory() { return (paths::applicationSupportDirectory() / std::string(kModelsFolderName)).string(); }

std::optional<std::string> realESRGANPackageURL() {
    // A fresh store is built for each call, so the answer reflects the disk at the moment of
    // asking.
    return OptionalModelDiskStore(modelsDirectory()).installedPackageURL(Model::realESRGAN);
}
std::optional<std::string> restormerPackageURL() {
    return OptionalModelDiskStore(modelsDirectory()).installedPackageURL(Model::restormer);
}
// This is true only while the lookup finds the package folder.
bool hasRealESRGAN() { return realESRGANPackageURL().has_value(); }
bool hasRestormer() { return restormerPackageURL().has_value(); }

} // namespace ModelStore

} // namespace vesk::models
