#pragma once
// The vision masks of the photo on screen, evaluated on demand, and the hover highlight.
// The catalog, the in-flight keys and the hover generation live on the main thread;
// evaluations run on the vision queue and the highlight's pixel work on the overlay
// queue. Neither holds the editor: each reports back through the main queue and a weak
// reference, and a report for another photo or an older generation is dropped.
//
// The editor state owns one and reads the preview base and the tool modes through the
// references it gives; the rest of the editor it reaches through its host, held weakly.
// Main thread only, apart from the jobs it queues.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <unordered_set>
#include <vector>

#include "Editor/Preview/PreviewRenderCoordinator.h"
#include "Editor/Runtime/MainQueueDebouncedWork.h"
#include "Editor/Tools/ToolState.h"
#include "Editor/Vision/SubjectMaskCatalog.h"
#include "Engine/MaskRender/SubjectMaskProvider.h"
#include "Engine/Recipe/EditRecipe.h"
#include "Platform/Dispatch/MainQueue.h"
#include "Platform/Dispatch/SerialQueue.h"

namespace vesk {

class PreviewEngine;

// What the jobs need of the editor beyond the preview and the tool modes.
class VisionMaskJobsHost {
public:
    virtual ~VisionMaskJobsHost() = default;
    virtual EditRecipe recipe() const = 0;
    // The before image is on screen: there is no highlight.
    virtual bool showBefore() const = 0;
    // A mask the render wanted arrived, or will not be computed: render again.
    virtual void renderWithVisionMasks() = 0;

protected:
    VisionMaskJobsHost() = default;
    VisionMaskJobsHost(const VisionMaskJobsHost&) = default;
    VisionMaskJobsHost& operator=(const VisionMaskJobsHost&) = default;
};

class VisionMaskJobs {
public:
    struct Services {
        std::shared_ptr<SerialExecutor> visionQueue;         // the evaluations
        std::shared_ptr<SerialExecutor> overlayQueue;        // the highlight's pixel work
        std::shared_ptr<const SubjectMaskProvider> provider; // required
        std::shared_ptr<PreviewEngine> previewEngine;        // required
    };

    VisionMaskJobs(MainQueue& mainQueue, Services services, PreviewRenderCoordinator& coordinator,
                   const ToolState& toolState);
    ~VisionMaskJobs();

    VisionMaskJobs(const VisionMaskJobs&) = delete;
    VisionMaskJobs& operator=(const VisionMaskJobs&) = delete;

    void attach(std::weak_ptr<VisionMaskJobsHost> host) { host_ = std::move(host); }

    const SubjectMaskCatalog& catalog() const { return catalog_; }
    // Counts the catalog's changes for the photo on screen.
    long long generation() const { return generation_; }

    // Declares the routes the render wants and starts every missing one that is not
    // already being evaluated.
    void computeSubjectMasksIfNeeded(const image::Image& base, const FileURL& url,
                                     const std::vector<VisionMaskRoute>& foci);
    // Adopts a mask an assist computed; a result for a photo other than the one on
    // screen is dropped, so a late answer never wipes the current photo's masks.
    void cacheSubjectMask(const VisionMaskResult& result, const std::filesystem::path& url,
                          const std::optional<NormPoint>& focus);

    // Builds the highlight of the hovered mask chip after a short quiet, or clears it
    // when there is nothing to highlight.
    void scheduleHoverHighlight();

private:
    void computeSubjectMask(const image::Image& base, const FileURL& url, const VisionMaskRoute& route, bool redevelop);
    void buildHoverHighlight();
    void clearHoverHighlight();
    void kickHoverSubject(const FileURL& url, const VisionMaskRoute& route);
    void renderWithVisionMasks();
    bool showBefore() const;

    MainQueue& mainQueue_;
    Services services_;
    PreviewRenderCoordinator& coordinator_;
    const ToolState& toolState_;
    std::weak_ptr<VisionMaskJobsHost> host_;
    // Queued work holds the jobs weakly through this; reset first in the destructor.
    std::shared_ptr<VisionMaskJobs> anchor_;

    // Vision masks of the photo on screen and the evaluations in flight.
    SubjectMaskCatalog catalog_;
    std::shared_ptr<SubjectMaskWantedRoutes> wantedRoutes_ = std::make_shared<SubjectMaskWantedRoutes>();
    long long generation_ = 0;
    std::unordered_set<SubjectMaskRequestKey, SubjectMaskRequestKeyHash> computingFoci_;
    // The hover highlight: the pending build and the generation of running builds.
    MainQueueDebouncedWork hoverDebounce_;
    std::uint64_t hoverGen_ = 0;
};

} // namespace vesk
