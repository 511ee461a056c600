#pragma once
// Small values shared by the preview's requests, outputs and engine seam.
//
//   FileURL        a photo's file location (on Linux simply its absolute path);
//                  an absent location is std::nullopt, and two absent ones are equal.
//   PreviewBitmap  a rendered 8-bit sRGB picture, immutable once made. Outputs compare
//                  bitmaps by identity (the same object), never by their pixels.
//   PixelSize      whole-pixel width and height of a decoded source.

#include <filesystem>
#include <memory>

#include "Platform/Image/Bitmap.h"

namespace vesk {

using FileURL = std::filesystem::path;
using PreviewBitmap = std::shared_ptr<const image::Rgba8Bitmap>;

struct PixelSize {
    int width = 0;
    int height = 0;
    friend bool operator==(const PixelSize&, const PixelSize&) = default;
};

} // namespace vesk
