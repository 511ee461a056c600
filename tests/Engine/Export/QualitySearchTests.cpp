#include <gtest/gtest.h>

#include <cmath>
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
