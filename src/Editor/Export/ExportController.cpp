/*
 * Carries out the controller's two halves. On the main thread, requestExport checks the request
 * against the host, asks the picker for a folder, and hands a read-only Batch to a jthread. On
 * that thread, runBatch reaches the controller only through closures posted on the main queue.
 * Each closure first checks the batch's QPointer; those that change state also check that the
 * catalog's current generation still equals the batch's, so the updates of a superseded batch are
 * dropped. The helpers in the anonymous namespace turn recovery checks, exceptions and sidecar
 * load results into status-line texts.
 */
#include "Editor/Export/ExportController.h"

#include <exception>
#include <string_view>
#include <variant>

#include "Localization/L10n.h"
#include "Platform/Foundation/FloatStorage.h"
#include "Platform/Image/RenderContext.h"

namespace vesk {

namespace fs = std::filesystem;

namespace {

using RecoveryMap = std::map<fs::path, fs::path>;

// The recovery check as a value: the map, or the description of why it failed.
std::variant<RecoveryMap, std::string> checkRecovery(const ExportController::Preparation& preparation,
                                                     const std::vector<fs::path>& targets) {
    // A throw from the recovery function also becomes a description, so callers see only two
    // outcomes, a map or a message, and no exception leaves this function.
    try {
        auto found = preparation.unresolvedRecoveryBackups(targets);
        if (!found) return found.error().message;
        return std::move(*found);
    } catch (const std::exception& e) { return std::string(e.what()); } catch (...) {
        return std::string("unknown error");
    }
}

// Pairs follow the order of `targets`, not the map's path order: targets [b, a] with backups for
// both give (b, …) then (a, …). Targets without a backup are skipped, and backups for paths
// outside `targets` are ignored.
std::vector<ExportStatusPresentation::RecoveryPair> pairsInOrder(const std::vector<fs::path>& targets,
                                                                 const RecoveryMap& backups) {
    std::vector<ExportStatusPresentation::RecoveryPair> pairs;
    for (const auto& target : targets)
        if (auto it = backups.find(target); it != backups.end()) pairs.push_back({target, it->second});
    return pairs;
}

// Why a photo was not exported, in the photographer's words. Texts from outside (a
// path, a decoder's account) are escaped, so a name can neither cut the line nor forge
// another.
std::string failureReason(std::exception_ptr failure) {
    // The translation context shared by the texts below.
    const char* c = "Export failure reason";
    // Picks the plain text when the detail is empty, and otherwise the variant with the escaped
    // detail in place of %@.
    const auto detailed = [c](const char* plain, const char* withDetail, const std::string& detail) {
        return detail.empty() ? L10n::tr(plain, c) : L10n::trf(withDetail, {escapedText(detail)}, c);
    };
    try {
        // Rethrowing inside the try lets the catch clauses sort the stored exception by type; they
        // are tried in order, so ExportError and ExportFileError are matched before the general
        // std::exception clause.
        std::rethrow_exception(failure);
    } catch (const ExportError& e) {
        switch (e.kind()) {
        case ExportError::Kind::decodeFailed:
            // The decoder's reason comes bare (no path, no words of ours); a decode that ran
            // out of memory is no damage of the file.
            switch (e.code()) {
            case ErrorCode::outOfMemory: return L10n::tr("there was not enough memory", "Export failure reason");
            // A file gone, refused or not a file is no damage either; the report line
            // names the file already, so the decoder's words (with its path) add nothing.
            case ErrorCode::fileNoSuchFile:
            case ErrorCode::fileNotRegular:
            case ErrorCode::fileReadFailed: return L10n::tr("the file could not be read", "Export failure reason");
            case ErrorCode::fileReadTooLarge:
                return L10n::tr("the image is larger than Vesk can develop", "Export failure reason");
            // Any other decoder code counts as damage, and the decoder's reason is added in
            // parentheses only when it is non-empty.
            default:
                return detailed("the file is damaged or cut short", "the file is damaged or cut short (%@)",
                                e.reason());
            }
        case ExportError::Kind::encodeFailed: return L10n::tr("the image could not be encoded", "Export failure reason");
        case ExportError::Kind::lutUnavailable:
            return L10n::trf("its creative LUT could not be read: %@", {escapedText(e.reason())},
                             "Export failure reason");
        case ExportError::Kind::sourceChanged:
            return L10n::tr("the file changed while it was exported", "Export failure reason");
        }
    } catch (const ExportFileError& e) {
        return detailed("the file could not be written", "the file could not be written (%@)",
                        e.error().message);
    } catch (const std::bad_alloc&) {
        return L10n::tr("there was not enough memory", "Export failure reason");
    } catch (const std::exception& e) { return detailed("an unexpected error occurred", "an unexpected error occurred (%@)", e.what()); } catch (...) {
    }
    // Reached after `catch (...)`. It is also reached when an ExportError's kind matches none of
    // the cases, because that switch then falls out of its handler.
    return L10n::tr("an unexpected error occurred", "Export failure reason");
}

// Why a photo's saved edits keep it from being exported, or nothing when they do not.
std::optional<std::string> editsFailureReason(const std::optional<Expected<std::optional<EditRecipe>, Error>>& loaded) {
    // An empty outer optional means EditRecipe::load threw (runBatch stores nullopt then); an
    // Expected holding an error means the load reported one.
    if (!loaded) return L10n::tr("its edits could not be read", "Export failure reason");
    if (!*loaded)
        return L10n::trf("its edits could not be read (%@)", {escapedText((*loaded).error().message)},
                         "Export failure reason");
    const auto& recipe = **loaded;
    // No sidecar (an empty inner optional), or a recipe decoded without loss, lets the photo
    // export; any decode loss fails it.
    if (!recipe || !recipe->decodeLoss()) return std::nullopt;
    if (recipe->decodeLoss()->newerSchemaVersion())
        return L10n::tr("a newer version of Vesk wrote its edits", "Export failure reason");
    return L10n::trf("its edits could not be read (%@)", {escapedText(recipe->decodeLoss()->summary())},
                     "Export failure reason");
}

// Joins at most three names with commas. Four or more are marked as cut short, so [a, b, c, d]
// gives the localized form of "a, b, c, …". An empty list gives an empty string.
std::string failedNameList(const std::vector<std::string>& names) {
    std::string list;
    for (std::size_t i = 0; i < names.size() && i < 3; ++i) {
        if (i) list += ", ";
        list += names[i];
    }
    if (names.size() >= 4) return L10n::trf("%@, …", {list}, "Truncated failed export filename list");
    return list;
}

} // namespace

// The recovery check is the recipe model's own, and `preferences` and `stages` are moved into the
// live export operation.
ExportController::Preparation ExportController::Preparation::withPicker(
    std::function<std::optional<fs::path>(const DestinationRequest&)> selectDestination,
    std::shared_ptr<Preferences> preferences, std::shared_ptr<const DevelopStages> stages) {
    Preparation p;
    p.selectDestination = std::move(selectDestination);
    p.unresolvedRecoveryBackups = [](const std::vector<fs::path>& images) {
        return EditRecipe::unresolvedRecoveryBackups(images);
    };
    p.exportImage = ExportLiveDelivery::exportOperation(std::move(preferences), std::move(stages));
    return p;
}

// What a batch carries for its whole life; read-only once started.
struct ExportController::Batch {
    // Filled once in runExport, including a copy of the Preparation, so the batch thread never
    // reads the controller's own fields.
    std::vector<fs::path> targets;
    bool single = false;
    fs::path folder;
    std::string folderName;
    ExportFormat format = ExportFormat::jpeg;
    std::optional<double> scale;
    std::optional<UpscaleMethod> method;
    std::string formatLabel;
    // The catalog generation this batch began; main-thread updates act only while it is still the
    // current one.
    std::uint64_t generation = 0;
    Preparation preparation;
    std::stop_token abandon; // the photo in progress stops part-way
    MainQueue* mainQueue = nullptr;
    // A QPointer, which reads null once the controller is destroyed; the posted closures check it
    // before acting.
    QPointer<ExportController> controller;
};

// A null `defaults` falls back to an in-memory store. A stored folder is restored only when its
// value holds a string.
ExportController::ExportController(MainQueue& mainQueue, Preparation preparation, std::shared_ptr<Preferences> defaults,
                                   QObject* parent)
    : QObject(parent), mainQueue_(mainQueue), preparation_(std::move(preparation)),
      defaults_(defaults ? std::move(defaults) : Preferences::inMemory()) {
    if (auto stored = defaults_->value(exportFolderKey); stored && std::holds_alternative<std::string>(*stored))
        lastExportFolder_ = fs::path(std::get<std::string>(*stored));
}

ExportController::~ExportController() {
    // abandon_ is triggered before the task's own stop, so the photo in progress stops part-way
    // through Batch::abandon instead of finishing; the join then waits for the thread to end.
    abandon_.request_stop();
    if (task_) {
        task_->request_stop();
        if (task_->joinable()) task_->join();
    }
}

void ExportController::post(const std::string& message, std::optional<double> expiresAfter) {
    // Status texts go nowhere once the host is gone.
    if (auto host = host_.lock()) host->postStatus(message, expiresAfter);
}

std::optional<fs::path> ExportController::defaultExportDirectory() const {
    // A remembered folder is returned without checking that it still exists. With no host or no
    // open folder there is no suggestion.
    if (lastExportFolder_) return lastExportFolder_;
    auto host = host_.lock();
    if (!host) return std::nullopt;
    auto folder = host->folder();
    if (!folder) return std::nullopt;
    // Only a folder called "Edited" is offered; a file of that name is not.
    std::error_code ec;
    const fs::path edited = *folder / "Edited";
    // The error_code overload makes a missing or unreadable path count as "not a directory"
    // instead of throwing.
    if (fs::is_directory(edited, ec)) return edited;
    return folder;
}

// Checks in order: a host, a non-empty target list, no target among the decode failures (the first
// in target order is named), and an editable selected photo. The editability check looks at the
// selected photo even for `allShown`.
std::optional<std::string> ExportController::whyNotExport(ExportScope scope) const {
    auto host = host_.lock();
    if (!host) return L10n::tr("Nothing to export", "Empty export status");
    const std::vector<fs::path> targets =
        scope == ExportScope::allShown ? host->visibleImages() : host->effectiveSelection();
    if (targets.empty()) return L10n::tr("Nothing to export", "Empty export status");
    const auto failed = host->decodeFailedURLs();
    for (const auto& target : targets)
        if (failed.count(target))
            return L10n::trf("Couldn't decode %@", {target.filename().string()}, "Initial RAW decode failure status");
    if (!host->selectedImageIsEditable()) return L10n::tr("Developing…", "Preview progress");
    return std::nullopt;
}

void ExportController::requestExport(ExportScope scope, ExportFormat format, std::optional<double> scale,
                                     std::optional<UpscaleMethod> method) {
    auto host = host_.lock();
    if (!host) return;
    // Only one batch at a time: a live task, or a batch still marked as exporting, makes the
    // request do nothing and post nothing.
    if (task_ || batchExporting_) return;
    if (auto why = whyNotExport(scope)) {
        post(*why);
        return;
    }
    const std::vector<fs::path> targets =
        scope == ExportScope::allShown ? host->visibleImages() : host->effectiveSelection();
    // Pending saves are flushed before the uncommitted check and before the batch loads recipes
    // from disk.
    host->flushPendingSave();
    if (auto failure = host->uncommittedFailure(targets)) {
        post(*failure);
        return;
    }
    // This first check refuses early on the main thread; runBatch repeats it because a backup can
    // appear while the picker is open.
    auto recovery = checkRecovery(preparation_, targets);
    if (auto* description = std::get_if<std::string>(&recovery)) {
        post(ExportStatusPresentation::recoveryVerificationFailureMessage(*description));
        return;
    }
    if (auto pairs = pairsInOrder(targets, std::get<RecoveryMap>(recovery)); !pairs.empty()) {
        post(ExportStatusPresentation::unresolvedRecoveryMessage(pairs));
        return;
    }
    DestinationRequest request;
    request.suggestedDirectory = defaultExportDirectory();
    request.prompt = L10n::tr("Export Here", "Export folder picker confirmation button");
    request.message = L10n::trf("Choose a folder for %@ as %@.",
                                {ExportStatusPresentation::targetLabel(static_cast<long long>(targets.size())),
                                 ExportStatusPresentation::formatLabel(format)},
                                "Export destination picker message");
    // The strong host reference is dropped before the modal call so the picker does not keep the
    // editor alive.
    host.reset(); // the modal panel may outlive the editor
    std::optional<fs::path> chosen = preparation_.selectDestination ? preparation_.selectDestination(request)
                                                                    : std::nullopt;
    // A cancelled picker, or an empty path, ends the request without a status line.
    if (!chosen || chosen->empty()) return;
    if (task_ || batchExporting_) return; // a batch started while the panel was open
    // exportStateChanged fires only when the folder changes. The preference is written every time,
    // and its result is ignored.
    if (lastExportFolder_ != chosen) {
        lastExportFolder_ = chosen;
        emit exportStateChanged();
    }
    (void)defaults_->set(exportFolderKey, chosen->string());
    runExport(targets, *chosen, format, scale, method);
}

void ExportController::runExport(std::vector<fs::path> targets, fs::path folder, ExportFormat format,
                                 std::optional<double> scale, std::optional<UpscaleMethod> method) {
    // The thread gets a shared_ptr to a const Batch, which keeps the batch alive and read-only for
    // the thread's whole run.
    auto batch = std::make_shared<Batch>();
    batch->single = targets.size() == 1;
    batch->targets = std::move(targets);
    batch->folderName = folder.filename().string();
    // A path with a trailing separator has an empty filename: "/photos/out/" gives "", so the
    // parent path "/photos/out" supplies "out".
    if (batch->folderName.empty()) batch->folderName = folder.parent_path().filename().string();
    batch->folder = std::move(folder);
    batch->format = format;
    batch->scale = scale;
    batch->method = method;
    batch->formatLabel = ExportStatusPresentation::formatLabel(format);
    // Beginning a new generation makes the pending closures of any earlier batch stale.
    batch->generation = catalog_.beginGeneration();
    batch->preparation = preparation_;
    batch->abandon = abandon_.get_token();
    batch->mainQueue = &mainQueue_;
    batch->controller = this;
    // runBatch takes a std::stop_token first, so the jthread passes it its own token;
    // cancelExport's request_stop reaches the batch that way.
    task_ = std::make_unique<std::jthread>(&ExportController::runBatch, std::shared_ptr<const Batch>(batch));
}

// Only the task's stop is requested, and it is checked before each photo. abandon_ is left alone,
// so the photo in progress finishes.
void ExportController::cancelExport() {
    if (!task_) return;
    post(L10n::tr("Cancelling export…", "Export cancellation status"));
    task_->request_stop();
}

void ExportController::waitForBatchThread() {
    // task_ is not reset here; releaseTask does that later, in the batch's final closure on the
    // main thread.
    if (task_ && task_->joinable()) task_->join();
}

void ExportController::setBatchExporting(bool value) {
    // Signals are emitted only on a real change; setLastExport works the same way.
    if (batchExporting_ == value) return;
    batchExporting_ = value;
    emit exportStateChanged();
}

void ExportController::setLastExport(std::optional<fs::path> value) {
    if (lastExport_ == value) return;
    lastExport_ = std::move(value);
    emit exportStateChanged();
}

void ExportController::releaseTask() {
    if (!task_) return;
    // The thread has posted its last update and is ending.
    if (task_->joinable()) task_->join();
    task_.reset();
}

void ExportController::finishRecoveryBlock(const std::string& message, std::uint64_t generation) {
    // A stale generation leaves the current batch's state untouched.
    if (!isCurrent(generation)) return;
    setBatchExporting(false);
    releaseTask();
    setLastExport(std::nullopt);
    post(message);
}

void ExportController::finishBatch(std::uint64_t generation, const std::string& line,
                                   std::optional<double> expiresAfter, std::optional<fs::path> lastWritten) {
    if (!isCurrent(generation)) return;
    setBatchExporting(false);
    releaseTask();
    setLastExport(std::move(lastWritten));
    post(line, expiresAfter);
}

void ExportController::runBatch(std::stop_token stop, std::shared_ptr<const Batch> batch) {
    // `b` stays valid for the whole function because the `batch` parameter holds the shared_ptr.
    const Batch& b = *batch;
    // The closure captures the QPointer by value and tests it on the main thread, so it does
    // nothing for a destroyed controller.
    const auto onMain = [&b](std::function<void(ExportController&)> action) {
        b.mainQueue->post([controller = b.controller, action = std::move(action)] {
            if (controller) action(*controller);
        });
    };
    const std::uint64_t generation = b.generation;
    memory::pinMappingThreshold();

    // 1. Every recipe, before the first photo renders: edits made meanwhile do not reach
    //    this batch.
    using Loaded = Expected<std::optional<EditRecipe>, Error>;
    // A slot holds nullopt when the load threw, and otherwise the Expected the load returned.
    std::vector<std::optional<Loaded>> recipes;
    recipes.reserve(b.targets.size());
    for (const auto& target : b.targets) {
        try {
            recipes.emplace_back(EditRecipe::load(target));
        } catch (...) { recipes.emplace_back(std::nullopt); }
    }

    // 2. Recovery again: a backup that appeared since the request blocks the batch.
    auto recovery = checkRecovery(b.preparation, b.targets);
    std::string block;
    if (auto* description = std::get_if<std::string>(&recovery))
        block = ExportStatusPresentation::recoveryVerificationFailureMessage(*description);
    else if (auto pairs = pairsInOrder(b.targets, std::get<RecoveryMap>(recovery)); !pairs.empty())
        block = ExportStatusPresentation::unresolvedRecoveryMessage(pairs);
    // A block ends the batch before the start line is posted, so batchExporting is never set to
    // true for it.
    if (!block.empty()) {
        onMain([block, generation](ExportController& c) { c.finishRecoveryBlock(block, generation); });
        return;
    }

    // 3. The start line.
    const long long count = static_cast<long long>(b.targets.size());
    const std::string start = L10n::trf(
        "Exporting %@ as %@…", {ExportStatusPresentation::targetLabel(count), b.formatLabel}, "Export progress status");
    // Until this closure runs, requestExport's one-batch guard rests on task_ alone.
    onMain([start, generation](ExportController& c) {
        if (!c.isCurrent(generation)) return;
        c.setBatchExporting(true);
        c.setLastExport(std::nullopt);
        c.post(start);
    });

    // 4. One photo after another.
    long long successes = 0, failures = 0;
    std::vector<std::string> failedNames;
    std::optional<std::string> firstFailure; // the reason of the first photo that failed
    std::optional<fs::path> lastWritten;
    bool cancelled = false;
    for (std::size_t i = 0; i < b.targets.size(); ++i) {
        // Cancellation is looked at only between photos.
        if (stop.stop_requested()) {
            cancelled = true;
            break;
        }
        const fs::path& target = b.targets[i];
        std::optional<ExportService::Output> output;
        // An unreadable sidecar, and one that lost settings when read, fail the photo:
        // exporting defaulted settings would pass off another picture as this one.
        std::optional<std::string> reason = editsFailureReason(recipes[i]);
        if (!reason) {
            try {
                const auto& loaded = *recipes[i];
                // An Expected holding no recipe (no sidecar) exports a default recipe; `**loaded`
                // unwraps the Expected and then the optional.
                const EditRecipe recipe = *loaded ? **loaded : EditRecipe();
                output = b.preparation.exportImage(recipe, target, b.folder, b.format, b.scale, b.method,
                                                   b.abandon);
            } catch (...) {
                // A decoder, encoder, allocation or file-system failure ends this photo only.
                output.reset();
                reason = failureReason(std::current_exception());
            }
        }
        // Each recipe is dropped as soon as its photo is done, so held recipes shrink as the batch
        // advances.
        recipes[i].reset();
        if (output) {
            ++successes;
            lastWritten = output->url;
            onMain([report = output->processing, target, generation](ExportController& c) {
                // processingCatalogChanged is emitted only when the catalog adopts the report for
                // this generation.
                if (c.catalog_.adopt(report, target, generation)) emit c.processingCatalogChanged();
            });
        } else {
            ++failures;
            failedNames.push_back(target.filename().string());
            if (!firstFailure) firstFailure = reason;
            // The host hears of each failure without a generation check, so a superseded batch's
            // failures still reach it.
            onMain([target, reason = *reason](ExportController& c) {
                if (auto host = c.host_.lock()) host->exportFailed(target, reason);
            });
        }
        output.reset();
        // The render context's caches are cleared after every photo, successful or not.
        image::RenderContext::shared().clearCache();
        image::RenderContext::shared().releaseIdleMemory();
        // Progress goes only to multi-photo batches; the third photo of ten gives "Exporting 3/10
        // …". The count includes failures.
        if (!b.single) {
            const std::string progress = L10n::trf("Exporting %lld/%lld %@… %@/",
                                                   {successes + failures, count, b.formatLabel, b.folderName},
                                                   "Batch export progress status");
            onMain([progress, generation](ExportController& c) {
                if (c.isCurrent(generation)) c.post(progress);
            });
        }
    }

    // 5. The final line.
    std::string line;
    std::optional<double> expiry;
    // Cancellation takes precedence over failures; a single photo gets its own texts; batches tell
    // an all-successful run from a partial one. Only the single-photo success line expires.
    if (cancelled) {
        line = L10n::trf("Export cancelled — %lld of %lld done → %@/", {successes, count, b.folderName},
                         "Cancelled export status");
    } else if (b.single && failures > 0) {
        line = L10n::trf("Export failed: %@", {firstFailure.value_or("")}, "Single export failure status");
    } else if (b.single) {
        const std::string name =
            lastWritten ? lastWritten->filename().string() : L10n::tr("image", "Export filename fallback");
        line = L10n::trf("Exported %@ → %@/", {name, b.folderName}, "Single export completion status");
        expiry = StatusLifetime::successInfo;
    } else if (failures == 0) {
        line = L10n::trf("Exported %lld → %@/", {successes, b.folderName}, "Batch export completion status");
    } else {
        // failedNames is non-empty here because failures > 0. The first failed photo is named once
        // more, escaped, with the first failure's reason.
        line = L10n::trf("Exported %lld → %@/ · %lld failed: %@ — %@: %@",
                         {successes, b.folderName, failures, failedNameList(failedNames),
                          escapedText(failedNames.front()), firstFailure.value_or("")},
                         "Partial batch export failure status");
    }
    // Only a single photo that succeeded gets the processing summary. The catalog is read when the
    // final closure runs, after the adopt closure posted earlier for the same photo.
    const bool addSummary = b.single && !cancelled && failures == 0;
    // `targets` is not empty here because requestExport refuses an empty list.
    const fs::path first = b.targets.front();
    onMain([line, expiry, lastWritten, generation, addSummary, first](ExportController& c) {
        std::string shown = line;
        if (addSummary)
            if (auto report = c.catalog_.report(first))
                shown = L10n::trf("%@ · %@", {line, EnhanceProcessingPresentation::exportSummary(*report)},
                                  "Single export completion with actual processing paths");
        c.finishBatch(generation, shown, expiry, lastWritten);
    });
}

} // namespace vesk
