// The whole road on a real camera file with the real develop engine: open its folder,
// raise the exposure, and the preview gets brighter while the sidecar keeps the value.
// The fixture is linked into a temporary folder, so the sidecar is written there and
// the shared fixtures stay untouched.

#include "Editor/State/EditorStateTestSupport.h"
#include "TestSupport/Fixtures.h"

namespace vesk::test {
namespace {

double meanLuma(const PreviewBitmap& bitmap) {
    if (!bitmap || bitmap->width <= 0 || bitmap->height <= 0) return -1;
    double sum = 0;
    const std::size_t count = static_cast<std::size_t>(bitmap->width) * static_cast<std::size_t>(bitmap->height);
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint8_t* p = &bitmap->pixels[i * 4];
        sum += 0.2126 * p[0] + 0.7152 * p[1] + 0.0722 * p[2];
    }
    return sum / static_cast<double>(count);
}

class EditorStateRawEndToEnd : public EditorFixture {
protected:
    // The fixture's editor with the application's develop engine, which the
    // composition root makes when the fixture gives none.
    void SetUp() override { engine.reset(); }
    void buildWithRealEngine() { editor = composeEditor(main, makeServices()); }
};

TEST_F(EditorStateRawEndToEnd, ExposureBrightensThePreviewAndIsSaved) {
    const auto fixtures = rawFixturesFolder();
    if (!fixtures) GTEST_SKIP() << "the RAW fixtures folder ../shared/fixtures/raw is not beside the checkout";
    const fs::path source = *fixtures / "lg_h815_linear_lossy_sample_1mp.dng";
    if (!fs::exists(source)) GTEST_SKIP() << source << " is missing";

    const fs::path folder = dir / "shoot";
    fs::create_directories(folder);
    const fs::path photoURL = folder / source.filename();
    fs::create_symlink(source, photoURL);

    buildWithRealEngine();
    openFolder(folder);
    ASSERT_EQ(editor->sessionLibrary().selectedURL(), photoURL);
    ASSERT_TRUE(editor->selectedImageIsEditable()) << editor->presentedEditorStatus();
    const double before = meanLuma(editor->preview().renderOutput().preview());
    ASSERT_GT(before, 0);

    editor->session().updateRecipe([](EditRecipe& r) { r.global.exposureEV = 1.0; });
    advance(0.5);
    const double after = meanLuma(editor->preview().renderOutput().preview());
    EXPECT_GT(after, before + 5) << "before " << before << ", after " << after;

    auto saved = sidecarOf(photoURL);
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->global.exposureEV, 1.0);
    EXPECT_FALSE(fs::exists(EditRecipe::sidecarURL(source))); // the fixture folder stays untouched
}

} // namespace
} // namespace vesk::test
