#include "Engine/Retouch/SpotHeal.h"

#include <array>
#include <map>
#include <memory>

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

image::Image spotNode(const image::Image& running, std::shared_ptr<const SpotRenderer> spot, const SpotEdit& edit,
                      const RgbMean& offsets) {
    const image::Rect e = running.extent();
    KernelNodeSpec spec;
    spec.kind = "spot";
    spec.extent = e;
    spec.inputs = {running.node()};
    image::Hasher h = image::nodeHasher("spot", spec.inputs);
    h.add(edit.target.x).add(edit.target.y).add(edit.source.x).add(edit.source.y).add(edit.radius);
    h.add(int(edit.mode)).add(offsets[0]).add(offsets[1]).add(offsets[2]);
    spec.digest = addExtent(h, e).finish();
    // The running image at the region itself, plus the shifted patch the disc copies.
    spec.inputRegion = [spot](std::size_t, const image::IRect& out) {
        return out.united(toIRect(spot->sourceRegionOfInterest(toRegion(out))));
    };
    spec.render = [spot](const image::IRect& region, std::span<const image::TileView> in, const image::TileSpan& out) {
        const RgbaView v = rgbaView(in[0]);
        spot->render(v, v, toRegion(region), out.at(region.x0, region.y0), std::ptrdiff_t(out.stride));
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
        running = spotNode(running, std::make_shared<const SpotRenderer>(std::move(*spot)), edit, offsets);
    }
    result.image = running;
    return result;
}

} // namespace vesk
