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

std::optional<std::string> encodedBytes(double requestedQuality, std::optional<std::int64_t> maxBytes,
                                        const Encode& encode) {
    // Every quality handed to the encoder is normalised, the single one included.
    if (!maxBytes || *maxBytes <= 0) return encode(ExportCompressionSpec::clampQuality(requestedQuality));
    constexpr double kSame = 1e-12;
    std::vector<Sample> samples;
    std::vector<std::pair<double, std::string>> payloads;
    const auto payloadAt = [&](double q) -> const std::string* {
        for (const auto& p : payloads)
            if (std::fabs(p.first - q) < kSame) return &p.second;
        return nullptr;
    };
    while (int(samples.size()) <= maxAttempts) {
        const Step step = next(samples, *maxBytes, requestedQuality);
        if (step.kind == Step::Kind::done) {
            if (const std::string* data = payloadAt(step.quality)) return *data;
            break;
        }
        if (std::any_of(samples.begin(), samples.end(),
                        [&](const Sample& s) { return std::fabs(s.quality - step.quality) < kSame; }))
            break;
        auto data = encode(step.quality);
        if (!data) return std::nullopt;
        samples.push_back({step.quality, std::int64_t(data->size())});
        payloads.emplace_back(step.quality, std::move(*data));
    }
    // Best effort: the highest quality that fits, else the smallest data (the earliest
    // on a tie).
    std::optional<double> best;
    for (const Sample& s : samples)
        if (s.byteCount <= *maxBytes) best = best ? std::max(*best, s.quality) : s.quality;
    if (best)
        if (const std::string* data = payloadAt(*best)) return *data;
    if (payloads.empty()) return std::nullopt;
    const auto smallest = std::min_element(payloads.begin(), payloads.end(), [](const auto& a, const auto& b) {
        return a.second.size() < b.second.size();
    });
    return smallest->second;
}

} // namespace ExportQualitySearch

} // namespace vesk
