/*
 * Tests the helpers that keep an endpoint's folder and files private: preparing the socket's
 * folder, describing socket errors, comparing endpoint identities, checking an open file, and
 * opening paths without following links. Several tests count entries in /proc/self/fd before and
 * after, to show that both failing and succeeding paths close what they open. The umask, the
 * working directory and two testing overrides (effective user, openat2 availability) are
 * process-wide. Each test therefore restores them right after the call it affects.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "MCP/PrivateFiles/PrivateFiles.h"
#include "TestSupport/TempDir.h"

namespace vesk::mcp {
namespace {

namespace fs = std::filesystem;

// Uses lstat, so a link's own bits are read rather than its target's; masking keeps only the
// owner, group and other rwx bits.
unsigned permissionBits(const fs::path& path) {
    struct stat status{};
    EXPECT_EQ(::lstat(path.c_str(), &status), 0) << path;
    return status.st_mode & 0777;
}

// Counts this process's open descriptors on Linux; the iterator's own descriptor is counted every
// time, so two counts still compare evenly.
std::size_t openDescriptorCount() {
    std::size_t n = 0;
    for ([[maybe_unused]] const auto& item : fs::directory_iterator("/proc/self/fd")) ++n;
    return n;
}

// Both the folder and its parent are created, and both must end up 0700 whether the umask removes
// nothing (0) or already removes group and other bits (077).
TEST(PrivateEndpointDirectory, CreatesOwnerOnlyFoldersUnderAnyUmask) {
    test::TempDir temp;
    for (mode_t mask : {mode_t(0), mode_t(077)}) {
        const mode_t saved = ::umask(mask);
        // to_string prints the mask in decimal, so the two passes use made0 and made63 and never
        // share a folder.
        const fs::path folder = temp / ("made" + std::to_string(mask)) / "Vesk";
        EXPECT_TRUE(PrivateEndpointDirectory::prepare((folder / "mcp.sock").string()));
        ::umask(saved);
        EXPECT_EQ(permissionBits(folder), 0700u) << mask;
        EXPECT_EQ(permissionBits(folder.parent_path()), 0700u) << mask;
    }
}

// An existing folder at 0755 is narrowed to 0700 in place, with no descriptor left open.
TEST(PrivateEndpointDirectory, TightensAnOpenFolder) {
    test::TempDir temp;
    const fs::path folder = temp / "Vesk";
    fs::create_directory(folder);
    ::chmod(folder.c_str(), 0755);
    const std::size_t before = openDescriptorCount();
    EXPECT_TRUE(PrivateEndpointDirectory::prepare((folder / "mcp.sock").string()));
    EXPECT_EQ(permissionBits(folder), 0700u);
    EXPECT_EQ(openDescriptorCount(), before);
}

// One path passes through a linked ancestor and the other ends in a linked final folder. Both fail
// while opening the parent, and the error's label and description name that step and the errno.
TEST(PrivateEndpointDirectory, RefusesALinkAnywhereInThePath) {
    test::TempDir temp;
    fs::create_directories(temp / "real" / "Vesk");
    fs::create_directory_symlink(temp / "real", temp / "linkedhome");
    fs::create_directory_symlink(temp / "real" / "Vesk", temp / "real" / "Linked");
    const std::size_t before = openDescriptorCount();
    for (const fs::path& path : {temp / "linkedhome" / "Vesk" / "mcp.sock", temp / "real" / "Linked" / "mcp.sock"}) {
        auto prepared = PrivateEndpointDirectory::prepare(path.string());
        ASSERT_FALSE(prepared) << path;
        const auto* error = std::get_if<UnixSocketError>(&prepared.error());
        ASSERT_NE(error, nullptr) << path;
        EXPECT_EQ(error->label, "open parent");
        EXPECT_EQ(description(prepared.error()).rfind("open parent failed: errno ", 0), 0u)
            << description(prepared.error());
    }
    EXPECT_EQ(openDescriptorCount(), before);
}

// Every row gets the same refusal: a relative path, a doubled slash, a dot, a dot-dot, a trailing
// slash, a socket directly under the root, an embedded NUL (the length 4 keeps it in the string),
// and an empty path.
TEST(PrivateEndpointDirectory, RefusesPathsThatAreNotCanonical) {
    test::TempDir temp;
    const std::string base = temp.path().string();
    const std::vector<std::string> rows = {
        "relative/mcp.sock", base + "//mcp.sock", base + "/./mcp.sock", base + "/../mcp.sock", base + "/x/",
        "/mcp.sock",         base + std::string("/a\0b", 4), "",
    };
    for (const auto& path : rows) {
        auto prepared = PrivateEndpointDirectory::prepare(path);
        ASSERT_FALSE(prepared) << path;
        EXPECT_EQ(description(prepared.error()), "endpoint must have a canonical absolute path and private parent: " + path);
    }
    // Shows that the trailing-slash row was refused before its folder could be created.
    EXPECT_FALSE(fs::exists(temp / "x"));
}

// A regular file sitting where the folder should be makes prepare fail.
TEST(PrivateEndpointDirectory, RefusesAFileInPlaceOfTheFolder) {
    test::TempDir temp;
    temp.write("Vesk", "not a folder");
    EXPECT_FALSE(PrivateEndpointDirectory::prepare((temp / "Vesk" / "mcp.sock").string()));
}

// Descriptions carry the sizes, the errno number and text, and the expected mode in octal;
// EADDRINUSE is 98 on Linux, and a default-built UnixSocketError reads as no client connected.
TEST(EndpointErrors, Descriptions) {
    const std::string longPath(120, 'p');
    EXPECT_EQ(UnixSocketError::tooLong(longPath, 103).description(), "socket path too long (120 > 103): " + longPath);
    EXPECT_EQ(UnixSocketError{}.description(), "no client connected");
    EXPECT_EQ(UnixSocketError::failure("bind", EADDRINUSE).description(), "bind failed: errno 98 (Address already in use)");
    EXPECT_EQ((UnixSocketSetupError{UnixSocketSetupError::Kind::unexpectedPermissions, "/f", 0700}).description(),
              "endpoint permissions are not 700: /f");
    EXPECT_EQ((UnixSocketSetupError{UnixSocketSetupError::Kind::unexpectedPermissions, "/f", 0600}).description(),
              "endpoint permissions are not 600: /f");
    EXPECT_EQ((UnixSocketSetupError{UnixSocketSetupError::Kind::acceptAlreadyPending, {}}).description(),
              "another socket accept is already pending");
}

// The whole device number is compared: 0x123456789ABC and 0x56789ABC share their low 32 bits yet
// must not match.
TEST(EndpointIdentity, KeepsTheWholeDeviceNumber) {
    struct stat status{};
    status.st_dev = dev_t(0x1234'5678'9ABCull);
    status.st_ino = ino_t(0xFFFF'FFFF'FFFF'FFF0ull);
    const auto identity = UnixSocketEndpointIdentity::of(status);
    EXPECT_TRUE(identity.matches(status));
    struct stat other = status;
    other.st_dev = dev_t(0x5678'9ABCull); // equal in its low 32 bits
    EXPECT_FALSE(identity.matches(other));
}

// checkPrivateFile narrows 0644 to 0600 through the descriptor. It then refuses the same file once
// a hard link gives it a second name, refuses a FIFO, and refuses a file owned by someone other
// than the effective user.
TEST(PrivateFileCheck, TightensAndRefuses) {
    test::TempDir temp;
    const fs::path file = temp.write("f", "x");
    ::chmod(file.c_str(), 0644);
    int fd = openNoFollowAny(file.string(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    EXPECT_TRUE(checkPrivateFile(fd));
    EXPECT_EQ(permissionBits(file), 0600u);
    fs::create_hard_link(file, temp / "second");
    EXPECT_FALSE(checkPrivateFile(fd));
    ::close(fd);
    ::mkfifo((temp / "fifo").c_str(), 0600);
    // O_NONBLOCK lets a read-only open of a FIFO return without waiting for a writer.
    fd = openNoFollowAny((temp / "fifo").string(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    ASSERT_GE(fd, 0);
    EXPECT_FALSE(checkPrivateFile(fd));
    ::close(fd);
    fd = openNoFollowAny((temp / "f").string(), O_RDONLY | O_CLOEXEC);
    // Pretends the effective user is a different uid so the owner no longer matches; the override
    // is cleared right after.
    setPrivateFilesEffectiveUserForTesting(::geteuid() + 1);
    EXPECT_FALSE(checkPrivateFile(fd));
    setPrivateFilesEffectiveUserForTesting(std::nullopt);
    ::close(fd);
}

// A linked folder in the middle and a linked file at the end both fail. A mode given without
// O_CREAT is accepted and ignored, and with O_CREAT under umask 0 the new file gets exactly 0600.
TEST(OpenNoFollowAny, RefusesLinksAndTakesAModeOnlyWhenCreating) {
    test::TempDir temp;
    temp.write("real/f", "x");
    fs::create_directory_symlink(temp / "real", temp / "link");
    fs::create_symlink(temp / "real" / "f", temp / "real" / "flink");
    EXPECT_LT(openNoFollowAny((temp / "link" / "f").string(), O_RDONLY | O_CLOEXEC), 0);
    EXPECT_LT(openNoFollowAny((temp / "real" / "flink").string(), O_RDONLY | O_CLOEXEC), 0);
    const int fd = openNoFollowAny((temp / "real" / "f").string(), O_RDONLY | O_CLOEXEC, 0600);
    EXPECT_GE(fd, 0);
    ::close(fd);
    const mode_t saved = ::umask(0);
    const int made = openNoFollowAny((temp / "real" / "new").string(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    ::umask(saved);
    EXPECT_GE(made, 0);
    ::close(made);
    EXPECT_EQ(permissionBits(temp / "real" / "new"), 0600u);
}

// The same cases through openat2 and through the walk that runs where the kernel
// answers ENOSYS; a relative path tells the two apart (only the walk refuses it).
TEST(OpenNoFollowAny, TheWalkForKernelsWithoutOpenat2RefusesLinksAlike) {
    test::TempDir temp;
    temp.write("real/deeper/f", "x");
    fs::create_directory_symlink(temp / "real", temp / "link");
    fs::create_symlink(temp / "real" / "deeper" / "f", temp / "real" / "deeper" / "flink");
    fs::create_directory_symlink(temp / "real" / "deeper", temp / "real" / "dlink");
    const std::string root = temp.path().string();
    struct Case {
        std::string path;
        int flags;
        int error; // 0: opens
    };
    const std::vector<Case> cases = {
        {root + "/real/deeper/f", O_RDONLY, 0},
        {root + "//real/./deeper/f", O_RDONLY, 0},
        {root + "/real/deeper/", O_RDONLY | O_DIRECTORY, 0},
        {root + "/link/deeper/f", O_RDONLY, ELOOP},                 // a link at the top
        {root + "/real/dlink/f", O_RDONLY, ELOOP},                  // a link in the middle
        {root + "/real/deeper/flink", O_RDONLY, ELOOP},             // a link at the end
        {root + "/real/dlink", O_RDONLY | O_DIRECTORY, ELOOP},      // a link to a folder, opened as one
        {root + "/real/deeper/missing", O_RDONLY, ENOENT},
        {root + "/real/deeper/f/below", O_RDONLY, ENOTDIR},
    };
    // The first pass uses openat2 and the second withholds it to force the step-by-step walk; the
    // override is reset at the end of each pass.
    for (const bool withheld : {false, true}) {
        setOpenat2WithheldForTesting(withheld);
        const std::size_t before = openDescriptorCount();
        for (const auto& c : cases) {
            SCOPED_TRACE((withheld ? "walk: " : "openat2: ") + c.path);
            // Cleared so a failed case can't report an errno left over from earlier.
            errno = 0;
            const int fd = openNoFollowAny(c.path, c.flags | O_CLOEXEC);
            if (c.error == 0) {
                EXPECT_GE(fd, 0) << systemErrorText(errno);
            } else {
                EXPECT_LT(fd, 0);
                // The walk meets a link to a folder as "not a folder" where it asks for one.
                if (withheld && c.error == ELOOP) {
                    EXPECT_TRUE(errno == ELOOP || errno == ENOTDIR) << systemErrorText(errno);
                } else {
                    EXPECT_EQ(errno, c.error) << systemErrorText(errno);
                }
            }
            if (fd >= 0) ::close(fd);
        }
        const mode_t saved = ::umask(0);
        // A separate name for each pass, since O_EXCL would refuse the file left by the first
        // pass.
        const std::string created = root + "/real/deeper/new-" + (withheld ? "walk" : "openat2");
        const int made = openNoFollowAny(created, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        ::umask(saved);
        EXPECT_GE(made, 0);
        if (made >= 0) ::close(made);
        EXPECT_EQ(permissionBits(created), 0600u);

        // The relative open runs from inside the temp folder, and errno is saved before the
        // directory is changed back, which could overwrite it.
        const fs::path here = fs::current_path();
        fs::current_path(temp.path());
        errno = 0;
        const int relative = openNoFollowAny("real/deeper/f", O_RDONLY | O_CLOEXEC);
        const int relativeError = errno;
        fs::current_path(here);
        if (relative >= 0) ::close(relative);
        // openat2 accepts a relative path but the walk refuses it with EINVAL, which shows the
        // override really switched between the two.
        EXPECT_EQ(relative >= 0, !withheld);
        if (withheld) {
            EXPECT_EQ(relativeError, EINVAL);
        }
        // Every case, failures included, must have closed the descriptors it opened.
        EXPECT_EQ(openDescriptorCount(), before);
        setOpenat2WithheldForTesting(false);
    }
}

} // namespace
} // namespace vesk::mcp
