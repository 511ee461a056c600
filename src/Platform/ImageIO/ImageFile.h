#pragma once
// An image file from outside, opened by the shared rule: opened once without blocking,
// checked with fstat to be a regular file, and read only through that descriptor (a
// FIFO, device or folder fails at once; a file swapped on disk after the open is never
// read by accident). Decoders read it whole (`readAll`) or in pieces (`readAt`, for RAW
// files and metadata, so a thumbnail of a 60 MB RAW file does not read 60 MB).
//
// Not thread-safe for concurrent use of one object; each decode opens its own.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "Platform/Foundation/Error.h"
#include "Platform/Foundation/Expected.h"
#include "Platform/ImageIO/FileView.h"
#include "Platform/ImageIO/ImageFormat.h"

namespace vesk::imageio {

class ImageFile {
public:
    // Errors: fileNoSuchFile, fileNotRegular, fileReadFailed (with errno).
    static Expected<ImageFile, Error> open(const std::filesystem::path& path);

    ImageFile(ImageFile&& other) noexcept;
    ImageFile& operator=(ImageFile&& other) noexcept;
    ImageFile(const ImageFile&) = delete;
    ImageFile& operator=(const ImageFile&) = delete;
    ~ImageFile();

    const std::filesystem::path& path() const { return path_; }
    // The size fstat reported at opening.
    std::uint64_t size() const { return size_; }

    // Reads up to `length` bytes at `offset` into `destination`; answers how many were
    // read (fewer only at the end of the file). Error: fileReadFailed.
    Expected<std::size_t, Error> readAt(std::uint64_t offset, void* destination, std::size_t length) const;

    // Reads the whole file when it holds at most `maxBytes`. Errors: fileReadTooLarge,
    // fileReadFailed.
    Expected<std::string, Error> readAll(std::uint64_t maxBytes) const;

    // Reads the first min(`length`, size) bytes.
    Expected<std::string, Error> readPrefix(std::size_t length) const;
    // Bytes [offset, offset + length) mapped read-only from the system's file cache
    // (FileView.h), or an empty view when the file does not hold them now or cannot be
    // mapped: then read them.
    FileView view(std::uint64_t offset, std::size_t length) const;

private:
    ImageFile(int fd, std::uint64_t size, std::filesystem::path path);
    int fd_ = -1;
    std::uint64_t size_ = 0;
    std::filesystem::path path_;
};

// A file opened by the shared rule and the container its first bytes announce, for
// readers that choose a decoder before reading further.
struct SniffedImageFile {
    std::shared_ptr<const ImageFile> file;
    ImageFormat format = ImageFormat::unknown;
};
Expected<SniffedImageFile, Error> openAndSniff(const std::filesystem::path& path);

} // namespace vesk::imageio
