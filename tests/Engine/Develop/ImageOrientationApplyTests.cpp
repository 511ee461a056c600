#include <gtest/gtest.h>

#include <cmath>

#include "DevelopTestImages.h"
#include "Engine/Develop/Crop.h"
#include "Engine/Recipe/ImageOrientation.h"

namespace vesk {
namespace {

// The canvas overlays place handles with the orientation's point mapping while the
// image itself is moved by the pixel operation; the two must agree for all eight
// orientations, or a handle would sit over the wrong part of the photo.
TEST(ImageOrientationApply, PixelsLandWhereThePointMappingSays) {
    constexpr int w = 6, h = 4;
    // Every pixel unique: red is x, green the row from the top.
    const image::Image in = test::makeImage(w, h, [](int x, int row) -> std::array<float, 3> {
        return {float(x), float(row), 1};
    });
    for (int turns = 0; turns < 4; ++turns)
        for (bool mirrored : {false, true}) {
            const ImageOrientation o(turns, mirrored);
            SCOPED_TRACE(testing::Message() << "turns " << turns << " mirrored " << mirrored);
            const image::Image out = Crop::applyOrientation(o, in);
            const IntSize size = o.displayedSize(w, h);
            ASSERT_EQ(out.extent(), image::Rect(0, 0, double(size.width), double(size.height)));
            const auto pixels = test::renderWhole(out);
            for (int row = 0; row < h; ++row)
                for (int x = 0; x < w; ++x) {
                    const NormPoint q = o.displayedPoint(NormPoint((x + 0.5) / w, (row + 0.5) / h));
                    const int dx = int(std::floor(q.x * double(size.width)));
                    const int drow = int(std::floor(q.y * double(size.height)));
                    const auto p = test::px(pixels, dx, drow);
                    EXPECT_EQ(p[0], float(x)) << x << "," << row;
                    EXPECT_EQ(p[1], float(row)) << x << "," << row;
                }
        }
}

TEST(ImageOrientationApply, IdentityAndDegenerateInputsPassThrough) {
    const image::Image photo = test::makeImage(8, 5, [](int, int) -> std::array<float, 3> {
        return {0.2f, 0.3f, 0.4f};
    });
    EXPECT_TRUE(Crop::applyOrientation(ImageOrientation::identity(), photo).isSameAs(photo));
    const image::Image infinite = image::Image::constant({1, 1, 1, 1});
    const image::Image empty;
    for (const ImageOrientation o : {ImageOrientation(1, false), ImageOrientation(2, true)}) {
        EXPECT_TRUE(Crop::applyOrientation(o, infinite).isSameAs(infinite));
        EXPECT_TRUE(Crop::applyOrientation(o, empty).isSameAs(empty));
    }
    // A photo placed away from the origin keeps its origin; the axes swap.
    const image::Image moved = photo.translated(30, -7);
    EXPECT_EQ(Crop::applyOrientation(ImageOrientation(3, true), moved).extent(), image::Rect(30, -7, 5, 8));
}

} // namespace
} // namespace vesk
