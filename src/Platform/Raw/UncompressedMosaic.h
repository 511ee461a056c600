#pragma once
// Uncompressed DNG mosaics read on every core. LibRaw unpacks on one thread; for a
// mosaic stored as plain samples (strips or tiles, 8 to 16 bits, either byte order,
// no linearisation table, no masked areas) the unpacking is only a copy, so here
// bands of rows are read with pread straight into the visible area the sensor readout
// wants. The layout is LibRaw's identification of the file (data offset, tile layout,
// byte order, bit depth, crop margins); every offset and size is checked against the
// file before it is used. Rows the file stores as the values themselves (16 bits,
// little-endian, in strips) are not copied but read where they lie, through a read-only
// map of the file (FileView.h). Anything else is left to LibRaw's unpack.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <stop_token>

#include "Platform/Foundation/Error.h"
#include "Platform/Foundation/Expected.h"
#include "Platform/Foundation/FloatStorage.h"
#include "Platform/ImageIO/FileView.h"

class LibRaw;

namespace vesk::imageio {
class ImageFile;
}

namespace vesk::raw {

// The visible area's raw sensor values, as LibRaw's unpack would leave them in its raw
// buffer between the crop margins.
struct MosaicValues {
    int width = 0;
    int height = 0;
    // Values from one row to the next.
    std::size_t stride = 0;
    // Row 0's first value: in `view` where the file stores the rows as the values
    // themselves (16 bits, little-endian, in strips), else in `storage`.
    const std::uint16_t* origin = nullptr;
    // Read copy: row-major, top row first, in huge pages where the kernel gives them (the
    // storage of large float planes, holding 16-bit values here).
    std::unique_ptr<float[], memory::FreeFloats> storage;
    // The file's own rows, mapped from the system's file cache: no fresh memory, no copy.
    imageio::FileView view;

    const std::uint16_t* row(int y) const { return origin + std::size_t(y) * stride; }
    // False once rows were found cut off the file while it was read (they read as zeros).
    bool intact() const { return !view.lost(); }
};

// True when the identified file is a Bayer mosaic whose raw data readUncompressedMosaic
// reads (and LibRaw's unpack would only copy).
bool isUncompressedMosaic(LibRaw& raw);

// Reads the visible area of the file's mosaic in parallel bands, or, where the file
// already stores the rows as the values and still holds them, maps them. Fails with
// fileReadCorruptFile when the layout points outside the file or the file ends early,
// fileReadFailed when a read fails, and ECANCELED once `stop` is requested (checked
// between bands). The file must be the one LibRaw identified.
Expected<MosaicValues, Error> readUncompressedMosaic(const imageio::ImageFile& file, LibRaw& raw,
                                                     std::stop_token stop = {});

// While one lives, every decode in the process unpacks through LibRaw (for comparing
// both routes).
class ScopedLibRawUnpack {
public:
    ScopedLibRawUnpack();
    ~ScopedLibRawUnpack();
    ScopedLibRawUnpack(const ScopedLibRawUnpack&) = delete;
    ScopedLibRawUnpack& operator=(const ScopedLibRawUnpack&) = delete;
    static bool active();
};

} // namespace vesk::raw
