#include "Platform/Foundation/Files.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

namespace vesk::files {

namespace {

class FileDescriptor {
public:
    explicit FileDescriptor(int fd = -1) : fd_(fd) {}
    ~FileDescriptor() { reset(); }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    int get() const { return fd_; }
    void reset(int fd = -1) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = fd;
    }
    int release() {
        int fd = fd_;
        fd_ = -1;
        return fd;
    }

private:
    int fd_;
};

Error sysError(ErrorCode code, const std::string& what, const fs::path& path, int err) {
    return makeError(code, fmt::format("{} {}: {}", what, path.string(), std::strerror(err)), err);
}

} // namespace

Expected<std::string, Error> readRegularFileCapped(const fs::path& path, std::uint64_t maxBytes) {
    FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    if (fd.get() < 0) {
        int err = errno;
        return unexpected(
            sysError(err == ENOENT ? ErrorCode::fileNoSuchFile : ErrorCode::fileReadFailed, "cannot open", path, err));
    }
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) {
        return unexpected(sysError(ErrorCode::fileReadFailed, "cannot inspect", path, errno));
    }
    if (!S_ISREG(st.st_mode)) {
        return unexpected(makeError(ErrorCode::fileNotRegular, fmt::format("{} is not a regular file", path.string())));
    }
    if (static_cast<std::uint64_t>(st.st_size) > maxBytes) {
        return unexpected(
            makeError(ErrorCode::fileReadTooLarge, fmt::format("{} is larger than {} bytes", path.string(), maxBytes)));
    }
    // The size can change under us: read at most the cap plus one byte from this same
    // descriptor and judge by what was actually read.
    std::string bytes;
    bytes.resize(
        static_cast<std::size_t>(std::min<std::uint64_t>(maxBytes + 1, static_cast<std::uint64_t>(st.st_size) + 1)));
    std::size_t filled = 0;
    for (;;) {
        if (filled == bytes.size()) {
            if (filled > maxBytes) break;
            bytes.resize(static_cast<std::size_t>(std::min<std::uint64_t>(maxBytes + 1, bytes.size() * 2 + 4096)));
        }
        ssize_t n = ::read(fd.get(), bytes.data() + filled, bytes.size() - filled);
        if (n < 0) {
            if (errno == EINTR) continue;
            return unexpected(sysError(ErrorCode::fileReadFailed, "cannot read", path, errno));
        }
        if (n == 0) break;
        filled += static_cast<std::size_t>(n);
    }
    if (filled > maxBytes) {
        return unexpected(
            makeError(ErrorCode::fileReadTooLarge, fmt::format("{} is larger than {} bytes", path.string(), maxBytes)));
    }
    bytes.resize(filled);
    return bytes;
}

Expected<void, Error> syncDirectory(const fs::path& folder) {
    FileDescriptor fd(::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd.get() < 0) return unexpected(sysError(ErrorCode::fileWriteFailed, "cannot open folder", folder, errno));
    if (::fsync(fd.get()) != 0 && errno != EINVAL) {
        return unexpected(sysError(ErrorCode::fileWriteFailed, "cannot sync folder", folder, errno));
    }
    return {};
}

Expected<void, Error> writeFileAtomically(const fs::path& path, std::string_view bytes, unsigned mode) {
    const fs::path folder = path.has_parent_path() ? path.parent_path() : fs::path(".");
    std::string name = ".";
    name.append(path.filename().string()).append(".tmp-XXXXXX");
    std::string pattern = (folder / name).string();
    FileDescriptor fd(::mkostemp(pattern.data(), O_CLOEXEC));
    if (fd.get() < 0)
        return unexpected(sysError(ErrorCode::fileWriteFailed, "cannot create a temporary file for", path, errno));
    const fs::path temporary = pattern;
    auto fail = [&](const char* what) {
        int err = errno;
        ::unlink(temporary.c_str());
        return unexpected(sysError(ErrorCode::fileWriteFailed, what, path, err));
    };
    if (::fchmod(fd.get(), static_cast<mode_t>(mode)) != 0) return fail("cannot set the mode of");
    std::size_t written = 0;
    while (written < bytes.size()) {
        ssize_t n = ::write(fd.get(), bytes.data() + written, bytes.size() - written);
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail("cannot write");
        }
        written += static_cast<std::size_t>(n);
    }
    if (::fsync(fd.get()) != 0) return fail("cannot sync");
    if (::close(fd.release()) != 0) return fail("cannot close");
    if (::rename(temporary.c_str(), path.c_str()) != 0) return fail("cannot move into place");
    return syncDirectory(folder);
}

Expected<void, Error> renameNoReplace(const fs::path& from, const fs::path& to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return {};
    int err = errno;
    if (err == EEXIST) return unexpected(sysError(ErrorCode::fileExists, "will not replace", to, err));
    if (err != EINVAL && err != ENOSYS)
        return unexpected(sysError(ErrorCode::fileWriteFailed, "cannot rename to", to, err));
    // File systems without RENAME_NOREPLACE: a hard link fails if the target exists.
    if (::link(from.c_str(), to.c_str()) != 0) {
        err = errno;
        return unexpected(
            sysError(err == EEXIST ? ErrorCode::fileExists : ErrorCode::fileWriteFailed, "cannot rename to", to, err));
    }
    if (::unlink(from.c_str()) != 0) {
        err = errno;
        ::unlink(to.c_str());
        return unexpected(sysError(ErrorCode::fileWriteFailed, "cannot remove", from, err));
    }
    return {};
}

bool entryExists(const fs::path& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

Expected<void, Error> createDirectories(const fs::path& folder, unsigned mode) {
    std::error_code ec;
    if (fs::is_directory(folder, ec)) return {};
    fs::path built;
    for (const auto& part : folder) {
        built /= part;
        if (::mkdir(built.c_str(), static_cast<mode_t>(mode)) != 0 && errno != EEXIST) {
            return unexpected(sysError(ErrorCode::fileWriteFailed, "cannot create folder", built, errno));
        }
    }
    return {};
}

} // namespace vesk::files
