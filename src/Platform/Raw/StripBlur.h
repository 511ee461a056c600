#pragma once
// Two box blurs in a row (each along the rows, then down the columns, the edges
// repeated outward) of planes of one size, made strip by strip from the top, so that a
// reader of the top rows need not wait for the whole plane. The column sums run down
// the plane in row order, one strip after another, so every value is the one a blur of
// the whole plane gives (image::boxBlurPlane twice).
//
// `fill(y0, y1)` writes rows y0 ... y1 − 1 of every plane; it is called in row order,
// each row once, and may run passes. The planes' rows hold the blurred values once
// ensure() has returned for them; rows below may still hold anything.

#include <atomic>
#include <functional>
#include <memory>
#include <vector>

#include "Platform/Image/Plane.h"

namespace vesk::raw {

class StripBlur {
public:
    // `planes` (all of one size) must outlive this; `stripRows` rows are finished at a time.
    StripBlur(std::vector<image::Plane*> planes, int radius, int stripRows, std::function<void(int, int)> fill);
    ~StripBlur();
    StripBlur(const StripBlur&) = delete;
    StripBlur& operator=(const StripBlur&) = delete;

    // Finishes rows 0 ... rows − 1 (clipped to the planes). From any thread, calls may run
    // at once: a thread that needs a strip another is making helps to make it.
    void ensure(int rows);

private:
    struct State;
    std::unique_ptr<State> s_;
};

} // namespace vesk::raw
