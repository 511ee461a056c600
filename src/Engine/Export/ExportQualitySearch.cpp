#include "Engine/Export/ExportQualitySearch.h"

#include <algorithm>
#include <cmath>

namespace vesk {

double ExportCompressionSpec::clampQuality(double q) {
    if (!std::isfinite(q)) return defaultQuality;
    return std::clamp(q, 0.0, 1.0);
}

ExportCompressionSpec::ExportCompressionSpec(double q, std::optional<std::int64_t> limit)
    : quality(clampQuality(q)), maxBytes(limit && *limit >= 1 ? limit : std::nullopt) {}

namespace ExportQualitySearch {

Step next(const std::vector<Sample>& samples, std::int64_t targetBytes, double requested, double floorQuality,
          double eps, int attempts) {
    const double req = ExportCompressionSpec::clampQuality(requested);
    const double low = std::min(req, ExportCompressionSpec::clampQuality(floorQuality));
    if (samples.empty()) return Step::probe(req);

    const auto close = [&](double x) {
        return std::any_of(samples.begin(), samples.end(),
                           [&](const Sample& s) { return std::fabs(s.quality - x) <= eps / 2; });
    };
    // std::round takes halves away from zero, as the grid wants.
    const auto onGrid = [&](double x) { return eps > 0 ? eps * std::round(x / eps) : x; };

    std::optional<double> best, tooLarge;
    const Sample* smallest = nullptr;
    for (const Sample& s : samples) {
        if (s.byteCount <= targetBytes)
            best = best ? std::max(*best, s.quality) : s.quality;
        else
            tooLarge = tooLarge ? std::min(*tooLarge, s.quality) : s.quality;
        if (!smallest || s.byteCount < smallest->byteCount ||
            (s.byteCount == smallest->byteCount && s.quality < smallest->quality))
            smallest = &s;
    }
    const double high = tooLarge ? *tooLarge : req;
    const int count = int(samples.size());

    if (best) {
        if (count >= attempts || high - *best <= eps) return Step::done(*best, true);
        const double mid = onGrid((high + *best) / 2);
        if (close(mid)) return Step::done(*best, true);
        if (*best < mid && mid < high) return Step::probe(mid);
        return Step::done(*best, true);
    }
    if (count >= attempts) return Step::done(smallest->quality, false);
    if (high - low <= eps) return close(low) ? Step::done(smallest->quality, false) : Step::probe(low);
    const double mid = onGrid((low + high) / 2);
    if (!close(mid)) return Step::probe(mid);
    return close(low) ? Step::done(smallest->quality, false) : Step::probe(low);
}

namespace {

constexpr double kSame = 1e-12;

// The encodes a search made, in order.
struct Attempts {
    std::vector<Sample> samples;
    std::vector<std::pair<double, std::string>> payloads;

    const std::string* at(double q) const {
        for (const auto& p : payloads)
            if (std::fabs(p.first - q) < kSame) return &p.second;
        return nullptr;
    }
    // Encodes at `q`; false when the encode failed.
    bool add(double q, const Encode& encode) {
        auto data = encode(q);
        if (!data) return false;
        samples.push_back({q, std::int64_t(data->size())});
        payloads.emplace_back(q, std::move(*data));
        return true;
    }
};

// The bisection from the encodes made so far, to its end: the highest quality that
// fits, else the smallest data (the earliest on a tie).
std::optional<std::string> bisect(Attempts& made, double requestedQuality, std::int64_t maxBytes,
                                  const Encode& encode) {
    while (int(made.samples.size()) <= maxAttempts) {
        const Step step = next(made.samples, maxBytes, requestedQuality);
        if (step.kind == Step::Kind::done) {
            if (const std::string* data = made.at(step.quality)) return *data;
            break;
        }
        if (made.at(step.quality)) break;
        if (!made.add(step.quality, encode)) return std::nullopt;
    }
    std::optional<double> best;
    for (const Sample& s : made.samples)
        if (s.byteCount <= maxBytes) best = best ? std::max(*best, s.quality) : s.quality;
    if (best)
        if (const std::string* data = made.at(*best)) return *data;
    if (made.payloads.empty()) return std::nullopt;
    const auto smallest = std::min_element(made.payloads.begin(), made.payloads.end(), [](const auto& a, const auto& b) {
        return a.second.size() < b.second.size();
    });
    return smallest->second;
}

// The qualities below `requested` a search may end on, lowest first: the floor (or the
// requested quality, when that is lower) and the grid above it; then the requested
// quality itself, last.
std::vector<double> ladder(double requested) {
    const double low = std::min(requested, ExportCompressionSpec::clampQuality(floor));
    std::vector<double> q{low};
    for (long i = std::lround(std::floor(low / epsilon)) + 1;; ++i) {
        const double x = epsilon * double(i); // as the bisection rounds onto the grid
        if (x >= requested - epsilon / 2) break;
        if (x > low + epsilon / 2) q.push_back(x);
    }
    if (requested > low + kSame) q.push_back(requested);
    return q;
}

// The sample's coded bytes at the rungs of a ladder, encoded as they are first needed.
class SampleCurve {
public:
    SampleCurve(const std::vector<double>& rungs, const SampleSizes& sample)
        : rungs_(rungs), sample_(sample), bytes_(rungs.size(), -1) {}

