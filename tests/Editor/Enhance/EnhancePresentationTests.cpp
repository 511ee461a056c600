// The Enhance section's texts: captions from the recipe, the last matching report and
// the installed models; the installation rows, failures and messages; the worker.

#include <gtest/gtest.h>

#include <cmath>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <thread>

#include "Editor/Enhance/EnhancePresentation.h"
#include "Engine/Models/ModelStoreError.h"
#include "Engine/Models/FileSystemItem.h"
#include "Engine/Models/ModelStoreFacade.h"
#include "Platform/Dispatch/MainQueue.h"
#include "TestSupport/TempDir.h"

namespace vesk {
namespace {

using A = OptionalModelAvailability;
using UP = UpscaleEngine::Path;
using DP = DeblurEngine::Path;
using models::Model;

// Builds a report from the requested factor, upscale method, strength and deblur method, followed
// by what each of the two stages actually found and used.
ExportProcessingReport report(double factor, UpscaleMethod um, A ua, UP up, double strength, DeblurMethod dm, A da,
                              DP dp) {
    return {{factor, um, strength, dm}, {um, ua, up}, {dm, da, dp}};
}

TEST(EnhanceCaptions, Table) {
    const double nan = std::nan("");
    // esrgan and restormer say whether each model is installed. The two picker flags are the
    // expected visibility of the method pickers.
    struct Case {
        UpscaleSpec upscale;
        DeblurSpec deblur;
        std::optional<ExportProcessingReport> report;
        bool esrgan, restormer;
        std::string upscaleCaption, deblurCaption;
        bool upscalePicker, deblurPicker;
    };
    // This report shows a factor of 4 and a strength of 1, both asking for the model path. Upscale
    // ran on the installed model, while deblur's model failed and Deblur-Lite was used instead.
    const auto matching4 = report(4, UpscaleMethod::ai, A::installed, UP::realESRGAN, 1, DeblurMethod::ai,
                                  A::failed, DP::deblurLite);
    // A factor of 1 or NaN turns upscale off, and an off method or zero strength turns deblur off,
    // whatever else is requested. A picker appears only when its stage is on and its model is
    // installed.
    const std::vector<Case> cases = {
        {{1, UpscaleMethod::ai}, {0.8, DeblurMethod::off}, std::nullopt, true, true,
         "Off — no enlargement will be applied on export.", "Off — no deblur will be applied on export.", false, false},
        {{nan, UpscaleMethod::fast}, {0, DeblurMethod::ai}, std::nullopt, true, true,
         "Off — no enlargement will be applied on export.", "Off — no deblur will be applied on export.", false, false},
        {{2, UpscaleMethod::fast}, {0.5, DeblurMethod::deblurLite}, std::nullopt, false, false,
         "Requested: Lanczos. Actual path is shown after export.",
         "Requested: Deblur-Lite. Actual path is shown after export.", false, false},
        {{2, UpscaleMethod::ai}, {0.5, DeblurMethod::ai}, std::nullopt, false, false,
         "Requested: Real-ESRGAN. Model not installed; export will use Lanczos.",
         "Requested: Restormer. Model not installed; export will use Deblur-Lite.", false, false},
        {{2, UpscaleMethod::ai}, {0.5, DeblurMethod::ai}, std::nullopt, true, true,
         "Requested: Real-ESRGAN. Model installed; actual path is shown after export.",
         "Requested: Restormer. Model installed; actual path is shown after export.", true, true},
        // 4.5 clamps to 4 and 1.7 to 1: the report matches.
        {{4.5, UpscaleMethod::ai}, {1.7, DeblurMethod::ai}, matching4, true, true,
         "Last matching export used Real-ESRGAN.",
         "Requested: Restormer. Last matching export used Deblur-Lite (model failed).", true, true},
        // A factor of 3 does not match a report of 4: captions as without a report.
        {{3, UpscaleMethod::ai}, {1, DeblurMethod::ai}, matching4, true, true,
         "Requested: Real-ESRGAN. Model installed; actual path is shown after export.",
         "Requested: Restormer. Model installed; actual path is shown after export.", true, true},
        {{2, UpscaleMethod::ai}, {0, DeblurMethod::off},
         report(2, UpscaleMethod::ai, A::failed, UP::lanczos, 0, DeblurMethod::off, A::notEvaluated, DP::notApplied),
         true, false, "Requested: Real-ESRGAN. Last matching export used Lanczos (model failed).",
         "Off — no deblur will be applied on export.", true, false},
        {{2, UpscaleMethod::ai}, {0.3, DeblurMethod::ai},
         report(2, UpscaleMethod::ai, A::modelMissing, UP::lanczos, 0.3, DeblurMethod::ai, A::modelMissing,
                DP::deblurLite),
         false, false, "Requested: Real-ESRGAN. Last matching export used Lanczos (model not installed).",
         "Requested: Restormer. Last matching export used Deblur-Lite (model not installed).", false, false},
    };
    for (const auto& c : cases) {
        // The captions come from the specs, the optional report and the two installed flags.
        const auto p = EnhanceProcessingCaptions::make(c.upscale, c.deblur, c.report, c.esrgan, c.restormer);
        EXPECT_EQ(p.upscaleCaption, c.upscaleCaption) << c.upscale.factor;
        EXPECT_EQ(p.deblurCaption, c.deblurCaption) << c.deblur.strength;
        // The accessibility values repeat the captions exactly, and the two request flags mirror
        // the installed flags.
        EXPECT_EQ(p.upscaleAccessibilityValue, p.upscaleCaption);
        EXPECT_EQ(p.deblurAccessibilityValue, p.deblurCaption);
        EXPECT_EQ(p.showsUpscaleMethodPicker, c.upscalePicker) << c.upscale.factor;
        EXPECT_EQ(p.showsDeblurMethodPicker, c.deblurPicker) << c.deblur.strength;
        EXPECT_EQ(p.canRequestRealESRGAN, c.esrgan);
        EXPECT_EQ(p.canRequestRestormer, c.restormer);
    }
    // When no stage was applied, the summary names both paths as not applied, joined by a middle
    // dot.
    EXPECT_EQ(EnhanceProcessingPresentation::exportSummary(report(1, UpscaleMethod::fast, A::notEvaluated,
                                                                  UP::notApplied, 0, DeblurMethod::off,
                                                                  A::notEvaluated, DP::notApplied)),
              "Processing paths: Upscale: Not applied · Deblur: Not applied");
}

TEST(ModelInstallationPresentation, RowsFollowTheInstalledModels) {
    // With neither model installed there are two rows, Real-ESRGAN first, and each status names
    // the fallback an export would use.
    const auto none = ModelInstallationPresentation::make(false, false);
    ASSERT_EQ(none.rows.size(), 2u);
    EXPECT_EQ(none.rows[0].model, Model::realESRGAN);
    EXPECT_EQ(none.rows[1].model, Model::restormer);
    EXPECT_EQ(none.rows[0].actionLabel, "Install Real-ESRGAN…");
    EXPECT_EQ(none.rows[0].status,
              "Real-ESRGAN package is not installed. When model processing is requested, exports use Lanczos.");
    EXPECT_EQ(none.rows[1].status,
              "Restormer package is not installed. When model processing is requested, exports use Deblur-Lite.");
    EXPECT_EQ(none.rows[0].expectedFile, "Expected folder: RealESRGAN-x4plus.vmodel");
    EXPECT_EQ(none.rows[0].actionHelp, "Choose the local RealESRGAN-x4plus.vmodel folder");
    EXPECT_EQ(none.rows[0].actionAccessibilityLabel, "Install local Real-ESRGAN package");

    // Only Restormer is installed, so its action changes from install to replace.
    const auto one = ModelInstallationPresentation::make(false, true);
    EXPECT_EQ(one.rows[1].actionLabel, "Replace Restormer…");
    EXPECT_EQ(one.rows[1].actionAccessibilityLabel, "Replace local Restormer package");
    EXPECT_EQ(one.rows[1].status, "Restormer package is installed. Zavon Photo validates it when an export uses it.");
    // For both results, row(model) must return the address of the matching element in rows, not a
    // copy.
    for (const auto* p : {&none, &one})
        for (const auto& row : p->rows) {
            EXPECT_EQ(row.actionAccessibilityValue, row.status);
            EXPECT_EQ(p->row(row.model), &row);
        }
}

TEST(ModelInstallationPresentation, FailuresAndMessages) {
    using E = models::OptionalModelStoreError;
    using F = ModelInstallationFailureKind;
    struct Case {
        std::exception_ptr error;
        ModelInstallationFailure failure;
        std::string detail;
    };
    // Several store errors collapse into one kind: an unsafe item and an empty tree both become
    // unsafePackage, and the background-work and not-installed errors become transactionFailed.
    // Only exactFile carries a name, which is the expected package folder.
    const std::vector<Case> cases = {
        {std::make_exception_ptr(E::unexpectedPackageName("RealESRGAN-x4plus.vmodel", "mine")),
         {F::exactFile, "RealESRGAN-x4plus.vmodel"}, "Select the exact folder RealESRGAN-x4plus.vmodel."},
        {std::make_exception_ptr(E::unsafeItem("/p", "x")), {F::unsafePackage, {}},
         "The selected package contains an unsupported or unsafe item."},
        {std::make_exception_ptr(E::emptyTree("/p")), {F::unsafePackage, {}},
         "The selected package contains an unsupported or unsafe item."},
        {std::make_exception_ptr(E::treeChanged("/p")), {F::changedDuringImport, {}},
         "The selected package changed during import. Try again."},
        {std::make_exception_ptr(E::checksumMismatch("x")), {F::verificationFailed, {}},
         "The selected package could not be verified."},
        {std::make_exception_ptr(E::backgroundWorkRequired()), {F::transactionFailed, {}},
         "The package could not be installed or replaced safely."},
        {std::make_exception_ptr(E::packageNotInstalled("x")), {F::transactionFailed, {}},
         "The package could not be installed or replaced safely."},
        {std::make_exception_ptr(models::PosixError(EIO, "copy", "/p")), {F::system, {}},
         "The model package could not be processed because of a system error."},
    };
    for (const auto& c : cases) {
        // from takes a captured exception and maps it to a kind, and localizedDetail turns that
        // kind into the sentence the user sees.
        const auto failure = ModelInstallationFailure::from(c.error);
        EXPECT_EQ(failure, c.failure) << c.detail;
        EXPECT_EQ(failure.localizedDetail(), c.detail);
    }
    // failureMessage puts the model name in front of the detail for the kind.
    EXPECT_EQ(ModelInstallationPresentation::failureMessage(Model::restormer, {F::fileSelectionFailed, {}}),
              "Couldn’t install Restormer: The selected folder could not be opened.");
    // The success text differs for each InstallResult: installed, replaced, and unchanged when the
    // checksum is the same.
    EXPECT_EQ(ModelInstallationPresentation::successMessage(Model::realESRGAN, models::InstallResult::installed),
              "Installed Real-ESRGAN. Zavon Photo will validate it when an export uses it.");
    EXPECT_EQ(ModelInstallationPresentation::successMessage(Model::realESRGAN, models::InstallResult::replaced),
              "Replaced Real-ESRGAN. Zavon Photo will validate the new package when an export uses it.");
    EXPECT_EQ(ModelInstallationPresentation::successMessage(Model::restormer, models::InstallResult::unchanged),
              "Restormer is already installed with the same checksum.");
}

TEST(ModelInstallationWorker, OutcomesOfRealInstalls) {
    test::TempDir home;
    // Store state is reset before and after the test so that earlier installs do not turn this one
    // into unchanged.
    models::ModelStore::resetForTesting();
    const auto package = home / "picked" / "RealESRGAN-x4plus.vmodel";
    home.write("picked/RealESRGAN-x4plus.vmodel/model.onnx", "bytes");
    home.write("picked/wrong.vmodel/model.onnx", "bytes");
    const auto onWorker = [](const std::filesystem::path& p, Model m) {
        ModelInstallationWorker::Outcome out;
        // The lambda runs install on its own thread and joins it before returning, so capturing
        // out by reference is sound. Running on the main thread is refused, as shown below.
        std::thread([&] { out = ModelInstallationWorker::install(p.string(), m); }).join();
        return out;
    };
    EXPECT_EQ(onWorker(package, Model::realESRGAN).success, models::InstallResult::installed);
    // Installing the same package again reports unchanged.
    EXPECT_EQ(onWorker(package, Model::realESRGAN).success, models::InstallResult::unchanged);
    // A folder with the wrong name is refused as exactFile, and the failure names the expected
    // folder.
    const auto wrong = onWorker(home / "picked" / "wrong.vmodel", Model::realESRGAN);
    EXPECT_FALSE(wrong.success);
    EXPECT_EQ(wrong.failure, (ModelInstallationFailure{ModelInstallationFailureKind::exactFile,
                                                       "RealESRGAN-x4plus.vmodel"}));
    // On the main thread the store refuses at once.
    const auto refused = ModelInstallationWorker::install(package.string(), Model::realESRGAN);
    EXPECT_EQ(refused.failure.kind, ModelInstallationFailureKind::transactionFailed);
    models::ModelStore::resetForTesting();
}

// The install thread belongs to its caller: dropping it (the section closing at quit)
// waits for the install, so the completion is queued before the queue that outlives the
// section goes, never into a destroyed one.
TEST(ModelInstallationWorker, DroppingTheInstallWaitsUntilItsCompletionIsQueued) {
    test::TempDir home;
    models::ModelStore::resetForTesting();
    home.write("picked/Restormer.vmodel/model.onnx", "bytes");
    std::mutex mutex;
    std::condition_variable changed;
    bool copying = false, resume = false;
    // The hook stops the install thread right after its copy until the test sets resume, holding
    // the install at work while its owner is dropped.
    models::modelStoreTestHooks().afterCopy = [&](const std::string&) {
        std::unique_lock lock(mutex);
        copying = true;
        changed.notify_all();
        changed.wait(lock, [&] { return resume; });
    };
    // The queue is held by pointer so that it can be destroyed explicitly once the completion has
    // run.
    auto queue = std::make_unique<ManualMainQueue>();
    std::optional<ModelInstallationWorker::Outcome> outcome;
    {
        // The returned jthread joins when this scope ends, which makes the owner wait for the
        // install.
        std::jthread install = ModelInstallationWorker::installInBackground(
            *queue, (home / "picked" / "Restormer.vmodel").string(), Model::restormer,
            [&](const ModelInstallationWorker::Outcome& o) { outcome = o; });
        std::unique_lock lock(mutex);
        // Waiting for copying first ensures the install is under way before it is released and the
        // scope closes.
        changed.wait(lock, [&] { return copying; });
        resume = true;
        changed.notify_all();
    } // the owner goes while the install is still at work
    // The install has finished and posted its completion once, but the completion has not run yet,
    // so outcome stays empty until the queue is drained.
    EXPECT_EQ(queue->pendingCount(), 1u);
    EXPECT_TRUE(models::ModelStore::hasRestormer());
    queue->runUntilIdle();
    ASSERT_TRUE(outcome);
    EXPECT_EQ(outcome->success, models::InstallResult::installed);
    // The queue is destroyed only after it has run the completion.
    queue.reset();
    // The hooks are cleared so that later tests do not block after the copy.
    models::modelStoreTestHooks() = {};
    models::ModelStore::resetForTesting();
}

} // namespace
} // namespace vesk
