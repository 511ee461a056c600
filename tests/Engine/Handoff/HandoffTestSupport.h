#pragma once
// Small helpers of the hand-off tests: open folders, files with chosen contents,
// another process that holds a lock, and a count of this process's descriptors.

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "Engine/Handoff/HandoffDescriptor.h"
#include "Engine/Handoff/HandoffTypes.h"

namespace vesk::test {

namespace handoff = vesk::StudioHandoff;

// Entries of /proc/self/fd: the same before and after an operation that leaks nothing.
inline int openDescriptorCount() {
    int count = 0;
    if (DIR* dir = ::opendir("/proc/self/fd")) {
        while (const dirent* entry = ::readdir(dir)) {
            if (entry->d_name[0] != '.') ++count;
        }
        ::closedir(dir);
    }
    return count;
}

// A plain folder handle for tests that do not exercise opening private folders.
inline handoff::DirectoryHandle plainHandle(const std::filesystem::path& folder,
                                            handoff::ClaimLocation location = handoff::ClaimLocation::inbox) {
    std::filesystem::create_directories(folder);
    handoff::DirectoryHandle handle;
    handle.url = folder;
    handle.owner =
        std::make_shared<const handoff::OwnedDescriptor>(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    handle.location = location;
    handle.orderPrefix = location == handoff::ClaimLocation::support ? "0" : "1";
    return handle;
}

inline void writeBytes(const std::filesystem::path& path, const std::string& bytes, mode_t mode = 0600) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
    if (fd < 0) return;
    std::size_t written = 0;
    while (written < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
        if (n <= 0) break;
        written += std::size_t(n);
    }
    ::fchmod(fd, mode);
    ::close(fd);
}

inline mode_t permissions(const std::filesystem::path& path) {
    struct stat st {};
    ::lstat(path.c_str(), &st);
    return st.st_mode & 07777;
}

inline std::vector<std::string> namesIn(const std::filesystem::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    return names;
}

// Another process that holds an exclusive flock on a file until this object goes.
class ForeignLock {
public:
    explicit ForeignLock(const std::filesystem::path& path) {
        int ready[2], release[2];
        if (::pipe(ready) != 0 || ::pipe(release) != 0) return;
        pid_ = ::fork();
        if (pid_ == 0) {
            ::close(ready[0]);
            ::close(release[1]);
            const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK);
            const char ok = fd >= 0 && ::flock(fd, LOCK_EX) == 0 ? 'y' : 'n';
            (void)!::write(ready[1], &ok, 1);
            char byte;
            (void)!::read(release[0], &byte, 1); // returns when the parent closes its end
            ::_exit(0);
        }
        ::close(ready[1]);
        ::close(release[0]);
        release_ = release[1];
        char ok = 'n';
        if (::read(ready[0], &ok, 1) == 1) locked_ = ok == 'y';
        ::close(ready[0]);
    }
    ~ForeignLock() {
        if (release_ >= 0) ::close(release_);
        if (pid_ > 0) {
            int status = 0;
            ::waitpid(pid_, &status, 0);
        }
    }
    ForeignLock(const ForeignLock&) = delete;
    ForeignLock& operator=(const ForeignLock&) = delete;
    bool locked() const { return locked_; }

private:
    pid_t pid_ = -1;
    int release_ = -1;
    bool locked_ = false;
};

// Ownership cases need another owner, which only root can give.
#define SKIP_UNLESS_ROOT()                                                                                             \
    do {                                                                                                               \
        if (::geteuid() != 0) GTEST_SKIP() << "giving a file to another user needs root";                              \
    } while (0)

inline constexpr uid_t kForeignUser = 65534;

} // namespace vesk::test
