/*
 * Writes small synthetic DNG files through libtiff for the raw-decoding tests. writeDng fills one
 * IFD with the sampled scene and its DNG tags, then optionally appends an 8-bit preview IFD
 * (writePreview) and an EXIF IFD whose offset has to be patched back into IFD 0 once it is known.
 * sceneOf turns a pixel buffer into the scene callback that writeDng samples. withClaimedSize
 * edits an already written TIFF in memory so that its first IFD states a different size than its
 * data holds.
 */
#include "DngWriter.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <stdexcept>
#include <vector>

#include <tiffio.h>

namespace vesk::test {

std::function<double(int x, int y, int c)> sceneOf(std::shared_ptr<const image::PixelBuffer> source) {
    // The lambda holds the shared pointer itself, so the buffer lives as long as any copy of the
    // scene function; the caller may drop its own reference.
    return
        [source = std::move(source)](int x, int y, int c) { return std::clamp(double(source->at(x, y)[c]), 0.0, 1.0); };
}

namespace {

std::uint8_t srgb8(double linear) {
    const double v = std::clamp(linear, 0.0, 1.0);
    // The sRGB transfer curve, linear below the threshold and a power curve above. For example,
    // 0.5 gives 1.055·0.5^(1/2.4) − 0.055 ≈ 0.7354, which becomes 188; 0.002 gives 12.92·0.002 ≈
    // 0.0258, which becomes 7.
    const double e = v <= 0.0031308 ? 12.92 * v : 1.055 * std::pow(v, 1 / 2.4) - 0.055;
    return std::uint8_t(std::lround(e * 255));
}

// The second IFD: the scene sampled at the preview's pixel centres.
void writePreview(TIFF* t, const DngOptions& o) {
    const int pw = o.previewWidth, ph = o.previewHeight;
    TIFFSetField(t, TIFFTAG_SUBFILETYPE, FILETYPE_REDUCEDIMAGE);
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, pw);
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, ph);
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_NONE);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 3);
    // The whole preview goes into one strip, written scanline by scanline below.
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, ph);
    TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    std::vector<std::uint8_t> row(std::size_t(pw) * 3);
    for (int y = 0; y < ph; ++y) {
        // Maps the centre of preview row y back to a scene row. With height 48 and ph 12, y = 0
        // reads row 2 and y = 11 reads row 46; the min keeps the index inside the image when the
        // preview is taller than the scene.
        const int sy = std::min(o.height - 1, int((y + 0.5) * o.height / ph));
        for (int x = 0; x < pw; ++x) {
            const int sx = std::min(o.width - 1, int((x + 0.5) * o.width / pw));
            for (int c = 0; c < 3; ++c) row[std::size_t(x) * 3 + c] = srgb8(o.scene(sx, sy, c));
        }
        TIFFWriteScanline(t, row.data(), y, 0);
    }
}

} // namespace

