#pragma once
// The object behind the editor's one-click assists. Each analysing assist reads the
// host on the main thread (the decoded base image, the photo's path and its own inputs),
// analyses on the host's serial vision queue, and comes back through the main queue
// holding only weak references to itself and to the host; a result for a photo that is
// no longer selected (compared by path, never by index) is dropped. The object keeps
// nothing between calls and does not stop overlapping runs: each applies its own result
// when it arrives. Main thread only, apart from the analysis jobs it queues.

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "Editor/Services/EditorServices.h"
#include "Engine/MaskRender/SubjectMaskProvider.h"
#include "Engine/Vision/EyeDetector.h"
#include "Platform/Dispatch/MainQueue.h"

namespace vesk {

class VisionAIEnhanceActions final : public AIEnhanceActions,
                                     public std::enable_shared_from_this<VisionAIEnhanceActions> {
public:
    // Eye candidates of an image, sorted by confidence, highest first.
    using EyeDetection = std::function<std::vector<EyeCandidate>(const image::Image&)>;

    struct Services {
        std::shared_ptr<const SubjectMaskProvider> subjects; // nothing: the null provider
        EyeDetection detectEyes;                             // nothing: no candidates
    };

    // The radius of every eye mask the assists place, a fraction of the image.
    static constexpr double eyeRadius = 0.035;
    // The square the white-balance picker averages, in pixels.
    static constexpr int whiteBalancePatch = 11;

    // `mainQueue` must outlive every job the object queues (the application's queue does).
    static std::shared_ptr<VisionAIEnhanceActions> make(MainQueue& mainQueue, Services services);
    // The application's assists: `subjects` for the subject masks, eyes found by the
    // OpenCV backend with its data from the environment.
    static std::shared_ptr<VisionAIEnhanceActions> live(MainQueue& mainQueue,
                                                        std::shared_ptr<const SubjectMaskProvider> subjects);

    void attach(std::weak_ptr<AIEnhanceActionsHost> host) override { host_ = std::move(host); }

    void autoTone() override { applyAutoBaseline(AppliedAutoAdjust::tone); }
    void autoLevels() override { applyAutoBaseline(AppliedAutoAdjust::levels); }
    void sampleWhiteBalance(const NormPoint& point) override;
    void resetWhiteBalanceToAsShot();

    void addEnhanceEyes(const NormPoint& at);
    void autoEnhanceEyes() override;
    void addSharpenObject(const std::optional<NormPoint>& focusPoint) override;
    void cleanBackground() override;

    VisionAIEnhanceActions(MainQueue& mainQueue, Services services);

private:
    using Replaces = std::function<bool(const LocalAdjustment&)>;
    using MakeLocal = std::function<LocalAdjustment(const std::optional<NormPoint>&)>;

    void applyAutoBaseline(AppliedAutoAdjust kind);
    void addVerifiedSubjectLocal(const std::optional<NormPoint>& focusPoint, std::string finding, std::string miss,
                                 Replaces replaces, MakeLocal make);
    // Queues `analyse` on the host's vision queue and hands its result to `apply` on the
    // main thread while the object and the host still exist. `apply` gets the host,
    // whether the analysed photo is still the selected one, and the result: nothing when
    // the analysis threw (logged, never let out of the job) or never ran.
    template <class Result>
    void analyse(AIEnhanceActionsHost& host, std::function<Result()> analyse,
                 std::function<void(AIEnhanceActionsHost&, bool stillSelected, std::optional<Result>)> apply);

    MainQueue& mainQueue_;
    Services services_;
    std::weak_ptr<AIEnhanceActionsHost> host_;
};

// Temperature and tint back to 0 and, on a RAW photo, the decoder's neutral point
// dropped, then the picker off and a status. With no photo selected only the picker is
// turned off: there is nothing to reset, and saying so would be false. The editor state
// calls this for its own reset as well, so there is one reset.
void resetWhiteBalanceToAsShot(AIEnhanceActionsHost& host);

} // namespace vesk
