#pragma once
// The develop chain's standard hooks without a vision provider, for tests and benchmarks
// that drive the chain or a preview engine directly rather than through the composition
// root.

#include <memory>

#include "Engine/Develop/DevelopStages.h"

namespace vesk::test {

inline const DevelopStages& standardStages() {
    static const DevelopStages stages = DevelopStages::standard();
    return stages;
}

inline std::shared_ptr<const DevelopStages> sharedStandardStages() {
    return std::make_shared<const DevelopStages>(DevelopStages::standard());
}

} // namespace vesk::test
