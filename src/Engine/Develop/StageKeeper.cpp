#include "Engine/Develop/StageKeeper.h"

namespace vesk {

image::Image StageKeeper::at(KeptPoint point, const image::Image& x) {
    // A source is read from its own memory already: keeping a copy would only cost.
    if (x.isEmpty() || x.node()->inputs().empty()) return x;
    return repeats(point, x.digest()) ? x.cached() : x;
}

bool StageKeeper::repeats(KeptPoint point, const image::Digest& key) {
    const auto i = static_cast<std::size_t>(point);
    const std::lock_guard lock(mutex_);
    const bool same = last_[i] && *last_[i] == key;
    last_[i] = key;
    return same;
}

void StageKeeper::reset() {
    const std::lock_guard lock(mutex_);
    last_ = {};
}

} // namespace vesk
