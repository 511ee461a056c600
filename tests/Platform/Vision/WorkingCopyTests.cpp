#include <gtest/gtest.h>

#include <opencv2/core.hpp>

#include "Platform/Image/Gradients.h"
#include "Platform/Image/Resample.h"
#include "Platform/Vision/Module/OpenCVMasks.h"
#include "Platform/Vision/WorkingCopy.h"

using namespace vesk;

namespace {

image::Image colour(float r, float g, float b, double w, double h) {
    return image::Image::constant({r, g, b, 1}).cropped(image::Rect(0, 0, w, h));
}

// Channel `c` (0 blue, 1 green, 2 red) of the pixel in `row` (from the top) and `col`.
int bgrAt(const vision::BgrPixels& copy, int row, int col, int c) {
    return copy.pixels[(std::size_t(row) * std::size_t(copy.width) + std::size_t(col)) * 3 + std::size_t(c)];
}

} // namespace

TEST(WorkingCopy, ShrinksToTheLongEdgeInBgr) {
    struct Case {
        double w, h;
        int edge, cols, rows;
    };
    for (const Case& c : {Case{3000, 2000, 1024, 1024, 683}, Case{2000, 3000, 512, 341, 512},
                          Case{300, 200, 1024, 300, 200}, Case{5, 4000, 1024, 1, 1024}}) {
        const auto copy = vision::renderWorkingCopy(colour(1, 0, 0, c.w, c.h), c.edge);
        ASSERT_TRUE(copy);
        EXPECT_EQ(copy->width, c.cols);
        EXPECT_EQ(copy->height, c.rows);
        EXPECT_EQ(copy->pixels.size(), std::size_t(c.cols) * std::size_t(c.rows) * 3);
        EXPECT_EQ(bgrAt(*copy, copy->height / 2, copy->width / 2, 0), 0);   // blue
        EXPECT_EQ(bgrAt(*copy, copy->height / 2, copy->width / 2, 2), 255); // red
    }
    // Linear mid grey is encoded as sRGB, as a camera picture would be.
    const auto grey = vision::renderWorkingCopy(colour(0.2140f, 0.2140f, 0.2140f, 40, 40), 1024);
    ASSERT_TRUE(grey);
    EXPECT_NEAR(bgrAt(*grey, 0, 0, 1), 128, 1);
    EXPECT_FALSE(vision::renderWorkingCopy(image::Image::constant({1, 1, 1, 1}), 1024));
    EXPECT_FALSE(vision::renderWorkingCopy(image::Image(), 1024));
}

TEST(WorkingCopy, TopRowFirst) {
    // White in the top tenth of the picture (the top of the bottom-left plane).
    const image::Image top = image::Image::constant({1, 1, 1, 1}).cropped(image::Rect(0, 900, 1000, 100));
    const image::Image picture = top.composited(colour(0, 0, 0, 1000, 1000));
    const auto copy = vision::renderWorkingCopy(picture, 100);
    ASSERT_TRUE(copy);
    EXPECT_EQ(bgrAt(*copy, 2, 50, 0), 255);
    EXPECT_EQ(bgrAt(*copy, 97, 50, 0), 0);
}

TEST(WorkingCopy, AShrunkPictureIsDrawnFromItsSource) {
    const image::Image source = image::radialGradient(1500, 1000, 0, 1500, {1, 0.5f, 0.2f, 1}, {0, 0.1f, 0.3f, 1})
                                    .cropped(image::Rect(0, 0, 3000, 2000));
    const auto direct = vision::renderWorkingCopy(source, 600);
    const auto shrunk = vision::renderWorkingCopy(image::lanczosScale(source, 0.8), 600);
    ASSERT_TRUE(direct && shrunk);
    ASSERT_EQ(direct->width, shrunk->width);
    ASSERT_EQ(direct->height, shrunk->height);
    EXPECT_EQ(direct->pixels, shrunk->pixels);
    // An enlargement is rendered as it is.
    const auto enlarged = vision::renderWorkingCopy(image::lanczosScale(colour(0, 1, 0, 100, 50), 4), 1024);
    ASSERT_TRUE(enlarged);
    EXPECT_EQ(enlarged->width, 400);
}

// The module's masks leave it as packed rows, whatever the step of the matrix they were.
TEST(WorkingCopy, GreyImagesReadAnyStep) {
    cv::Mat big(10, 12, CV_8U, cv::Scalar(0));
    big(cv::Rect(2, 3, 4, 2)).setTo(200);
    const cv::Mat part = big(cv::Rect(2, 2, 6, 5)); // not continuous
    ASSERT_FALSE(part.isContinuous());
    const image::Image grey = vision::greyImage(vision::greyMask(part));
    EXPECT_EQ(grey.extent(), image::Rect(0, 0, 6, 5));
    auto rendered = image::RenderContext::shared().renderGrey8(grey, image::IRect(0, 0, 6, 5));
    ASSERT_TRUE(rendered);
    // Rendered rows run from the top: row 1 of the part is row 3 of the big mask.
    EXPECT_EQ(rendered->pixels[std::size_t(1 * 6 + 0)], 200);
    EXPECT_EQ(rendered->pixels[std::size_t(0 * 6 + 0)], 0);
    EXPECT_EQ(rendered->pixels[std::size_t(1 * 6 + 4)], 0);
}