void writeDng(const std::filesystem::path& path, const DngOptions& o) {
    // "b" or "l" in the mode picks the file's byte order; libtiff converts sample words to it when
    // writing.
    TIFF* t = TIFFOpen(path.c_str(), o.bigEndian ? "wb" : "wl");
    if (!t) throw std::runtime_error("cannot write DNG");
    const int spp = o.linearRaw ? 3 : 1;
    // Tiles are used only when both tile sizes are positive; otherwise the data goes out as
    // strips.
    const bool tiled = o.tileWidth > 0 && o.tileHeight > 0;
    TIFFSetField(t, TIFFTAG_SUBFILETYPE, 0);
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, o.width);
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, o.height);
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, o.bitsPerSample);
    TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_NONE);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, o.linearRaw ? 34892 : PHOTOMETRIC_CFA);
    TIFFSetField(t, TIFFTAG_MAKE, o.make.c_str());
    TIFFSetField(t, TIFFTAG_MODEL, o.model.c_str());
    TIFFSetField(t, TIFFTAG_ORIENTATION, o.orientation);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, spp);
    if (tiled) {
        TIFFSetField(t, TIFFTAG_TILEWIDTH, o.tileWidth);
        TIFFSetField(t, TIFFTAG_TILELENGTH, o.tileHeight);
    } else {
        // A rowsPerStrip of 0 means one strip holding every row.
        TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, o.rowsPerStrip > 0 ? o.rowsPerStrip : o.height);
    }
    TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    const std::uint8_t version[4] = {1, 4, 0, 0}, backward[4] = {1, 1, 0, 0};
    TIFFSetField(t, TIFFTAG_DNGVERSION, version);
    TIFFSetField(t, TIFFTAG_DNGBACKWARDVERSION, backward);
    TIFFSetField(t, TIFFTAG_UNIQUECAMERAMODEL, (o.make + " " + o.model).c_str());
    if (!o.linearRaw) {
        const std::uint16_t dim[2] = {2, 2};
        TIFFSetField(t, TIFFTAG_CFAREPEATPATTERNDIM, dim);
        std::uint8_t pattern[4];
        for (int i = 0; i < 4; ++i) pattern[i] = std::uint8_t(o.cfa[i]);
        TIFFSetField(t, TIFFTAG_CFAPATTERN, 4, pattern);
        TIFFSetField(t, TIFFTAG_CFALAYOUT, 1);
    }
    // An all-zero blackPattern writes a single BlackLevel value. Anything else writes a 2×2 repeat
    // of black plus each site's offset, in the same site order as the CFA pattern.
    const bool blackPattern = o.blackPattern != std::array<int, 4>{};
    if (blackPattern) {
        const std::uint16_t dim[2] = {2, 2};
        TIFFSetField(t, TIFFTAG_BLACKLEVELREPEATDIM, dim);
        float black[4];
        for (int i = 0; i < 4; ++i) black[i] = float(o.black + o.blackPattern[i]);
        TIFFSetField(t, TIFFTAG_BLACKLEVEL, 4, black);
    } else {
        float black = float(o.black);
        TIFFSetField(t, TIFFTAG_BLACKLEVEL, 1, &black);
    }
    // ActiveArea is written only when at least one of its four values is non-zero.
    if (o.activeArea != std::array<int, 4>{}) {
        const std::uint32_t area[4] = {std::uint32_t(o.activeArea[0]), std::uint32_t(o.activeArea[1]),
                                       std::uint32_t(o.activeArea[2]), std::uint32_t(o.activeArea[3])};
        TIFFSetField(t, TIFFTAG_ACTIVEAREA, area);
    }
    if (!o.blackDeltaH.empty())
        TIFFSetField(t, TIFFTAG_BLACKLEVELDELTAH, int(o.blackDeltaH.size()), o.blackDeltaH.data());
    if (!o.blackDeltaV.empty())
        TIFFSetField(t, TIFFTAG_BLACKLEVELDELTAV, int(o.blackDeltaV.size()), o.blackDeltaV.data());
    if (!o.linearization.empty())
        TIFFSetField(t, TIFFTAG_LINEARIZATIONTABLE, int(o.linearization.size()), o.linearization.data());
    std::uint32_t white = std::uint32_t(o.white);
    TIFFSetField(t, TIFFTAG_WHITELEVEL, 1, &white);
    // XYZ → linear sRGB: the camera sees linear sRGB.
    const float matrix[9] = {3.2404542f, -1.5371385f, -0.4985314f, -0.9692660f, 1.8760108f,
                             0.0415560f, 0.0556434f,  -0.2040259f, 1.0572252f};
    TIFFSetField(t, TIFFTAG_COLORMATRIX1, 9, matrix);
    TIFFSetField(t, TIFFTAG_CALIBRATIONILLUMINANT1, 21);
    TIFFSetField(t, TIFFTAG_ASSHOTNEUTRAL, 3, o.asShotNeutral.data());
    // The EXIF IFD is written only if at least one of lens model, focal length or aperture is
    // given.
    const bool exif = !o.lensModel.empty() || o.focalLength > 0 || o.aperture > 0;
    // The EXIF IFD is written after the image IFDs; its offset is patched in at the end.
    std::uint64_t exifOffset = 0;
    // A placeholder of 0 reserves the EXIFIFD entry in IFD 0 now, so that rewriting the directory
    // later does not add a tag.
    if (exif) TIFFSetField(t, TIFFTAG_EXIFIFD, exifOffset);

    // The samples, whole, then written as strips or tiles.
    const std::size_t rowSamples = std::size_t(o.width) * spp;
    std::vector<std::uint16_t> samples(rowSamples * o.height);
    const double range = o.white - o.black;
    // The largest sample the chosen bit depth holds; every sample is clamped into 0 to this value.
    const long top = (1L << o.bitsPerSample) - 1;
    for (int y = 0; y < o.height; ++y) {
        for (int x = 0; x < o.width; ++x) {
            // The site index picks the entry of the 2×2 pattern, rows first. For example, (1, 0)
            // is site 1 and (0, 1) is site 2; with RGGB both are green.
            const int site = (y & 1) * 2 + (x & 1);
            for (int s = 0; s < spp; ++s) {
                const int c = o.linearRaw ? s : o.cfa[site];
                // With the defaults (black 256, white 16383, scene 0.25), v = 256 + 0.25·16127 =
                // 4287.75, which rounds to 4288. Per-site black offsets shift the sample but not
                // the range.
                const double v = o.black + o.blackPattern[site] + o.scene(x, y, c) * range;
                samples[std::size_t(y) * rowSamples + std::size_t(x) * spp + s] =
                    std::uint16_t(std::clamp(std::lround(v), 0L, top));
            }
        }
    }
    const int bytes = o.bitsPerSample / 8;
    // Moves one sample into the output buffer at the chosen depth. For 8 bits it keeps the low
    // byte, which the clamp to top has already bounded.
    auto put = [&](std::uint8_t* out, std::size_t i) {
        if (bytes == 1)
            *out = std::uint8_t(samples[i]);
        else
            std::memcpy(out, &samples[i], 2); // libtiff swaps for a big-endian file
    };
    if (tiled) {
        std::vector<std::uint8_t> tile(std::size_t(o.tileWidth) * o.tileHeight * spp * bytes);
        for (int ty = 0; ty < o.height; ty += o.tileHeight)
            for (int tx = 0; tx < o.width; tx += o.tileWidth) {
                // Tiles at the right and bottom edges stretch past the image, so the reused buffer
                // is zeroed each time; stale samples from the previous tile would otherwise fill
                // the padding.
                std::fill(tile.begin(), tile.end(), 0);
                for (int y = ty; y < std::min(o.height, ty + o.tileHeight); ++y)
                    for (int x = tx; x < std::min(o.width, tx + o.tileWidth); ++x)
                        for (int s = 0; s < spp; ++s)
                            put(&tile[((std::size_t(y - ty) * o.tileWidth + (x - tx)) * spp + s) * bytes],
                                std::size_t(y) * rowSamples + std::size_t(x) * spp + s);
                // Tile origins are multiples of the tile size, as TIFFWriteTile expects.
                TIFFWriteTile(t, tile.data(), std::uint32_t(tx), std::uint32_t(ty), 0, 0);
            }
    } else {
        std::vector<std::uint8_t> row(rowSamples * bytes);
        for (int y = 0; y < o.height; ++y) {
            for (std::size_t i = 0; i < rowSamples; ++i) put(&row[i * bytes], std::size_t(y) * rowSamples + i);
            TIFFWriteScanline(t, row.data(), std::uint32_t(y), 0);
        }
    }
    if (o.previewWidth > 0 && o.previewHeight > 0) {
        // Writing the directory ends the raw IFD, so the preview's fields start a new IFD chained
        // after it.
        TIFFWriteDirectory(t);
        writePreview(t, o);
    }
    if (exif) {
        TIFFWriteDirectory(t); // the last image IFD, raw or preview
        TIFFCreateEXIFDirectory(t);
        if (!o.lensModel.empty()) TIFFSetField(t, EXIFTAG_LENSMODEL, o.lensModel.c_str());
        if (o.focalLength > 0) TIFFSetField(t, EXIFTAG_FOCALLENGTH, o.focalLength);
        if (o.aperture > 0) TIFFSetField(t, EXIFTAG_FNUMBER, o.aperture);
        // Writing the custom directory reports where the EXIF IFD landed. The code then returns to
        // IFD 0, stores that offset in the reserved entry and rewrites IFD 0 in place.
        TIFFWriteCustomDirectory(t, &exifOffset);
        TIFFSetDirectory(t, 0);
        TIFFSetField(t, TIFFTAG_EXIFIFD, exifOffset);
        TIFFRewriteDirectory(t);
    }
    TIFFClose(t);
}

