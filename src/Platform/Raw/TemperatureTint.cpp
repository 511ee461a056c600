/*
 * Converts between a white point's CIE xy chromaticity and its temperature and tint, working in
 * CIE 1960 uv against the Robertson table below. chromaticityFromTemperature finds the two table
 * lines around the reciprocal temperature, interpolates both the point and the line direction
 * between them, steps along that direction by the tint, and converts the result to xy.
 * temperatureFromChromaticity walks the lines until the point's signed distance to one falls to
 * zero or below, then interpolates the temperature and measures the tint along the interpolated
 * direction. Neither function keeps any state.
 */
#include "Platform/Raw/TemperatureTint.h"

#include <algorithm>
#include <cmath>
#include <iterator>

namespace vesk::raw {

namespace {

// Robertson (1968): reciprocal megakelvin, u, v and the slope of each isotemperature line.
struct Isotemperature {
    double r, u, v, t;
};

// Both search loops rely on r rising from row to row.
constexpr Isotemperature kTable[] = {
    {0, 0.18006, 0.26352, -0.24341},   {10, 0.18066, 0.26589, -0.25479},  {20, 0.18133, 0.26846, -0.26876},
    {30, 0.18208, 0.27119, -0.28539},  {40, 0.18293, 0.27407, -0.30470},  {50, 0.18388, 0.27709, -0.32675},
    {60, 0.18494, 0.28021, -0.35156},  {70, 0.18611, 0.28342, -0.37915},  {80, 0.18740, 0.28668, -0.40955},
    {90, 0.18880, 0.28997, -0.44278},  {100, 0.19032, 0.29326, -0.47888}, {125, 0.19462, 0.30141, -0.58204},
    {150, 0.19962, 0.30921, -0.70471}, {175, 0.20525, 0.31647, -0.84901}, {200, 0.21142, 0.32312, -1.0182},
    {225, 0.21807, 0.32909, -1.2168},  {250, 0.22511, 0.33439, -1.4512},  {275, 0.23247, 0.33904, -1.7298},
    {300, 0.24010, 0.34308, -2.0637},  {325, 0.24792, 0.34655, -2.4681},  {350, 0.25591, 0.34951, -2.9641},
    {375, 0.26400, 0.35200, -3.5814},  {400, 0.27218, 0.35407, -4.3633},  {425, 0.28039, 0.35577, -5.3762},
    {450, 0.28863, 0.35714, -6.7262},  {475, 0.29685, 0.35823, -8.5955},  {500, 0.30505, 0.35907, -11.324},
    {525, 0.31320, 0.35968, -15.628},  {550, 0.32129, 0.36011, -23.325},  {575, 0.32931, 0.36038, -40.770},
    {600, 0.33724, 0.36051, -116.45}};
constexpr int kLast = int(std::size(kTable)) - 1;
constexpr double kTintScale = -3000.0;

} // namespace

Chromaticity chromaticityFromTemperature(const TemperatureTint& white) {
    // A non-finite temperature falls back to 6500 K. The clamp keeps r between 10 and about 600,
    // inside the table.
    const double temperature =
        std::clamp(std::isfinite(white.temperature) ? white.temperature : 6500.0, 1667.0, 100000.0);
    const double r = 1.0e6 / temperature;
    const double offset = (std::isfinite(white.tint) ? white.tint : 0.0) / kTintScale;
    int i = 0;
    while (i < kLast - 1 && r >= kTable[i + 1].r) ++i;
    const Isotemperature& a = kTable[i];
    const Isotemperature& b = kTable[i + 1];
    // f is a's weight. In the 5000 K example, f = (225 − 200) / 25 = 1, so the point is a's point
    // exactly.
    const double f = std::clamp((b.r - r) / (b.r - a.r), 0.0, 1.0);
    double u = a.u * f + b.u * (1 - f);
    double v = a.v * f + b.v * (1 - f);
    // Unit directions of the two isotemperature lines, interpolated the same way.
    double la = std::sqrt(1 + a.t * a.t), lb = std::sqrt(1 + b.t * b.t);
    double du = (1 / la) * f + (1 / lb) * (1 - f);
    double dv = (a.t / la) * f + (b.t / lb) * (1 - f);
    double len = std::sqrt(du * du + dv * dv);
    u += du / len * offset;
    v += dv / len * offset;
    // This is the uv to xy conversion, with both terms halved: x = 1.5u / d and y = v / d.
    const double d = u - 4 * v + 2;
    return {1.5 * u / d, v / d};
}

TemperatureTint temperatureFromChromaticity(const Chromaticity& xy) {
    const double d = 1.5 - xy.x + 6 * xy.y;
    const double u = 2 * xy.x / d, v = 3 * xy.y / d;
    double lastDt = 0, lastDu = 0, lastDv = 0;
    for (int i = 1; i <= kLast; ++i) {
        double du = 1, dv = kTable[i].t;
        double len = std::sqrt(1 + dv * dv);
        du /= len;
        dv /= len;
        double uu = u - kTable[i].u, vv = v - kTable[i].v;
        double dt = -uu * dv + vv * du; // signed distance to this isotemperature line
        // The search stops at the first line the point lies on or beyond. Past the last line, the
        // distance is clamped to zero, which pins the result to that line.
        if (dt <= 0 || i == kLast) {
            if (dt > 0) dt = 0;
            dt = -dt;
            // f is the previous line's weight, taken from the two distances. When the stop comes
            // at the first line, that line is used alone.
            double f = i == 1 ? 0 : dt / (lastDt + dt);
            TemperatureTint result;
            result.temperature = 1.0e6 / (kTable[i - 1].r * f + kTable[i].r * (1 - f));
            uu = u - (kTable[i - 1].u * f + kTable[i].u * (1 - f));
            vv = v - (kTable[i - 1].v * f + kTable[i].v * (1 - f));
            du = du * (1 - f) + lastDu * f;
            dv = dv * (1 - f) + lastDv * f;
            len = std::sqrt(du * du + dv * dv);
            result.tint = (uu * du / len + vv * dv / len) * kTintScale;
            // A point weighted fully toward the row with r = 0 gives an infinite temperature. It
            // is capped at the clamp's upper end.
            if (!std::isfinite(result.temperature)) result.temperature = 100000;
            return result;
        }
        lastDt = dt;
        lastDu = du;
        lastDv = dv;
    }
    return {};
}

} // namespace vesk::raw
