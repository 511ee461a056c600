#pragma once
// Which intermediates of the develop chain the render context keeps between renders of
// a live drag. A drag changes one stage again and again; everything before that stage is
// the same picture in every frame, so it is worth keeping, and everything after it is
// new in every frame, so keeping it would only cost memory and a stage of its own.
//
// The chain shows the keeper its picture at a few fixed points (`at`). A point whose
// node key is the one the previous build showed at the same point did not change between
// the two builds: the keeper marks it as a cache boundary, and the render context then
// computes it once and reads it back in the following frames. A point whose key changed
// is left as it is. The render context finds kept pixels by node key only, and a node's
// key covers every parameter of every stage before it, so a kept picture can never stand
// in for a recipe it was not made from: the keeper only decides what is worth keeping.
//
// One keeper serves one stream of builds of one preview (the editor's render requests);
// callable from any thread.

#include <array>
#include <cstddef>
#include <mutex>
#include <optional>

#include "Platform/Image/Image.h"

namespace vesk {

enum class KeptPoint : std::size_t {
    denoised,        // after noise reduction, before exposure
    beforeClarity,   // after white balance, before clarity
    clarityBlur,     // the wide blur clarity blends with (of the picture before clarity)
    beforeToneCurve, // after the HSL mixer, before the tone curve
    localInput,      // the global chain's output, before the locals
    colorLookup,     // the colour stages the one lookup stands for (their sampled lattice's key)
};
inline constexpr std::size_t kKeptPointCount = 6;

class StageKeeper {
public:
    // `x` itself, or x.cached() when its key equals the key shown at `point` last time
    // and x is not a source (a picture already in memory, such as the decoded base).
    image::Image at(KeptPoint point, const image::Image& x);
    // Whether `key` is the key shown at `point` last time; remembers it. For work that pays
    // only when it repeats, such as building the colour lookup: a drag of the colour
    // stages themselves changes them in every frame.
    bool repeats(KeptPoint point, const image::Digest& key);
    // Forgets what was shown (a new picture).
    void reset();

private:
    std::mutex mutex_;
    std::array<std::optional<image::Digest>, kKeptPointCount> last_;
};

} // namespace vesk
