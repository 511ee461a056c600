// make-sample-folder PHOTO FOLDER
//
// Fills FOLDER with a photograph twice: as it is (its own file name), and as a camera
// RAW file (the same name with ".dng") whose sensor saw the photograph's linear light
// through an RGGB colour filter, written by the project's own DNG writer. scripts/run
// uses it to give a newcomer a folder where a real RAW develop can be seen.

#include <filesystem>
#include <system_error>

#include <fmt/core.h>

#include "DngWriter.h"
#include "Platform/ImageIO/ImageReader.h"

namespace fs = std::filesystem;
using namespace vesk;

int main(int argc, char** argv) {
    if (argc != 3) {
        fmt::print(stderr, "usage: make-sample-folder PHOTO FOLDER\n");
        return 2;
    }
    const fs::path photo = argv[1];
    const fs::path folder = argv[2];
    auto decoded = imageio::readImage(photo);
    if (!decoded) {
        fmt::print(stderr, "make-sample-folder: cannot read {}: {}\n", photo.string(), decoded.error().message);
        return 1;
    }
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) {
        fmt::print(stderr, "make-sample-folder: cannot create {}: {}\n", folder.string(), ec.message());
        return 1;
    }
    fs::copy_file(photo, folder / photo.filename(), fs::copy_options::overwrite_existing, ec);
    if (ec) {
        fmt::print(stderr, "make-sample-folder: cannot copy {}: {}\n", photo.string(), ec.message());
        return 1;
    }
    auto source = std::make_shared<const image::PixelBuffer>(std::move(*decoded));
    test::DngOptions dng;
    // The mosaic needs whole 2x2 cells.
    dng.width = source->width & ~1;
    dng.height = source->height & ~1;
    dng.model = "Sample Camera";
    dng.scene = test::sceneOf(source);
    const auto raw = folder / photo.filename().replace_extension(".dng");
    try {
        test::writeDng(raw, dng);
    } catch (const std::exception& e) {
        fmt::print(stderr, "make-sample-folder: cannot write {}: {}\n", raw.string(), e.what());
        return 1;
    }
    fmt::print("{}\n{}\n", (folder / photo.filename()).string(), raw.string());
    return 0;
}