std::string withClaimedSize(std::string bytes, std::uint32_t width, std::uint32_t height) {
    std::uint32_t ifd;
    // Bytes 4 to 7 hold the first IFD's offset; memcpy reads them in host order. The IFD begins
    // with a 2-byte entry count.
    std::memcpy(&ifd, bytes.data() + 4, 4);
    std::uint16_t count;
    std::memcpy(&count, bytes.data() + ifd, 2);
    for (int e = 0; e < count; ++e) {
        // Each IFD entry is 12 bytes: tag, type, a 4-byte count, then the value field at byte 8.
        char* entry = bytes.data() + ifd + 2 + 12 * e;
        std::uint16_t tag, type;
        std::memcpy(&tag, entry, 2);
        std::memcpy(&type, entry + 2, 2);
        // Tags 256 and 257 are ImageWidth and ImageLength; every other entry is left as it is.
        if (tag != 256 && tag != 257) continue;
        std::uint32_t v = tag == 256 ? width : height;
        // Type 3 is a SHORT, so only the first two bytes of the value field change; any other type
        // gets all four bytes of the value.
        if (type == 3) {
            std::uint16_t s = std::uint16_t(v);
            std::memcpy(entry + 8, &s, 2);
        } else {
            std::memcpy(entry + 8, &v, 4);
        }
    }
    return bytes;
}

} // namespace vesk::test
