#include "Engine/Develop/StageKeeper.h"

namespace vesk {

image::Image StageKeeper::at(KeptPoint point, const image::Image& x) {
    // A source is read from its own memory already: keeping a copy would only cost.
    if (x.isEmpty() || x.node()->inputs().empty()) return x;
    const auto i = static_cast<std::size_t>(point);
    bool same = false;
    {
        const std::lock_guard lock(mutex_);
        same = last_[i] && *last_[i] == x.digest();
        last_[i] = x.digest();
    }
    return same ? x.cached() : x;
}

void StageKeeper::reset() {
    const std::lock_guard lock(mutex_);
    last_ = {};
}

} // namespace vesk
