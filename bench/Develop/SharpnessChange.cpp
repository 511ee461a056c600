// raw-sharpness RAW [--rounds N] [--edge E]
//
// What the editor's preview pays for a change of the RAW Sharpness: RAW is decoded whole
// as a selected photo is, scaled to the preview's size (longest edge E, 1800) and
// rendered once; then the sharpness is moved N times (20), each time decoded with the new
// value (each one new) while the preview before still holds its picture, scaled and
// rendered the same way; then a 1:1 view of 1024 x 768 pixels in the middle is decoded and
// rendered as the editor's zoom first does it (a full-size decode of the file with the
// same settings, while the preview holds its picture). Prints
//   first <ms>
//   change median <ms> min <ms>
//   zoom <ms>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/core.h>

#include "Engine/Develop/RAWPipeline.h"

using namespace vesk;

namespace {

using Clock = std::chrono::steady_clock;

double msSince(Clock::time_point t0) { return std::chrono::duration<double, std::milli>(Clock::now() - t0).count(); }

// The preview's base for `params`, rendered once as the preview warms it; nothing when the
// file does not decode.
std::optional<image::Image> previewBase(const std::string& path, const RAWParams& params, int edge) {
    auto decoded = RAWPipeline::decode(path, params);
    if (!decoded) {
        fmt::print(stderr, "cannot decode {}: {}\n", path, decoded.error().message);
        return std::nullopt;
    }
    image::Image base = RAWPipeline::downscale(*decoded, edge).cached();
    if (!RAWPipeline::renderBitmap(base)) return std::nullopt;
    return base;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        fmt::print(stderr, "usage: raw-sharpness RAW [--rounds N] [--edge E]\n");
        return 2;
    }
    int rounds = 20, edge = 1800;
    for (int i = 2; i + 1 < argc; i += 2) {
        const std::string_view arg = argv[i];
        const int value = std::atoi(argv[i + 1]);
        if (arg == "--rounds" && value > 0)
            rounds = value;
        else if (arg == "--edge" && value > 0)
            edge = value;
        else {
            fmt::print(stderr, "usage: raw-sharpness RAW [--rounds N] [--edge E]\n");
            return 2;
        }
    }
    const std::string path = argv[1];
    RAWParams params;
    auto t0 = Clock::now();
    std::optional<image::Image> shown = previewBase(path, params, edge);
    if (!shown) return 1;
    fmt::print("first {:.1f}\n", msSince(t0));
    std::vector<double> times;
    for (int round = 0; round < rounds; ++round) {
        // A value not shown before: the render context keeps the previews it made.
        params.sharpness = 0.2 + 0.6 * round / rounds;
        t0 = Clock::now();
        std::optional<image::Image> next = previewBase(path, params, edge);
        if (!next) return 1;
        times.push_back(msSince(t0));
        shown = std::move(next);
    }
    std::sort(times.begin(), times.end());
    fmt::print("change median {:.1f} min {:.1f}\n", times[times.size() / 2], times.front());
    t0 = Clock::now();
    auto full = RAWPipeline::decode(path, params);
    if (!full) return 1;
    const image::IRect whole = image::RenderContext::wholeRegion(*full);
    const int x0 = std::max(0, (whole.width() - 1024) / 2), y0 = std::max(0, (whole.height() - 768) / 2);
    const image::IRect view{x0, y0, std::min(whole.x1, x0 + 1024), std::min(whole.y1, y0 + 768)};
    if (!RAWPipeline::context().renderRgba8(*full, view)) return 1;
    fmt::print("zoom {:.1f}\n", msSince(t0));
    return 0;
}
