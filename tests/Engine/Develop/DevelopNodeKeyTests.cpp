// Every parameter of the develop stages, and every global slider through the whole
// chain, reaches the cache key of the picture it makes.

#include <vector>

#include <gtest/gtest.h>

#include "DevelopTestImages.h"
#include "Engine/Develop/Adjustments.h"
#include "Engine/Develop/DevelopColorFilters.h"
#include "Engine/Develop/DevelopDetailFilters.h"
#include "Engine/Develop/EditEngine.h"
#include "Engine/Recipe/AdjustmentDescriptor.h"
#include "TestSupport/KeySensitivity.h"

namespace vesk {
namespace {

using P = std::vector<double>;

TEST(DevelopNodeKey, EveryParameterOfEveryStageChangesTheKey) {
    const image::Image in = test::rampImage(48, 32);
    const test::KeyCase cases[] = {
        {"colour controls", {1.3, 0.8}, [&](const P& p) { return develop::colorControls(in, p[0], p[1]); }},
        {"vibrance", {0.4}, [&](const P& p) { return develop::vibrance(in, p[0]); }},
        {"tone curve",
         {0, 0.05, 0.25, 0.3, 0.5, 0.55, 0.75, 0.8, 1, 0.97},
         [&](const P& p) {
             return develop::toneCurve(in, {{{p[0], p[1]}, {p[2], p[3]}, {p[4], p[5]}, {p[6], p[7]}, {p[8], p[9]}}});
         },
         {0.01, 0.01, 0.01, 0.01, 0.01, 0.01, 0.01, 0.01, 0.01, 0.01}},
        {"temperature and tint",
         {5000, 0, 6500, 10},
         [&](const P& p) {
             return develop::temperatureAndTint(in, {p[0], p[1]}, {p[2], p[3]});
         },
         {100, 5, 100, 5}},
        {"vignette",
         {24, 16, 20, 0.5, 0.5},
         [&](const P& p) { return develop::vignetteEffect(in, p[0], p[1], p[2], p[3], p[4]); }},
        {"sharpening (near)",
         {0.6, 1.0},
         [&](const P& p) { return develop::sharpenLuminance(in, p[0], p[1]); },
         {0.125, 0.25}},
        {"sharpening (wide)", {0.6, 4}, [&](const P& p) { return develop::sharpenLuminance(in, p[0], p[1]); }},
        {"edges", {4}, [&](const P& p) { return develop::edges(in, p[0]); }},
        {"flatness mask",
         {2, 3, 30, 20},
         [&](const P& p) {
             return develop::flatnessMask(in.clampedToExtent(), image::Rect{p[0], p[1], p[2], p[3]});
         },
         {1, 1, 1, 1}},
    };
    for (const test::KeyCase& c : cases) test::expectEveryParameterChangesTheKey(c);
}

// Each global slider, moved on its own from a setting where every stage is on, changes
// the key of the developed picture: no slider can reach the pixels behind the cache's
// back.
TEST(DevelopNodeKey, EverySliderChangesTheKeyOfTheDevelopedPicture) {
    const image::Image in = test::rampImage(48, 32);
    const auto& sliders = AdjustmentDescriptor::all();
    EditRecipe base;
    for (const AdjustmentDescriptor& d : sliders)
        d.field(base.global) = d.range.lowerBound + 0.3 * (d.range.upperBound - d.range.lowerBound);
    auto developed = [&](const EditRecipe& r) { return EditEngine::render(r, in, SubjectMasks::none()).digest(); };
    const image::Digest before = developed(base);
    EXPECT_EQ(before, developed(base));
    for (const AdjustmentDescriptor& d : sliders) {
        EditRecipe moved = base;
        d.field(moved.global) = d.range.lowerBound + 0.45 * (d.range.upperBound - d.range.lowerBound);
        EXPECT_NE(developed(moved), before) << d.name << " is missing from the key";
    }
}

} // namespace
} // namespace vesk
