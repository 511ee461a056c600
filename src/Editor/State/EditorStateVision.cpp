// Vision masks on demand and the hover highlight of EditorState. The catalog, the
// in-flight keys and the hover generation live on the main thread; evaluations run on
// the vision queue and the highlight's pixel work on the overlay queue. Neither holds
// the editor: each reports back through the main queue and a weak reference, and a
// report for another photo or an older generation is dropped.

#include <algorithm>

#include <QPointer>

#include "Editor/State/EditorState.h"
#include "Editor/State/HoverHighlightBuild.h"
#include "Engine/MaskRender/MaskOverlay.h"
#include "Platform/Image/RenderContext.h"

namespace vesk {

namespace {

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

// --- Vision masks --------------------------------------------------------------------

void EditorState::computeSubjectMasksIfNeeded(const image::Image& base, const FileURL& url,
                                              const std::vector<VisionMaskRoute>& foci) {
    subjectMaskCatalog_.setWanted(foci, url);
    wantedSubjectMaskRoutes_->set(url, foci);
    for (const VisionMaskRoute& route : foci) {
        if (subjectMaskCatalog_.isResolved(route, url)) continue; // a failure is not retried while stored
        if (computingSubjectMaskFoci_.count({url.string(), route})) continue;
        computeSubjectMask(base, url, route, true);
    }
}

void EditorState::computeSubjectMask(const image::Image& base, const FileURL& url, const VisionMaskRoute& route,
                                     bool redevelop) {
    const SubjectMaskRequestKey key{url.string(), route};
    computingSubjectMaskFoci_.insert(key);
    std::weak_ptr<EditorState> weak = anchor_;
    MainQueue* main = &mainQueue_;
    std::shared_ptr<const SubjectMaskProvider> provider = services_.vision;
    std::shared_ptr<const SubjectMaskWantedRoutes> wanted = wantedSubjectMaskRoutes_;
    services_.visionQueue->async([weak, main, provider, wanted, base, url, route, key, redevelop] {
        // A recipe route the recipe dropped while the job waited is not computed: the
        // editor asks again if it ever wants it back.
        if (redevelop && !wanted->contains(url, route)) {
            main->post([weak, url, route, key] {
                const std::shared_ptr<EditorState> editor = weak.lock();
                if (!editor) return;
                editor->computingSubjectMaskFoci_.erase(key);
                if (editor->wantedSubjectMaskRoutes_->contains(url, route)) editor->render();
            });
            return;
        }
        VisionMaskResult result = evaluate(*provider, base, route);
        main->post([weak, result = std::move(result), url, route, key, redevelop]() mutable {
            const std::shared_ptr<EditorState> editor = weak.lock();
            if (!editor) return;
            EditorState& self = *editor;
            const auto& shown = self.coordinator_->baseURL();
            if (shown && *shown == url) {
                self.subjectMaskCatalog_.adopt(std::move(result), route, url);
                ++self.subjectMaskGeneration_;
            }
            self.computingSubjectMaskFoci_.erase(key);
            if (redevelop) self.render();
            if (self.toolState_.hoverHighlight()) self.scheduleHoverHighlight();
        });
    });
}

void EditorState::cacheSubjectMask(const VisionMaskResult& result, const std::filesystem::path& url,
                                   const std::optional<NormPoint>& focus) {
    // A late result of a photo the user has left would empty the shown photo's catalog.
    const auto& shown = coordinator_->baseURL();
    if (!shown || *shown != url) return;
    subjectMaskCatalog_.adopt(result, VisionMaskRoute::subject(focus), url);
    ++subjectMaskGeneration_;
}

// --- Hover highlight ----------------------------------------------------------------------

void EditorState::scheduleHoverHighlight() {
    if (!coordinator_->base() || !toolState_.hoverHighlight() || showBefore_ || toolState_.cropping()) {
        clearHoverHighlight();
        return;
    }
    QPointer<EditorState> weak(this);
    hoverDebounce_->schedule(hoverDebounceSeconds, [weak] {
        if (weak) weak->buildHoverHighlight();
    });
}

void EditorState::clearHoverHighlight() {
    hoverDebounce_->cancel();
    ++hoverGen_;
    if (coordinator_->renderOutput().hoverHighlight()) coordinator_->renderOutput().setHoverHighlight(nullptr);
}

void EditorState::kickHoverSubject(const FileURL& url, const VisionMaskRoute& route) {
    if (subjectMaskCatalog_.isResolved(route, url)) return;
    if (computingSubjectMaskFoci_.count({url.string(), route})) return;
    const auto base = coordinator_->base();
    if (!base) return;
    computeSubjectMask(*base, url, route, false);
}

void EditorState::buildHoverHighlight() {
    const auto base = coordinator_->base();
    const auto target = toolState_.hoverHighlight();
    const auto& url = coordinator_->baseURL();
    if (!base || !target || showBefore_ || toolState_.cropping() || !url) {
        clearHoverHighlight();
        return;
    }
    RenderOutputModel& output = coordinator_->renderOutput();
    HoverHighlightSnapshot snapshot{currentRecipe(), *base, std::nullopt, std::nullopt, {}};

    if (target->isSubject()) {
        const VisionMaskRoute route = VisionMaskRoute::subject();
        const VisionMaskResult* result = subjectMaskCatalog_.result(route, *url);
        if (!result || result->kind == VisionMaskResult::Kind::unavailable || !result->image) {
            kickHoverSubject(*url, route);
            output.setHoverHighlight(nullptr);
            return;
        }
        snapshot.subjectRaster = result->image;
    } else {
        const EditRecipe& recipe = snapshot.recipe;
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
        const bool useLegacy = recipe.schemaVersion <= EditRecipe::legacySharedSubjectMaskVersion && legacy.found;
        const SubjectRenderFocus focus = [&](const SubjectMask& m) -> std::optional<NormPoint> {
            return useLegacy ? legacy.focus : m.focusPoint;
        };
        bool missing = false;
        for (const VisionMaskRoute& route : recipe.locals[static_cast<std::size_t>(index)].visionRasterFoci(focus)) {
            if (subjectMaskCatalog_.isResolved(route, *url)) continue; // an unavailable entry counts as present
            kickHoverSubject(*url, route);
            missing = true;
        }
        if (missing) {
            output.setHoverHighlight(nullptr);
            return;
        }
        snapshot.localIndex = index;
        snapshot.subjectMasks = subjectMaskCatalog_.resolvedMasks();
    }

    // Everything from here on is pixel work: it runs on the overlay queue and comes
    // back only if nothing newer was asked for meanwhile.
    const std::uint64_t gen = ++hoverGen_;
    const HoverTarget captured = *target;
    std::weak_ptr<EditorState> weak = anchor_;
    MainQueue* main = &mainQueue_;
    std::shared_ptr<PreviewEngine> engine = services_.previewEngine;
    services_.overlayQueue->async([weak, main, engine, snapshot = std::move(snapshot), gen, captured] {
        HoverHighlightResult result = buildHoverHighlightBitmap(snapshot, *engine);
        main->post([weak, result = std::move(result), gen, captured] {
            const std::shared_ptr<EditorState> editor = weak.lock();
            if (!editor) return;
            EditorState& self = *editor;
            if (self.hoverGen_ != gen || self.toolState_.hoverHighlight() != captured) return;
            if (result.maskFailed) {
                self.clearHoverHighlight();
                return;
            }
            if (result.bitmap) self.coordinator_->renderOutput().setHoverHighlight(result.bitmap);
        });
    });
}

} // namespace vesk
