#pragma once
// The compression settings of an export and the search that keeps a lossy file under a
// size limit: bisection on a 0.01 grid of encoder qualities, at most eight encodes, the
// best quality that fits, or else the smallest file produced. The first attempt is
// always the requested quality, so a file that already fits costs one encode; a
// requested quality below the floor is never raised to it. A format that can encode a
// small sample of the picture cheaply takes the predicted search instead
// (predictedBytes), which needs at most two full encodes after the first.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace vesk {

struct ExportCompressionSpec {
    static constexpr double defaultQuality = 0.92;
    static constexpr double minimumQuality = 0.1; // the lowest quality the settings offer

    double quality = defaultQuality;      // encoder quality, 0...1
    std::optional<std::int64_t> maxBytes; // file-size limit in bytes; none: no limit

    ExportCompressionSpec() = default;
    // A non-finite quality becomes 0.92, then it is clamped into 0...1; a limit below 1
    // becomes none.
    ExportCompressionSpec(double quality, std::optional<std::int64_t> maxBytes);

    static ExportCompressionSpec defaults() { return {}; }
    // Non-finite gives 0.92; then clamped into 0...1.
    static double clampQuality(double quality);
    double clampedQuality() const { return clampQuality(quality); }

    friend bool operator==(const ExportCompressionSpec&, const ExportCompressionSpec&) = default;
};

namespace ExportQualitySearch {

inline constexpr double floor = 0.1;
inline constexpr double epsilon = 0.01;
inline constexpr int maxAttempts = 8;

struct Sample {
    double quality = 0;
    std::int64_t byteCount = 0;
    friend bool operator==(const Sample&, const Sample&) = default;
};

struct Step {
    enum class Kind { done, probe } kind = Kind::probe;
    double quality = 0;
    bool metTarget = false; // for done
    static Step done(double q, bool met) { return {Kind::done, q, met}; }
    static Step probe(double q) { return {Kind::probe, q, false}; }
    friend bool operator==(const Step&, const Step&) = default;
};

// The next step from the samples so far (in the order tried). A pure function.
Step next(const std::vector<Sample>& samples, std::int64_t targetBytes, double requested, double floorQuality = floor,
          double gridStep = epsilon, int attemptLimit = maxAttempts);

using Encode = std::function<std::optional<std::string>(double quality)>;

// Without a limit (or a limit not above 0) one encode at the requested quality; with one
// the search. A failed encode ends it with nothing.
std::optional<std::string> encodedBytes(double requestedQuality, std::optional<std::int64_t> maxBytes,
                                        const Encode& encode);

// Sizes of a sample of the picture (rows spread over it) encoded at each of `qualities`,
// side by side: the bytes of its coded data at each, in order; nothing when an encode
// failed.
using SampleSizes = std::function<std::optional<std::vector<std::int64_t>>(const std::vector<double>& qualities)>;
// The bytes of a full file that do not grow with the picture (headers, metadata).
using FixedBytes = std::function<std::int64_t(const std::string& file)>;

// The share of the limit a prediction keeps free for its own error.
inline constexpr double predictionMargin = 0.01;

// The search led by a sample. The requested quality is encoded first (a file that fits
// costs one encode). Otherwise the sample's sizes, scaled to the picture by that
// encode, predict the best grid quality whose file fits within the limit less the
// margin, and full encodes confirm it: the predicted quality, then either the next
// quality up (where the prediction scaled by the confirmed encode says it fits too) or,
// after a miss, the quality the miss predicts. Should that one miss too, or fit more
// than a grid step below the miss, the bisection carries on from the full encodes made:
// the result never exceeds the limit where the plain search's would not, and a sample
// that leads astray costs encodes, not quality. Where the sample predicts the file
// within the margin, the result is at most one grid step below the plain search's.
// `fullEncodes` (when given) receives the number of full encodes.
std::optional<std::string> predictedBytes(double requestedQuality, std::int64_t maxBytes, const Encode& encode,
                                          const SampleSizes& sample, const FixedBytes& fixedBytes,
                                          int* fullEncodes = nullptr);

} // namespace ExportQualitySearch

} // namespace vesk
