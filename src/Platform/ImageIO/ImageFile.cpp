/*
 * Opens an image file once and reads it only by offset through that descriptor. open keeps only
 * regular files and records their size. readAt loops pread until the request is met, readAll and
 * readPrefix build on readAt, and view maps bytes through FileView. openAndSniff shares an opened
 * file and names its format from the first 32 bytes. Moves hand over the descriptor and leave −1
 * behind, so only one object closes it.
 */
#include "Platform/ImageIO/ImageFile.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

#include <fmt/format.h>

namespace vesk::imageio {

namespace {

// Produces "what path: strerror text", with the path escaped and err kept in the error.
Error sysError(ErrorCode code, const char* what, const std::filesystem::path& path, int err) {
    return makeError(code, fmt::format("{} {}: {}", what, escapedText(path.string()), std::strerror(err)), err);
}

} // namespace

Expected<ImageFile, Error> ImageFile::open(const std::filesystem::path& path) {
    // O_NONBLOCK stops the open of a FIFO from waiting for a writer; the regular-file check below
    // then rejects it.
    int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        int err = errno;
        return unexpected(
            sysError(err == ENOENT ? ErrorCode::fileNoSuchFile : ErrorCode::fileReadFailed, "cannot open", path, err));
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        // errno is saved before close, which may change it.
        int err = errno;
        ::close(fd);
        return unexpected(sysError(ErrorCode::fileReadFailed, "cannot inspect", path, err));
    }
    if (!S_ISREG(st.st_mode)) {
        ::close(fd);
        return unexpected(
            makeError(ErrorCode::fileNotRegular, fmt::format("{} is not a regular file", escapedText(path.string()))));
    }
    return ImageFile(fd, static_cast<std::uint64_t>(st.st_size), path);
}

ImageFile::ImageFile(int fd, std::uint64_t size, std::filesystem::path path)
    : fd_(fd), size_(size), path_(std::move(path)) {}

// The source keeps its size but gets descriptor −1, so its destructor closes nothing.
ImageFile::ImageFile(ImageFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), size_(other.size_), path_(std::move(other.path_)) {}

ImageFile& ImageFile::operator=(ImageFile&& other) noexcept {
    if (this != &other) {
        // The descriptor held so far is closed before the other's replaces it.
        if (fd_ >= 0) ::close(fd_);
        fd_ = std::exchange(other.fd_, -1);
        size_ = other.size_;
        path_ = std::move(other.path_);
    }
    return *this;
}

ImageFile::~ImageFile() {
    if (fd_ >= 0) ::close(fd_);
}

Expected<std::size_t, Error> ImageFile::readAt(std::uint64_t offset, void* destination, std::size_t length) const {
    auto* out = static_cast<char*>(destination);
    std::size_t filled = 0;
    while (filled < length) {
        // The read resumes at offset + filled after a short read; EINTR retries, and 0 (end of
        // file) returns the count so far, so 10 bytes asked 4 before the end yields 4.
        ssize_t n = ::pread(fd_, out + filled, length - filled, static_cast<off_t>(offset + filled));
        if (n < 0) {
            if (errno == EINTR) continue;
            return unexpected(sysError(ErrorCode::fileReadFailed, "cannot read", path_, errno));
        }
        if (n == 0) break;
        filled += static_cast<std::size_t>(n);
    }
    return filled;
}

Expected<std::string, Error> ImageFile::readAll(std::uint64_t maxBytes) const {
    // The size checked is the one recorded at open.
    if (size_ > maxBytes) {
        return unexpected(makeError(ErrorCode::fileReadTooLarge,
                                    fmt::format("{} is larger than {} bytes", escapedText(path_.string()), maxBytes)));
    }
    // The file can grow under us: read one byte past the size fstat gave and judge by
    // what was actually read.
    std::string bytes(static_cast<std::size_t>(size_) + 1, '\0');
    auto n = readAt(0, bytes.data(), bytes.size());
    if (!n) return unexpected(n.error());
    // With a size of 100, reading 101 bytes means the file grew and is an error; fewer than 100
    // means it shrank, and the shorter bytes are returned.
    if (*n > size_) {
        return unexpected(
            makeError(ErrorCode::fileReadFailed, fmt::format("{} changed while it was read", escapedText(path_.string()))));
    }
    bytes.resize(*n);
    return bytes;
}

FileView ImageFile::view(std::uint64_t offset, std::size_t length) const { return FileView::map(fd_, offset, length); }

Expected<std::string, Error> ImageFile::readPrefix(std::size_t length) const {
    // 32 bytes asked of a 10-byte file reads 10.
    std::string bytes(static_cast<std::size_t>(std::min<std::uint64_t>(length, size_)), '\0');
    auto n = readAt(0, bytes.data(), bytes.size());
    if (!n) return unexpected(n.error());
    bytes.resize(*n);
    return bytes;
}

Expected<SniffedImageFile, Error> openAndSniff(const std::filesystem::path& path) {
    auto opened = ImageFile::open(path);
    if (!opened) return unexpected(opened.error());
    auto file = std::make_shared<const ImageFile>(std::move(*opened));
    auto head = file->readPrefix(32);
    if (!head) return unexpected(head.error());
    // A file shorter than 32 bytes is sniffed from all of it.
    return SniffedImageFile{std::move(file), sniffImageFormat(*head)};
}

} // namespace vesk::imageio
