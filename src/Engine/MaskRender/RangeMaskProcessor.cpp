/*
 * Builds range-restriction masks from a spec and a content image. A spec first becomes a shared
 * RangeCube, then either a point node (selectivityRow) that turns each content pixel into its grey
 * weight, or a row refiner that multiplies coverage a caller already holds. refine multiplies a
 * mask by the point node's output and crops it. A neutral spec yields no cube, so every path falls
 * back to "no restriction": no image, no refiner, or the mask returned untouched.
 */
#include "Engine/MaskRender/RangeMaskProcessor.h"

#include <memory>
#include <optional>
#include <vector>

#include "Engine/Kernels/RangeSelectivity.h"
#include "Platform/Foundation/ScratchVector.h"
#include "Platform/Image/Compositing.h"
#include "Platform/Image/NodeKey.h"

namespace vesk {

namespace {

using RangeCubeRef = std::shared_ptr<const RangeCube>;

// The cube of `spec` from the process-wide cube cache (eight specs, first in, first
// out); nothing for a neutral spec.
RangeCubeRef cubeFor(const RangeMaskSpec& spec) {
    // RangeCube::make answers nothing when the spec gives no cube; the made cube is moved into a
    // shared pointer, so the node and the refiner lambda can keep it alive as long as they need
    // it.
    std::optional<RangeCube> made = RangeCube::make(spec);
    return made ? std::make_shared<const RangeCube>(std::move(*made)) : nullptr;
}

// Per pixel: the content's colour in, its weight out as opaque grey.
void selectivityRow(const void* params, float* dst, const float* const* src, int n, int x0, int y) {
    // `params` points at the RangeCubeRef the PointNode holds; dereferencing twice reaches the
    // cube itself.
    const RangeCube& cube = **static_cast<const RangeCubeRef*>(params);
    // Per-thread scratch avoids an allocation for every row; each thread running the point
    // function has its own buffer.
    thread_local ScratchVector<float> scratch;
    const auto room = scratch.lease(std::size_t(n));
    float* const weights = room.data();
    // The content row is viewed as a one-row tile at (x0, y), four floats per pixel, matching the
    // output row the cube fills.
    cube.render(image::TileView{src[0], image::IRect{x0, y, x0 + n, y + 1}, std::size_t(n) * 4},
                image::IRect{x0, y, x0 + n, y + 1}, weights, n);
    for (int i = 0; i < n; ++i) {
        float* p = dst + 4 * i;
        p[0] = p[1] = p[2] = weights[i];
        p[3] = 1.0f;
    }
}

} // namespace

std::optional<image::Image> RangeMaskProcessor::selectivity(const RangeMaskSpec& spec, const image::Image& content) {
    if (spec.isNeutral() || content.isEmpty()) return std::nullopt;
    RangeCubeRef cube = cubeFor(spec);
    if (!cube) return std::nullopt;
    std::vector<image::NodePtr> inputs{content.node()};
    // The key is taken before `inputs` is moved into the node, so it still sees the content node;
    // the same spec over the same content gives the same key.
    const image::Digest key = image::nodeKey("rangeSelectivity", inputs, spec);
    auto node =
        std::make_shared<image::PointNode<RangeCubeRef>>("rangeSelectivity", std::move(inputs), content.extent(), key,
                                                         cube, std::initializer_list<image::PointFn>{selectivityRow});
    return image::Image(std::move(node));
}

std::optional<RangeMaskProcessor::RowRefiner> RangeMaskProcessor::rowRefiner(const RangeMaskSpec& spec) {
    if (spec.isNeutral()) return std::nullopt;
    RangeCubeRef cube = cubeFor(spec);
    if (!cube) return std::nullopt;
    // The lambda copies the shared cube pointer, so the refiner outlives this call; rows are
    // placed at the origin.
    return RowRefiner([cube](const float* rgba, int n, float* coverage) {
        const image::IRect row{0, 0, n, 1};
        cube->refine(image::TileView{rgba, row, std::size_t(n) * 4}, row, coverage, n);
    });
}

image::Image RangeMaskProcessor::refine(const image::Image& mask, const RangeMaskSpec& spec,
                                        const image::Image& content, const image::Rect& extent) {
    std::optional<image::Image> s = selectivity(spec, content);
    // With no selectivity the mask comes back as given, not cropped to `extent`.
    if (!s) return mask;
    // The selectivity spans the content's extent, so the product is cropped back to the mask's
    // extent.
    return image::blend(image::BlendMode::multiply, *s, mask).cropped(extent);
}

bool RangeMaskProcessor::isActiveRestriction(const RangeMaskSpec& spec) {
    // For example luminanceLow 0, luminanceHigh 1 and colour off is inactive; colourEnabled
    // without a target is inactive too.
    return spec.luminanceLow > 0 || spec.luminanceHigh < 1 || (spec.colorEnabled && spec.colorTarget.has_value());
}

} // namespace vesk
