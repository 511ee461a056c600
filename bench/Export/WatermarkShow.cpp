// watermark-show OUT_DIR [--quick]
//
// Renders the export's watermark over a 1500 × 1000 picture (300 × 200 with --quick)
// in each of the six positions and once with a text too long for the picture, and
// writes each as a PNG to look at: watermark-<position>.png, watermark-too-long.png.

#include <QGuiApplication>
#include <QImage>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include <fmt/core.h>

#include "Engine/Export/Watermark.h"
#include "Platform/Image/RenderContext.h"

using namespace vesk;

namespace {

// Red ramps from 0.05 to 0.55 across, green from 0.1 to 0.4 down, and blue ripples around 0.25 by
// ±0.2, so each watermark is seen against a range of tones.
image::Image background(int w, int h) {
    auto b = std::make_shared<image::PixelBuffer>(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            float* p = b->at(x, y);
            p[0] = 0.05f + 0.5f * float(x) / float(w);
            p[1] = 0.1f + 0.3f * float(y) / float(h);
            p[2] = 0.25f + 0.2f * std::sin(float(x) * 0.02f) * std::cos(float(y) * 0.03f);
            p[3] = 1;
        }
    return image::Image::fromBuffer(b);
}

// The QImage wraps px's pixels without copying, with rows of width × 4 bytes, so px must outlive
// q, which it does until save returns. The result is false if either the render or the save fails.
bool writePng(const image::Image& img, const std::filesystem::path& path) {
    auto px = image::RenderContext::shared().renderRgba8(img, image::RenderContext::wholeRegion(img),
                                                         image::AlphaMode::Straight);
    if (!px) return false;
    QImage q(px->pixels.data(), px->width, px->height, px->width * 4, QImage::Format_RGBA8888);
    return q.save(QString::fromStdString(path.string()));
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        fmt::print(stderr, "usage: watermark-show OUT_DIR [--quick]\n");
        return 2;
    }
    // setenv is called with overwrite 0, so a platform already set by the user wins. It must run
    // before QGuiApplication is built so that the toolkit can start without a display.
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QGuiApplication app(argc, argv);
    const std::filesystem::path out = argv[1];
    // --quick is recognised only as the argument right after OUT_DIR.
    const bool quick = argc > 2 && std::string(argv[2]) == "--quick";
    std::filesystem::create_directories(out);
    const image::Image picture = quick ? background(300, 200) : background(1500, 1000);
    int status = 0;
    // One PNG is written per position, named by the position's raw value. A failed write sets
    // status 1, but the loop continues and still prints the path.
    for (WatermarkPosition p : kWatermarkPositions) {
        const WatermarkSpec spec = WatermarkSpec::make(true, "© 2026 Ada Example", 0.8, p, false);
        const auto path = out / fmt::format("watermark-{}.png", rawValue(p));
        if (!writePng(WatermarkOverlay::apply(spec, picture, std::nullopt), path)) status = 1;
        fmt::print("{}\n", path.string());
    }
    // The newline and six repeats of a long phrase give a text far wider than the picture, which
    // the watermark must fit.
    std::string words = "Copyright line\nthat runs on";
    for (int i = 0; i < 6; ++i) words += " and on, far beyond what any picture edge could ever hold";
    const WatermarkSpec tooLong = WatermarkSpec::make(true, words, 0.8, WatermarkPosition::bottomCenter, false);
    const auto path = out / "watermark-too-long.png";
    if (!writePng(WatermarkOverlay::apply(tooLong, picture, std::nullopt), path)) status = 1;
    fmt::print("{}\n", path.string());
    return status;
}
