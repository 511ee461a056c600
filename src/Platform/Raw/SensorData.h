#pragma once
// From LibRaw's unpacked raw data to white-balanced camera values in 0...1, the
// input of demosaicking (docs/filters-raw.md, "Sensor data"):
//   value = (raw − black(x, y)) / (white − black_c) × multiplier_c, clipped at 1 above
// (so clipped highlights stay neutral), negatives kept. black(x, y) is LibRaw's common
// black plus the per-colour and per-position pattern parts; white is LibRaw's maximum
// as it is (never lowered to the brightest value present, so two shots of one scene
// always render alike).
//
// Three routes, chosen from the data:
// - Bayer mosaics (2×2 pattern, the common case) are read straight from LibRaw's raw
//   buffer (or, for uncompressed DNG, from the values unpackSensor read in parallel),
//   row by row as demosaicking asks for them (BayerRows);
// - data without a colour filter array (linear DNG, monochrome sensors) goes through
//   LibRaw's raw2image and comes out as RGB (2×2 averaged for half size);
// - everything else (X-Trans, rotated SuperCCD, Phase One, four-colour sensors) is
//   processed by LibRaw itself (dcraw_process with our white balance, linear sRGB
//   output, no brightening, no rotation) and comes out as linear sRGB.

#include <array>
#include <memory>
#include <stop_token>

#include "Platform/Foundation/Error.h"
#include "Platform/Foundation/Expected.h"
#include "Platform/Image/PixelBuffer.h"
#include "Platform/Raw/Demosaic.h"

class LibRaw;

namespace vesk::imageio {
class RawSource;
}

namespace vesk::raw {

struct MosaicValues;

struct SensorReadout {
    enum class Kind { bayer, cameraRGB, linearSRGB } kind = Kind::bayer;
    BayerRows mosaic;       // Kind::bayer: reads the unpacked values (LibRaw's, or `unpacked`)
    image::PixelBuffer rgb; // Kind::cameraRGB (needs the camera matrix) or Kind::linearSRGB
    // The values `mosaic` reads, where they were read around LibRaw.
    std::shared_ptr<const MosaicValues> unpacked;
    // False once the mosaic's file was found cut short under the decode: rows it lost
    // read as zeros, so what was made from them is not the file's picture.
    bool intact() const;
};

// True when the file's sensor data takes the Bayer route (known once LibRaw has
// identified the file; the data itself must then unpack into LibRaw's raw buffer).
bool isBayerMosaic(LibRaw& raw);

// Unpacks the file's sensor data: an uncompressed mosaic is read on every core
// (UncompressedMosaic.h) and comes back; anything else LibRaw unpacks into its own
// buffers, and null comes back. `stop` is honoured between bands of rows.
Expected<std::shared_ptr<const MosaicValues>, Error> unpackSensor(imageio::RawSource& source,
                                                                  std::stop_token stop = {});

// `multipliers` are per camera colour (red, green, blue), normalised so the smallest
// is 1; `asShot` says they are the camera's own (the LibRaw route then takes the
// file's white balance itself, which also covers four-colour sensors). `halfSize`
// halves the other routes' output (2 × 2 means, or LibRaw's half size); a Bayer mosaic
// is handed over whole for either size, for demosaicFullSize or demosaicHalfSize
// (their 2 × 2 superpixels). `unpacked` is what unpackSensor gave: LibRaw must have
// unpacked the data when it is null.
Expected<SensorReadout, Error> readSensor(LibRaw& raw, const std::array<float, 3>& multipliers, bool halfSize,
                                          bool asShot, std::shared_ptr<const MosaicValues> unpacked = nullptr);

} // namespace vesk::raw
