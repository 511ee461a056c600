#include "Engine/Retouch/SpotHealStage.h"

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <tuple>
#include <vector>

#include "Engine/Kernels/SpotRendering.h"
#include "Engine/Kernels/PixelRegions.h"
#include "Platform/Image/NodeKey.h"

namespace vesk {

namespace {

// The mean of a patch as patchMeanColor reports it, from the patch's average pixel: the
// kernel's own mean of a one-pixel patch holding it gives the same encoding and 8-bit
// quantisation as any measured patch.
std::optional<RgbMean> meanOfAverage(const std::array<double, 4>& average) {
    const float pixel[4] = {float(average[0]), float(average[1]), float(average[2]), float(average[3])};
    const image::IRect one{0, 0, 1, 1};
    return patchMeanColor(image::TileView{pixel, one, 4}, one);
}

using PatchKey = std::array<int, 4>;
PatchKey keyOf(const image::IRect& patch) { return {patch.x0, patch.y0, patch.x1, patch.y1}; }

// The means of every patch the heal spots measure on `entry`, each distinct patch (hostile
// lists repeat them) computed once and summed block by block, all of them side by side
// on the context's threads. Nothing when a stop request ended the measuring.
std::optional<std::map<PatchKey, std::optional<RgbMean>>> measurePatches(const image::Image& entry,
                                                                         const std::vector<image::IRect>& patches,
                                                                         image::RenderContext& context,
                                                                         const std::stop_token& stop) {
    std::map<PatchKey, std::optional<RgbMean>> means;
    std::vector<std::optional<RgbMean>*> slots;
    std::vector<image::Rect> rects;
    for (const image::IRect& p : patches) {
        auto [slot, added] = means.emplace(keyOf(p), std::nullopt);
        if (!added) continue;
        slots.push_back(&slot->second);
        rects.push_back(p.toRect());
    }
    const auto averages = context.areaAverages(entry, rects, stop);
    for (std::size_t i = 0; i < averages.size(); ++i) {
        if (!averages[i] && averages[i].error() == image::RenderError::cancelled) return std::nullopt;
        if (averages[i]) *slots[i] = meanOfAverage(*averages[i]);
    }
    return means;
}

// Consecutive spots that do not read or overwrite each other's pixels: each one's disc
// and the patch it copies miss the discs of the spots before it in the group. Applied to
// the group's input one after another they give what the chain of single spots gives,
// so one node copies the running image once for all of them.
struct SpotGroup {
    std::vector<SpotRenderer> spots;
    std::vector<image::IRect> footprints;

    bool accepts(const SpotRenderer& s) const {
        const image::IRect reads = s.footprint().united(s.sourceRegionOfInterest(s.footprint()));
        for (const image::IRect& f : footprints)
            if (!reads.intersected(f).isEmpty()) return false;
        return true;
    }
    void add(SpotRenderer s) {
        footprints.push_back(s.footprint());
        spots.push_back(std::move(s));
    }
};

// A group of spots (see SpotGroup) over the running image (input 0), whose shifted copies
// read the running image clamped to its extent (input 1): they sample past the edges.
// The copied patches lie some way off the discs, so they are read apart: a tile holding a
// disc then computes the image below only over itself and the patch, not over the box
// around both.
class SpotsNode final : public image::Node {
public:
    SpotsNode(const image::Image& running, std::vector<SpotRenderer> spots, const image::Digest& digest)
        : Node("spots", image::NodeRole::General, {running.node(), running.clampedToExtent().node()}, running.extent(),
               digest),
          spots_(std::move(spots)) {}

    // The running image at the region itself; its clamped copy at the patches the discs copy.
    image::IRect inputRegion(std::size_t input, const image::IRect& out) const override {
        if (input == 0) return out;
        image::IRect want;
        for (const SpotRenderer& s : spots_) want = want.united(s.sourceRegionOfInterest(out));
        return want;
    }
    // The copies are read from input 1, never from the memory the discs are drawn into,
    // and each disc reads a running pixel before it replaces it.
    int inPlaceInput() const override { return 0; }
    int detachedInput() const override { return 1; }

