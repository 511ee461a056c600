#pragma once
// Point tone curves made smooth and turned into tables. Each curve is
// normalised (a copy; the stored curve is untouched) and interpolated by monotone cubic
// Hermite interpolation in the manner of Fritsch and Carlson: slopes are never steeper
// than three times a neighbouring secant and never point against it, so a curve through
// rising points keeps rising and nothing overshoots at a flat run, a peak or a dip.
// Levels are sRGB-encoded values in 0...1; computation is in double precision.
//
// The chain applies the curves as per-channel tables (curvesData, 256 entries): the
// master curve first, then each channel's own. The same mapping as a cached 32-point
// cube (cubeData) is the fallback. sampledCurve gives exactly the values the renderer
// uses, so the curve editor and preset blending see what renders.

#include <array>
#include <vector>

#include "Engine/Color/CubeData.h"
#include "Engine/Color/CubeDataCache.h"
#include "Engine/Color/RGBColor.h"
#include "Engine/Recipe/ToneCurveAdjustments.h"

namespace vesk {

// A normalised curve with its slopes, ready to evaluate many times.
class PreparedToneCurve {
public:
    explicit PreparedToneCurve(const ToneCurveChannel& channel);

    // The output level at `x` (clamped to 0...1, NaN as 0); always within 0...1.
    double at(double x) const;
    // The same, for levels asked in rising order: starts the segment search at `cursor`
    // (when the level lies past it) and leaves it at the segment found.
    double at(double x, std::size_t& cursor) const;

    const std::vector<CurvePoint>& points() const { return points_; }

private:
    std::vector<CurvePoint> points_; // normal form: at least 2, sorted, x from 0 to 1
    std::vector<double> slopes_;
};

class ToneCurveProcessor {
public:
    static constexpr int sampleCount = 256; // entries of the table the chain applies
    static constexpr int cubeSize = kCubeSize;

    // The process-wide fallback cube cache (capacity 8), keyed by the whole adjustments.
    static CubeDataCache<ToneCurveAdjustments>& cubeCache();

    // All four curves exactly the identity pair: the stage does nothing.
    static bool isIdentity(const ToneCurveAdjustments& curves) { return curves.isNeutral(); }

    // The curve of `channel` at `level` in 0...1.
    static double evaluate(const ToneCurveChannel& channel, double level);

    // count + 1 levels at x = i / c for i = 0...c, c = count when above 1, else 1.
    static std::vector<double> sampledCurve(const ToneCurveChannel& channel, int count);

    // Master curve, then each channel's own curve.
    static RGBColor compose(const ToneCurveAdjustments& curves, double r, double g, double b);

    // N = samples when above 2, else 2 entries of three floats (red, green, blue): entry
    // i holds each channel's curve at m = master(i / (N - 1)).
    static std::vector<float> curvesData(const ToneCurveAdjustments& curves, int samples);

    // Applies a curvesData table to one sRGB-encoded colour: each channel's input is
    // clamped to 0...1 (NaN as 0) and interpolated linearly between table entries.
    static std::array<float, 3> applyCurves(const std::vector<float>& table, float r, float g, float b);

    // The fallback cube: each lattice colour through compose.
    static CubeData cubeData(const ToneCurveAdjustments& curves, int size);

    // The fallback cube from the cache (built on a miss), or nothing for identity curves.
    static SharedCubeData cachedCubeData(const ToneCurveAdjustments& curves);

    // Slope of point i of a normalised curve; 0 for fewer than 2 points or i out of range.
    static double tangent(const std::vector<CurvePoint>& points, std::size_t i);
};

} // namespace vesk
