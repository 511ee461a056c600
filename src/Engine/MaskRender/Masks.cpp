#include "Engine/MaskRender/Masks.h"

#include <memory>

#include "Engine/MaskRender/RangeMaskProcessor.h"
#include "Engine/Kernels/MaskCoverage.h"
#include "Engine/Kernels/PixelRegions.h"
#include "Platform/Image/ColorFilters.h"
#include "Platform/Image/Compositing.h"
#include "Platform/Image/Convolution.h"
#include "Platform/Image/NodeKey.h"
#include "Platform/Image/Plane.h"

namespace vesk {

namespace {

// Hashes a JSON tree exactly (numbers by their bits, so NaN and 0 differ).
void hashJson(image::Hasher& h, const Json& v) {
    h.add(int(v.type()));
    switch (v.type()) {
    case Json::value_t::object:
        h.addU64(v.size());
        for (auto it = v.begin(); it != v.end(); ++it) {
            h.add(std::string_view(it.key()));
            hashJson(h, it.value());
        }
        break;
    case Json::value_t::array:
        h.addU64(v.size());
        for (const Json& e : v) hashJson(h, e);
        break;
    case Json::value_t::string:
        h.add(std::string_view(v.get_ref<const std::string&>()));
        break;
    case Json::value_t::boolean:
        h.add(v.get<bool>());
        break;
    case Json::value_t::number_integer:
        h.addU64(std::uint64_t(v.get<std::int64_t>()));
        break;
    case Json::value_t::number_unsigned:
        h.addU64(v.get<std::uint64_t>());
        break;
    case Json::value_t::number_float:
        h.add(v.get<double>());
        break;
    default:
        break;
    }
}

// A JSON tree as one parameter of a node's key, hashed exactly.
image::Digest jsonKey(const Json& v) {
    image::Hasher h("json");
    hashJson(h, v);
    return h.finish();
}

struct TermBuild {
    image::Image image;
    bool stopped = false;
    bool rasterMissing = false;
};

// The raster of a vision term placed on the extent: cropped, then feathered with edges
// extended so the blur does not darken the border.
image::Image placedRaster(const image::Image& raster, const image::Rect& e, double feather) {
    image::Image placed = raster.cropped(e);
    const double r = visionFeatherRadius(feather, toPixelRect(e));
    if (r > 0) placed = image::clampedGaussianBlur(placed, r).cropped(e);
    return placed;
}

double featherOf(const MaskSpec& spec) {
    if (auto* s = spec.get<SubjectMask>()) return s->feather;
    if (auto* p = spec.get<PersonMask>()) return p->feather;
    if (auto* f = spec.get<FaceMask>()) return f->feather;
    return 0;
}

// One mask term as opaque grey coverage. Its input, if any, is the term's placed vision
// raster or the content it measures.
class MaskTermNode final : public image::Node {
public:
    MaskTermNode(std::vector<image::NodePtr> inputs, const image::Rect& e, const image::Digest& digest,
                 std::shared_ptr<const MaskCoveragePlan> plan, bool vision, bool readsContent, bool hasContent)
        : Node("maskTerm", image::NodeRole::General, std::move(inputs), e, digest), plan_(std::move(plan)),
          vision_(vision), readsContent_(readsContent), hasContent_(hasContent) {}

    image::IRect inputRegion(std::size_t, const image::IRect& out) const override {
        return vision_ ? out : plan_->contentRegionOfInterest(out);
    }

    void render(const image::IRect& region, std::span<const image::TileView> in,
                const image::TileSpan& out) const override {
        MaskSources sources;
        std::optional<image::Plane> plane;
        if (vision_) {
            plane = image::Plane::fromRed(in[0], region);
            sources.visionRaster = [&plane](const MaskSpec&) { return std::optional<image::PlaneView>(plane->view()); };
        }
        // A range mask without pixels to read (neutral, or a colour without target)
        // still needs to know that content exists: it then selects all or nothing.
        if (readsContent_)
            sources.content = in[0];
        else if (hasContent_)
            sources.content = image::TileView{};
        // The plan fills the whole region, so the plane is not cleared first.
        const auto coverage = std::make_unique_for_overwrite<float[]>(std::size_t(region.area()));
        plan_->render(region, sources, coverage.get(), region.width());
        image::writeGrey(coverage.get(), region.width(), region, out);
    }

private:
    std::shared_ptr<const MaskCoveragePlan> plan_;
    bool vision_, readsContent_, hasContent_;
};

// A local's combined mask as opaque grey coverage: inputs are the content (when a term
// measures it), then the placed vision rasters.
class LocalMaskNode final : public image::Node {
public:
    LocalMaskNode(std::vector<image::NodePtr> inputs, const image::Rect& e, std::shared_ptr<const LocalMaskKernel> k)
        : Node("localMask", image::NodeRole::General, std::move(inputs), e, k->digest), k_(std::move(k)) {}

    image::IRect inputRegion(std::size_t i, const image::IRect& out) const override {
        return k_->readsContent && i == 0 ? k_->contentRegion(out) : out;
    }

