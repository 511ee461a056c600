#pragma once
// A 2-D affine transform of the image plane, in the usual form:
//   x' = a*x + c*y + tx,   y' = b*x + d*y + ty.
// `then` composes in application order: p.then(q) applies p first, then q.

#include <cmath>
#include <optional>

#include "Platform/Image/Extent.h"

namespace vesk::image {

struct Affine {
    double a = 1, b = 0, c = 0, d = 1, tx = 0, ty = 0;

    static Affine identity() { return {}; }
    static Affine translation(double dx, double dy) { return {1, 0, 0, 1, dx, dy}; }
    static Affine scale(double sx, double sy) { return {sx, 0, 0, sy, 0, 0}; }
    // Counter-clockwise by `radians` (y up). Exact for whole multiples of a quarter turn.
    static Affine rotation(double radians);
    // Exact quarter turns: n * 90 degrees counter-clockwise (negative n turns clockwise).
    static Affine quarterTurns(int n);

    Affine then(const Affine& next) const {
        return {a * next.a + b * next.c,
                a * next.b + b * next.d,
                c * next.a + d * next.c,
                c * next.b + d * next.d,
                tx * next.a + ty * next.c + next.tx,
                tx * next.b + ty * next.d + next.ty};
    }
    double determinant() const { return a * d - b * c; }
    bool isIdentity() const { return a == 1 && b == 0 && c == 0 && d == 1 && tx == 0 && ty == 0; }
    bool isFinite() const {
        return std::isfinite(a) && std::isfinite(b) && std::isfinite(c) && std::isfinite(d) && std::isfinite(tx) &&
               std::isfinite(ty);
    }
    // Nothing when the transform is singular or not finite.
    std::optional<Affine> inverted() const;

    void apply(double x, double y, double& ox, double& oy) const {
        ox = a * x + c * y + tx;
        oy = b * x + d * y + ty;
    }
    // Bounding box of the transformed rectangle; null stays null and infinite stays infinite.
    Rect apply(const Rect& r) const;

    friend bool operator==(const Affine&, const Affine&) = default;
};

} // namespace vesk::image
