/*
 * Builds, inverts and applies affine transforms so that quarter turns stay exact. rotation hands
 * whole quarter turns to a table of exact matrices, inversion clears negative zeros, and
 * rectangles map to the box around their four transformed corners.
 */
#include "Platform/Image/Affine.h"

#include <algorithm>

namespace vesk::image {

Affine Affine::rotation(double radians) {
    const double turns = radians / (M_PI / 2);
    // For example, radians = -pi/2 gives turns = -1, and llround(-1) % 4 = -1, which quarterTurns
    // folds to 3. The 1e-12 tolerance absorbs the rounding in M_PI.
    if (std::isfinite(turns) && std::abs(turns - std::round(turns)) < 1e-12)
        return quarterTurns(int(std::llround(turns) % 4));
    const double cs = std::cos(radians), sn = std::sin(radians);
    return {cs, sn, -sn, cs, 0, 0};
}

Affine Affine::quarterTurns(int n) {
    static constexpr Affine kTurns[] = {{}, {0, 1, -1, 0, 0, 0}, {-1, 0, 0, -1, 0, 0}, {0, -1, 1, 0, 0, 0}};
    // The double modulo folds negative n into 0..3: n = -5 gives -1, then 3.
    return kTurns[((n % 4) + 4) % 4];
}

std::optional<Affine> Affine::inverted() const {
    const double det = determinant();
    // Rejects a zero or NaN determinant, and one so small that 1/det overflows.
    if (!isFinite() || !(std::abs(det) > 0) || !std::isfinite(1 / det)) return std::nullopt;
    Affine r{d / det, -b / det, -c / det, a / det};
    r.tx = -(r.a * tx + r.c * ty);
    r.ty = -(r.b * tx + r.d * ty);
    // Exact results for signed permutations (quarter turns, mirrors), so that
    // pixel-exact transforms stay exact after inversion.
    for (double* v : {&r.a, &r.b, &r.c, &r.d})
        if (*v == 0) *v = 0; // no negative zero
    return r;
}

Rect Affine::apply(const Rect& r) const {
    if (r.isNull()) return r;
    if (r.isInfinite()) return Rect::infinite();
    double xs[4], ys[4];
    apply(r.minX(), r.minY(), xs[0], ys[0]);
    apply(r.maxX(), r.minY(), xs[1], ys[1]);
    apply(r.minX(), r.maxY(), xs[2], ys[2]);
    apply(r.maxX(), r.maxY(), xs[3], ys[3]);
    const double l = *std::min_element(xs, xs + 4), rr = *std::max_element(xs, xs + 4);
    const double b = *std::min_element(ys, ys + 4), t = *std::max_element(ys, ys + 4);
    // If any corner overflows to infinity, the whole box becomes infinite.
    if (!std::isfinite(l) || !std::isfinite(rr) || !std::isfinite(b) || !std::isfinite(t)) return Rect::infinite();
    return {l, b, rr - l, t - b};
}

} // namespace vesk::image
