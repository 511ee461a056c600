#pragma once
// A large, valid TIFF made without holding its pixels: 8-bit grey samples of one value,
// deflated strip by strip (or tile by tile when `tile` is set). For memory tests and
// benchmarks of images near the size limits (225 megapixels make a file of a few
// hundred KB). Links against libtiff.

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <vector>

#include <tiffio.h>

namespace vesk::test {

inline bool writeLargeGreyTiff(const std::filesystem::path& path, std::uint32_t width, std::uint32_t height,
                               std::uint8_t value = 128, std::uint32_t tile = 0) {
    TIFF* tif = TIFFOpen(path.c_str(), "w8");
    if (!tif) return false;
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, width);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, height);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_ADOBE_DEFLATE);
    TIFFSetField(tif, TIFFTAG_ZIPQUALITY, 1);
    bool ok = true;
    if (tile > 0) {
        TIFFSetField(tif, TIFFTAG_TILEWIDTH, tile);
        TIFFSetField(tif, TIFFTAG_TILELENGTH, tile);
        const std::vector<std::uint8_t> samples(std::size_t(tile) * tile, value);
        for (std::uint32_t y = 0; ok && y < height; y += tile)
            for (std::uint32_t x = 0; ok && x < width; x += tile)
                ok = TIFFWriteTile(tif, const_cast<std::uint8_t*>(samples.data()), x, y, 0, 0) >= 0;
    } else {
        constexpr std::uint32_t kRows = 64;
        TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, kRows);
        const std::vector<std::uint8_t> samples(std::size_t(width) * kRows, value);
        for (std::uint32_t s = 0; ok && s * kRows < height; ++s) {
            const std::uint32_t rows = std::min(kRows, height - s * kRows);
            ok = TIFFWriteEncodedStrip(tif, s, const_cast<std::uint8_t*>(samples.data()),
                                       tmsize_t(std::size_t(width) * rows)) >= 0;
        }
    }
    TIFFClose(tif);
    return ok;
}

} // namespace vesk::test
