// Wide Gaussians against a direct convolution, box cascades against a plain per-pass
// computation, and resampling.

#include <array>
#include <limits>

#include "ImageTestSupport.h"
#include "Platform/Image/BoxFilter.h"
#include "Platform/Image/Convolution.h"
#include "Platform/Image/Resample.h"
#include "TestSupport/WorstDifference.h"

namespace vesk::image {
namespace {

// A direct 2-D Gaussian of standard deviation sigma over the edge-clamped picture.
double directGaussian(const PixelBuffer& src, int x, int y, int c, double sigma) {
    const int reach = int(std::ceil(4 * sigma));
    double acc = 0, total = 0;
    for (int j = -reach; j <= reach; ++j)
        for (int i = -reach; i <= reach; ++i) {
            const double w = std::exp(-(double(i) * i + double(j) * j) / (2 * sigma * sigma));
            const int sx = std::clamp(x + i, 0, src.width - 1), sy = std::clamp(y + j, 0, src.height - 1);
            acc += w * src.at(sx, src.height - 1 - sy)[c];
            total += w;
        }
    return acc / total;
}

TEST(Convolution, WideGaussianMatchesADirectConvolution) {
    const auto src = test::makePicture(140, 100);
    const Image img = Image::fromBuffer(src);
    RenderContext ctx;
    for (double sigma : {4.0, 11.0, 30.0}) {
        const Image blurred = gaussianBlur(img.clampedToExtent(), sigma).cropped(img.extent());
        const PixelBuffer out = *ctx.renderFloat(blurred, RenderContext::wholeRegion(blurred));
        vesk::test::WorstDifference worst;
        for (auto [x, y] : {std::pair{0, 0}, {70, 50}, {139, 99}, {35, 33}, {100, 70}, {20, 90}})
            for (int c = 0; c < 3; ++c) worst.add(out.at(x, 99 - y)[c], directGaussian(*src, x, y, c, sigma));
        // Three boxes approximate the Gaussian to about 1 % of the picture's range.
        EXPECT_LT(worst.value(), 0.012) << "sigma " << sigma;
    }
}

// Above and below a clamped picture the vertical pass reads the edge rows' horizontal
// results instead of computing rows that repeat them; the pixels must be exactly those
// of the blur computed over every repeated row.
TEST(Convolution, ClampedBlursSkipRepeatedRowsExactly) {
    const auto src = test::makePicture(90, 60);
    const Image img = Image::fromBuffer(src).translated(7, -5);
    RenderContext ctx(RenderSettings{32, 2});
    for (double sigma : {3.5, 12.0, 45.0}) {
        const Rect padded = img.extent().insetBy(-12 * sigma, -12 * sigma);
        const Image fast = gaussianBlur(img.clampedToExtent(), sigma).cropped(img.extent());
        const Image full = gaussianBlur(img.clampedToExtent().cropped(padded), sigma).cropped(img.extent());
        const IRect whole = RenderContext::wholeRegion(fast);
        EXPECT_TRUE(test::sameBits(*ctx.renderFloat(fast, whole), *ctx.renderFloat(full, whole))) << sigma;
        const IRect band{whole.x0 + 10, whole.y1 - 7, whole.x0 + 50, whole.y1}; // the top rows alone
        EXPECT_TRUE(test::sameBits(*ctx.renderFloat(fast, band), *ctx.renderFloat(full, band))) << sigma;
    }
}

// The box cascades in their simplest form: each pass over a whole edge-clamped line,
// every window summed afresh, in the fixed-point domain the blurs define (multiples of
// 2^-23 within +-4096, NaN as 0, means rounded after every pass), the horizontal result
// stored as float before the vertical passes read it.
struct PlainBoxes {
    static double toFixed(float v) {
        const double x = v > 0 ? std::min(double(v), 4096.0) : v < 0 ? std::max(double(v), -4096.0) : 0.0;
        return std::nearbyint(x * 8388608.0);
    }
    // `line` holds the inputs within the cascade's reach of the pixel, the pixel in the middle.
    static float cascade(std::vector<double> line, const std::vector<int>& radii) {
        for (int r : radii) {
            std::vector<double> next(line.size() - std::size_t(2 * r));
            for (std::size_t i = 0; i < next.size(); ++i) {
                double sum = 0;
                for (int j = 0; j <= 2 * r; ++j) sum += line[i + std::size_t(j)];
                next[i] = std::nearbyint(sum * (1.0 / double(2 * r + 1)));
            }
            line = std::move(next);
        }
        return float(line.at(0) * (1.0 / 8388608.0));
    }
    // Pixel (x, y) of the buffer (rows as stored), channel c; beyond the picture its edge
    // pixels repeat, or (`clear`) transparent zeros lie.
    static float at(const PixelBuffer& src, const std::vector<int>& radii, int x, int y, int c, bool clear = false) {
        int reach = 0;
        for (int r : radii) reach += r;
        auto value = [&](int i, int j) {
            if (clear && (i < 0 || i >= src.width || j < 0 || j >= src.height)) return 0.0f;
            return src.at(std::clamp(i, 0, src.width - 1), std::clamp(j, 0, src.height - 1))[c];
        };
        auto horizontal = [&](int row) {
            std::vector<double> line;
            for (int i = x - reach; i <= x + reach; ++i) line.push_back(toFixed(value(i, row)));
            return cascade(std::move(line), radii);
        };
        std::vector<double> column;
        for (int j = y - reach; j <= y + reach; ++j) column.push_back(toFixed(horizontal(j)));
        return cascade(std::move(column), radii);
    }
};

// The streaming cascades (any tiling, any vector width) give exactly the plain result,
// on a picture with values the fixed-point domain clamps or drops.
TEST(Convolution, BoxCascadesMatchAPlainComputationExactly) {
    auto src = std::make_shared<PixelBuffer>(*test::makePicture(71, 45));
    src->at(3, 4)[0] = 5000.0f;                                   // clamped to 4096
    src->at(40, 20)[1] = -7.5f;                                   // negative
    src->at(60, 30)[2] = std::numeric_limits<float>::quiet_NaN(); // counts as 0
    src->at(10, 40)[0] = 1e-9f;                                   // below the domain's step
    const Image img = Image::fromBuffer(src);
    const struct {
        const char* name;
        Image blurred;
        std::vector<int> radii;
        bool clear = false; // the picture not clamped: zeros around it
    } cases[] = {
        {"box 1", boxBlur(img.clampedToExtent(), 1).cropped(img.extent()), {1}},
        {"box 9", boxBlur(img.clampedToExtent(), 9).cropped(img.extent()), {9}},
        {"gauss 3.5", gaussianBlur(img.clampedToExtent(), 3.5).cropped(img.extent()), gaussianBoxRadii(3.5)},
        {"gauss 12", gaussianBlur(img.clampedToExtent(), 12).cropped(img.extent()), gaussianBoxRadii(12)},
        {"gauss 40 (wider than the picture)", gaussianBlur(img.clampedToExtent(), 40).cropped(img.extent()),
         gaussianBoxRadii(40)},
        {"box 2 unclamped", boxBlur(img, 2).cropped(img.extent()), {2}, true},
        {"gauss 5 unclamped", gaussianBlur(img, 5).cropped(img.extent()), gaussianBoxRadii(5), true},
        {"gauss 12 unclamped", gaussianBlur(img, 12).cropped(img.extent()), gaussianBoxRadii(12), true},
    };
    RenderContext tiled(RenderSettings{16, 3});
    for (const auto& t : cases) {
        const IRect whole = RenderContext::wholeRegion(t.blurred);
        const PixelBuffer out = test::render(tiled, t.blurred, whole);
        for (auto [x, y] : {std::pair{0, 0}, {3, 4}, {40, 20}, {60, 30}, {10, 40}, {70, 44}, {35, 22}, {69, 1}})
            for (int c = 0; c < 4; ++c) {
                const float want = PlainBoxes::at(*src, t.radii, x, y, c, t.clear);
                EXPECT_EQ(std::memcmp(&out.at(x, y)[c], &want, sizeof want), 0)
                    << t.name << " at " << x << "," << y << " channel " << c << ": " << out.at(x, y)[c] << " vs "
                    << want;
            }
        // Every vector width gives the same bits (where the processor has it).
        for (int bits : {128, 256}) {
            detail::limitVectorBits(bits);
            EXPECT_TRUE(test::sameBits(out, test::render(tiled, t.blurred, whole)))
                << t.name << ", " << bits << " bits";
        }
        detail::limitVectorBits(512);
    }
}

// Every width reads the strip's rows at another alignment (a row of an odd width starts
// halfway into a two-pixel vector): each width gives the plain result, at every vector
// width. (Run under the undefined-behaviour sanitizer, this also checks that no vector
// is read from memory aligned less than its type.)
TEST(Convolution, BoxCascadesMatchAtEveryWidth) {
    RenderContext ctx(RenderSettings{16, 2});
    for (int width = 1; width <= 130; ++width) {
        const auto src = test::makePicture(width, 9);
        const Image img = Image::fromBuffer(src);
        const std::vector<int> radii = gaussianBoxRadii(3.5);
        const Image blurred = gaussianBlur(img.clampedToExtent(), 3.5).cropped(img.extent());
        const IRect whole = RenderContext::wholeRegion(blurred);
        const PixelBuffer out = test::render(ctx, blurred, whole);
        for (auto [x, y] : {std::pair{0, 0}, {width / 2, 4}, {width - 1, 8}})
            for (int c = 0; c < 4; ++c) {
                const float want = PlainBoxes::at(*src, radii, x, y, c);
                EXPECT_EQ(std::memcmp(&out.at(x, y)[c], &want, sizeof want), 0)
                    << "width " << width << " at " << x << "," << y << ": " << out.at(x, y)[c] << " vs " << want;
            }
        for (int bits : {128, 256}) {
            detail::limitVectorBits(bits);
            EXPECT_TRUE(test::sameBits(out, test::render(ctx, blurred, whole))) << "width " << width << ", " << bits;
        }
        detail::limitVectorBits(512);
    }
}

TEST(Convolution, BoxWidthsMatchTheGaussianVariance) {
    for (double sigma : {3.0, 7.5, 40.0, 266.0}) {
        double variance = 0;
        for (int r : gaussianBoxRadii(sigma)) variance += ((2.0 * r + 1) * (2.0 * r + 1) - 1) / 12;
        EXPECT_NEAR(std::sqrt(variance), sigma, 0.1 * sigma + 0.5) << sigma;
    }
}

// Wide blurs of a clamped picture are computed on the picture averaged down and
// interpolated back: they stay as close to a true Gaussian as the full-size cascade, up
// to the corners, wherever the picture lies, and give the same bits in any tiling.
TEST(Convolution, ReducedWideBlursMatchADirectConvolution) {
    const auto src = test::makePicture(160, 110);
    RenderContext whole, tiled(RenderSettings{24, 3});
    for (double sigma : {16.0, 27.5, 48.0}) {
        // Every 9th pixel, out to the last row and column.
        std::vector<std::array<double, 5>> points; // x, y and the direct blur's channels
        for (int y = 0; y < 110; y += y + 9 < 110 ? 9 : std::max(1, 109 - y))
            for (int x = 0; x < 160; x += x + 9 < 160 ? 9 : std::max(1, 159 - x))
                points.push_back({double(x), double(y), directGaussian(*src, x, y, 0, sigma),
                                  directGaussian(*src, x, y, 1, sigma), directGaussian(*src, x, y, 2, sigma)});
        for (auto [dx, dy] : {std::pair{0, 0}, {-37, 13}}) {
            const Image img = Image::fromBuffer(src).translated(dx, dy);
            const Image blurred = clampedGaussianBlur(img, sigma);
            EXPECT_EQ(blurred.extent(), img.extent());
            const IRect all = RenderContext::wholeRegion(blurred);
            const PixelBuffer out = test::render(whole, blurred, all);
            vesk::test::WorstDifference worst;
            for (const auto& p : points)
                for (int c = 0; c < 3; ++c) worst.add(out.at(int(p[0]), 109 - int(p[1]))[c], p[2 + std::size_t(c)]);
            // As close as the full-size cascade (WideGaussianMatchesADirectConvolution).
            EXPECT_LT(worst.value(), 0.012) << "sigma " << sigma << " at " << dx << "," << dy;
            EXPECT_TRUE(test::sameBits(out, test::render(tiled, blurred, all))) << sigma;
            const IRect corner{all.x1 - 9, all.y1 - 5, all.x1, all.y1};
            const PixelBuffer part = test::render(tiled, blurred, corner);
            for (int y = corner.y0; y < corner.y1; ++y)
                EXPECT_EQ(std::memcmp(test::planePixel(part, corner, corner.x0, y),
                                      test::planePixel(out, all, corner.x0, y), 9 * 4 * sizeof(float)),
                          0)
                    << sigma;
        }
    }
}

// The averaged-down picture of a wide blur takes its values as the box passes do: NaN
// as 0, within +-4096, -0 as 0. A picture with such values (taken as premultiplied, as
// they are) blurs to the bits of the picture with them already in that domain, at every
// vector width and with none; they sit in every channel, alpha too.
TEST(Convolution, ReducedWideBlursTakeValuesIntoTheDomain) {
    const float inf = std::numeric_limits<float>::infinity(), nan = std::numeric_limits<float>::quiet_NaN();
    const struct {
        float value, inDomain;
    } cases[] = {{nan, 0.0f}, {inf, 4096.0f}, {-inf, -4096.0f}, {5000.0f, 4096.0f}, {-5000.0f, -4096.0f},
                 {-0.0f, 0.0f}, {4096.0f, 4096.0f}, {-7.5f, -7.5f}};
    auto raw = std::make_shared<PixelBuffer>(*test::makePicture(67, 41, true));
    auto taken = std::make_shared<PixelBuffer>(*raw);
    std::size_t k = 0;
    for (int y = 2; y < 41; y += 7)
        for (int x = 1; x < 67; x += 5, ++k) {
            const auto& c = cases[k % std::size(cases)];
            const std::size_t channel = (k / std::size(cases)) % 4;
            raw->at(x, y)[channel] = c.value;
            taken->at(x, y)[channel] = c.inDomain;
        }
    RenderContext ctx(RenderSettings{32, 3});
    for (double radius : {16.0, 27.5}) {
        const Image blurred = clampedGaussianBlur(Image::fromBuffer(raw, AlphaMode::Premultiplied), radius);
        const IRect all = RenderContext::wholeRegion(blurred);
        const PixelBuffer want =
            test::render(ctx, clampedGaussianBlur(Image::fromBuffer(taken, AlphaMode::Premultiplied), radius), all);
        for (int bits : {0, 128, 256, 512}) {
            detail::ScopedVectorBits width(bits);
            EXPECT_TRUE(test::sameBits(test::render(ctx, blurred, all), want)) << radius << ", " << bits << " bits";
        }
    }
}

TEST(Convolution, NarrowBlursOfAClampedPictureAreTheCascadeItself) {
    const Image img = test::picture(64, 48);
    RenderContext ctx;
    const IRect all = RenderContext::wholeRegion(img);
    const Image direct = gaussianBlur(img.clampedToExtent(), 15.9).cropped(img.extent());
    EXPECT_TRUE(test::sameBits(test::render(ctx, clampedGaussianBlur(img, 15.9), all), test::render(ctx, direct, all)));
    EXPECT_TRUE(
        test::sameBits(test::render(ctx, clampedGaussianBlur(img, std::nan("")), all), test::render(ctx, img, all)));
}

// A grey picture (red = green = blue) with a wavy grey, values the fixed-point domain
// clamps or drops, and an alpha that is 1 (`alpha` 0), varies everywhere (1), is 1 but
// for a patch (2), so that some tiles read one alpha and others two, or is everywhere
// 1 - 2^-23 (3, as a blur leaves 1), 0.3 (4, off the domain's grid) or 5000 (5, clamped).
SharedPixelBuffer greyPictureForPlanes(int w, int h, int alpha) {
    auto buf = std::make_shared<PixelBuffer>(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            float* p = buf->at(x, y);
            const float v = 0.5f + 0.45f * std::sin(float(x * 3 + y) * 0.21f) + (((x / 2 + y / 5) % 2) ? 0.07f : 0);
            p[0] = p[1] = p[2] = v;
            const float uniform[] = {1.0f, 1.0f, 1.0f, 1.0f - 1.0f / 8388608.0f, 0.3f, 5000.0f};
            p[3] = alpha == 1 ? 0.2f + 0.8f * float((x * 5 + y * 7) % 13) / 12.0f
                   : alpha == 2 && x > w / 2 && y < h / 3 ? 0.5f
                                                          : uniform[alpha];
        }
    auto grey = [&](int x, int y, float v) {
        if (x >= 0 && y >= 0 && x < w && y < h) {
            float* p = buf->at(x, y);
            p[0] = p[1] = p[2] = v;
        }
    };
    grey(1, 1, 5000.0f); // clamped to 4096
    grey(w / 2, h / 2, -7.5f);
    grey(w - 1, h - 1, std::numeric_limits<float>::quiet_NaN()); // counts as 0
    grey(w / 3, h - 2, 1e-9f);                                   // below the domain's step
    if (alpha == 1 && w > 4 && h > 4) buf->at(4, 4)[3] = std::numeric_limits<float>::quiet_NaN();
    return buf;
}

// The blur of a grey picture on its planes gives the interleaved blur's bits in every
// channel, for narrow and wide cascades (up to wider than the picture), odd sizes, a
// picture off the origin, any tiling and every vector width; radii outside the planes'
// range are the interleaved blur itself.
TEST(Convolution, GreyBlursOnPlanesMatchTheInterleavedBlurBitForBit) {
    const struct {
        int w, h, dx, dy;
    } sizes[] = {{1, 1, 0, 0}, {5, 3, 0, 0}, {37, 29, -11, 6}, {130, 71, 3, -40}};
    const double radii[] = {3.0, 3.4, 5.7, 8.0, 15.9};
    RenderContext small(RenderSettings{16, 3}), large(RenderSettings{64, 2});
    for (const auto& size : sizes)
        for (int alpha : {0, 1, 2, 3, 4, 5}) {
            const Image img =
                Image::fromBuffer(greyPictureForPlanes(size.w, size.h, alpha)).translated(size.dx, size.dy);
            const IRect all = RenderContext::wholeRegion(img);
            for (double radius : radii) {
                const Image planes = clampedGaussianBlurOfGrey(img, radius);
                const Image interleaved = clampedGaussianBlur(img, radius);
                EXPECT_EQ(planes.extent(), img.extent());
                EXPECT_NE(planes.digest(), interleaved.digest()) << "the planes' own node, " << radius;
                const PixelBuffer want = test::render(large, interleaved, all);
                for (RenderContext* ctx : {&small, &large})
                    for (int bits : {128, 256, 512}) {
                        detail::limitVectorBits(bits);
                        EXPECT_TRUE(test::sameBits(test::render(*ctx, planes, all), want))
                            << size.w << "x" << size.h << " alpha " << alpha << " radius " << radius << ", " << bits
                            << " bits";
                    }
                detail::limitVectorBits(512);
            }
        }
    // Outside 3 to 16 the interleaved blur is the one used.
    const Image img = test::picture(40, 30);
    for (double radius : {0.0, 2.5, 16.0, 40.0, std::nan("")})
        EXPECT_EQ(clampedGaussianBlurOfGrey(img, radius).digest(), clampedGaussianBlur(img, radius).digest()) << radius;
}

TEST(Convolution, BlursOfNothingReturnTheInput) {
    const Image img = test::picture(10, 10);
    EXPECT_TRUE(gaussianBlur(img, 0).isSameAs(img));
    EXPECT_TRUE(gaussianBlur(img, std::nan("")).isSameAs(img));
    EXPECT_TRUE(boxBlur(img, 0).isSameAs(img));
    EXPECT_TRUE(unsharpMask(img, 5, 0).isSameAs(img));
    EXPECT_EQ(gaussianBlur(img, 2).extent(), Rect(-6, -6, 22, 22)); // grows by ceil(3 sigma)
}

TEST(Convolution, AbsurdRadiiAreCapped) {
    const Image img = test::picture(64, 48);
    EXPECT_EQ(gaussianBlur(img, 1e12).digest(), gaussianBlur(img, 2000).digest());
    EXPECT_EQ(boxBlur(img, 1 << 30).digest(), boxBlur(img, 6000).digest());
    EXPECT_EQ(boxBlur(img, 1 << 30).extent(), Rect(-6000, -6000, 12064, 12048));
}

TEST(Resample, LanczosDownscaleOfAConstantStaysConstant) {
    auto buf = std::make_shared<PixelBuffer>(301, 207);
    for (std::size_t i = 0; i < buf->pixels.size(); i += 4) {
        buf->pixels[i] = 0.3f, buf->pixels[i + 1] = 0.6f, buf->pixels[i + 2] = 0.9f, buf->pixels[i + 3] = 1;
    }
    RenderContext ctx;
    for (double s : {0.5, 0.3, 0.137, 0.9}) {
        const Image scaled = lanczosScale(Image::fromBuffer(buf), s);
        EXPECT_EQ(scaled.extent(), Rect(0, 0, 301 * s, 207 * s));
        const PixelBuffer out = *ctx.renderFloat(scaled, RenderContext::wholeRegion(scaled));
        float lo = 1, hi = 0;
        for (std::size_t i = 0; i < out.pixels.size(); i += 4)
            lo = std::min(lo, out.pixels[i]), hi = std::max(hi, out.pixels[i]);
        EXPECT_NEAR(lo, 0.3f, 1e-5) << s;
        EXPECT_NEAR(hi, 0.3f, 1e-5) << s;
    }
}

TEST(Resample, LanczosMatchesTheWidenedKernel) {
    const auto src = test::makePicture(90, 60);
    const double s = 0.4;
    const Image scaled = lanczosScale(Image::fromBuffer(src), s);
    RenderContext ctx;
    const PixelBuffer out = *ctx.renderFloat(scaled, RenderContext::wholeRegion(scaled));
    auto kernel = [](double t) {
        auto sinc = [](double v) { return v == 0 ? 1.0 : std::sin(M_PI * v) / (M_PI * v); };
        return std::abs(t) < 3 ? sinc(t) * sinc(t / 3) : 0.0;
    };
    for (auto [x, y] : {std::pair{0, 0}, {17, 11}, {35, 23}, {20, 5}}) {
        const double u = (x + 0.5) / s, v = (y + 0.5) / s;
        double acc[3] = {0, 0, 0}, total = 0;
        for (int j = int(v) - 9; j <= int(v) + 9; ++j)
            for (int i = int(u) - 9; i <= int(u) + 9; ++i) {
                const double w = kernel((i + 0.5 - u) * s) * kernel((j + 0.5 - v) * s);
                const int sx = std::clamp(i, 0, 89), sy = std::clamp(j, 0, 59);
                for (int c = 0; c < 3; ++c) acc[c] += w * src->at(sx, 59 - sy)[c];
                total += w;
            }
        for (int c = 0; c < 3; ++c) EXPECT_NEAR(out.at(x, 23 - y)[c], acc[c] / total, 1e-4) << x << "," << y;
    }
}

TEST(Resample, AreaScaleAveragesTheFootprint) {
    const auto src = test::makePicture(8, 8);
    const Image half = areaScale(Image::fromBuffer(src), 0.5, 0.25);
    EXPECT_EQ(half.extent(), Rect(0, 0, 4, 2));
    RenderContext ctx;
    const PixelBuffer out = *ctx.renderFloat(half, RenderContext::wholeRegion(half));
    // Output (1, 0) averages input columns 2..3 and rows 0..3 (plane rows; buffer rows 4..7).
    double acc = 0;
    for (int y = 0; y < 4; ++y)
        for (int x = 2; x < 4; ++x) acc += src->at(x, 7 - y)[1];
    EXPECT_NEAR(out.at(1, 1)[1], acc / 8, 1e-6);
}

} // namespace
} // namespace vesk::image
