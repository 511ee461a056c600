// The disc maximum and minimum against a direct evaluation of every disc, for radii
// whose rows have different half-widths, on a tiny tile size so tiles meet often.

#include "ImageTestSupport.h"
#include "Platform/Image/Morphology.h"

namespace vesk::image {
namespace {

TEST(Morphology, MatchesTheDirectDiscEvaluation) {
    constexpr int kW = 41, kH = 29;
    const auto source = test::makePicture(kW, kH, true);
    // Clamping to the extent repeats edge pixels outward, which the reference below copies with
    // std::clamp on each tap.
    const Image clamped = Image::fromBuffer(source).clampedToExtent();
    RenderContext ctx(RenderSettings{16, 0});
    const IRect region{0, 0, kW, kH};
    for (double radius : {1.0, 2.5, 5.0, 5.7}) {
        for (bool maximum : {true, false}) {
            const Image result = maximum ? morphologyMaximum(clamped, radius) : morphologyMinimum(clamped, radius);
            const PixelBuffer got = test::render(ctx, result, region);
            // The input is rendered through the same context and region, so the reference reads
            // the very plane values the filter read.
            const PixelBuffer input = test::render(ctx, clamped, region);
            // The reach is the radius rounded down, so 5.7 scans offsets -5..5 like 5.0. The two
            // radii differ only in which corner offsets pass the disc test below.
            const int reach = int(radius);
            int mismatches = 0;
            for (int y = 0; y < kH; ++y)
                for (int x = 0; x < kW; ++x)
                    for (int c = 0; c < 4; ++c) {
                        // Starts beyond any pixel value, so the first tap in the disc always
                        // replaces it.
                        float expected = maximum ? -1e30f : 1e30f;
                        for (int j = -reach; j <= reach; ++j)
                            for (int i = -reach; i <= reach; ++i) {
                                // Only offsets inside the disc count. For radius 2.5, (2, 1) gives
                                // 5 ≤ 6.25 and is kept, while (2, 2) gives 8 and is skipped.
                                if (double(i) * i + double(j) * j > radius * radius) continue;
                                const int sx = std::clamp(x + i, 0, kW - 1), sy = std::clamp(y + j, 0, kH - 1);
                                const float v = test::planePixel(input, region, sx, sy)[c];
                                expected = maximum ? std::max(expected, v) : std::min(expected, v);
                            }
                        // Exact equality holds because a maximum or minimum picks one input value
                        // and does no arithmetic on it.
                        if (test::planePixel(got, region, x, y)[c] != expected) ++mismatches;
                    }
            EXPECT_EQ(mismatches, 0) << "radius " << radius << (maximum ? " maximum" : " minimum");
        }
    }
}

} // namespace
} // namespace vesk::image
