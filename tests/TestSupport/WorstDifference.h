#pragma once
// The largest difference over pairs of values, for checks against a tolerance.
//
// A NaN on either side counts as an infinite difference: `std::max(worst, |a - b|)`
// keeps `worst` when the difference is NaN, so a stage that outputs NaN would pass any
// tolerance. Use `expectRegionInvariant` (TiledRender.h) where the values must be the
// same bits rather than close.

#include <cmath>
#include <limits>

namespace vesk::test {

class WorstDifference {
public:
    // Adds one difference; NaN makes the worst infinite for good.
    void add(double difference) {
        const double d = std::isnan(difference) ? std::numeric_limits<double>::infinity() : std::fabs(difference);
        if (d > worst_) worst_ = d;
    }
    void add(double got, double expected) { add(got - expected); }

    double value() const { return worst_; }

private:
    double worst_ = 0;
};

} // namespace vesk::test
