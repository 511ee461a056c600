// The OpenCV backend on photographs far larger than its own copies: the masks of a
// 24-megapixel photograph are those of the same photograph at its small size, their edges
// stay smooth at the photograph's size, and a mask does not depend on what the thread
// computed before.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <optional>

#include <opencv2/core.hpp>

#include "Engine/Vision/VisionInstanceMask.h"
#include "Engine/Vision/VisionMaskProviders.h"
#include "Platform/Image/RenderContext.h"
#include "Platform/Image/Resample.h"
#include "Platform/ImageIO/ImageReader.h"
#include "Platform/Vision/OpenCVVisionBackend.h"

using namespace vesk;

namespace {

image::Image largePhotoFixture(const char* name) {
    auto decoded = imageio::readImage(std::filesystem::path(VESK_VISION_FIXTURES) / name);
    EXPECT_TRUE(decoded) << name;
    if (!decoded) return image::Image();
    return image::Image::fromBuffer(std::make_shared<const image::PixelBuffer>(std::move(*decoded)));
}

vision::OpenCVVisionSettings largePhotoData() {
    vision::OpenCVVisionSettings s;
    s.dataFolder = "/usr/share/opencv4";
    return s;
}

image::Grey8Bitmap largePhotoPixels(const image::Image& mask, std::optional<image::IRect> region = std::nullopt) {
    auto grey = image::RenderContext::shared().renderGrey8(mask, region ? *region : image::RenderContext::wholeRegion(mask));
    EXPECT_TRUE(grey);
    return grey ? std::move(*grey) : image::Grey8Bitmap{};
}

// Intersection over union of the halves of two masks of one size selected at 50 %.
double selectionOverlap(const image::Grey8Bitmap& a, const image::Grey8Bitmap& b) {
    double both = 0, either = 0;
    for (std::size_t i = 0; i < a.pixels.size() && i < b.pixels.size(); ++i) {
        const bool x = a.pixels[i] >= 128, y = b.pixels[i] >= 128;
        both += x && y;
        either += x || y;
    }
    return either > 0 ? both / either : 1.0;
}

// Of the pixels on a mask's edge (neither near black nor near white), the share whose left
// neighbour has the very same value: a smooth edge changes at every pixel, a mask scaled up
// by repeating pixels stays flat for as many pixels as it was enlarged.
double flatEdgeShare(const image::Grey8Bitmap& mask) {
    double edge = 0, flat = 0;
    for (int y = 0; y < mask.height; ++y) {
        const std::uint8_t* row = mask.pixels.data() + std::size_t(y) * std::size_t(mask.width);
        for (int x = 1; x < mask.width; ++x) {
            if (row[x] <= 32 || row[x] >= 224) continue;
            edge += 1;
            flat += row[x] == row[x - 1];
        }
    }
    return edge > 0 ? flat / edge : 1.0;
}

// The mask sampled every `step` pixels and each sample repeated over its step: a
// nearest-neighbour enlargement of a smaller mask.
image::Grey8Bitmap repeatedEvery(const image::Grey8Bitmap& mask, int step) {
    image::Grey8Bitmap out = mask;
    for (int y = 0; y < mask.height; ++y)
        for (int x = 0; x < mask.width; ++x)
            out.pixels[std::size_t(y) * std::size_t(mask.width) + std::size_t(x)] =
                mask.pixels[std::size_t(y / step * step) * std::size_t(mask.width) + std::size_t(x / step * step)];
    return out;
}

} // namespace

