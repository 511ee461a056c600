#pragma once
// What the canvas picture harnesses (canvas-show, crop-show) share: their command line
// and the generated picture their --quick smoke runs show instead of a photo.

#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include <QtGlobal>

#include <fmt/core.h>

#include "Editor/Preview/PreviewTypes.h"

namespace vesk::bench {

struct ShowArguments {
    std::string file;
    std::filesystem::path out;
    bool quick = false;
};

// Reads `NAME FILE [--out DIR] [--quick]`; answers an exit code instead when the run
// ends here (--help, or no file without --quick). Without a display the harness draws
// offscreen.
inline std::optional<int> parseShowArguments(int argc, char** argv, const char* name, ShowArguments& args) {
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--quick"))
            args.quick = true;
        else if (!std::strcmp(argv[i], "--out") && i + 1 < argc)
            args.out = argv[++i];
        else if (!std::strcmp(argv[i], "--help")) {
            fmt::print("usage: {} FILE [--out DIR] [--quick]\n", name);
            return 0;
        } else
            args.file = argv[i];
    }
    if (args.file.empty() && !args.quick) {
        fmt::print(stderr, "usage: {} FILE [--out DIR] [--quick]\n", name);
        return 2;
    }
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && qEnvironmentVariableIsEmpty("DISPLAY"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    return std::nullopt;
}

// A smooth colourful picture of w x h, so a smoke run needs no photo.
inline PreviewBitmap generatedPicture(int w, int h) {
    auto b = std::make_shared<image::Rgba8Bitmap>();
    b->width = w;
    b->height = h;
    b->pixels.resize(std::size_t(w) * h * 4);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            std::uint8_t* p = &b->pixels[(std::size_t(y) * w + x) * 4];
            double u = double(x) / w, v = double(y) / h;
            p[0] = std::uint8_t(255 * (0.5 + 0.5 * std::sin(6 * u + 1)));
            p[1] = std::uint8_t(255 * v);
            p[2] = std::uint8_t(255 * (0.5 + 0.5 * std::cos(9 * u * v)));
            p[3] = 255;
        }
    return b;
}

} // namespace vesk::bench
