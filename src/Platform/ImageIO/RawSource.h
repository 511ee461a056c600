#pragma once
// A RAW file opened with LibRaw under our rules and limits, shared by the RAW decoder
// (Platform/Raw), RAW thumbnails and RAW metadata:
// - the file is opened by the shared rule (ImageFile) and LibRaw reads it through a
//   stream on that same descriptor, in pieces (no reopening by path, no whole-file
//   read for a thumbnail);
// - one LibRaw object per RawSource (libraw_r, thread-safe as long as an object is
//   used by one thread at a time); LibRaw's memory limit and our pixel cap apply
//   before the raw data is unpacked.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "Platform/Foundation/Error.h"
#include "Platform/Foundation/Expected.h"
#include "Platform/Image/PixelBuffer.h"

class LibRaw;

namespace vesk::imageio {

class ImageFile;
class LibRawFileStream;

class RawSource {
public:
    // Opens and identifies the file (metadata only, no pixel data). Fails with
    // fileReadCorruptFile when LibRaw does not recognise a RAW file in it, and with
    // fileReadTooLarge when the sensor has more pixels than the cap.
    static Expected<RawSource, Error> open(const std::filesystem::path& path);
    // The same on a file the caller already opened (and may go on reading).
    static Expected<RawSource, Error> open(std::shared_ptr<const ImageFile> file);

    RawSource(RawSource&&) noexcept;
    RawSource& operator=(RawSource&&) noexcept;
    ~RawSource();

    LibRaw& libraw() { return *raw_; }
    const LibRaw& libraw() const { return *raw_; }
    const std::filesystem::path& path() const;
    // The file LibRaw reads, for readers of the raw data that go around LibRaw.
    const ImageFile& file() const { return *file_; }

    // Unpacks the raw sensor data (LibRaw::unpack), once.
    Expected<void, Error> unpack();

    // The embedded preview or thumbnail LibRaw finds (one per file), as stored: a JPEG
    // (bytes) or an 8-bit bitmap (converted to linear sRGB). Not oriented. Fails when
    // the file has none.
    struct Preview {
        std::string jpeg;          // when the preview is a JPEG
        image::PixelBuffer bitmap; // when it is a bitmap
        int width = 0;             // as LibRaw reports before decoding (may be 0 for JPEGs)
        int height = 0;
    };
    Expected<Preview, Error> preview();

    // The file's orientation as an EXIF orientation (from LibRaw's flip).
    int orientation() const;

private:
    RawSource();
    Expected<void, Error> checkRawDataSize() const;
    Expected<void, Error> checkLossyTiles() const;
    std::shared_ptr<const ImageFile> file_;
    std::unique_ptr<LibRawFileStream> stream_;
    struct DestroyLibRaw {
        void operator()(LibRaw* raw) const noexcept;
    };
    std::unique_ptr<LibRaw, DestroyLibRaw> raw_;
    bool unpacked_ = false;
};

// LibRaw's message for one of its error codes.
std::string librawErrorText(int code);

} // namespace vesk::imageio
