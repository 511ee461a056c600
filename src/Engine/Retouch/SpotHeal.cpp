#include "Engine/Retouch/SpotHeal.h"

#include <array>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "Engine/Masks/SpotHeal.h"
#include "Engine/Retouch/KernelNode.h"

namespace vesk {

namespace {

// The mean of one patch of `entry`, rendering only that patch and summing it block by
// block, so even a patch as large as the picture needs no buffer of its size.
std::optional<RgbMean> renderedPatchMean(const image::Image& entry, const RegionRect& patch,
                                         image::RenderContext& context, const std::stop_token& stop, bool& cancelled) {
    auto average = context.areaAverage(entry, toIRect(patch).toRect(), stop);
    if (!average) {
        if (average.error() == image::RenderError::cancelled) cancelled = true;
        return std::nullopt;
    }
    // The kernel's own mean of a one-pixel patch holding the average: the same encoding
    // and 8-bit quantisation as any measured patch.
    const float pixel[4] = {float((*average)[0]), float((*average)[1]), float((*average)[2]), float((*average)[3])};
    const RegionRect one{0, 0, 1, 1};
    return patchMeanColor(RgbaView{pixel, one, 4}, one);
}

// Heal spots with equal patches (hostile lists repeat them) measure each patch once.
struct PatchMeans {
    std::map<std::array<int, 4>, std::optional<RgbMean>> known;

    std::optional<RgbMean> get(const image::Image& entry, const RegionRect& patch, image::RenderContext& context,
                               const std::stop_token& stop, bool& cancelled) {
        const std::array<int, 4> key{patch.x0, patch.y0, patch.x1, patch.y1};
        if (auto it = known.find(key); it != known.end()) return it->second;
        std::optional<RgbMean> mean = renderedPatchMean(entry, patch, context, stop, cancelled);
        if (!cancelled) known.emplace(key, mean);
        return mean;
    }
};

// Consecutive spots that do not read or overwrite each other's pixels: each one's disc
// and the patch it copies miss the discs of the spots before it in the group. Applied to
// the group's input one after another they give what the chain of single spots gives,
// so one node copies the running image once for all of them.
struct SpotGroup {
    std::vector<SpotRenderer> spots;
    std::vector<RegionRect> footprints;

    bool accepts(const SpotRenderer& s) const {
        const RegionRect reads = s.footprint().united(s.sourceRegionOfInterest(s.footprint()));
        for (const RegionRect& f : footprints)
            if (!reads.intersected(f).isEmpty()) return false;
        return true;
    }
    void add(SpotRenderer s) {
        footprints.push_back(s.footprint());
        spots.push_back(std::move(s));
    }
};

image::Image spotsNode(const image::Image& running, std::shared_ptr<const std::vector<SpotRenderer>> spots,
                       const image::Digest& digest) {
    KernelNodeSpec spec;
    spec.kind = "spots";
    spec.extent = running.extent();
    spec.inputs = {running.node()};
    spec.digest = digest;
    // The running image at the region itself, plus the shifted patches the discs copy.
    spec.inputRegion = [spots](std::size_t, const image::IRect& out) {
        RegionRect want = toRegion(out);
        for (const SpotRenderer& s : *spots) want = want.united(s.sourceRegionOfInterest(toRegion(out)));
        return toIRect(want);
    };
    // The discs can be drawn straight over the running image when no spot reads a pixel
    // that a disc has already replaced: later spots of a group miss the earlier discs by
    // construction, so only a spot whose copied patch overlaps its own disc prevents it.
    bool overItsInput = true;
    for (const SpotRenderer& s : *spots)
        overItsInput = overItsInput && s.sourceRegionOfInterest(s.footprint()).intersected(s.footprint()).isEmpty();
    if (overItsInput) spec.inPlaceInput = 0;
    spec.render = [spots](const image::IRect& region, std::span<const image::TileView> in, const image::TileSpan& out) {
        const RgbaView v = rgbaView(in[0]);
        const RegionRect r = toRegion(region);
        float* o = out.at(region.x0, region.y0);
        const auto stride = std::ptrdiff_t(out.stride);
        // Handed the running image's own memory, the region lies within the extent and
        // already holds the running pixels: only the discs change.
        if (o == in[0].at(region.x0, region.y0)) (*spots)[0].renderDisc(v, v, r, o, stride);
        else (*spots)[0].render(v, v, r, o, stride);
        for (std::size_t i = 1; i < spots->size(); ++i) (*spots)[i].renderDisc(v, v, r, o, stride);
    };
    return kernelImage(std::move(spec));
}

} // namespace

SpotHealResult SpotHeal::apply(const std::vector<SpotEdit>& spots, const image::Image& input,
                               image::RenderContext& context, std::stop_token stop) {
    SpotHealResult result{input};
    if (spots.empty() || !input.extent().isFinite()) return result;
    const PixelRect extent = toPixelRect(input.extent());
    image::Image running = input;
    PatchMeans means;
    SpotGroup group;
    std::optional<image::Hasher> hash;
    auto flush = [&] {
        if (group.spots.empty()) return;
        running = spotsNode(running, std::make_shared<const std::vector<SpotRenderer>>(std::move(group.spots)),
                            addExtent(*hash, input.extent()).finish());
        group = SpotGroup();
        hash.reset();
    };
    for (const SpotEdit& edit : spots) {
        if (stop.stop_requested()) return {input, result.skippedSpots, result.unmeasuredHeals, true};
        std::optional<SpotRenderer> spot = SpotRenderer::make(edit, extent);
        if (!spot) {
            ++result.skippedSpots;
            continue;
        }
        RgbMean offsets{0, 0, 0};
        if (edit.mode == SpotMode::heal) {
            bool cancelled = false;
            auto measured = measureHealOffsets(spot->geometry(), extent, [&](const RegionRect& patch) {
                return means.get(input, patch, context, stop, cancelled);
            });
            if (cancelled) return {input, result.skippedSpots, result.unmeasuredHeals, true};
            if (measured)
                offsets = *measured;
            else
                ++result.unmeasuredHeals;
            spot->setOffsets(offsets);
        }
        if (!group.accepts(*spot)) flush();
        if (!hash) hash.emplace(image::nodeHasher("spots", std::span(&running.node(), 1)));
        hash->add(edit.target.x).add(edit.target.y).add(edit.source.x).add(edit.source.y).add(edit.radius);
        hash->add(int(edit.mode)).add(offsets[0]).add(offsets[1]).add(offsets[2]);
        group.add(std::move(*spot));
    }
    flush();
    result.image = running;
    return result;
}

} // namespace vesk
