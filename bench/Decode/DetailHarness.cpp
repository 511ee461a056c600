// detail-bench [--quick] [--runs N] [--size WxH]
//
// The RAW decoder's detail passes alone, on a synthetic camera-RGB picture (default
// 6000x4000, 24 MP) with a sensor's noise and detail at several scales, at a mosaic
// camera's default amounts (luminance 0.2, colour 0.3, sharpness 0.4):
//   - "sweep": noise reduction and sharpening in the decode's combined sweep
//     (reduceNoiseAndSharpen into a buffer made beforehand, as a decode has it);
//   - "colour": colour noise reduction alone (its half-size planes), the same way;
//   - "luminance": luminance noise reduction alone;
//   - "sharpen": sharpening alone on a finished picture;
//   - "bands": the same picture made in bands of 256 rows on demand (DetailBands), as
//     an export's strips ask for it.
// Prints the median of each over N runs (default 7). --quick: 600x400 and two runs, for
// smoke tests.

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/core.h>

#include "Platform/Image/Passes.h"
#include "Platform/Raw/DetailFilters.h"

using namespace vesk;

namespace {

using Clock = std::chrono::steady_clock;

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n % 2 ? v[n / 2] : 0.5 * (v[n / 2 - 1] + v[n / 2]);
}

// Camera RGB with noise (a fixed hash, so every run sees the same picture), edges and
// slow gradients.
image::PixelBuffer cameraPicture(int w, int h) {
    image::PixelBuffer p(w, h);
    image::forEachRow(h, [&](int y) {
        float* q = p.row(y);
        for (int x = 0; x < w; ++x, q += 4) {
            std::uint32_t s = std::uint32_t(x) * 2654435761u ^ std::uint32_t(y) * 2246822519u;
            s ^= s >> 15;
            s *= 2246822519u;
            s ^= s >> 13;
            const float noise = float(s & 0xffff) / 65535.0f - 0.5f;
            const float base =
                0.3f + 0.2f * std::sin(x * 0.003f) * std::cos(y * 0.002f) + float((x / 97 + y / 61) % 2) * 0.1f;
            q[0] = std::max(0.0f, base * 0.8f + 0.03f * noise);
            q[1] = std::max(0.0f, base + 0.02f * noise);
            q[2] = std::max(0.0f, base * 0.6f - 0.03f * noise);
            q[3] = 1.0f;
        }
    });
    return p;
}

double timeSweep(const image::PixelBuffer& source, const raw::DetailAmounts& amounts) {
    image::PixelBuffer out(source.width, source.height);
    const raw::RowPass colour = [](int, float* p) { p[0] += 0.0f; };
    const auto t0 = Clock::now();
    raw::reduceNoiseAndSharpen(
        source.width, source.height, raw::rowsOf(source), [&]() -> image::PixelBuffer& { return out; }, amounts,
        colour);
    return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

double timeSharpen(const image::PixelBuffer& source, float amount) {
    image::PixelBuffer out = source;
    const auto t0 = Clock::now();
    raw::sharpen(out, amount, 1.0f);
    return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

double timeBands(const image::PixelBuffer& source, const raw::DetailAmounts& amounts) {
    const raw::DetailBands bands(source.width, source.height,
                                 [&source](int y0, int y1, const raw::RgbRowSink& sink) {
                                     std::vector<float> r(std::size_t(source.width)), g(r.size()), b(r.size());
                                     for (int y = y0; y < y1; ++y) {
                                         const float* p = source.row(y);
                                         for (std::size_t x = 0; x < r.size(); ++x, p += 4)
                                             r[x] = p[0], g[x] = p[1], b[x] = p[2];
                                         sink(y, r.data(), g.data(), b.data());
                                     }
                                 },
                                 amounts, {});
    image::PixelBuffer out(source.width, source.height);
    constexpr int kStrip = 256;
    const auto t0 = Clock::now();
    image::forEachBand(0, source.height, kStrip,
                       [&](int y0, int y1) { bands.render(y0, y1, out.row(y0), std::ptrdiff_t(source.width) * 4); });
    return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

int usage(bool asked) {
    fmt::print(asked ? stdout : stderr, "usage: detail-bench [--quick] [--runs N] [--size WxH]\n");
    return asked ? 0 : 2;
}

} // namespace

int main(int argc, char** argv) {
    int width = 6000, height = 4000, runs = 7;
    for (int i = 1; i < argc; ++i) {
        const std::string_view a = argv[i];
        if (a == "--help") return usage(true);
        if (a == "--quick") {
            width = 600, height = 400, runs = 2;
        } else if (a == "--runs" && i + 1 < argc) {
            runs = std::max(1, std::atoi(argv[++i]));
        } else if (a == "--size" && i + 1 < argc) {
            if (std::sscanf(argv[++i], "%dx%d", &width, &height) != 2 || width < 16 || height < 16 || width > 20000 ||
                height > 20000)
                return usage(false);
        } else {
            return usage(false);
        }
    }
    const image::PixelBuffer source = cameraPicture(width, height);
    const raw::DetailAmounts defaults{0.2f, 0.3f, 0.4f, 1.0f};
    struct Case {
        const char* name;
        std::function<double()> run;
    };
    const Case cases[] = {
        {"sweep", [&] { return timeSweep(source, defaults); }},
        {"colour",
         [&] {
             return timeSweep(source, {0.0f, 0.3f, 0.0f, 1.0f});
         }},
        {"luminance",
         [&] {
             return timeSweep(source, {0.2f, 0.0f, 0.0f, 1.0f});
         }},
        {"sharpen", [&] { return timeSharpen(source, 0.4f); }},
        {"bands", [&] { return timeBands(source, defaults); }},
    };
    (void)timeSweep(source, defaults); // first touch of the pool and the tables
    fmt::print("detail passes on {}x{}, median of {} runs:\n", width, height, runs);
    for (const Case& c : cases) {
        std::vector<double> t;
        for (int r = 0; r < runs; ++r) t.push_back(c.run());
        fmt::print("  {:<10} {:8.1f} ms\n", c.name, median(t));
    }
    return 0;
}
