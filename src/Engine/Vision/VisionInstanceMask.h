#pragma once
// The mask of the instance (a person or a foreground object) under a focus point, or of
// every instance when there is no point. When the point lies on no instance the backend
// found in the whole frame, a small box around it is cut from the full-resolution image
// and analysed again, and the crop's mask is pasted into an otherwise black mask.
//
// The two passes are written once against an injected pass function, so tests drive the
// logic with scripted outcomes; `evaluate(backend, ...)` supplies the backend's pass.
// Synchronous and stateless: the full frame goes to the picture's handler (shared with the
// other routes of that picture), a crop to a handler of its own.
//
// Points and boxes are NormPoint / NormRect (top-left origin, y down); image rectangles
// have their origin at the bottom-left, so every conversion to pixels flips y.

#include <functional>
#include <optional>
#include <vector>

#include "Engine/MaskRender/VisionMaskResult.h"
#include "Engine/Recipe/NormGeometry.h"
#include "Engine/Vision/VisionPicture.h"
#include "Platform/Image/Image.h"
#include "Platform/Vision/VisionBackend.h"

namespace vesk {

struct VisionInstanceMask {
    static constexpr double focusCropSide = 0.32;
    static constexpr double roiPaddingFraction = 0.12;
    static constexpr double minCropPixels = 8;

    enum class SegmentationScope { fullFrame, tapCrop };

    // Which instances of an observation become the mask.
    struct InstanceSelectionPlan {
        enum class Kind { instances, tapCropFallback, none };
        Kind kind = Kind::none;
        std::vector<int> instances; // ascending; only for `instances`

        static InstanceSelectionPlan of(std::vector<int> s) { return {Kind::instances, std::move(s)}; }
        static InstanceSelectionPlan tapCropFallback() { return {Kind::tapCropFallback, {}}; }
        static InstanceSelectionPlan none() { return {}; }
        friend bool operator==(const InstanceSelectionPlan& a, const InstanceSelectionPlan& b) {
            return a.kind == b.kind && (a.kind != Kind::instances || a.instances == b.instances);
        }
    };

    // The result of one pass.
    struct Outcome {
        enum class Kind { image, miss, failed };
        Kind kind = Kind::failed;
        std::optional<image::Image> mask; // only for `image`: aligned to the pass's extent

        static Outcome of(image::Image m) { return {Kind::image, std::move(m)}; }
        static Outcome miss() { return {Kind::miss, std::nullopt}; }
        static Outcome failed() { return {Kind::failed, std::nullopt}; }
    };

    enum class Request { personInstances, foregroundInstances };

    // (vision image, focus point, extent, scope) -> outcome.
    using Pass = std::function<Outcome(const image::Image& visionImage, const std::optional<NormPoint>& focus,
                                       const image::Rect& extent, SegmentationScope scope)>;

    // The evaluation with the backend's instance request.
    static VisionMaskResult evaluate(const vision::VisionBackend& backend, const image::Image& image,
                                     const std::optional<NormPoint>& focus, Request request);
    static VisionMaskResult evaluate(VisionPicture& picture, const std::optional<NormPoint>& focus, Request request);
    // The two-pass logic over any pass.
    static VisionMaskResult evaluate(const image::Image& image, const std::optional<NormPoint>& focus, const Pass& pass);
    // One backend pass over a handler (none: failed); an image outcome has the given extent.
    static Outcome pass(vision::VisionRequestHandler* handler, Request request, const std::optional<NormPoint>& focus,
                        const image::Rect& extent, SegmentationScope scope);
    // The tap-crop fallback; an image outcome has the full extent.
    static Outcome tapCropMask(const image::Image& image, const std::optional<NormPoint>& focus,
                               const image::Rect& extent, const Pass& pass);
    // Chooses the instances of an observation and renders their mask.
    static Outcome maskFromObservation(const vision::InstanceObservation& observation,
                                       const std::optional<NormPoint>& focus, const image::Rect& extent,
                                       SegmentationScope scope);
    static InstanceSelectionPlan selectionPlan(const std::vector<int>& allInstances, bool hasFocus,
                                               const std::optional<int>& picked, SegmentationScope scope);

    // The instance under a point: each instance's own mask read at the point.
    static std::optional<int> instance(const NormPoint& point, const std::vector<int>& among,
                                       const vision::InstanceObservation& observation);
    // The same over (index, mask) pairs: the first with the highest reading above 0 wins,
    // when that reading is strictly above 0.5.
    static std::optional<int> instance(const NormPoint& point,
                                       const std::vector<std::pair<int, image::Image>>& masks);
    // The mean red of the 5 × 5 pixel window around a normalised top-left point, read as
    // an 8-bit value (0 to 1); 0 when the mask or the window is unusable.
    static double maskValue(const image::Image& mask, const NormPoint& point);

    // Geometry, normalised top-left unless stated.
    static NormRect boxAround(const NormPoint& point, double side);
    static NormRect padBox(const NormRect& box, double fraction);
    // A top-left normalised rectangle as a bottom-left pixel rectangle of `extent`.
    static image::Rect pixelRect(const NormRect& rect, const image::Rect& extent);
    static NormPoint mapFocusIntoBox(const NormPoint& point, const NormRect& box);
};

} // namespace vesk
