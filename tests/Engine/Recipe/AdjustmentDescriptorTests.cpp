/*
 * Tests for the table of 20 global adjustment descriptors: their order, names, labels, groups, the
 * name index, clamping ranges and the `GlobalAdjustments` field each one reads and writes.
 * Clamping is a descriptor operation only; values stored in the model and passed through JSON stay
 * unclamped.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <string>
#include <vector>

#include "Engine/Recipe/AdjustmentDescriptor.h"

using namespace vesk;

namespace {
// Keeps the group's order, so the group checks below compare order as well as membership.
std::vector<std::string> names(const std::vector<AdjustmentDescriptor>& group) {
    std::vector<std::string> out;
    for (const auto& d : group) out.push_back(d.name);
    return out;
}
} // namespace

// Each row takes the descriptor from its accessor by reference, and `all()` must list them in
// exactly this order. Labels can differ from names; for example, the denoise rows are labelled
// just "Luminance", "Color" and "Detail".
TEST(AdjustmentDescriptor, TableRowsInOrder) {
    using D = AdjustmentDescriptor;
    struct Row {
        const D& d;
        const char* name;
        const char* label;
    };
    const Row rows[] = {
        {D::exposureEV(), "exposureEV", "Exposure"},
        {D::contrast(), "contrast", "Contrast"},
        {D::highlights(), "highlights", "Highlights"},
        {D::shadows(), "shadows", "Shadows"},
        {D::whites(), "whites", "Whites"},
        {D::blacks(), "blacks", "Blacks"},
        {D::temperature(), "temperature", "Temperature"},
        {D::tint(), "tint", "Tint"},
        {D::vibrance(), "vibrance", "Vibrance"},
        {D::saturation(), "saturation", "Saturation"},
        {D::texture(), "texture", "Texture"},
        {D::clarity(), "clarity", "Clarity"},
        {D::sharpness(), "sharpness", "Sharpness"},
        {D::sharpenRadius(), "sharpenRadius", "Sharpen Radius"},
        {D::denoiseLuminance(), "denoiseLuminance", "Luminance"},
        {D::denoiseColor(), "denoiseColor", "Color"},
        {D::denoiseDetail(), "denoiseDetail", "Detail"},
        {D::dehaze(), "dehaze", "Dehaze"},
        {D::vignette(), "vignette", "Vignette"},
        {D::monochrome(), "monochrome", "Black & White"},
    };
    const auto& all = D::all();
    ASSERT_EQ(all.size(), std::size(rows));
    for (std::size_t i = 0; i < std::size(rows); ++i) {
        const Row& r = rows[i];
        EXPECT_EQ(r.d.name, r.name);
        EXPECT_EQ(r.d.id(), r.name);
        EXPECT_EQ(r.d.label, r.label) << r.name;
        EXPECT_EQ(all[i], r.d) << r.name;
    }
}

// Each descriptor's range is what its clamping does and holds its default: a value far
// past either end clamps to that end, one inside stays as it is, and the stored value of
// a recipe (never clamped by the model) survives a round trip through JSON untouched.
TEST(AdjustmentDescriptor, RangesAreWhatClampingDoes) {
    for (const AdjustmentDescriptor& d : AdjustmentDescriptor::all()) {
        SCOPED_TRACE(d.name);
        EXPECT_LT(d.range.lowerBound, d.range.upperBound);
        EXPECT_TRUE(d.range.contains(d.defaultValue()));
        EXPECT_EQ(d.clamped(1e6), d.range.upperBound);
        EXPECT_EQ(d.clamped(-1e6), d.range.lowerBound);
        // A point 37.5% of the way into the range. For exposure's range of −2..2, this is −2 +
        // 0.375 × 4 = −0.5.
        const double inside = d.range.lowerBound + 0.375 * (d.range.upperBound - d.range.lowerBound);
        EXPECT_EQ(d.clamped(inside), inside);
        GlobalAdjustments a;
        // A far out-of-range value written to the field survives `toJson` and `fromJson` unchanged
        // and is clamped only when `clamped` is called.
        d.field(a) = 1e6;
        const auto decoded = GlobalAdjustments::fromJson(a.toJson());
        ASSERT_TRUE(decoded.hasValue());
        EXPECT_EQ(d.field(*decoded), 1e6);
        EXPECT_EQ(d.clamped(d.field(*decoded)), d.range.upperBound);
    }
}

TEST(AdjustmentDescriptor, GroupsAndIndex) {
    using D = AdjustmentDescriptor;
    EXPECT_EQ(names(D::light()),
              (std::vector<std::string>{"exposureEV", "contrast", "highlights", "shadows", "whites", "blacks"}));
    EXPECT_EQ(names(D::color()), (std::vector<std::string>{"temperature", "tint", "vibrance", "saturation"}));
    EXPECT_EQ(names(D::detail()), (std::vector<std::string>{"texture", "clarity", "sharpness", "sharpenRadius"}));
    EXPECT_EQ(names(D::denoise()), (std::vector<std::string>{"denoiseLuminance", "denoiseColor", "denoiseDetail"}));

    std::set<std::string> unique;
    for (const auto& d : D::all()) unique.insert(d.name);
    EXPECT_EQ(unique.size(), 20u);

    const auto& index = D::byName();
    EXPECT_EQ(index.size(), 20u);
    ASSERT_TRUE(index.count("sharpenRadius"));
    EXPECT_EQ(index.at("sharpenRadius").label, "Sharpen Radius");
    EXPECT_EQ(index.find(std::string_view("monochrome"))->second, D::monochrome());
    // The index is keyed by name, not label, and has no entry for unknown names.
    EXPECT_FALSE(index.count("Sharpen Radius"));
    EXPECT_FALSE(index.count("grain"));
    // The whole table is the groups in order, then dehaze, vignette and monochrome.
    std::vector<AdjustmentDescriptor> joined;
    for (const auto* group : {&D::light(), &D::color(), &D::detail(), &D::denoise()})
        joined.insert(joined.end(), group->begin(), group->end());
    joined.insert(joined.end(), {D::dehaze(), D::vignette(), D::monochrome()});
    EXPECT_EQ(D::all(), joined);
    // Every row of the index is the table's row of that name.
    for (const auto& d : D::all()) EXPECT_EQ(index.at(d.name), d) << d.name;
}

TEST(AdjustmentDescriptor, Clamps) {
    using D = AdjustmentDescriptor;
    struct Case {
        const D& d;
        double in, out;
    };
    // The ends are inclusive. Exposure is [−2, 2], sharpen radius [0.5, 5], sharpness has its
    // lower end at 0, monochrome its upper end at 1, and tint its lower end at −1.
    const Case cases[] = {
        {D::exposureEV(), 3, 2},    {D::exposureEV(), -2.5, -2},    {D::exposureEV(), 1.25, 1.25},
        {D::exposureEV(), 2, 2},    {D::exposureEV(), -2, -2},      {D::sharpenRadius(), 0.1, 0.5},
        {D::sharpenRadius(), 9, 5}, {D::sharpenRadius(), 0.5, 0.5}, {D::sharpenRadius(), 5, 5},
        {D::sharpness(), -0.2, 0},  {D::sharpness(), 0, 0},         {D::sharpness(), 1, 1},
        {D::monochrome(), 1.5, 1},  {D::tint(), -1e300, -1},        {D::tint(), 0.3, 0.3},
    };
    for (const Case& c : cases) EXPECT_EQ(c.d.clamped(c.in), c.out) << c.d.name << " " << c.in;
    // NaN is not clamped to either end but comes back as NaN.
    EXPECT_TRUE(std::isnan(D::exposureEV().clamped(std::nan(""))));
}

TEST(AdjustmentDescriptor, ReadsAndWritesTheAddressedField) {
    // Every scalar descriptor addresses the GlobalAdjustments field serialised under its name.
    for (const AdjustmentDescriptor& d : AdjustmentDescriptor::all()) {
        GlobalAdjustments a;
        d.field(a) = 0.375;
        Json written = a.toJson();
        // Monochrome is the one descriptor stored in the nested `hsl` object; every other
        // descriptor uses a top-level key equal to its name.
        if (d.name == "monochrome") {
            EXPECT_EQ(written["hsl"]["monochrome"], 0.375);
        } else {
            EXPECT_EQ(written[d.name], 0.375) << d.name;
        }
        // Checks the const overload of `field` as well as the mutable one.
        const GlobalAdjustments& constant = a;
        EXPECT_EQ(d.field(constant), 0.375) << d.name;
    }
    // The sharpen radius default of 1.7 lies inside its 0.5..5 range, as the range test requires.
    EXPECT_EQ(AdjustmentDescriptor::sharpenRadius().defaultValue(), 1.7);
    EXPECT_EQ(AdjustmentDescriptor::exposureEV().defaultValue(), 0);
}

TEST(AdjustmentDescriptor, MonochromeWritesOnlyTheHSLAmount) {
    GlobalAdjustments a;
    AdjustmentDescriptor::monochrome().field(a) = 0.4;
    EXPECT_EQ(a.hsl.monochrome, 0.4);
    GlobalAdjustments expected;
    expected.hsl.monochrome = 0.4;
    // Equality with a default recipe that has only `hsl.monochrome` set shows no other member was
    // touched.
    EXPECT_EQ(a, expected);
}
