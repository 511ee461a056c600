#pragma once
// The two optional models, their names on disk, the install results, the models folder
// and the availability answers every other part of the store keys on.
//
// Names on Linux (one table; the runtime that loads the models reuses it):
//   models folder     $XDG_DATA_HOME/Vesk/Models (paths::applicationSupportDirectory())
//   packages          "RealESRGAN-x4plus.vmodel", "Restormer.vmodel" (folders; the
//                     runtime reads model.onnx inside, the store never looks inside)
//   compiled caches   "RealESRGAN-x4plus.vmodelc", "Restormer.vmodelc"
//   manifests         compiled name + ".manifest.json"

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace vesk::models {

// The catalogue's names; the facade that installs, loads and runs models joins them here.
namespace ModelStore {

enum class Model { realESRGAN, restormer };

inline constexpr std::array<Model, 2> kAllModels{Model::realESRGAN, Model::restormer};

struct ModelNames {
    std::string_view rawValue;
    std::string_view displayName;
    std::string_view packageFileName;
    std::string_view compiledFileName;
};

const ModelNames& modelNames(Model model);
std::optional<Model> modelFromRawValue(std::string_view raw);

inline constexpr std::string_view kManifestSuffix = ".manifest.json";
inline constexpr std::string_view kModelsFolderName = "Models";
// The file inside a package that the runtime reads.
inline constexpr std::string_view kPackageModelFileName = "model.onnx";

enum class InstallResult { installed, replaced, unchanged };
std::string_view installResultName(InstallResult result);

// The models folder: the application's data folder plus "Models". Computed on every
// call; nothing is created. There is no shared fallback: the data folder always comes
// from the user's own environment.
std::string modelsDirectory();

// The package folder of a model in the application's models folder, only while a real
// directory (not a link, not a file) of that exact name is there.
std::optional<std::string> realESRGANPackageURL();
std::optional<std::string> restormerPackageURL();
bool hasRealESRGAN();
bool hasRestormer();

} // namespace ModelStore

using ModelStore::InstallResult;
using ModelStore::Model;

// The state of an optional model as the enhancement engines report it.
enum class OptionalModelAvailability { notRequested, notEvaluated, modelMissing, installed, failed };
std::string_view rawValue(OptionalModelAvailability availability);
std::optional<OptionalModelAvailability> availabilityFromRawValue(std::string_view raw);
// The state before a run is tried: installed or modelMissing.
OptionalModelAvailability preflight(bool packageInstalled);

} // namespace vesk::models
