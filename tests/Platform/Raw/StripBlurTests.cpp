#include <gtest/gtest.h>

#include <cmath>
#include <mutex>
#include <string_view>
#include <utility>
#include <vector>

#include "Platform/Image/Passes.h"
#include "Platform/Image/Plane.h"
#include "Platform/Raw/StripBlur.h"

using namespace vesk;

namespace {

// Values that spread over several orders of magnitude, so that sums added in another
// order would round differently.
float stripBlurSample(int plane, int x, int y) {
    const float v = std::sin(0.9f * float(x) + 1.7f * float(y) + float(plane)) * 300.0f;
    return (x * 31 + y * 17 + plane) % 7 == 0 ? v * 1e-3f : v + 0.123f * float(y % 5);
}

struct StripBlurRun {
    std::vector<image::Plane> planes;
    std::vector<std::pair<int, int>> fills;
    std::mutex mutex;
};

} // namespace

// The planes made strip by strip, in any order of requests and from several threads at
// once, hold what two box blurs of the whole plane give, bit for bit, for a strip
// boundary at every row offset within the blur's reach; the filler is asked for every
// row once, in order, and no further than the rows asked for need.
TEST(StripBlur, StripsGiveTheWholePlaneBlurredTwice) {
    for (const auto& [w, h] : {std::pair{9, 1}, std::pair{7, 2}, std::pair{11, 6}, std::pair{13, 61}}) {
        for (int radius : {1, 2, 3, 5}) {
            std::vector<image::Plane> expected;
            for (int p = 0; p < 2; ++p) {
                image::Plane plane(image::IRect(0, 0, w, h)), scratch(image::IRect(0, 0, w, h));
                for (int y = 0; y < h; ++y)
                    for (int x = 0; x < w; ++x) plane.row(y)[x] = stripBlurSample(p, x, y);
                image::boxBlurPlane(plane, radius, scratch);
                image::boxBlurPlane(plane, radius, scratch);
                expected.push_back(std::move(plane));
            }
            for (int stripRows = 1; stripRows <= 2 * radius + 3; ++stripRows) {
                for (const char* order : {"all at once", "a row at a time", "from many threads"}) {
                    SCOPED_TRACE(::testing::Message() << w << "x" << h << ", radius " << radius << ", strips of "
                                                      << stripRows << ", " << order);
                    StripBlurRun run;
                    for (int p = 0; p < 2; ++p) run.planes.emplace_back(image::IRect(0, 0, w, h));
                    raw::StripBlur strips({&run.planes[0], &run.planes[1]}, radius, stripRows, [&](int y0, int y1) {
                        std::lock_guard lock(run.mutex);
                        run.fills.emplace_back(y0, y1);
                        for (int p = 0; p < 2; ++p)
                            for (int y = y0; y < y1; ++y)
                                for (int x = 0; x < w; ++x) run.planes[std::size_t(p)].row(y)[x] = stripBlurSample(p, x, y);
                    });
                    const std::string_view how = order;
                    if (how == "all at once") {
                        strips.ensure(h);
                    } else if (how == "a row at a time") {
                        for (int y = 1; y <= h; ++y) {
                            strips.ensure(y);
                            // Only as far as the strip holding the row and the blurs' reach.
                            const int strip = (y + stripRows - 1) / stripRows * stripRows;
                            EXPECT_LE(run.fills.back().second, std::min(h, strip + 2 * radius)) << "row " << y;
                            for (int p = 0; p < 2; ++p)
                                for (int x = 0; x < w; ++x)
                                    ASSERT_EQ(run.planes[std::size_t(p)].row(y - 1)[x],
                                              expected[std::size_t(p)].row(y - 1)[x])
                                        << "plane " << p << " at " << x << ", " << y - 1;
                        }
                    } else {
                        // Bottom rows first, so threads wait for strips others make.
                        image::forEachItem(h, [&](int i) { strips.ensure(h - i); });
                    }
                    int next = 0;
                    for (const auto& [y0, y1] : run.fills) {
                        EXPECT_EQ(y0, next);
                        EXPECT_GT(y1, y0);
                        next = y1;
                    }
                    EXPECT_EQ(next, h);
                    for (int p = 0; p < 2; ++p)
                        EXPECT_EQ(run.planes[std::size_t(p)].data, expected[std::size_t(p)].data) << "plane " << p;
                }
            }
        }
    }
}
