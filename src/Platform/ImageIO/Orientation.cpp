/*
 * Shows stored pixels upright for EXIF orientations 1 to 8, either at once on a four-float buffer
 * or as a render-graph step, and maps LibRaw's flip code to EXIF orientation. Out-of-range values
 * pass through normalizedOrientation and act as 1.
 */
#include "Platform/ImageIO/Orientation.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <utility>

#include "Platform/Image/Orientation.h"
#include "Platform/Image/Passes.h"

namespace vesk::imageio {

int normalizedOrientation(int o) { return o >= 1 && o <= 8 ? o : 1; }

bool orientationSwapsAxes(int o) { return normalizedOrientation(o) >= 5; }

image::PixelBuffer applyOrientation(image::PixelBuffer stored, int exifOrientation) {
    const int o = normalizedOrientation(exifOrientation);
    // The buffer is handed back by move, so this case costs no copy.
    if (o == 1 || stored.isEmpty()) return stored;
    const int w = stored.width, h = stored.height;
    const bool swap = o >= 5;
    // A 4000 × 3000 stored picture with orientation 6 gives a 3000 × 4000 output.
    image::PixelBuffer out(swap ? h : w, swap ? w : h);
    // For every upright pixel (x, y) the stored pixel it shows.
    auto source = [&](int x, int y, int& sx, int& sy) {
        switch (o) {
        case 2:
            sx = w - 1 - x;
            sy = y;
            break;
        case 3:
            sx = w - 1 - x;
            sy = h - 1 - y;
            break;
        case 4:
            sx = x;
            sy = h - 1 - y;
            break;
        case 5:
            sx = y;
            sy = x;
            break;
        // With h = 3000, upright (0, 0) reads stored (0, 2999): the stored bottom-left pixel
        // becomes top-left after a clockwise turn.
        case 6:
            sx = y;
            sy = h - 1 - x;
            break;
        case 7:
            sx = w - 1 - y;
            sy = h - 1 - x;
            break;
        default:
            sx = w - 1 - y;
            sy = x;
            break; // 8
        }
    };
    // 64 × 64 tiles keep the reads of a turned image within the cache.
    image::forEachTile(out.width, out.height, [&](int x0, int y0, int x1, int y1) {
        for (int y = y0; y < y1; ++y) {
            float* row = out.row(y);
            for (int x = x0; x < x1; ++x) {
                int sx = 0, sy = 0;
                source(x, y, sx, sy);
                // Each pixel is four floats, copied as one block.
                std::memcpy(row + std::size_t(x) * 4, stored.at(sx, sy), 4 * sizeof(float));
            }
        }
    });
    return out;
}

image::Image orientedUpright(const image::Image& stored, int exifOrientation) {
    // Quarter turns and mirror of each orientation, 1 ... 8 (image::orient mirrors first,
    // then turns clockwise).
    static constexpr std::array<std::pair<int, bool>, 8> kTurns{
        {{0, false}, {0, true}, {2, false}, {2, true}, {3, true}, {1, false}, {1, true}, {3, false}}};
    // The orientation indexes the table from 1. For example, 6 gives one clockwise quarter turn
    // with no mirror, and 2 gives a mirror only.
    const auto [turns, mirrored] = kTurns[std::size_t(normalizedOrientation(exifOrientation) - 1)];
    return image::orient(stored, turns, mirrored);
}

int exifOrientationFromLibRawFlip(int flip) {
    // LibRaw reads EXIF orientation o as flip = "50132467"[o & 7]; this is its inverse.
    switch (flip) {
    case 1:
        return 2;
    case 2:
        return 4;
    case 3:
        return 3;
    case 4:
        return 5;
    case 5:
        return 8;
    case 6:
        return 6;
    case 7:
        return 7;
    // Flip 0, and any code outside 1–7, means upright.
    default:
        return 1;
    }
}

} // namespace vesk::imageio