// The photograph enlarged to 24 megapixels (as a lazy picture, the way a large photograph
// reaches the masks) gives, scaled back down, the mask of the photograph itself; on the
// large mask, the points of the head and the ears are inside and the backdrop is not, and
// its edge changes smoothly at the photograph's own size (a mask enlarged by repeating its
// pixels fails that check, as the check itself shows).
TEST(OpenCVVision, ALargePhotographGivesTheMaskOfItsSmallerSelf) {
    const vision::OpenCVVisionBackend backend(largePhotoData());
    struct Case {
        const char* photo;
        VisionMaskRoute route;
        std::vector<NormPoint> inside;
        NormPoint outside;
        bool sameAsSmall; // the person's cut is compared by its points only (below)
    };
    const std::vector<NormPoint> astronautHead{{0.44, 0.22}, {0.44, 0.05}, {0.32, 0.16}, {0.57, 0.16}};
    const Case cases[] = {
        {"astronaut.png", VisionMaskRoute::subject(), astronautHead, {0.60, 0.10}, true},
        {"chelsea.png", VisionMaskRoute::subject(), {{0.38, 0.38}, {0.58, 0.82}, {0.12, 0.05}, {0.80, 0.10}}, {0.95, 0.55}, true},
        {"astronaut.png", VisionMaskRoute::person(), astronautHead, {0.60, 0.10}, false},
    };
    for (const Case& c : cases) {
        const std::string what = std::string(c.photo) + " " + c.route.cacheToken();
        const image::Image small = largePhotoFixture(c.photo);
        const image::Rect& e = small.extent();
        const image::Image large = image::lanczosScale(small, std::sqrt(24e6 / (e.width * e.height)));
        ASSERT_GE(large.extent().width * large.extent().height, 23.9e6);

        const VisionMaskResult big = VisionMaskProvider::evaluate(backend, large, c.route);
        ASSERT_EQ(big.status(), VisionMaskStatus::coverage) << what;
        ASSERT_EQ(big.image->extent(), large.extent()) << what;
        for (const NormPoint& p : c.inside)
            EXPECT_GT(VisionInstanceMask::maskValue(*big.image, p), 0.5) << what << " at " << p.x << "," << p.y;
        EXPECT_LT(VisionInstanceMask::maskValue(*big.image, c.outside), 0.5) << what;

        // A band of rows across the head at the photograph's own size.
        const image::IRect whole = image::RenderContext::wholeRegion(*big.image);
        const int row = whole.y0 + int((1 - c.inside.front().y) * whole.height());
        const image::Grey8Bitmap band =
            largePhotoPixels(*big.image, image::IRect(whole.x0, row - 128, whole.x1, row + 128));
        EXPECT_LT(flatEdgeShare(band), 0.5) << what << ": a stepped edge";
        EXPECT_GT(flatEdgeShare(repeatedEvery(band, 8)), 0.5) << what << ": the check misses steps";

        if (!c.sameAsSmall) continue;
        const VisionMaskResult own = VisionMaskProvider::evaluate(backend, small, c.route);
        ASSERT_EQ(own.status(), VisionMaskStatus::coverage) << what;
        const image::Image shrunk =
            image::areaScale(*big.image, e.width / large.extent().width, e.height / large.extent().height);
        EXPECT_GE(selectionOverlap(largePhotoPixels(shrunk), largePhotoPixels(*own.image)), 0.97) << what;
    }
}

// GrabCut starts its colour models from OpenCV's random generator of the thread; each cut
// starts from the same random state, so after other work on the thread has drawn from that
// generator a picture still gives the mask it gave before.
TEST(OpenCVVision, AMaskDoesNotDependOnWhatTheThreadDidBefore) {
    const vision::OpenCVVisionBackend backend(largePhotoData());
    for (const auto& [photo, route] : {std::pair{"chelsea.png", VisionMaskRoute::subject()},
                                       std::pair{"astronaut.png", VisionMaskRoute::person()}}) {
        const image::Image picture = largePhotoFixture(photo);
        const VisionMaskResult first = VisionMaskProvider::evaluate(backend, picture, route);
        cv::theRNG() = cv::RNG(0x5eed);
        const VisionMaskResult second = VisionMaskProvider::evaluate(backend, picture, route);
        ASSERT_TRUE(first.image && second.image) << photo;
        EXPECT_EQ(largePhotoPixels(*first.image).pixels, largePhotoPixels(*second.image).pixels) << photo;
    }
}
