// develop-fixtures FOLDER [--size WxH] [--quick]
//
// Writes what the develop harness is timed with into FOLDER: a RAW file (a 16-bit RGGB
// DNG, default 6000x4000 = 24 megapixels, of smooth colour gradients with fine grain),
// a 33-point creative LUT and a recipe with every global stage in use that refers to
// it. Then, for example:
//   develop FOLDER/scene.dng FOLDER/every-stage.json out.jpg --max-edge 1800 --runs 5
//   develop FOLDER/scene.dng FOLDER/every-stage.json out.jpg --runs 3
// --quick writes a 600x400 file, for smoke tests.

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>

#include <fmt/core.h>

#include "BenchRecipe.h"
#include "DngWriter.h"
#include "Platform/Foundation/Files.h"

using namespace vesk;

int main(int argc, char** argv) {
    if (argc < 2) {
        fmt::print(stderr, "usage: develop-fixtures FOLDER [--size WxH] [--quick]\n");
        return 2;
    }
    const std::filesystem::path folder = std::filesystem::absolute(argv[1]);
    int w = 6000, h = 4000;
    for (int i = 2; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--quick") {
            w = 600, h = 400;
        } else if (arg == "--size" && i + 1 < argc && std::sscanf(argv[++i], "%dx%d", &w, &h) == 2 && w >= 16 &&
                   h >= 16 && w <= 20000 && h <= 20000) {
        } else {
            fmt::print(stderr, "usage: develop-fixtures FOLDER [--size WxH] [--quick]\n");
            return 2;
        }
    }
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);

    test::DngOptions dng;
    dng.width = w & ~1;
    dng.height = h & ~1;
    dng.asShotNeutral = {0.55f, 1, 0.7f};
    const double fw = dng.width, fh = dng.height;
    dng.scene = [fw, fh](int x, int y, int c) {
        const double u = x / fw, v = y / fh;
        const double grain = 0.01 * (((x * 7919 + y * 104729) % 97) - 48) / 48.0;
        const double base = c == 0 ? 0.7 * u * u : c == 1 ? 0.5 * v + 0.1 * u : 0.6 * (1 - u) * v;
        return std::clamp(base + grain, 0.0, 1.0);
    };
    const auto dngPath = folder / "scene.dng";
    try {
        test::writeDng(dngPath, dng);
    } catch (const std::exception& e) {
        fmt::print(stderr, "cannot write {}: {}\n", dngPath.string(), e.what());
        return 1;
    }

    const std::string lutPath = bench::writeLookCube(folder);
    if (lutPath.empty()) {
        fmt::print(stderr, "cannot write the LUT into {}\n", folder.string());
        return 1;
    }
    auto json = bench::everyGlobalStageRecipe(lutPath).encode(json::Style::pretty);
    if (!json || !files::writeFileAtomically(folder / "every-stage.json", *json)) {
        fmt::print(stderr, "cannot write the recipe into {}\n", folder.string());
        return 1;
    }
    fmt::print("{}x{} {}\n{}\n{}\n", dng.width, dng.height, dngPath.string(), lutPath,
               (folder / "every-stage.json").string());
    return 0;
}
