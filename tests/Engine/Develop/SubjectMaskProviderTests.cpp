// The vision-mask provider behind the develop stages: the null provider computes
// nothing, so a render from a file reports every vision raster it lacked; a provider
// that answers is asked once per render for the routes the recipe needs, and its
// rasters take part in the render.

#include <mutex>

#include <gtest/gtest.h>

#include "Engine/Develop/EditEngine.h"
#include "Engine/Develop/RAWPipeline.h"
#include "Engine/MaskRender/SubjectMaskProvider.h"
#include "Platform/ImageIO/JpegEncoder.h"
#include "TestSupport/TempDir.h"

namespace vesk {
namespace {

// Answers a white raster over the decoded image for every route it is asked for.
class WhiteProvider final : public SubjectMaskProvider {
public:
    SubjectMasks masks(const image::Image& decoded, const std::vector<VisionMaskRoute>& foci) const override {
        std::lock_guard lock(mutex_);
        asked.push_back(foci);
        SubjectMasks out;
        for (const VisionMaskRoute& route : foci)
            out.byRoute.emplace(route, image::Image::constant({1, 1, 1, 1}).cropped(decoded.extent()));
        return out;
    }
    mutable std::vector<std::vector<VisionMaskRoute>> asked;

private:
    mutable std::mutex mutex_;
};

std::filesystem::path writeGrey(const test::TempDir& dir) {
    image::PixelBuffer buffer(24, 16);
    for (std::size_t i = 0; i < buffer.pixels.size(); ++i) buffer.pixels[i] = (i % 4 == 3) ? 1.0f : 0.2f;
    auto jpeg = imageio::encodeJpeg(buffer, 0.95);
    EXPECT_TRUE(jpeg.hasValue());
    return dir.write("grey.jpg", jpeg.hasValue() ? *jpeg : std::string());
}

double meanGreen(const image::Image& image) {
    auto bitmap = RAWPipeline::renderBitmap(image);
    EXPECT_TRUE(bitmap);
    if (!bitmap) return 0;
    double sum = 0;
    for (std::size_t i = 1; i < bitmap->pixels.size(); i += 4) sum += bitmap->pixels[i];
    return sum / double(bitmap->pixels.size() / 4);
}

TEST(SubjectMaskProvider, TheNullProviderComputesNothing) {
    const auto provider = SubjectMaskProvider::null();
    const image::Image picture = image::Image::constant({0.5f, 0.5f, 0.5f, 1}).cropped({0, 0, 8, 8});
    const std::vector<VisionMaskRoute> routes{VisionMaskRoute::subject(), VisionMaskRoute::person(NormPoint(0.3, 0.4)),
                                              VisionMaskRoute::face()};
    EXPECT_TRUE(provider->masks(picture, routes).empty());
    EXPECT_FALSE(provider->mask(picture, VisionMaskRoute::face()));
    EXPECT_EQ(provider, SubjectMaskProvider::null()); // one shared instance
}

TEST(SubjectMaskProvider, RendersFromAFileUseTheProviderOfTheStages) {
    test::TempDir dir;
    const auto photo = writeGrey(dir);
    EditRecipe recipe;
    LocalAdjustment subject = LocalAdjustment::newSubject();
    subject.adjustment.exposureEV = 1;
    recipe.locals.push_back(subject);

    // The standard stages without a provider: the raster is missing and said so.
    const DevelopStages standard = DevelopStages::standard();
    auto missing = EditEngine::renderFromRAW(recipe, photo, standard);
    ASSERT_TRUE(missing);
    EXPECT_TRUE(missing->diagnostics.contains(DevelopIssue::Kind::visionRasterMissing));

    auto provider = std::make_shared<WhiteProvider>();
    const DevelopStages withVision = DevelopStages::standard(provider);
    auto developed = EditEngine::renderFromRAW(recipe, photo, withVision);
    ASSERT_TRUE(developed);
    EXPECT_FALSE(developed->diagnostics.contains(DevelopIssue::Kind::visionRasterMissing))
        << developed->diagnostics.summary();
    ASSERT_EQ(provider->asked.size(), 1u);
    EXPECT_EQ(provider->asked[0], std::vector<VisionMaskRoute>{VisionMaskRoute::subject()});
    // The whole picture is the subject, so the local brightens all of it.
    EXPECT_GT(meanGreen(developed->image), meanGreen(missing->image) + 20);
}

} // namespace
} // namespace vesk
