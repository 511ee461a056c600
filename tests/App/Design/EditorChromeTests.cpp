/*
 * Table tests for editor chrome decisions that need no window. They cover the default rail
 * visibility and its equality, and how the status text is trimmed and when it is hidden. They also
 * cover which root stage the studio shows for each folder, opening and images combination, and
 * when the comparison badge reads Original.
 */
#include "App/Design/EditorChrome.h"
#include "App/Design/StudioStage.h"

#include <gtest/gtest.h>

namespace vesk {
namespace {

TEST(EditorChromeVisibility, StartsWithBothRailsShown) {
    const EditorChromeVisibility v;
    EXPECT_TRUE(v.showsFilmstrip);
    EXPECT_TRUE(v.showsInspector);
    // Equality compares both fields: flipping either rail makes the values differ.
    EXPECT_EQ(v, (EditorChromeVisibility{true, true}));
    EXPECT_NE(v, (EditorChromeVisibility{false, true}));
    EXPECT_NE(v, (EditorChromeVisibility{true, false}));
}

TEST(EditorStatusPresentation, Resolve) {
    struct Case {
        const char* status;
        bool exporting;
        std::optional<EditorStatusPresentation> expected;
    };
    using P = EditorStatusPresentation;
    // resolve trims the status, including Unicode spaces, and hides it when, while not exporting,
    // it is empty or exactly equals the idle text. While exporting, a blank status becomes the
    // idle text and is shown. The match is case-sensitive: "  Ready \n" is hidden, but "ready" is
    // shown.
    const Case cases[] = {
        {"Ready", false, std::nullopt},
        {"  Ready \n", false, std::nullopt},
        {" \n\t ", false, std::nullopt},
        {"", false, std::nullopt},
        {" \n\t ", true, P{"Ready", true}},
        {"", true, P{"Ready", true}},
        {"Ready", true, P{"Ready", true}},
        {"ready", false, P{"ready", false}},
        {"  Developing…\n", false, P{"Developing…", false}},
        {"Exporting 3 of 9", true, P{"Exporting 3 of 9", true}},
        {"Exporting 3 of 9", false, P{"Exporting 3 of 9", false}},
        // Unicode white space is trimmed as well (no-break space, line separator).
        {"\u00a0Saved\u2028", false, P{"Saved", false}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << '"' << c.status << "\" exporting " << c.exporting);
        EXPECT_EQ(EditorStatusPresentation::resolve(c.status, "Ready", c.exporting), c.expected);
    }
}

TEST(StudioRootStage, Rule) {
    struct Case {
        bool folder, opening, images;
        StudioRootStage expected;
    };
    using S = StudioRootStage;
    // Without a folder the open screen shows whatever the other flags are. A folder still opening
    // shows openingFolder even if images are known. Otherwise images pick the editor, and their
    // absence picks emptyFolder.
    const Case cases[] = {
        {false, false, false, S::openScreen}, {false, true, false, S::openScreen},
        {false, true, true, S::openScreen},   {false, false, true, S::openScreen},
        {true, true, true, S::openingFolder}, {true, true, false, S::openingFolder},
        {true, false, true, S::editor},       {true, false, false, S::emptyFolder},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.folder << c.opening << c.images);
        const S stage = resolveStudioRootStage(c.folder, c.opening, c.images);
        EXPECT_EQ(stage, c.expected);
        // Only the editor stage uses the ambient backdrop.
        EXPECT_EQ(usesAmbientBackdrop(stage), stage == S::editor);
    }
}

TEST(PreviewComparisonBadge, OnlyInBeforeModeWithAPreviewAndNotCropping) {
    for (int bits = 0; bits < 8; ++bits) {
        // Bit 0 is before mode, bit 1 preview and bit 2 cropping. For example, bits=3 is the only
        // value that gives Original.
        const bool before = bits & 1, preview = bits & 2, cropping = bits & 4;
        SCOPED_TRACE(bits);
        const auto text = previewComparisonBadgeText(before, preview, cropping);
        if (before && preview && !cropping)
            EXPECT_EQ(text, std::optional<std::string>("Original"));
        else
            EXPECT_FALSE(text.has_value());
    }
}

} // namespace
} // namespace vesk
