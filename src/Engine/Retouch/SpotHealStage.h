#pragma once
// The spot stage of the develop chain's tail: clone and heal spots in list order, each a
// graph node over the running image that changes only its soft disc. Later spots copy
// from a picture that already holds the earlier ones; every colour measurement of a heal
// spot is made on the image as it entered this stage.
//
// A heal spot measures five small patches (the source square and four surround squares)
// while the graph is built: each is averaged over just that patch with the given context
// (block by block, without a buffer of the patch's size), and equal patches are measured
// once per call, so the cost does not depend on the image size or on the spots before
// it. All patches of the list are measured first, side by side on the context's threads,
// with one plan of the entry image for all of them. A spot that cannot be placed is
// skipped; a heal whose means cannot be measured is drawn as a clone. The stop token is
// checked between spots and inside every measurement. The work of the stage is bounded
// (spotAreaBudget).

#include <cstddef>
#include <stop_token>
#include <vector>

#include "Engine/Recipe/SpotEdit.h"
#include "Platform/Image/Image.h"
#include "Platform/Image/RenderContext.h"

namespace vesk {

struct SpotHealResult {
    image::Image image;
    std::size_t skippedSpots = 0;    // radius or offset not usable
    std::size_t unmeasuredHeals = 0; // drawn as clones: no mean could be measured
    std::size_t overBudgetSpots = 0; // left out: the stage's work budget was spent
    bool cancelled = false;          // a stop request ended the stage; `image` is the input
};

struct SpotHeal {
    // The stage's work is bounded like a brush mask's: each spot costs the area of its
    // disc's square plus, for a heal, the patches it measures; in list order, the first
    // spot whose cost would take the stage beyond this many × the image's pixel count
    // and every spot after it are left out (counted in overBudgetSpots). Genuine lists
    // stay far below it.
    static constexpr std::int64_t spotAreaBudget = 16;

    // An empty list, or an image without a finite area, returns the input handle itself.
    static SpotHealResult apply(const std::vector<SpotEdit>& spots, const image::Image& input,
                                image::RenderContext& context = image::RenderContext::shared(),
                                std::stop_token stop = {});
};

} // namespace vesk
