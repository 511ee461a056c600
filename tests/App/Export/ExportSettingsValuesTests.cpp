// The settings windows' conversions: typed kilobytes to a byte limit (and no limit for
// anything that is not a positive number whose bytes fit), stored bytes to kilobytes
// rounded up without overflow, and the whole percents of quality and opacity.

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "App/Export/ExportSettingsValues.h"

namespace vesk {
namespace {

using namespace ExportSettingsValues;
constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();

TEST(ExportSettingsValues, TypedKilobytesBecomeALimitOnlyWhenTheyAreAPositiveNumberThatFits) {
    struct Case {
        const char* text;
        std::optional<std::int64_t> bytes;
    };
    const Case cases[] = {
        {" 250 ", 256000},
        {"+250", 256000},
        {"\n250\t", 256000},
        {"-0", std::nullopt},
        {"0", std::nullopt},
        {"-5", std::nullopt},
        {"2.5", std::nullopt},
        {"250KB", std::nullopt},
        {"2 50", std::nullopt},
        {"2,500", std::nullopt},
        {"", std::nullopt},
        {"   ", std::nullopt},
        {"+", std::nullopt},
        {"+-5", std::nullopt},
        {"\u0663", std::nullopt},              // a digit, but not an ASCII one
        {"99999999999999999999", std::nullopt}, // beyond 64 bits
        {"9007199254740992", std::nullopt},     // fits 64 bits, its bytes do not
        {"9007199254740991", std::int64_t(9007199254740991) * 1024},
        {"1", 1024},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(byteLimit(true, QString::fromUtf8(c.text)), c.bytes);
    }
    // With the limit off the number is ignored.
    EXPECT_EQ(byteLimit(false, "250"), std::nullopt);
    // The integer reading itself keeps the sign and the full range.
    EXPECT_EQ(parseInteger("-5"), -5);
    EXPECT_EQ(parseInteger("9223372036854775807"), kMax);
    EXPECT_EQ(parseInteger("-9223372036854775808"), std::numeric_limits<std::int64_t>::min());
    EXPECT_EQ(parseInteger("9223372036854775808"), std::nullopt);
}

TEST(ExportSettingsValues, StoredBytesShowAsKilobytesRoundedUpWithoutOverflow) {
    struct Case {
        std::optional<std::int64_t> bytes;
        const char* text;
    };
    const Case cases[] = {
        {std::nullopt, ""},
        {0, ""},
        {-7, ""},
        {1, "1"},
        {1024, "1"},
        {1025, "2"},
        {1500, "2"},
        {256000, "250"},
        {kMax, "9007199254740992"}, // (bytes + 1023) / 1024 would overflow
        {kMax - 1023, "9007199254740991"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(kilobytesText(c.bytes), c.text);
    }
}

TEST(ExportSettingsValues, PercentsRoundHalvesAwayFromZeroAfterTheirRules) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        double value;
        int quality;
        int opacity;
    };
    const Case cases[] = {
        {0.05, 5, 5}, {0.925, 93, 93}, {0.125, 13, 13}, {1.7, 100, 100},
        {-0.3, 0, 0}, {nan, 92, 0},    {inf, 92, 0},    {0.92, 92, 92},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(qualityPercent(c.value), c.quality);
        EXPECT_EQ(opacityPercent(c.value), c.opacity);
    }
    EXPECT_EQ(opacityReading(1.7), 1.0);
    EXPECT_EQ(opacityReading(nan), 0.0);
    EXPECT_EQ(opacityReading(0.3), 0.3);
    EXPECT_EQ(percentText(93), "93%");
}

} // namespace
} // namespace vesk
