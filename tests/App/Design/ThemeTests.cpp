#include "App/Design/Theme.h"

#include <gtest/gtest.h>

#include <algorithm>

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

// The metrics nest: what sits inside something has the smaller corner, and the overlays
// keep clear of the rails they sit beside.
TEST(Theme, MetricsNestInsideEachOther) {
    EXPECT_GT(Theme::Radius::chrome, Theme::Radius::card);
    EXPECT_GT(Theme::Radius::card, Theme::Radius::control);
    EXPECT_GT(Theme::Radius::control, Theme::Radius::badge);
    EXPECT_GT(Theme::Radius::card, Theme::Radius::thumbnail);
    EXPECT_GT(Theme::Radius::badge, 0);
    EXPECT_GT(Theme::Rail::inspector, Theme::Rail::filmstrip);
    EXPECT_GE(Theme::Inset::railBottom, Theme::Inset::rail);
    EXPECT_LE(Theme::Inset::overlayGap, Theme::Inset::overlay);
    for (const bool filmstrip : {false, true})
        for (const bool inspector : {false, true}) {
            const EdgeInsets in = Theme::Rail::overlayInsets(filmstrip, inspector);
            if (filmstrip) EXPECT_GE(in.leading, Theme::Rail::filmstrip + Theme::Inset::railOuter);
            if (inspector) EXPECT_GE(in.trailing, Theme::Rail::inspector + Theme::Inset::railOuter);
            EXPECT_GE(std::min({in.top, in.leading, in.bottom, in.trailing}), Theme::Inset::overlay);
        }
}

// Text tones are white and step down in emphasis; the panel is opaque and darker than any
// tone drawn on it; the accents keep their hues (amber warm, teal cool).
TEST(Theme, ColourTokensKeepTheirRoles) {
    const QColor* text[] = {&Theme::title(), &Theme::label(), &Theme::value(), &Theme::caption()};
    for (std::size_t i = 0; i < std::size(text); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(text[i]->spec(), QColor::Rgb);
        EXPECT_EQ(text[i]->rgb() & 0xffffff, 0xffffffu);
        if (i > 0) EXPECT_LT(text[i]->alphaF(), text[i - 1]->alphaF());
        EXPECT_GT(text[i]->alphaF(), Theme::surface().alphaF());
    }
    EXPECT_EQ(Theme::panelBG().alphaF(), 1.0);
    EXPECT_LT(Theme::panelBG().lightnessF(), 0.1);
    EXPECT_LT(Theme::surface().alphaF(), 0.1);
    EXPECT_EQ(Theme::accent().alphaF(), 1.0);
    EXPECT_GT(Theme::accent().redF(), Theme::accent().greenF());
    EXPECT_GT(Theme::accent().greenF(), Theme::accent().blueF());
    EXPECT_GT(Theme::accentNeg().greenF(), Theme::accentNeg().redF());
    EXPECT_GT(Theme::accentNeg().blueF(), Theme::accentNeg().redF());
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
