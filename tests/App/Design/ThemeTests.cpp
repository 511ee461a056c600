#include "App/Design/Theme.h"

#include <gtest/gtest.h>

namespace vesk {
namespace {

struct InsetCase {
    bool filmstrip;
    bool inspector;
    EdgeInsets expected;
};

TEST(Theme, OverlayInsetsFollowRailVisibility) {
    const InsetCase cases[] = {
        {false, false, {12, 12, 20, 12}},
        {true, true, {12, 184, 20, 316}},
        {true, false, {12, 184, 20, 12}},
        {false, true, {12, 12, 20, 316}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.filmstrip << c.inspector);
        EXPECT_EQ(Theme::Rail::overlayInsets(c.filmstrip, c.inspector), c.expected);
    }
    // Leading is the left margin of a left-to-right layout.
    EXPECT_EQ(Theme::Rail::overlayInsets(true, false).toMargins(), QMarginsF(184, 12, 12, 20));
}

TEST(Theme, MetricTokens) {
    EXPECT_EQ(Theme::Radius::chrome, 16);
    EXPECT_EQ(Theme::Radius::card, 12);
    EXPECT_EQ(Theme::Radius::control, 8);
    EXPECT_EQ(Theme::Radius::thumbnail, 9);
    EXPECT_EQ(Theme::Radius::badge, 6);
    EXPECT_EQ(Theme::Inset::railOuter, 8);
    EXPECT_EQ(Theme::Inset::rail, 14);
    EXPECT_EQ(Theme::Inset::railBottom, 28);
    EXPECT_EQ(Theme::Inset::trafficLights, 28);
    EXPECT_EQ(Theme::Inset::overlay, 12);
    EXPECT_EQ(Theme::Inset::overlayGap, 8);
    EXPECT_EQ(Theme::Rail::filmstrip, 168);
    EXPECT_EQ(Theme::Rail::inspector, 300);
}

struct ColourCase {
    const char* name;
    const QColor& colour;
    double r, g, b, a;
};

TEST(Theme, ColourTokens) {
    const ColourCase cases[] = {
        {"accent", Theme::accent(), 0.961, 0.651, 0.137, 1},
        {"accentNeg", Theme::accentNeg(), 0.247, 0.714, 0.659, 1},
        {"title", Theme::title(), 1, 1, 1, 0.92},
        {"label", Theme::label(), 1, 1, 1, 0.82},
        {"value", Theme::value(), 1, 1, 1, 0.58},
        {"caption", Theme::caption(), 1, 1, 1, 0.48},
        {"panelBG", Theme::panelBG(), 0.055, 0.05, 0.043, 1},
        {"surface", Theme::surface(), 1, 1, 1, 0.045},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.colour.spec(), QColor::Rgb);
        EXPECT_NEAR(c.colour.redF(), c.r, 1e-4);
        EXPECT_NEAR(c.colour.greenF(), c.g, 1e-4);
        EXPECT_NEAR(c.colour.blueF(), c.b, 1e-4);
        EXPECT_NEAR(c.colour.alphaF(), c.a, 1e-4);
    }
    // Made once and shared: two reads are the same value.
    EXPECT_EQ(&Theme::accent(), &Theme::accent());
    EXPECT_EQ(Theme::panelBG(), Theme::panelBG());
}

} // namespace
} // namespace vesk

#include "App/Design/FileDialogFolders.h"
#include "TestSupport/TempDir.h"

namespace vesk {
namespace {

// The photo folder, else Pictures, else home; a missing folder is skipped.
TEST(FileDialogFolders, PhotoFolderThenPicturesThenHome) {
    test::TempDir dir;
    const auto photos = dir / "photos", pictures = dir / "Pictures", home = dir / "home";
    for (const auto& f : {photos, pictures, home}) std::filesystem::create_directories(f);
    const auto missing = dir / "gone";
    struct Case {
        std::optional<std::filesystem::path> photo;
        std::filesystem::path pictures, home, expected;
    };
    const Case cases[] = {
        {photos, pictures, home, photos},
        {std::nullopt, pictures, home, pictures},
        {missing, pictures, home, pictures},
        {std::nullopt, missing, home, home},
        {std::nullopt, {}, home, home},
        {std::nullopt, missing, missing, {}},
        {dir.write("file.jpg", "x"), pictures, home, pictures}, // a file is no folder
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expected.string());
        EXPECT_EQ(fileDialogStartFolder(c.photo, c.pictures, c.home), c.expected);
    }
    EXPECT_EQ(fileDialogStartFolder(photos), photos);
}

} // namespace
} // namespace vesk
