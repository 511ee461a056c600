/*
 * Evaluates subject masks on the vision queue and builds hover highlights on the overlay queue,
 * with every report coming back through the main queue. Queued work holds anchor_ weakly, so a
 * report that arrives after destruction does nothing. computingFoci_ allows one evaluation in
 * flight per path and route. Adopted results bump generation_. Each hover build carries the
 * hoverGen_ it started with, and only a build whose number is still current is shown.
 */
#include "Editor/Vision/VisionMaskJobs.h"

#include <algorithm>

#include "Editor/Vision/HoverHighlightBuild.h"
#include "Engine/MaskRender/MaskOverlay.h"
#include "Platform/Image/RenderContext.h"

namespace vesk {

namespace {

// Seconds handed to hoverDebounce_ before buildHoverHighlight runs.
constexpr double hoverDebounceSeconds = 0.12;

// A failure of the provider (out of memory in a backend) is an unavailable result.
VisionMaskResult evaluate(const SubjectMaskProvider& provider, const image::Image& base, const VisionMaskRoute& route) {
    try {
        return provider.evaluate(base, route);
    } catch (...) {
        return VisionMaskResult::unavailable();
    }
}

} // namespace

VisionMaskJobs::VisionMaskJobs(MainQueue& mainQueue, Services services, PreviewRenderCoordinator& coordinator,
                               const ToolState& toolState)
    : mainQueue_(mainQueue), services_(std::move(services)), coordinator_(coordinator), toolState_(toolState),
      anchor_(this, [](VisionMaskJobs*) {}), hoverDebounce_(mainQueue) {}

// Resetting the anchor first expires every weak pointer held by queued jobs before any member they
// would touch is destroyed.
VisionMaskJobs::~VisionMaskJobs() { anchor_.reset(); }

void VisionMaskJobs::renderWithVisionMasks() {
    if (const auto host = host_.lock()) host->renderWithVisionMasks();
}

bool VisionMaskJobs::showBefore() const {
    const auto host = host_.lock();
    return host && host->showBefore();
}

// --- Vision masks --------------------------------------------------------------------

void VisionMaskJobs::computeSubjectMasksIfNeeded(const image::Image& base, const FileURL& url,
                                              const std::vector<VisionMaskRoute>& foci) {
    // The catalog prunes against the new routes, and the thread-safe copy lets jobs that are still
    // waiting skip routes that were dropped.
    catalog_.setWanted(foci, url);
    wantedRoutes_->set(url, foci);
    for (const VisionMaskRoute& route : foci) {
        if (catalog_.isResolved(route, url)) continue; // a failure is not retried while stored
        // A route already being evaluated for this path is not queued a second time.
        if (computingFoci_.count({url.string(), route})) continue;
        computeSubjectMask(base, url, route, true);
    }
}

void VisionMaskJobs::computeSubjectMask(const image::Image& base, const FileURL& url, const VisionMaskRoute& route,
                                     bool redevelop) {
    const SubjectMaskRequestKey key{url.string(), route};
    // The key stays in place until the main-queue report erases it, even when the job is skipped.
    computingFoci_.insert(key);
    std::weak_ptr<VisionMaskJobs> weak = anchor_;
    MainQueue* main = &mainQueue_;
    std::shared_ptr<const SubjectMaskProvider> provider = services_.provider;
    std::shared_ptr<const SubjectMaskWantedRoutes> wanted = wantedRoutes_;
    services_.visionQueue->async([weak, main, provider, wanted, base, url, route, key, redevelop] {
        // A recipe route the recipe dropped while the job waited is not computed: the
        // editor asks again if it ever wants it back.
        if (redevelop && !wanted->contains(url, route)) {
            // Only render-driven jobs are skipped; hover kicks always evaluate. The re-render runs
            // only when the route is wanted again, because a request for it made while this key
            // was still in flight was passed over.
            main->post([weak, url, route, key] {
                const std::shared_ptr<VisionMaskJobs> jobs = weak.lock();
                if (!jobs) return;
                jobs->computingFoci_.erase(key);
                if (jobs->wantedRoutes_->contains(url, route)) jobs->renderWithVisionMasks();
            });
            return;
        }
        VisionMaskResult result = evaluate(*provider, base, route);
        main->post([weak, result = std::move(result), url, route, key, redevelop]() mutable {
            const std::shared_ptr<VisionMaskJobs> jobs = weak.lock();
            if (!jobs) return;
            VisionMaskJobs& self = *jobs;
            const auto& shown = self.coordinator_.baseURL();
            // A result for a photo no longer on screen is dropped. Adopting it would move the
            // catalog to that path and empty the current photo's masks.
            if (shown && *shown == url) {
                self.catalog_.adopt(std::move(result), route, url);
                ++self.generation_;
            }
            // The key is erased whether or not the result was kept, so the route can be requested
            // again.
            self.computingFoci_.erase(key);
            if (redevelop) self.renderWithVisionMasks();
            // A new mask may be the one the hovered chip was waiting for, so the highlight is
            // scheduled again.
            if (self.toolState_.hoverHighlight()) self.scheduleHoverHighlight();
        });
    });
}

void VisionMaskJobs::cacheSubjectMask(const VisionMaskResult& result, const std::filesystem::path& url,
                                   const std::optional<NormPoint>& focus) {
    // A late result of a photo the user has left would empty the shown photo's catalog.
    const auto& shown = coordinator_.baseURL();
    if (!shown || *shown != url) return;
    catalog_.adopt(result, VisionMaskRoute::subject(focus), url);
    ++generation_;
}

// --- Hover highlight ----------------------------------------------------------------------

void VisionMaskJobs::scheduleHoverHighlight() {
    // Any of these conditions means nothing should be highlighted, so any pending or shown
    // highlight is removed at once rather than after the debounce.
    if (!coordinator_.base() || !toolState_.hoverHighlight() || showBefore() || toolState_.cropping()) {
        clearHoverHighlight();
        return;
    }
    std::weak_ptr<VisionMaskJobs> weak = anchor_;
    hoverDebounce_.schedule(hoverDebounceSeconds, [weak] {
        if (const auto jobs = weak.lock()) jobs->buildHoverHighlight();
    });
}

void VisionMaskJobs::clearHoverHighlight() {
    hoverDebounce_.cancel();
    // Bumping hoverGen_ makes any build already on the overlay queue drop its result when it
    // reports back.
    ++hoverGen_;
    if (coordinator_.renderOutput().hoverHighlight()) coordinator_.renderOutput().setHoverHighlight(nullptr);
}

void VisionMaskJobs::kickHoverSubject(const FileURL& url, const VisionMaskRoute& route) {
    // Hover kicks pass redevelop false: they are never skipped by the wanted check and never
    // trigger a re-render.
    if (catalog_.isResolved(route, url)) return;
    if (computingFoci_.count({url.string(), route})) return;
    const auto base = coordinator_.base();
    if (!base) return;
    computeSubjectMask(*base, url, route, false);
}

void VisionMaskJobs::buildHoverHighlight() {
    const auto base = coordinator_.base();
    const auto target = toolState_.hoverHighlight();
    const auto& url = coordinator_.baseURL();
    if (!base || !target || showBefore() || toolState_.cropping() || !url) {
        clearHoverHighlight();
        return;
    }
    RenderOutputModel& output = coordinator_.renderOutput();
    const auto host = host_.lock();
    // With the host gone, the method returns without clearing anything.
    if (!host) return;
    HoverHighlightSnapshot snapshot{host->recipe(), *base, std::nullopt, std::nullopt, {}};

    if (target->isSubject()) {
        const VisionMaskRoute route = VisionMaskRoute::subject();
        const VisionMaskResult* result = catalog_.result(route, *url);
        // An unavailable result is already resolved, so kickHoverSubject does not start it again
        // and the highlight simply stays empty.
        if (!result || result->kind == VisionMaskResult::Kind::unavailable || !result->image) {
            kickHoverSubject(*url, route);
            output.setHoverHighlight(nullptr);
            return;
        }
        snapshot.subjectRaster = result->image;
    } else {
        const EditRecipe& recipe = snapshot.recipe;
        // The local is looked up by id in the recipe's copy; a local that has since been deleted
        // clears the highlight.
        std::ptrdiff_t index = -1;
        for (std::size_t i = 0; i < recipe.locals.size(); ++i)
            if (recipe.locals[i].id == target->localID) {
                index = static_cast<std::ptrdiff_t>(i);
                break;
            }
        if (index < 0) {
            clearHoverHighlight();
            return;
        }
        const EditRecipe::LegacyFocus legacy = recipe.legacyFirstActiveSubjectFocus();
        // Old-schema recipes that have an active subject focus use that single focus for every
        // subject mask, instead of each mask's own point.
        const bool useLegacy = recipe.schemaVersion <= EditRecipe::legacySharedSubjectMaskVersion && legacy.found;
        const SubjectRenderFocus focus = [&](const SubjectMask& m) -> std::optional<NormPoint> {
            return useLegacy ? legacy.focus : m.focusPoint;
        };
        bool missing = false;
        for (const VisionMaskRoute& route : recipe.locals[static_cast<std::size_t>(index)].visionRasterFoci(focus)) {
            if (catalog_.isResolved(route, *url)) continue; // an unavailable entry counts as present
            kickHoverSubject(*url, route);
            missing = true;
        }
        // Every missing route has been kicked. The highlight stays empty until their reports
        // arrive and reschedule it.
        if (missing) {
            output.setHoverHighlight(nullptr);
            return;
        }
        snapshot.localIndex = index;
        snapshot.subjectMasks = catalog_.resolvedMasks();
    }

    // Everything from here on is pixel work: it runs on the overlay queue and comes
    // back only if nothing newer was asked for meanwhile.
    const std::uint64_t gen = ++hoverGen_;
    // The target is copied so the report can check that the same thing is still hovered.
    const HoverTarget captured = *target;
    std::weak_ptr<VisionMaskJobs> weak = anchor_;
    MainQueue* main = &mainQueue_;
    std::shared_ptr<PreviewEngine> engine = services_.previewEngine;
    services_.overlayQueue->async([weak, main, engine, snapshot = std::move(snapshot), gen, captured] {
        HoverHighlightResult result = buildHoverHighlightBitmap(snapshot, *engine);
        main->post([weak, result = std::move(result), gen, captured] {
            const std::shared_ptr<VisionMaskJobs> jobs = weak.lock();
            if (!jobs) return;
            VisionMaskJobs& self = *jobs;
            // A newer build, a clear, or a change of hovered target since this build started
            // discards its result.
            if (self.hoverGen_ != gen || self.toolState_.hoverHighlight() != captured) return;
            if (result.maskFailed) {
                self.clearHoverHighlight();
                return;
            }
            // A null bitmap from a failed build leaves the current highlight as it is.
            if (result.bitmap) self.coordinator_.renderOutput().setHoverHighlight(result.bitmap);
        });
    });
}

} // namespace vesk
