/*
 * Runs the vision assists (auto tone or levels, white-balance sampling and reset, eye masks, and
 * subject or background masks) without blocking the editor. Each assist copies the host's base
 * image into a job on the host's vision queue, and the result is applied later on the main queue.
 * The template analyse is the shared path. It records the selected URL, catches any exception as
 * an empty result, posts back to the main queue, and applies the result only if this object and
 * its weakly held host are both still alive. Each apply step first lowers its busy flag. It then
 * writes through the host's recipe update and re-reads the recipe to check that the editor
 * accepted the edit before it selects a mask or reports success.
 */
#include "Editor/Vision/AIEnhanceActions.h"

#include <algorithm>
#include <utility>

#include "Engine/Color/AutoAdjust.h"
#include "Engine/Color/AutoLevels.h"
#include "Engine/Color/WhiteBalance.h"
#include "Engine/Color/WhiteBalanceSampler.h"
#include "Localization/L10n.h"
#include "Platform/Log/Log.h"
#include "Platform/Vision/OpenCVVisionBackend.h"

namespace vesk {

namespace {

// Whether the host's recipe holds the local: an edit the editor refused (its reason is
// already on the status line) added nothing, and nothing may be selected or reported.
bool holdsLocal(const AIEnhanceActionsHost& host, const std::string& id) {
    const EditRecipe recipe = host.recipe();
    return std::any_of(recipe.locals.begin(), recipe.locals.end(),
                       [&id](const LocalAdjustment& l) { return l.id == id; });
}

// An eye mask appended at the point and selected; eye placement ends. False when the
// editor refused the edit.
bool placeEyeMask(AIEnhanceActionsHost& host, const NormPoint& at) {
    LocalAdjustment local = LocalAdjustment::enhanceEyes(at, VisionAIEnhanceActions::eyeRadius);
    // The id is read before the move below, which leaves local moved-from.
    const std::string id = local.id;
    host.updateRecipe([&local](EditRecipe& r) { r.locals.push_back(std::move(local)); });
    // After a refusal, eye placement stays armed so the user can try again.
    if (!holdsLocal(host, id)) return false;
    host.selectMask(id);
    host.disarmEyePlacement();
    return true;
}

} // namespace

std::shared_ptr<VisionAIEnhanceActions> VisionAIEnhanceActions::make(MainQueue& mainQueue, Services services) {
    // Objects must be owned by a shared_ptr, because analyse relies on weak_from_this. On an
    // unowned object that pointer is empty, so no result would ever be applied.
    return std::make_shared<VisionAIEnhanceActions>(mainQueue, std::move(services));
}

std::shared_ptr<VisionAIEnhanceActions>
VisionAIEnhanceActions::live(MainQueue& mainQueue, std::shared_ptr<const SubjectMaskProvider> subjects) {
    Services services;
    services.subjects = std::move(subjects);
    // The backend keeps only its settings; each thread loads its own classifiers.
    services.detectEyes = [backend = std::make_shared<const vision::OpenCVVisionBackend>()](const image::Image& image) {
        return EyeDetector::detect(*backend, image);
    };
    return make(mainQueue, std::move(services));
}

VisionAIEnhanceActions::VisionAIEnhanceActions(MainQueue& mainQueue, Services services)
    : mainQueue_(mainQueue), services_(std::move(services)) {
    // A null provider replaces an empty one, so the analysis job can call subjects-> without a
    // check.
    if (!services_.subjects) services_.subjects = SubjectMaskProvider::null();
}

template <class Result>
void VisionAIEnhanceActions::analyse(AIEnhanceActionsHost& host, std::function<Result()> analyse,
                                     std::function<void(AIEnhanceActionsHost&, bool, std::optional<Result>)> apply) {
    // The URL is captured now so that a result arriving after the user switches image can be
    // recognised and ignored.
    const auto url = host.selectedURL();
    // The job holds only a weak reference, so a pending analysis does not keep the actions alive.
    // If they are gone, the result is dropped.
    std::weak_ptr<VisionAIEnhanceActions> weakSelf = weak_from_this();
    MainQueue* mainQueue = &mainQueue_;
    auto finish = [weakSelf, url, apply](std::optional<Result> result, bool analysed) {
        const auto self = weakSelf.lock();
        if (!self) return;
        const auto host = self->host_.lock();
        if (!host) return;
        // stillSelected is false both when the queue refused the job and when the user has moved
        // to another image. The apply step still runs in those cases so it can lower its busy
        // flag.
        apply(*host, analysed && host->selectedURL() == url, std::move(result));
    };
    const bool queued = host.visionQueue().async([analyse = std::move(analyse), finish, mainQueue] {
        // An exception has nowhere to go from a queued job but the end of the program:
        // the analysis failed, and the assist says so as it says it found nothing.
        std::optional<Result> result;
        try {
            result = analyse();
        } catch (const std::exception& error) {
            log::named("Assists").warning(std::string("An assist's analysis failed: ") + error.what());
        } catch (...) {
            log::named("Assists").warning("An assist's analysis failed");
        }
        // The result is posted back even when it is empty, so every started analysis reaches its
        // apply step.
        mainQueue->post([finish, result = std::move(result)]() mutable { finish(std::move(result), true); });
    });
    // A queue in shutdown runs nothing: the running flags still come down.
    if (!queued) finish(std::nullopt, false);
}

// --- Tone and white balance ---------------------------------------------------------------

void VisionAIEnhanceActions::applyAutoBaseline(AppliedAutoAdjust kind) {
    // The status text is chosen before the job starts, so the apply step posts the text that
    // matches the requested kind.
    const std::string status = kind == AppliedAutoAdjust::tone ? L10n::tr("Auto tone applied", "Auto tone status")
                                                               : L10n::tr("Auto levels applied", "Auto levels status");
    const auto host = host_.lock();
    if (!host) return;
    const auto base = host->base();
    if (!base || !host->selectedURL()) return;
    // Both flags are set before queueing, so the UI shows progress at once. Every outcome of apply
    // lowers the analysing flag again.
    host->setActiveAutoKind(kind);
    host->setAnalyzingAuto(true);
    analyse<GlobalAdjustments>(
        *host,
        [base = *base, kind] {
            return kind == AppliedAutoAdjust::tone ? AutoAdjust::suggest(base) : AutoLevels::suggest(base);
        },
        [kind, status](AIEnhanceActionsHost& h, bool stillSelected, std::optional<GlobalAdjustments> found) {
            h.setAnalyzingAuto(false);
            if (!stillSelected) return;
            if (!found) {
                // Nothing was applied: the button must not show this kind as applied.
                h.setActiveAutoKind(std::nullopt);
                return;
            }
            const GlobalAdjustments& suggestion = *found;
            // The whole global block is replaced by the suggestion, not merged with the current
            // values.
            h.updateRecipeWithRawDenoise([&suggestion](EditRecipe& r) { r.global = suggestion; });
            if (!(h.recipe().global == suggestion)) return; // refused: the editor said why
            // The update cleared the active kind; the applied one is shown again.
            h.setActiveAutoKind(kind);
            h.postStatus(status, StatusLifetime::appliedStep);
        });
}

void VisionAIEnhanceActions::sampleWhiteBalance(const NormPoint& point) {
    const auto host = host_.lock();
    if (!host) return;
    // The sampler is disarmed before any check, so a click always ends sampling, even when no
    // image is open.
    host->disarmWBSampler();
    const auto base = host->base();
    if (!base || !host->selectedURL()) return;
    // The outer optional is empty when the analysis threw or never ran. The inner one is empty
    // when no mean colour could be sampled.
    analyse<std::optional<RGBColor>>(
        *host, [base = *base, point] { return WhiteBalanceSampler::meanRGB(base, point, whiteBalancePatch); },
        [](AIEnhanceActionsHost& h, bool stillSelected, std::optional<std::optional<RGBColor>> sampled) {
            if (!sampled || !*sampled || !stillSelected) return;
            const RGBColor& sample = **sampled;
            // Set, not added: the base image carries none of the recipe's white balance.
            const WhiteBalance::WBResult shift = WhiteBalance::shift(sample);
            h.updateRecipe([shift](EditRecipe& r) {
                r.global.temperature = shift.temperature;
                r.global.tint = shift.tint;
            });
            const EditRecipe written = h.recipe();
            // Both written fields are compared so that a refused edit posts no status.
            if (written.global.temperature != shift.temperature || written.global.tint != shift.tint) return;
            h.postStatus(L10n::tr("White balance set from sampled point", "White balance sample status"),
                         StatusLifetime::appliedStep);
        });
}

void VisionAIEnhanceActions::resetWhiteBalanceToAsShot() {
    // The member only forwards to the free function, which needs just a host.
    if (const auto host = host_.lock()) vesk::resetWhiteBalanceToAsShot(*host);
}

// With no image open, the sampler is only disarmed. For a raw image the neutral temperature and
// tint are cleared as well. The status is posted without re-reading the recipe.
void resetWhiteBalanceToAsShot(AIEnhanceActionsHost& host) {
    if (!host.selectedURL()) {
        host.disarmWBSampler();
        return;
    }
    const bool raw = host.selectedImageIsRaw();
    host.updateRecipe([raw](EditRecipe& r) {
        r.global.temperature = 0;
        r.global.tint = 0;
        if (raw) {
            r.rawParams.neutralTemperature.reset();
            r.rawParams.neutralTint.reset();
        }
    });
    host.disarmWBSampler();
    host.postStatus(L10n::tr("White balance reset to As Shot", "White balance reset status"),
                    StatusLifetime::appliedStep);
}

// --- Eyes -----------------------------------------------------------------------------------

void VisionAIEnhanceActions::addEnhanceEyes(const NormPoint& at) {
    if (const auto host = host_.lock()) placeEyeMask(*host, at);
}

void VisionAIEnhanceActions::autoEnhanceEyes() {
    const auto host = host_.lock();
    if (!host) return;
    const auto base = host->base();
    if (!base || !host->selectedURL()) {
        // A nullopt lifetime is passed for these progress and guidance messages. The applied
        // results below use appliedStep or successInfo instead.
        host->postStatus(L10n::tr("Open an image first", "Eye detection unavailable status"), std::nullopt);
        return;
    }
    host->setDetectingEyes(true);
    host->postStatus(L10n::tr("Detecting eyes…", "Eye detection progress status"), std::nullopt);
    analyse<std::vector<EyeCandidate>>(
        *host,
        [detect = services_.detectEyes, base = *base] { return detect ? detect(base) : std::vector<EyeCandidate>{}; },
        [](AIEnhanceActionsHost& h, bool stillSelected, std::optional<std::vector<EyeCandidate>> found) {
            h.setDetectingEyes(false);
            if (!stillSelected) return;
            // A failed detection found nothing usable: the centre fallback below.
            const std::vector<EyeCandidate> candidates = found.value_or(std::vector<EyeCandidate>{});
            std::vector<NormPoint> chosen;
            // At most two candidates at or above the confidence threshold are taken, in the
            // detector's order.
            for (const EyeCandidate& c : candidates)
                if (c.confidence >= EyeDetector::minAutoPlaceConfidence && chosen.size() < 2) chosen.push_back(c.point);
            if (!chosen.empty()) {
                std::vector<LocalAdjustment> masks;
                for (const NormPoint& p : chosen) masks.push_back(LocalAdjustment::enhanceEyes(p, eyeRadius));
                h.updateRecipe([&masks](EditRecipe& r) {
                    for (const LocalAdjustment& l : masks) r.locals.push_back(l);
                });
                // Both masks come from a single update, so finding the last one is taken as proof
                // that the editor accepted the edit.
                if (!holdsLocal(h, masks.back().id)) return;
                const EditRecipe recipe = h.recipe();
                // The mask selected is the last local, which is the second chosen eye when there
                // are two.
                h.selectMask(recipe.locals.empty() ? std::nullopt
                                                   : std::optional<std::string>(recipe.locals.back().id));
                h.postStatus(chosen.size() == 1
                                 ? L10n::tr("Placed 1 eye mask", "Eye mask placement status")
                                 : L10n::trf("Placed %lld eye masks", {static_cast<long long>(chosen.size())},
                                             "Eye mask placement status"),
                             StatusLifetime::appliedStep);
                return;
            }
            // When no candidate is confident enough, the first one is used whatever its
            // confidence.
            if (!candidates.empty()) {
                if (!placeEyeMask(h, candidates.front().point)) return;
                h.postStatus(
                    L10n::tr("Placed a mask near the subject — drag it onto the eye", "Eye saliency fallback status"),
                    StatusLifetime::successInfo);
                return;
            }
            // With no candidates at all, including after a failed detection, the mask goes at the
            // image centre.
            if (!placeEyeMask(h, NormPoint(0.5, 0.5))) return;
            h.postStatus(L10n::tr("Couldn’t find an eye — placed a mask at center; drag it over the eye",
                                  "Eye detection fallback status"),
                         StatusLifetime::successInfo);
        });
}

// --- Subject masks ------------------------------------------------------------------------

void VisionAIEnhanceActions::addSharpenObject(const std::optional<NormPoint>& focusPoint) {
    // Placement is disarmed whatever the outcome, before any detection starts.
    if (const auto host = host_.lock()) host->disarmSharpenObjectPlacement();
    std::string finding = L10n::tr("Finding object…", "Object detection progress status");
    // The miss message depends on whether the user tapped a point or asked for the whole subject.
    std::string miss = focusPoint ? L10n::tr("No subject found there — click directly on the animal",
                                             "Tapped object detection failure status")
                                  : L10n::tr("No subject found — use Tap Object and click directly on the animal",
                                             "Whole subject detection failure status");
    addVerifiedSubjectLocal(
        focusPoint, std::move(finding), std::move(miss),
        [focusPoint](const LocalAdjustment& local) {
            // This predicate picks out a non-inverted subject mask with the same focus point,
            // which the new sharpen local replaces.
            const SubjectMask* mask = local.mask.get<SubjectMask>();
            return mask && !mask->inverted && mask->focusPoint == focusPoint;
        },
        [](const std::optional<NormPoint>& focus) { return LocalAdjustment::sharpenObject(focus); });
}

void VisionAIEnhanceActions::cleanBackground() {
    addVerifiedSubjectLocal(
        std::nullopt, L10n::tr("Finding subject…", "Subject detection progress status"),
        L10n::tr("No subject found — can't isolate the background", "Background isolation failure status"),
        [](const LocalAdjustment& local) {
            const SubjectMask* mask = local.mask.get<SubjectMask>();
            // This predicate picks out an inverted subject mask with no focus point, so a new
            // background clean replaces an earlier one.
            return mask && mask->inverted && !mask->focusPoint;
        },
        [](const std::optional<NormPoint>&) { return LocalAdjustment::cleanBackground(); });
}

void VisionAIEnhanceActions::addVerifiedSubjectLocal(const std::optional<NormPoint>& focusPoint, std::string finding,
                                                     std::string miss, Replaces replaces, MakeLocal make) {
    // The finding and miss texts are passed in so that each caller reports its own progress and
    // failure.
    const auto host = host_.lock();
    if (!host) return;
    const auto base = host->base();
    const auto url = host->selectedURL();
    if (!base || !url) return;
    host->setDetectingSubject(true);
    host->postStatus(finding, std::nullopt);
    analyse<VisionMaskResult>(
        *host,
        [subjects = services_.subjects, base = *base, focusPoint] {
            return subjects->evaluate(base, VisionMaskRoute::subject(focusPoint));
        },
        [finding, miss, replaces, make, focusPoint, url = *url](AIEnhanceActionsHost& h, bool stillSelected,
                                                                std::optional<VisionMaskResult> found) {
            h.setDetectingSubject(false);
            if (!stillSelected) {
                // The progress text is cleared only if nothing newer has replaced it on the status
                // line.
                h.clearStatusIfStillShowing(finding);
                return;
            }
            // A failed evaluation is told as a subject not found.
            if (!found || found->kind != VisionMaskStatus::coverage) {
                h.postStatus(miss, StatusLifetime::successInfo);
                return;
            }
            // Kept before the local exists, so its first render finds the mask computed.
            h.cacheSubjectMask(*found, url, focusPoint);
            const LocalAdjustment local = make(focusPoint);
            h.updateRecipe([&local, &replaces](EditRecipe& r) {
                auto& items = r.locals.mutableItems();
                // The matching masks are removed and the new local is appended inside one update,
                // so the swap applies or is refused as a whole.
                items.erase(std::remove_if(items.begin(), items.end(), replaces), items.end());
                items.push_back(local);
            });
            if (!holdsLocal(h, local.id)) return;
            h.selectMask(local.id);
            // On success the finding message is cleared; the newly selected mask shows the
            // outcome.
            h.postStatus(std::nullopt, std::nullopt);
        });
}

} // namespace vesk