    // Encodes the rungs at `indices` not known yet, side by side; false on a failure.
    bool need(const std::vector<int>& indices) {
        std::vector<int> missing;
        std::vector<double> qualities;
        for (int i : indices)
            if (bytes_[std::size_t(i)] < 0 && std::find(missing.begin(), missing.end(), i) == missing.end()) {
                missing.push_back(i);
                qualities.push_back(rungs_[std::size_t(i)]);
            }
        if (missing.empty()) return true;
        const auto sizes = sample_(qualities);
        if (!sizes || sizes->size() != missing.size()) return false;
        for (std::size_t k = 0; k < missing.size(); ++k) bytes_[std::size_t(missing[k])] = std::max<std::int64_t>(0, (*sizes)[k]);
        return true;
    }
    std::int64_t at(int i) const { return bytes_[std::size_t(i)]; }

private:
    const std::vector<double>& rungs_;
    const SampleSizes& sample_;
    std::vector<std::int64_t> bytes_;
};

// Encodes of the sample run this many at a time: one round narrows the rungs left by as
// many parts and one.
constexpr int kSampleBatch = 7;

// The highest rung between `lo` and `hi` (both excluded) whose predicted file is within
// `budget`, `lo` for none. The
// prediction scales the sample's data by the full file's at the calibrating rung `c`
// (whose sample bytes must be known). Sizes are taken to grow with the quality.
std::optional<int> predictedRung(SampleCurve& curve, int lo, int hi, int c, std::int64_t fullBytes,
                                 std::int64_t fixed, std::int64_t budget) {
    if (curve.at(c) <= 0) return std::nullopt;
    const double scale = double(std::max<std::int64_t>(0, fullBytes - fixed)) / double(curve.at(c));
    const auto fits = [&](int i) { return double(fixed) + scale * double(curve.at(i)) <= double(budget); };
    while (hi - lo > 1) {
        std::vector<int> probes;
        for (int k = 1; k <= kSampleBatch; ++k) {
            const int i = lo + int((long(k) * (hi - lo)) / (kSampleBatch + 1));
            if (i > lo && i < hi && (probes.empty() || probes.back() != i)) probes.push_back(i);
        }
        if (probes.empty()) break;
        if (!curve.need(probes)) return std::nullopt;
        for (int i : probes) {
            if (fits(i)) {
                lo = std::max(lo, i);
            } else {
                hi = i;
                break;
            }
        }
    }
    return lo;
}

} // namespace

std::optional<std::string> encodedBytes(double requestedQuality, std::optional<std::int64_t> maxBytes,
                                        const Encode& encode) {
    // Every quality handed to the encoder is normalised, the single one included.
    if (!maxBytes || *maxBytes <= 0) return encode(ExportCompressionSpec::clampQuality(requestedQuality));
    Attempts made;
    return bisect(made, requestedQuality, *maxBytes, encode);
}

std::optional<std::string> predictedBytes(double requestedQuality, std::int64_t maxBytes, const Encode& encode,
                                          const SampleSizes& sample, const FixedBytes& fixedBytes, int* fullEncodes) {
    Attempts made;
    struct Report {
        const Attempts& made;
        int* out;
        ~Report() {
            if (out) *out = int(made.samples.size());
        }
    } report{made, fullEncodes};
    const double req = ExportCompressionSpec::clampQuality(requestedQuality);
    if (!made.add(req, encode)) return std::nullopt;
    if (maxBytes <= 0) return made.payloads.back().second;
    if (made.samples.back().byteCount <= maxBytes) return made.payloads.back().second;
    const std::vector<double> rungs = ladder(req);
    const int top = int(rungs.size()) - 1; // the requested quality, too large
    if (top < 1) return bisect(made, req, maxBytes, encode);
    const std::int64_t fixed = fixedBytes(made.payloads.back().second);
    const auto budget = std::int64_t(std::floor(double(maxBytes) * (1 - predictionMargin)));
    SampleCurve curve(rungs, sample);
    if (!curve.need({top})) return std::nullopt;

    // Each prediction is scaled by the last full encode, the nearest to what it
    // predicts. Predicting down from a miss keeps the margin; up from a fit it need not,
    // as the fit stays in hand.
    int fit = -1, miss = top, last = top;
    for (int confirms = 0;; ++confirms) {
        const Sample& at = made.samples.back();
        const bool lastFits = at.byteCount <= maxBytes;
        const auto predicted =
            predictedRung(curve, fit, miss, last, at.byteCount, fixed, lastFits ? maxBytes : budget);
        if (!predicted) return std::nullopt;
        if (fit >= 0 && *predicted <= fit) return *made.at(rungs[std::size_t(fit)]);
        if (confirms == 2) break;
        const int i = std::max(0, *predicted);
        if (!made.add(rungs[std::size_t(i)], encode)) return std::nullopt;
        (made.samples.back().byteCount <= maxBytes ? fit : miss) = i;
        last = i;
        if (fit >= 0 && miss == fit + 1) return *made.at(rungs[std::size_t(fit)]);
        if (fit < 0 && miss == 0) break; // the floor is too large
    }
    // The sample led astray (the encodes it predicted left a gap between a fit and a
    // miss): the plain search takes over from the encodes made.
    return bisect(made, req, maxBytes, encode);
}

} // namespace ExportQualitySearch

} // namespace vesk