    void render(const image::IRect& region, std::span<const image::TileView> in,
                const image::TileSpan& out) const override {
        const std::size_t first = k_->readsContent ? 1 : 0;
        // The kernel fills the whole region, so the plane is not cleared first.
        const auto coverage = std::make_unique_for_overwrite<float[]>(std::size_t(region.area()));
        k_->render(region, k_->readsContent ? in[0] : image::TileView{}, in.subspan(first), coverage.get(),
                   region.width());
        image::writeGrey(coverage.get(), region.width(), region, out);
    }

private:
    std::shared_ptr<const LocalMaskKernel> k_;
};

TermBuild termImage(const MaskSpec& spec, const image::Rect& e, const std::optional<image::Image>& raster,
                    const std::optional<image::Image>& content, const std::stop_token& stop) {
    if (!e.isFinite()) return {Masks::black(e)};
    auto plan = std::make_shared<const MaskCoveragePlan>(MaskCoveragePlan::prepare(spec, toPixelRect(e), stop));
    if (plan->stopped()) return {Masks::black(e), true};

    const bool vision = plan->isVisionMask();
    if (vision && !raster) return {Masks::black(e), false, true};
    const bool readsContent = plan->needsContent() && content.has_value();
    const bool hasContent = content.has_value();

    std::vector<image::NodePtr> inputs;
    if (vision) inputs = {placedRaster(*raster, e, featherOf(spec)).node()};
    if (readsContent) inputs = {content->node()};
    const image::Digest digest = image::nodeKey("maskTerm", inputs, jsonKey(spec.toJson()), hasContent, e);
    return {image::Image(std::make_shared<MaskTermNode>(std::move(inputs), e, digest, std::move(plan), vision,
                                                        readsContent, hasContent))};
}

// The kinds whose coverage comes from a vision raster (as the coverage plan decides).
bool isVisionSpec(const MaskSpec& s) {
    return !(s.get<RadialMask>() || s.get<LinearMask>() || s.get<BrushMask>() || s.get<LuminanceRangeMask>() ||
             s.get<ColorRangeMask>());
}

using RouteOf = std::function<std::optional<VisionMaskRoute>(const MaskSpec&)>;

// Each term's route under `renderFocus` (unset: each subject mask's own focus point) and
// its raster in `subjectMasks`, which must outlive the lookups.
std::pair<RouteOf, Masks::SubjectRaster> rasterLookup(const SubjectMasks& subjectMasks,
                                                      const SubjectRenderFocus& renderFocus) {
    const SubjectRenderFocus focus =
        renderFocus ? renderFocus : SubjectRenderFocus([](const SubjectMask& s) { return s.focusPoint; });
    RouteOf routeOf = [focus](const MaskSpec& spec) { return spec.visionRoute(focus); };
    Masks::SubjectRaster raster = [&subjectMasks, routeOf](const MaskSpec& spec) -> std::optional<image::Image> {
        std::optional<VisionMaskRoute> route = routeOf(spec);
        if (!route || subjectMasks.empty()) return std::nullopt;
        if (const image::Image* r = subjectMasks.raster(*route)) return *r;
        return std::nullopt;
    };
    return {routeOf, raster};
}

// All of a local's terms as one kernel: each region renders the terms' coverage one after
// another into planes and combines them there (union as maximum, intersection as
// minimum, subtraction as a product with the complement), the same arithmetic as
// combining grey images, without a grey image per term and per combination.
LocalMaskKernelBuild localKernel(const LocalAdjustment& local, const image::Rect& e,
                                 const std::optional<image::Image>& content, const Masks::SubjectRaster& subjectRaster,
                                 const RouteOf& routeOf, const std::stop_token& stop) {
    LocalMaskKernelBuild build;
    if (!e.isFinite()) return build;
    LocalMaskKernel k;
    k.plan = std::make_shared<const LocalCoveragePlan>(LocalCoveragePlan::prepare(local, toPixelRect(e), stop));
    if (k.plan->stopped()) return {std::nullopt, {}, true};
    const std::vector<MaskTerm> terms = local.maskTerms();
    k.hasContent = content.has_value();
    k.readsContent = k.hasContent && k.plan->needsContent();
    std::vector<image::NodePtr> inputs;
    if (k.readsContent) inputs.push_back(content->node());
    for (std::size_t i = 0; i < terms.size(); ++i) {
        if (stop.stop_requested()) return {std::nullopt, std::move(build.diagnostics), true};
        if (!isVisionSpec(terms[i].spec)) continue;
        const std::optional<image::Image> raster = subjectRaster ? subjectRaster(terms[i].spec) : std::nullopt;
        if (!raster) {
            build.diagnostics.push_back({MaskDiagnostic::Kind::visionRasterMissing, local.id, i,
                                         routeOf ? routeOf(terms[i].spec) : std::nullopt});
            k.rasters.emplace_back();
            continue;
        }
        k.rasters.push_back(placedRaster(*raster, e, featherOf(terms[i].spec)));
        inputs.push_back(k.rasters.back()->node());
    }
    std::vector<std::pair<image::Digest, int>> termKeys;
    for (const MaskTerm& term : terms) termKeys.emplace_back(jsonKey(term.spec.toJson()), term.op ? int(*term.op) : -1);
    std::vector<bool> rastersFound;
    for (const auto& r : k.rasters) rastersFound.push_back(r.has_value());
    k.digest = image::nodeKey("localMask", inputs, termKeys, rastersFound, k.hasContent, e);
    build.kernel = std::move(k);
    return build;
}

MaskBuild localMask(const LocalAdjustment& local, const image::Rect& e, const std::optional<image::Image>& content,
                    const Masks::SubjectRaster& subjectRaster, const RouteOf& routeOf, const std::stop_token& stop) {
    LocalMaskKernelBuild made = localKernel(local, e, content, subjectRaster, routeOf, stop);
    if (!made.kernel) return {Masks::black(e), std::move(made.diagnostics), made.cancelled};
    auto k = std::make_shared<const LocalMaskKernel>(std::move(*made.kernel));
    std::vector<image::NodePtr> inputs;
    if (k->readsContent) inputs.push_back(content->node());
    for (const auto& r : k->rasters)
        if (r) inputs.push_back(r->node());
    return {image::Image(std::make_shared<LocalMaskNode>(std::move(inputs), e, std::move(k))),
            std::move(made.diagnostics), false};
}

} // namespace

image::IRect LocalMaskKernel::contentRegion(const image::IRect& out) const {
    return readsContent ? plan->contentRegionOfInterest(out) : image::IRect{};
}

void LocalMaskKernel::render(const image::IRect& region, const image::TileView& content,
                             std::span<const image::TileView> rasterViews, float* plane, std::ptrdiff_t stride) const {
    MaskSources sources;
    // A range mask without pixels to read (neutral, or a colour without target) still
    // needs to know that content exists: it then selects all or nothing.
    if (readsContent)
        sources.content = content;
    else if (hasContent)
        sources.content = image::TileView{};
    std::vector<image::Plane> planes(rasters.size());
    for (std::size_t k = 0, view = 0; k < rasters.size(); ++k)
        if (rasters[k]) planes[k] = image::Plane::fromRed(rasterViews[view++], region);
    // The plan asks for the rasters of its vision terms in order.
    std::size_t next = 0;
    sources.visionRaster = [&](const MaskSpec&) -> std::optional<image::PlaneView> {
        const std::size_t k = next++;
        if (k >= rasters.size() || !rasters[k]) return std::nullopt;
        return planes[k].view();
    };
    plan->render(region, sources, plane, stride);
}

LocalMaskKernelBuild Masks::maskKernel(const LocalAdjustment& local, const image::Rect& extent,
                                       const SubjectMasks& subjectMasks, const SubjectRenderFocus& renderFocus,
                                       const std::optional<image::Image>& content, std::stop_token stop) {
    const auto [routeOf, raster] = rasterLookup(subjectMasks, renderFocus);
    return localKernel(local, extent, content, raster, routeOf, stop);
}

image::Image Masks::black(const image::Rect& extent) {
    return image::Image::constant({0, 0, 0, 1}).cropped(extent.isNull() ? image::Rect::null() : extent);
}

MaskBuild Masks::maskImage(const MaskSpec& spec, const image::Rect& extent,
                           const std::optional<image::Image>& subjectRaster, const std::optional<image::Image>& content,
                           std::stop_token stop) {
    TermBuild t = termImage(spec, extent, subjectRaster, content, stop);
    MaskBuild build{t.image, {}, t.stopped};
    if (t.rasterMissing) build.diagnostics.push_back({MaskDiagnostic::Kind::visionRasterMissing, {}, 0, std::nullopt});
    return build;
}

MaskBuild Masks::maskImage(const LocalAdjustment& local, const image::Rect& extent, const SubjectMasks& subjectMasks,
                           const SubjectRenderFocus& renderFocus, const std::optional<image::Image>& content,
                           std::stop_token stop) {
    const auto [routeOf, raster] = rasterLookup(subjectMasks, renderFocus);
    return localMask(local, extent, content, raster, routeOf, stop);
}

image::Image Masks::composite(const image::Image& base, const image::Image& adjusted, const image::Image& mask) {
    return image::blendWithMask(adjusted, base, mask);
}

MaskBuild localMaskImage(const LocalAdjustment& local, const image::Image& running, const SubjectMasks& subjectMasks,
                         const SubjectRenderFocus& renderFocus, const image::Image* precomputed, std::stop_token stop) {
    const image::Rect e = running.extent();
    MaskBuild build = precomputed ? MaskBuild{*precomputed, {}, false}
                                  : Masks::maskImage(local, e, subjectMasks, renderFocus, running, stop);
    if (build.cancelled) return build;
    if (stop.stop_requested()) return {Masks::black(e), std::move(build.diagnostics), true};
    if (RangeMaskProcessor::isActiveRestriction(local.rangeMask))
        build.mask = RangeMaskProcessor::refine(build.mask, local.rangeMask, running, e);
    return build;
}

} // namespace vesk
