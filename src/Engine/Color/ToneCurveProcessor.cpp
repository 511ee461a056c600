/*
 * Prepares tone curves and evaluates them. PreparedToneCurve copies the normalised points and
 * computes a slope for each through tangent. at then finds the segment and evaluates a cubic
 * Hermite between the two endpoints. The processor builds the per-channel table, the sampled curve
 * and the fallback cube from four prepared curves (master, red, green, blue). Each output is the
 * channel's own curve evaluated at master's output.
 */
#include "Engine/Color/ToneCurveProcessor.h"

#include <algorithm>

namespace vesk {

namespace {

double secant(const std::vector<CurvePoint>& p, std::size_t k) {
    const double width = p[k + 1].x - p[k].x;
    // A zero-width interval gives slope 0 instead of dividing by zero.
    return width > 0 ? (p[k + 1].y - p[k].y) / width : 0;
}

// Limits `slope` by the interval between points a and b (a < b): a flat or empty
// interval forces 0, otherwise the slope keeps the interval's direction and is at most
// three times its secant. Returns false when the slope is forced to 0.
bool limitBy(const std::vector<CurvePoint>& p, std::size_t a, double& slope) {
    const double width = p[a + 1].x - p[a].x;
    const double s = secant(p, a);
    if (width <= 0 || s == 0) {
        slope = 0;
        return false;
    }
    const double bound = 3 * s;
    // With a secant of 0.5 the bound is 1.5, so a slope of 2 becomes 1.5 and a slope of −0.1
    // becomes 0.
    if (bound >= 0) {
        slope = std::min(bound, std::max(slope, 0.0));
    } else {
        slope = std::max(bound, std::min(slope, 0.0));
    }
    return true;
}

} // namespace

double ToneCurveProcessor::tangent(const std::vector<CurvePoint>& p, std::size_t i) {
    const std::size_t n = p.size();
    if (n < 2 || i >= n) return 0;
    double slope;
    if (i == 0) {
        slope = secant(p, 0);
    } else if (i == n - 1) {
        slope = secant(p, n - 2);
    } else {
        const double left = secant(p, i - 1);
        const double right = secant(p, i);
        // When the secants differ in sign, or either is zero, the point is an extremum or lies on
        // a flat run, so its slope is 0 and the curve cannot overshoot there.
        if (left * right <= 0) return 0; // flat side, peak or dip
        slope = (left + right) / 2;
    }
    // Both neighbouring intervals limit the slope in turn, and either can force it to 0.
    if (i > 0 && !limitBy(p, i - 1, slope)) return 0;
    if (i < n - 1 && !limitBy(p, i, slope)) return 0;
    return slope;
}

PreparedToneCurve::PreparedToneCurve(const ToneCurveChannel& channel) {
    points_ = channel.normalized().points;
    slopes_.resize(points_.size());
    for (std::size_t i = 0; i < points_.size(); ++i) slopes_[i] = ToneCurveProcessor::tangent(points_, i);
}

double PreparedToneCurve::at(double level) const {
    std::size_t cursor = 1;
    return at(level, cursor);
}

// `cursor` is where the search for the segment starts; it is left at the segment found,
// so levels asked in rising order walk the points once instead of once per level.
double PreparedToneCurve::at(double level, std::size_t& cursor) const {
    const double x = CurvePoint::clamp01(level);
    const std::vector<CurvePoint>& p = points_;
    // Outside the first and last points the curve stays flat at their y.
    if (x <= p.front().x) return CurvePoint::clamp01(p.front().y);
    if (x >= p.back().x) return CurvePoint::clamp01(p.back().y);

    // The cursor is reused only when the point before it lies below x; otherwise the search
    // restarts at 1.
    std::size_t j = cursor >= 1 && cursor < p.size() && p[cursor - 1].x < x ? cursor : 1;
    while (j < p.size() && p[j].x < x) ++j;
    cursor = j;
    const std::size_t k = j - 1;
    const double h = p[k + 1].x - p[k].x;
    // Points sharing an x give the right point's y.
    if (h <= 0) return CurvePoint::clamp01(p[k + 1].y);
    const double t = (x - p[k].x) / h;
    const double t2 = t * t;
    const double t3 = t2 * t;
    // The Hermite basis gives p[k].y at t = 0 and p[k + 1].y at t = 1, and the slopes are scaled
    // by the segment width h.
    const double y = (2 * t3 - 3 * t2 + 1) * p[k].y + (t3 - 2 * t2 + t) * h * slopes_[k] +
                     (3 * t2 - 2 * t3) * p[k + 1].y + (t3 - t2) * h * slopes_[k + 1];
    return CurvePoint::clamp01(y);
}

CubeDataCache<ToneCurveAdjustments>& ToneCurveProcessor::cubeCache() {
    static CubeDataCache<ToneCurveAdjustments> cache(8);
    return cache;
}

double ToneCurveProcessor::evaluate(const ToneCurveChannel& channel, double level) {
    return PreparedToneCurve(channel).at(level);
}

std::vector<double> ToneCurveProcessor::sampledCurve(const ToneCurveChannel& channel, int count) {
    // A count of 1 or less gives the two samples at 0 and 1.
    const int c = count > 1 ? count : 1;
    const PreparedToneCurve curve(channel);
    std::vector<double> out;
    out.reserve(static_cast<std::size_t>(c) + 1);
    std::size_t cursor = 1;
    // The levels rise, so the shared cursor walks the points only once.
    for (int i = 0; i <= c; ++i) out.push_back(curve.at(static_cast<double>(i) / c, cursor));
    return out;
}

RGBColor ToneCurveProcessor::compose(const ToneCurveAdjustments& curves, double r, double g, double b) {
    const PreparedToneCurve master(curves.master);
    // Prepares all four curves on every call. cubeData prepares them once and evaluates them for
    // every lattice point.
    return {PreparedToneCurve(curves.red).at(master.at(r)), PreparedToneCurve(curves.green).at(master.at(g)),
            PreparedToneCurve(curves.blue).at(master.at(b))};
}

std::vector<float> ToneCurveProcessor::curvesData(const ToneCurveAdjustments& curves, int samples) {
    // At least 2 entries, so n − 1 is never zero.
    const int n = samples > 2 ? samples : 2;
    const PreparedToneCurve master(curves.master), red(curves.red), green(curves.green), blue(curves.blue);
    std::vector<float> table;
    table.reserve(static_cast<std::size_t>(n) * 3);
    for (int i = 0; i < n; ++i) {
        // All three channel curves read the same master output m.
        const double m = master.at(static_cast<double>(i) / (n - 1));
        table.push_back(static_cast<float>(red.at(m)));
        table.push_back(static_cast<float>(green.at(m)));
        table.push_back(static_cast<float>(blue.at(m)));
    }
    return table;
}

std::array<float, 3> ToneCurveProcessor::applyCurves(const std::vector<float>& table, float r, float g, float b) {
    const std::size_t n = table.size() / 3;
    const float in[3] = {r, g, b};
    std::array<float, 3> out{};
    for (int c = 0; c < 3; ++c) {
        float v = in[c];
        // NaN fails v > 0 and becomes 0.
        if (!(v > 0)) v = 0;
        if (v > 1) v = 1;
        if (n < 2) {
            // A single entry is a constant; an empty table passes the input through.
            out[c] = n == 1 ? table[static_cast<std::size_t>(c)] : v;
            continue;
        }
        const float position = v * static_cast<float>(n - 1);
        // The min keeps a segment to the right. With n = 256 and v = 1, the position is 255, lower
        // is 254 and frac is 1, so the result is entry 255.
        const std::size_t lower = std::min(static_cast<std::size_t>(position), n - 2);
        const float frac = position - static_cast<float>(lower);
        const float a = table[lower * 3 + c];
        const float z = table[(lower + 1) * 3 + c];
        out[c] = frac == 0 ? a : a + (z - a) * frac;
    }
    return out;
}

CubeData ToneCurveProcessor::cubeData(const ToneCurveAdjustments& curves, int size) {
    const PreparedToneCurve master(curves.master), red(curves.red), green(curves.green), blue(curves.blue);
    return buildCube(size, [&](double r, double g, double b) {
        return RGBColor{red.at(master.at(r)), green.at(master.at(g)), blue.at(master.at(b))};
    });
}

SharedCubeData ToneCurveProcessor::cachedCubeData(const ToneCurveAdjustments& curves) {
    // Identity curves give no cube.
    if (curves.isNeutral()) return nullptr;
    return cubeCache().data(curves, [](const ToneCurveAdjustments& key) { return cubeData(key, cubeSize); });
}

} // namespace vesk
