#pragma once
// What the Enhance section says: the captions under the enlargement and deblur
// controls (what the recipe asks for, and which path the last export with exactly
// these settings took), and the installation block of the two optional models (their
// rows, the worker that installs a chosen package folder off the main thread, and its
// messages). Pure texts and one worker; no state.
//
// Words on Linux: the GPU scaler does not exist, so the enlargement fallback is named
// "Lanczos"; a model package is a folder, so the install texts speak of folders.

#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "Editor/Export/ExportPresentation.h"
#include "Engine/Models/ModelCatalogue.h"
#include "Engine/Recipe/DeblurSpec.h"
#include "Engine/Recipe/UpscaleSpec.h"

namespace vesk {

class MainQueue;

inline constexpr const char* kProductTitle = "Zavon Photo";

struct EnhanceProcessingCaptions {
    std::string upscaleCaption;
    std::string deblurCaption;
    std::string upscaleAccessibilityValue; // = upscaleCaption
    std::string deblurAccessibilityValue;  // = deblurCaption
    bool canRequestRealESRGAN = false;
    bool canRequestRestormer = false;
    bool showsUpscaleMethodPicker = false; // Real-ESRGAN installed and enlargement active
    bool showsDeblurMethodPicker = false;  // Restormer installed and deblur active
    friend bool operator==(const EnhanceProcessingCaptions&, const EnhanceProcessingCaptions&) = default;

    // A report counts only when its request matches these settings.
    static EnhanceProcessingCaptions make(const UpscaleSpec& upscale, const DeblurSpec& deblur,
                                          const std::optional<ExportProcessingReport>& report, bool realESRGANInstalled,
                                          bool restormerInstalled);
    // The same with the installed states read from the models folder now.
    static EnhanceProcessingCaptions make(const UpscaleSpec& upscale, const DeblurSpec& deblur,
                                          const std::optional<ExportProcessingReport>& report);
};

enum class ModelInstallationFailureKind {
    exactFile,
    unsafePackage,
    changedDuringImport,
    verificationFailed,
    transactionFailed,
    fileSelectionFailed,
    system,
};

struct ModelInstallationFailure {
    ModelInstallationFailureKind kind = ModelInstallationFailureKind::system;
    std::string expectedFile; // exactFile: the package name the user must choose
    friend bool operator==(const ModelInstallationFailure&, const ModelInstallationFailure&) = default;

    // The store's errors by kind; anything else is `system`.
    static ModelInstallationFailure from(const std::exception_ptr& error);
    std::string localizedDetail() const;
};

struct ModelInstallationPresentation {
    struct Row {
        models::Model model = models::Model::realESRGAN;
        std::string status;
        std::string expectedFile;
        std::string actionLabel;
        std::string actionHelp;
        std::string actionAccessibilityLabel;
        std::string actionAccessibilityValue; // = status
        friend bool operator==(const Row&, const Row&) = default;
    };
    std::string guidance;
    std::vector<Row> rows; // realESRGAN, then restormer
    friend bool operator==(const ModelInstallationPresentation&, const ModelInstallationPresentation&) = default;

    static ModelInstallationPresentation make(bool realESRGANInstalled, bool restormerInstalled);
    const Row* row(models::Model model) const;

    static std::string successMessage(models::Model model, models::InstallResult result);
    static std::string failureMessage(models::Model model, const ModelInstallationFailure& failure);
};

namespace ModelInstallationWorker {

struct Outcome {
    std::optional<models::InstallResult> success;
    ModelInstallationFailure failure; // when there is no success
};

// The store's install (call it off the main thread); never throws.
Outcome install(const std::string& packageAt, models::Model model);
// Runs install on a thread of its own and hands the outcome to `completion` on the
// main thread through `queue`. The caller owns the thread: dropping the handle waits
// for the install to end (an install is not broken off halfway), so its completion is
// queued before the owner, and the queue that outlives it, are gone.
[[nodiscard]] std::jthread installInBackground(MainQueue& queue, const std::string& packageAt, models::Model model,
                                               std::function<void(const Outcome&)> completion);

} // namespace ModelInstallationWorker

} // namespace vesk
