/*
 * Row-major 3×3 matrices and 3-vectors of doubles, used as column-vector transforms: matrix–vector
 * and matrix–matrix products, an inverse that declines near-singular input, and the fixed sRGB/XYZ
 * pair. Every function is inline and keeps no state apart from the two function-local constant
 * matrices.
 */
#pragma once
// Small 3×3 colour arithmetic: profile colorant matrices, the RAW decoder's white
// balance and camera matrix.

#include <array>
#include <cmath>
#include <optional>

namespace vesk::imageio {

using Vec3 = std::array<double, 3>;
using Mat3 = std::array<Vec3, 3>;

inline Mat3 identity3() { return {{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}}; }

// Each output component is the dot product of one row of m with v, so m acts on a column vector;
// identity3() times {0.2, 0.5, 0.9} gives {0.2, 0.5, 0.9} back.
inline Vec3 mul(const Mat3& m, const Vec3& v) {
    return {m[0][0] * v[0] + m[0][1] * v[1] + m[0][2] * v[2], m[1][0] * v[0] + m[1][1] * v[1] + m[1][2] * v[2],
            m[2][0] * v[0] + m[2][1] * v[1] + m[2][2] * v[2]};
}

// r[i][j] is row i of a dotted with column j of b, so mul(mul(a, b), v) equals mul(a, mul(b, v)):
// b is applied first.
inline Mat3 mul(const Mat3& a, const Mat3& b) {
    Mat3 r{};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) r[i][j] = a[i][0] * b[0][j] + a[i][1] * b[1][j] + a[i][2] * b[2][j];
    return r;
}

inline std::optional<Mat3> inverse(const Mat3& m) {
    double det = m[0][0] * (m[1][1] * m[2][2] - m[1][2] * m[2][1]) - m[0][1] * (m[1][0] * m[2][2] - m[1][2] * m[2][0]) +
                 m[0][2] * (m[1][0] * m[2][1] - m[1][1] * m[2][0]);
    // The determinant is expanded along the first row; a NaN or infinite determinant, or one below
    // 1e-15 in size, gives nullopt, so a matrix with two equal rows (determinant 0) has no inverse
    // here.
    if (!std::isfinite(det) || std::fabs(det) < 1e-15) return std::nullopt;
    Mat3 r{};
    // Each entry is the transposed cofactor (the adjugate) divided by the determinant.
    r[0][0] = (m[1][1] * m[2][2] - m[1][2] * m[2][1]) / det;
    r[0][1] = (m[0][2] * m[2][1] - m[0][1] * m[2][2]) / det;
    r[0][2] = (m[0][1] * m[1][2] - m[0][2] * m[1][1]) / det;
    r[1][0] = (m[1][2] * m[2][0] - m[1][0] * m[2][2]) / det;
    r[1][1] = (m[0][0] * m[2][2] - m[0][2] * m[2][0]) / det;
    r[1][2] = (m[0][2] * m[1][0] - m[0][0] * m[1][2]) / det;
    r[2][0] = (m[1][0] * m[2][1] - m[1][1] * m[2][0]) / det;
    r[2][1] = (m[0][1] * m[2][0] - m[0][0] * m[2][1]) / det;
    r[2][2] = (m[0][0] * m[1][1] - m[0][1] * m[1][0]) / det;
    return r;
}

// Linear sRGB (D65) from CIE XYZ and back (IEC 61966-2-1).
inline const Mat3& srgbFromXYZ() {
    // Built once on first call and returned by const reference, so callers share one instance for
    // the life of the program.
    static const Mat3 m{
        {{3.2404542, -1.5371385, -0.4985314}, {-0.9692660, 1.8760108, 0.0415560}, {0.0556434, -0.2040259, 1.0572252}}};
    return m;
}
inline const Mat3& xyzFromSRGB() {
    static const Mat3 m{
        {{0.4124564, 0.3575761, 0.1804375}, {0.2126729, 0.7151522, 0.0721750}, {0.0193339, 0.1191920, 0.9503041}}};
    return m;
}

} // namespace vesk::imageio
