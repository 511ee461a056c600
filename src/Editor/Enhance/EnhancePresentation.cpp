/*
 * Builds the user-facing text for the enhance panel and the model installation panel, and runs a
 * model install on a separate thread. Each caption comes from one of three cases: the operation is
 * off, there is a last-export report that matches, or a request is still pending. Model presence
 * is either passed in or asked of the model store. Installation failures go from an exception to a
 * failure kind, and from that kind to a localized detail. The background worker posts its outcome
 * through the main queue.
 */
#include "Editor/Enhance/EnhancePresentation.h"

#include <cmath>

#include "Engine/Models/ModelStoreError.h"
#include "Engine/Models/ModelStoreFacade.h"
#include "Localization/L10n.h"
#include "Platform/Dispatch/MainQueue.h"

namespace vesk {

namespace {

using models::Model;
namespace ModelStore = models::ModelStore;

// Names of the paths used without a model. They appear when a model is missing or the method is
// not AI.
constexpr const char* kUpscaleFallback = "Lanczos";
constexpr const char* kDeblurFallback = "Deblur-Lite";

std::string displayName(Model m) { return std::string(ModelStore::modelNames(m).displayName); }
std::string packageName(Model m) { return std::string(ModelStore::modelNames(m).packageFileName); }

// Every method other than ai is named by the fallback, so a caption names a model only when the AI
// method was chosen.
std::string upscaleMethodName(UpscaleMethod m) { return m == UpscaleMethod::ai ? "Real-ESRGAN" : kUpscaleFallback; }
std::string deblurMethodName(DeblurMethod m) { return m == DeblurMethod::ai ? "Restormer" : kDeblurFallback; }

// The caption of a matching report by what it found out about the model.
std::string reportCaption(OptionalModelAvailability availability, const std::string& requested,
                          const std::string& adopted) {
    // Only a missing or failed model gets the requested-versus-adopted wording. Every other
    // availability names just the adopted path.
    switch (availability) {
    case OptionalModelAvailability::modelMissing:
        return L10n::trf("Requested: %@. Last matching export used %@ (model not installed).", {requested, adopted});
    case OptionalModelAvailability::failed:
        return L10n::trf("Requested: %@. Last matching export used %@ (model failed).", {requested, adopted});
    case OptionalModelAvailability::notRequested:
    case OptionalModelAvailability::notEvaluated:
    case OptionalModelAvailability::installed: break;
    }
    return L10n::trf("Last matching export used %@.", {adopted});
}

} // namespace

EnhanceProcessingCaptions EnhanceProcessingCaptions::make(const UpscaleSpec& upscale, const DeblurSpec& deblur,
                                                          const std::optional<ExportProcessingReport>& report,
                                                          bool realESRGANInstalled, bool restormerInstalled) {
    EnhanceProcessingCaptions c;
    // Active only for a finite factor above 1. A factor of 1, 0, NaN or infinity means no
    // enlargement.
    const bool upscaleActive = std::isfinite(upscale.factor) && upscale.factor > 1;
    // Deblur needs a method other than off and a finite strength above 0. A strength of 0 with the
    // AI method still reads as off.
    const bool deblurActive = deblur.method != DeblurMethod::off && std::isfinite(deblur.strength) && deblur.strength > 0;
    // A report is used only if the request it recorded matches the current specs. A report made
    // for other settings is ignored rather than shown.
    const bool matching = report && report->request.matches(upscale, deblur);

    if (!upscaleActive) {
        c.upscaleCaption = L10n::tr("Off — no enlargement will be applied on export.");
    } else if (matching) {
        c.upscaleCaption = reportCaption(report->upscale.modelAvailability, upscaleMethodName(report->upscale.requested),
                                         EnhanceProcessingPresentation::upscalePathName(report->upscale.adopted));
    } else if (upscale.method == UpscaleMethod::ai) {
        c.upscaleCaption =
            realESRGANInstalled
                ? L10n::trf("Requested: %@. Model installed; actual path is shown after export.", {"Real-ESRGAN"})
                : L10n::trf("Requested: %@. Model not installed; export will use %@.", {"Real-ESRGAN", kUpscaleFallback});
    } else {
        c.upscaleCaption = L10n::trf("Requested: %@. Actual path is shown after export.", {kUpscaleFallback});
    }

    if (!deblurActive) {
        c.deblurCaption = L10n::tr("Off — no deblur will be applied on export.");
    } else if (matching) {
        c.deblurCaption = reportCaption(report->deblur.modelAvailability, deblurMethodName(report->deblur.requested),
                                        EnhanceProcessingPresentation::deblurPathName(report->deblur.adopted));
    } else if (deblur.method == DeblurMethod::ai) {
        c.deblurCaption =
            restormerInstalled
                ? L10n::trf("Requested: %@. Model installed; actual path is shown after export.", {"Restormer"})
                : L10n::trf("Requested: %@. Model not installed; export will use %@.", {"Restormer", kDeblurFallback});
    } else {
        c.deblurCaption = L10n::trf("Requested: %@. Actual path is shown after export.", {kDeblurFallback});
    }

    // The accessibility values repeat the captions word for word.
    c.upscaleAccessibilityValue = c.upscaleCaption;
    c.deblurAccessibilityValue = c.deblurCaption;
    c.canRequestRealESRGAN = realESRGANInstalled;
    c.canRequestRestormer = restormerInstalled;
    // A method picker shows only when its model is installed and its operation is active. The
    // canRequest flags follow installation alone.
    c.showsUpscaleMethodPicker = realESRGANInstalled && upscaleActive;
    c.showsDeblurMethodPicker = restormerInstalled && deblurActive;
    return c;
}

EnhanceProcessingCaptions EnhanceProcessingCaptions::make(const UpscaleSpec& upscale, const DeblurSpec& deblur,
                                                          const std::optional<ExportProcessingReport>& report) {
    // Asks the model store about both models at the moment of the call, then delegates to the
    // overload above.
    return make(upscale, deblur, report, ModelStore::hasRealESRGAN(), ModelStore::hasRestormer());
}

ModelInstallationFailure ModelInstallationFailure::from(const std::exception_ptr& error) {
    using K = models::OptionalModelStoreError::Kind;
    using F = ModelInstallationFailureKind;
    // Rethrows to recover the exception's type. A model store error is mapped by its kind; any
    // other exception becomes system.
    try {
        std::rethrow_exception(error);
    } catch (const models::OptionalModelStoreError& e) {
        switch (e.kind()) {
        // Only a wrong package name carries text, taken from the error. localizedDetail puts it
        // into its exact-folder message.
        case K::unexpectedPackageName: return {F::exactFile, e.text()};
        case K::unsafeItem:
        case K::emptyTree: return {F::unsafePackage, {}};
        case K::treeChanged: return {F::changedDuringImport, {}};
        case K::checksumMismatch: return {F::verificationFailed, {}};
        case K::packageNotInstalled:
        case K::transactionFailed:
        case K::rollbackFailed:
        // Four store-side kinds share one failure kind, and so one message.
        case K::backgroundWorkRequired: return {F::transactionFailed, {}};
        }
    } catch (...) {
    }
    // Also reached when the store error's kind matches no case, because the switch then falls out
    // of the catch.
    return {F::system, {}};
}

std::string ModelInstallationFailure::localizedDetail() const {
    switch (kind) {
    // from() never produces fileSelectionFailed. exactFile is the only kind that reads
    // expectedFile.
    case ModelInstallationFailureKind::exactFile: return L10n::trf("Select the exact folder %@.", {expectedFile});
    case ModelInstallationFailureKind::unsafePackage:
        return L10n::tr("The selected package contains an unsupported or unsafe item.");
    case ModelInstallationFailureKind::changedDuringImport:
        return L10n::tr("The selected package changed during import. Try again.");
    case ModelInstallationFailureKind::verificationFailed: return L10n::tr("The selected package could not be verified.");
    case ModelInstallationFailureKind::transactionFailed:
        return L10n::tr("The package could not be installed or replaced safely.");
    case ModelInstallationFailureKind::fileSelectionFailed: return L10n::tr("The selected folder could not be opened.");
    // system, and any value not listed, fall through to the generic message below.
    case ModelInstallationFailureKind::system: break;
    }
    return L10n::tr("The model package could not be processed because of a system error.");
}

ModelInstallationPresentation ModelInstallationPresentation::make(bool realESRGANInstalled, bool restormerInstalled) {
    ModelInstallationPresentation p;
    p.guidance = L10n::trf("Choose a local model package folder you obtained and reviewed yourself. %@ imports it "
                           "without network access; model weights are not bundled.",
                           {kProductTitle});
    // One row per entry of kAllModels, in that order. Any model other than realESRGAN takes the
    // Restormer flag and the deblur fallback name.
    for (Model m : models::ModelStore::kAllModels) {
        const bool installed = m == Model::realESRGAN ? realESRGANInstalled : restormerInstalled;
        const std::string name = displayName(m), package = packageName(m);
        Row row;
        row.model = m;
        row.status = installed ? L10n::trf("%@ package is installed. %@ validates it when an export uses it.",
                                           {name, kProductTitle})
                               : L10n::trf("%@ package is not installed. When model processing is requested, "
                                           "exports use %@.",
                                           {name, m == Model::realESRGAN ? kUpscaleFallback : kDeblurFallback});
        row.expectedFile = L10n::trf("Expected folder: %@", {package});
        // Install or Replace wording follows the flag passed in, not a fresh query of the store.
        row.actionLabel = installed ? L10n::trf("Replace %@…", {name}) : L10n::trf("Install %@…", {name});
        row.actionHelp = L10n::trf("Choose the local %@ folder", {package});
        row.actionAccessibilityLabel =
            installed ? L10n::trf("Replace local %@ package", {name}) : L10n::trf("Install local %@ package", {name});
        // The action's accessibility value repeats its status line.
        row.actionAccessibilityValue = row.status;
        p.rows.push_back(std::move(row));
    }
    return p;
}

const ModelInstallationPresentation::Row* ModelInstallationPresentation::row(Model model) const {
    // Linear search over the rows; returns nullptr when the model has no row.
    for (const Row& r : rows)
        if (r.model == model) return &r;
    return nullptr;
}

std::string ModelInstallationPresentation::successMessage(Model model, models::InstallResult result) {
    const std::string name = displayName(model);
    // unchanged, and any result not listed, give the same-checksum message.
    switch (result) {
    case models::InstallResult::installed:
        return L10n::trf("Installed %@. %@ will validate it when an export uses it.", {name, kProductTitle});
    case models::InstallResult::replaced:
        return L10n::trf("Replaced %@. %@ will validate the new package when an export uses it.",
                         {name, kProductTitle});
    case models::InstallResult::unchanged: break;
    }
    return L10n::trf("%@ is already installed with the same checksum.", {name});
}

std::string ModelInstallationPresentation::failureMessage(Model model, const ModelInstallationFailure& failure) {
    return L10n::trf("Couldn’t install %@: %@", {displayName(model), failure.localizedDetail()});
}

namespace ModelInstallationWorker {

Outcome install(const std::string& packageAt, Model model) {
    // A chosen folder needs no access grant on this system: a path is all there is.
    try {
        return Outcome{ModelStore::install(packageAt, model), {}};
    } catch (...) {
        return Outcome{std::nullopt, ModelInstallationFailure::from(std::current_exception())};
    }
}

std::jthread installInBackground(MainQueue& queue, const std::string& packageAt, Model model,
                                 std::function<void(const Outcome&)> completion) {
    // The queue is captured by reference, so it must outlive the thread. The returned jthread
    // joins when destroyed, so dropping it waits for the install to finish.
    return std::jthread([&queue, packageAt, model, completion = std::move(completion)] {
        Outcome outcome = ModelInstallationWorker::install(packageAt, model);
        // Completion and outcome are copied into the posted task, so neither refers to this
        // thread's locals once the thread ends.
        queue.post([completion, outcome] { completion(outcome); });
    });
}

} // namespace ModelInstallationWorker

} // namespace vesk
