#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <string>
#include <vector>

#include "Engine/Recipe/AdjustmentDescriptor.h"

using namespace vesk;

namespace {
std::vector<std::string> names(const std::vector<AdjustmentDescriptor>& group) {
    std::vector<std::string> out;
    for (const auto& d : group) out.push_back(d.name);
    return out;
}
} // namespace

TEST(AdjustmentDescriptor, TableRowsInOrder) {
    using D = AdjustmentDescriptor;
    struct Row {
        const D& d;
        const char* name;
        const char* label;
        double lower, upper;
    };
    const Row rows[] = {
        {D::exposureEV(), "exposureEV", "Exposure", -2, 2},
        {D::contrast(), "contrast", "Contrast", -1, 1},
        {D::highlights(), "highlights", "Highlights", -1, 1},
        {D::shadows(), "shadows", "Shadows", -1, 1},
        {D::whites(), "whites", "Whites", -1, 1},
        {D::blacks(), "blacks", "Blacks", -1, 1},
        {D::temperature(), "temperature", "Temperature", -1, 1},
        {D::tint(), "tint", "Tint", -1, 1},
        {D::vibrance(), "vibrance", "Vibrance", -1, 1},
        {D::saturation(), "saturation", "Saturation", -1, 1},
        {D::texture(), "texture", "Texture", -1, 1},
        {D::clarity(), "clarity", "Clarity", -1, 1},
        {D::sharpness(), "sharpness", "Sharpness", 0, 1},
        {D::sharpenRadius(), "sharpenRadius", "Sharpen Radius", 0.5, 5},
        {D::denoiseLuminance(), "denoiseLuminance", "Luminance", 0, 1},
        {D::denoiseColor(), "denoiseColor", "Color", 0, 1},
        {D::denoiseDetail(), "denoiseDetail", "Detail", 0, 1},
        {D::dehaze(), "dehaze", "Dehaze", -1, 1},
        {D::vignette(), "vignette", "Vignette", -1, 1},
        {D::monochrome(), "monochrome", "Black & White", 0, 1},
    };
    const auto& all = D::all();
    ASSERT_EQ(all.size(), std::size(rows));
    for (std::size_t i = 0; i < std::size(rows); ++i) {
        const Row& r = rows[i];
        EXPECT_EQ(r.d.name, r.name);
        EXPECT_EQ(r.d.id(), r.name);
        EXPECT_EQ(r.d.label, r.label) << r.name;
        EXPECT_EQ(r.d.range, (AdjustmentRange{r.lower, r.upper})) << r.name;
        EXPECT_EQ(all[i], r.d) << r.name;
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
    const Case cases[] = {
        {D::exposureEV(), 3, 2},    {D::exposureEV(), -2.5, -2},    {D::exposureEV(), 1.25, 1.25},
        {D::exposureEV(), 2, 2},    {D::exposureEV(), -2, -2},      {D::sharpenRadius(), 0.1, 0.5},
        {D::sharpenRadius(), 9, 5}, {D::sharpenRadius(), 0.5, 0.5}, {D::sharpenRadius(), 5, 5},
        {D::sharpness(), -0.2, 0},  {D::sharpness(), 0, 0},         {D::sharpness(), 1, 1},
        {D::monochrome(), 1.5, 1},  {D::tint(), -1e300, -1},        {D::tint(), 0.3, 0.3},
    };
    for (const Case& c : cases) EXPECT_EQ(c.d.clamped(c.in), c.out) << c.d.name << " " << c.in;
    EXPECT_TRUE(std::isnan(D::exposureEV().clamped(std::nan(""))));
}

TEST(AdjustmentDescriptor, ReadsAndWritesTheAddressedField) {
    // Every scalar descriptor addresses the GlobalAdjustments field serialised under its name.
    for (const AdjustmentDescriptor& d : AdjustmentDescriptor::all()) {
        GlobalAdjustments a;
        d.field(a) = 0.375;
        Json written = a.toJson();
        if (d.name == "monochrome") {
            EXPECT_EQ(written["hsl"]["monochrome"], 0.375);
        } else {
            EXPECT_EQ(written[d.name], 0.375) << d.name;
        }
        const GlobalAdjustments& constant = a;
        EXPECT_EQ(d.field(constant), 0.375) << d.name;
    }
    EXPECT_EQ(AdjustmentDescriptor::sharpenRadius().defaultValue(), 1.7);
    EXPECT_EQ(AdjustmentDescriptor::exposureEV().defaultValue(), 0);
}

TEST(AdjustmentDescriptor, MonochromeWritesOnlyTheHSLAmount) {
    GlobalAdjustments a;
    AdjustmentDescriptor::monochrome().field(a) = 0.4;
    EXPECT_EQ(a.hsl.monochrome, 0.4);
    GlobalAdjustments expected;
    expected.hsl.monochrome = 0.4;
    EXPECT_EQ(a, expected);
}
