#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <vector>

#include "Engine/Export/ExportQualitySearch.h"

using namespace vesk;

namespace {

// An encoder whose output has 1,000 + 9,000 × quality bytes, recording what it was asked.
struct FakeEncoder {
    std::vector<double> tried;
    ExportQualitySearch::Encode function() {
        return [this](double q) -> std::optional<std::string> {
            tried.push_back(q);
            return std::string(std::size_t(1000 + 9000 * q), 'x');
        };
    }
};

std::vector<double> rounded(const std::vector<double>& v) {
    std::vector<double> out;
    for (double q : v) out.push_back(std::round(q * 100) / 100);
    return out;
}

} // namespace

TEST(ExportQualitySearch, FollowsTheBisectionTraces) {
    struct Case {
        std::optional<std::int64_t> limit;
        std::vector<double> tried;
        std::size_t bytes;
    };
    const Case cases[] = {
        {std::nullopt, {0.92}, 9280},
        {0, {0.92}, 9280},
        {-40, {0.92}, 9280},
        {9300, {0.92}, 9280},
        {5000, {0.92, 0.51, 0.31, 0.41, 0.46, 0.44, 0.45}, 4960},
        {7000, {0.92, 0.51, 0.72, 0.62, 0.67, 0.65, 0.66}, 6940},
        // Nothing fits: eight encodes, the smallest returned, the floor never tried.
        {100, {0.92, 0.51, 0.31, 0.21, 0.16, 0.13, 0.12, 0.11}, 1990},
    };
    for (const Case& c : cases) {
        FakeEncoder fake;
        const auto data = ExportQualitySearch::encodedBytes(0.92, c.limit, fake.function());
        ASSERT_TRUE(data) << (c.limit ? *c.limit : -1);
        EXPECT_EQ(rounded(fake.tried), c.tried) << (c.limit ? *c.limit : -1);
        EXPECT_EQ(data->size(), c.bytes) << (c.limit ? *c.limit : -1);
    }
}

TEST(ExportQualitySearch, NormalisesTheRequestedQualityAndNeverRaisesItToTheFloor) {
    struct Case {
        double requested;
        std::optional<std::int64_t> limit;
        double firstTried;
        std::size_t triedCount;
    };
    const Case cases[] = {
        {std::numeric_limits<double>::quiet_NaN(), std::nullopt, 0.92, 1},
        {std::numeric_limits<double>::infinity(), 9300, 0.92, 1},
        {1.5, std::nullopt, 1.0, 1},
        {0.05, 100, 0.05, 1}, // below the floor and too large: one encode, returned
    };
    for (const Case& c : cases) {
        FakeEncoder fake;
        const auto data = ExportQualitySearch::encodedBytes(c.requested, c.limit, fake.function());
        ASSERT_TRUE(data);
        ASSERT_EQ(fake.tried.size(), c.triedCount) << c.requested;
        EXPECT_DOUBLE_EQ(fake.tried.front(), c.firstTried);
    }
}

TEST(ExportQualitySearch, AFailedEncodeEndsTheSearchWithNothing) {
    int calls = 0;
    const auto data = ExportQualitySearch::encodedBytes(0.92, 5000, [&](double q) -> std::optional<std::string> {
        if (++calls == 3) return std::nullopt;
        return std::string(std::size_t(1000 + 9000 * q), 'x');
    });
    EXPECT_FALSE(data);
    EXPECT_EQ(calls, 3);
}

TEST(ExportQualitySearch, NextIsAPureFunctionOfItsSamples) {
    using S = ExportQualitySearch::Sample;
    using Step = ExportQualitySearch::Step;
    EXPECT_EQ(ExportQualitySearch::next({}, 5000, 0.92), Step::probe(0.92));
    const std::vector<S> samples{{0.92, 9280}, {0.51, 5590}};
    EXPECT_EQ(ExportQualitySearch::next(samples, 5000, 0.92), ExportQualitySearch::next(samples, 5000, 0.92));
    EXPECT_NEAR(ExportQualitySearch::next(samples, 5000, 0.92).quality, 0.31, 1e-12);
    // A fitting sample at the limit of attempts ends the search with it.
    const std::vector<S> full(8, S{0.5, 10});
    EXPECT_EQ(ExportQualitySearch::next(full, 100, 0.92), Step::done(0.5, true));
}

TEST(ExportCompressionSpec, NormalisesQualityAndLimit) {
    const ExportCompressionSpec a(1.4, 0);
    EXPECT_EQ(a.quality, 1.0);
    EXPECT_FALSE(a.maxBytes);
    const ExportCompressionSpec b(-1, 500);
    EXPECT_EQ(b.quality, 0.0);
    EXPECT_EQ(b.maxBytes, 500);
    EXPECT_EQ(ExportCompressionSpec(std::numeric_limits<double>::quiet_NaN(), std::nullopt).quality, 0.92);
    EXPECT_EQ(ExportCompressionSpec::defaults(), ExportCompressionSpec(0.92, std::nullopt));
}