    void render(const image::IRect& r, std::span<const image::TileView> in, const image::TileSpan& out) const override {
        const image::TileView &v = in[0], &shifted = in[1];
        float* o = out.at(r.x0, r.y0);
        const auto stride = std::ptrdiff_t(out.stride);
        // Handed the running image's own memory, the region lies within the extent and
        // already holds the running pixels: only the discs change.
        if (o == in[0].at(r.x0, r.y0))
            spots_[0].renderDisc(v, shifted, r, o, stride);
        else
            spots_[0].render(v, shifted, r, o, stride);
        for (std::size_t i = 1; i < spots_.size(); ++i) spots_[i].renderDisc(v, shifted, r, o, stride);
    }

private:
    std::vector<SpotRenderer> spots_;
};

} // namespace

SpotHealResult SpotHeal::apply(const std::vector<SpotEdit>& spots, const image::Image& input,
                               image::RenderContext& context, std::stop_token stop) {
    SpotHealResult result{input};
    if (spots.empty() || !input.extent().isFinite()) return result;
    const PixelRect extent = toPixelRect(input.extent());
    auto cancelled = [&] {
        SpotHealResult r = result;
        r.cancelled = true;
        return r;
    };
    // Every measurement reads the image entering the stage, so all of them are taken first.
    std::vector<std::optional<SpotRenderer>> renderers;
    std::vector<image::IRect> patches;
    std::vector<char> leftOut(spots.size(), 0);
    const std::int64_t pixels = std::int64_t(extent.width) * std::int64_t(extent.height);
    std::int64_t budget = pixels > 0 && pixels <= INT64_MAX / spotAreaBudget ? spotAreaBudget * pixels : INT64_MAX;
    for (const SpotEdit& edit : spots) {
        if (stop.stop_requested()) return cancelled();
        renderers.push_back(SpotRenderer::make(edit, extent));
        if (!renderers.back()) continue;
        std::int64_t cost = renderers.back()->footprint().area();
        std::vector<image::IRect> measured;
        if (edit.mode == SpotMode::heal) {
            const SpotMeasurementRegions regions = spotMeasurementRegions(renderers.back()->geometry(), extent);
            if (regions.sourcePatch) measured.push_back(*regions.sourcePatch);
            for (const auto& ring : regions.ring)
                if (ring) measured.push_back(*ring);
            for (const image::IRect& patch : measured) cost += patch.area();
        }
        if (cost > budget) {
            budget = -1; // spent: every later spot is left out too
            renderers.back().reset();
            leftOut[renderers.size() - 1] = 1;
            ++result.overBudgetSpots;
            continue;
        }
        budget -= cost;
        patches.insert(patches.end(), measured.begin(), measured.end());
    }
    const auto means = measurePatches(input, patches, context, stop);
    if (!means) return cancelled();

    image::Image running = input;
    SpotGroup group;
    // Per spot of the group: what the spot renders with (its keyFields) and the heal's
    // measured offsets.
    std::vector<std::pair<SpotEdit, RgbMean>> keys;
    auto flush = [&] {
        if (group.spots.empty()) return;
        const image::Digest key = image::nodeKey("spots", running.node(), keys, input.extent());
        running = image::Image(std::make_shared<SpotsNode>(running, std::move(group.spots), key));
        group = SpotGroup();
        keys.clear();
    };
    for (std::size_t i = 0; i < spots.size(); ++i) {
        const SpotEdit& edit = spots[i];
        std::optional<SpotRenderer>& spot = renderers[i];
        if (!spot) {
            if (!leftOut[i]) ++result.skippedSpots;
            continue;
        }
        if (stop.stop_requested()) return cancelled();
        RgbMean offsets{0, 0, 0};
        if (edit.mode == SpotMode::heal) {
            auto measured = measureHealOffsets(spot->geometry(), extent,
                                               [&](const image::IRect& patch) { return means->at(keyOf(patch)); });
            if (measured)
                offsets = *measured;
            else
                ++result.unmeasuredHeals;
            spot->setOffsets(offsets);
        }
        if (!group.accepts(*spot)) flush();
        keys.emplace_back(edit, offsets);
        group.add(std::move(*spot));
    }
    flush();
    result.image = running;
    return result;
}

} // namespace vesk
