#pragma once
// Two small formulas shared by the canvas and the develop engine.

#include "Platform/Image/Luma.h"

namespace vesk {

struct EngineMath {
    // Rec. 709 luma (Platform/Image/Luma.h).
    static constexpr double luma(double r, double g, double b) { return image::luma709(r, g, b); }

    // Hermite step in 0...1; equal edges give a hard step (0 below edge0, else 1).
    static constexpr double smoothstep(double edge0, double edge1, double x) {
        if (edge0 == edge1) return x < edge0 ? 0.0 : 1.0;
        double t = (x - edge0) / (edge1 - edge0);
        t = t < 0 ? 0.0 : (t > 1 ? 1.0 : t);
        return t * t * (3 - 2 * t);
    }
};

} // namespace vesk