namespace {

// A picture whose file has `fixed` bytes of headers and coded data growing with the
// quality as `coded(q)`; its sample codes `share` of that data at 0.92, a share that
// drifts by `sampleError` for each unit of quality below (a sample whose detail answers
// the quality differently from the picture's; a share that stays put is calibrated away).
struct ModelledPicture {
    std::int64_t fixed = 600;
    double share = 1.0 / 16;
    double sampleError = 0;
    std::function<double(double)> coded = [](double q) { return 20000 * q * q + 4000 * q; };
    std::vector<double> full;
    int sampleBatches = 0;

    ExportQualitySearch::Encode encode() {
        return [this](double q) -> std::optional<std::string> {
            full.push_back(q);
            return std::string(std::size_t(fixed + std::int64_t(coded(q))), 'x');
        };
    }
    ExportQualitySearch::SampleSizes sample() {
        return [this](const std::vector<double>& qs) -> std::optional<std::vector<std::int64_t>> {
            ++sampleBatches;
            std::vector<std::int64_t> out;
            for (double q : qs) out.push_back(std::int64_t(coded(q) * share * (1 + sampleError * (0.92 - q))));
            return out;
        };
    }
    std::int64_t bytesAt(double q) const { return fixed + std::int64_t(coded(q)); }
    // The quality of a file this picture encoded.
    double qualityOf(const std::string& file) const {
        for (double q : full)
            if (bytesAt(q) == std::int64_t(file.size())) return q;
        return -1;
    }
    // How much one grid step up from that file's quality adds.
    double step(const std::string& file) const {
        const double q = qualityOf(file);
        return double(bytesAt(q + ExportQualitySearch::epsilon) - bytesAt(q));
    }
    ExportQualitySearch::FixedBytes fixedBytes() const {
        return [f = fixed](const std::string&) { return f; };
    }
};

} // namespace

TEST(ExportQualitySearch, ThePredictedSearchNeverExceedsTheLimitAndStaysNearThePlainSearch) {
    struct Case {
        std::int64_t limit;
        double sampleError;
        int fullEncodes;
    };
    const Case cases[] = {
        {30000, 0, 1},   // the requested quality fits: one encode
        {15000, 0, 2},    // the prediction holds, and the step up would not fit
        {8000, 0, 2},
        {3000, 0, 3},     // near the floor: the step up fits too
        {15000, 0.3, 3},  // the sample understates lower qualities: the first confirm misses
        {15000, -0.3, 3}, // it overstates them: the first confirm fits, a step below the best
        {8000, 2.0, 8},   // far off: the plain search takes over, still under the limit
        {100, 0, 2},     // nothing fits: the floor, the smallest file
    };
    for (const Case& c : cases) {
        ModelledPicture plain, predicted;
        predicted.sampleError = c.sampleError;
        const auto reference = ExportQualitySearch::encodedBytes(0.92, c.limit, plain.encode());
        int encodes = 0;
        const auto data = ExportQualitySearch::predictedBytes(0.92, c.limit, predicted.encode(), predicted.sample(),
                                                              predicted.fixedBytes(), &encodes);
        ASSERT_TRUE(reference && data) << c.limit;
        EXPECT_EQ(encodes, int(predicted.full.size())) << c.limit;
        EXPECT_EQ(encodes, c.fullEncodes) << c.limit << " " << c.sampleError;
        if (std::int64_t(reference->size()) > c.limit) {
            // Nothing fits: both give the smallest file they made.
            EXPECT_GT(std::int64_t(data->size()), c.limit);
            continue;
        }
        EXPECT_LE(std::int64_t(data->size()), c.limit) << c.limit << " " << c.sampleError;
        // Within one grid step of the plain search's best quality, and the margin of its size.
        EXPECT_GE(predicted.qualityOf(*data), plain.qualityOf(*reference) - ExportQualitySearch::epsilon - 1e-9)
            << c.limit << " " << c.sampleError;
        EXPECT_GE(double(data->size()),
                  double(reference->size()) * (1 - ExportQualitySearch::predictionMargin) - plain.step(*reference))
            << c.limit << " " << c.sampleError;
    }
}

TEST(ExportQualitySearch, APredictedSearchWhoseSampleFailsGivesNothing) {
    ModelledPicture p;
    int encodes = 0;
    const auto data = ExportQualitySearch::predictedBytes(
        0.92, 15000, p.encode(), [](const std::vector<double>&) { return std::optional<std::vector<std::int64_t>>(); },
        p.fixedBytes(), &encodes);
    EXPECT_FALSE(data);
    EXPECT_EQ(encodes, 1);
}
